// The real binary on a real X server: the window it shows, and the start-ups that must fail
// without ever showing one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/startup.h"
#include "app/window_module.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"
#include "testing/x_session.h"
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
const fs::path kWindowModule = QUILLMARSH_WINDOW_MODULE;
const QColor kGrey(190, 190, 190);
const QColor kWhite(255, 255, 255);

class RealWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<Xvfb>(1920, 1080); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        work_ = scratch_.path() / "work";
        fs::create_directory(work_);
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
    EXPECT_EQ(watch_->geometry(*window), QRect(660, 340, 600, 400));

    // Mapped is not yet painted: wait (bounded) for the banner to arrive, then judge.
    const QImage img = loadBanner(kBanner.string());
    const QRect strip(660, 640, 600, 100);
    const QPoint bannerAt(strip.x() + 150, strip.y());
    QImage shot;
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
    EXPECT_EQ(whiteRuns(shot, 660 + 300, 340, 340 + 299, 8), 6);
    EXPECT_EQ(whiteRuns(shot, 660 + 100, 340, 340 + 299, 8), 6);

    // The banner: the resampled picture centred in the bottom strip, the default colour beside.
    int wrong = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 300; ++x) {
            wrong +=
                near(shot.pixelColor(bannerAt + QPoint(x, y)), img.pixelColor(x, y), 2) ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0) << "banner pixels that differ";
    EXPECT_NE(shot.pixelColor(strip.x() + 20, strip.y() + 50), kGrey);
    EXPECT_EQ(shot.pixelColor(strip.x() + 20, strip.y() + 50),
              shot.pixelColor(strip.right() - 20, strip.y() + 50));
}

// The window's own process: the program's child, below its supervising parent.
pid_t windowProcess(pid_t program) {
    std::optional<pid_t> window;
    test::eventually([&] { return (window = test::forkedChild(program)).has_value(); }, 10s);
    return window.value_or(0);
}

// Whether the process has a file mapped whose path contains piece.
bool maps(pid_t pid, const std::string& piece) {
    const std::string maps = test::readFile("/proc/" + std::to_string(pid) + "/maps");
    EXPECT_FALSE(maps.empty()) << "no maps for " << pid;
    return maps.find(piece) != std::string::npos;
}

