#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace quillmarsh::webdriver {

// One WebSocket client connection to a local remote end, over Boost.Beast, every
// operation bounded by a deadline. Failures throw Error: kind Transport (no
// connection, closed, timed out) or TooLarge (a message beyond the bound). After a
// failure the connection is unusable and every further operation throws at once.
// Not for use from two threads at once.
class WebSocket {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects to ws://127.0.0.1:`port``target` and shakes hands, before `deadline`.
    WebSocket(int port, const std::string& target, std::size_t messageBytes, Deadline deadline);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    const std::string& url() const { return url_; }
    // Sends one text message.
    void send(const std::string& text, Deadline deadline);
    // The next message, whole; nothing when none has come by `deadline`. The read
    // then stays under way, and the next call goes on with it.
    std::optional<std::string> receive(Deadline deadline);
    // Drops the connection without a closing handshake.
    void drop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string url_;
};

}  // namespace quillmarsh::webdriver
