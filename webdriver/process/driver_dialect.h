#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::webdriver {

// How a remote end is told its port, and how it says it listens.
enum class DriverKind {
    Gecko,   // --host 127.0.0.1 --port N --websocket-port 0; we choose N, retry when in use
    Chrome,  // --port=0; it prints "ChromeDriver was started successfully on port N."
    // Firefox itself, its WebDriver BiDi server on: --remote-debugging-port 0; it prints
    // "WebDriver BiDi listening on ws://127.0.0.1:N".
    FirefoxBidi,
};

// The arguments that give a driver of `kind` its port (`port` is ours to
// choose for Gecko, unused for the others), followed by `extra`.
std::vector<std::string> driverArguments(DriverKind kind, int port,
                                         const std::vector<std::string>& extra);

// The port the driver's `output` says it listens on, 0 while it has not said
// so. For Gecko only a line naming `chosenPort` counts: until then an answer
// on that port may come from whoever else took it meanwhile.
int announcedPort(DriverKind kind, std::string_view output, int chosenPort);

// Whether `output` says the driver could not bind its port because another
// program holds it.
bool saysAddressInUse(std::string_view output);

}  // namespace quillmarsh::webdriver
