#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webdriver/browser.h"

namespace quillmarsh::webdriver {

// The arguments that give a driver of `kind` its port (`port` is ours to choose, or 0),
// followed by `extra`.
std::vector<std::string> driverArguments(const DriverKind& kind, int port,
                                         const std::vector<std::string>& extra);

// The port the driver's `output` says it listens on, 0 while it has not said so.
int announcedPort(const DriverKind& kind, std::string_view output, int chosenPort);

// The number after the first `marker` in `output`, when one of `ends` follows it (a
// line still being written has no port yet); 0 otherwise.
int portAfter(std::string_view output, std::string_view marker, std::string_view ends);

// Whether `output` says the driver could not bind its port because another
// program holds it.
bool saysAddressInUse(std::string_view output);

}  // namespace quillmarsh::webdriver
