#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/transport.h"

namespace quillmarsh::webdriver {

// How a remote end is told its port.
enum class DriverKind {
    Gecko,   // --host 127.0.0.1 --port N --websocket-port 0; we choose N, retry when in use
    Chrome,  // --port=0; it prints "ChromeDriver was started successfully on port N."
};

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

    const std::string& url() const { return url_; }  // "http://127.0.0.1:N"
    int port() const { return port_; }
    // Its process id; on POSIX also the id of its process group.
    long processId() const { return pid_; }
    bool running();
    std::string lastLines(std::size_t count) const;
    // Ends the whole group: on POSIX TERM, a short grace, then KILL; on Windows
    // the Job object is terminated. Idempotent. `settle`: first wait up to that
    // long for the rest of the group to end on its own (after Delete Session).
    void stop(std::chrono::milliseconds settle = std::chrono::milliseconds(0));

private:
    struct Process;  // the platform's part: the child, its group, its output

    RemoteEnd(std::string name, std::unique_ptr<Process> process, int port);

    std::string name_;
    std::unique_ptr<Process> process_;
    long pid_;
    int port_;
    std::string url_;
    std::mutex mutex_;
    bool stopped_ = false;
};

// The path of `name` as found on PATH, or `name` itself when it holds a
// directory part ('/', on Windows also '\\' or a drive); empty when there is
// no such executable.
std::string findExecutable(std::string_view name);

}  // namespace quillmarsh::webdriver
