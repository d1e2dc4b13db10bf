#pragma once

#include <string_view>

namespace quillmarsh::webdriver {

// What the drivers print, read from their output as it stands so far.

// Whether the output says the port was taken (geckodriver, chromedriver, both platforms).
bool saysAddressInUse(std::string_view output);

// geckodriver's word that it, and not some other program, holds the port we chose:
// "Listening on 127.0.0.1:PORT".
bool geckodriverListens(std::string_view output, int port);

// The port of chromedriver's "ChromeDriver was started successfully on port N.";
// 0 until that line has been written whole.
int chromedriverPort(std::string_view output);

}  // namespace quillmarsh::webdriver
