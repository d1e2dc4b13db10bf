#include "webdriver/classic/transport.h"

#include <curl/curl.h>

#include <mutex>
#include <new>

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

namespace {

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

void initialiseCurlOnce() {
    // curl_global_init is not thread-safe on every build; never cleaned up, so
    // handles used during static destruction stay valid.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error::Transport failureOf(CURLcode code) {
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

// The body as it arrives, up to the bound; the transfer stops at the first piece beyond it.
struct Receiver {
    std::string body;
    std::size_t limit;
    bool beyondLimit = false;
    bool outOfMemory = false;
};

size_t receive(char* data, size_t size, size_t count, void* context) {
    auto& receiver = *static_cast<Receiver*>(context);
    const std::size_t bytes = size * count;
    // Anything but the full count makes libcurl stop with CURLE_WRITE_ERROR.
    if (bytes > receiver.limit - receiver.body.size()) {
        receiver.beyondLimit = true;
        return 0;
    }
    try {
        receiver.body.append(data, bytes);
    } catch (const std::bad_alloc&) {
        receiver.outOfMemory = true;
        return 0;
    }
    return bytes;
}

// "16 MiB", "1500 bytes": a bound as an error text names it.
std::string describeBytes(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1024} * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

CurlTransport::CurlTransport(Bounds bounds)
    : curl_(nullptr), headers_(nullptr), errors_(), answerBytes_(bounds.answerBytes) {
    static_assert(sizeof errors_ >= CURL_ERROR_SIZE);
    initialiseCurlOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        throw Error(Error::Kind::Transport,
                    "cannot open an HTTP connection: curl_easy_init failed");
    }
    curl_ = curl;
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // timeouts without signals, from worker threads
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(bounds.total.count()));
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // the remote end is always local
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors_);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    // An answer that declares a longer body is not read at all.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(answerBytes_));
}

CurlTransport::~CurlTransport() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
}

HttpResponse CurlTransport::send(Method method, const std::string& url, const std::string& body) {
    CURL* curl = curl_;
    Receiver receiver{{}, answerBytes_};
    errors_[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
    if (method == Method::Post) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST,
                         method == Method::Delete ? "DELETE" : nullptr);
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;  // 0 before any answer
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const std::string what = std::string(methodName(method)) + " " + url;

    if (receiver.beyondLimit || code == CURLE_FILESIZE_EXCEEDED) {
        Error::Details details;
        details.httpStatus = status;
        details.body = keptPrefix(receiver.body);
        throw Error(Error::Kind::TooLarge,
                    what + ": the answer is larger than " + describeBytes(answerBytes_) +
                        ", the most the client reads",
                    details);
    }
    if (receiver.outOfMemory) {
        throw Error(Error::Kind::Transport, what + ": no memory for the answer after " +
                                                describeBytes(receiver.body.size()));
    }
    if (code != CURLE_OK) {
        Error::Details details;
        details.transport = failureOf(code);
        std::string why = curl_easy_strerror(code);
        if (errors_[0] != '\0') why += std::string(" (") + errors_ + ")";
        throw Error(Error::Kind::Transport, what + " got no answer: " + why, details);
    }

    HttpResponse response;
    response.status = status;
    char* contentType = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
    if (contentType != nullptr) response.contentType = contentType;
    response.body = std::move(receiver.body);
    return response;
}

std::unique_ptr<Transport> makeTransport(const Bounds& bounds) {
    return std::make_unique<CurlTransport>(bounds);
}

}  // namespace quillmarsh::webdriver
