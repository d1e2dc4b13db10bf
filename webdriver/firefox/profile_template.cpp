/*
 * Keeps the start-up files of one used Firefox profile so that new profiles can begin with them.
 * keepFrom has to fill the template's folder first; after that, suits tells whether the template
 * still matches the installed build, and copyInto puts the files into a profile. The build check
 * compares compatibility.ini with the ini files of the installation it points to. One template per
 * run is shared through a mutex-guarded pointer, and its folder is deleted with the last owner.
 */
#include "webdriver/firefox/profile_template.h"

#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

namespace {

namespace fs = std::filesystem;

// keepFrom and copyInto both walk this list, so a name added here is both moved and copied. suits
// depends on compatibility.ini being in it.
constexpr const char* kKept[] = {"compatibility.ini", "startupCache", "storage"};

// The value of `key` in `section` of an ini file; empty when it has none.
std::string iniValue(const fs::path& file, std::string_view section, std::string_view key) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            const std::string_view name(line);
            // The length check makes the match exact: "[App]" has 5 characters, 3 for the name and
            // 2 for the brackets.
            inSection = name.size() == section.size() + 2 && name.back() == ']' &&
                        name.substr(1, section.size()) == section;
        } else if (inSection && line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
                   line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

// Where the Firefox that wrote `ini` is installed, as it names it there: in UTF-8, also on
// Windows.
fs::path platformDirectory(const fs::path& ini) {
    const std::string dir = iniValue(ini, "Compatibility", "LastPlatformDir");
    return fs::path(std::u8string(dir.begin(), dir.end()));
}

std::mutex runTemplateMutex;
std::shared_ptr<const ProfileTemplate> runTemplateMade;

}  // namespace

// All three parts or nothing: version 1.0, build 5 and platform build 7 give "1.0_5/7".
std::string installedBuild(const fs::path& folder) {
    const std::string version = iniValue(folder / "application.ini", "App", "Version");
    const std::string build = iniValue(folder / "application.ini", "App", "BuildID");
    const std::string platform = iniValue(folder / "platform.ini", "Build", "BuildID");
    if (version.empty() || build.empty() || platform.empty()) return {};
    return version + "_" + build + "/" + platform;
}

ProfileTemplate::ProfileTemplate(fs::path folder, std::string firefox)
    : folder_(std::move(folder)), firefox_(std::move(firefox)) {}

ProfileTemplate::~ProfileTemplate() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void ProfileTemplate::keepFrom(const fs::path& profile) {
    // Both checks come before the first move, so a throw leaves the profile as it was.
    if (installedBuild(platformDirectory(profile / "compatibility.ini")).empty()) {
        throw Error(Error::Kind::Launch, "Firefox left no compatibility.ini that names its build");
    }
    std::error_code error;
    if (!fs::is_directory(profile / "startupCache", error)) {
        throw Error(Error::Kind::Launch, "Firefox left no start-up cache");
    }
    for (const char* name : kKept) {
        // storage/ is worth having, not needed
        fs::rename(profile / name, folder_ / name, error);
    }
    fs::remove_all(profile, error);
}

bool ProfileTemplate::suits(const std::string& firefox) const {
    if (firefox != firefox_) return false;
    const fs::path ini = folder_ / "compatibility.ini";
    const std::string made = iniValue(ini, "Compatibility", "LastVersion");
    // The ini files are read again on each call, so an update of Firefox during the run is
    // noticed. Without the empty check, two unreadable builds would compare equal.
    return !made.empty() && made == installedBuild(platformDirectory(ini));
}

bool ProfileTemplate::copyInto(const fs::path& profile) const {
    std::error_code error;
    for (const char* name : kKept) {
        const fs::path from = folder_ / name;
        if (!fs::exists(from, error)) continue;
        fs::copy(from, profile / name, fs::copy_options::recursive, error);
        // Stops here because the next exists call would overwrite the error.
        if (error) break;
    }
    if (!error) return true;
    std::error_code ignored;
    // Removes the listed names whoever put them there, so the profile should hold none of its own
    // yet.
    for (const char* name : kKept) fs::remove_all(profile / name, ignored);
    return false;
}

void setRunTemplate(std::shared_ptr<const ProfileTemplate> made) {
    const std::lock_guard lock(runTemplateMutex);
    runTemplateMade = std::move(made);
}

std::shared_ptr<const ProfileTemplate> runTemplate() {
    const std::lock_guard lock(runTemplateMutex);
    // The copy is made under the lock and keeps the template's folder alive even if another
    // template is set meanwhile.
    return runTemplateMade;
}

}  // namespace quillmarsh::webdriver
