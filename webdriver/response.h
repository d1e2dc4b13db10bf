#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quillmarsh::webdriver {

// One answer of a remote end, as it came over HTTP.
struct HttpResponse {
    long status = 0;
    std::string contentType;
    std::string body;
};

// Turns an answer into the command's value, or throws the Error it stands for,
// checked in this order: not JSON, no "value" member, success, W3C error.
// `command` names the command for the description ("Find Element").
nlohmann::json interpretResponse(const HttpResponse& response, std::string_view command);

}  // namespace quillmarsh::webdriver
