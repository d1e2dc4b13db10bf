// Appends stress records to the file named by its argument until its standard
// input ends. Prints "ready" after the first record and the count at the end.
// With --hold first, it takes the file's lock as the program does instead,
// prints "held" and keeps it until its standard input ends.
#include <windows.h>

#include <filesystem>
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

// The byte beyond any content that the program locks (results_file_windows.cpp).
int hold(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    if (file == INVALID_HANDLE_VALUE || !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        return 3;
    }
    say("held");
    char c = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got > 0) {
    }
    CloseHandle(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillmarsh;
    if (argc == 3 && std::string(argv[1]) == "--hold") return hold(argv[2]);
    if (argc != 2) return 2;
    // The echo of the items is not what this is about.
    support::silenceOutput();
    int count = 0;
    do {
        archive::SaveFile save_file(argv[1]);
        archive::writeRecord(save_file, test::stressRecord(test::kHelperWriter, count));
        if (++count == 1) say("ready");
    } while (!inputEnded());
    say(std::to_string(count));
    return 0;
}
