#include "webdriver/bidi/websocket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

namespace {

// How long a read that has begun to close the connection may wait for the peer's end.
constexpr std::chrono::milliseconds kClosingBound{1000};

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

Error::Transport failureOf(const beast::error_code& code) {
    if (code == asio::error::connection_refused) return Error::Transport::Refused;
    if (code == websocket::error::closed || code == asio::error::eof ||
        code == asio::error::connection_reset || code == asio::error::broken_pipe ||
        code == asio::error::connection_aborted) {
        return Error::Transport::Reset;
    }
    return Error::Transport::Other;
}

Error transportError(const std::string& what, Error::Transport failure) {
    Error::Details details;
    details.transport = failure;
    return Error(Error::Kind::Transport, what, details);
}

}  // namespace

struct WebSocket::Impl {
    asio::io_context io{1};
    websocket::stream<tcp::socket> stream{io};
    bool broken = false;
    // The read under way, if any, and what it came to.
    bool reading = false;
    bool readDone = false;
    beast::error_code readResult;
    beast::flat_buffer buffer;

    void checkUsable(const std::string& url) const {
        if (broken) {
            throw transportError(url + ": the connection was lost earlier",
                                 Error::Transport::Reset);
        }
    }

    // Runs handlers until `done` or the deadline; false when the deadline came first.
    bool runUntil(const bool& done, Deadline deadline) {
        while (!done) {
            io.restart();
            if (io.run_one_until(deadline) == 0 && !done) return false;
        }
        return true;
    }

    // Gives up the connection: closed, and every operation on it ended.
    void breakOff() {
        beast::error_code ignored;
        stream.next_layer().close(ignored);
        io.restart();
        io.run();
        broken = true;
        reading = false;
    }

    void fail(const std::string& url, const char* what, const beast::error_code& code) {
        breakOff();
        if (code == websocket::error::message_too_big) {
            throw Error(Error::Kind::TooLarge,
                        url + ": a message is larger than the most the client reads");
        }
        throw transportError(url + ": " + what + " failed: " + code.message(), failureOf(code));
    }

    // One operation that has to end by the deadline, else the connection is given up.
    template <typename Start>
    void complete(const std::string& url, const char* what, Deadline deadline, Start start) {
        checkUsable(url);
        bool done = false;
        beast::error_code result;
        start([&done, &result](beast::error_code code, std::size_t = 0) {
            done = true;
            result = code;
        });
        if (!runUntil(done, deadline)) {
            breakOff();
            throw transportError(url + ": " + what + " timed out", Error::Transport::TimedOut);
        }
        if (result) fail(url, what, result);
    }
};

WebSocket::WebSocket(int port, const std::string& target, std::size_t messageBytes,
                     Deadline deadline)
    : impl_(std::make_unique<Impl>()), url_("ws://127.0.0.1:" + std::to_string(port) + target) {
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"),
                              static_cast<unsigned short>(port));
    impl_->complete(url_, "connecting", deadline,
                    [&](auto done) { impl_->stream.next_layer().async_connect(where, done); });
    impl_->stream.read_message_max(messageBytes);
    impl_->stream.text(true);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    impl_->complete(url_, "the WebSocket handshake", deadline,
                    [&](auto done) { impl_->stream.async_handshake(host, target, done); });
}

WebSocket::~WebSocket() {
    try {
        drop();
    } catch (...) {
        // a handler's failure while the connection goes changes nothing now
    }
}

void WebSocket::send(const std::string& text, Deadline deadline) {
    impl_->complete(url_, "sending", deadline,
                    [&](auto done) { impl_->stream.async_write(asio::buffer(text), done); });
}

std::optional<std::string> WebSocket::receive(Deadline deadline) {
    Impl& impl = *impl_;
    impl.checkUsable(url_);
    if (!impl.reading) {
        impl.reading = true;
        impl.readDone = false;
        impl.stream.async_read(impl.buffer, [&impl](beast::error_code code, std::size_t) {
            impl.readDone = true;
            impl.readResult = code;
        });
    }
    // A frame whose header announces more than the bound fails the read there, but Beast
    // completes the read only once the peer has closed its end after the closing
    // handshake, which a hostile peer never does. Nothing more is wanted from a peer once
    // the connection is closing: the receiving side is shut, so the read ends at once with
    // its own failure, and the closing gets a short bound besides.
    std::optional<std::chrono::steady_clock::time_point> closingBy;
    while (!impl.readDone) {
        const auto until = closingBy ? std::min(deadline, *closingBy) : deadline;
        impl.io.restart();
        if (impl.io.run_one_until(until) == 0 && !impl.readDone) {
            if (!closingBy || std::chrono::steady_clock::now() < *closingBy) return std::nullopt;
            impl.breakOff();
            throw transportError(url_ + ": reading failed: the connection closed",
                                 Error::Transport::Reset);
        }
        if (!closingBy && !impl.readDone && !impl.stream.is_open()) {
            beast::error_code ignored;
            impl.stream.next_layer().shutdown(tcp::socket::shutdown_receive, ignored);
            closingBy = std::chrono::steady_clock::now() + kClosingBound;
        }
    }
    impl.reading = false;
    if (impl.readResult) impl.fail(url_, "reading", impl.readResult);
    std::string text = beast::buffers_to_string(impl.buffer.data());
    impl.buffer.consume(impl.buffer.size());
    return text;
}

void WebSocket::drop() {
    if (!impl_->broken) impl_->breakOff();
}

}  // namespace quillmarsh::webdriver
