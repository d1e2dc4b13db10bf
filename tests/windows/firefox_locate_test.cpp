// Where Firefox is found on Windows, as its users have it: on PATH, else where its installer
// registers it (App Paths, the user's key before the machine's), else Program Files\Mozilla
// Firefox; and geckodriver told which one with --binary. The registry keys are written in the
// test's own Wine prefix under a name of this process's own, so that parallel tests never see
// them.
#include "webdriver/firefox/firefox_locate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/chromedriver.h"
#include "testing/temp_dir.h"
#include "tests/windows/win_testing.h"
#include "webdriver/session.h"

namespace quillmarsh::test {
namespace {

namespace fs = std::filesystem;
using webdriver::driverArgumentsFor;
using webdriver::locateFirefox;

// Sets an environment variable (nullptr: removes it) for as long as it lives.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size > 0) {
            std::wstring old(size, L'\0');
            old.resize(GetEnvironmentVariableW(name, old.data(), size));
            previous_ = old;
        }
        SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, previous_ ? previous_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
    std::optional<std::wstring> previous_;
};

// App Paths\<name> in one registry view, with `value` as its default value, for as long as
// it lives.
class ScopedAppPath {
public:
    ScopedAppPath(HKEY root, REGSAM view, const std::wstring& name, const std::wstring& value,
                  DWORD type)
        : root_(root),
          view_(view),
          subkey_(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + name) {
        HKEY key = nullptr;
        status_ = RegCreateKeyExW(root, subkey_.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view,
                                  nullptr, &key, nullptr);
        if (status_ != ERROR_SUCCESS) return;
        status_ =
            RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    ~ScopedAppPath() { RegDeleteKeyExW(root_, subkey_.c_str(), view_, 0); }
    ScopedAppPath(const ScopedAppPath&) = delete;
    ScopedAppPath& operator=(const ScopedAppPath&) = delete;

    LSTATUS status() const { return status_; }

private:
    HKEY root_;
    REGSAM view_;
    std::wstring subkey_;
    LSTATUS status_ = ERROR_SUCCESS;
};

// The places a case puts a Firefox in: a folder on PATH, one registered under HKCU, under
// HKLM in its 64-bit and its 32-bit view, and Program Files. "missing" registers a file that
// is not there; "quoted" the user's path in quotes; "expand" as %QM_FIREFOX_HOME%\...
// (REG_EXPAND_SZ). The machine's two views are never given two Firefoxes at once: Wine
// shares this key between them.
struct LocateCase {
    const char* name;
    bool onPath;
    const char* user;  // nullptr, "file", "missing", "quoted", "expand"
    const char* machine64;
    const char* machine32;
    bool programFiles;
    const char* wanted;  // the folder of the Firefox found, or "" for none
};

class FirefoxLocate : public ::testing::TestWithParam<LocateCase> {};

const std::wstring& ownName() {
    static const std::wstring name =
        L"quillmarsh-test-firefox-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    return name;
}

TEST_P(FirefoxLocate, FindsTheFirefoxAUserHas) {
    const LocateCase& c = GetParam();
    TempDir dir;
    const std::wstring name = ownName();
    auto firefoxIn = [&](const char* folder) {
        fs::create_directories(dir.path() / folder);
        const fs::path file = dir.path() / folder / name;
        std::ofstream(file) << "MZ";
        return file.wstring();
    };
    for (const char* folder : {"path", "user", "machine64", "machine32", "pf\\Mozilla Firefox"}) {
        firefoxIn(folder);
    }
    const ScopedVariable path(L"PATH", c.onPath ? std::optional((dir.path() / "path").wstring())
                                                : std::optional<std::wstring>(L""));
    const ScopedVariable home(L"QM_FIREFOX_HOME", dir.path().wstring());
    const std::optional<std::wstring> pf =
        c.programFiles ? std::optional((dir.path() / "pf").wstring()) : std::nullopt;
    const ScopedVariable programFiles(L"ProgramFiles", pf);
    const ScopedVariable programFiles86(L"ProgramFiles(x86)", std::nullopt);

    std::vector<std::unique_ptr<ScopedAppPath>> keys;
    auto registerIn = [&](HKEY root, REGSAM view, const char* how, const char* folder) {
        if (how == nullptr) return;
        const std::wstring file = (dir.path() / folder / name).wstring();
        const std::string kind = how;
        std::wstring value = file;
        DWORD type = REG_SZ;
        if (kind == "missing") value = (dir.path() / "nowhere" / name).wstring();
        if (kind == "quoted") value = L"\"" + file + L"\"";
        if (kind == "expand") {
            value = L"%QM_FIREFOX_HOME%\\" + widen(folder) + L"\\" + name;
            type = REG_EXPAND_SZ;
        }
        keys.push_back(std::make_unique<ScopedAppPath>(root, view, name, value, type));
        if (keys.back()->status() == ERROR_ACCESS_DENIED) {
            GTEST_SKIP() << "no write access to the machine's registry";
        }
        ASSERT_EQ(keys.back()->status(), ERROR_SUCCESS);
    };
    registerIn(HKEY_CURRENT_USER, 0, c.user, "user");
    registerIn(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, c.machine64, "machine64");
    registerIn(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, c.machine32, "machine32");
    if (IsSkipped()) return;

    const std::string found = locateFirefox(narrow(name));
    if (std::string(c.wanted).empty()) {
        EXPECT_EQ(found, "");
    } else {
        EXPECT_EQ(fs::path(widen(found)), dir.path() / c.wanted / name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, FirefoxLocate,
    ::testing::Values(
        LocateCase{"PathFirst", true, "file", "file", nullptr, true, "path"},
        LocateCase{"UserBeforeMachine", false, "file", "file", nullptr, true, "user"},
        LocateCase{"Machine64BitView", false, nullptr, "file", nullptr, true, "machine64"},
        LocateCase{"Machine32BitView", false, nullptr, nullptr, "file", true, "machine32"},
        LocateCase{"StaleUserKeySkipped", false, "missing", "file", nullptr, false, "machine64"},
        LocateCase{"QuotedValue", false, "quoted", nullptr, nullptr, false, "user"},
        LocateCase{"ExpandedValue", false, "expand", nullptr, nullptr, false, "user"},
        LocateCase{"ProgramFilesLast", false, nullptr, nullptr, nullptr, true,
                   "pf\\Mozilla Firefox"},
        LocateCase{"StaleKeyThenProgramFiles", false, "missing", nullptr, nullptr, true,
                   "pf\\Mozilla Firefox"},
        LocateCase{"Nowhere", false, nullptr, nullptr, nullptr, false, ""}),
    [](const auto& param) { return std::string(param.param.name); });

// geckodriver is given the Firefox found, unless one is named already or none is found.
TEST(FirefoxBinaryForGeckodriver, IsPassedWhenFoundAndNotNamed) {
    TempDir dir;
    const std::wstring name = ownName();
    fs::create_directories(dir.path() / "user");
    const fs::path file = dir.path() / "user" / name;
    std::ofstream(file) << "MZ";
    const ScopedVariable path(L"PATH", std::wstring(L""));
    const ScopedVariable programFiles(L"ProgramFiles", std::nullopt);
    const ScopedVariable programFiles86(L"ProgramFiles(x86)", std::nullopt);

    webdriver::Browser browser = webdriver::Browser::firefox();
    browser.firefoxExecutable = narrow(name);
    browser.driverArgs = {"--log", "info"};
    EXPECT_EQ(driverArgumentsFor(browser), browser.driverArgs) << "none registered yet";

    const ScopedAppPath key(HKEY_CURRENT_USER, 0, name, file.wstring(), REG_SZ);
    ASSERT_EQ(key.status(), ERROR_SUCCESS);
    EXPECT_EQ(driverArgumentsFor(browser),
              (std::vector<std::string>{"--binary", narrow(file.wstring()), "--log", "info"}));

    webdriver::Browser named = browser;
    named.driverArgs = {"--binary", "C:\\elsewhere\\firefox.exe"};
    EXPECT_EQ(driverArgumentsFor(named), named.driverArgs);
    named = browser;
    named.capabilities["moz:firefoxOptions"]["binary"] = "C:\\elsewhere\\firefox.exe";
    EXPECT_EQ(driverArgumentsFor(named), browser.driverArgs);
    webdriver::Browser chromium = browser;  // another driver: its arguments as they are
    chromium.driver = kChromedriver;
    EXPECT_EQ(driverArgumentsFor(chromium), chromium.driverArgs);
}

}  // namespace
}  // namespace quillmarsh::test
