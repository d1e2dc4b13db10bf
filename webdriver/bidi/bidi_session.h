#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/bidi/bidi_message.h"
#include "webdriver/bidi/bidi_navigation.h"
#include "webdriver/bidi/websocket.h"
#include "webdriver/session.h"

namespace quillmarsh::webdriver {

class ProfileTemplate;

// A session with a Firefox of its own over WebDriver BiDi, doing the classic commands
// each as the classic one does (the same values, the same error codes, led by the
// classic command's name).
class BidiSession final : public Session {
public:
    // Starts `firefox` with a fresh profile made from `capabilities` (its prefs, its
    // "moz:firefoxOptions"), opens a session with them and subscribes to the
    // navigation events a click has to wait for. Firefox and its profile are the
    // returned session's; on a failure both are gone.
    // The profile starts with the files of `from`, when given.
    static std::shared_ptr<BidiSession> start(const std::string& firefox,
                                              const nlohmann::json& capabilities,
                                              const Bounds& bounds,
                                              const ProfileTemplate* from = nullptr);
    // The same on `profile` as it is, which stays the caller's when the session ends.
    static std::shared_ptr<BidiSession> startOn(const std::filesystem::path& profile,
                                                const std::string& firefox,
                                                const nlohmann::json& capabilities,
                                                const Bounds& bounds);
    ~BidiSession() override;

    // browser.close, then Firefox's group is ended and its profile removed.
    void deleteSession() override;
    // browser.close, then Firefox has up to `bound` to end by itself, writing what a
    // profile keeps as it quits, before its group is ended; whether it did.
    bool closeBrowser(std::chrono::milliseconds bound);
    nlohmann::json status() override;
    void setPageLoadTimeout(std::chrono::milliseconds timeout) override {
        pageLoadTimeout_ = timeout;
    }
    void navigateTo(std::string_view url) override;
    std::string currentUrl() override;
    std::vector<std::string> closeWindow() override;
    void switchToWindow(std::string_view handle) override;
    std::vector<std::string> windowHandles() override;
    std::string elementText(const std::string& elementId) override;
    void elementClick(const std::string& elementId) override;
    void elementSendKeys(const std::string& elementId, std::string_view text) override;

private:
    using Clock = std::chrono::steady_clock;

    BidiSession(std::shared_ptr<OwnedRemoteEnd> remote, std::unique_ptr<WebSocket> socket,
                const Bounds& bounds);
    static std::shared_ptr<BidiSession> launch(const std::filesystem::path& profile, bool owned,
                                               const std::string& firefox,
                                               const nlohmann::json& capabilities,
                                               const Bounds& bounds);
    // browser.close; whether Firefox said it closes.
    bool sendClose();
    // Sends one command, the only way one goes out; its id, which its answer carries.
    std::uint64_t send(std::string_view name, std::string_view method, const nlohmann::json& params,
                       Clock::time_point deadline);
    // Sends one command and returns its result, handling the events that come
    // meanwhile; `name` leads every error ("Find Element").
    nlohmann::json call(std::string_view name, std::string_view method,
                        const nlohmann::json& params);
    // The same, with no answer by `deadline` given as none, the socket kept.
    std::optional<nlohmann::json> callUntil(std::string_view name, std::string_view method,
                                            const nlohmann::json& params,
                                            Clock::time_point deadline);
    // Reads messages until the deadline, handling events; an answer to `id` (0:
    // none wanted) ends it early and is returned.
    std::optional<BidiMessage> pump(std::string_view name, std::uint64_t id,
                                    Clock::time_point deadline);
    void handleEvent(const BidiMessage& event);
    // Until the navigation events' subscription, sent by start, has answered; throws
    // its failure.
    void awaitSubscription(std::string_view name);
    nlohmann::json callFunction(std::string_view name, const char* function,
                                const std::string& elementId);
    std::vector<nlohmann::json> topLevelContexts(std::string_view name);
    std::vector<std::string> windowHandlesFor(std::string_view name);
    void checkOpen(std::string_view name) const;
    // Returns the element's shared id.
    std::string findElementId(std::string_view strategy, std::string_view selector) override;

    std::unique_ptr<WebSocket> socket_;
    Bounds bounds_;
    std::string context_;                    // the current top-level browsing context
    std::string readiness_ = "interactive";  // browsingContext.navigate's "wait"
    NavigationTracker navigation_{"browsingContext.domContentLoaded"};
    std::chrono::milliseconds pageLoadTimeout_{300'000};  // the standard's default
    std::uint64_t nextId_ = 1;
    std::uint64_t subscription_ = 0;  // session.subscribe's id until it has answered
    std::optional<Error> subscriptionFailure_;
    bool ended_ = false;  // its last window closed, which ends a classic session too
};

}  // namespace quillmarsh::webdriver
