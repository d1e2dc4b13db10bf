#include "webdriver/transport.h"

#include <curl/curl.h>

#include <mutex>

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

namespace {

void initialiseCurlOnce() {
    // curl_global_init is not thread-safe on every build; never cleaned up, so
    // handles used during static destruction stay valid.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

Error::Transport classify(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return Error::Transport::Refused;
        case CURLE_OPERATION_TIMEDOUT:
            return Error::Transport::TimedOut;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return Error::Transport::Reset;
        default:
            return Error::Transport::Other;
    }
}

const char* methodName(Method method) {
    switch (method) {
        case Method::Get:
            return "GET";
        case Method::Post:
            return "POST";
        case Method::Delete:
            return "DELETE";
    }
    return "GET";
}

}  // namespace

struct CurlTransport::Handle {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errors[CURL_ERROR_SIZE] = {};
    std::string body;
};

CurlTransport::CurlTransport(Bounds bounds) : handle_(std::make_unique<Handle>()) {
    initialiseCurlOnce();
    handle_->easy = curl_easy_init();
    if (handle_->easy == nullptr) throw Error(Error::Kind::Transport, "curl_easy_init failed");
    CURL* easy = handle_->easy;
    handle_->headers = curl_slist_append(nullptr, "Content-Type: application/json");
    handle_->headers =
        curl_slist_append(handle_->headers, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handle_->headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // timeouts without signals, from worker threads
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds.connect.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(bounds.total.count()));
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");  // the remote end is always local
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle_->errors);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &handle_->body);
}

CurlTransport::~CurlTransport() {
    curl_easy_cleanup(handle_->easy);
    curl_slist_free_all(handle_->headers);
}

HttpResponse CurlTransport::send(Method method, const std::string& url, const std::string& body) {
    CURL* easy = handle_->easy;
    handle_->body.clear();
    handle_->errors[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    if (method == Method::Post) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                         method == Method::Delete ? "DELETE" : nullptr);
    }

    CURLcode code = curl_easy_perform(easy);
    if (code != CURLE_OK) {
        std::string text = std::string(methodName(method)) + " " + url +
                           " got no answer: " + curl_easy_strerror(code);
        if (handle_->errors[0] != '\0') text += std::string(" (") + handle_->errors + ")";
        Error::Details details;
        details.transport = classify(code);
        throw Error(Error::Kind::Transport, text, details);
    }

    HttpResponse response;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    char* contentType = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType);
    if (contentType != nullptr) response.contentType = contentType;
    response.body = std::move(handle_->body);
    return response;
}

std::unique_ptr<Transport> makeTransport(const Bounds& bounds) {
    return std::make_unique<CurlTransport>(bounds);
}

}  // namespace quillmarsh::webdriver
