#include "webdriver/classic/classic_session.h"

#include <utility>

#include "webdriver/http/command.h"
#include "webdriver/process/registry.h"
#include "webdriver/response.h"

namespace quillmarsh::webdriver {

namespace {

// The shape checks (response.h), led by the command's name.
std::string expectString(const nlohmann::json& value, Command command) {
    return webdriver::expectString(value, endpoint(command).name);
}

std::vector<std::string> expectStrings(const nlohmann::json& value, Command command) {
    return webdriver::expectStrings(value, endpoint(command).name);
}

}  // namespace

ClassicSession::ClassicSession(std::unique_ptr<Transport> transport, std::string remoteUrl,
                               std::shared_ptr<OwnedRemoteEnd> remote)
    : Session(std::move(remote)),
      transport_(std::move(transport)),
      remoteUrl_(std::move(remoteUrl)) {}

std::shared_ptr<ClassicSession> ClassicSession::create(std::unique_ptr<Transport> transport,
                                                       std::string remoteUrl,
                                                       const nlohmann::json& capabilities,
                                                       std::shared_ptr<OwnedRemoteEnd> remote) {
    std::shared_ptr<ClassicSession> session(
        new ClassicSession(std::move(transport), std::move(remoteUrl), std::move(remote)));
    const nlohmann::json body = {{"capabilities", {{"alwaysMatch", capabilities}}}};
    session->id_ = expectSessionId(session->command(Command::NewSession, &body));
    registerSession(session->remoteUrl_, session->id_, session->commandsInFlight_);
    return session;
}

nlohmann::json ClassicSession::command(Command command, const nlohmann::json* body,
                                       std::string_view elementId) {
    // Counted from before the wait for the transport: a command queued behind another
    // holds its driver as long.
    struct InFlight {
        std::atomic<int>& count;
        explicit InFlight(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
        ~InFlight() { count.fetch_sub(1); }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
    };
    const InFlight inFlight(*commandsInFlight_);
    std::lock_guard lock(mutex_);
    try {
        return sendCommand(*transport_, remoteUrl_, command, id_, body, elementId);
    } catch (const Error& error) {
        throw failure(error);
    }
}

void ClassicSession::deleteSession() {
    SessionDeleted deleted = SessionDeleted::No;
    if (!deleted_) {
        deleted_ = true;
        unregisterSession(remoteUrl_, id_);
        try {
            command(Command::DeleteSession);
            deleted = SessionDeleted::Yes;
        } catch (...) {
            if (remote_ == nullptr) throw;
            // its remote end goes regardless, taking the browser with it
        }
    }
    if (remote_ != nullptr) remote_->stop(deleted);
}

nlohmann::json ClassicSession::status() {
    return command(Command::Status);
}

void ClassicSession::setPageLoadTimeout(std::chrono::milliseconds timeout) {
    const nlohmann::json body = {{"pageLoad", timeout.count()}};
    command(Command::SetTimeouts, &body);
}

void ClassicSession::navigateTo(std::string_view url) {
    const nlohmann::json body = {{"url", std::string(url)}};
    command(Command::NavigateTo, &body);
}

std::string ClassicSession::currentUrl() {
    return expectString(command(Command::GetCurrentUrl), Command::GetCurrentUrl);
}

std::vector<std::string> ClassicSession::closeWindow() {
    return expectStrings(command(Command::CloseWindow), Command::CloseWindow);
}

void ClassicSession::switchToWindow(std::string_view handle) {
    const nlohmann::json body = {{"handle", std::string(handle)}};
    command(Command::SwitchToWindow, &body);
}

std::vector<std::string> ClassicSession::windowHandles() {
    return expectStrings(command(Command::GetWindowHandles), Command::GetWindowHandles);
}

std::string ClassicSession::findElementId(std::string_view strategy, std::string_view selector) {
    const nlohmann::json body = {{"using", std::string(strategy)},
                                 {"value", std::string(selector)}};
    return expectElementId(command(Command::FindElement, &body));
}

std::string ClassicSession::elementText(const std::string& elementId) {
    return expectString(command(Command::GetElementText, nullptr, elementId),
                        Command::GetElementText);
}

void ClassicSession::elementClick(const std::string& elementId) {
    const nlohmann::json body = nlohmann::json::object();
    command(Command::ElementClick, &body, elementId);
}

void ClassicSession::elementSendKeys(const std::string& elementId, std::string_view text) {
    const nlohmann::json body = {{"text", std::string(text)}};
    command(Command::ElementSendKeys, &body, elementId);
}

}  // namespace quillmarsh::webdriver
