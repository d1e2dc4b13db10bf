/*
 * Starts the program, or its launcher, against a private X display and a scratch folder, then
 * works its window with xdotool and reads back what it wrote. The constructor does the whole setup
 * in a fixed order: helpers first, then a snapshot of them, then the results file, the environment
 * and the spawn. Later calls find the main window, type or paste links, wait for boxes, ask for
 * the close and await the exit. Reader threads share their text with the test's thread under one
 * mutex. The helper snapshot and a marker in the environment decide which processes the run may
 * count or kill.
 */
#include "tests/e2e/program_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/window_program.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/processes.h"
#include "testing/subprocess.h"
#include "tests/e2e/x_close.h"

extern char** environ;

namespace quillmarsh::e2e {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The installed firefox-esr's source version as dpkg tells it, "none" without one.
std::string installedFirefoxEsr() {
    // The status abbreviation is three characters wide, so an installed package answers like "ii
    // 1.2-3". The search from index 2 skips the blanks, finds index 4 and yields "1.2-3". A
    // package removed with its configuration kept starts with "rc" and gives "none", as does an
    // empty answer.
    test::Subprocess query(
        {"dpkg-query", "-W", "-f=${db:Status-Abbrev} ${source:Version}", "firefox-esr"});
    const std::string answer = query.readAll();
    query.wait();
    const std::size_t version = answer.find_first_not_of(' ', 2);
    return answer.starts_with("ii ") && version != std::string::npos ? answer.substr(version)
                                                                     : "none";
}

// Gives the pid and at most 120 characters of the command line, which keeps a failure message
// readable when a browser process has a very long one.
std::string describe(pid_t pid) {
    return std::to_string(pid) + " " + test::commandLine(pid).substr(0, 120);
}

// Entries in /proc/PID/environ end in a NUL, so the search includes it: a marker ending in "-12"
// must not match one ending in "-123". The ends_with test covers a last entry without its NUL.
bool carries(pid_t pid, const std::string& marker) {
    const std::string environment = test::procFile(pid, "environ");
    return environment.find(marker + '\0') != std::string::npos || environment.ends_with(marker);
}

// The six white link fields, top to bottom, as screen y centres along column x.
std::vector<int> fieldCentres(const QImage& shot, int x, int top, int bottom) {
    std::vector<int> centres;
    int start = -1;
    for (int y = top; y <= bottom; ++y) {
        const bool white = shot.pixelColor(x, y) == QColor(255, 255, 255);
        if (white && start < 0) start = y;
        if (!white && start >= 0) {
            // Runs shorter than 8 pixels are dropped. A run white from y 100 to 123 meets another
            // colour at 124 and gives (100 + 123) / 2 = 111. A run still white at `bottom` is not
            // counted, as it takes a pixel of another colour to close it.
            if (y - start >= 8) centres.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return centres;
}

// Runs a short command (xdotool) to its end; true when it succeeded.
bool runTool(const std::vector<std::string>& argv, const std::string& display) {
    test::SubprocessOptions options;
    options.environment = {"DISPLAY=" + display};
    options.input = options.output = options.error = test::Redirect::null();
    test::Subprocess command(argv, options);
    // An empty status means that the tool did not end within the minute, which counts as a failure
    // like a nonzero exit code.
    const std::optional<int> status = command.waitFor(60s);
    return status && test::exitCode(*status) == 0;
}

// Fills a pipe through a description of its own, so that the program's stays blocking.
void fillPipe(int writeEnd) {
    const std::string path = "/proc/self/fd/" + std::to_string(writeEnd);
    // Opening the /proc entry makes a new open file description, so O_NONBLOCK applies here and
    // not to `writeEnd`. With a plain dup the flag would be shared, and the program's writes would
    // fail instead of waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    // A non-blocking write of 4096 bytes to a pipe goes in whole or not at all, so this loop can
    // end with a little room left. The single bytes that follow use it up, and then even a
    // one-byte write has to wait.
    const std::string page(4096, '#');
    while (::write(fd, page.data(), page.size()) > 0 || errno == EINTR) {
    }
    while (::write(fd, "#", 1) > 0 || errno == EINTR) {
    }
    ::close(fd);
}

// A snapshot of the direct children, not of deeper descendants. Processes started or ended
// afterwards are not reflected, so callers that need to settle repeat the call.
std::set<pid_t> childrenOf(pid_t parent) {
    std::set<pid_t> children;
    for (const test::ProcessEntry& p : test::livingProcesses()) {
        if (p.parent == parent) children.insert(p.pid);
    }
    return children;
}

// Each living run's own processes: its program and the helpers it started itself, so that
// runs side by side count and end only what is theirs.
std::mutex runsMutex;
// Keyed by the run's address and guarded by runsMutex. An entry is added once the program has been
// spawned and erased at the start of the destructor.
std::map<const ProgramRun*, std::set<pid_t>> runsOwn;

// Asked before a child of the test process is killed, counted or reaped, because runs in one
// process have the same parent for their children.
bool anotherRunOwns(const ProgramRun* run, pid_t pid) {
    const std::lock_guard lock(runsMutex);
    return std::any_of(runsOwn.begin(), runsOwn.end(), [&](const auto& own) {
        return own.first != run && own.second.contains(pid);
    });
}

// A PATH value without the folders that hold an executable `name`.
std::string withoutProgram(const std::string& path, const std::string& name) {
    std::string kept;
    std::size_t start = 0;
    // The bound is inclusive so that the last folder, and an empty one after a trailing colon, get
    // their turn. With the program in /b, "/a:/b:/c" becomes "/a:/c". The whole folder goes, and
    // with it whatever other tools it holds.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string folder = path.substr(start, end - start);
        if (folder.empty() || ::access((fs::path(folder) / name).c_str(), X_OK) != 0) {
            kept += (kept.empty() ? "" : ":") + folder;
        }
        start = end + 1;
    }
    return kept;
}

}  // namespace

// A nonempty QUILLMARSH_E2E_PREFIX picks the tree under test at run time; unset or empty, the tree
// fixed at compile time is used.
ProgramTree programTree() {
    const char* prefix = std::getenv("QUILLMARSH_E2E_PREFIX");
    return {prefix != nullptr && *prefix != '\0' ? fs::path(prefix) : fs::path(QUILLMARSH_TREE)};
}

// The record opens with two newlines and ends without one, so records can be joined by plain
// concatenation. The link inside is percent-encoded, and the tests compare the text byte for byte.
std::string jackRecord() {
    return "\n\n@jack\nhttp://archive.today/submit/"
           "?url=http%3A%2F%2Ftweets.test%2Fjack%2Fstatus%2F20";
}

// earlier_ has to be taken before the X server starts. What is in helpers_ but not in earlier_ is
// later taken as started by this run, and a server already in earlier_ would be missing from that
// difference.
ProgramRun::ProgramRun(const fixture::FixtureServer& site, const RunOptions& options)
    : work_(options.launcherHome ? *options.launcherHome / "Quillmarsh" : scratch_.path() / "work"),
      out_(scratch_.path() / "out.txt"),
      err_(scratch_.path() / "err.txt"),
      results_(work_ / "tweetsSaved.txt"),
      tmp_(scratch_.path() / "tmp"),
      sessions_(scratch_.path() / "sessions.txt"),
      options_(options),
      earlier_(childrenOf(getpid())),
      x_(1920, 1080),
      xwatch_(x_.display()),
      marker_("QUILLMARSH_E2E_RUN=" + std::to_string(getpid()) + "-" +
              std::to_string(reinterpret_cast<std::uintptr_t>(this))) {
    // Linux hands an orphan to its nearest subreaper. With this set, what the program leaves
    // behind becomes a child of the test process, where leftBehind() and the destructor can find
    // and reap it. Without it such processes would go to init and drop out of childrenOf().
    if (prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0) {
        throw std::runtime_error("cannot become a child subreaper");
    }
    if (options_.accessibility) {
        // Started before the run's processes are told apart from the test's own helpers: the
        // bus and the accessibility services it starts are helpers.
        const fs::path socket = scratch_.path() / "bus";
        busAddress_ = "unix:path=" + socket.string();
        test::SubprocessOptions bus;
        bus.environment = {"DISPLAY=" + x_.display()};
        bus.input = bus.output = bus.error = test::Redirect::null();
        bus_ = std::make_unique<test::Subprocess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=" + busAddress_},
            bus);
        // The program is given this address later, so the socket must exist before the constructor
        // goes on.
        if (!test::eventually([&] { return fs::exists(socket); }, 30s)) {
            throw std::runtime_error("the session bus did not start");
        }
    }
    if (options_.windowManager) {
        test::SubprocessOptions manager;
        manager.environment = {"DISPLAY=" + x_.display()};
        manager.input = manager.output = manager.error = test::Redirect::null();
        windowManager_ = std::make_unique<test::Subprocess>(
            std::vector<std::string>{"openbox", "--sm-disable"}, manager);
        // Managing once it holds the selection of the screen's window manager.
        if (!test::eventually(
                [&] {
                    // xprop prints "window id" for this property only when it is set on the root
                    // window, so grep's exit code tells whether a manager has taken over.
                    return runTool({"sh", "-c",
                                    "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "
                                    "'window id'"},
                                   x_.display());
                },
                30s)) {
            throw std::runtime_error("openbox did not start");
        }
    }
    // Whatever is a child of the test process now is spared by leftBehind() and the destructor. A
    // helper started after this line must be inserted by hand, as prepareResults() does with its
    // lock holder, or it would be reported as left behind and killed.
    helpers_ = childrenOf(getpid());

