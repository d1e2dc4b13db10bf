// Where the program looks for geckodriver.exe on Windows: beside itself
// first, as Windows does for the programs it starts, then on PATH as cmd.exe
// reads it (quoted entries, empty ones, a trailing backslash).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/temp_dir.h"
#include "tests/windows/win_testing.h"
#include "webdriver/process/child_process.h"

namespace quillmarsh::test {
namespace {

namespace fs = std::filesystem;

// Sets PATH for as long as it lives.
class ScopedPath {
public:
    explicit ScopedPath(const std::wstring& value) {
        const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
        if (size > 0) {
            std::wstring old(size, L'\0');
            old.resize(GetEnvironmentVariableW(L"PATH", old.data(), size));
            previous_ = old;
        }
        SetEnvironmentVariableW(L"PATH", value.c_str());
    }
    ~ScopedPath() { SetEnvironmentVariableW(L"PATH", previous_ ? previous_->c_str() : nullptr); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::optional<std::wstring> previous_;
};

fs::path programFolder() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

struct LookupCase {
    const char* name;
    std::wstring path;  // DIR stands for a folder that holds other_driver.exe
    const char* wanted;
    bool inDir;  // found in DIR; otherwise beside the test program, or nowhere
    bool found;
};

const LookupCase kCases[] = {
    {"beside the program, PATH empty", L"", "fake_driver.exe", false, true},
    {"beside the program before PATH", L"DIR", "fake_driver.exe", false, true},
    {"on PATH", L"C:\\windows;DIR", "other_driver.exe", true, true},
    {"a quoted PATH entry", L"\"DIR\"", "other_driver.exe", true, true},
    {"empty entries and a trailing backslash", L";;DIR\\;", "other_driver.exe", true, true},
    {"nowhere", L"C:\\windows;DIR", "no_such_driver.exe", false, false},
    // A folder that bears the name is not a program.
    {"a folder of that name", L"DIR", "folder_driver.exe", false, false},
};

TEST(FindExecutableOnWindows, BesideTheProgramThenOnPath) {
    TempDir dir;
    fs::copy_file(programFolder() / "fake_driver.exe", dir.path() / "other_driver.exe");
    fs::copy_file(programFolder() / "fake_driver.exe", dir.path() / "fake_driver.exe");
    fs::create_directory(dir.path() / "folder_driver.exe");
    for (const LookupCase& c : kCases) {
        std::wstring path = c.path;
        if (const auto at = path.find(L"DIR"); at != std::wstring::npos) {
            path.replace(at, 3, dir.path().wstring());
        }
        ScopedPath scoped(path);
        const std::string found = webdriver::findExecutable(c.wanted);
        if (!c.found) {
            EXPECT_EQ(found, "") << c.name;
            continue;
        }
        const fs::path where = c.inDir ? dir.path() : programFolder();
        EXPECT_TRUE(!found.empty() && fs::equivalent(fs::path(widen(found)), where / c.wanted))
            << c.name << ": " << found;
    }
}

TEST(FindExecutableOnWindows, APathIsTakenAsItIs) {
    const std::string beside = narrow((programFolder() / "fake_driver.exe").wstring());
    EXPECT_EQ(webdriver::findExecutable(beside), beside);
    EXPECT_EQ(webdriver::findExecutable("C:\\no\\such\\driver.exe"), "");
    EXPECT_EQ(webdriver::findExecutable(""), "");
}

// The Windows half is the one built: the program looks for geckodriver.exe.
TEST(FindExecutableOnWindows, ProgramNamesEndInExe) {
    EXPECT_EQ(webdriver::executableName("geckodriver"), "geckodriver.exe");
}

}  // namespace
}  // namespace quillmarsh::test
