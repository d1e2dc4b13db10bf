#pragma once

#include <string>
#include <vector>

namespace quillmarsh::webdriver {

struct Browser;

// Where the Firefox named `name` ("firefox.exe") is, found as its users have it: as
// findExecutable finds it (a path as it is); on Windows, failing that, where Firefox's
// installer registers it (the App Paths key of `name`, the user's before the machine's)
// and then Program Files\Mozilla Firefox. Empty when it is nowhere.
std::string locateFirefox(const std::string& name);

// The driver's arguments after its port: for geckodriver on Windows, --binary and the
// Firefox locateFirefox finds, which geckodriver would not look for in the user's App
// Paths, unless the arguments or "moz:firefoxOptions" name one already or none is found;
// otherwise browser.driverArgs as they are.
std::vector<std::string> driverArgumentsFor(const Browser& browser);

// Why Firefox could not start for this user: on Linux, a home folder (HOME) that cannot be
// written, where Firefox waits without end instead of failing. Empty when there is none.
std::string firefoxHomeProblem();

}  // namespace quillmarsh::webdriver
