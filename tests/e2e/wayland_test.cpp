// The window on Wayland, under a headless weston: the compositor ties a window to its menu
// entry by the app id, which must be the desktop file's name, quillmarsh. Read from the
// protocol messages the program itself sends (libwayland's WAYLAND_DEBUG).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "tests/e2e/program_run.h"

namespace quillmarsh::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

TEST(Wayland, TheAppIdIsTheDesktopFilesName) {
    const test::TempDir dir;
    const fs::path runtime = dir.path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    fs::copy_file(programTree().banner(), work / "quillmarsh.jpg");

    test::SubprocessOptions compositor;
    compositor.environment = {"XDG_RUNTIME_DIR=" + runtime.string()};
    compositor.input = compositor.output = compositor.error = test::Redirect::null();
    test::Subprocess weston({"weston", "--backend=headless-backend.so", "--socket=wayland-test",
                             "--idle-time=0", "--no-config"},
                            compositor);
    ASSERT_TRUE(eventually([&] { return fs::exists(runtime / "wayland-test"); }, 60s))
        << "weston did not start";

    const fs::path errors = dir.path() / "errors.txt";
    test::SubprocessOptions options;
    options.environment = {"XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=wayland-test",
                           "QT_QPA_PLATFORM=wayland", "WAYLAND_DEBUG=client", "DISPLAY="};
    options.workingDirectory = work;
    options.input = options.output = test::Redirect::null();
    options.error = test::Redirect::toFile(errors);
    test::Subprocess program({programTree().program().string()}, options);

    const std::string appId = R"(.set_app_id("quillmarsh"))";
    ASSERT_TRUE(eventually(
        [&] {
            const std::string said = test::readFile(errors);
            return said.find(".set_app_id(") != std::string::npos &&
                   said.find(R"(.set_title("Quillmarsh"))") != std::string::npos;
        },
        60s))
        << test::readFile(errors).substr(0, 4000);
    const std::string said = test::readFile(errors);
    EXPECT_NE(said.find(appId), std::string::npos) << "the app id is not quillmarsh";
    EXPECT_EQ(said.find(R"(.set_app_id("quillmarsh-window"))"), std::string::npos);

    // A termination request ends it as on X11, without a kill.
    const int status = program.stop(60s);
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace
}  // namespace quillmarsh::e2e
