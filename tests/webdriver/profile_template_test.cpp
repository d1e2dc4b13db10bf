// Firefox's profiles start from a template that Firefox made once and quit, in both modes: its
// start-up caches and nothing of a profile's own; never one that another build made.
#include "webdriver/firefox/profile_template.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "testing/eventually.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"
#include "webdriver/process/registry.h"
#include "webdriver/session.h"

namespace quillmarsh::webdriver {
namespace {

namespace fs = std::filesystem;

// The template is made once for the suite, by Firefox alone, and every test runs against it in
// both modes. Tests that change a template work on a marked copy, so made_ stays as Firefox left
// it.
class ProfileTemplateTest : public ::testing::TestWithParam<fixture::BrowserKind> {
protected:
    static void SetUpTestSuite() {
        server_ =
            std::make_unique<fixture::FixtureServer>(fixture::sourcePath("tests/webdriver/pages"));
        const Browser browser = firefoxBrowser(fixture::BrowserKind::FirefoxAlone);
        made_ =
            ProfileTemplate::make(browser.firefoxStarted(), browser.capabilities, browser.bounds);
    }
    static void TearDownTestSuite() {
        made_.reset();
        server_.reset();
    }
    void TearDown() override {
        // Comes before the check, so that browsers a test left running are ended first; what is
        // still alive after it counts as left behind.
        shutdownAll();
        EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
    }

    // The kind is passed in because the suite's set-up calls this too, where there is no test
    // parameter yet.
    static Browser firefoxBrowser(fixture::BrowserKind kind) {
        Browser browser = fixture::browserFor(kind, *server_, {"tweets.test"});
        browser.bounds.ready = std::chrono::seconds(120);
        return browser;
    }

    // A copy of the suite's template in `folder`, with a file of the test's among its caches
    // (the caches themselves Firefox may rewrite as it starts) and `lastVersion` as the build
    // that made it when given.
    static std::shared_ptr<const ProfileTemplate> markedCopy(const fs::path& folder,
                                                             const std::string& lastVersion = {}) {
        fs::copy(made_->folder(), folder, fs::copy_options::recursive);
        // The stream is a temporary, closed at the end of the statement, so the mark is on disk
        // before any browser copies the folder.
        std::ofstream(folder / "startupCache" / kMark) << "from the template\n";
        if (!lastVersion.empty()) {
            const fs::path ini = folder / "compatibility.ini";
            std::ifstream in(ini);
            std::string text;
            for (std::string line; std::getline(in, line);) {
                // Only the LastVersion line is replaced; every other line is written back
                // unchanged and in its place.
                text +=
                    (line.starts_with("LastVersion=") ? "LastVersion=" + lastVersion : line) + "\n";
            }
            // The whole text is in memory by now, and the file is released before it is opened
            // again and emptied.
            in.close();
            std::ofstream(ini, std::ios::trunc) << text;
        }
        return std::make_shared<ProfileTemplate>(folder,
                                                 firefoxBrowser(GetParam()).firefoxStarted());
    }

    // The profile that the session's Firefox was started on, from its command line.
    static fs::path profileOf(const Session& session) {
        // The remote end's process id is taken as the id of its process group. That finds Firefox
        // both when it is the remote end itself and when geckodriver started it.
        const auto group = static_cast<pid_t>(session.remoteEnd()->processId());
        fs::path profile;
        EXPECT_TRUE(test::eventually(
            [&] {
                for (const test::ProcessEntry& p : test::livingProcesses()) {
                    if (p.group != group || p.ended() || !p.name.starts_with("firefox")) continue;
                    const std::string line = test::procFile(p.pid, "cmdline");
                    // Linux separates the arguments in cmdline with zero bytes. The flag is sought
                    // with its zero byte, so a longer option that starts the same does not match.
                    // The byte is appended as a char, since a C string would end at it.
                    const std::string flag = std::string("-profile") + '\0';
                    const auto at = line.find(flag);
                    // Processes of the group may be named firefox and have no such argument; they
                    // are passed over.
                    if (at == std::string::npos) continue;
                    // The flag is 9 bytes with its zero byte: found at 20, the path starts at 29
                    // and runs to the next zero byte.
                    const auto from = at + flag.size();
                    profile = line.substr(from, line.find('\0', from) - from);
                    return true;
                }
                return false;
            },
            std::chrono::seconds(30)));
        // Empty when no such process turned up within 30 s; callers check for that before using
        // the path.
        return profile;
    }

