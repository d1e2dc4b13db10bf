/*
 * Builds a request from the command's endpoint entry, sends it through the given transport and
 * leaves judging the answer to interpretResponse.
 */
#include "webdriver/http/command.h"

#include "webdriver/response.h"

namespace quillmarsh::webdriver {

nlohmann::json sendCommand(Transport& transport, const std::string& remoteUrl, Command command,
                           std::string_view sessionId, const nlohmann::json* body,
                           std::string_view elementId) {
    const Endpoint& call = endpoint(command);
    HttpResponse response;
    try {
        response =
            transport.send(call.method, remoteUrl + endpointPath(command, sessionId, elementId),
                           body != nullptr ? body->dump() : "");
    } catch (const Error& error) {
        // Only a failed send is caught here; errors from interpretResponse pass through, having
        // received the name as an argument.
        throw error.withContext(call.name);
    }
    return interpretResponse(response, call.name);
}

}  // namespace quillmarsh::webdriver
