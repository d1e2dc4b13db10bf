#include "webdriver/launcher.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "webdriver/error.h"
#include "webdriver/registry.h"

extern char** environ;

namespace quillmarsh::webdriver {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAddressInUseAttempts = 8;

std::string readAll(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return {};
    // Only the tail matters; a long-running driver's log may be large.
    const off_t limit = 64 * 1024;
    off_t start = info.st_size > limit ? info.st_size - limit : 0;
    std::string text(static_cast<std::size_t>(info.st_size - start), '\0');
    ssize_t got = pread(fd, text.data(), text.size(), start);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

std::string tailLines(const std::string& text, std::size_t count) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    std::size_t begin = end;
    for (std::size_t lines = 0; begin > 0; --begin) {
        if (text[begin - 1] == '\n' && ++lines == count) break;
    }
    return text.substr(begin, end - begin);
}

std::string describeExit(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

std::string seconds(std::chrono::milliseconds span) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(span.count()) / 1000.0);
    return text;
}

// Ports chosen for our geckodrivers that are still in use, so that two of ours
// launched at once never try the same one.
std::mutex gChosenPortsMutex;
std::set<int> gChosenPorts;

int chooseFreePort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0) break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        close(sock);
        if (port == 0) break;
        std::lock_guard lock(gChosenPortsMutex);
        if (gChosenPorts.insert(port).second) return port;
    }
    throw Error(Error::Kind::Launch, "no free port on 127.0.0.1 for the WebDriver server");
}

void releasePort(int port) {
    std::lock_guard lock(gChosenPortsMutex);
    gChosenPorts.erase(port);
}

int chromedriverPort(const std::string& output) {
    static constexpr std::string_view kMarker = "started successfully on port ";
    auto at = output.find(kMarker);
    if (at == std::string::npos) return 0;
    int port = 0;
    for (std::size_t i = at + kMarker.size();
         i < output.size() && output[i] >= '0' && output[i] <= '9'; ++i) {
        port = port * 10 + (output[i] - '0');
        if (port > 65535) return 0;
    }
    // Only a whole line counts: the number is followed by its full stop.
    auto after = output.find('.', at + kMarker.size());
    return after == std::string::npos ? 0 : port;
}

struct Spawned {
    pid_t pid;
    int outputFd;
};

Spawned spawn(const std::string& path, const std::vector<std::string>& args) {
    std::string pattern;
    const char* tmp = getenv("TMPDIR");
    pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillmarsh-driver-XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throw Error(Error::Kind::Launch,
                    "cannot create the output file for " + path + ": " + std::strerror(errno));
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
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        close(fd);
        throw Error(Error::Kind::Launch, "cannot start " + path + ": " + std::strerror(rc));
    }
    return {pid, fd};
}

// Whether any live process other than its leader is in the group.
bool othersInGroup(pid_t group) {
#ifdef __linux__
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == group) continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr) continue;
        char buffer[512];
        std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        buffer[got] = '\0';
        const char* close = std::strrchr(buffer, ')');  // the name may hold blanks
        char state = 0;
        long ppid = 0;
        long pgrp = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z') {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
#else
    (void)group;
    return false;
#endif
}

}  // namespace

