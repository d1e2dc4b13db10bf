#pragma once

#include <memory>
#include <string>

#include "webdriver/bounds.h"
#include "webdriver/endpoints.h"
#include "webdriver/response.h"

namespace quillmarsh::webdriver {

// The HTTP seam between the client and its remote end.
class Transport {
public:
    virtual ~Transport() = default;
    // Sends one request; an answer of any status is returned, no answer at all
    // throws Error of kind Transport, an answer beyond the bound Error of kind TooLarge.
    virtual HttpResponse send(Method method, const std::string& url, const std::string& body) = 0;
};

// HTTP/1.1 over one TCP connection, kept alive between commands while the remote
// end keeps it open. Not for use from two threads at once.
class HttpTransport final : public Transport {
public:
    explicit HttpTransport(Bounds bounds = {});
    ~HttpTransport() override;
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    HttpResponse send(Method method, const std::string& url, const std::string& body) override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    Bounds bounds_;
};

// The transport the client talks to its remote ends through: the one place one is made.
std::unique_ptr<Transport> makeTransport(const Bounds& bounds);

}  // namespace quillmarsh::webdriver