    const ProgramTree tree = programTree();
    const fs::path bin = scratch_.path() / "bin";
    // Through the launcher the working directory and its banner are the launcher's to make.
    if (!options_.launcherHome) {
        fs::create_directories(work_);
        fs::copy_file(tree.banner(), work_ / "quillmarsh.jpg");
    } else if (options_.results != ResultsFile::missing) {
        throw std::invalid_argument(
            "the launcher makes its own folder: no results file of the test's there");
    }
    fs::create_directories(bin);
    fs::create_directories(tmp_);
    const fs::path runtime = scratch_.path() / "runtime";
    fs::create_directories(runtime);
    // A runtime directory must be accessible to its owner alone. The call replaces the mode,
    // giving exactly 0700 whatever the umask was.
    fs::permissions(runtime, fs::perms::owner_all);
    const bool firefox = fixture::isFirefox(options_.browser);
    if (firefox && options_.driverLeavesGroup) {
        throw std::invalid_argument("only the Chromium stand-in leaves its group");
    }
    if (options_.driverStalls) {
        const fs::path driver = bin / "geckodriver";
        // exec replaces the shell, so the stalling driver keeps the pid that the program started
        // and a signal to that pid reaches it. "$@" hands on the program's own arguments after the
        // mode.
        test::writeFile(driver, "#!/bin/sh\nexec '" + std::string(QUILLMARSH_FAKE_REMOTE_END) +
                                    "' --mode=stall \"$@\"\n");
        fs::permissions(driver, fs::perms::owner_all);
    } else if (firefox) {
        // The real geckodriver, which finds the test-only firefox first on PATH; or none,
        // so that the program starts that firefox itself.
        if (options_.browser == fixture::BrowserKind::Firefox) {
            fs::create_symlink(QUILLMARSH_GECKODRIVER, bin / "geckodriver");
        }
        fs::create_symlink(QUILLMARSH_FIREFOX_VIA_FIXTURE, bin / "firefox");
    } else if (options_.driverInCache) {
        // Nothing is put in `bin` in this case. As PATH is also stripped of geckodriver below, the
        // cache folder under the launcher's HOME is the one place the test provides it.
        if (!options_.launcherHome) throw std::invalid_argument("only the launcher looks there");
        // As scripts/geckodriver.sh keeps a build from another version's source for the
        // installed firefox-esr, named in built-for-<installed>.
        const fs::path cache = *options_.launcherHome / ".cache/quillmarsh/geckodriver";
        fs::create_directories(cache / "0.0-test");
        fs::create_symlink(QUILLMARSH_CHROMIUM_STANDIN, cache / "0.0-test/geckodriver");
        test::writeFile(cache / ("built-for-" + installedFirefoxEsr()), "0.0-test\n");
    } else {
        fs::create_symlink(QUILLMARSH_CHROMIUM_STANDIN, bin / "geckodriver");
    }
    // Needs work_ to exist already, and must come before the spawn so that the program meets the
    // prepared file from its first look.
    prepareResults();

