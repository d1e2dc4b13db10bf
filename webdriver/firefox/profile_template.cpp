#include "webdriver/firefox/profile_template.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "webdriver/bidi/bidi_session.h"
#include "webdriver/error.h"
#include "webdriver/firefox/firefox_profile.h"

namespace quillmarsh::webdriver {

namespace {

namespace fs = std::filesystem;

constexpr const char* kKept[] = {"compatibility.ini", "startupCache", "storage"};

// Long enough for Firefox to write its caches as it quits, on a loaded machine.
constexpr std::chrono::seconds kQuitBound{15};

// The value of `key` in `section` of an ini file; empty when it has none.
std::string iniValue(const fs::path& file, std::string_view section, std::string_view key) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            const std::string_view name(line);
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

nlohmann::json headless(nlohmann::json capabilities) {
    nlohmann::json& args = capabilities["moz:firefoxOptions"]["args"];
    if (!args.is_array()) args = nlohmann::json::array();
    if (std::find(args.begin(), args.end(), "-headless") == args.end()) args.push_back("-headless");
    return capabilities;
}

std::mutex runTemplateMutex;
std::shared_ptr<const ProfileTemplate> runTemplateMade;

}  // namespace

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

std::shared_ptr<const ProfileTemplate> ProfileTemplate::make(const std::string& firefox,
                                                             const nlohmann::json& capabilities,
                                                             const Bounds& bounds) {
    const nlohmann::json quiet = headless(capabilities);
    auto made = std::make_shared<ProfileTemplate>(makePrivateFolder("quillmarsh-firefox-template-"),
                                                  firefox);
    // Started in the template's own folder, so that nothing of it outlives the template.
    const fs::path profile = made->folder_ / "profile";
    std::error_code error;
    fs::create_directory(profile, error);
    if (error) {
        throw Error::launch(LaunchFailure::NoTemporaryFolder,
                            "cannot make a Firefox profile in " + made->folder_.string());
    }
    writeFirefoxPrefs(profile, quiet);
    const auto session = BidiSession::startOn(profile, firefox, quiet, bounds);
    if (!session->closeBrowser(kQuitBound)) {
        throw Error(Error::Kind::Launch, "Firefox did not quit on its own");
    }
    if (installedBuild(platformDirectory(profile / "compatibility.ini")).empty()) {
        throw Error(Error::Kind::Launch, "Firefox left no compatibility.ini that names its build");
    }
    if (!fs::is_directory(profile / "startupCache", error)) {
        throw Error(Error::Kind::Launch, "Firefox left no start-up cache");
    }
    for (const char* name : kKept) {
        // storage/ is worth having, not needed
        fs::rename(profile / name, made->folder_ / name, error);
    }
    fs::remove_all(profile, error);
    return made;
}

bool ProfileTemplate::suits(const std::string& firefox) const {
    if (firefox != firefox_) return false;
    const fs::path ini = folder_ / "compatibility.ini";
    const std::string made = iniValue(ini, "Compatibility", "LastVersion");
    return !made.empty() && made == installedBuild(platformDirectory(ini));
}

bool ProfileTemplate::copyInto(const fs::path& profile) const {
    std::error_code error;
    for (const char* name : kKept) {
        const fs::path from = folder_ / name;
        if (!fs::exists(from, error)) continue;
        fs::copy(from, profile / name, fs::copy_options::recursive, error);
        if (error) break;
    }
    if (!error) return true;
    std::error_code ignored;
    for (const char* name : kKept) fs::remove_all(profile / name, ignored);
    return false;
}

void setRunTemplate(std::shared_ptr<const ProfileTemplate> made) {
    const std::lock_guard lock(runTemplateMutex);
    runTemplateMade = std::move(made);
}

std::shared_ptr<const ProfileTemplate> runTemplate() {
    const std::lock_guard lock(runTemplateMutex);
    return runTemplateMade;
}

}  // namespace quillmarsh::webdriver