    // A name that Firefox does not write itself, so finding it in a profile proves that the
    // profile was copied from the test's template.
    static constexpr const char* kMark = "quillmarsh-test-mark";
    static std::unique_ptr<fixture::FixtureServer> server_;
    static std::shared_ptr<const ProfileTemplate> made_;
};

std::unique_ptr<fixture::FixtureServer> ProfileTemplateTest::server_;
std::shared_ptr<const ProfileTemplate> ProfileTemplateTest::made_;

TEST_P(ProfileTemplateTest, HoldsTheStartUpCachesAndNothingOfAProfilesOwn) {
    // ASSERT, because everything below goes through the pointer.
    ASSERT_TRUE(made_);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(made_->folder())) {
        names.insert(entry.path().filename().string());
    }
    // Ids, history, prefs and the like stay with the profile that Firefox made it on.
    const std::set<std::string> allowed{"compatibility.ini", "startupCache", "storage"};
    // The set is an upper bound: storage may be absent, while the two checks that follow demand
    // the other two entries.
    for (const auto& name : names) EXPECT_TRUE(allowed.contains(name)) << name;
    EXPECT_TRUE(names.contains("compatibility.ini"));
    EXPECT_FALSE(fs::is_empty(made_->folder() / "startupCache"));
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(made_->folder())) {
        if (entry.is_regular_file()) bytes += entry.file_size();
    }
    std::printf("the template: %.1f MB\n", static_cast<double>(bytes) / 1e6);

    const std::string firefox = firefoxBrowser(GetParam()).firefoxStarted();
    EXPECT_TRUE(made_->suits(firefox));
    // Same template, other program path: the answer must depend on which Firefox is asked about.
    EXPECT_FALSE(made_->suits(firefox + "-other"));
}

TEST_P(ProfileTemplateTest, TheSessionsFirefoxStartsOnACopyOfIt) {
    // Declared first and so destroyed last, after the session and the browser that use the folder.
    const test::TempDir scratch;
    Browser browser = firefoxBrowser(GetParam());
    browser.profileTemplate = markedCopy(scratch.path() / "template");
    ASSERT_TRUE(browser.profileTemplate->suits(browser.firefoxStarted()));

    const auto session = Session::start(browser);
    session->navigateTo(server_->url("tweets.test", "/"));
    // Must come before deleteSession(), as the path is read from the running process.
    const fs::path profile = profileOf(*session);
    ASSERT_FALSE(profile.empty());
    EXPECT_NE(profile.parent_path(), browser.profileTemplate->folder());
    EXPECT_TRUE(fs::exists(profile / "startupCache" / kMark)) << profile;
    // The copy goes with its browser; the template stays for the next.
    session->deleteSession();
    EXPECT_FALSE(fs::exists(profile)) << profile;
    EXPECT_TRUE(fs::exists(browser.profileTemplate->folder() / "startupCache" / kMark));
}

TEST_P(ProfileTemplateTest, OneThatANewerBuildMadeIsNeverUsed) {
    const test::TempDir scratch;
    Browser browser = firefoxBrowser(GetParam());
    // Firefox would stop at once on it: "This profile was last used with a newer version".
    browser.profileTemplate =
        markedCopy(scratch.path() / "template", "999.0_20991231000000/20991231000000");
    // LastVersion now names a build other than the installed one, so the template must be turned
    // down although the program's path is the same.
    EXPECT_FALSE(browser.profileTemplate->suits(browser.firefoxStarted()));

    // A template that does not suit is no error: the session must still start and load a page,
    // only on a profile without the mark.
    const auto session = Session::start(browser);
    session->navigateTo(server_->url("tweets.test", "/"));
    const fs::path profile = profileOf(*session);
    ASSERT_FALSE(profile.empty());
    EXPECT_FALSE(fs::exists(profile / "startupCache" / kMark)) << profile;
}

// Each test runs twice, with geckodriver and with Firefox alone.
INSTANTIATE_TEST_SUITE_P(Firefox, ProfileTemplateTest,
                         ::testing::Values(fixture::BrowserKind::Firefox,
                                           fixture::BrowserKind::FirefoxAlone),
                         fixture::browserTestName);

}  // namespace
}  // namespace quillmarsh::webdriver
