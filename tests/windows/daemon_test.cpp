// A daemon thread on Windows: main returns while it sleeps or prints, the
// C runtime's exit runs under it, and the process must still end at once with
// status 0 and whole lines.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/windows/win_testing.h"

namespace quillmarsh::test {
namespace {

class DaemonAtExit : public ::testing::TestWithParam<std::string> {};

TEST_P(DaemonAtExit, DoesNotKeepTheProcessAliveNorSpoilItsExit) {
    Child child({DAEMON_EXIT_HELPER, GetParam()});
    child.closeInput();
    const std::string output = child.readAll();
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0u);

    ASSERT_TRUE(output.ends_with("\r\n"))
        << output.substr(output.size() > 80 ? output.size() - 80 : 0);
    const std::regex daemonLine(GetParam() == "sleeper" ? "tick" : "line (\\d+)");
    long expectedNumber = 0;
    int mainDone = 0;
    for (std::size_t begin = 0; begin < output.size();) {
        const std::size_t end = output.find("\r\n", begin);
        const std::string line = output.substr(begin, end - begin);
        begin = end + 2;
        std::smatch match;
        if (line == "main done") {
            ++mainDone;
        } else if (std::regex_match(line, match, daemonLine)) {
            if (match.size() > 1) {
                EXPECT_EQ(std::stol(match[1].str()), expectedNumber);
                ++expectedNumber;
            }
        } else {
            ADD_FAILURE() << "torn or stray line: " << line;
        }
    }
    EXPECT_EQ(mainDone, 1);
    if (GetParam() == "sleeper") {
        EXPECT_EQ(output, "tick\r\nmain done\r\n");
    } else {
        EXPECT_GE(expectedNumber, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DaemonAtExit, ::testing::Values("sleeper", "printer"),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace quillmarsh::test
