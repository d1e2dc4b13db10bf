#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "webdriver/bounds.h"

namespace quillmarsh::webdriver {

// What a profile keeps once Firefox has started on it and quit: its start-up caches. A fresh
// profile compiles and writes them on every start, which is about half of Firefox's start.
// Only those and compatibility.ini are kept (without it Firefox throws the caches away):
// nothing that is a profile's own, such as its ids or history.
class ProfileTemplate {
public:
    // Starts `firefox` once, alone and headless, on a fresh profile with the prefs of
    // `capabilities`, at about:blank; ends it cleanly and keeps what it wrote in a private
    // folder of the temporary folder. Throws Error when any of that fails.
    static std::shared_ptr<const ProfileTemplate> make(const std::string& firefox,
                                                       const nlohmann::json& capabilities,
                                                       const Bounds& bounds);
    // One in `folder`, which becomes the template's and is removed with it: made by `firefox`,
    // and holding what a profile keeps, or to hold it once keepFrom has moved it there.
    ProfileTemplate(std::filesystem::path folder, std::string firefox);
    ~ProfileTemplate();
    ProfileTemplate(const ProfileTemplate&) = delete;
    ProfileTemplate& operator=(const ProfileTemplate&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Moves into its folder what `profile`, on which its Firefox has started and quit, keeps for
    // the next start, and removes the rest. Throws Error of kind Launch when Firefox left no
    // start-up cache, or no compatibility.ini that names its build.
    void keepFrom(const std::filesystem::path& profile);

    // Whether a profile made from it suits `firefox`: the Firefox that made it, and the build
    // that compatibility.ini names still the one installed where it says. Firefox stops at
    // once on a profile of a newer build, and throws an older one's caches away.
    bool suits(const std::string& firefox) const;
    // Copies its files into `profile`; false, and nothing of it left there, when it cannot.
    bool copyInto(const std::filesystem::path& profile) const;

private:
    std::filesystem::path folder_;
    std::string firefox_;
};

// The build of the Firefox installed in `folder` as a profile's compatibility.ini names it
// ("Version_BuildID/PlatformBuildID", from its application.ini and platform.ini); empty when
// they do not say.
std::string installedBuild(const std::filesystem::path& folder);

// The template of this run, once one is ready: Browser::firefox() hands it to its sessions.
void setRunTemplate(std::shared_ptr<const ProfileTemplate> made);
std::shared_ptr<const ProfileTemplate> runTemplate();

}  // namespace quillmarsh::webdriver
