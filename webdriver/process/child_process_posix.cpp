#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "support/proc_stat.h"
#include "webdriver/error.h"
#include "webdriver/process/child_process.h"

extern char** environ;

namespace quillmarsh::webdriver {

namespace {

// A long-running driver's log may be large: only its tail is read.
constexpr off_t kOutputTail = off_t{64} * 1024;

std::string readTail(int fd) {
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) return {};
    const off_t start = info.st_size > kOutputTail ? info.st_size - kOutputTail : 0;
    std::string text(static_cast<std::size_t>(info.st_size - start), '\0');
    const ssize_t got = pread(fd, text.data(), text.size(), start);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

std::string describeExit(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Whether a process of group `group` other than `except` runs, zombies not counted.
bool groupHasMember(pid_t group, pid_t except) {
    if (kill(-group, 0) != 0 && errno == ESRCH) return false;  // the cheap answer, mostly
    // When members cannot be told apart, the group counts as in use, but the
    // leader alone does not count as others.
    const bool unknown = except != group;
    const std::vector<support::ProcessStat> living = support::livingProcesses();
    if (living.empty()) return unknown;  // no /proc to read
    return std::any_of(living.begin(), living.end(), [&](const support::ProcessStat& p) {
        return p.group == group && p.pid != except;
    });
}

}  // namespace

struct ChildProcess::Platform {
    pid_t pid = 0;
    // Held while the descriptor is read or closed, so that a read never meets
    // a number that was closed and given to another file meanwhile.
    mutable std::mutex outputMutex;
    int outputFd = -1;  // the unlinked file that holds its stdout and stderr
    bool reaped = false;
    int status = 0;  // once reaped

    bool reap() {
        if (reaped) return true;
        int result = 0;
        const pid_t done = waitpid(pid, &result, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            reaped = true;
            status = result;
        }
        return reaped;
    }
};

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& path,
                                                  const std::vector<std::string>& args) {
    const char* tmp = getenv("TMPDIR");
    const bool fromEnvironment = tmp != nullptr && *tmp != '\0';
    const std::string folder = fromEnvironment ? tmp : "/tmp";
    std::string pattern = folder + "/quillmarsh-driver-XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        // Named as the user set it, so that a stale TMPDIR is seen for what it is.
        const std::string where = fromEnvironment ? "TMPDIR " + folder : folder;
        throw Error(Error::Kind::Launch, "cannot create the output file for " + path + " in " +
                                             where + ": " + std::strerror(errno));
    }
    unlink(pattern.c_str());  // lives only as long as the descriptors

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that stopping it reaches the browsers it starts.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        close(fd);
        throw Error(Error::Kind::Launch, "cannot start " + path + ": " + std::strerror(rc));
    }
    auto platform = std::make_unique<Platform>();
    platform->pid = pid;
    platform->outputFd = fd;
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(platform)));
}

ChildProcess::ChildProcess(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}

ChildProcess::~ChildProcess() {
    killGroup();
    closeOutput();
}

long ChildProcess::id() const {
    return platform_->pid;
}

std::string ChildProcess::output() const {
    std::lock_guard lock(platform_->outputMutex);
    return readTail(platform_->outputFd);
}

bool ChildProcess::exited(std::string* how) {
    if (!platform_->reap()) return false;
    if (how != nullptr) *how = describeExit(platform_->status);
    return true;
}

bool ChildProcess::othersInGroup() {
    return groupHasMember(platform_->pid, platform_->pid);
}

bool ChildProcess::groupEnded() {
    // Until it is collected, the child is a member of its group even once it has ended.
    return platform_->reap() && !groupHasMember(platform_->pid, 0);
}

// Once the group is empty and the child collected, its id may be given to
// another group: never signal that. While a member runs, the id stays taken.
void ChildProcess::terminateGroup() {
    if (groupEnded()) return;
    kill(-platform_->pid, SIGTERM);
}

void ChildProcess::killGroup() {
    if (groupEnded()) return;
    kill(-platform_->pid, SIGKILL);
    if (!platform_->reaped) {
        waitpid(platform_->pid, &platform_->status, 0);
        platform_->reaped = true;
    }
}

void ChildProcess::closeOutput() {
    std::lock_guard lock(platform_->outputMutex);
    if (platform_->outputFd >= 0) close(platform_->outputFd);
    platform_->outputFd = -1;
}

bool namesPath(std::string_view name) {
    return name.find('/') != std::string_view::npos;
}

const char* const kExecutableSearched = "on PATH";

std::string executableName(std::string name) {
    return name;
}

std::string findExecutable(std::string_view name) {
    const std::string wanted(name);
    if (wanted.empty()) return {};
    if (namesPath(wanted)) return access(wanted.c_str(), X_OK) == 0 ? wanted : "";
    const char* path = getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + wanted;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace quillmarsh::webdriver
