/*
 * Prepares what a directly started Firefox needs: a private profile folder, its user.js, its
 * command line and its binary. makeFirefoxProfile creates the folder, copies a template into it
 * when given one, then writes the prefs; the path it returns is what firefoxArguments takes.
 * Capabilities are read through firefoxOptions, which treats malformed options as absent. New
 * folders come from freshDirectory, and one that is returned belongs to the caller: nothing here
 * removes it later.
 */
#include "webdriver/firefox/firefox_profile.h"

#include <fstream>
#include <random>
#include <system_error>

#include "webdriver/error.h"
#include "webdriver/firefox/firefox_locate.h"
#include "webdriver/firefox/profile_template.h"
#include "webdriver/process/child_process.h"

namespace quillmarsh::webdriver {

namespace {

namespace fs = std::filesystem;

// What geckodriver 0.36 writes into a new profile's user.js for automation (its
// Marionette port and log level left out): no updates, no first-run pages, no
// telemetry, no prompts that would stand in a test's way. Those that every session's
// own prefs set (firefox_defaults.cpp) are theirs alone.
const std::pair<const char*, nlohmann::json> kAutomationPrefs[] = {
    {"app.update.checkInstallTime", false},
    {"app.update.disabledForTesting", true},
    {"browser.dom.window.dump.enabled", true},
    {"browser.newtabpage.activity-stream.asrouter.providers.cfr", "null"},
    {"browser.newtabpage.activity-stream.asrouter.providers.cfr-fxa", "null"},
    {"browser.newtabpage.activity-stream.asrouter.providers.message-groups", "null"},
    {"browser.newtabpage.activity-stream.asrouter.providers.messaging-experiments", "null"},
    {"browser.newtabpage.activity-stream.asrouter.providers.snippets", "null"},
    {"browser.newtabpage.activity-stream.asrouter.providers.whats-new-panel", "null"},
    {"browser.newtabpage.activity-stream.discoverystream.config", "[]"},
    {"browser.newtabpage.activity-stream.feeds.snippets", false},
    {"browser.newtabpage.activity-stream.feeds.system.topstories", false},
    {"browser.newtabpage.activity-stream.fxaccounts.endpoint", ""},
    {"browser.newtabpage.activity-stream.tippyTop.service.endpoint", ""},
    {"browser.sessionstore.resume_from_crash", false},
    {"browser.startup.page", 0},
    {"browser.uitour.enabled", false},
    {"browser.warnOnQuit", false},
    {"browser.webapps.checkForUpdates", 0},
    {"datareporting.healthreport.documentServerURI", "http://%(server)s/dummy/healthreport/"},
    {"datareporting.healthreport.logging.consoleEnabled", false},
    {"datareporting.healthreport.service.enabled", false},
    {"datareporting.healthreport.service.firstRun", false},
    {"datareporting.policy.dataSubmissionPolicyBypassNotification", true},
    {"devtools.console.stdout.chrome", true},
    {"dom.ipc.reportProcessHangs", false},
    {"extensions.autoDisableScopes", 0},
    {"extensions.installDistroAddons", false},
    {"extensions.update.notifyUser", false},
    {"focusmanager.testmode", true},
    {"general.useragent.updates.enabled", false},
    {"geo.provider.testing", true},
    {"geo.wifi.scan", false},
    {"hangmonitor.timeout", 0},
    {"idle.lastDailyNotification", -1},
    {"media.sanity-test.disabled", true},
    {"network.manage-offline-status", false},
    {"network.sntp.pools", "%(server)s"},
    {"security.certerrors.mitm.priming.enabled", false},
    {"toolkit.startup.max_resumed_crashes", -1},
};

// The pointer leads into `capabilities`, so it is valid only while that object lives unchanged.
// Null covers each unusable case: capabilities that are no object, a missing key, or a value that
// is no object.
const nlohmann::json* firefoxOptions(const nlohmann::json& capabilities) {
    if (!capabilities.is_object()) return nullptr;
    auto it = capabilities.find("moz:firefoxOptions");
    return it != capabilities.end() && it->is_object() ? &*it : nullptr;
}

// A name no other folder in `parent` has, made by creating it.
fs::path freshDirectory(const fs::path& parent, std::string_view prefix = "quillmarsh-firefox-") {
    std::random_device seed;
    std::mt19937_64 numbers(seed());
    // create_directory returns false without an error when the folder already exists, and only
    // then is another number tried. A real error ends the search at once, since another name would
    // not cure a missing or read-only parent.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The remainder keeps the number below 10^12, so it adds at most 12 digits to the prefix.
        fs::path candidate =
            parent / (std::string(prefix) + std::to_string(numbers() % 1'000'000'000'000ULL));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            // The user's own before Firefox writes cookies and history into it. On Windows a
            // folder under the user's own %TEMP% is the user's alone through its inherited
            // ACL, and this asks for nothing more.
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
            if (error) {
                // This call overwrites `error`, which is why the message below carries no system
                // text.
                fs::remove_all(candidate, error);
                throw Error::launch(
                    LaunchFailure::NoTemporaryFolder,
                    "cannot make a Firefox profile in " + parent.string() + " private to the user");
            }
            return candidate;
        }
        if (error) {
            throw Error::launch(
                LaunchFailure::NoTemporaryFolder,
                "cannot make a Firefox profile in " + parent.string() + ": " + error.message());
        }
    }
    // Reached only when 100 names in a row were already taken.
    throw Error::launch(LaunchFailure::NoTemporaryFolder,
                        "cannot make a Firefox profile in " + parent.string());
}

