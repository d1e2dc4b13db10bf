// Appends stress records to the file named by its argument until its standard
// input ends. Prints "ready" after the first record and the count at the end.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "archive/results_file.h"
#include "support/console.h"
#include "testing/stress_records.h"

namespace {

bool inputEnded() {
    DWORD available = 0;
    return !PeekNamedPipe(GetStdHandle(STD_INPUT_HANDLE), nullptr, 0, nullptr, &available, nullptr);
}

void say(const std::string& line) {
    const std::string bytes = line + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillmarsh;
    if (argc != 2) return 2;
    // The echo of the items is not what this is about.
    support::redirectConsole(support::Stream::output, _open("NUL", _O_WRONLY | _O_BINARY));
    int count = 0;
    do {
        archive::SaveFile save_file(argv[1]);
        archive::writeRecord(save_file, test::stressRecord(test::kHelperWriter, count));
        if (++count == 1) say("ready");
    } while (!inputEnded());
    say(std::to_string(count));
    return 0;
}
