#include "webdriver/session.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "webdriver/response.h"

namespace quillmarsh::webdriver {

namespace {

// How long a browser may take to end after Delete Session.
constexpr std::chrono::milliseconds kBrowserSettle{3000};

std::string sessionPath(const std::string& id) {
    return "/session/" + id;
}

std::string describe(Using using_) {
    return using_ == Using::Css ? "css selector" : "xpath";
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
    browser.capabilities = {{"browserName", "firefox"}, {"pageLoadStrategy", "eager"}};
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
        return create(std::make_unique<CurlTransport>(browser.bounds), remote->url(),
                      browser.capabilities, remote);
    } catch (...) {
        // A remote end without a session is of no use to anyone.
        remote->stop();
        unregisterRemoteEnd(remote.get());
        throw;
    }
}

std::shared_ptr<Session> Session::create(std::unique_ptr<Transport> transport,
                                         std::string remoteUrl, const nlohmann::json& capabilities,
                                         std::shared_ptr<RemoteEnd> remote) {
    std::shared_ptr<Session> session(
        new Session(std::move(transport), std::move(remoteUrl), std::move(remote)));
    // New Session
    nlohmann::json body = {{"capabilities", {{"alwaysMatch", capabilities}}}};
    session->id_ =
        expectSessionId(session->command("New Session", Method::Post, "/session", &body));
    registerSession(session->remoteUrl_, session->id_);
    return session;
}

nlohmann::json Session::command(std::string_view name, Method method, const std::string& path,
                                const nlohmann::json* body) {
    std::lock_guard lock(mutex_);
    HttpResponse response;
    try {
        response = transport_->send(method, remoteUrl_ + path, body != nullptr ? body->dump() : "");
    } catch (const Error& error) {
        throw error.withContext(name);
    }
    return interpretResponse(response, name);
}

// The commands, in the order of the standard's chapters.

void Session::deleteSession() {
    // Delete Session
    bool browserEnding = false;
    if (!deleted_) {
        deleted_ = true;
        unregisterSession(remoteUrl_, id_);
        try {
            command("Delete Session", Method::Delete, sessionPath(id_), nullptr);
            browserEnding = true;
        } catch (...) {
            if (remote_ == nullptr) throw;
            // its remote end goes regardless, taking the browser with it
        }
    }
    if (remote_ != nullptr) {
        remote_->stop(browserEnding ? kBrowserSettle : std::chrono::milliseconds(0));
        unregisterRemoteEnd(remote_.get());
    }
}

nlohmann::json Session::status() {
    // Status
    return command("Status", Method::Get, "/status", nullptr);
}

void Session::navigateTo(std::string_view url) {
    // Navigate To
    nlohmann::json body = {{"url", std::string(url)}};
    command("Navigate To", Method::Post, sessionPath(id_) + "/url", &body);
}

std::string Session::currentUrl() {
    // Get Current URL
    return expectString(command("Get Current URL", Method::Get, sessionPath(id_) + "/url", nullptr),
                        "Get Current URL");
}

std::vector<std::string> Session::closeWindow() {
    // Close Window
    return expectStrings(
        command("Close Window", Method::Delete, sessionPath(id_) + "/window", nullptr),
        "Close Window");
}

void Session::switchToWindow(std::string_view handle) {
    // Switch To Window
    nlohmann::json body = {{"handle", std::string(handle)}};
    command("Switch To Window", Method::Post, sessionPath(id_) + "/window", &body);
}

std::vector<std::string> Session::windowHandles() {
    // Get Window Handles
    return expectStrings(
        command("Get Window Handles", Method::Get, sessionPath(id_) + "/window/handles", nullptr),
        "Get Window Handles");
}

Element Session::findElement(Using using_, std::string_view selector) {
    // Find Element
    nlohmann::json body = {{"using", describe(using_)}, {"value", std::string(selector)}};
    return Element(shared_from_this(),
                   expectElementId(command("Find Element", Method::Post,
                                           sessionPath(id_) + "/element", &body)));
}

Element Session::findElementById(std::string_view id) {
    return findElement(Using::Css, cssIdSelector(id));
}

Element Session::findElementByXPath(std::string_view xpath) {
    return findElement(Using::XPath, xpath);
}

std::string Session::elementText(const std::string& elementId) {
    // Get Element Text
    return expectString(command("Get Element Text", Method::Get,
                                sessionPath(id_) + "/element/" + elementId + "/text", nullptr),
                        "Get Element Text");
}

void Session::elementClick(const std::string& elementId) {
    // Element Click
    nlohmann::json body = nlohmann::json::object();
    command("Element Click", Method::Post, sessionPath(id_) + "/element/" + elementId + "/click",
            &body);
}

void Session::elementSendKeys(const std::string& elementId, std::string_view text) {
    // Element Send Keys
    nlohmann::json body = {{"text", std::string(text)}};
    command("Element Send Keys", Method::Post,
            sessionPath(id_) + "/element/" + elementId + "/value", &body);
}

}  // namespace quillmarsh::webdriver
