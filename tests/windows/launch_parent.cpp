// Launches the fake driver, with a grandchild, through the product's launcher,
// says "ready" and waits to be killed: the test then sees whether the Job
// object takes the driver and the grandchild along.
#include <windows.h>

#include <string>

#include "webdriver/process/launcher.h"

int main(int argc, char** argv) {
    using namespace quillmarsh::webdriver;
    if (argc != 3) return 2;  // FAKE_DRIVER PIDS_FILE
    auto remote = RemoteEnd::launch(
        DriverKind::Gecko, argv[1],
        {"--fake-mode=grandchild", std::string("--fake-pids=") + argv[2]}, Bounds{});
    const std::string ready = "ready\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), ready.data(), static_cast<DWORD>(ready.size()),
              &written, nullptr);
    Sleep(120000);
    return 0;
}
