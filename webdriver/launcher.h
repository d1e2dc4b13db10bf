#pragma once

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

// A WebDriver server process of our own, in a process group of its own.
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
    long processId() const { return pid_; }  // also the id of its process group
    bool running();
    std::string lastLines(std::size_t count) const;
    // Ends the whole process group: TERM, a short grace, then KILL. Idempotent.
    // `settle`: first wait up to that long for the rest of the group to end
    // on its own (after Delete Session).
    void stop(std::chrono::milliseconds settle = std::chrono::milliseconds(0));

private:
    RemoteEnd(std::string name, long pid, int outputFd, int port);
    bool reapLocked(int* status);

    std::string name_;
    long pid_;
    int outputFd_;  // the unlinked file that holds its stdout and stderr
    int port_;
    std::string url_;
    std::mutex mutex_;
    bool reaped_ = false;
    bool stopped_ = false;
};

// The path of `name` as found on PATH, or `name` itself when it holds a '/';
// empty when there is no such executable.
std::string findExecutable(std::string_view name);

}  // namespace quillmarsh::webdriver
