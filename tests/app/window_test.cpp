// The real binary on a real X server: the window it shows, and the start-ups that must fail
// without ever showing one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"
#include "testing/x_session.h"
#include "tests/app/banner_cases.h"
#include "tests/app/pictures.h"

namespace quillmarsh::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pictures::near;
using test::Finished;
using test::Program;
using test::writeFile;
using test::Xvfb;
using test::XWatch;

const fs::path kBinary = QUILLMARSH_BINARY;
const fs::path kBanner = QUILLMARSH_BANNER;
const fs::path kWindowProgram = QUILLMARSH_WINDOW_PROGRAM;
const QColor kGrey(190, 190, 190);
const QColor kWhite(255, 255, 255);

// The tests of a suite share one server, while each test has its own scratch folder and watcher,
// so files and map events don't carry over. The derived suite runs SetUpTestSuite again and fills
// server_ with a server of its own.
class RealWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<Xvfb>(1920, 1080); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        work_ = scratch_.path() / "work";
        fs::create_directory(work_);
        // Watching starts before the test launches a program, because X reports a window's mapping
        // only to clients that had already asked for it.
        watch_ = std::make_unique<XWatch>(server_->display());
    }

    static std::unique_ptr<Xvfb> server_;
    test::TempDir scratch_;
    fs::path work_;
    std::unique_ptr<XWatch> watch_;
};

std::unique_ptr<Xvfb> RealWindowTest::server_;

// Vertical runs of pure white at least minimum pixels long along one column.
int whiteRuns(const QImage& shot, int x, int top, int bottom, int minimum) {
    int runs = 0;
    int length = 0;
    // Both top and bottom are inclusive. The loop goes one row further so that a run touching
    // bottom is closed and counted too; y <= bottom is tested first, so that extra row is not read
    // from the picture. With a minimum of 8, ten white rows add one run and three add none.
    for (int y = top; y <= bottom + 1; ++y) {
        if (y <= bottom && shot.pixelColor(x, y) == kWhite) {
            ++length;
            continue;
        }
        runs += length >= minimum ? 1 : 0;
        length = 0;
    }
    return runs;
}

TEST_F(RealWindowTest, ShowsTheCentredWindowWithFormAndBanner) {
    fs::copy_file(kBanner, work_ / "quillmarsh.jpg");
    Program program(kBinary, work_, server_->display());
    const auto window = watch_->waitForMapped("Quillmarsh", 60s);
    ASSERT_TRUE(window.has_value()) << "no window titled Quillmarsh was mapped";
    // Centred on the 1920x1080 screen: (1920 - 600) / 2 = 660 and (1080 - 400) / 2 = 340.
    EXPECT_EQ(watch_->geometry(*window), QRect(660, 340, 600, 400));

    // Mapped is not yet painted: wait (bounded) for the banner to arrive, then judge.
    const QImage img = loadBanner(kBanner.string());
    // The strip is the window's last 100 rows, from 340 + 300 = 640. A banner 300 pixels wide,
    // centred in 600, starts 150 pixels in, at x 810.
    const QRect strip(660, 640, 600, 100);
    const QPoint bannerAt(strip.x() + 150, strip.y());
    QImage shot;
    // Waits on one form pixel and the banner's middle pixel. The result isn't asserted: after a
    // time-out the last shot goes on to the checks below, which tell which part is wrong.
    test::eventually(
        [&] {
            shot = watch_->screenshot();
            return shot.pixelColor(660 + 5, 340 + 295) == kGrey &&
                   shot.pixelColor(bannerAt + QPoint(150, 50)) == img.pixelColor(150, 50);
        },
        60s, 50ms);
    ASSERT_TRUE(program.running());

    // The form: grey below the button and at its sides, six white fields down the middle.
    EXPECT_EQ(shot.pixelColor(660 + 5, 340 + 295), kGrey);
    EXPECT_EQ(shot.pixelColor(660 + 594, 340 + 295), kGrey);
    EXPECT_EQ(shot.pixelColor(660 + 2, 340 + 150), kGrey);
    // Rows 340 to 639 are the form, above the strip. Sampling the middle column and column 100
    // shows that the white areas are wide; the minimum of 8 rows leaves out thin white details.
    EXPECT_EQ(whiteRuns(shot, 660 + 300, 340, 340 + 299, 8), 6);
    EXPECT_EQ(whiteRuns(shot, 660 + 100, 340, 340 + 299, 8), 6);

    // The banner: the resampled picture centred in the bottom strip, the default colour beside.
    int wrong = 0;
    // Mismatches are counted, so a wrong banner gives one failure with a number, not up to 300 *
    // 100 = 30000 of them.
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 300; ++x) {
            wrong +=
                near(shot.pixelColor(bannerAt + QPoint(x, y)), img.pixelColor(x, y), 2) ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0) << "banner pixels that differ";
    // Both samples lie outside the banner's columns 810 to 1109: 660 + 20 = 680 on the left and
    // 1259 - 20 = 1239 on the right, as QRect::right() is the last column inside.
    EXPECT_NE(shot.pixelColor(strip.x() + 20, strip.y() + 50), kGrey);
    EXPECT_EQ(shot.pixelColor(strip.x() + 20, strip.y() + 50),
              shot.pixelColor(strip.right() - 20, strip.y() + 50));
}

