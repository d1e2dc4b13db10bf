/*
 * Holds the sessions and remote ends now open in one registry for the whole process, each list
 * guarded by the same mutex. The free functions pass straight through to it. Ending takes both
 * lists out at once, sends Delete Session for each session, and only then stops the remote ends
 * one after the other, so that a driver is still there to answer for its browser.
 */
#include "webdriver/registry.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "webdriver/launcher.h"

namespace quillmarsh::webdriver {

namespace {

using namespace std::chrono_literals;

struct OpenSession {
    std::string remoteUrl;
    std::string id;
};

class Registry {
public:
    ~Registry() { shutdown(); }

    void add(const std::shared_ptr<RemoteEnd>& remote) {
        std::lock_guard lock(mutex_);
        remotes_.push_back(remote);
        // Neither remove() nor shutdown() touches this list, so an id outlives the object it came
        // from.
        groups_.push_back(remote->processId());
    }
    void remove(const RemoteEnd* remote) {
        std::lock_guard lock(mutex_);
        // Matches by address and erases nothing when shutdown() has already taken the entry, so
        // unregistering late does no harm.
        std::erase_if(remotes_, [&](const auto& entry) { return entry.get() == remote; });
    }
    void add(OpenSession session) {
        std::lock_guard lock(mutex_);
        sessions_.push_back(std::move(session));
    }
    void remove(const std::string& remoteUrl, const std::string& id) {
        std::lock_guard lock(mutex_);
        std::erase_if(sessions_,
                      [&](const auto& s) { return s.remoteUrl == remoteUrl && s.id == id; });
    }
    std::vector<long> groups() {
        std::lock_guard lock(mutex_);
        return groups_;
    }

    void shutdown() {
        std::vector<OpenSession> sessions;
        std::vector<std::shared_ptr<RemoteEnd>> remotes;
        {
            // Only the swap happens under the mutex. A stop() that unregisters its remote end
            // comes back into remove(), which locks the same mutex and would deadlock if it were
            // still held. A later call finds both lists empty and does nothing.
            std::lock_guard lock(mutex_);
            sessions.swap(sessions_);
            remotes.swap(remotes_);
        }
        // A fresh handle of our own with short bounds: a job may still hold its
        // session's handle, and a hung remote end must not hold up the exit.
        Bounds bounds;
        bounds.connect = 2000ms;
        bounds.total = 10000ms;
        std::vector<std::string> deleted;
        for (const auto& session : sessions) {
            try {
                CurlTransport transport(bounds);
                // Delete Session lets the driver end its browser properly.
                transport.send(Method::Delete, session.remoteUrl + "/session/" + session.id, "");
                // Reached only when send() has not thrown; a session whose request failed gives
                // its remote end no extra time below.
                deleted.push_back(session.remoteUrl);
            } catch (...) {
                // the process group is stopped below regardless
            }
        }
        for (const auto& remote : remotes) {
            // Sessions and remote ends are matched by URL text, so a session must be registered
            // with exactly what url() returns. One deleted session is enough for 3000ms; a remote
            // end with none gets 0ms.
            bool ending = std::find(deleted.begin(), deleted.end(), remote->url()) != deleted.end();
            remote->stop(ending ? 3000ms : 0ms);
        }
    }

private:
    std::mutex mutex_;
    std::vector<OpenSession> sessions_;
    std::vector<std::shared_ptr<RemoteEnd>> remotes_;
    std::vector<long> groups_;
};

// Built on first use, so it is ready however early the first registration comes.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void registerRemoteEnd(const std::shared_ptr<RemoteEnd>& remote) {
    registry().add(remote);
}
void unregisterRemoteEnd(const RemoteEnd* remote) {
    registry().remove(remote);
}
void registerSession(const std::string& remoteUrl, const std::string& sessionId) {
    registry().add(OpenSession{remoteUrl, sessionId});
}
void unregisterSession(const std::string& remoteUrl, const std::string& sessionId) {
    registry().remove(remoteUrl, sessionId);
}
void shutdownAll() {
    registry().shutdown();
}
std::vector<long> launchedProcessGroups() {
    return registry().groups();
}

}  // namespace quillmarsh::webdriver
