#include "webdriver/process/driver_dialect.h"

#include <optional>

namespace quillmarsh::webdriver {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// geckodriver's "Listening on 127.0.0.1:N", N exactly `port`.
bool geckodriverListens(std::string_view output, int port) {
    const std::string line = "Listening on 127.0.0.1:" + std::to_string(port);
    for (auto at = output.find(line); at != std::string_view::npos;
         at = output.find(line, at + 1)) {
        const auto after = at + line.size();
        if (after == output.size() || !isDigit(output[after])) return true;
    }
    return false;
}

// The number after the first `marker` in `output` and the character that ends it (or
// nothing, when the output ends there); port 0 when there is no marker or no port.
struct PortText {
    int port = 0;
    std::optional<char> after;
};

PortText portAfter(std::string_view output, std::string_view marker) {
    const auto at = output.find(marker);
    if (at == std::string_view::npos) return {};
    int port = 0;
    std::size_t i = at + marker.size();
    for (; i < output.size() && isDigit(output[i]); ++i) {
        port = port * 10 + (output[i] - '0');
        if (port > 65535) return {};
    }
    if (i < output.size()) return {port, output[i]};
    return {port, std::nullopt};
}

// chromedriver's "... was started successfully on port N."
int chromedriverPort(std::string_view output) {
    const PortText text = portAfter(output, "started successfully on port ");
    // Only a whole line counts: the number is followed by its full stop.
    return text.after == '.' ? text.port : 0;
}

// Firefox's "WebDriver BiDi listening on ws://127.0.0.1:N", ended by its line break.
int firefoxBidiPort(std::string_view output) {
    const PortText text = portAfter(output, "WebDriver BiDi listening on ws://127.0.0.1:");
    // A number cut short by a write still under way is no port yet.
    return text.after == '\n' || text.after == '\r' ? text.port : 0;
}

}  // namespace

std::vector<std::string> driverArguments(DriverKind kind, int port,
                                         const std::vector<std::string>& extra) {
    std::vector<std::string> args;
    if (kind == DriverKind::Gecko) {
        // --websocket-port 0, so that parallel instances don't collide on 9222.
        args = {"--host", "127.0.0.1", "--port", std::to_string(port), "--websocket-port", "0"};
    } else if (kind == DriverKind::Chrome) {
        args = {"--port=0"};
    } else {
        // Port 0: the system chooses, so parallel Firefoxes never race for one.
        args = {"--remote-debugging-port", "0"};
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

int announcedPort(DriverKind kind, std::string_view output, int chosenPort) {
    if (kind == DriverKind::Chrome) return chromedriverPort(output);
    if (kind == DriverKind::FirefoxBidi) return firefoxBidiPort(output);
    return chosenPort != 0 && geckodriverListens(output, chosenPort) ? chosenPort : 0;
}

bool saysAddressInUse(std::string_view output) {
    static constexpr std::string_view kMarkers[] = {
        "in use",              // "Address in use (os error 98)", "Address already in use (98)"
        "AddrInUse",           // Rust's name for the error kind
        "os error 10048",      // WSAEADDRINUSE: geckodriver on Windows, whose text is localised
        "port not available",  // chromedriver's own words, on every platform
    };
    for (std::string_view marker : kMarkers) {
        if (output.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace quillmarsh::webdriver
