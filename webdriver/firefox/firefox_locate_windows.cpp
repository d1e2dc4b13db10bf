/*
 * Looks for the Firefox executable on Windows and, where needed, hands it to the driver as an
 * argument. locateFirefox tries findExecutable, then the App Paths registry keys, then the Program
 * Files folders, and stops at the first hit. driverArgumentsFor searches only for the Gecko
 * driver, and only when nothing names a binary yet. Paths stay wide strings while they are looked
 * up and are narrowed on return. This code keeps no state between calls.
 */
#include <windows.h>

#include <algorithm>

#include "support/utf16.h"
#include "webdriver/firefox/firefox_locate.h"
#include "webdriver/process/child_process.h"
#include "webdriver/session.h"

namespace quillmarsh::webdriver {

namespace {

// The first call only measures, the second fills. The length is passed explicitly, so no
// terminator is counted: "firefox.exe", 11 bytes, becomes 11 units. Empty text returns early
// because MultiByteToWideChar fails on a length of 0.
std::wstring widened(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The default value of App Paths\<name> in one registry view, when it names a file: the
// path Firefox's installer wrote there, quoted or not, variables expanded.
std::wstring appPath(HKEY root, REGSAM view, const std::wstring& name) {
    const std::wstring subkey = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + name;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring value;
    DWORD bytes = 0;
    // REG_EXPAND_SZ too, expanded: RegGetValueW does so for RRF_RT_REG_SZ.
    const DWORD types = RRF_RT_REG_SZ;
    if (RegGetValueW(key, nullptr, nullptr, types, nullptr, nullptr, &bytes) == ERROR_SUCCESS &&
        bytes > 0) {
        value.resize(bytes / sizeof(wchar_t));
        if (RegGetValueW(key, nullptr, nullptr, types, nullptr, value.data(), &bytes) ==
            ERROR_SUCCESS) {
            // The size from the first call includes the terminator and may be larger than the
            // value needs, so the string is cut to what the second call wrote, and then loses its
            // trailing nulls.
            value.resize(std::min<std::size_t>(value.size(), bytes / sizeof(wchar_t)));
            while (!value.empty() && value.back() == L'\0') value.pop_back();
        } else {
            value.clear();
        }
    }
    RegCloseKey(key);
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') {
        value = value.substr(1, value.size() - 2);
    }
    // A key that outlived its Firefox names no existing file; it then counts as no key at all, and
    // the search goes on to the next view.
    return !value.empty() && isFile(value) ? value : std::wstring();
}

bool namesFirefoxBinary(const Browser& browser) {
    if (std::find(browser.driverArgs.begin(), browser.driverArgs.end(), "--binary") !=
        browser.driverArgs.end()) {
        return true;
    }
    // The key's presence is enough; its value is not looked at.
    auto options = browser.capabilities.find("moz:firefoxOptions");
    return options != browser.capabilities.end() && options->is_object() &&
           options->contains("binary");
}

}  // namespace

std::string locateFirefox(const std::string& name) {
    std::string found = findExecutable(name);
    // A name that is itself a path is not searched for elsewhere, even when findExecutable found
    // nothing.
    if (!found.empty() || namesPath(name) || name.empty()) return found;
    const std::wstring wanted = widened(name);
    // The user's own installation first (a Firefox installed without administrator
    // rights), then the machine's, in its 64-bit view and then its 32-bit one.
    const std::pair<HKEY, REGSAM> views[] = {
        {HKEY_CURRENT_USER, 0},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
    };
    for (const auto& [root, view] : views) {
        if (std::wstring path = appPath(root, view, wanted); !path.empty())
            return support::narrow(path);
    }
    for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)"}) {
        // An unset variable gives 0 and so an empty string. Otherwise the first call counts the
        // terminator and the second does not: "C:\Program Files" gives 17, then 16, so the resize
        // drops the null.
        std::wstring folder(GetEnvironmentVariableW(variable, nullptr, 0), L'\0');
        if (folder.empty()) continue;
        folder.resize(
            GetEnvironmentVariableW(variable, folder.data(), static_cast<DWORD>(folder.size())));
        if (folder.empty()) continue;
        const std::wstring candidate = folder + L"\\Mozilla Firefox\\" + wanted;
        if (isFile(candidate)) return support::narrow(candidate);
    }
    return {};
}

std::vector<std::string> driverArgumentsFor(const Browser& browser) {
    if (browser.driver != DriverKind::Gecko || browser.firefoxExecutable.empty() ||
        namesFirefoxBinary(browser)) {
        return browser.driverArgs;
    }
    const std::string firefox = locateFirefox(browser.firefoxExecutable);
    if (firefox.empty()) return browser.driverArgs;  // geckodriver says what it misses
    std::vector<std::string> args = {"--binary", firefox};
    args.insert(args.end(), browser.driverArgs.begin(), browser.driverArgs.end());
    return args;
}

// Firefox for Windows keeps its files under the user's profile folders, not HOME.
std::string firefoxHomeProblem() {
    return {};
}

}  // namespace quillmarsh::webdriver