    const char* inherited = std::getenv("PATH");
    // Without the folders that hold a geckodriver, so that the one the test puts first (or
    // none) is the one the program finds.
    const std::string path = withoutProgram(inherited ? inherited : "", "geckodriver");
    if (options_.silentDisplay) silentDisplay_ = std::make_unique<SilentDisplay>();
    // The bare word "DISPLAY" serves as a removal mark. In the merge below it matches the
    // inherited DISPLAY entry and keeps it out, and then, having no "=", it is itself left out of
    // envp, so the program gets no such variable.
    const std::string display = options_.noDisplay       ? "DISPLAY"
                                : options_.silentDisplay ? "DISPLAY=" + silentDisplay_->display()
                                                         : "DISPLAY=" + x_.display();
    std::vector<std::string> env{marker_,
                                 display,
                                 "QT_QPA_PLATFORM=xcb",
                                 "XDG_RUNTIME_DIR=" + runtime.string(),
                                 "PATH=" + bin.string() + ":" + path,
                                 "QUILLMARSH_STANDIN_PORT=" + std::to_string(site.port()),
                                 "TMPDIR=" + tmp_.string(),
                                 "QUILLMARSH_STANDIN_HOSTS=" + options_.standinHosts,
                                 "QUILLMARSH_STANDIN_LOG=" + sessions_.string()};
    if (options_.driverLeavesGroup) env.push_back("QUILLMARSH_STANDIN_LEAVE_GROUP=1");
    env.insert(env.end(), options_.environment.begin(), options_.environment.end());
    if (options_.accessibility) {
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
        env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    }
    if (options_.launcherHome) {
        env.push_back("HOME=" + options_.launcherHome->string());
        env.push_back("XDG_CACHE_HOME=" + (*options_.launcherHome / ".cache").string());
    }
    // Inherited variables fill the gaps only. For "PATH=/usr/bin" the name is "PATH", which `env`
    // already has, so the inherited entry is dropped and the program does not see two values for
    // one name.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const bool ours = std::any_of(env.begin(), env.end(), [&](const std::string& s) {
            return s.starts_with(name + "=") || s == name;
        });
        if (!ours) env.push_back(entry);
    }
    // These pointers refer to the strings inside `env`, so `env` must not grow or change from here
    // until the spawn.
    std::vector<char*> envp;
    for (auto& e : env) {
        if (e.find('=') != std::string::npos) envp.push_back(e.data());  // "NAME" is left out
    }
    envp.push_back(nullptr);

    if (options_.error == Console::stopsReading) {
        throw std::invalid_argument("only standard output stops being read");
    }
    int pipeEnds[2] = {-1, -1};
    const bool piped = options_.output == Console::pipe || options_.output == Console::stopsReading;
    // Both ends are close-on-exec, so the program does not inherit the read end or a stray write
    // end. The dup2 file action makes the one copy it should have, without that flag.
    if (piped && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // A stopped stream's pipe: full before the start, its read end held and never read.
    std::vector<int> stoppedWriteEnds;
    // The read end goes to stoppedPipes_ and stays open until the destructor. If it were closed,
    // the program's write would fail with EPIPE instead of waiting. The write end is needed until
    // the spawn has copied it.
    auto stoppedPipe = [&] {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        fillPipe(ends[1]);
        stoppedPipes_.push_back(ends[0]);
        stoppedWriteEnds.push_back(ends[1]);
        return ends[1];
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Records what the child is to do with descriptor `fd`; nothing happens in the test process
    // itself except the making of a stopped pipe.
    auto place = [&](int fd, Console console, const fs::path& file) {
        switch (console) {
            case Console::file:
                posix_spawn_file_actions_addopen(&actions, fd, file.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
            case Console::full:
                // Writes to /dev/full fail with ENOSPC, which stands for a disk without room.
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/full", O_WRONLY, 0);
                break;
            case Console::pipe:
            case Console::stopsReading:
                posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], fd);
                break;
            case Console::stopped:
                posix_spawn_file_actions_adddup2(&actions, stoppedPipe(), fd);
                break;
            case Console::closed:
                posix_spawn_file_actions_addclose(&actions, fd);
                break;
        }
    };
    place(1, options_.output, out_);
    place(2, options_.error == Console::pipe ? Console::file : options_.error, err_);
    // The launcher starts outside its folder, so it has to find and enter ~/Quillmarsh by itself.
    // The program run directly is started inside the work folder, where its banner and results
    // file are.
    const fs::path start = options_.launcherHome ? scratch_.path() : work_;
    posix_spawn_file_actions_addchdir_np(&actions, start.c_str());
    std::string binary = (options_.launcherHome ? tree.launcher() : tree.program()).string();
    char* argv[] = {binary.data(), nullptr};
    // posix_spawn returns the error number instead of setting errno, so any nonzero result is a
    // failure.
    const int failed = posix_spawn(&program_, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (const int end : stoppedWriteEnds) ::close(end);
    // Kept open by the reader that fills it once it stops reading; the program has its own.
    const int keptWriteEnd = options_.output == Console::stopsReading ? pipeEnds[1] : -1;
    // readPipe() sees the end of the stream only after the last write end is closed. A copy left
    // open here would keep it reading after the program had gone, and the destructor would hang in
    // its join.
    if (pipeEnds[1] >= 0 && keptWriteEnd < 0) ::close(pipeEnds[1]);
    if (failed != 0) {
        if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + binary);
    }
    {
        std::set<pid_t> own{program_};
        // With earlier_ {10} and helpers_ {10, 11, 12}, the run owns 11, 12 and its program. The
        // algorithm needs sorted input, which std::set gives.
        std::ranges::set_difference(helpers_, earlier_, std::inserter(own, own.end()));
        const std::lock_guard lock(runsMutex);
        runsOwn[this] = std::move(own);
    }
    // The reader threads start last, when the members they use are set and nothing after them in
    // the constructor can throw.
    if (keptWriteEnd >= 0) {
        pipeReader_ = std::thread([this, fd = pipeEnds[0], keptWriteEnd] {
            readPipeUntil(fd, keptWriteEnd, options_.stopAfter);
        });
    } else if (pipeEnds[0] >= 0) {
        pipeReader_ = std::thread([this, fd = pipeEnds[0]] { readPipe(fd, options_.pipeLines); });
    }
}

