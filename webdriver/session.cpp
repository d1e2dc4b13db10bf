#include "webdriver/session.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "webdriver/firefox_defaults.h"
#include "webdriver/response.h"

namespace quillmarsh::webdriver {

namespace {

std::string describe(Using using_) {
    return using_ == Using::Css ? "css selector" : "xpath";
}

// The shape checks (response.h), led by the command's name.
std::string expectString(const nlohmann::json& value, Command command) {
    return webdriver::expectString(value, endpoint(command).name);
}

std::vector<std::string> expectStrings(const nlohmann::json& value, Command command) {
    return webdriver::expectStrings(value, endpoint(command).name);
}

// The name a program's file has on this platform.
std::string executableName(std::string name) {
#ifdef _WIN32
    name += ".exe";
#endif
    return name;
}

}  // namespace

Browser Browser::firefox() {
    Browser browser;
    browser.driverExecutable = executableName("geckodriver");
    browser.driver = DriverKind::Gecko;
    browser.capabilities = {{"browserName", "firefox"},
                            {"pageLoadStrategy", "eager"},
                            {"moz:firefoxOptions", {{"prefs", firefoxDefaultPrefs()}}}};
    return browser;
}

Browser Browser::headlessChromium(std::vector<std::string> extraArgs) {
    Browser browser;
    browser.driverExecutable = executableName("chromedriver");
    browser.driver = DriverKind::Chrome;
    std::vector<std::string> args = {"--headless=new"};
#ifndef _WIN32
    if (geteuid() == 0) args.emplace_back("--no-sandbox");  // Chromium refuses root otherwise
#endif
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    browser.capabilities = {{"browserName", "chrome"},
                            {"pageLoadStrategy", "eager"},
                            {"goog:chromeOptions", {{"args", args}}}};
    return browser;
}

std::string cssIdSelector(std::string_view id) {
    // https://drafts.csswg.org/cssom/#serialize-an-identifier
    std::string out = "#";
    auto hex = [&](unsigned char c) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\%x ", c);
        out += buffer;
    };
    for (std::size_t i = 0; i < id.size(); ++i) {
        auto c = static_cast<unsigned char>(id[i]);
        const bool digit = c >= '0' && c <= '9';
        if (c == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
        } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F || (i == 0 && digit) ||
                   (i == 1 && digit && id[0] == '-')) {
            hex(c);
        } else if (i == 0 && c == '-' && id.size() == 1) {
            out += "\\-";
        } else if (c >= 0x80 || c == '-' || c == '_' || digit || (c >= 'A' && c <= 'Z') ||
                   (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else {
            out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out;
}

Element::Element(std::shared_ptr<Session> session, std::string id)
    : session_(std::move(session)), id_(std::move(id)) {}

void Element::click() {
    session_->elementClick(id_);
}
void Element::sendKeys(std::string_view text) {
    session_->elementSendKeys(id_, text);
}
std::string Element::text() {
    return session_->elementText(id_);
}

Session::Session(std::unique_ptr<Transport> transport, std::string remoteUrl,
                 std::shared_ptr<RemoteEnd> remote)
    : transport_(std::move(transport)),
      remoteUrl_(std::move(remoteUrl)),
      remote_(std::move(remote)) {}

std::shared_ptr<Session> Session::start(const Browser& browser) {
    auto remote = RemoteEnd::launch(browser.driver, browser.driverExecutable, browser.driverArgs,
                                    browser.bounds);
    try {
        return create(makeTransport(browser.bounds), remote->url(), browser.capabilities, remote);
    } catch (...) {
        // A remote end without a session is of no use to anyone.
        remote->stop();
        throw;
    }
}

std::shared_ptr<Session> Session::create(std::unique_ptr<Transport> transport,
                                         std::string remoteUrl, const nlohmann::json& capabilities,
                                         std::shared_ptr<RemoteEnd> remote) {
    std::shared_ptr<Session> session(
        new Session(std::move(transport), std::move(remoteUrl), std::move(remote)));
    const nlohmann::json body = {{"capabilities", {{"alwaysMatch", capabilities}}}};
    session->id_ = expectSessionId(session->command(Command::NewSession, &body));
    registerSession(session->remoteUrl_, session->id_);
    return session;
}

nlohmann::json Session::command(Command command, const nlohmann::json* body,
                                std::string_view elementId) {
    const Endpoint& call = endpoint(command);
    const std::string url = remoteUrl_ + endpointPath(command, id_, elementId);
    std::lock_guard lock(mutex_);
    HttpResponse response;
    try {
        response = transport_->send(call.method, url, body != nullptr ? body->dump() : "");
    } catch (const Error& error) {
        throw error.withContext(call.name);
    }
    return interpretResponse(response, call.name);
}

void Session::deleteSession() {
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

nlohmann::json Session::status() {
    return command(Command::Status);
}

void Session::navigateTo(std::string_view url) {
    const nlohmann::json body = {{"url", std::string(url)}};
    command(Command::NavigateTo, &body);
}

std::string Session::currentUrl() {
    return expectString(command(Command::GetCurrentUrl), Command::GetCurrentUrl);
}

std::vector<std::string> Session::closeWindow() {
    return expectStrings(command(Command::CloseWindow), Command::CloseWindow);
}

void Session::switchToWindow(std::string_view handle) {
    const nlohmann::json body = {{"handle", std::string(handle)}};
    command(Command::SwitchToWindow, &body);
}

std::vector<std::string> Session::windowHandles() {
    return expectStrings(command(Command::GetWindowHandles), Command::GetWindowHandles);
}

Element Session::findElement(Using using_, std::string_view selector) {
    const nlohmann::json body = {{"using", describe(using_)}, {"value", std::string(selector)}};
    return Element(shared_from_this(), expectElementId(command(Command::FindElement, &body)));
}

Element Session::findElementById(std::string_view id) {
    return findElement(Using::Css, cssIdSelector(id));
}

Element Session::findElementByXPath(std::string_view xpath) {
    return findElement(Using::XPath, xpath);
}

std::string Session::elementText(const std::string& elementId) {
    return expectString(command(Command::GetElementText, nullptr, elementId),
                        Command::GetElementText);
}

void Session::elementClick(const std::string& elementId) {
    const nlohmann::json body = nlohmann::json::object();
    command(Command::ElementClick, &body, elementId);
}

void Session::elementSendKeys(const std::string& elementId, std::string_view text) {
    const nlohmann::json body = {{"text", std::string(text)}};
    command(Command::ElementSendKeys, &body, elementId);
}

}  // namespace quillmarsh::webdriver
