#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quillmarsh::webdriver {

// Prefs that each job's Firefox gets in its "moz:firefoxOptions", besides the browser and the
// page-load strategy: its profile is a fresh one that lives as long as the job's browser, so
// nothing that pays off over a long life (first-run pages, updates, add-ons, extra processes) pays
// here. Grouped by what they save, so that a benchmark can leave a group out and see what it costs.
struct FirefoxPrefGroup {
    std::string name;
    nlohmann::json prefs;  // an object: pref name to value
};

const std::vector<FirefoxPrefGroup>& firefoxPrefGroups();

// Every group's prefs, as one object.
nlohmann::json firefoxDefaultPrefs();

}  // namespace quillmarsh::webdriver
