#include "webdriver/dialects.h"

#include <string>

namespace quillmarsh::webdriver {

// geckodriver prints the system's text for the error, localised on Windows, so
// the code counts there: 10048 is WSAEADDRINUSE.
bool saysAddressInUse(std::string_view output) {
    for (std::string_view marker : {"in use", "AddrInUse", "os error 10048"}) {
        if (output.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

bool geckodriverListens(std::string_view output, int port) {
    const std::string line = "Listening on 127.0.0.1:" + std::to_string(port);
    for (auto at = output.find(line); at != std::string_view::npos;
         at = output.find(line, at + 1)) {
        const auto after = at + line.size();
        if (after == output.size() || output[after] < '0' || output[after] > '9') return true;
    }
    return false;
}

int chromedriverPort(std::string_view output) {
    static constexpr std::string_view kMarker = "started successfully on port ";
    const auto at = output.find(kMarker);
    if (at == std::string_view::npos) return 0;
    const auto digits = at + kMarker.size();
    int port = 0;
    auto end = digits;
    for (; end < output.size() && output[end] >= '0' && output[end] <= '9'; ++end) {
        port = port * 10 + (output[end] - '0');
        if (port > 65535) return 0;
    }
    // Only a whole line counts: the number and right after it its full stop.
    const bool whole = end > digits && end < output.size() && output[end] == '.';
    return whole ? port : 0;
}

}  // namespace quillmarsh::webdriver
