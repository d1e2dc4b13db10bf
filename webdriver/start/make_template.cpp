// A profile template is made by a Firefox driven over WebDriver BiDi, which the folder of
// Firefox's own set-up stands below.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "webdriver/bidi/bidi_session.h"
#include "webdriver/error.h"
#include "webdriver/firefox/firefox_profile.h"
#include "webdriver/firefox/profile_template.h"

namespace quillmarsh::webdriver {

namespace {

// Long enough for Firefox to write its caches as it quits, on a loaded machine.
constexpr std::chrono::seconds kQuitBound{15};

nlohmann::json headless(nlohmann::json capabilities) {
    nlohmann::json& args = capabilities["moz:firefoxOptions"]["args"];
    if (!args.is_array()) args = nlohmann::json::array();
    if (std::find(args.begin(), args.end(), "-headless") == args.end()) args.push_back("-headless");
    return capabilities;
}

}  // namespace

std::shared_ptr<const ProfileTemplate> ProfileTemplate::make(const std::string& firefox,
                                                             const nlohmann::json& capabilities,
                                                             const Bounds& bounds) {
    const nlohmann::json quiet = headless(capabilities);
    auto made = std::make_shared<ProfileTemplate>(makePrivateFolder("quillmarsh-firefox-template-"),
                                                  firefox);
    // Started in the template's own folder, so that nothing of it outlives the template.
    const std::filesystem::path profile = made->folder() / "profile";
    std::error_code error;
    std::filesystem::create_directory(profile, error);
    if (error) {
        throw Error::launch(LaunchFailure::NoTemporaryFolder,
                            "cannot make a Firefox profile in " + made->folder().string());
    }
    writeFirefoxPrefs(profile, quiet);
    if (!BidiSession::startOn(profile, firefox, quiet, bounds)->closeBrowser(kQuitBound)) {
        throw Error(Error::Kind::Launch, "Firefox did not quit on its own");
    }
    made->keepFrom(profile);
    return made;
}

}  // namespace quillmarsh::webdriver
