#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

// Whether Delete Session has been answered, so that the browser is already on
// its way out and may be given time to end on its own.
enum class SessionDeleted { No, Yes };

// A remote end this program started, as the registry sees it.
class OwnedRemoteEnd {
public:
    virtual ~OwnedRemoteEnd() = default;
    virtual std::string url() const = 0;  // where its sessions are registered
    // Ends its process group, and unregisters it. Idempotent.
    virtual void stop(SessionDeleted deleted) = 0;
};

// Everything the program started, so that its end can end it all.
void registerRemoteEnd(const std::shared_ptr<OwnedRemoteEnd>& remote);
void unregisterRemoteEnd(const OwnedRemoteEnd* remote);
// `commandsInFlight`, when given, counts the session's commands under way: a session with
// one is not asked to delete itself, since its driver would answer only once the command
// has; its remote end is ended at once.
void registerSession(const std::string& remoteUrl, const std::string& sessionId,
                     std::shared_ptr<const std::atomic<int>> commandsInFlight = nullptr);
void unregisterSession(const std::string& remoteUrl, const std::string& sessionId);

// Deletes every session still open that has no command under way and stops every
// remote end (with its process group), side by side, and returns once their processes
// are gone.
// Called by the program when its main window has closed, and on a termination
// request; also runs at static destruction. A call while another runs waits
// for that one, then ends whatever was started meanwhile.
void shutdownAll();

// How many times shutdownAll has begun, and whether one is running now: a
// session that fails after the count has moved on, or while one runs, was
// ended by it, whatever the transport says.
unsigned long shutdownsBegun();
bool shutdownUnderWay();

}  // namespace quillmarsh::webdriver
