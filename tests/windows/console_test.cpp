// The console writer in a console-subsystem program whose standard handles
// are not a console: files, pipes, handles that cannot be written, or none.
#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tests/windows/win_testing.h"

namespace quillmarsh::test {
namespace {

// Runs the helper program once per row of the table, each time with another mix of output and
// error handles, and checks what arrived. The helper's exit code tells whether a print call threw,
// and the files or the pipe tell whether the UTF-8 bytes came through as they were. These lines
// must match the text the helper prints, plus a carriage return and line feed.
const std::string kLine = "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x90\xa6\r\n";
const std::string kErrorLine = "error " + kLine;

// Both readOnly and none make a write fail: the first with a handle that refuses it, the second
// with no handle.
enum class Sink { file, pipe, readOnly, none };

struct ConsoleCase {
    const char* name;
    Sink output;
    Sink error;
};

// Without a console SetConsoleOutputCP fails; the bytes must pass unchanged.
const ConsoleCase kCases[] = {
    {"both to files", Sink::file, Sink::file},
    {"output to a pipe", Sink::pipe, Sink::file},
    {"no output handle at all", Sink::none, Sink::file},
    {"an output handle that cannot be written", Sink::readOnly, Sink::file},
    {"no error handle at all", Sink::file, Sink::none},
    {"no standard handles at all", Sink::none, Sink::none},
};

TEST(ConsoleWithoutConsole, LinesPassUnchangedAndFailuresDoNotEndTheProgram) {
    for (const ConsoleCase& c : kCases) {
        TempDir dir;
        const auto outputPath = dir.path() / "output.txt";
        const auto errorPath = dir.path() / "error.txt";
        auto open = [](const std::filesystem::path& path, DWORD access) {
            HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
            return file;
        };
        Child::Handles handles;
        handles.pipeInput = false;
        handles.pipeOutput = c.output == Sink::pipe;
        handles.errorToOutput = false;
        // Null means no handle. The pipe case leaves it null too and is told apart by pipeOutput.
        HANDLE outputFile = nullptr;
        if (c.output == Sink::file) outputFile = open(outputPath, GENERIC_WRITE);
        // OPEN_ALWAYS creates the file even for reading, so it can be read back below and found
        // empty.
        if (c.output == Sink::readOnly) outputFile = open(outputPath, GENERIC_READ);
        HANDLE errorFile = c.error == Sink::file ? open(errorPath, GENERIC_WRITE) : nullptr;
        handles.output = outputFile;
        handles.error = errorFile;

        DWORD code = 0;
        std::string piped;
        {
            Child child({CONSOLE_CHILD}, handles);
            if (outputFile != nullptr) CloseHandle(outputFile);
            if (errorFile != nullptr) CloseHandle(errorFile);
            // The pipe is drained before the wait, because a child blocked on a full pipe would
            // never exit.
            if (c.output == Sink::pipe) piped = child.readAll();
            code = child.wait();
        }

        EXPECT_EQ(code, 0u) << c.name << ": a failed console write ended the line's caller";
        if (c.output == Sink::file) {
            EXPECT_EQ(readFile(outputPath), kLine) << c.name;
        } else if (c.output == Sink::pipe) {
            EXPECT_EQ(piped, kLine) << c.name;
        } else if (c.output == Sink::readOnly) {
            EXPECT_EQ(readFile(outputPath), "") << c.name;
        }
        if (c.error == Sink::file) {
            const std::string error = readFile(errorPath);
            // A report of the failed output may come first in this file, so its end is compared
            // and not the whole.
            EXPECT_TRUE(error.ends_with(kErrorLine)) << c.name << ": " << error;
        }
    }
}

}  // namespace
}  // namespace quillmarsh::test