std::string findExecutable(std::string_view name) {
    std::string wanted(name);
    if (wanted.empty()) return {};
    if (wanted.find('/') != std::string::npos)
        return access(wanted.c_str(), X_OK) == 0 ? wanted : "";
    const char* path = getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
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

RemoteEnd::RemoteEnd(std::string name, long pid, int outputFd, int port)
    : name_(std::move(name)),
      pid_(pid),
      outputFd_(outputFd),
      port_(port),
      url_("http://127.0.0.1:" + std::to_string(port)) {}

RemoteEnd::~RemoteEnd() {
    stop();
}

std::shared_ptr<RemoteEnd> RemoteEnd::launch(DriverKind kind, const std::string& executable,
                                             const std::vector<std::string>& extraArgs,
                                             const Bounds& bounds) {
    const std::string path = findExecutable(executable);
    if (path.empty()) {
        throw Error(Error::Kind::Launch, "cannot start the WebDriver server: " + executable +
                                             (executable.find('/') == std::string::npos
                                                  ? " was not found on PATH"
                                                  : " does not exist or is not executable"));
    }
    const auto deadline = Clock::now() + bounds.ready;

    for (int attempt = 1;; ++attempt) {
        int chosenPort = 0;
        std::vector<std::string> args;
        if (kind == DriverKind::Gecko) {
            chosenPort = chooseFreePort();
            args = {"--host",           "127.0.0.1", "--port", std::to_string(chosenPort),
                    "--websocket-port", "0"};
        } else {
            args = {"--port=0"};
        }
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());

        Spawned child{};
        try {
            child = spawn(path, args);
        } catch (...) {
            if (chosenPort != 0) releasePort(chosenPort);
            throw;
        }
        // From here the process is ours to stop: RemoteEnd's destructor does it.
        std::shared_ptr<RemoteEnd> remote(
            new RemoteEnd(path, child.pid, child.outputFd, chosenPort));
        registerRemoteEnd(remote);

        Bounds probeBounds;
        probeBounds.connect = 1000ms;
        probeBounds.total = 2000ms;
        CurlTransport probe(probeBounds);
        bool retry = false;
        while (true) {
            int status = 0;
            bool exited;
            {
                std::lock_guard lock(remote->mutex_);
                exited = remote->reapLocked(&status);
            }
            if (exited) {
                std::string output = readAll(remote->outputFd_);
                if (kind == DriverKind::Gecko && attempt < kAddressInUseAttempts &&
                    (output.find("in use") != std::string::npos ||
                     output.find("AddrInUse") != std::string::npos)) {
                    retry = true;  // someone took the port between our check and its bind
                    break;
                }
                std::string tail = oneLine(tailLines(output, 5), 600);
                remote->stop();
                unregisterRemoteEnd(remote.get());
                throw Error(Error::Kind::Launch, "the WebDriver server " + path +
                                                     " exited before it was ready (" +
                                                     describeExit(status) + "); its last output: " +
                                                     (tail.empty() ? std::string("(none)") : tail));
            }
            if (remote->port_ == 0) {
                int port = chromedriverPort(readAll(remote->outputFd_));
                if (port != 0) {
                    remote->port_ = port;
                    remote->url_ = "http://127.0.0.1:" + std::to_string(port);
                }
            }
            if (remote->port_ != 0) {
                try {
                    interpretResponse(probe.send(Method::Get, remote->url_ + "/status", ""),
                                      "Status");
                    if (remote->running()) return remote;
                    continue;  // died just now: reported above
                } catch (const Error&) {
                    // not listening yet, or not answering yet
                }
            }
            if (Clock::now() >= deadline) {
                std::string tail = oneLine(tailLines(readAll(remote->outputFd_), 5), 600);
                remote->stop();
                unregisterRemoteEnd(remote.get());
                throw Error(Error::Kind::Launch, "the WebDriver server " + path +
                                                     " was not ready within " +
                                                     seconds(bounds.ready) + "; its last output: " +
                                                     (tail.empty() ? std::string("(none)") : tail));
            }
            std::this_thread::sleep_for(50ms);
        }
        if (retry) {
            remote->stop();
            unregisterRemoteEnd(remote.get());
        }
    }
}

bool RemoteEnd::reapLocked(int* status) {
    if (reaped_) return true;
    int result = 0;
    pid_t done = waitpid(static_cast<pid_t>(pid_), &result, WNOHANG);
    if (done == static_cast<pid_t>(pid_) || (done < 0 && errno == ECHILD)) {
        reaped_ = true;
        if (status != nullptr) *status = result;
        return true;
    }
    return false;
}

bool RemoteEnd::running() {
    std::lock_guard lock(mutex_);
    return !reapLocked(nullptr);
}

std::string RemoteEnd::lastLines(std::size_t count) const {
    return tailLines(readAll(outputFd_), count);
}

void RemoteEnd::stop(std::chrono::milliseconds settle) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    const pid_t group = static_cast<pid_t>(pid_);
    // After Delete Session the driver ends its browser; stopping the driver
    // before the browser has gone orphans the browser's helpers.
    const auto settled = Clock::now() + settle;
    while (Clock::now() < settled && othersInGroup(group)) std::this_thread::sleep_for(20ms);
    kill(-group, SIGTERM);
    const auto grace = Clock::now() + 2s;
    while (!reapLocked(nullptr) && Clock::now() < grace) std::this_thread::sleep_for(10ms);
    // Whatever is left of the group (browsers the driver did not end) goes now.
    kill(-group, SIGKILL);
    if (!reaped_) {
        int status = 0;
        waitpid(group, &status, 0);
        reaped_ = true;
    }
    if (port_ != 0) releasePort(port_);
    close(outputFd_);
    outputFd_ = -1;
}

}  // namespace quillmarsh::webdriver
