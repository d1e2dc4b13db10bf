#include "webdriver/process/launcher.h"

#include <algorithm>
#include <thread>

#include "support/text.h"
#include "webdriver/error.h"
#include "webdriver/http/command.h"
#include "webdriver/process/registry.h"

namespace quillmarsh::webdriver {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAddressInUseAttempts = 8;
// How long the group has to end after TERM before it is killed.
constexpr auto kTerminateGrace = 2000ms;

// Pauses between looks at a starting driver: short at first, as a driver is
// mostly ready within milliseconds of its start, then longer.
class Backoff {
public:
    void restart() { pause_ = kFirst; }
    void wait() {
        std::this_thread::sleep_for(pause_);
        pause_ = std::min(pause_ * 3 / 2, kLongest);
    }

private:
    static constexpr std::chrono::microseconds kFirst{5000};
    static constexpr std::chrono::microseconds kLongest{50'000};
    std::chrono::microseconds pause_ = kFirst;
};

std::string tailLines(const std::string& text, std::size_t count) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    std::size_t begin = end;
    for (std::size_t lines = 0; begin > 0; --begin) {
        if (text[begin - 1] == '\n' && ++lines == count) break;
    }
    return text.substr(begin, end - begin);
}

std::string lastOutput(const ChildProcess& process) {
    const std::string tail = oneLine(tailLines(process.output(), 5), 600);
    return tail.empty() ? std::string("(none)") : tail;
}

std::string resolve(const std::string& executable) {
    std::string path = findExecutable(executable);
    if (path.empty()) {
        throw Error::launch(
            LaunchFailure::NotFound,
            "cannot start the WebDriver server: " + executable +
                (namesPath(executable) ? std::string(" does not exist or is not executable")
                                       : std::string(" was not found ") + kExecutableSearched));
    }
    return path;
}

// Best effort: what cannot be removed stays in the temporary folder.
void removeDirectory(const std::filesystem::path& directory) {
    if (directory.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

}  // namespace

RemoteEnd::RemoteEnd(std::string path, const DriverKind& kind,
                     std::unique_ptr<ChildProcess> process, ReservedPort port,
                     std::filesystem::path ownedDirectory)
    : path_(std::move(path)),
      kind_(kind),
      process_(std::move(process)),
      pid_(process_->id()),
      chosenPort_(port.number()),
      reserved_(std::move(port)),
      port_(0),
      ownedDirectory_(std::move(ownedDirectory)) {}

RemoteEnd::~RemoteEnd() {
    // Not registered any more: the registry holds a reference while it is.
    endGroup(SessionDeleted::No);
}

std::shared_ptr<RemoteEnd> RemoteEnd::launch(const DriverKind& kind, const std::string& executable,
                                             const std::vector<std::string>& extraArgs,
                                             const Bounds& bounds,
                                             const std::filesystem::path& ownedDirectory,
                                             const std::vector<EnvironmentEntry>& environment) {
    std::string path;
    try {
        path = resolve(executable);
    } catch (...) {
        removeDirectory(ownedDirectory);
        throw;
    }
    const auto deadline = Clock::now() + bounds.ready;
    // Before anything is started: without a transport there is no talking to it.
    const auto probe = makeTransport(Bounds::forProbe());
    for (int attempt = 1;; ++attempt) {
        auto remote = start(path, kind, extraArgs, ownedDirectory, environment);
        const Readiness outcome = remote->awaitReady(*probe, deadline);
        if (outcome == Readiness::Ready) return remote;
        // Someone took the port between our choice and its bind; a driver that chooses
        // its own may race too (chromedriver binds IPv6 first, then the same port on IPv4).
        if (outcome == Readiness::PortTaken && attempt < kAddressInUseAttempts) {
            remote->stop();
            // The stop took the owned folder with it. Only a driver's own temporary folder
            // is owned where ports are retried, and it was empty: the next attempt gets an
            // empty one again.
            if (!ownedDirectory.empty()) {
                std::error_code ignored;  // then the attempt fails and says why
                std::filesystem::create_directory(ownedDirectory, ignored);
                std::filesystem::permissions(ownedDirectory, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, ignored);
            }
            continue;
        }
        remote->failLaunch(outcome, bounds.ready);
    }
}

std::shared_ptr<RemoteEnd> RemoteEnd::start(const std::string& path, const DriverKind& kind,
                                            const std::vector<std::string>& extraArgs,
                                            const std::filesystem::path& ownedDirectory,
                                            const std::vector<EnvironmentEntry>& environment) {
    std::unique_ptr<ChildProcess> process;
    ReservedPort port;
    try {
        if (kind.portIsOurs) port = ReservedPort::choose();
        process =
            ChildProcess::start(path, driverArguments(kind, port.number(), extraArgs), environment);
    } catch (...) {
        removeDirectory(ownedDirectory);
        throw;
    }
    // From here the process is ours to stop: RemoteEnd's destructor does it.
    std::shared_ptr<RemoteEnd> remote(
        new RemoteEnd(path, kind, std::move(process), std::move(port), ownedDirectory));
    registerRemoteEnd(remote);
    return remote;
}

RemoteEnd::Readiness RemoteEnd::awaitReady(Transport& probe, Clock::time_point deadline) {
    Backoff pause;
    while (true) {
        if (exited()) {
            return saysAddressInUse(process_->output()) ? Readiness::PortTaken : Readiness::Exited;
        }
        const int port = announcedPort(kind_, process_->output(), chosenPort_);
        if (port != 0) {
            if (port_ == 0) {
                // A loader that could not take the guard says so and goes on without it.
                if (process_->guardMissing()) return Readiness::Unguarded;
                port_ = port;
                pause.restart();  // its word that it listens: ask at once, then often
            }
            // Firefox prints the line once its server listens, and has no /status before
            // a WebSocket is open.
            if (kind_.bidi) return Readiness::Ready;
            try {
                sendCommand(probe, url(), Command::Status);
                if (running()) return Readiness::Ready;
                continue;  // died just now: reported above
            } catch (const Error&) {
                // not listening yet, or not answering yet
            }
        }
        if (Clock::now() >= deadline) return Readiness::TimedOut;
        pause.wait();
    }
}

void RemoteEnd::failLaunch(Readiness outcome, std::chrono::milliseconds bound) {
    std::string how;
    exited(&how);
    const std::string output = lastOutput(*process_);
    stop();
    if (outcome == Readiness::Unguarded) {
        throw Error::launch(LaunchFailure::Unguarded,
                            "the WebDriver server " + path_ +
                                " started without its guard, which keeps other users of this "
                                "computer out of it, and was ended; its last output: " +
                                output);
    }
    if (outcome == Readiness::TimedOut) {
        throw Error::launch(LaunchFailure::NotReady,
                            "the WebDriver server " + path_ + " was not ready within " +
                                support::secondsText(bound) + "; its last output: " + output);
    }
    throw Error::launch(LaunchFailure::Exited, "the WebDriver server " + path_ +
                                                   " exited before it was ready (" + how +
                                                   "); its last output: " + output);
}

std::string RemoteEnd::url() const {
    const char* scheme = kind_.bidi ? "ws" : "http";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_.load());
}

bool RemoteEnd::exited(std::string* how) {
    std::lock_guard lock(mutex_);
    return process_->exited(how);
}

bool RemoteEnd::running() {
    return !exited();
}

void RemoteEnd::stop(SessionDeleted deleted) {
    endGroup(deleted);
    unregisterRemoteEnd(this);
}

void RemoteEnd::endGroup(SessionDeleted deleted) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // After Delete Session the driver ends its browser; stopping the driver
    // before the browser has gone orphans the browser's helpers.
    if (deleted == SessionDeleted::Yes) {
        const auto settled = Clock::now() + kBrowserSettle;
        while (Clock::now() < settled && process_->othersInGroup()) {
            std::this_thread::sleep_for(10ms);
        }
    }
    process_->terminateGroup();
    const auto grace = Clock::now() + kTerminateGrace;
    while (!process_->groupEnded() && Clock::now() < grace) std::this_thread::sleep_for(10ms);
    process_->killGroup();
    reserved_.release();
    process_->closeOutput();
    // Only now: a browser still running may write into its profile.
    removeDirectory(ownedDirectory_);
}

}  // namespace quillmarsh::webdriver
