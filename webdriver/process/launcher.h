#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webdriver/http/transport.h"
#include "webdriver/process/child_process.h"
#include "webdriver/process/driver_dialect.h"
#include "webdriver/process/port.h"
#include "webdriver/process/registry.h"

namespace quillmarsh::webdriver {

// How long a browser may take to end on its own after Delete Session, before
// its driver's group is ended.
inline constexpr std::chrono::milliseconds kBrowserSettle{3000};

// A WebDriver server process of our own, with everything it starts kept in a
// group of its own: a process group on POSIX, a Job object on Windows. It is
// registered from its start until it is stopped.
class RemoteEnd final : public OwnedRemoteEnd {
public:
    // Finds `executable` (a name on PATH, or a path), starts it and waits until
    // /status answers (Firefox itself: until it says where its BiDi server
    // listens), within bounds.ready. `ownedDirectory`, when given, is removed
    // once the group has ended, also when the launch fails. `environment` goes over the
    // one it inherits. Throws Error of kind Launch.
    static std::shared_ptr<RemoteEnd> launch(const DriverKind& kind, const std::string& executable,
                                             const std::vector<std::string>& extraArgs,
                                             const Bounds& bounds,
                                             const std::filesystem::path& ownedDirectory = {},
                                             const std::vector<EnvironmentEntry>& environment = {});
    ~RemoteEnd() override;
    RemoteEnd(const RemoteEnd&) = delete;
    RemoteEnd& operator=(const RemoteEnd&) = delete;

    std::string url() const override;  // "http://127.0.0.1:N"; Firefox itself "ws://127.0.0.1:N"
    int port() const { return port_; }
    // Its process id; on POSIX also the id of its process group.
    long processId() const override { return pid_; }
    bool running() override;
    // Ends the whole group and unregisters it. Idempotent. After Delete Session
    // the rest of the group first has up to kBrowserSettle to end on its own;
    // then on POSIX the group gets TERM, a short grace, then KILL; on Windows
    // the Job object is terminated.
    void stop(SessionDeleted deleted = SessionDeleted::No) override;

private:
    // What waiting for a new driver came to.
    enum class Readiness { Ready, PortTaken, Exited, TimedOut, Unguarded };

    RemoteEnd(std::string path, const DriverKind& kind, std::unique_ptr<ChildProcess> process,
              ReservedPort port, std::filesystem::path ownedDirectory);
    static std::shared_ptr<RemoteEnd> start(const std::string& path, const DriverKind& kind,
                                            const std::vector<std::string>& extraArgs,
                                            const std::filesystem::path& ownedDirectory,
                                            const std::vector<EnvironmentEntry>& environment);
    Readiness awaitReady(Transport& probe, std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void failLaunch(Readiness outcome, std::chrono::milliseconds bound);
    bool exited(std::string* how = nullptr);
    void endGroup(SessionDeleted deleted);

    const std::string path_;
    const DriverKind kind_;
    std::mutex mutex_;  // held by whoever calls process_, output() excepted
    const std::unique_ptr<ChildProcess> process_;
    const long pid_;
    const int chosenPort_;                  // 0 unless the port is ours to choose
    ReservedPort reserved_;                 // chosenPort_, kept from our other drivers until stop
    std::atomic<int> port_;                 // 0 until the driver has said where it listens
    std::filesystem::path ownedDirectory_;  // removed once the group has ended
    bool stopped_ = false;
};

}  // namespace quillmarsh::webdriver
