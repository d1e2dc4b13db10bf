#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quillmarsh::webdriver {

// Firefox started by the client itself, with no WebDriver server between: what a
// server would do before it starts Firefox, from the session's capabilities.

// A fresh profile in the temporary folder (TMPDIR), its user.js holding the prefs a
// WebDriver server sets for automation, then the capabilities' own
// "moz:firefoxOptions" "prefs". Throws Error of kind Launch (NoTemporaryFolder when the
// folder cannot take it).
std::filesystem::path makeFirefoxProfile(const nlohmann::json& capabilities);

// Why the temporary folder (TMPDIR) cannot take a Firefox profile, as a profile is made
// there; empty when it can.
std::string temporaryFolderProblem();

// One user_pref line per pref of `prefs` (a JSON object), in its order; values that
// are not strings, booleans or integers are left out, as prefs cannot hold them.
std::string userPrefs(const nlohmann::json& prefs);

// Firefox's arguments besides its port: the profile, then the capabilities'
// "moz:firefoxOptions" "args" ("-headless", say).
std::vector<std::string> firefoxArguments(const std::filesystem::path& profile,
                                          const nlohmann::json& capabilities);

// The Firefox to start: "moz:firefoxOptions" "binary" when given, else `name` where
// locateFirefox finds it; empty when there is none.
std::string firefoxBinary(const nlohmann::json& capabilities, const std::string& name);

}  // namespace quillmarsh::webdriver
