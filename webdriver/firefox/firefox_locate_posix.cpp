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

}  // namespace quillmarsh::webdriver
