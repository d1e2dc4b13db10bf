#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/endpoints.h"
#include "webdriver/http/transport.h"
#include "webdriver/session.h"

namespace quillmarsh::webdriver {

// A session over the classic protocol: each command one HTTP request to a driver.
class ClassicSession final : public Session {
public:
    /// See [8.1 New Session](https://www.w3.org/TR/webdriver2/#new-session-0), on a remote end
    /// that is already running (`remote` may be null); the session is registered.
    static std::shared_ptr<ClassicSession> create(std::unique_ptr<Transport> transport,
                                                  std::string remoteUrl,
                                                  const nlohmann::json& capabilities,
                                                  std::shared_ptr<OwnedRemoteEnd> remote = nullptr);

    void deleteSession() override;
    nlohmann::json status() override;
    void setPageLoadTimeout(std::chrono::milliseconds timeout) override;
    void navigateTo(std::string_view url) override;
    std::string currentUrl() override;
    std::vector<std::string> closeWindow() override;
    void switchToWindow(std::string_view handle) override;
    std::vector<std::string> windowHandles() override;
    std::string elementText(const std::string& elementId) override;
    void elementClick(const std::string& elementId) override;
    void elementSendKeys(const std::string& elementId, std::string_view text) override;

private:
    ClassicSession(std::unique_ptr<Transport> transport, std::string remoteUrl,
                   std::shared_ptr<OwnedRemoteEnd> remote);
    std::string findElementId(std::string_view strategy, std::string_view selector) override;
    // Sends one command and returns its value; every failure of the remote end passes here.
    nlohmann::json command(Command command, const nlohmann::json* body = nullptr,
                           std::string_view elementId = {});

    // Commands sent and not yet answered, counted for the registry's stop.
    const std::shared_ptr<std::atomic<int>> commandsInFlight_ =
        std::make_shared<std::atomic<int>>(0);
    std::mutex mutex_;  // one request at a time on the transport
    std::unique_ptr<Transport> transport_;
    std::string remoteUrl_;
    bool deleted_ = false;
};

}  // namespace quillmarsh::webdriver
