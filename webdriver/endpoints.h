#pragma once

#include <string>
#include <string_view>

namespace quillmarsh::webdriver {

enum class Method { Get, Post, Delete };

// The commands this client sends, in the order of the W3C standard's chapters.
enum class Command {
    NewSession,
    DeleteSession,
    Status,
    SetTimeouts,
    NavigateTo,
    GetCurrentUrl,
    CloseWindow,
    SwitchToWindow,
    GetWindowHandles,
    FindElement,
    GetElementText,
    ElementClick,
    ElementSendKeys,
};

struct Endpoint {
    Command command;
    std::string_view name;  // as the standard names it, "Find Element"
    Method method;
    std::string_view path;  // the standard's template: "/session/{session id}/element"
};

const Endpoint& endpoint(Command command);

// The endpoint's path with its variables filled in, each id percent-encoded as one path
// segment: all but the unreserved characters (letters, digits, "-._~") become %XX.
std::string endpointPath(Command command, std::string_view sessionId = {},
                         std::string_view elementId = {});

}  // namespace quillmarsh::webdriver
