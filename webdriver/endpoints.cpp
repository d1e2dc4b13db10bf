#include "webdriver/endpoints.h"

#include <array>

namespace quillmarsh::webdriver {

namespace {

// https://www.w3.org/TR/webdriver2/#endpoints
constexpr std::array kEndpoints = {
    Endpoint{Command::NewSession, "New Session", Method::Post, "/session"},
    Endpoint{Command::DeleteSession, "Delete Session", Method::Delete, "/session/{session id}"},
    Endpoint{Command::Status, "Status", Method::Get, "/status"},
    Endpoint{Command::SetTimeouts, "Set Timeouts", Method::Post, "/session/{session id}/timeouts"},
    Endpoint{Command::NavigateTo, "Navigate To", Method::Post, "/session/{session id}/url"},
    Endpoint{Command::GetCurrentUrl, "Get Current URL", Method::Get, "/session/{session id}/url"},
    Endpoint{Command::CloseWindow, "Close Window", Method::Delete, "/session/{session id}/window"},
    Endpoint{Command::SwitchToWindow, "Switch To Window", Method::Post,
             "/session/{session id}/window"},
    Endpoint{Command::GetWindowHandles, "Get Window Handles", Method::Get,
             "/session/{session id}/window/handles"},
    Endpoint{Command::FindElement, "Find Element", Method::Post, "/session/{session id}/element"},
    Endpoint{Command::GetElementText, "Get Element Text", Method::Get,
             "/session/{session id}/element/{element id}/text"},
    Endpoint{Command::ElementClick, "Element Click", Method::Post,
             "/session/{session id}/element/{element id}/click"},
    Endpoint{Command::ElementSendKeys, "Element Send Keys", Method::Post,
             "/session/{session id}/element/{element id}/value"},
};

// Each row sits at its command's place, so that endpoint() can index the table.
constexpr bool inCommandOrder() {
    for (std::size_t i = 0; i < kEndpoints.size(); ++i) {
        if (static_cast<std::size_t>(kEndpoints[i].command) != i) return false;
    }
    return true;
}
static_assert(inCommandOrder());

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// An id is the remote end's to choose: a '/', '?', '#' or '%' in it, taken as it is, would
// address another endpoint, so it goes in as one path segment (RFC 3986, 2.1 and 3.3).
void appendSegment(std::string& path, std::string_view id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : id) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            path += ch;
        } else {
            path += '%';
            path += kHex[c >> 4];
            path += kHex[c & 0x0F];
        }
    }
}

}  // namespace

const Endpoint& endpoint(Command command) {
    return kEndpoints[static_cast<std::size_t>(command)];
}

std::string endpointPath(Command command, std::string_view sessionId, std::string_view elementId) {
    // One pass over the template, so that an id is never read as a variable.
    std::string_view rest = endpoint(command).path;
    std::string path;
    while (!rest.empty()) {
        const auto open = rest.find('{');
        path += rest.substr(0, open);
        if (open == std::string_view::npos) break;
        const auto close = rest.find('}', open);
        const std::string_view variable = rest.substr(open, close - open + 1);
        appendSegment(path, variable == "{session id}" ? sessionId : elementId);
        rest.remove_prefix(close + 1);
    }
    return path;
}

}  // namespace quillmarsh::webdriver
