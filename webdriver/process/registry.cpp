#include "webdriver/process/registry.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "webdriver/http/command.h"

namespace quillmarsh::webdriver {

namespace {

struct OpenSession {
    std::string remoteUrl;
    std::string id;
    std::shared_ptr<const std::atomic<int>> commandsInFlight;

    bool busy() const { return commandsInFlight != nullptr && commandsInFlight->load() > 0; }
};

// Delete Session for each that is idle, on a fresh handle of our own with short bounds:
// a job may still hold its session's handle, and a hung remote end must not hold up the
// exit. One busy with a command gets none: its driver would answer only once that
// command has, and the group's end ends both. True when any was deleted, so its
// browser is on its way out.
bool deleteAll(const std::vector<OpenSession>& sessions) {
    bool deleted = false;
    for (const auto& session : sessions) {
        if (session.busy()) continue;
        try {
            sendCommand(*makeTransport(Bounds::forShutdown()), session.remoteUrl,
                        Command::DeleteSession, session.id);
            deleted = true;
        } catch (...) {
            // its remote end's process group is stopped regardless
        }
    }
    return deleted;
}

// Runs work on a new thread, or here when no thread can be had: this also runs at
// static destruction, where throwing is no option.
void startOrRun(std::vector<std::thread>& threads, std::function<void()> work) {
    try {
        threads.emplace_back(work);
    } catch (const std::system_error&) {
        work();
    }
}

class Registry {
public:
    ~Registry() { shutdown(); }

    void add(const std::shared_ptr<OwnedRemoteEnd>& remote) {
        std::lock_guard lock(mutex_);
        remotes_.push_back(remote);
    }
    void remove(const OwnedRemoteEnd* remote) {
        std::lock_guard lock(mutex_);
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

    void shutdown() {
        // A second caller, say a termination request while the window's close
        // is still ending the browsers, waits here for the first: returning at
        // once would let the program go with its browsers still running.
        const ShutdownCounted counted;
        std::lock_guard ending(shutdownMutex_);
        // A job may be launching a remote end meanwhile; the next pass ends it.
        for (int pass = 0; pass < kPasses; ++pass) {
            std::vector<OpenSession> sessions;
            std::vector<std::shared_ptr<OwnedRemoteEnd>> remotes;
            {
                std::lock_guard lock(mutex_);
                sessions.swap(sessions_);
                remotes.swap(remotes_);
            }
            if (sessions.empty() && remotes.empty()) return;
            endSideBySide(std::move(sessions), remotes);
        }
    }

    // Ends `which` as shutdown() ends them all, with the sessions registered on them.
    void shutdown(const std::vector<std::shared_ptr<OwnedRemoteEnd>>& which) {
        const ShutdownCounted counted;
        std::lock_guard ending(shutdownMutex_);
        std::vector<OpenSession> sessions;
        std::vector<std::shared_ptr<OwnedRemoteEnd>> remotes;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(remotes_, [&](const std::shared_ptr<OwnedRemoteEnd>& remote) {
                if (std::find(which.begin(), which.end(), remote) == which.end()) return false;
                remotes.push_back(remote);
                return true;
            });
            std::erase_if(sessions_, [&](OpenSession& session) {
                const bool theirs = std::any_of(
                    remotes.begin(), remotes.end(),
                    [&](const auto& remote) { return remote->url() == session.remoteUrl; });
                if (theirs) sessions.push_back(std::move(session));
                return theirs;
            });
        }
        endSideBySide(std::move(sessions), remotes);
    }

private:
    // Bounds the passes should something keep launching remote ends while the
    // program ends; each job launches one.
    static constexpr int kPasses = 8;

    // Each remote end is ended on a thread of its own: ending a browser takes a
    // while, and six of them one after the other would hold up the exit.
    static void endSideBySide(std::vector<OpenSession> sessions,
                              const std::vector<std::shared_ptr<OwnedRemoteEnd>>& remotes) {
        std::vector<std::thread> enders;
        for (const auto& remote : remotes) {
            std::vector<OpenSession> own;
            const std::string url = remote->url();
            std::erase_if(sessions, [&](const OpenSession& s) {
                if (s.remoteUrl != url) return false;
                own.push_back(s);
                return true;
            });
            startOrRun(enders, [remote, own = std::move(own)] {
                remote->stop(deleteAll(own) ? SessionDeleted::Yes : SessionDeleted::No);
            });
        }
        // Sessions on remote ends that someone else started.
        if (!sessions.empty()) {
            startOrRun(enders, [rest = std::move(sessions)] { deleteAll(rest); });
        }
        for (auto& ender : enders) ender.join();
    }

    std::mutex shutdownMutex_;
    std::mutex mutex_;
    std::vector<OpenSession> sessions_;
    std::vector<std::shared_ptr<OwnedRemoteEnd>> remotes_;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void registerRemoteEnd(const std::shared_ptr<OwnedRemoteEnd>& remote) {
    registry().add(remote);
}
void unregisterRemoteEnd(const OwnedRemoteEnd* remote) {
    registry().remove(remote);
}
void registerSession(const std::string& remoteUrl, const std::string& sessionId,
                     std::shared_ptr<const std::atomic<int>> commandsInFlight) {
    registry().add(OpenSession{remoteUrl, sessionId, std::move(commandsInFlight)});
}
void unregisterSession(const std::string& remoteUrl, const std::string& sessionId) {
    registry().remove(remoteUrl, sessionId);
}
void shutdownAll() {
    registry().shutdown();
}
void shutdownRemoteEnds(const std::vector<std::shared_ptr<OwnedRemoteEnd>>& remotes) {
    registry().shutdown(remotes);
}

}  // namespace quillmarsh::webdriver