// A copy of the program laid out as the build lays it out, under root; the copy of the
// window's program is left to the caller.
fs::path copyProgram(const fs::path& root) {
    fs::create_directories(root / "bin");
    fs::create_directories(root / "libexec" / "quillmarsh");
    fs::copy_file(kBinary, root / "bin" / "quillmarsh");
    return root / "bin" / "quillmarsh";
}

// A program whose window's program cannot be started says so in one line and shows nothing.
TEST_F(RealWindowTest, AWindowProgramThatCannotStartFailsStartUpInOneLine) {
    const struct {
        const char* name;
        void (*prepare)(const fs::path& window);
        const char* reason;
    } cases[] = {
        {"missing", [](const fs::path&) {}, "No such file or directory"},
        {"not a program",
         [](const fs::path& window) {
             writeFile(window, "not a program\n");
             // With the execute bits set, the permission check passes and the start fails on the
             // file's contents instead.
             fs::permissions(window, fs::perms::owner_all);
         },
         "Exec format error"},
        {"not executable",
         [](const fs::path& window) {
             fs::copy_file(kWindowProgram, window);
             // Root is refused as well, since Linux wants at least one execute bit even from root,
             // so this case needs no skip.
             fs::permissions(window, fs::perms::owner_read | fs::perms::owner_write);
         },
         "Permission denied"},
    };
    fs::copy_file(kBanner, work_ / "quillmarsh.jpg");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh root, install1 to install3, as the copy_file in copyProgram
        // throws when its target already exists.
        const fs::path root = scratch_.path() / ("install" + std::to_string(++n));
        const fs::path binary = copyProgram(root);
        const fs::path window = root / "libexec" / "quillmarsh" / "quillmarsh-window";
        c.prepare(window);
        Program program(binary, work_, server_->display());
        const Finished finished = program.wait(60s);
        EXPECT_EQ(finished.status, 1);
        EXPECT_EQ(finished.out, "");
        EXPECT_EQ(finished.err, "quillmarsh: cannot start the window " + window.string() + ": " +
                                    c.reason + "\n");
    }
    // One check covers the three cases, since the watcher has been gathering map events since
    // SetUp.
    EXPECT_TRUE(watch_->mappedSince().empty()) << "a window was shown";
}

