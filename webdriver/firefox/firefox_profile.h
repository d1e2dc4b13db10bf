#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/process/child_process.h"

namespace quillmarsh::webdriver {

// Firefox started by the client itself, with no WebDriver server between: what a
// server would do before it starts Firefox, from the session's capabilities.

class ProfileTemplate;

// A fresh profile in the temporary folder (TMPDIR): the files of `from` when given, then
// writeFirefoxPrefs. Throws Error of kind Launch (NoTemporaryFolder when the folder cannot
// take it).
std::filesystem::path makeFirefoxProfile(const nlohmann::json& capabilities,
                                         const ProfileTemplate* from = nullptr);

// The profile's user.js: the prefs a WebDriver server sets for automation, then the
// capabilities' own "moz:firefoxOptions" "prefs". Throws Error of kind Launch.
void writeFirefoxPrefs(const std::filesystem::path& profile, const nlohmann::json& capabilities);

// A fresh folder private to the user in the temporary folder, its name `prefix` and a
// number. Throws Error of kind Launch (NoTemporaryFolder).
std::filesystem::path makePrivateFolder(std::string_view prefix);

// The variables that make `folder` the temporary folder of a program started with them:
// TMPDIR; on Windows TMP and TEMP.
std::vector<EnvironmentEntry> temporaryFolderVariables(const std::filesystem::path& folder);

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
