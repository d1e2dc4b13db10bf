#include "webdriver/process/driver_dialect.h"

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

std::vector<std::string> geckodriverArguments(int port) {
    // --websocket-port 0, so that parallel instances don't collide on 9222.
    return {"--host", "127.0.0.1", "--port", std::to_string(port), "--websocket-port", "0"};
}

int geckodriverPort(std::string_view output, int chosenPort) {
    return chosenPort != 0 && geckodriverListens(output, chosenPort) ? chosenPort : 0;
}

std::vector<std::string> firefoxBidiArguments(int /*port*/) {
    // Port 0: the system chooses, so parallel Firefoxes never race for one.
    return {"--remote-debugging-port", "0"};
}

// Firefox's "WebDriver BiDi listening on ws://127.0.0.1:N", ended by its line break.
int firefoxBidiPort(std::string_view output, int /*chosenPort*/) {
    return portAfter(output, "WebDriver BiDi listening on ws://127.0.0.1:", "\n\r");
}

}  // namespace

const DriverKind DriverKind::Gecko{geckodriverArguments, geckodriverPort, true, false};
const DriverKind DriverKind::FirefoxBidi{firefoxBidiArguments, firefoxBidiPort, false, true};

int portAfter(std::string_view output, std::string_view marker, std::string_view ends) {
    const auto at = output.find(marker);
    if (at == std::string_view::npos) return 0;
    int port = 0;
    std::size_t i = at + marker.size();
    for (; i < output.size() && isDigit(output[i]); ++i) {
        port = port * 10 + (output[i] - '0');
        if (port > 65535) return 0;
    }
    return i < output.size() && ends.find(output[i]) != std::string_view::npos ? port : 0;
}

std::vector<std::string> driverArguments(const DriverKind& kind, int port,
                                         const std::vector<std::string>& extra) {
    std::vector<std::string> args = kind.portArguments(port);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

int announcedPort(const DriverKind& kind, std::string_view output, int chosenPort) {
    return kind.announcedPort(output, chosenPort);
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
