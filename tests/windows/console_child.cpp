// Prints one line on each of the standard output and the error output through
// the console writer, then says by its exit code whether either call failed:
// 0 none, 1 the output, 2 the error output, 3 both.
#include <exception>
#include <string>

#include "support/console.h"

namespace {

// "héllo € 🐦": two, three and four UTF-8 bytes.
constexpr const char* kText = "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x90\xa6";

}  // namespace

int main() {
    using namespace quillmarsh::support;
    int failed = 0;
    try {
        printLine(kText);
    } catch (const std::exception&) {
        failed |= 1;
    }
    // Each stream has its own writer: the output's line, and a failure told of it, go first.
    flushConsole();
    try {
        printErrorLine(std::string("error ") + kText);
    } catch (const std::exception&) {
        failed |= 2;
    }
    return failed;
}
