#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/browser.h"
#include "webdriver/error.h"
#include "webdriver/remote_end.h"

namespace quillmarsh::webdriver {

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

// One W3C session: the commands the job gives a browser. ClassicSession does them over
// the classic protocol through a driver, BidiSession over WebDriver BiDi with a Firefox
// of its own; either answers and fails alike. Its methods may be called from any one
// thread at a time; dropping the last pointer does not end it (shutdownAll or
// deleteSession do).
class Session : public std::enable_shared_from_this<Session> {
public:
    /// See [8.1 New Session](https://www.w3.org/TR/webdriver2/#new-session-0), on a remote end
    /// of its own (launched first); both are registered. With no driver found for Firefox,
    /// `session.new` over [WebDriver BiDi](https://www.w3.org/TR/webdriver-bidi/) on a
    /// Firefox of its own, which is registered. Which of the two it is stays so.
    static std::shared_ptr<Session> start(const Browser& browser);

    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& id() const { return id_; }
    const std::shared_ptr<OwnedRemoteEnd>& remoteEnd() const { return remote_; }

    /// See [8.2 Delete Session](https://www.w3.org/TR/webdriver2/#delete-session); then the
    /// remote end of its own, if any, is stopped.
    virtual void deleteSession() = 0;
    /// See [8.3 Status](https://www.w3.org/TR/webdriver2/#status)
    virtual nlohmann::json status() = 0;
    /// See [9.2 Set Timeouts](https://www.w3.org/TR/webdriver2/#set-timeouts), the page-load
    /// timeout alone. The program keeps the default; tests shorten it.
    virtual void setPageLoadTimeout(std::chrono::milliseconds timeout) = 0;
    /// See [10.1 Navigate To](https://www.w3.org/TR/webdriver2/#navigate-to)
    virtual void navigateTo(std::string_view url) = 0;
    /// See [10.2 Get Current URL](https://www.w3.org/TR/webdriver2/#get-current-url)
    virtual std::string currentUrl() = 0;
    /// See [11.2 Close Window](https://www.w3.org/TR/webdriver2/#close-window); returns the
    /// handles of the windows still open.
    virtual std::vector<std::string> closeWindow() = 0;
    /// See [11.3 Switch To Window](https://www.w3.org/TR/webdriver2/#switch-to-window)
    virtual void switchToWindow(std::string_view handle) = 0;
    /// See [11.4 Get Window Handles](https://www.w3.org/TR/webdriver2/#get-window-handles)
    virtual std::vector<std::string> windowHandles() = 0;
    /// See [12.2.2 Find Element](https://www.w3.org/TR/webdriver2/#find-element)
    Element findElement(Using using_, std::string_view selector);
    /// See [12.2.2 Find Element](https://www.w3.org/TR/webdriver2/#find-element), by a CSS
    /// selector for the id, as the standard has no strategy for ids.
    Element findElementById(std::string_view id);
    /// See [12.2.2 Find Element](https://www.w3.org/TR/webdriver2/#find-element)
    Element findElementByXPath(std::string_view xpath);

    // Used through Element.
    /// See [12.3.5 Get Element Text](https://www.w3.org/TR/webdriver2/#get-element-text)
    virtual std::string elementText(const std::string& elementId) = 0;
    /// See [12.4.1 Element Click](https://www.w3.org/TR/webdriver2/#element-click)
    virtual void elementClick(const std::string& elementId) = 0;
    /// See [12.4.3 Element Send Keys](https://www.w3.org/TR/webdriver2/#element-send-keys)
    virtual void elementSendKeys(const std::string& elementId, std::string_view text) = 0;

protected:
    explicit Session(std::shared_ptr<OwnedRemoteEnd> remote);
    // Find Element's web element reference; `strategy` is "css selector" or "xpath".
    virtual std::string findElementId(std::string_view strategy, std::string_view selector) = 0;
    // The failure as it is, or, when shutdownAll has begun since the session was asked
    // for, the same failure saying so: the one place either protocol's failures pass.
    Error failure(const Error& error) const;

    std::string id_;
    std::shared_ptr<OwnedRemoteEnd> remote_;

private:
    // shutdownsBegun() when the session was asked for.
    const unsigned long shutdownsAtStart_;
};

}  // namespace quillmarsh::webdriver
