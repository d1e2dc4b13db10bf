#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/proc_stat.h"
#include "webdriver/error.h"
#include "webdriver/process/accept_guard.h"
#include "webdriver/process/child_process.h"

extern char** environ;

namespace quillmarsh::webdriver {

namespace {

// A long-running driver's or browser's output may have no end: only its tail is kept.
constexpr std::size_t kOutputTail = std::size_t{64} * 1024;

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
    std::filesystem::path guard;  // the accept guard it was started with
    // Its stdout and stderr come through a pipe, read by a thread of its own into a
    // bounded tail: a child that writes without end fills neither memory nor a disk.
    int outputFd = -1;         // the pipe's read end
    int stopFd[2] = {-1, -1};  // written to when the reader is to stop
    std::thread reader;
    mutable std::mutex outputMutex;
    std::string tail;      // under outputMutex
    bool drained = false;  // under outputMutex: the reader has stopped
    std::condition_variable drainedChanged;
    bool drainAwaited = false;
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

    // Until the child and all that share its output have closed it, or until stopped.
    void readOutput() {
        struct Drained {
            Platform& platform;
            ~Drained() {
                const std::lock_guard lock(platform.outputMutex);
                platform.drained = true;
                platform.drainedChanged.notify_all();
            }
        } onStop{*this};
        std::vector<char> chunk(16 * 1024);
        while (true) {
            pollfd watched[2] = {{outputFd, POLLIN, 0}, {stopFd[0], POLLIN, 0}};
            if (poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[1].revents != 0) return;
            const ssize_t got = read(outputFd, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            const std::lock_guard lock(outputMutex);
            tail.append(chunk.data(), static_cast<std::size_t>(got));
            // Dropped in steps, so that a steady stream costs no copy per read.
            if (tail.size() > 2 * kOutputTail) tail.erase(0, tail.size() - kOutputTail);
        }
    }

    // Once the child has ended, what it wrote last is still in the pipe: a moment for the
    // reader to take it, so that a message quoting the output has its end.
    void awaitDrained() {
        if (drainAwaited) return;
        drainAwaited = true;
        std::unique_lock lock(outputMutex);
        drainedChanged.wait_for(lock, std::chrono::seconds(2), [this] { return drained; });
    }

    void stopReading() {
        if (reader.joinable()) {
            const char one = 1;
            while (write(stopFd[1], &one, 1) < 0 && errno == EINTR) {
            }
            reader.join();
        }
        for (int* fd : {&outputFd, &stopFd[0], &stopFd[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }
};

namespace {

// This process's environment with `over` in place of the variables it names.
std::vector<std::string> environmentWith(const std::vector<EnvironmentEntry>& over) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(
            over.begin(), over.end(), [&](const EnvironmentEntry& e) { return e.name == name; });
        if (!replaced) entries.emplace_back(text);
    }
    for (const EnvironmentEntry& e : over) entries.push_back(e.name + "=" + e.value);
    return entries;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& path,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<EnvironmentEntry>& given) {
    // Every child with the accept guard, or none at all: its ports would be open to every
    // user of this computer.
    const std::filesystem::path guard = acceptGuardLibrary();
    if (const std::string problem = acceptGuardProblem(guard); !problem.empty()) {
        throw Error::launch(LaunchFailure::Unguarded,
                            "cannot start " + path + " safely: " + problem);
    }
    std::vector<EnvironmentEntry> environment = given;
    const auto preload =
        std::find_if(environment.begin(), environment.end(),
                     [](const EnvironmentEntry& e) { return e.name == "LD_PRELOAD"; });
    if (preload != environment.end()) {
        preload->value = preloadWith(guard, preload->value.c_str());
    } else {
        environment.push_back({"LD_PRELOAD", preloadWith(guard, getenv("LD_PRELOAD"))});
    }

    int output[2] = {-1, -1};
    auto platform = std::make_unique<Platform>();
    platform->guard = guard;
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(platform->stopFd, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int fd : {output[0], output[1]}) {
            if (fd >= 0) close(fd);
        }
        platform->stopReading();
        throw Error(Error::Kind::Launch,
                    "cannot make the output pipe for " + path + ": " + std::strerror(error));
    }
    const int fd = output[1];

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
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::vector<std::string> entries = environmentWith(environment);
    std::vector<char*> envp;
    for (const std::string& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fd);  // the child's now
    platform->outputFd = output[0];
    if (rc != 0) {
        platform->stopReading();
        throw Error(Error::Kind::Launch, "cannot start " + path + ": " + std::strerror(rc));
    }
    platform->pid = pid;
    Platform* reading = platform.get();
    try {
        // A plain thread, so it takes no number from the program's thread names.
        platform->reader = std::thread([reading] { reading->readOutput(); });
    } catch (const std::system_error&) {
        // Unread, the pipe would fill and stop the child: it is ended at once.
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        platform->stopReading();
        throw Error(Error::Kind::Launch, "cannot start " + path + ": no thread to read its output");
    }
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
    const std::string& tail = platform_->tail;
    return tail.size() > kOutputTail ? tail.substr(tail.size() - kOutputTail) : tail;
}

bool ChildProcess::exited(std::string* how) {
    if (!platform_->reap()) return false;
    platform_->awaitDrained();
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

bool ChildProcess::guardMissing() {
    return !mapsLibrary(platform_->pid, platform_->guard);
}

void ChildProcess::closeOutput() {
    platform_->stopReading();
    std::lock_guard lock(platform_->outputMutex);
    platform_->tail.clear();
    platform_->tail.shrink_to_fit();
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
