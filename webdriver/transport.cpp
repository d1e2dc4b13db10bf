/*
 * Sends HTTP requests through a loaded HTTP module and turns each outcome into an HttpResponse or
 * an Error. A CurlTransport opens its connection when constructed, uses it for every send and
 * closes it when destroyed. During a send the module passes the body in pieces to a callback,
 * which gathers them in a Receiver local to that call. The flags left there are checked before the
 * module's outcome, since they tell why the callback stopped the transfer.
 */
#include "webdriver/transport.h"

#include <new>

#include "webdriver/error.h"
#include "webdriver/module_loader.h"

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
    // Reached only with a value that is none of the enumerators.
    return "GET";
}

httpmodule::Verb verbOf(Method method) {
    switch (method) {
        case Method::Get:
            return httpmodule::Verb::Get;
        case Method::Post:
            return httpmodule::Verb::Post;
        case Method::Delete:
            return httpmodule::Verb::Delete;
    }
    return httpmodule::Verb::Get;
}

Error::Transport failureOf(httpmodule::Outcome outcome) {
    switch (outcome) {
        case httpmodule::Outcome::Refused:
            return Error::Transport::Refused;
        case httpmodule::Outcome::TimedOut:
            return Error::Transport::TimedOut;
        case httpmodule::Outcome::Reset:
            return Error::Transport::Reset;
        // TooLarge and Answered do not get this far from send, which deals with both first.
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

// Being noexcept, it would end the program if an exception escaped, so running out of memory is
// recorded in the Receiver and reported by send.
bool receive(void* context, const char* data, std::size_t size) noexcept {
    auto& receiver = *static_cast<Receiver*>(context);
    // The body never exceeds the limit, so the subtraction cannot wrap, as adding the sizes might.
    // With a limit of 10 and 8 bytes held, a piece of 3 is refused whole and the 8 stay.
    if (size > receiver.limit - receiver.body.size()) {
        receiver.beyondLimit = true;
        return false;
    }
    try {
        receiver.body.append(data, size);
    } catch (const std::bad_alloc&) {
        receiver.outOfMemory = true;
        return false;
    }
    return true;
}

// "16 MiB", "1500 bytes": a bound as an error text names it.
std::string describeBytes(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1024} * 1024;
    // Only exact multiples take the larger unit: 2048 gives "2 KiB", but 1536 stays "1536 bytes".
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

CurlTransport::CurlTransport(Bounds bounds)
    : api_(&httpModule()), connection_(nullptr), answerBytes_(bounds.answerBytes) {
    char why[256] = {};
    connection_ = api_->open(static_cast<long>(bounds.connect.count()),
                             static_cast<long>(bounds.total.count()), why, sizeof why);
    // A constructor that throws gets no destructor call, so close is not given this null
    // connection.
    if (connection_ == nullptr) {
        throw Error(Error::Kind::Transport, std::string("cannot open an HTTP connection: ") + why);
    }
}

CurlTransport::~CurlTransport() {
    api_->close(connection_);
}

HttpResponse CurlTransport::send(Method method, const std::string& url, const std::string& body) {
    Receiver receiver{{}, answerBytes_};
    // The request only points at the URL, the body and the receiver, so all three must last until
    // the send returns.
    const httpmodule::Request request{verbOf(method),
                                      url.c_str(),
                                      body.c_str(),
                                      body.size(),
                                      static_cast<long long>(answerBytes_),
                                      receive,
                                      &receiver};
    httpmodule::Answer answer{};
    const httpmodule::Outcome outcome = api_->send(connection_, &request, &answer);
    const std::string what = std::string(methodName(method)) + " " + url;

    if (receiver.beyondLimit || outcome == httpmodule::Outcome::TooLarge) {
        Error::Details details;
        details.httpStatus = answer.status;
        details.body = keptPrefix(receiver.body);
        throw Error(Error::Kind::TooLarge,
                    what + ": the answer is larger than " + describeBytes(answerBytes_) +
                        ", the most the client reads",
                    details);
    }
    // A failed append leaves the body as it was, so its size is what had been stored before memory
    // ran out.
    if (receiver.outOfMemory) {
        throw Error(Error::Kind::Transport, what + ": no memory for the answer after " +
                                                describeBytes(receiver.body.size()));
    }
    if (outcome != httpmodule::Outcome::Answered) {
        Error::Details details;
        details.transport = failureOf(outcome);
        throw Error(Error::Kind::Transport, what + " got no answer: " + answer.error, details);
    }

    // The HTTP status is not judged here: an answer with an error status is returned like any
    // other.
    HttpResponse response;
    response.status = answer.status;
    if (answer.contentType != nullptr) response.contentType = answer.contentType;
    response.body = std::move(receiver.body);
    return response;
}

std::unique_ptr<Transport> makeTransport(const Bounds& bounds) {
    return std::make_unique<CurlTransport>(bounds);
}

}  // namespace quillmarsh::webdriver
