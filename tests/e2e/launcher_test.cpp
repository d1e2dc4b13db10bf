// The menu entry's launcher, run as the menu runs it: in a HOME of the test's own, from a
// folder elsewhere. It makes ~/Quillmarsh, puts the shipped banner there unless one is there
// already, finds a geckodriver that scripts/geckodriver.sh built when PATH has none, says how
// Firefox is driven and where the records go, and the program it starts works in that
// folder: one link archived, the record appended there, the window closed, nothing left
// running.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tests/e2e/program_run.h"

namespace quillmarsh::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;

// What HOME holds before the launcher runs.
struct Before {
    const char* name;
    bool folder;         // the folder exists
    bool ownBanner;      // with a banner of the user's own in it, which stays
    bool earlierRecord;  // with a record of an earlier run in tweetsSaved.txt
    // geckodriver only where scripts/geckodriver.sh keeps it, not on PATH
    bool driverInCache = false;
    // Firefox alone: no geckodriver anywhere
    fixture::BrowserKind browser = fixture::BrowserKind::Chromium;
};

const Before kBefore[] = {
    {"NoFolder", false, false, false},
    {"FolderWithRecordsOnly", true, false, true},
    {"FolderWithItsOwnBanner", true, true, true},
    {"DriverOnlyInTheCache", false, false, false, true},
    {"NoDriverAnywhere", false, false, false, false, fixture::BrowserKind::FirefoxAlone},
};

void PrintTo(const Before& before, std::ostream* os) {
    *os << before.name;
}

const std::string kEarlier = "\n\n@earlier\nhttp://archive.today/earlier";

class Launcher : public ::testing::TestWithParam<Before> {
protected:
    const fixture::FixtureServer site_{fixture::sourcePath("tests/archive/site")};
};

TEST_P(Launcher, MakesItsFolderPutsTheBannerAndArchivesThere) {
    const Before& before = GetParam();
    const test::TempDir home;
    const fs::path folder = home.path() / "Quillmarsh";
    std::string ownBanner;
    if (before.folder) fs::create_directories(folder);
    if (before.earlierRecord) test::writeFile(folder / "tweetsSaved.txt", kEarlier);
    if (before.ownBanner) {
        // Decoded by its content whatever its name: a PNG, unlike the shipped JPEG.
        QImage own(300, 100, QImage::Format_RGB32);
        own.fill(QColor("darkred"));
        ASSERT_TRUE(own.save(QString::fromStdString((folder / "quillmarsh.jpg").string()), "PNG"));
        ownBanner = readFile(folder / "quillmarsh.jpg");
    }

    RunOptions options;
    options.launcherHome = home.path();
    options.driverInCache = before.driverInCache;
    options.browser = before.browser;
    ProgramRun run(site_, options);
    EXPECT_EQ(run.resultsFile(), folder / "tweetsSaved.txt");
    ASSERT_EQ(run.typeAndPress({kJackLink}), "") << run.output() << run.errors();
    const auto box = run.waitForWindow("Archive", 180s);
    ASSERT_TRUE(box.has_value()) << run.output() << run.errors();
    ASSERT_TRUE(run.dismiss(*box));
    ASSERT_TRUE(test::eventually([&] { return run.count("Current Thread: Thread-10") == 1; }, 60s))
        << run.output();
    ASSERT_TRUE(run.requestClose());
    const int status = run.awaitExit(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.errors();
    std::vector<std::string> left;
    EXPECT_TRUE(test::eventually(
        [&] {
            left = run.leftBehind();
            return left.empty();
        },
        30s))
        << ::testing::PrintToString(left);

    const std::string banner = readFile(folder / "quillmarsh.jpg");
    // Compared whole, not printed: a picture's bytes tell a reader nothing.
    if (before.ownBanner) {
        EXPECT_TRUE(banner == ownBanner) << "the user's own banner was replaced";
    } else {
        EXPECT_TRUE(banner == readFile(programTree().banner())) << "not the shipped banner";
    }
    EXPECT_EQ(readFile(folder / "tweetsSaved.txt"),
              (before.earlierRecord ? kEarlier : "") + jackRecord());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"quillmarsh.jpg", "tweetsSaved.txt"}));

    // Its own words come first on the error output, the program's after them.
    const std::string driven = before.browser == fixture::BrowserKind::FirefoxAlone
                                   ? "Firefox is driven alone, over its own WebDriver BiDi"
                                   : "Firefox is driven through ";
    const std::string errors = run.errors();
    EXPECT_EQ(errors.rfind("quillmarsh-launcher: " + driven, 0), 0u) << errors;
    EXPECT_NE(errors.find("\nquillmarsh-launcher: the records go to " +
                          (folder / "tweetsSaved.txt").string() + "\n"),
              std::string::npos)
        << errors;
}

INSTANTIATE_TEST_SUITE_P(Home, Launcher, ::testing::ValuesIn(kBefore),
                         [](const ::testing::TestParamInfo<Before>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace quillmarsh::e2e
