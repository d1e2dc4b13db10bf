#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::webdriver {

// How a remote end is told its port, and how it says it listens.
struct DriverKind {
    // The arguments that give it its port: `port` when it is ours to choose, else 0.
    std::vector<std::string> (*portArguments)(int port);
    // The port its output says it listens on, 0 while it has not said so.
    int (*announcedPort)(std::string_view output, int chosenPort);
    // Whether the port is ours to choose (reserved, retried when another program has it).
    bool portIsOurs;
    // Firefox itself: WebDriver BiDi at ws://, and no /status to ask.
    bool bidi;

    bool operator==(const DriverKind&) const = default;

    // --host 127.0.0.1 --port N --websocket-port 0; we choose N, retry when in use. Only
    // "Listening on 127.0.0.1:N" counts: until then an answer on N may come from whoever
    // else took it meanwhile.
    static const DriverKind Gecko;
    // Firefox itself, its WebDriver BiDi server on: --remote-debugging-port 0; it prints
    // "WebDriver BiDi listening on ws://127.0.0.1:N".
    static const DriverKind FirefoxBidi;
};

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