// TMPDIR when it names a folder; set but empty, it says nothing, and the system's folder
// serves, as for the drivers' output.
fs::path temporaryFolder(std::error_code& error) {
#ifndef _WIN32
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp == '\0') {
        // Callers decide by `error` alone whether there is a folder, so it has to be clear on this
        // path too.
        error.clear();
        return "/tmp";
    }
#endif
    return fs::temp_directory_path(error);
}

}  // namespace

std::filesystem::path makePrivateFolder(std::string_view prefix) {
    std::error_code error;
    const fs::path parent = temporaryFolder(error);
    if (error) {
        throw Error::launch(LaunchFailure::NoTemporaryFolder,
                            "no temporary folder (" + error.message() + ")");
    }
    return freshDirectory(parent, prefix);
}

std::vector<EnvironmentEntry> temporaryFolderVariables(const std::filesystem::path& folder) {
#ifdef _WIN32
    // Both are set because programs differ in which one they read; with only one, the other would
    // keep its inherited value.
    return {{"TMP", folder.string()}, {"TEMP", folder.string()}};
#else
    return {{"TMPDIR", folder.string()}};
#endif
}

std::string temporaryFolderProblem() {
    std::error_code error;
    const fs::path parent = temporaryFolder(error);
    if (error) return "no temporary folder (" + error.message() + ")";
    try {
        // Makes a folder and sets its permissions just as for a real profile, so the same failures
        // show up. A trial folder that cannot be removed is not reported: `error` is not read
        // again.
        fs::remove_all(freshDirectory(parent), error);
    } catch (const Error& failure) {
        return failure.what();
    }
    return {};
}

// Turns {"browser.startup.page": 0} into the line user_pref("browser.startup.page", 0); and
// anything that is not an object into empty text. A float is skipped even when it is whole, such
// as 1.0, and so are null, arrays and objects.
std::string userPrefs(const nlohmann::json& prefs) {
    std::string text;
    if (!prefs.is_object()) return text;
    for (const auto& [name, value] : prefs.items()) {
        if (!value.is_string() && !value.is_boolean() && !value.is_number_integer()) continue;
        // Dumping the name as JSON quotes and escapes it. In a value, invalid UTF-8 is replaced
        // instead of making dump throw.
        text += "user_pref(" + nlohmann::json(name).dump() + ", " +
                value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");\n";
    }
    return text;
}

void writeFirefoxPrefs(const std::filesystem::path& profile, const nlohmann::json& capabilities) {
    nlohmann::json prefs = nlohmann::json::object();
    for (const auto& [name, value] : kAutomationPrefs) prefs[name] = value;
    // The session's own prefs come after, so that they win.
    std::string text = userPrefs(prefs);
    // Both sets may name the same pref, and Firefox keeps the last line it reads: with
    // "browser.startup.page" at 1 in the capabilities, the file holds 0 first and 1 later, and 1
    // counts.
    if (const nlohmann::json* options = firefoxOptions(capabilities)) {
        if (auto own = options->find("prefs"); own != options->end()) text += userPrefs(*own);
    }
    // Opening truncates, so an existing user.js is replaced, not added to. Binary mode keeps the
    // line ends as "\n" on Windows too.
    std::ofstream out(profile / "user.js", std::ios::binary);
    out << text;
    // Closed before the check because buffered text may reach the disk only now; a full disk would
    // otherwise go unnoticed.
    out.close();
    if (!out) {
        throw Error(Error::Kind::Launch,
                    "cannot write the Firefox profile's prefs in " + profile.string());
    }
}

std::filesystem::path makeFirefoxProfile(const nlohmann::json& capabilities,
                                         const ProfileTemplate* from) {
    std::error_code error;
    fs::path parent = temporaryFolder(error);
    if (error) {
        throw Error::launch(
            LaunchFailure::NoTemporaryFolder,
            "cannot make a Firefox profile: no temporary folder (" + error.message() + ")");
    }
    fs::path profile = freshDirectory(parent);
    try {
        // A template that cannot be copied costs only its speed.
        if (from != nullptr) from->copyInto(profile);
        writeFirefoxPrefs(profile, capabilities);
    } catch (...) {
        // The caller never learns the path when this throws, so the half-made profile has to be
        // removed here. The bare throw passes the original exception on with its type intact.
        fs::remove_all(profile, error);
        throw;
    }
    return profile;
}

std::vector<std::string> firefoxArguments(const std::filesystem::path& profile,
                                          const nlohmann::json& capabilities) {
    // -no-remote keeps this start from being handed over to a Firefox that is already running,
    // which would ignore the profile given here.
    std::vector<std::string> args = {"-no-remote", "-profile", profile.string()};
    if (const nlohmann::json* options = firefoxOptions(capabilities)) {
        // These follow the profile arguments in their given order. Entries that are not strings
        // are skipped without an error.
        if (auto own = options->find("args"); own != options->end() && own->is_array()) {
            for (const auto& arg : *own) {
                if (arg.is_string()) args.push_back(arg.get<std::string>());
            }
        }
    }
    return args;
}

std::string firefoxBinary(const nlohmann::json& capabilities, const std::string& name) {
    if (const nlohmann::json* options = firefoxOptions(capabilities)) {
        auto binary = options->find("binary");
        // Returned as given, without a check that the file exists; locateFirefox is not asked.
        if (binary != options->end() && binary->is_string()) return binary->get<std::string>();
    }
    return locateFirefox(name);
}

}  // namespace quillmarsh::webdriver
