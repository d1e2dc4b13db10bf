#pragma once

#include <string>

namespace quillmarsh::webdriver {

// Whether Delete Session has been answered, so that the browser is already on
// its way out and may be given time to end on its own.
enum class SessionDeleted { No, Yes };

// A remote end this program started (a driver, or Firefox itself), in its own process
// group: what a session and the registry need of it.
class OwnedRemoteEnd {
public:
    virtual ~OwnedRemoteEnd() = default;
    virtual std::string url() const = 0;  // where its sessions are registered
    // Its process id; on POSIX also the id of its process group.
    virtual long processId() const = 0;
    // Whether its own process has not ended yet.
    virtual bool running() = 0;
    // Ends its process group, and unregisters it. Idempotent.
    virtual void stop(SessionDeleted deleted) = 0;
};

// How many times the program has begun ending every remote end it started, and whether it
// is doing so now: a session that fails after the count has moved on, or meanwhile, was
// ended by it, whatever the transport says.
unsigned long shutdownsBegun();
bool shutdownUnderWay();

// Counts one such end, from its start for as long as it lives.
class ShutdownCounted {
public:
    ShutdownCounted();
    ~ShutdownCounted();
    ShutdownCounted(const ShutdownCounted&) = delete;
    ShutdownCounted& operator=(const ShutdownCounted&) = delete;
};

// Whether that has begun since the count was `atStart`, or is under way.
inline bool shutdownSince(unsigned long atStart) {
    return shutdownsBegun() != atStart || shutdownUnderWay();
}

}  // namespace quillmarsh::webdriver
