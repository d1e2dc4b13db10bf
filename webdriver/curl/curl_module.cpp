// The HTTP module: one libcurl easy handle per connection.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "webdriver/curl/http_module.h"

namespace quillmarsh::webdriver::httpmodule {
namespace {

// A second thread that opens its first connection meanwhile waits here until the first call has
// finished, so no easy handle is made before curl is ready.
void initialiseCurlOnce() {
    // curl_global_init is not thread-safe on every build; never cleaned up, so
    // handles used during static destruction stay valid.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl is given the addresses of this object and of its error buffer, so it lives on the heap and
// must not move or be copied between open and close.
struct Connection {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errors[CURL_ERROR_SIZE] = {};
    const Request* request = nullptr;  // the one being sent
};

// Runs inside curl_easy_perform, possibly many times per answer, and finds the sink through the
// connection's current request, which is set only while sendRequest is waiting there.
size_t receive(char* data, size_t size, size_t count, void* target) {
    const Request& request = *static_cast<Connection*>(target)->request;
    // Anything but the full count makes curl stop with CURLE_WRITE_ERROR.
    return request.sink(request.sinkContext, data, size * count) ? size * count : 0;
}

Outcome classify(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return Outcome::Refused;
        case CURLE_OPERATION_TIMEDOUT:
            return Outcome::TimedOut;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return Outcome::Reset;
        case CURLE_WRITE_ERROR:
            return Outcome::Refusing;
        case CURLE_FILESIZE_EXCEEDED:
            return Outcome::TooLarge;
        default:
            return Outcome::Other;
    }
}

void copyText(char* target, std::size_t size, const char* text) {
    if (size == 0) return;
    // Longer text is cut but still terminated: a size of 4 turns "out of memory" into "out".
    std::snprintf(target, size, "%s", text);
}

// Options set here stay on the handle for every later request, so sendRequest sets only what
// differs between requests. The caller owns the returned connection and gives it back through
// closeConnection; `error` is written only when null is returned.
void* openConnection(long connectTimeoutMs, long totalTimeoutMs, char* error,
                     std::size_t errorSize) noexcept {
    initialiseCurlOnce();
    auto* connection = new (std::nothrow) Connection;
    if (connection == nullptr) {
        copyText(error, errorSize, "out of memory");
        return nullptr;
    }
    connection->easy = curl_easy_init();
    if (connection->easy == nullptr) {
        delete connection;
        copyText(error, errorSize, "curl_easy_init failed");
        return nullptr;
    }
    CURL* easy = connection->easy;
    connection->headers = curl_slist_append(nullptr, "Content-Type: application/json");
    connection->headers =
        curl_slist_append(connection->headers, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, connection->headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // timeouts without signals, from worker threads
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");  // the remote end is always local
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, connection->errors);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, connection);
    return connection;
}

void closeConnection(void* handle) noexcept {
    auto* connection = static_cast<Connection*>(handle);
    if (connection == nullptr) return;
    // The handle goes first, because it still refers to the header list and the error buffer,
    // which curl did not copy.
    curl_easy_cleanup(connection->easy);
    curl_slist_free_all(connection->headers);
    delete connection;
}

Outcome sendRequest(void* handle, const Request* request, Answer* answer) noexcept {
    auto* connection = static_cast<Connection*>(handle);
    CURL* easy = connection->easy;
    connection->request = request;
    // The buffer outlives a request, so text left from an earlier failure would otherwise be
    // reported with this one.
    connection->errors[0] = '\0';
    answer->status = 0;
    answer->contentType = nullptr;
    answer->error[0] = '\0';

    curl_easy_setopt(easy, CURLOPT_URL, request->url);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request->maxBytes));
    if (request->verb == Verb::Post) {
        // A custom verb stays on the reused handle: without this reset, a POST that follows a
        // DELETE would still go out as DELETE.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // curl keeps only the pointer, so the body must stay valid until the transfer ends. The
        // explicit size below lets it hold zero bytes, where curl would otherwise use strlen.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request->bodySize));
    } else {
        // Turns off the POST mode and body of an earlier request. A DELETE is then this bodiless
        // GET with its verb replaced.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                         request->verb == Verb::Delete ? "DELETE" : nullptr);
    }

    const CURLcode code = curl_easy_perform(easy);
    // The request belongs to the caller and may be gone after the return.
    connection->request = nullptr;
    // Read before the failure check, so a failed transfer can carry a status too: 200 with
    // Refusing when the sink stops the body after the headers arrived.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer->status);  // 0 before any answer
    if (code != CURLE_OK) {
        if (connection->errors[0] != '\0') {
            std::snprintf(answer->error, sizeof answer->error, "%s (%s)", curl_easy_strerror(code),
                          connection->errors);
        } else {
            copyText(answer->error, sizeof answer->error, curl_easy_strerror(code));
        }
        return classify(code);
    }
    char* contentType = nullptr;
    // The string belongs to the handle and is not to be freed here; it stays null when the answer
    // named no type.
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType);
    answer->contentType = contentType;
    return Outcome::Answered;
}

constexpr Api kApi{kVersion, openConnection, closeConnection, sendRequest};

}  // namespace
}  // namespace quillmarsh::webdriver::httpmodule

// The table is a constant in the module itself, so the pointer holds for as long as the module
// stays loaded, and nobody frees it.
extern "C" const quillmarsh::webdriver::httpmodule::Api* quillmarsh_http_module() {
    return &quillmarsh::webdriver::httpmodule::kApi;
}