// ImageMagick costs a start-up a dozen libraries and its set-up: only a banner that needs it
// may bring it in.
TEST_F(RealWindowTest, LoadsImageMagickOnlyForABannerThatNeedsIt) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        bool magick;
    } cases[] = {
        {"the shipped banner", [](const fs::path& banner) { fs::copy_file(kBanner, banner); },
         false},
        {"one to squeeze",
         [](const fs::path& banner) {
             ASSERT_TRUE(pictures::markedPicture(600, 600).save(
                 QString::fromStdString(banner.string()), "PNG"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work_ / "quillmarsh.jpg");
        c.prepare(work_ / "quillmarsh.jpg");
        watch_->mappedSince();  // the last case's window is no answer for this one
        Program program(kBinary, work_, server_->display());
        ASSERT_TRUE(watch_->waitForMapped("Quillmarsh", 60s).has_value());
        ASSERT_TRUE(program.running());
        const pid_t window = windowProcess(program.pid());
        ASSERT_NE(window, 0);
        EXPECT_EQ(maps(window, "libMagickCore"), c.magick);
        EXPECT_EQ(maps(window, magickModulePath().filename().string()), c.magick);
    }
}

// The supervising parent forks from a process without Qt; the window loads it once.
TEST_F(RealWindowTest, OnlyTheWindowsProcessLoadsQt) {
    fs::copy_file(kBanner, work_ / "quillmarsh.jpg");
    Program program(kBinary, work_, server_->display());
    ASSERT_TRUE(watch_->waitForMapped("Quillmarsh", 60s).has_value());
    const pid_t window = windowProcess(program.pid());
    ASSERT_NE(window, 0);
    EXPECT_TRUE(maps(window, "libQt6Widgets"));
    EXPECT_TRUE(maps(window, kWindowModule.filename().string()));
    EXPECT_FALSE(maps(program.pid(), "libQt6"));
}

TEST(WindowModule, IsLookedForBesideTheProgramThenWhereTheBuildPutIt) {
    test::TempDir built;
    writeFile(built.path() / "only-built.so", "");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path folder = self.parent_path();
    const std::string beside = self.filename().string();  // surely there
    const char* const builtDir = built.path().c_str();
    EXPECT_EQ(windowModulePath(beside.c_str(), builtDir), folder / beside);
    EXPECT_EQ(windowModulePath("only-built.so", builtDir), built.path() / "only-built.so");
    // In neither place: the error will name where a packaged program keeps it.
    EXPECT_EQ(windowModulePath("nowhere.so", builtDir), folder / "nowhere.so");
}

TEST(WindowModule, NamesTheModuleAndWhyItIsOfNoUse) {
    test::TempDir scratch;
    const fs::path text = scratch.path() / "words.so";
    writeFile(text, "these are words\n");
    const struct {
        fs::path module;
        std::string why;  // empty: it loads
    } cases[] = {
        {kWindowModule, ""},
        {scratch.path() / "none.so", "cannot open shared object file: No such file or directory"},
        {text, "file too short"},
        {scratch.path(), "cannot read file data: Is a directory"},
        {magickModulePath(), std::string("it has no ") + kWindowEntryPoint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        try {
            EXPECT_NE(loadWindowModule(c.module), nullptr);
            EXPECT_EQ(c.why, "");
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(),
                      "cannot load the window module " + c.module.string() + ": " + c.why);
        }
    }
}

// A program whose window module beside it is broken says so in one line and shows nothing.
TEST_F(RealWindowTest, ABrokenWindowModuleFailsStartUpInOneLine) {
    const fs::path bin = scratch_.path() / "bin";
    fs::create_directory(bin);
    fs::copy_file(kBinary, bin / "quillmarsh");
    writeFile(bin / kWindowModule.filename(), "not a library\n");
    fs::copy_file(kBanner, work_ / "quillmarsh.jpg");
    Program program(bin / "quillmarsh", work_, server_->display());
    const Finished finished = program.wait(60s);
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err, "quillmarsh: cannot load the window module " +
                                (bin / kWindowModule.filename()).string() + ": file too short\n");
    EXPECT_TRUE(watch_->mappedSince().empty()) << "a window was shown";
}

struct FailureCase {
    const char* name;
    void (*prepare)(const fs::path& work);
    const char* reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

const FailureCase kFailures[] = {
    {"Missing", [](const fs::path&) {}, "No such file or directory"},
    {"Directory", [](const fs::path& work) { fs::create_directory(work / "quillmarsh.jpg"); },
     "it is a directory, not a picture"},
    {"Empty", [](const fs::path& work) { writeFile(work / "quillmarsh.jpg", ""); },
     "not a picture that can be decoded: zero-length blob not permitted"},
    {"NotAPicture",
     [](const fs::path& work) { writeFile(work / "quillmarsh.jpg", "these are words\n"); },
     "not a picture that can be decoded: no decode delegate for this image format"},
    {"SymlinkLoop",  // unreadable even for root
     [](const fs::path& work) { fs::create_symlink("quillmarsh.jpg", work / "quillmarsh.jpg"); },
     "Too many levels of symbolic links"},
    {"NoPermission",
     [](const fs::path& work) {
         fs::copy_file(kBanner, work / "quillmarsh.jpg");
         fs::permissions(work / "quillmarsh.jpg", fs::perms::none);
     },
     "Permission denied"},
    {"OnlyBesideTheProgram",  // the name is relative to the working directory
     [](const fs::path& work) {
         const fs::path beside = work.parent_path() / "bin";
         fs::create_directory(beside);
         fs::copy_file(kBinary, beside / "quillmarsh");
         fs::copy_file(kBanner, beside / "quillmarsh.jpg");
     },
     "No such file or directory"},
};

class StartUpFailureTest : public RealWindowTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartUpFailureTest, OneErrorLineFailureStatusAndNoWindow) {
    if (std::string(GetParam().name) == "NoPermission" && geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    GetParam().prepare(work_);
    const fs::path beside = scratch_.path() / "bin" / "quillmarsh";
    const fs::path binary = fs::exists(beside) ? beside : kBinary;

    Program program(binary, work_, server_->display());
    const Finished finished = program.wait(60s);
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.out, "");
    // One whole line that names the file and says why.
    EXPECT_EQ(finished.err, "quillmarsh: cannot load the banner \"quillmarsh.jpg\": " +
                                std::string(GetParam().reason) + "\n");
    EXPECT_TRUE(watch_->mappedSince().empty()) << "a window was shown";
}

INSTANTIATE_TEST_SUITE_P(Banner, StartUpFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillmarsh::app