// Puts the results file into the state the test asks for, before the program exists. Where a FIFO
// needs a reader, its descriptor is opened and its thread started here; the destructor ends both.
void ProgramRun::prepareResults() {
    switch (options_.results) {
        case ResultsFile::missing:
            return;
        case ResultsFile::fifoUnread:
        case ResultsFile::fifoRead:
        case ResultsFile::fifoStopped:
        case ResultsFile::fifoReaderLeaves:
            // For fifoUnread this is all that happens: no process holds the read end, so a plain
            // open for writing waits in the kernel.
            if (::mkfifo(results_.c_str(), 0600) != 0) {
                throw std::runtime_error("mkfifo " + results_.string());
            }
            if (options_.results == ResultsFile::fifoStopped) {
                // A reader that has stopped: the FIFO is open and full, and nothing reads it.
                fifo_ = ::open(results_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fifo_ < 0) throw std::runtime_error("cannot open " + results_.string());
                const std::string filler(4096, 'x');
                // Ends with EAGAIN, as the descriptor is non-blocking. Whole pages come first and
                // then single bytes, so that no room is left for even a short record.
                while (::write(fifo_, filler.data(), filler.size()) > 0) {
                }
                const char one = 'x';
                while (::write(fifo_, &one, 1) > 0) {
                }
            }
            if (options_.results == ResultsFile::fifoRead) {
                // Read and write end at once: the reader is there before any job opens the
                // FIFO, and never meets an end of file between two jobs.
                fifo_ = ::open(results_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fifo_ < 0) throw std::runtime_error("cannot open " + results_.string());
                fifoReader_ = std::thread([this] { readFifo(); });
            }
            if (options_.results == ResultsFile::fifoReaderLeaves) {
                // Opened for reading and writing, so this descriptor is both the only reader and
                // the means to fill the FIFO before leaving.
                fifo_ = ::open(results_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fifo_ < 0) throw std::runtime_error("cannot open " + results_.string());
                fifoReader_ = std::thread([this] { readFirstRecordThenLeave(); });
            }
            return;
        case ResultsFile::devNull:
            fs::create_symlink("/dev/null", results_);
            return;
        case ResultsFile::lockedByOther: {
            // The file has to exist before the other program starts, since that one opens it
            // without O_CREAT.
            test::writeFile(results_, jackRecord());
            // Another program that writes the file, holding a POSIX write lock, which meets
            // the program's own, while it waits for its input to end.
            test::SubprocessOptions quiet;
            // The input is not redirected, because the lock is held for as long as
            // sys.stdin.read() waits. The destructor closes that input to end the holder.
            quiet.output = test::Redirect::null();
            lockHolder_ = std::make_unique<test::Subprocess>(
                std::vector<std::string>{"/usr/bin/python3", "-c",
                                         "import fcntl, os, sys\n"
                                         "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)\n"
                                         "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                                         "sys.stdin.read()\n",
                                         results_.string()},
                quiet);
            // Started after the snapshot of helpers_ was taken, so it is added here; otherwise
            // leftBehind() would report it.
            helpers_.insert(lockHolder_->pid());
            const bool held = test::eventually(
                [&] {
                    // Probes by trying to take the lock. A refusal with EAGAIN or EACCES proves
                    // that the other program has it; success means that it is not there yet, and
                    // closing the descriptor gives the lock back before the next try.
                    const int fd = ::open(results_.c_str(), O_WRONLY | O_CLOEXEC);
                    // Zeroed for two reasons: l_start and l_len of 0 cover the whole file, and an
                    // open file description lock requires l_pid to be 0.
                    struct flock lock {};
                    lock.l_type = F_WRLCK;
                    lock.l_whence = SEEK_SET;
                    const bool busy = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0 &&
                                      (errno == EAGAIN || errno == EACCES);
                    if (fd >= 0) ::close(fd);  // lets go of a lock it took
                    return busy;
                },
                30s);
            if (!held) throw std::runtime_error("the other program did not take the lock");
            return;
        }
    }
}

