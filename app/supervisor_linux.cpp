#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/process_setup.h"
#include "app/supervisor.h"
#include "support/console.h"
#include "support/proc_stat.h"

namespace quillmarsh::app {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Time for what is left to end on a TERM before it gets KILL, and for KILL to
// take effect; a process stuck in the kernel is then given up on, so the
// program's end never hangs on one.
constexpr auto kGrace = 2s;
constexpr auto kKillBound = 5s;

// Whether ancestor stands in pid's line of parents. A line longer than any real one is a
// loop of pids being reused while it is read, and no answer.
bool isBelow(pid_t ancestor, pid_t pid) {
    for (int step = 0; step < 4096 && pid > 1; ++step) {
        const std::optional<support::ProcessStat> entry = support::readProcStat(pid);
        if (!entry) return false;
        if (entry->parent == ancestor) return true;
        pid = entry->parent;
    }
    return false;
}

}  // namespace

bool signalIfBelow(pid_t ancestor, pid_t pid, int sig) {
    // The system calls themselves: glibc 2.36's <sys/pidfd.h> declares its wrappers for C only.
    const auto held = static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
    if (held < 0) {
        // Kernels before 5.3: only the check, as near to the signal as can be.
        return errno == ENOSYS && isBelow(ancestor, pid) && kill(pid, sig) == 0;
    }
    const bool sent =
        isBelow(ancestor, pid) && syscall(SYS_pidfd_send_signal, held, sig, nullptr, 0U) == 0;
    close(held);
    return sent;
}

namespace {

// Every live process below this one, at this moment.
std::vector<pid_t> liveDescendants() {
    std::multimap<pid_t, pid_t> byParent;
    for (const support::ProcessStat& entry : support::livingProcesses()) {
        byParent.emplace(entry.parent, entry.pid);
    }
    std::vector<pid_t> live;
    std::vector<pid_t> parents{getpid()};
    std::set<pid_t> seen;
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto [first, last] = byParent.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (!seen.insert(it->second).second) continue;
            parents.push_back(it->second);
            live.push_back(it->second);
        }
    }
    return live;
}

// Orphans come back to a subreaper and are its to reap. Returns the status of
// `watched` when it was among them.
bool reapChildren(pid_t watched, int& status) {
    bool found = false;
    int result = 0;
    for (pid_t done; (done = waitpid(-1, &result, WNOHANG)) > 0;) {
        if (done == watched) {
            status = result;
            found = true;
        }
    }
    return found;
}

bool hasChildren() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

void pause10ms() {
    timespec pause{0, 10'000'000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// TERM for each, once; then KILL for what is still there after the grace.
// Processes started meanwhile are found on the next round.
void endDescendants() {
    const auto killAt = Clock::now() + kGrace;
    const auto giveUpAt = killAt + kKillBound;
    std::set<pid_t> termed;
    int ignored = 0;
    while (true) {
        reapChildren(0, ignored);
        // Every descendant still alive is a child of ours or below one, orphans
        // included, so with no child there is nothing to look for in /proc.
        if (!hasChildren()) return;
        const std::vector<pid_t> left = liveDescendants();
        if (left.empty()) return;
        const bool late = Clock::now() >= killAt;
        const pid_t self = getpid();
        for (const pid_t pid : left) {
            if (late) {
                signalIfBelow(self, pid, SIGKILL);
            } else if (termed.insert(pid).second) {
                signalIfBelow(self, pid, SIGTERM);
                signalIfBelow(self, pid, SIGCONT);  // a stopped process would not act on the TERM
            }
        }
        if (Clock::now() >= giveUpAt) return;
        pause10ms();
    }
}

// Ends as the child ended.
int passOn(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    // A core, if any, is the child's; this process has nothing worth one.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    raiseDefault(sig);
    return 128 + sig;  // only when the signal could not end this process
}

// A folder of this run's own in the temporary folder, private to the user, for all the
// window and what it starts put there (the browsers' profiles above all): made here, so that
// it goes with the run however the window ends. Empty when it cannot be made.
std::string makeRunFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmarsh-run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

void removeRunFolder(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ignored;  // what cannot be removed stays
    std::filesystem::remove_all(folder, ignored);
}

int supervise(pid_t child, const sigset_t& handled, const std::string& runFolder) {
    int status = 0;
    while (true) {
        siginfo_t info;
        const int sig = sigwaitinfo(&handled, &info);
        if (sig < 0) continue;  // EINTR
        if (sig != SIGCHLD) {
            kill(child, sig);
            continue;
        }
        if (reapChildren(child, status)) break;
    }
    endDescendants();
    removeRunFolder(runFolder);
    return passOn(status);
}

}  // namespace

int runSupervised(const std::function<int()>& window) {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0) {
        support::printErrorLine(std::string("quillmarsh: cannot watch over the browsers: ") +
                                std::strerror(errno));
        return window();
    }
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&handled, sig);
    sigset_t previous;
    // Blocked before the fork, so that none is lost before the loop waits for it.
    sigprocmask(SIG_BLOCK, &handled, &previous);

    const std::string runFolder = makeRunFolder();
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        removeRunFolder(runFolder);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        prctl(PR_SET_CHILD_SUBREAPER, 0L, 0L, 0L, 0L);
        support::printErrorLine(std::string("quillmarsh: cannot watch over the browsers: ") +
                                std::strerror(error));
        return window();
    }
    if (child == 0) {
        // Should the supervisor itself be killed, the window ends its browsers and goes.
        prctl(PR_SET_PDEATHSIG, SIGTERM, 0L, 0L, 0L);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (getppid() != parent) raise(SIGTERM);  // it was gone before the line above
        // What the window and the browsers put in the temporary folder goes into the run's.
        if (!runFolder.empty()) {
            setenv("TMPDIR", runFolder.c_str(), 1);
            setenv(kRunFolderVariable, runFolder.c_str(), 1);
        } else {
            unsetenv(kRunFolderVariable);
        }
        return window();
    }
    return supervise(child, handled, runFolder);
}

}  // namespace quillmarsh::app
