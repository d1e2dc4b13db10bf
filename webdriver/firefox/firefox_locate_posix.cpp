#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "webdriver/firefox/firefox_locate.h"
#include "webdriver/process/child_process.h"
#include "webdriver/session.h"

namespace quillmarsh::webdriver {

// Firefox is on PATH here, and geckodriver finds it there itself.
std::string locateFirefox(const std::string& name) {
    return findExecutable(name);
}

std::vector<std::string> driverArgumentsFor(const Browser& browser) {
    return browser.driverArgs;
}

std::string firefoxHomeProblem() {
    const char* home = std::getenv("HOME");
    // Unset, Firefox takes the account's own, as it does any other.
    if (home == nullptr || *home == '\0') return {};
    if (::access(home, W_OK | X_OK) == 0) return {};
    return std::string("the home folder ") + home + " cannot be written (" + std::strerror(errno) +
           ")";
}

}  // namespace quillmarsh::webdriver
