#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webdriver/child_process.h"
#include "webdriver/driver_dialect.h"
#include "webdriver/port.h"
#include "webdriver/transport.h"

namespace quillmarsh::webdriver {

// A WebDriver server process of our own, with everything it starts kept in a
// group of its own: a process group on POSIX, a Job object on Windows.
class RemoteEnd {
public:
    // Finds `executable` (a name on PATH, or a path), starts it and waits until
    // /status answers, within bounds.ready. Throws Error of kind Launch.
    static std::shared_ptr<RemoteEnd> launch(DriverKind kind, const std::string& executable,
                                             const std::vector<std::string>& extraArgs,
                                             const Bounds& bounds);
    ~RemoteEnd();
    RemoteEnd(const RemoteEnd&) = delete;
    RemoteEnd& operator=(const RemoteEnd&) = delete;

    std::string url() const;  // "http://127.0.0.1:N"
    int port() const { return port_; }
    // Its process id; on POSIX also the id of its process group.
    long processId() const { return pid_; }
    bool running();
    // Ends the whole group: on POSIX TERM, a short grace, then KILL; on Windows
    // the Job object is terminated. Idempotent. `settle`: first wait up to that
    // long for the rest of the group to end on its own (after Delete Session).
    void stop(std::chrono::milliseconds settle = std::chrono::milliseconds(0));

private:
    // What waiting for a new driver came to.
    enum class Readiness { Ready, PortTaken, Exited, TimedOut };

    RemoteEnd(std::string path, DriverKind kind, std::unique_ptr<ChildProcess> process,
              ReservedPort port);
    static std::shared_ptr<RemoteEnd> start(const std::string& path, DriverKind kind,
                                            const std::vector<std::string>& extraArgs);
    Readiness awaitReady(std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void failLaunch(Readiness outcome, std::chrono::milliseconds bound);
    bool exited(std::string* how = nullptr);

    const std::string path_;
    const DriverKind kind_;
    std::mutex mutex_;  // held by whoever calls process_, output() excepted
    const std::unique_ptr<ChildProcess> process_;
    const long pid_;
    ReservedPort reserved_;
    std::atomic<int> port_;  // 0 until the driver has said where it listens
    bool stopped_ = false;
};

}  // namespace quillmarsh::webdriver
