#include "testing/chromedriver.h"

namespace quillmarsh::test {

namespace {

std::vector<std::string> chromedriverArguments(int /*port*/) {
    return {"--port=0"};
}

// "... was started successfully on port N."; only a whole line counts: the number is
// followed by its full stop.
int chromedriverPort(std::string_view output, int /*chosenPort*/) {
    return webdriver::portAfter(output, "started successfully on port ", ".");
}

}  // namespace

const webdriver::DriverKind kChromedriver{chromedriverArguments, chromedriverPort, false, false};

}  // namespace quillmarsh::test
