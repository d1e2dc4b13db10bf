// The accept guard as the client finds it, hands it to a child and checks that it took.
#include "webdriver/process/accept_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "testing/eventually.h"
#include "webdriver/error.h"
#include "webdriver/process/child_process.h"

namespace quillmarsh::webdriver {
namespace {

using namespace std::chrono_literals;

TEST(AcceptGuardTest, BesideTheProgramAndUsable) {
    const std::filesystem::path guard = acceptGuardLibrary();
    EXPECT_EQ(guard.filename(), "quillmarsh-guard.so");
    EXPECT_EQ(acceptGuardProblem(guard), "");
}

TEST(AcceptGuardTest, APathTheLoaderCannotTakeOrAMissingFileIsSaid) {
    struct Case {
        std::filesystem::path library;
        const char* says;
    };
    const Case cases[] = {
        {"", "cannot be told"},
        {"/opt/My Programs/quillmarsh-guard.so", "holds a space or a colon"},
        {"/opt/a:b/quillmarsh-guard.so", "holds a space or a colon"},
        {"/nonexistent/quillmarsh-guard.so", "is missing"},
        {"/", "is missing"},  // a folder
    };
    for (const Case& c : cases) {
        EXPECT_NE(acceptGuardProblem(c.library).find(c.says), std::string::npos)
            << c.library << ": " << acceptGuardProblem(c.library);
    }
}

TEST(AcceptGuardTest, PreloadedFirstBeforeWhatWasThere) {
    EXPECT_EQ(preloadWith("/g.so", nullptr), "/g.so");
    EXPECT_EQ(preloadWith("/g.so", ""), "/g.so");
    EXPECT_EQ(preloadWith("/g.so", "/other.so"), "/g.so:/other.so");
}

// A child runs with the guard mapped; this process, which was not started so, does not.
TEST(AcceptGuardTest, EveryChildHasItLoaded) {
    const std::filesystem::path guard = acceptGuardLibrary();
    EXPECT_FALSE(mapsLibrary(getpid(), guard));
    auto child = ChildProcess::start("/bin/sleep", {"60"});
    EXPECT_TRUE(test::eventually([&] { return !child->guardMissing(); }, 30s));
    EXPECT_TRUE(mapsLibrary(child->id(), guard));
    child->killGroup();
}

}  // namespace
}  // namespace quillmarsh::webdriver
