#include "webdriver/http/transport.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <new>
#include <string_view>

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

http::verb verbOf(Method method) {
    switch (method) {
        case Method::Get:
            return http::verb::get;
        case Method::Post:
            return http::verb::post;
        case Method::Delete:
            return http::verb::delete_;
    }
    return http::verb::get;
}

// "16 MiB", "1500 bytes": a bound as an error text names it.
std::string describeBytes(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1024} * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Error noAnswer(const std::string& what, Error::Transport failure, const std::string& why) {
    Error::Details details;
    details.transport = failure;
    return Error(Error::Kind::Transport, what + " got no answer: " + why, details);
}

// Where a request goes: http://HOST[:PORT]/TARGET.
struct Address {
    std::string host;
    std::string port;
    std::string target;
};

Address parseUrl(const std::string& what, const std::string& url) {
    constexpr std::string_view kScheme = "http://";
    if (url.rfind(kScheme, 0) != 0) {
        throw noAnswer(what, Error::Transport::Other, "the address is not http://");
    }
    const std::size_t hostStart = kScheme.size();
    const std::size_t slash = url.find('/', hostStart);
    const std::string authority = url.substr(hostStart, slash - hostStart);
    Address address;
    address.target = slash == std::string::npos ? "/" : url.substr(slash);
    const std::size_t colon = authority.rfind(':');
    address.host = authority.substr(0, colon);
    address.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    if (address.host.empty() || address.port.empty()) {
        throw noAnswer(what, Error::Transport::Other, "the address names no host or port");
    }
    return address;
}

Error::Transport failureOf(const beast::error_code& code) {
    if (code == asio::error::connection_refused) return Error::Transport::Refused;
    if (code == beast::error::timeout) return Error::Transport::TimedOut;
    if (code == http::error::end_of_stream || code == http::error::partial_message ||
        code == asio::error::eof || code == asio::error::connection_reset ||
        code == asio::error::broken_pipe || code == asio::error::connection_aborted) {
        return Error::Transport::Reset;
    }
    return Error::Transport::Other;
}

}  // namespace

// The connection kept between commands, and the loop that runs its operations.
struct HttpTransport::Connection {
    asio::io_context io{1};
    beast::tcp_stream stream{io};
    std::string authority;  // host:port of the open connection
    beast::flat_buffer buffer;

    bool open() const { return stream.socket().is_open(); }

    void close() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
        // the handlers of what was under way, ended by the close
        io.restart();
        io.run();
        buffer.clear();
        authority.clear();
    }

    // Whether a kept connection can take the next request: the remote end has neither
    // closed it nor sent anything unasked while it was idle. The socket was made
    // non-blocking when it connected, so the read never waits.
    bool idle() {
        if (!stream.socket().non_blocking()) return false;
        beast::error_code code;
        char byte = 0;
        stream.socket().read_some(asio::buffer(&byte, 1), code);
        return code == asio::error::would_block;
    }

    // Runs the operation that `start` begins until it ends; the stream's expiry
    // ends it by its deadline.
    template <typename Start>
    beast::error_code complete(Start start) {
        beast::error_code result;
        start([&result](beast::error_code code, auto&&...) { result = code; });
        io.restart();
        io.run();
        return result;
    }
};

HttpTransport::HttpTransport(Bounds bounds)
    : connection_(std::make_unique<Connection>()), bounds_(bounds) {}

HttpTransport::~HttpTransport() {
    try {
        if (connection_->open()) connection_->close();
    } catch (...) {
        // nothing is left to tell of a connection that is going
    }
}

