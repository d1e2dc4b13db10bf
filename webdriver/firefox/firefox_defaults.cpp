#include "webdriver/firefox/firefox_defaults.h"

namespace quillmarsh::webdriver {

const std::vector<FirefoxPrefGroup>& firefoxPrefGroups() {
    static const std::vector<FirefoxPrefGroup> groups = {
        // One shared web content process, started when the first page needs it: six browsers
        // at once otherwise start some forty processes that compete for the cores. Site
        // isolation stays on: turning it off saved nothing measurable.
        {"one content process",
         {{"dom.ipc.processCount", 1}, {"dom.ipc.processPrelaunch.enabled", false}}},
        // Only add-ons of the profile, which has none: the built-in ones (themes, new tab page,
        // form autofill, picture-in-picture, site fixes) are installed into every fresh profile
        // at its first start, and keep an extensions process of their own.
        {"no built-in add-ons", {{"extensions.enabledScopes", 1}}},
        // Nothing fetched or sent that the job did not ask for, as far as prefs reach: on a real
        // network a fresh profile would fetch lists and experiments while the job runs (the
        // fixture site answers such requests at once, so the benchmark cannot show this).
        // Release Firefox keeps its remote-settings server whatever a pref says.
        {"no background network",
         {{"app.normandy.enabled", false},
          {"app.normandy.api_url", ""},
          {"app.update.auto", false},
          {"browser.region.update.enabled", false},
          {"browser.safebrowsing.malware.enabled", false},
          {"browser.safebrowsing.phishing.enabled", false},
          {"browser.safebrowsing.downloads.enabled", false},
          {"browser.safebrowsing.blockedURIs.enabled", false},
          {"browser.safebrowsing.update.enabled", false},
          {"browser.safebrowsing.provider.mozilla.updateURL", ""},
          {"browser.safebrowsing.provider.google4.updateURL", ""},
          {"browser.safebrowsing.provider.google.updateURL", ""},
          {"datareporting.healthreport.uploadEnabled", false},
          {"datareporting.policy.dataSubmissionEnabled", false},
          {"extensions.update.enabled", false},
          {"media.gmp-manager.updateEnabled", false},
          {"messaging-system.rsexperimentloader.enabled", false},
          {"network.captive-portal-service.enabled", false},
          {"network.connectivity-service.enabled", false},
          {"network.dns.disablePrefetch", true},
          {"network.http.speculative-parallel-limit", 0},
          {"network.prefetch-next", false},
          {"toolkit.telemetry.archive.enabled", false},
          {"toolkit.telemetry.enabled", false},
          {"toolkit.telemetry.firstShutdownPing.enabled", false},
          {"toolkit.telemetry.newProfilePing.enabled", false},
          {"toolkit.telemetry.shutdownPingSender.enabled", false},
          {"toolkit.telemetry.unified", false}}},
        // No welcome or new-tab page, no preloaded new tab, no default-browser question.
        {"no first-run pages",
         {{"browser.aboutwelcome.enabled", false},
          {"browser.newtab.preload", false},
          {"browser.newtabpage.enabled", false},
          {"browser.shell.checkDefaultBrowser", false},
          {"browser.startup.homepage_override.mstone", "ignore"},
          {"datareporting.policy.firstRunURL", ""},
          {"startup.homepage_welcome_url", ""},
          {"startup.homepage_welcome_url.additional", ""}}},
    };
    return groups;
}

nlohmann::json firefoxDefaultPrefs() {
    nlohmann::json prefs = nlohmann::json::object();
    for (const auto& group : firefoxPrefGroups()) prefs.update(group.prefs);
    return prefs;
}

}  // namespace quillmarsh::webdriver
