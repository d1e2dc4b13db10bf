// The parsers of the drivers' output, over any output read so far.
#include <string>

#include "fuzz/fuzz_checks.h"
#include "testing/chromedriver.h"
#include "webdriver/process/driver_dialect.h"

using namespace quillmarsh::webdriver;

namespace {

// The port of the first "127.0.0.1:" in the output, so that seeds reach the true case.
int portNamedIn(std::string_view output) {
    constexpr std::string_view kHost = "127.0.0.1:";
    const auto at = output.find(kHost);
    if (at == std::string_view::npos) return 4444;
    int port = 0;
    for (auto i = at + kHost.size();
         i < output.size() && output[i] >= '0' && output[i] <= '9' && port < 100000; ++i) {
        port = port * 10 + (output[i] - '0');
    }
    return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view output = quillmarsh::fuzz::bytes(data, size);

    saysAddressInUse(output);

    const int port = announcedPort(quillmarsh::test::kChromedriver, output, 0);
    FUZZ_CHECK(port >= 0 && port <= 65535);
    if (port != 0) {
        // Its whole line: the marker, the number as written (leading zeros and all), a full stop.
        constexpr std::string_view kMarker = "started successfully on port ";
        const auto at = output.find(kMarker);
        FUZZ_CHECK(at != std::string_view::npos);
        const auto digits = at + kMarker.size();
        const auto end = output.find_first_not_of("0123456789", digits);
        FUZZ_CHECK(end != std::string_view::npos && output[end] == '.');
        FUZZ_CHECK(std::stoi(std::string(output.substr(digits, end - digits))) == port);
    }

    // geckodriver: only the port we chose, and only when a line names it.
    for (int chosen : {portNamedIn(output), 4444, 0, 65535}) {
        const int announced = announcedPort(DriverKind::Gecko, output, chosen);
        FUZZ_CHECK(announced == 0 || announced == chosen);
        if (announced == 0) continue;
        const std::string line = "Listening on 127.0.0.1:" + std::to_string(chosen);
        FUZZ_CHECK(output.find(line) != std::string_view::npos);
    }
    return 0;
}
