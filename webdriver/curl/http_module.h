#pragma once

// The HTTP module's interface: the client loads the module at run time on its first
// request, so the program starts without libcurl and the two dozen libraries it pulls
// in. Plain data and function pointers only, so that nothing but this header is
// shared between the module and the program; `version` guards the layout.

#include <cstddef>

namespace quillmarsh::webdriver::httpmodule {

inline constexpr unsigned kVersion = 1;
inline constexpr const char* kEntryPoint = "quillmarsh_http_module";

enum class Verb : int { Get, Post, Delete };

enum class Outcome : int {
    Answered,  // an answer of any status
    Refused,
    TimedOut,
    Reset,     // the connection ended before the whole answer
    Refusing,  // the sink would take no more
    TooLarge,  // the declared length is beyond maxBytes
    Other,
};

// Takes the answer's body piece by piece; false stops the transfer.
using Sink = bool (*)(void* context, const char* data, std::size_t size) noexcept;

struct Request {
    Verb verb;
    const char* url;
    const char* body;  // for Post
    std::size_t bodySize;
    long long maxBytes;  // an answer that declares a longer body is not read
    Sink sink;
    void* sinkContext;
};

struct Answer {
    long status;
    const char* contentType;  // or null; valid until the handle's next send or close
    char error[512];          // why there was no answer: curl's text
};

struct Api {
    unsigned version;
    // A connection of its own, kept alive between requests; null when none can be
    // had, with the reason in `error`.
    void* (*open)(long connectTimeoutMs, long totalTimeoutMs, char* error,
                  std::size_t errorSize) noexcept;
    void (*close)(void* connection) noexcept;
    // One request on one thread at a time per connection.
    Outcome (*send)(void* connection, const Request* request, Answer* answer) noexcept;
};

}  // namespace quillmarsh::webdriver::httpmodule

// The module's one entry point, the only symbol it exports.
#if defined(__GNUC__) && !defined(_WIN32)
#define QUILLMARSH_HTTP_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define QUILLMARSH_HTTP_MODULE_EXPORT
#endif
extern "C" QUILLMARSH_HTTP_MODULE_EXPORT const quillmarsh::webdriver::httpmodule::Api*
quillmarsh_http_module();
