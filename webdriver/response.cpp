#include "webdriver/response.h"

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

namespace {

std::string describeAnswer(const HttpResponse& response) {
    std::string text = "HTTP " + std::to_string(response.status);
    if (!response.contentType.empty()) text += " (" + response.contentType + ")";
    return text;
}

std::string stringMember(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

nlohmann::json interpretResponse(const HttpResponse& response, std::string_view command) {
    const std::string context(command);
    Error::Details details;
    details.httpStatus = response.status;

    nlohmann::json document = nlohmann::json::parse(response.body, nullptr, false);
    if (document.is_discarded()) {
        details.body = response.body;
        std::string excerpt = oneLine(response.body, 120);
        throw Error(Error::Kind::NotJson,
                    context + ": the remote end answered " + describeAnswer(response) +
                        " with a body that is not JSON" +
                        (excerpt.empty() ? std::string(" (empty)") : ": " + excerpt),
                    details);
    }

    auto value = document.is_object() ? document.find("value") : document.end();
    if (!document.is_object() || value == document.end()) {
        details.body = response.body;
        throw Error(Error::Kind::NotW3C,
                    context + ": the remote end answered " + describeAnswer(response) +
                        " with JSON that has no \"value\" member: " + oneLine(response.body, 120),
                    details);
    }

    if (response.status >= 200 && response.status < 300) return std::move(*value);

    if (!value->is_object() || !value->contains("error") || !(*value)["error"].is_string()) {
        details.body = response.body;
        throw Error(Error::Kind::NotW3C,
                    context + ": the remote end answered " + describeAnswer(response) +
                        " without a W3C error: " + oneLine(response.body, 120),
                    details);
    }

    details.code = stringMember(*value, "error");
    details.w3c = parseErrorCode(details.code);
    details.message = stringMember(*value, "message");
    details.stacktrace = stringMember(*value, "stacktrace");
    std::string what = context + ": ";
    if (details.w3c == ErrorCode::Unrecognised) what += "unrecognised WebDriver error ";
    what += details.code.empty() ? std::string("(empty error code)") : details.code;
    if (!details.message.empty()) {
        std::string message = oneLine(details.message);
        // chromedriver repeats the code at the start of its message.
        if (message.rfind(details.code + ": ", 0) == 0) message.erase(0, details.code.size() + 2);
        if (!message.empty()) what += " (" + message + ")";
    }
    throw Error(Error::Kind::W3C, what, details);
}

}  // namespace quillmarsh::webdriver
