// Arguments reach a program started through the launcher's child process
// exactly as given: the command line that CreateProcessW gets is split back
// by the C runtime and by CommandLineToArgvW into the same strings.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/windows/win_testing.h"
#include "webdriver/process/child_process.h"

namespace quillmarsh::test {
namespace {

struct QuotingCase {
    const char* name;
    std::vector<std::string> args;
};

const QuotingCase kCases[] = {
    {"plain words", {"--port", "4444", "plain"}},
    {"spaces and tabs", {"two words", " leading", "trailing ", "tab\there"}},
    {"empty arguments", {"", "between", ""}},
    {"quotes", {"say \"hi\"", "\"", "\"\"", "\"quoted at both ends\""}},
    // Backslashes are literal unless a quote follows them.
    {"backslashes not before a quote", {"C:\\dir\\file", "\\\\server\\share", "end\\", "a\\\\b"}},
    {"backslashes before a quote", {"a\\\"b", "a\\\\\"b", "\\\"", "x\\\\\\\"y"}},
    // Quoted for its space, so the closing quote must not be escaped.
    {"trailing backslashes inside quotes", {"C:\\dir with space\\", "a b\\\\"}},
    {"non-ASCII",
     {"h\xc3\xa9llo", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xf0\x9f\x90\xa6 bird"}},
    {"line breaks", {"line1\nline2", "cr\rlf"}},
    // No shell between: nothing is expanded or redirected.
    {"shell characters", {"%PATH%", "a&b|c", "<in>out", "^caret", "*", "*.exe", "?"}},
};

// The lines of `prefix` in the echo's output, decoded.
std::vector<std::string> echoed(const std::string& output, const std::string& prefix) {
    std::vector<std::string> args;
    for (std::size_t begin = 0; begin < output.size();) {
        std::size_t end = output.find("\r\n", begin);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(begin, end - begin);
        if (line.starts_with(prefix + " ")) args.push_back(fromHex(line.substr(prefix.size() + 1)));
        begin = end + 2;
    }
    return args;
}

TEST(QuotingOnWindows, ArgumentsRoundTripThroughCreateProcess) {
    for (const QuotingCase& c : kCases) {
        auto child = webdriver::ChildProcess::start(ECHO_ARGS, c.args);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string how;
        while (!child->exited(&how) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(how, "exit status 0") << c.name;
        const std::string output = child->output();
        EXPECT_EQ(echoed(output, "argv"), c.args) << c.name << " (C runtime)";
        EXPECT_EQ(echoed(output, "shell"), c.args) << c.name << " (CommandLineToArgvW)";
    }
}

// A child's environment: the variables given over the inherited ones, named without regard
// to case as Windows names them; the rest inherited.
TEST(QuotingOnWindows, TheEnvironmentGivenGoesOverTheInheritedOne) {
    auto child = webdriver::ChildProcess::start(
        ECHO_ARGS, {}, {{"tmp", "C:\\run\\\xc3\xa9t\xc3\xa9"}, {"TEMP", "C:\\run"}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string how;
    while (!child->exited(&how) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(how, "exit status 0");
    const std::string output = child->output();
    EXPECT_EQ(echoed(output, "env TMP"), std::vector<std::string>{"C:\\run\\\xc3\xa9t\xc3\xa9"});
    EXPECT_EQ(echoed(output, "env TEMP"), std::vector<std::string>{"C:\\run"});
    EXPECT_EQ(echoed(output, "env PATH").size(), 1u) << "the rest is not inherited";
}

}  // namespace
}  // namespace quillmarsh::test
