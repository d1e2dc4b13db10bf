#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "webdriver/error.h"
#include "webdriver/remote_end.h"

namespace quillmarsh::webdriver {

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

// The same for these remote ends alone (one press's), and the sessions registered on them;
// those ended already are passed over.
void shutdownRemoteEnds(const std::vector<std::shared_ptr<OwnedRemoteEnd>>& remotes);

}  // namespace quillmarsh::webdriver
