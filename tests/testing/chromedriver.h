#pragma once

#include "webdriver/process/driver_dialect.h"

namespace quillmarsh::test {

// chromedriver, which the tests and benchmarks drive Chromium through: --port=0; it
// prints "ChromeDriver was started successfully on port N."
extern const webdriver::DriverKind kChromedriver;

}  // namespace quillmarsh::test
