#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "webdriver/endpoints.h"
#include "webdriver/http/transport.h"

namespace quillmarsh::webdriver {

// Sends one classic command to the remote end at `remoteUrl` and returns its value: the one
// way a classic command goes, for a session, for the registry's Delete Session and for the
// launcher's Status probe. No answer throws the transport's Error led by the command's name;
// an answer that is an error, or not W3C, throws as interpretResponse says.
nlohmann::json sendCommand(Transport& transport, const std::string& remoteUrl, Command command,
                           std::string_view sessionId = {}, const nlohmann::json* body = nullptr,
                           std::string_view elementId = {});

}  // namespace quillmarsh::webdriver
