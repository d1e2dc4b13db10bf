// The whole program as a user runs it: the real binary on an X server of the test's own,
// links typed into its fields, the button pressed, the box dismissed, the window closed.
// A stand-in geckodriver first on PATH drives headless Chromium, with the archive and tweet
// hosts mapped to the fixture site.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/pictures.h"
#include "tests/app/x_session.h"
#include "tests/e2e/x_close.h"
#include "tests/fixture/fixture.h"

extern char** environ;

namespace quillmarsh::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::Xvfb;
using app::testing::XWatch;
using Lines = std::vector<std::string>;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Lines splitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Starts argv with extra environment entries and output to files; returns its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const fs::path& workDir, const fs::path& out, const fs::path& err) {
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Runs a short command (xdotool) to its end; true when it succeeded.
bool run(const std::vector<std::string>& argv, const std::string& display) {
    const fs::path null = "/dev/null";
    const pid_t pid = spawn(argv, {"DISPLAY=" + display}, fs::current_path(), null, null);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Processes whose environment carries `marker`: the program and all it started, even
// those that were re-parented.
std::vector<std::string> processesMarked(const std::string& marker) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        const std::string environment = fixture::readProcFile(entry.path() / "environ");
        if (environment.find(marker + '\0') == std::string::npos &&
            !environment.ends_with(marker)) {
            continue;
        }
        const std::string stat = fixture::readProcFile(entry.path() / "stat");
        const auto state = stat.rfind(") ");
        if (state != std::string::npos && stat[state + 2] == 'Z') continue;  // a zombie is gone
        std::string command = fixture::readProcFile(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.push_back(pid + " " + command.substr(0, 120));
    }
    return found;
}

// Whether any process of the program itself (its executable, marked) has mapped a file
// whose name holds `part`.
bool programMaps(const std::string& marker, const std::string& part) {
    const fs::path program = fs::canonical(QUILLMARSH_BINARY);
    for (const std::string& process : processesMarked(marker)) {
        const fs::path proc = fs::path("/proc") / process.substr(0, process.find(' '));
        std::error_code error;
        if (fs::read_symlink(proc / "exe", error) != program) continue;
        if (fixture::readProcFile(proc / "maps").find(part) != std::string::npos) return true;
    }
    return false;
}

struct Cleanup {
    std::string marker;
    ~Cleanup() {
        for (const std::string& process : processesMarked(marker)) {
            kill(std::stoi(process), SIGKILL);
        }
    }
};

// The six white link fields, top to bottom, as screen y centres along column x.
std::vector<int> fieldCentres(const QImage& shot, int x, int top, int bottom) {
    std::vector<int> centres;
    int start = -1;
    for (int y = top; y <= bottom; ++y) {
        const bool white = shot.pixelColor(x, y) == QColor(255, 255, 255);
        if (white && start < 0) start = y;
        if (!white && start >= 0) {
            if (y - start >= 8) centres.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return centres;
}

// The program started as a user starts it, in a working directory with its banner, on an X
// server of the test's own, with the stand-in geckodriver first on PATH.
class WholeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(bin_);
        fs::copy_file(QUILLMARSH_BANNER, work_ / "quillmarsh.jpg");
        fs::create_symlink(QUILLMARSH_STANDIN, bin_ / "geckodriver");
        const char* path = std::getenv("PATH");
        program_ = spawn({QUILLMARSH_BINARY},
                         {cleanup_.marker, "DISPLAY=" + x_.display(),
                          "PATH=" + bin_.string() + ":" + (path ? path : ""),
                          "QUILLMARSH_STANDIN_PORT=" + std::to_string(site_.port()),
                          "QUILLMARSH_STANDIN_HOSTS=archive.today,tweets.test",
                          "QUILLMARSH_STANDIN_LOG=" + sessions_.string()},
                         work_, out_, err_);
    }

    // Types the links into the fields, first, third and so on, then presses the button.
    void typeAndPress(const Lines& links) {
        const auto root = watch_.waitForMapped("Quillmarsh", 30s);
        ASSERT_TRUE(root.has_value()) << slurp(err_);
        root_ = *root;
        const QRect frame = watch_.geometry(root_);
        std::vector<int> fields;
        ASSERT_TRUE(eventually(
            [&] {
                fields = fieldCentres(watch_.screenshot(), frame.center().x(), frame.top(),
                                      frame.bottom());
                return fields.size() == 6;
            },
            10s))
            << fields.size() << " fields painted";

        const std::string cx = std::to_string(frame.center().x());
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(root_)}));
        for (std::size_t i = 0; i < links.size(); ++i) {
            const std::string y = std::to_string(fields[2 * i]);
            ASSERT_TRUE(xdotool({"mousemove", "--sync", cx, y, "click", "1"}));
            ASSERT_TRUE(xdotool({"type", "--delay", "5", links[i]}));
        }
        // HTTP is loaded on the first press, not at start-up.
        EXPECT_FALSE(programMaps(cleanup_.marker, "libcurl"));
        EXPECT_FALSE(programMaps(cleanup_.marker, "quillmarsh_curl"));
        // Tab from the last field typed in reaches the button.
        std::vector<std::string> keys{"key"};
        for (std::size_t field = 2 * links.size() - 1; field <= 6; ++field) keys.push_back("Tab");
        keys.push_back("space");
        ASSERT_TRUE(xdotool(keys));
    }

    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run(args, x_.display());
    }

    // Waits (bounded) for the program to end; kills it when it does not.
    int awaitExit(std::chrono::seconds bound) {
        int status = -1;
        if (!eventually([&] { return waitpid(program_, &status, WNOHANG) == program_; }, bound)) {
            kill(program_, SIGKILL);
            waitpid(program_, &status, 0);
            ADD_FAILURE() << "the program did not end within " << bound.count() << " s";
        }
        return status;
    }

    void expectNothingLeft() {
        EXPECT_TRUE(eventually([&] { return processesMarked(cleanup_.marker).empty(); }, 10s))
            << ::testing::PrintToString(processesMarked(cleanup_.marker));
    }

    const app::testing::ScratchDir scratch_;
    const fs::path work_ = scratch_.path() / "work";
    const fs::path bin_ = scratch_.path() / "bin";
    const fs::path out_ = scratch_.path() / "out.txt";
    const fs::path err_ = scratch_.path() / "err.txt";
    const fs::path sessions_ = scratch_.path() / "sessions.txt";
    const fixture::FixtureServer site_{fixture::sourcePath("tests/archive/site")};
    const Xvfb x_{1920, 1080};
    XWatch watch_{x_.display()};
    // Whatever way the test ends, nothing it started stays behind.
    const Cleanup cleanup_{"QUILLMARSH_E2E_RUN=" + std::to_string(getpid())};
    pid_t program_ = -1;
    unsigned long root_ = 0;
};

