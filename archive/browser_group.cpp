/*
 * Keeps the sessions of a group in one mutex-guarded state, shared between the group and the
 * starters it hands out. A starter adds its new session there, or ends it at once if the group has
 * ended; end() takes the whole list and shuts it down.
 */
#include "archive/browser_group.h"

#include <utility>

#include "webdriver/process/registry.h"

namespace quillmarsh::archive {

namespace {

void endSessions(const std::vector<std::shared_ptr<webdriver::Session>>& sessions) {
    std::vector<std::shared_ptr<webdriver::OwnedRemoteEnd>> remotes;
    for (const auto& session : sessions) {
        if (session->remoteEnd()) {
            remotes.push_back(session->remoteEnd());
        } else {
            // On a remote end someone else started: the session alone is ours to end.
            try {
                session->deleteSession();
            } catch (...) {
                // gone already
            }
        }
    }
    if (!remotes.empty()) webdriver::shutdownRemoteEnds(remotes);
}

}  // namespace

StartSession BrowserGroup::starter(StartSession start) const {
    // Captures the state, not the group, so the starter may outlive the BrowserGroup.
    return [state = state_, start = std::move(start)](const webdriver::Browser& browser) {
        std::shared_ptr<webdriver::Session> session =
            start ? start(browser) : webdriver::Session::start(browser);
        bool ended = false;
        {
            const std::lock_guard lock(state->mutex);
            ended = state->ended;
            if (!ended) state->sessions.push_back(session);
        }
        if (ended) endSessions({session});
        return session;
    };
}

void BrowserGroup::end() const {
    std::vector<std::shared_ptr<webdriver::Session>> sessions;
    {
        const std::lock_guard lock(state_->mutex);
        state_->ended = true;
        // Flag and list change under one lock, so a session starting meanwhile is either in this
        // list or sees the flag. A second call finds nothing left to end.
        sessions.swap(state_->sessions);
    }
    endSessions(sessions);
}

}  // namespace quillmarsh::archive
