// A daemon thread on Windows: main returns while it sleeps or prints, the
// C runtime's exit runs under it, and the process must still end at once with
// status 0 and whole lines.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/daemon_output.h"
#include "tests/windows/win_testing.h"

namespace quillmarsh::test {
namespace {

class DaemonAtExit : public ::testing::TestWithParam<std::string> {};

TEST_P(DaemonAtExit, DoesNotKeepTheProcessAliveNorSpoilItsExit) {
    Child child({DAEMON_EXIT_HELPER, GetParam()});
    child.closeInput();
    const std::string output = child.readAll();
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0u);

    expectDaemonOutput(output, GetParam(), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, DaemonAtExit, ::testing::Values("sleeper", "printer"),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace quillmarsh::test
