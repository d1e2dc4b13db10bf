#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quillmarsh::webdriver {

class RemoteEnd;

// Everything the program started, so that its end can end it all.
void registerRemoteEnd(const std::shared_ptr<RemoteEnd>& remote);
void unregisterRemoteEnd(const RemoteEnd* remote);
void registerSession(const std::string& remoteUrl, const std::string& sessionId);
void unregisterSession(const std::string& remoteUrl, const std::string& sessionId);

// Deletes every session still open and stops every remote end (with its
// process group). Called by the program when its main window has closed; also
// runs at static destruction.
void shutdownAll();

// The process groups of every remote end this program has started, ended ones
// included (for checks that nothing was left running).
std::vector<long> launchedProcessGroups();

}  // namespace quillmarsh::webdriver