struct FailureCase {
    std::string name;
    std::function<void(const fs::path& work)> prepare;
    std::string reason;
    bool writerHoldsIt = false;  // the banner is a pipe whose writer keeps it open meanwhile
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// What no window must take more of, a bad banner or none: a Qt program that shows nothing
// takes some 60 MB; decoding an 11000x11000 picture would take eight times that.
constexpr long kMemoryBoundKiB = 256L * 1024;

std::vector<FailureCase> failureCases() {
    std::vector<FailureCase> failures = {
        {"Missing", [](const fs::path&) {}, "No such file or directory"},
        {"Directory", [](const fs::path& work) { fs::create_directory(work / "quillmarsh.jpg"); },
         "it is a directory, not a picture"},
        {"SymlinkLoop",  // unreadable even for root
         [](const fs::path& work) {
             fs::create_symlink("quillmarsh.jpg", work / "quillmarsh.jpg");
         },
         "Too many levels of symbolic links"},
        {"NoPermission",
         [](const fs::path& work) {
             fs::copy_file(kBanner, work / "quillmarsh.jpg");
             fs::permissions(work / "quillmarsh.jpg", fs::perms::none);
         },
         "Permission denied"},
        {"OnlyBesideTheProgram",  // the name is relative to the working directory
         [](const fs::path& work) {
             const fs::path binary = copyProgram(work.parent_path());
             fs::copy_file(kWindowProgram,
                           work.parent_path() / "libexec" / "quillmarsh" / "quillmarsh-window");
             fs::copy_file(kBanner, binary.parent_path() / "quillmarsh.jpg");
         },
         "No such file or directory"},
        // Opening a pipe for reading waits for a writer, and reading it waits for data.
        {"PipeWithoutAWriter",
         [](const fs::path& work) {
             ASSERT_EQ(mkfifo((work / "quillmarsh.jpg").c_str(), 0600), 0);
         },
         "it is not a regular file"},
        {"PipeHeldOpenByAWriter",
         [](const fs::path& work) {
             ASSERT_EQ(mkfifo((work / "quillmarsh.jpg").c_str(), 0600), 0);
         },
         "it is not a regular file", true},
        {"EndlessBytes",
         [](const fs::path& work) { fs::create_symlink("/dev/zero", work / "quillmarsh.jpg"); },
         "it is not a regular file"},
    };
    // Files refused for what is in them: cut short, too large, not a picture, empty.
    for (const cases::BannerCase& c : cases::bannerCases()) {
        if (c.refusal == nullptr) continue;
        failures.push_back({c.name,
                            [&c](const fs::path& work) {
                                const QByteArray bytes = c.bytes();
                                writeFile(work / "quillmarsh.jpg",
                                          std::string_view(bytes.constData(),
                                                           static_cast<std::size_t>(bytes.size())));
                            },
                            c.refusal});
    }
    return failures;
}

class StartUpFailureTest : public RealWindowTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartUpFailureTest, OneErrorLineFailureStatusNoWindowAndLittleMemory) {
    if (GetParam().name == "NoPermission" && geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    GetParam().prepare(work_);
    const fs::path beside = scratch_.path() / "bin" / "quillmarsh";
    const fs::path binary = fs::exists(beside) ? beside : kBinary;
    int writer = -1;
    if (GetParam().writerHoldsIt) {
        // Read and write: a pipe opened so waits for nobody.
        writer = open((work_ / "quillmarsh.jpg").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "\xFF\xD8\xFF", 3), 3);
    }

    Program program(binary, work_, server_->display());
    const Finished finished = program.wait(60s);
    if (writer >= 0) close(writer);
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.out, "");
    // One whole line that names the file and says why.
    EXPECT_EQ(finished.err,
              "quillmarsh: cannot load the banner \"quillmarsh.jpg\": " + GetParam().reason + "\n");
    EXPECT_TRUE(watch_->mappedSince().empty()) << "a window was shown";
    // The largest of this process's children so far, the window's program among them.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, kMemoryBoundKiB) << "KiB at most in one child";
}

INSTANTIATE_TEST_SUITE_P(Banner, StartUpFailureTest, ::testing::ValuesIn(failureCases()),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace quillmarsh::app