void ProgramRun::readFifo() {
    char buffer[4096];
    // This process holds a write end too, so no end of file will come and the flag is the way out.
    // The 50 ms limit on poll bounds how long the destructor waits for the thread.
    while (!stopFifo_) {
        pollfd in{fifo_, POLLIN, 0};
        if (::poll(&in, 1, 50) <= 0) continue;
        const ssize_t got = ::read(fifo_, buffer, sizeof buffer);
        if (got <= 0) continue;
        std::lock_guard lock(pipeMutex_);
        fifoRead_.append(buffer, static_cast<std::size_t>(got));
    }
}

// Reads the first record, the jack link's. Then fills the FIFO, so that what comes next waits
// in its write, and closes the only reader: the next write meets a FIFO that nobody reads
// (EPIPE, and a SIGPIPE). Each job holds the results file open from its start, so the next
// job has it open by then.
void ProgramRun::readFirstRecordThenLeave() {
    char buffer[4096];
    while (!stopFifo_) {
        // Drains what is there, until the non-blocking read fails with EAGAIN. The lock is taken
        // afresh for each piece and is free again before resultsRead() below takes the same mutex.
        for (ssize_t got; (got = ::read(fifo_, buffer, sizeof buffer)) > 0;) {
            const std::lock_guard lock(pipeMutex_);
            fifoRead_.append(buffer, static_cast<std::size_t>(got));
        }
        // Compares everything read so far, not its beginning: a record that arrives in pieces
        // matches once its last byte is in, and the reader leaves at that point.
        if (resultsRead() == jackRecord()) {
            const std::string filler(4096, 'x');
            while (::write(fifo_, filler.data(), filler.size()) > 0) {
            }
            const char one = 'x';
            while (::write(fifo_, &one, 1) > 0) {
            }
            ::close(fifo_);
            // Tells the destructor that the descriptor is closed. Closing the old number again
            // could hit a file opened since under the same number.
            fifo_ = -1;
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// Returns a copy made under the lock, as a reader thread may be appending at the same moment.
std::string ProgramRun::resultsRead() const {
    std::lock_guard lock(pipeMutex_);
    return fifoRead_;
}

// Stands in for an X server that takes connections and says nothing. A client gets through
// connect() and then waits for a setup reply that is not sent.
SilentDisplay::SilentDisplay() {
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // X display N listens on TCP port 6000 + N: the first free one from :100.
    for (int number = 100; listening_ >= 0 && number < 1000; ++number) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
        if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listening_, 16) == 0) {
            number_ = number;
            break;
        }
    }
    if (number_ == 0) throw std::runtime_error("no free X display port on 127.0.0.1");
    acceptor_ = std::thread([this] {
        for (;;) {
            const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;  // the listening socket was shut down
            // Kept open so that the client sees silence and not a closed connection. The acceptor
            // thread alone touches the list until the destructor has joined it, so no lock is
            // needed.
            held_.push_back(client);
        }
    });
}

