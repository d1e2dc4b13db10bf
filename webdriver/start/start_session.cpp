// The one place that knows the protocols: which one a browser is driven over, decided once,
// and what each needs started first.
#include <filesystem>
#include <string>
#include <vector>

#include "webdriver/bidi/bidi_session.h"
#include "webdriver/classic/classic_session.h"
#include "webdriver/firefox/firefox_defaults.h"
#include "webdriver/firefox/firefox_locate.h"
#include "webdriver/firefox/firefox_profile.h"
#include "webdriver/firefox/profile_template.h"
#include "webdriver/process/child_process.h"
#include "webdriver/process/launcher.h"
#include "webdriver/session.h"

namespace quillmarsh::webdriver {

namespace {

// The template to start `firefox`'s profile from, if the browser has one that suits it.
const ProfileTemplate* templateFor(const Browser& browser, const std::string& firefox) {
    return browser.profileTemplate && browser.profileTemplate->suits(firefox)
               ? browser.profileTemplate.get()
               : nullptr;
}

// The capabilities with `profile` for geckodriver to start its Firefox on, when `from`
// copies into it; as they are otherwise.
nlohmann::json withProfile(const nlohmann::json& capabilities, const ProfileTemplate* from,
                           const std::filesystem::path& profile) {
    std::error_code error;
    if (from == nullptr || !std::filesystem::create_directory(profile, error) ||
        !from->copyInto(profile)) {
        return capabilities;
    }
    nlohmann::json with = capabilities;
    nlohmann::json& args = with["moz:firefoxOptions"]["args"];
    if (!args.is_array()) args = nlohmann::json::array();
    args.push_back("-profile");
    args.push_back(profile.string());
    return with;
}

// A New Session that a browser or driver the program has just started refused, as it had a
// session already: someone else's, who reached its port first. Its remote end has been
// stopped by then, the browser with it.
bool sessionTaken(const Error& error) {
    return error.kind() == Error::Kind::W3C && error.errorCode() == ErrorCode::SessionNotCreated &&
           saysSessionTaken(error.details().message);
}

Error asTaken(const Error& error) {
    Error::Details details = error.details();
    details.launch = LaunchFailure::Taken;
    return Error(Error::Kind::Launch,
                 std::string(error.what()) +
                     "; another program on this computer took the browser first, and it was ended",
                 std::move(details));
}

}  // namespace

Browser Browser::firefox() {
    Browser browser;
    browser.driverExecutable = executableName("geckodriver");
    browser.driver = DriverKind::Gecko;
    browser.firefoxExecutable = executableName("firefox");
    browser.capabilities = {{"browserName", "firefox"},
                            {"pageLoadStrategy", "eager"},
                            {"moz:firefoxOptions", {{"prefs", firefoxDefaultPrefs()}}}};
    browser.profileTemplate = runTemplate();
    return browser;
}

std::string Browser::firefoxStarted() const {
    const auto& args = driverArgs;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--binary" || args[i] == "-b") return args[i + 1];
    }
    return firefoxExecutable.empty() ? std::string()
                                     : firefoxBinary(capabilities, firefoxExecutable);
}

std::shared_ptr<Session> Session::start(const Browser& browser) {
    const unsigned long atStart = shutdownsBegun();
    try {
        if (browser.driver == DriverKind::Gecko) {
            if (const std::string problem = firefoxHomeProblem(); !problem.empty()) {
                throw Error::launch(LaunchFailure::HomeNotWritable,
                                    "cannot start Firefox: " + problem);
            }
        }
        // Firefox alone when its driver is not to be found by name: a driver given by its
        // path is wanted, and its absence is said as it is.
        const bool byName = !namesPath(browser.driverExecutable);
        if (browser.driver == DriverKind::Gecko && byName &&
            findExecutable(browser.driverExecutable).empty()) {
            const std::string firefox =
                browser.firefoxExecutable.empty()
                    ? std::string()
                    : firefoxBinary(browser.capabilities, browser.firefoxExecutable);
            if (firefox.empty()) {
                const std::string driver = browser.driverExecutable.empty()
                                               ? "a WebDriver server"
                                               : browser.driverExecutable;
                throw Error::launch(LaunchFailure::NotFound,
                                    "cannot start the WebDriver server: neither " + driver +
                                        " nor Firefox was found " + kExecutableSearched);
            }
            return BidiSession::start(firefox, browser.capabilities, browser.bounds,
                                      templateFor(browser, firefox));
        }
        // geckodriver's Firefox a temporary folder of its own, as Firefox alone has: the
        // driver's, which Firefox inherits (geckodriver passes "env" to Firefox on Android
        // only), and where it makes the profile. Firefoxes that shared one would start one
        // after another.
        std::filesystem::path ownFolder;
        std::vector<EnvironmentEntry> environment;
        nlohmann::json capabilities = browser.capabilities;
        if (browser.driver == DriverKind::Gecko) {
            try {
                ownFolder = makePrivateFolder("quillmarsh-geckodriver-");
                environment = temporaryFolderVariables(ownFolder);
                // A profile from the template there, which goes with the driver's folder, as
                // the profile geckodriver would make there itself.
                capabilities =
                    withProfile(capabilities, templateFor(browser, browser.firefoxStarted()),
                                ownFolder / "profile");
            } catch (const Error&) {
                // an unusable temporary folder: the launch fails and says so
            }
        }
        std::shared_ptr<RemoteEnd> remote;
        try {
            remote = RemoteEnd::launch(browser.driver, browser.driverExecutable,
                                       driverArgumentsFor(browser), browser.bounds, ownFolder,
                                       environment);
        } catch (const Error& error) {
            // geckodriver makes Firefox's profile in the temporary folder; without one it ends
            // with its usage text, which says nothing of why.
            if (browser.driver != DriverKind::Gecko ||
                error.details().launch != LaunchFailure::Exited) {
                throw;
            }
            const std::string problem = temporaryFolderProblem();
            if (problem.empty()) throw;
            throw Error::launch(
                LaunchFailure::NoTemporaryFolder,
                "cannot start Firefox through " + browser.driverExecutable + ": " + problem);
        }
        try {
            return ClassicSession::create(makeTransport(browser.bounds), remote->url(),
                                          capabilities, remote);
        } catch (...) {
            // A remote end without a session is of no use to anyone.
            remote->stop();
            throw;
        }
    } catch (const Error& error) {
        if (shutdownSince(atStart)) throw asStopped(error);
        if (sessionTaken(error)) throw asTaken(error);
        throw;
    }
}

}  // namespace quillmarsh::webdriver
