#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/error.h"
#include "webdriver/launcher.h"
#include "webdriver/registry.h"
#include "webdriver/transport.h"

namespace quillmarsh::webdriver {

// What remote end to start and what to ask it for.
struct Browser {
    std::string driverExecutable;  // a name found on PATH, or a path
    DriverKind driver = DriverKind::Gecko;
    std::vector<std::string> driverArgs;  // after the port arguments
    nlohmann::json capabilities;          // "alwaysMatch" of New Session
    Bounds bounds;

    // geckodriver; exactly {"browserName":"firefox","pageLoadStrategy":"eager"}.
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

    void click();
    void sendKeys(std::string_view text);
    std::string text();

private:
    std::shared_ptr<Session> session_;
    std::string id_;
};

// One W3C session. Its methods may be called from any one thread at a time;
// dropping the last pointer does not end it (shutdownAll or deleteSession do).
class Session : public std::enable_shared_from_this<Session> {
public:
    // Starts a remote end of its own (launcher), then New Session; both registered.
    static std::shared_ptr<Session> start(const Browser& browser);
    // New Session on a remote end that is already running (remote may be null).
    static std::shared_ptr<Session> create(std::unique_ptr<Transport> transport,
                                           std::string remoteUrl,
                                           const nlohmann::json& capabilities,
                                           std::shared_ptr<RemoteEnd> remote = nullptr);

    const std::string& id() const { return id_; }
    const std::string& remoteUrl() const { return remoteUrl_; }
    const std::shared_ptr<RemoteEnd>& remoteEnd() const { return remote_; }

    void navigateTo(std::string_view url);
    std::string currentUrl();
    std::vector<std::string> windowHandles();
    void switchToWindow(std::string_view handle);
    // Returns the handles of the windows still open.
    std::vector<std::string> closeWindow();
    Element findElement(Using using_, std::string_view selector);
    Element findElementById(std::string_view id);
    Element findElementByXPath(std::string_view xpath);
    nlohmann::json status();
    // Delete Session, then the remote end of its own (if any) is stopped.
    void deleteSession();

    // Element commands, used through Element.
    void elementClick(const std::string& elementId);
    void elementSendKeys(const std::string& elementId, std::string_view text);
    std::string elementText(const std::string& elementId);

private:
    Session(std::unique_ptr<Transport> transport, std::string remoteUrl,
            std::shared_ptr<RemoteEnd> remote);
    nlohmann::json command(std::string_view name, Method method, const std::string& path,
                           const nlohmann::json* body);

    std::mutex mutex_;
    std::unique_ptr<Transport> transport_;
    std::string remoteUrl_;
    std::string id_;
    std::shared_ptr<RemoteEnd> remote_;
    bool deleted_ = false;
};

}  // namespace quillmarsh::webdriver