// The shutdown makes the blocked accept4 fail, which ends the thread. The listening descriptor is
// closed after the join, so that its number cannot be reused while the thread may still pass it to
// accept4.
SilentDisplay::~SilentDisplay() {
    ::shutdown(listening_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (const int client : held_) ::close(client);
    ::close(listening_);
}

// The order matters: readers are told to stop, processes are killed, and then pipeReader_ is
// joined, because readPipe() may be waiting for the last write end to close. Helpers are left out
// of the killing.
ProgramRun::~ProgramRun() {
    ending_ = true;
    {
        const std::lock_guard lock(runsMutex);
        runsOwn.erase(this);
    }
    // End of input lets the holder finish by itself and drop its lock, so no signal is needed.
    if (lockHolder_) {
        lockHolder_->closeInput();
        lockHolder_->wait();
    }
    if (fifoReader_.joinable()) {
        stopFifo_ = true;
        fifoReader_.join();
    }
    if (fifo_ >= 0) ::close(fifo_);
    // Skipped after awaitExit() has reaped the program, since its pid may by then belong to
    // another process.
    if (program_ > 0 && !exited_) {
        kill(program_, SIGKILL);
        waitpid(program_, nullptr, 0);
    }
    // One pass may not be enough: killing a parent hands its children to this process, and a
    // process can fork between the listing and the signal. The marker finds descendants at any
    // depth, the second loop those direct children that no longer carry it.
    for (int round = 0; round < 3; ++round) {
        for (const test::ProcessEntry& p : test::livingProcesses()) {
            if (carries(p.pid, marker_)) kill(p.pid, SIGKILL);
        }
        for (const pid_t child : childrenOf(getpid())) {
            if (!helpers_.contains(child) && !anotherRunOwns(this, child)) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        }
    }
    if (pipeReader_.joinable()) pipeReader_.join();
    // Comes after the join, because readPipeUntil() adds its descriptor to this list as its last
    // act.
    for (const int end : stoppedPipes_) ::close(end);
}

// Keeps exactly `lines` lines and drops the rest of the last piece: with a limit of 1, "a\nb\n"
// leaves "a\n". With a limit of 0 the read end is closed without reading. Ends early when the
// program closes its output.
void ProgramRun::readPipe(int fd, std::size_t lines) {
    std::size_t seen = 0;
    char buffer[4096];
    while (seen < lines) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::lock_guard lock(pipeMutex_);
        for (ssize_t i = 0; i < got && seen < lines; ++i) {
            piped_.push_back(buffer[i]);
            if (buffer[i] == '\n') ++seen;
        }
    }
    // The reader has gone: the program's next write meets EPIPE.
    ::close(fd);
}

// Reads until the whole line `last` has appeared, then leaves the pipe full and its read end open.
// As this thread holds a write end, the program's exit brings no end of file; the 100 ms poll and
// ending_ let it stop when the line does not come.
void ProgramRun::readPipeUntil(int fd, int writeEnd, const std::string& last) {
    char buffer[4096];
    std::string line;
    bool seen = false;
    while (!seen) {
        pollfd ready{fd, POLLIN, 0};
        if (ending_) break;
        if (::poll(&ready, 1, 100) == 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::lock_guard lock(pipeMutex_);
        piped_.append(buffer, static_cast<std::size_t>(got));
        // Splits all the text so far and not just the new piece, so a line that arrives in two
        // reads is still recognised.
        const std::vector<std::string> lines = test::splitLines(piped_);
        seen = std::ranges::find(lines, last) != lines.end();
    }
    // The reader stops, and what the pipe can still take is taken: the next line waits.
    if (seen) fillPipe(writeEnd);
    ::close(writeEnd);
    std::lock_guard lock(pipeMutex_);
    // Kept open for the destructor to close. Closing it here would turn the program's waiting
    // write into an EPIPE.
    stoppedPipes_.push_back(fd);
}

// Looked up afresh among the program's children at each call, so the result is empty before that
// process starts and after it has ended.
std::optional<pid_t> ProgramRun::windowProcess() const {
    return test::childNamed(program_, app::kWindowProgramName);
}

// A piped stream is returned as far as the reader thread has got, so a test waiting for a line
// must poll. Consoles that keep no text give an empty string.
std::string ProgramRun::output() const {
    if (options_.output == Console::pipe || options_.output == Console::stopsReading) {
        std::lock_guard lock(pipeMutex_);
        return piped_;
    }
    return options_.output == Console::file ? test::readFile(out_) : std::string();
}

std::string ProgramRun::errors() const {
    return options_.error == Console::file ? test::readFile(err_) : std::string();
}

// Counts whole lines equal to `wanted`, so "Thread-1" does not count a line that reads
// "Thread-10".
std::size_t ProgramRun::count(const std::string& wanted) const {
    const std::vector<std::string> lines = test::splitLines(output());
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), wanted));
}

// Adds the titles of the windows the watcher reports to a set that is not cleared. awaitExit()
// calls it while it polls, so a window that opens during the shutdown is recorded too.
void ProgramRun::watch() {
    for (const unsigned long window : xwatch_.mappedSince()) {
        titles_.insert(xwatch_.title(window));
    }
}