HttpResponse HttpTransport::send(Method method, const std::string& url, const std::string& body) {
    const auto start = Clock::now();
    const std::string what = std::string(http::to_string(verbOf(method))) + " " + url;
    const Address address = parseUrl(what, url);
    const std::string authority = address.host + ":" + address.port;
    Connection& c = *connection_;

    // A kept connection the remote end has closed meanwhile is replaced before
    // anything is sent on it; once a request has gone, it is never sent again.
    if (c.open() && (c.authority != authority || !c.idle())) c.close();
    if (!c.open()) {
        tcp::resolver resolver(c.io);
        beast::error_code code;
        const auto endpoints =
            resolver.resolve(address.host, address.port, tcp::resolver::numeric_service, code);
        if (code) {
            throw noAnswer(what, Error::Transport::Other,
                           "cannot find the address of " + address.host + ": " + code.message());
        }
        const auto bound = std::min(bounds_.connect, bounds_.total);
        c.stream.expires_at(start + bound);
        code = c.complete([&](auto done) { c.stream.async_connect(endpoints, done); });
        if (code) {
            c.close();
            if (code == beast::error::timeout) {
                throw noAnswer(what, Error::Transport::TimedOut,
                               "no connection within " + std::to_string(bound.count()) + " ms");
            }
            throw noAnswer(what, failureOf(code), "could not connect: " + code.message());
        }
        c.stream.socket().set_option(tcp::no_delay(true), code);
        // Only for idle(): the reads and writes of a request are asynchronous anyway.
        c.stream.socket().non_blocking(true, code);
        c.authority = authority;
    }
    c.stream.expires_at(start + bounds_.total);

    http::request<http::string_body> request(verbOf(method), address.target, 11);
    request.set(http::field::host, authority);
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    // The answer's header is read whole; its body up to the bound, whatever its
    // declared length, and an answer that declares more is not read at all.
    http::response_parser<http::string_body> parser;
    parser.body_limit(bounds_.answerBytes);

    const char* step = "sending the request";
    beast::error_code code;
    try {
        code = c.complete([&](auto done) { http::async_write(c.stream, request, done); });
        if (!code) {
            step = "reading the answer";
            code = c.complete(
                [&](auto done) { http::async_read_header(c.stream, c.buffer, parser, done); });
        }
        // The header alone first: Boost 1.74's parser forgets a declared length beyond
        // the bound when body bytes come in the same read as the header.
        const bool declaredTooLong =
            !code && parser.content_length().value_or(0) > bounds_.answerBytes;
        if (declaredTooLong) code = http::error::body_limit;
        if (!code && !parser.is_done()) {
            code =
                c.complete([&](auto done) { http::async_read(c.stream, c.buffer, parser, done); });
        }
    } catch (const std::bad_alloc&) {
        const std::size_t held = parser.get().body().size();
        c.close();
        throw Error(Error::Kind::Transport,
                    what + ": no memory for the answer after " + describeBytes(held));
    }
    if (code == http::error::body_limit) {
        Error::Details details;
        if (parser.is_header_done()) {
            details.httpStatus = static_cast<long>(parser.get().result_int());
        }
        details.body = keptPrefix(parser.get().body());
        c.close();
        throw Error(Error::Kind::TooLarge,
                    what + ": the answer is larger than " + describeBytes(bounds_.answerBytes) +
                        ", the most the client reads",
                    details);
    }
    if (code) {
        c.close();
        const Error::Transport failure = failureOf(code);
        if (failure == Error::Transport::TimedOut) {
            throw noAnswer(
                what, failure,
                "no whole answer within " + std::to_string(bounds_.total.count()) + " ms");
        }
        throw noAnswer(what, failure, step + std::string(" failed: ") + code.message());
    }

    http::response<http::string_body> answer = parser.release();
    // Bytes beyond the answer belong to no request this client made.
    if (!answer.keep_alive() || c.buffer.size() != 0) c.close();
    HttpResponse response;
    response.status = static_cast<long>(answer.result_int());
    response.contentType = std::string(answer[http::field::content_type]);
    response.body = std::move(answer.body());
    return response;
}

std::unique_ptr<Transport> makeTransport(const Bounds& bounds) {
    return std::make_unique<HttpTransport>(bounds);
}

}  // namespace quillmarsh::webdriver
