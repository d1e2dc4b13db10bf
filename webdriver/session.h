#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/endpoints.h"
#include "webdriver/error.h"
#include "webdriver/launcher.h"
#include "webdriver/registry.h"
#include "webdriver/transport.h"

namespace quillmarsh::webdriver {

class BidiSession;

// What remote end to start and what to ask it for.
struct Browser {
    // A name found on PATH, or a path. For Gecko, a name that is not found, or none,
    // means Firefox alone: firefoxExecutable is started and driven over WebDriver BiDi.
    std::string driverExecutable;
    DriverKind driver = DriverKind::Gecko;
    std::string firefoxExecutable;        // a name found on PATH, or a path; Gecko only
    std::vector<std::string> driverArgs;  // after the port arguments
    nlohmann::json capabilities;          // "alwaysMatch" of New Session
    Bounds bounds;

    // geckodriver, else Firefox alone; {"browserName":"firefox","pageLoadStrategy":"eager"}
    // and, in "moz:firefoxOptions", nothing but the prefs of firefoxDefaultPrefs().
    static Browser firefox();
    // chromedriver; chrome, eager, --headless=new, --no-sandbox only as root, then extraArgs.
    static Browser headlessChromium(std::vector<std::string> extraArgs = {});
};

enum class Using { Css, XPath };

// A CSS selector that matches the element whose id is `id`, escaped as CSS.escape() does.
std::string cssIdSelector(std::string_view id);

class Session;

class Element {
public:
    Element(std::shared_ptr<Session> session, std::string id);
    const std::string& id() const { return id_; }

    /// See [12.4.1 Element Click](https://www.w3.org/TR/webdriver2/#element-click)
    void click();
    /// See [12.4.3 Element Send Keys](https://www.w3.org/TR/webdriver2/#element-send-keys)
    void sendKeys(std::string_view text);
    /// See [12.3.5 Get Element Text](https://www.w3.org/TR/webdriver2/#get-element-text)
    std::string text();

private:
    std::shared_ptr<Session> session_;
    std::string id_;
};

// One W3C session, over the classic protocol through a driver, or over WebDriver
// BiDi with a Firefox of its own; either answers and fails alike. Its methods may
// be called from any one thread at a time; dropping the last pointer does not end
// it (shutdownAll or deleteSession do).
class Session : public std::enable_shared_from_this<Session> {
public:
    /// See [8.1 New Session](https://www.w3.org/TR/webdriver2/#new-session-0), on a remote end
    /// of its own (launched first); both are registered. With no driver found for Firefox,
    /// `session.new` over [WebDriver BiDi](https://www.w3.org/TR/webdriver-bidi/) on a
    /// Firefox of its own, which is registered.
    static std::shared_ptr<Session> start(const Browser& browser);
    /// See [8.1 New Session](https://www.w3.org/TR/webdriver2/#new-session-0), on a remote end
    /// that is already running (`remote` may be null).
    static std::shared_ptr<Session> create(std::unique_ptr<Transport> transport,
                                           std::string remoteUrl,
                                           const nlohmann::json& capabilities,
                                           std::shared_ptr<RemoteEnd> remote = nullptr);

    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& id() const { return id_; }
    const std::string& remoteUrl() const { return remoteUrl_; }
    const std::shared_ptr<RemoteEnd>& remoteEnd() const { return remote_; }
    // Whether it goes over WebDriver BiDi.
    bool bidi() const { return bidi_ != nullptr; }

    /// See [8.2 Delete Session](https://www.w3.org/TR/webdriver2/#delete-session); then the
    /// remote end of its own, if any, is stopped.
    void deleteSession();
    /// See [8.3 Status](https://www.w3.org/TR/webdriver2/#status)
    nlohmann::json status();
    /// See [9.2 Set Timeouts](https://www.w3.org/TR/webdriver2/#set-timeouts), the page-load
    /// timeout alone. The program keeps the default; tests shorten it.
    void setPageLoadTimeout(std::chrono::milliseconds timeout);
    /// See [10.1 Navigate To](https://www.w3.org/TR/webdriver2/#navigate-to)
    void navigateTo(std::string_view url);
    /// See [10.2 Get Current URL](https://www.w3.org/TR/webdriver2/#get-current-url)
    std::string currentUrl();
    /// See [11.2 Close Window](https://www.w3.org/TR/webdriver2/#close-window); returns the
    /// handles of the windows still open.
    std::vector<std::string> closeWindow();
    /// See [11.3 Switch To Window](https://www.w3.org/TR/webdriver2/#switch-to-window)
    void switchToWindow(std::string_view handle);
    /// See [11.4 Get Window Handles](https://www.w3.org/TR/webdriver2/#get-window-handles)
    std::vector<std::string> windowHandles();
    /// See [12.2.2 Find Element](https://www.w3.org/TR/webdriver2/#find-element)
    Element findElement(Using using_, std::string_view selector);
    /// See [12.2.2 Find Element](https://www.w3.org/TR/webdriver2/#find-element), by a CSS
    /// selector for the id, as the standard has no strategy for ids.
    Element findElementById(std::string_view id);
    /// See [12.2.2 Find Element](https://www.w3.org/TR/webdriver2/#find-element)
    Element findElementByXPath(std::string_view xpath);

    // Used through Element.
    /// See [12.3.5 Get Element Text](https://www.w3.org/TR/webdriver2/#get-element-text)
    std::string elementText(const std::string& elementId);
    /// See [12.4.1 Element Click](https://www.w3.org/TR/webdriver2/#element-click)
    void elementClick(const std::string& elementId);
    /// See [12.4.3 Element Send Keys](https://www.w3.org/TR/webdriver2/#element-send-keys)
    void elementSendKeys(const std::string& elementId, std::string_view text);

private:
    Session(std::unique_ptr<Transport> transport, std::string remoteUrl,
            std::shared_ptr<RemoteEnd> remote);
    explicit Session(std::unique_ptr<BidiSession> bidi);
    nlohmann::json command(Command command, const nlohmann::json* body = nullptr,
                           std::string_view elementId = {});
    // Runs `work` on the BiDi session, one caller at a time.
    template <typename Work>
    auto onBidi(Work work) {
        std::lock_guard lock(mutex_);
        try {
            return work(*bidi_);
        } catch (const Error& error) {
            rethrow(error);
        }
    }
    // The failure as it is, or saying so when shutdownAll caused it.
    [[noreturn]] void rethrow(const Error& error) const;

    std::mutex mutex_;
    std::unique_ptr<Transport> transport_;
    std::string remoteUrl_;
    std::string id_;
    std::shared_ptr<RemoteEnd> remote_;
    std::unique_ptr<BidiSession> bidi_;  // set for a session over BiDi
    bool deleted_ = false;
    // shutdownsBegun() when the session was asked for.
    unsigned long shutdownsAtStart_ = 0;
};

}  // namespace quillmarsh::webdriver