std::set<std::string> ProgramRun::titlesSeen() {
    watch();
    return titles_;
}

std::optional<unsigned long> ProgramRun::waitForWindow(const std::string& title,
                                                       std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        for (const unsigned long window : xwatch_.mappedSince()) {
            const std::string name = xwatch_.title(window);
            titles_.insert(name);
            if (name == title) {
                // The main window, found before a press: the press finds it here.
                if (title == "Quillmarsh" && root_ == 0) root_ = window;
                return window;
            }
        }
        // Ended (its status kept for awaitExit): no window will come.
        siginfo_t ended{};
        // With WNOHANG waitid also returns 0 when nothing has ended, and si_pid then stays 0, so
        // the pid comparison is what decides. exited_ is tested first because a reaped pid can no
        // longer be asked about.
        if (exited_ ||
            (waitid(P_PID, static_cast<id_t>(program_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             ended.si_pid == program_)) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// Returns an empty string on success and otherwise the reason, which typeAndPress() and
// pasteAndPress() pass on. Sets root_, the y centres of the six fields and the x of the window's
// middle, all in screen coordinates, so they can be clicked as they are.
std::string ProgramRun::findFields(std::vector<int>& fields, int& centreX) {
    // Pressed again, the window is there already.
    const auto root = root_ != 0 ? root_ : waitForWindow("Quillmarsh", 60s);
    if (!root) return "no main window; its errors: " + errors();
    root_ = *root;
    const QRect frame = xwatch_.geometry(root_);
    const bool painted = test::eventually(
        [&] {
            fields =
                fieldCentres(xwatch_.screenshot(), frame.center().x(), frame.top(), frame.bottom());
            // A screenshot taken during painting shows fewer fields, so the scan is repeated until
            // there are six; tab counts and field indexes rely on that number.
            return fields.size() == 6;
        },
        20s);
    if (!painted) return std::to_string(fields.size()) + " fields painted";
    centreX = frame.center().x();
    // A run may have no window manager to hand out the focus, so it is set here before any key is
    // sent.
    if (!xdotool({"windowfocus", "--sync", std::to_string(root_)})) return "cannot focus";
    return "";
}

bool ProgramRun::xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return runTool(args, x_.display());
}

// Puts links[i] in field i + 1 and leaves a field alone where its link is empty. Returns an empty
// string on success, else the step that failed; success means that the key was sent, not that the
// program has reacted.
std::string ProgramRun::typeAndPress(const std::vector<std::string>& links,
                                     const std::string& pressKey) {
    std::vector<int> fields;
    int centre = 0;
    if (std::string failed = findFields(fields, centre); !failed.empty()) return failed;
    const std::string cx = std::to_string(centre);
    if (links.size() > fields.size()) return std::to_string(links.size()) + " links for six fields";
    std::size_t focused = 0;  // the field with the focus, from 1; none yet
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (links[i].empty()) continue;
        const std::string y = std::to_string(fields[i]);
        if (!xdotool({"mousemove", "--sync", cx, y, "click", "1"}) ||
            !xdotool({"type", "--delay", "5", links[i]})) {
            return "cannot type link " + std::to_string(i + 1);
        }
        focused = i + 1;
    }
    // With no link typed the focus could be anywhere, so the first field is clicked to give the
    // Tab count a known start.
    if (focused == 0) {
        if (!xdotool({"mousemove", "--sync", cx, std::to_string(fields[0]), "click", "1"})) {
            return "cannot click the first field";
        }
        focused = 1;
    }
    // Tab from the field with the focus reaches the button.
    std::vector<std::string> keys{"key"};
    // From field 1 it takes six Tabs to reach the button, from field 6 just one. With links {"",
    // "x"} the focus is in field 2 and five are sent.
    for (std::size_t field = focused; field <= 6; ++field) keys.push_back("Tab");
    keys.push_back(pressKey);
    return xdotool(keys) ? "" : "cannot press the button";
}

// `lastField` is the field, counted from 1, in which the caller expects the focus after the paste.
// For 3, four Tabs lead through fields 4, 5 and 6 to the button; a wrong value would press the key
// somewhere else.
std::string ProgramRun::pasteAndPress(const std::string& text, std::size_t lastField) {
    std::vector<int> fields;
    int centre = 0;
    if (std::string failed = findFields(fields, centre); !failed.empty()) return failed;
    // xclip holds the clipboard for as long as it runs, in the foreground.
    test::SubprocessOptions holding;
    holding.environment = {"DISPLAY=" + x_.display()};
    holding.output = holding.error = test::Redirect::null();
    test::Subprocess owner({"xclip", "-quiet", "-selection", "clipboard", "-in"}, holding);
    owner.write(text);
    // xclip reads its input to the end before it offers the text, so without this close the
    // clipboard would stay as it was.
    owner.closeInput();
    const bool held = test::eventually(
        [&] {
            test::SubprocessOptions reading;
            reading.environment = holding.environment;
            reading.input = reading.error = test::Redirect::null();
            test::Subprocess read({"xclip", "-o", "-selection", "clipboard"}, reading);
            return read.readAll(10s) == text;
        },
        30s);
    if (!held) return "the clipboard does not hold the text";
    if (!xdotool({"mousemove", "--sync", std::to_string(centre), std::to_string(fields[0]), "click",
                  "1"}) ||
        !xdotool({"key", "ctrl+v"})) {
        return "cannot paste into the first field";
    }
    std::vector<std::string> keys{"key"};
    for (std::size_t field = lastField; field <= 6; ++field) keys.push_back("Tab");
    keys.push_back("space");
    const bool pressed = xdotool(keys);
    // Stopped only after the keys are sent: X keeps no copy of the clipboard, and the window asks
    // xclip for the text when it handles ctrl+v.
    owner.stop(5s);
    return pressed ? "" : "cannot press the button";
}

std::vector<AccessibleNode> ProgramRun::accessibleTree(std::chrono::seconds bound) {
    if (!bus_) throw std::logic_error("the run has no accessibility bus");
    test::SubprocessOptions reader;
    reader.environment = {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "DISPLAY=" + x_.display()};
    reader.input = test::Redirect::null();
    reader.error = test::Redirect::null();
    // Debian's python, which has the AT-SPI bindings.
    test::Subprocess dump(
        {"/usr/bin/python3", QUILLMARSH_A11Y_TREE, "quillmarsh", std::to_string(bound.count())},
        reader);
    // The script gets `bound` as its own limit, and the extra minute leaves it time to print the
    // tree. If even that runs out, the caller gets an empty list.
    const std::optional<std::string> text = dump.readAll(bound + 60s);
    std::vector<AccessibleNode> nodes;
    if (!text) return nodes;
    for (const std::string& line : test::splitLines(*text)) {
        // Parsing without exceptions turns a bad line into a discarded value, which is not an
        // object and is skipped. A missing key takes its default below, such as -1 for the depth.
        const nlohmann::json node = nlohmann::json::parse(line, nullptr, false);
        if (!node.is_object()) continue;
        nodes.push_back({node.value("depth", -1), node.value("role", ""), node.value("name", ""),
                         node.value("actions", std::vector<std::string>{}),
                         node.value("description", ""), node.value("text", "")});
    }
    return nodes;
}

// Return goes to whatever has the focus, so the box is focused first. True means that both
// commands succeeded, not that the box has closed.
bool ProgramRun::dismiss(unsigned long box) {
    return runTool({"xdotool", "windowfocus", "--sync", std::to_string(box)}, x_.display()) &&
           runTool({"xdotool", "key", "Return"}, x_.display());
}

// root_ is set once the main window has been found, by waitForWindow() or by a press; before that
// the answer is false. The e2e:: qualifier is needed because this method's name hides the free
// function.
bool ProgramRun::requestClose() {
    return root_ != 0 && e2e::requestClose(x_.display(), root_);
}

// Returns the raw wait status, to be read with WIFEXITED and its kin: exit code 3 arrives as 768.
// A result of -1 means that the program had to be killed at the bound, or that its exit was
// awaited before.
int ProgramRun::awaitExit(std::chrono::seconds bound) {
    if (exited_) return -1;
    int status = -1;
    // Polled often: bench/exit times the exit with it.
    const auto until = std::chrono::steady_clock::now() + bound;
    bool ended = false;
    // waitpid is tried before the clock is looked at, so even a bound of zero notices a program
    // that has already ended.
    while (!(ended = waitpid(program_, &status, WNOHANG) == program_) &&
           std::chrono::steady_clock::now() < until) {
        watch();
        std::this_thread::sleep_for(2ms);
    }
    if (!ended) {
        kill(program_, SIGKILL);
        waitpid(program_, nullptr, 0);
        status = -1;
    }
    // From here on the pid is reaped and may be reused; the destructor and waitForWindow() check
    // this flag before they use it.
    exited_ = true;
    return status;
}

// Lists processes of this run that are still alive, found by descent from the test process or by
// the marker. Each call also reaps ended orphans, so a test can poll it until the list is empty.
std::vector<std::string> ProgramRun::leftBehind() {
    const test::ProcessTable living = test::livingProcessTable();
    const pid_t self = getpid();
    std::vector<std::string> left;
    for (const auto& [pid, p] : living) {
        if (pid == self) continue;
        // Below the test, but not below its own X server or fixture site.
        const std::optional<pid_t> up = test::childOnTheWay(living, self, pid);
        // `up` is the test's direct child through which `pid` descends. The program's own branch
        // counts while its exit has not been awaited; after that its pid no longer identifies it.
        const bool ours = up && !helpers_.contains(*up) && !anotherRunOwns(this, *up) &&
                          (*up != program_ || !exited_);
        if (ours || carries(pid, marker_)) left.push_back(describe(pid));
    }
    // Orphans that came here and ended are ours to reap.
    for (const pid_t child : childrenOf(self)) {
        // The program is left out because reaping it here would take the status that awaitExit()
        // returns. WNOHANG keeps a child that is still running from blocking the call.
        if (!helpers_.contains(child) && child != program_ && !anotherRunOwns(this, child)) {
            waitpid(child, nullptr, WNOHANG);
        }
    }
    return left;
}

}  // namespace quillmarsh::e2e