TEST_F(WholeProgram, ArchivesTypedLinksAndEndsCleanly) {
    const Lines links{"http://tweets.test/jack/status/20", "http://tweets.test/noauthor/status/1"};
    typeAndPress(links);
    if (HasFatalFailure()) return;

    // Every job has ended once the box is there; dismiss it with the keyboard.
    const auto box = watch_.waitForMapped("Archive", 180s);
    ASSERT_TRUE(box.has_value()) << slurp(out_) << slurp(err_);
    EXPECT_TRUE(programMaps(cleanup_.marker, "/quillmarsh_curl.so"));
    EXPECT_TRUE(programMaps(cleanup_.marker, "libcurl"));
    const std::string beforeBox = slurp(out_);
    EXPECT_EQ(beforeBox.find("started"), std::string::npos);
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(eventually(
        [&] { return slurp(out_).find("Current Thread: Thread-10\n") != std::string::npos; }, 30s))
        << slurp(out_);

    const Lines lines = splitLines(slurp(out_));
    const std::string jackArchived =
        "http://archive.today/submit/?url=http%3A%2F%2Ftweets.test%2Fjack%2Fstatus%2F20";
    const std::string noauthorArchived =
        "http://archive.today/submit/?url=http%3A%2F%2Ftweets.test%2Fnoauthor%2Fstatus%2F1";
    const std::string notice =
        "Twitter's embed CSS has been altered and the program code needs to be updated to "
        "properly retrieve it";
    // The jobs' lines interleave; each job's own lines keep their order.
    const Lines jackTrace{links[0],
                          "@jack",
                          jackArchived,
                          "['@jack', '" + jackArchived + "']",
                          "i stop here",
                          "<blockquote class=\"twitter-tweet\"><p lang=\"en\">just setting up my "
                          "twttr</p></blockquote>",
                          "at the end",
                          "@jack",
                          jackArchived};
    auto next = lines.begin();
    for (const std::string& line : jackTrace) {
        next = std::find(next, lines.end(), line);
        ASSERT_NE(next, lines.end()) << "missing in order: " << line << "\n" << slurp(out_);
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), notice), lines.end());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "started");
    EXPECT_EQ(lines.back(), "Current Thread: Thread-10");

    // Records stand in the order the jobs ended.
    const std::string jackRecord = "\n\n@jack\n" + jackArchived;
    const std::string noauthorRecord = "\n\n@noauthor\n" + noauthorArchived + "\n" + notice;
    const std::string saved = slurp(work_ / "tweetsSaved.txt");
    EXPECT_TRUE(saved == jackRecord + noauthorRecord || saved == noauthorRecord + jackRecord)
        << saved;

    // Each job asked for Firefox, eager, and nothing else of its own.
    EXPECT_EQ(splitLines(slurp(sessions_)),
              Lines(links.size(), R"({"browserName": "firefox", "pageLoadStrategy": "eager"})"));

    ASSERT_TRUE(requestClose(x_.display(), root_));
    const int status = awaitExit(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << slurp(err_);
    expectNothingLeft();
}

TEST_F(WholeProgram, EndsItsBrowsersWhenTerminatedMidBatch) {
    typeAndPress({"http://tweets.test/jack/status/20"});
    if (HasFatalFailure()) return;
    // Terminated while its job has a browser of its own.
    ASSERT_TRUE(
        eventually([&] { return slurp(out_).find("i stop here") != std::string::npos; }, 60s))
        << slurp(out_) << slurp(err_);
    kill(program_, SIGTERM);

    const int status = awaitExit(30s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    expectNothingLeft();
}

}  // namespace
}  // namespace quillmarsh::e2e
