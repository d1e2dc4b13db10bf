#include "webdriver/session.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "webdriver/bidi_session.h"
#include "webdriver/firefox_defaults.h"
#include "webdriver/firefox_locate.h"
#include "webdriver/firefox_profile.h"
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

// Whether a failure now was caused by shutdownAll, which has begun since `atStart`
// or is running.
bool askedToStop(unsigned long atStart) {
    return shutdownsBegun() != atStart || shutdownUnderWay();
}

// The same error, saying what caused it in place of the transport's words
// ("Empty reply from server", "invalid session id").
Error asStopped(const Error& error) {
    return Error(error.kind(), kAskedToStop,
                 {error.code(), error.errorCode(), error.message(), error.stacktrace(),
                  error.body(), error.httpStatus(), error.transport()});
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
    browser.firefoxExecutable = executableName("firefox");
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
      remote_(std::move(remote)),
      shutdownsAtStart_(shutdownsBegun()) {}

Session::Session(std::unique_ptr<BidiSession> bidi)
    : remote_(bidi->remoteEnd()), bidi_(std::move(bidi)), shutdownsAtStart_(shutdownsBegun()) {
    id_ = bidi_->id();
}

void Session::rethrow(const Error& error) const {
    if (askedToStop(shutdownsAtStart_)) throw asStopped(error);
    throw error;
}

Session::~Session() = default;

std::shared_ptr<Session> Session::start(const Browser& browser) {
    const unsigned long atStart = shutdownsBegun();
    // Firefox alone when its driver is not to be found by name: a driver given by its
    // path is wanted, and its absence is said as it is.
    const bool byName = !namesPath(browser.driverExecutable);
    if (browser.driver == DriverKind::Gecko && byName &&
        findExecutable(browser.driverExecutable).empty()) {
        const std::string firefox =
            browser.firefoxExecutable.empty()
                ? std::string()
                : firefoxBinary(browser.capabilities, browser.firefoxExecutable);
        if (firefox.empty()) {
            const std::string driver =
                browser.driverExecutable.empty() ? "a WebDriver server" : browser.driverExecutable;
            throw Error(Error::Kind::Launch, "cannot start the WebDriver server: neither " +
                                                 driver + " nor Firefox was found " +
                                                 kExecutableSearched);
        }
        try {
            return std::shared_ptr<Session>(
                new Session(BidiSession::start(firefox, browser.capabilities, browser.bounds)));
        } catch (const Error& error) {
            if (askedToStop(atStart)) throw asStopped(error);
            throw;
        }
    }
    std::shared_ptr<RemoteEnd> remote;
    try {
        remote = RemoteEnd::launch(browser.driver, browser.driverExecutable,
                                   driverArgumentsFor(browser), browser.bounds);
    } catch (const Error& error) {
        if (askedToStop(atStart)) throw asStopped(error);
        throw;
    }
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
        if (askedToStop(shutdownsAtStart_)) throw asStopped(error);
        throw error.withContext(call.name);
    }
    try {
        return interpretResponse(response, call.name);
    } catch (const Error& error) {
        rethrow(error);
    }
}

void Session::deleteSession() {
    if (bidi_) {
        std::lock_guard lock(mutex_);
        bidi_->end();
        return;
    }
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
    if (bidi_) return onBidi([](BidiSession& s) { return s.status(); });
    return command(Command::Status);
}

void Session::navigateTo(std::string_view url) {
    if (bidi_) return onBidi([&](BidiSession& s) { s.navigateTo(url); });
    const nlohmann::json body = {{"url", std::string(url)}};
    command(Command::NavigateTo, &body);
}

std::string Session::currentUrl() {
    if (bidi_) return onBidi([](BidiSession& s) { return s.currentUrl(); });
    return expectString(command(Command::GetCurrentUrl), Command::GetCurrentUrl);
}

std::vector<std::string> Session::closeWindow() {
    if (bidi_) return onBidi([](BidiSession& s) { return s.closeWindow(); });
    return expectStrings(command(Command::CloseWindow), Command::CloseWindow);
}

void Session::switchToWindow(std::string_view handle) {
    if (bidi_) return onBidi([&](BidiSession& s) { s.switchToWindow(handle); });
    const nlohmann::json body = {{"handle", std::string(handle)}};
    command(Command::SwitchToWindow, &body);
}

std::vector<std::string> Session::windowHandles() {
    if (bidi_) return onBidi([](BidiSession& s) { return s.windowHandles(); });
    return expectStrings(command(Command::GetWindowHandles), Command::GetWindowHandles);
}

Element Session::findElement(Using using_, std::string_view selector) {
    if (bidi_) {
        std::string id =
            onBidi([&](BidiSession& s) { return s.findElement(describe(using_), selector); });
        return Element(shared_from_this(), std::move(id));
    }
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
    if (bidi_) return onBidi([&](BidiSession& s) { return s.elementText(elementId); });
    return expectString(command(Command::GetElementText, nullptr, elementId),
                        Command::GetElementText);
}

void Session::elementClick(const std::string& elementId) {
    if (bidi_) return onBidi([&](BidiSession& s) { s.elementClick(elementId); });
    const nlohmann::json body = nlohmann::json::object();
    command(Command::ElementClick, &body, elementId);
}

void Session::elementSendKeys(const std::string& elementId, std::string_view text) {
    if (bidi_) return onBidi([&](BidiSession& s) { s.elementSendKeys(elementId, text); });
    const nlohmann::json body = {{"text", std::string(text)}};
    command(Command::ElementSendKeys, &body, elementId);
}

}  // namespace quillmarsh::webdriver
