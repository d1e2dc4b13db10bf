/*
 * Drives a Firefox over one WebSocket with BiDi commands, and gives results and errors the shape
 * classic WebDriver has. send writes a command under a fresh id, and pump reads messages until
 * that id is answered, passing the events it meets to navigation_; call, callUntil and
 * callFunction are built on this pair. launch starts the process, opens the socket, creates the
 * session and subscribes to events without waiting for the answer, which has to be settled by
 * awaitSubscription before a click relies on those events. context_ is the window that page
 * commands act on, and once ended_ is set checkOpen refuses further commands.
 */
#include "webdriver/bidi/bidi_session.h"

#include <algorithm>
#include <thread>

#include "support/text.h"
#include "support/utf8.h"
#include "webdriver/bidi/bidi_click.h"
#include "webdriver/endpoints.h"
#include "webdriver/firefox/firefox_profile.h"
#include "webdriver/process/launcher.h"
#include "webdriver/response.h"

namespace quillmarsh::webdriver {

namespace {

using namespace std::chrono_literals;

std::string_view name(Command command) {
    return endpoint(command).name;
}

// Classic Get Element Text, as the WebDriver atom getVisibleText renders it (the one
// Marionette runs): lines of the shown text nodes, blocks and <br> breaking them,
// white space collapsed by each element's white-space style, text-transform applied,
// each line trimmed, non-breaking spaces given as spaces.
const char* const kVisibleText = R"JS(function (element) {
  const lines = [''];
  const last = () => lines[lines.length - 1];
  const blank = (s) => /^\s*$/.test(s);
  const inlineBoxes = ['inline', 'inline-block', 'inline-table', 'none', 'table-cell',
                       'table-column', 'table-column-group'];
  const shown = (e) => e.checkVisibility({visibilityProperty: true, opacityProperty: true});
  const addText = (node, whiteSpace, transform) => {
    let text = node.nodeValue.replace(/[\u200b\u200e\u200f]/g, '');
    text = text.replace(/(\r\n|\r|\n)/g, '\n');
    if (whiteSpace === 'normal' || whiteSpace === 'nowrap') text = text.replace(/\n/g, ' ');
    if (whiteSpace === 'pre' || whiteSpace === 'pre-wrap') {
      text = text.replace(/[ \f\t\v\u2028\u2029]/g, '\xa0');
    } else {
      text = text.replace(/[ \f\t\v\u2028\u2029]+/g, ' ');
    }
    if (transform === 'capitalize') {
      text = text.replace(/(^|[^\d\p{L}\p{S}])([\p{Ll}|\p{S}])/gu,
                          (all, before, letter) => before + letter.toUpperCase());
    } else if (transform === 'uppercase') {
      text = text.toUpperCase();
    } else if (transform === 'lowercase') {
      text = text.toLowerCase();
    }
    const line = lines.pop() || '';
    if (line.endsWith(' ') && text.startsWith(' ')) text = text.substr(1);
    lines.push(line + text);
  };
  const walk = (e) => {
    if (e.localName === 'br') {
      lines.push('');
      return;
    }
    const style = getComputedStyle(e);
    const display = style.display;
    const cell = e.localName === 'td';
    const block = !cell && !inlineBoxes.includes(display);
    const before = e.previousElementSibling;
    const runIn = before && getComputedStyle(before).display === 'run-in' &&
                  style.cssFloat === 'none';
    if (block && !runIn && !blank(last())) lines.push('');
    const visible = shown(e);
    const whiteSpace = visible ? style.whiteSpace : null;
    const transform = visible ? style.textTransform : null;
    for (const node of e.childNodes) {
      if (node.nodeType === Node.TEXT_NODE && visible) {
        addText(node, whiteSpace, transform);
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        walk(node);
      }
    }
    const line = last();
    if ((cell || display === 'table-cell') && line && !line.endsWith(' ')) {
      lines[lines.length - 1] += ' ';
    }
    if (block && display !== 'run-in' && !blank(line)) lines.push('');
  };
  walk(element);
  const trim = (s) => s.replace(/^[^\S\xa0]+|[^\S\xa0]+$/g, '');
  return trim(lines.map(trim).join('\n')).replace(/\xa0/g, ' ');
})JS";

// Classic Element Send Keys' preparation: into view, focused unless it is already,
// its caret after whatever it holds.
const char* const kFocusAtTheEnd = R"JS(function (element) {
  element.scrollIntoView({block: 'end', inline: 'nearest', behavior: 'instant'});
  if (element.ownerDocument.activeElement !== element) {
    element.focus();
    if (typeof element.value === 'string' && typeof element.setSelectionRange === 'function') {
      try {
        element.setSelectionRange(element.value.length, element.value.length);
      } catch (e) {
        // not a text control's type: the caret is the browser's
      }
    }
  }
})JS";

// An invalid XPath as Marionette describes it: BiDi names the expression after the
// browser's words, Marionette before them.
Error invalidXPath(const Error& error, std::string_view command, std::string_view selector) {
    // For the selector //[ the tail is : "//[" with its quotes, so a message such as bad
    // expression: "//[" shrinks to bad expression before it is put after the selector.
    const std::string tail = ": \"" + std::string(selector) + "\"";
    std::string words = error.details().message;
    // A message that does not end in exactly this tail is kept whole.
    if (words.ends_with(tail)) words.resize(words.size() - tail.size());
    return w3cError(command, error.details().code,
                    "Given xpath expression \"" + std::string(selector) +
                        "\" is invalid: SyntaxError: " + words,
                    error.details().stacktrace);
}

std::string stringField(const nlohmann::json& object, const char* key, std::string_view command) {
    // For a value that is not an object the iterator is set to end(), so null, arrays and plain
    // values take the same error path as a missing key.
    auto it = object.is_object() ? object.find(key) : object.end();
    if (it == object.end() || !it->is_string()) {
        throw Error(Error::Kind::NotW3C, std::string(command) + ": the remote end answered " +
                                             describeValue(object) + " without \"" + key +
                                             "\" as a string");
    }
    return it->get<std::string>();
}

}  // namespace

BidiSession::BidiSession(std::shared_ptr<OwnedRemoteEnd> remote, std::unique_ptr<WebSocket> socket,
                         const Bounds& bounds)
    : Session(std::move(remote)), socket_(std::move(socket)), bounds_(bounds) {}

BidiSession::~BidiSession() = default;

std::shared_ptr<BidiSession> BidiSession::start(const std::string& firefox,
                                                const nlohmann::json& capabilities,
                                                const Bounds& bounds, const ProfileTemplate* from) {
    // The profile is made for this session, so true passes its folder on to RemoteEnd::launch as
    // owned.
    return launch(makeFirefoxProfile(capabilities, from), true, firefox, capabilities, bounds);
}

std::shared_ptr<BidiSession> BidiSession::startOn(const std::filesystem::path& profile,
                                                  const std::string& firefox,
                                                  const nlohmann::json& capabilities,
                                                  const Bounds& bounds) {
    // The caller's profile stays the caller's: with false, RemoteEnd::launch gets an empty path
    // where an owned profile would stand.
    return launch(profile, false, firefox, capabilities, bounds);
}

std::shared_ptr<BidiSession> BidiSession::launch(const std::filesystem::path& profile, bool owned,
                                                 const std::string& firefox,
                                                 const nlohmann::json& capabilities,
                                                 const Bounds& bounds) {
    // A temporary folder of its own, inside its profile: Firefox holds a lock in that folder
    // while it starts, so Firefoxes that shared one would start one after another.
    std::vector<EnvironmentEntry> environment;
    // The error code overload does not throw for a folder it cannot make; environment then stays
    // empty and the launch goes on without it.
    std::error_code unusable;
    if (std::filesystem::create_directory(profile / "tmp", unusable)) {
        environment = temporaryFolderVariables(profile / "tmp");
    }
    auto remote =
        RemoteEnd::launch(DriverKind::FirefoxBidi, firefox, firefoxArguments(profile, capabilities),
                          bounds, owned ? profile : std::filesystem::path(), environment);
    try {
        // The connect bound starts to run only here, once RemoteEnd::launch has returned and the
        // port is known.
        auto socket = std::make_unique<WebSocket>(remote->port(), "/session", bounds.answerBytes,
                                                  Clock::now() + bounds.connect);
        std::shared_ptr<BidiSession> session(new BidiSession(remote, std::move(socket), bounds));
        const std::string_view newSession = name(Command::NewSession);
        // session.new has to come first, since the subscription and the window list below belong
        // to the session it creates.
        const nlohmann::json result = session->call(
            newSession, "session.new", {{"capabilities", {{"alwaysMatch", capabilities}}}});
        session->id_ = stringField(result, "sessionId", newSession);
        // Two settings have to change together: readiness_ is the "wait" that navigateTo sends,
        // and the tracker's event is what a click waits for. A missing strategy, or one other than
        // "none" and "eager", means the full load; "eager" takes neither branch and keeps the
        // values both members start with.
        const auto strategy = capabilities.find("pageLoadStrategy");
        if (strategy != capabilities.end() && *strategy == "none") {
            session->readiness_ = "none";
            session->navigation_.setReadiness(nullptr);
        } else if (strategy == capabilities.end() || *strategy != "eager") {
            session->readiness_ = "complete";
            session->navigation_.setReadiness("browsingContext.load");
        }
        // Its answer takes Firefox a few tenths of a second; nothing needs it before the
        // first click, which waits for it (awaitSubscription).
        session->subscription_ = session->send(newSession, "session.subscribe",
                                               {{"events", nlohmann::json(kNavigationEvents)}},
                                               Clock::now() + bounds.total);
        // The subscription's answer may arrive while this call reads messages. pump then records
        // it and sets subscription_ to 0, which is why subscription_ has to be assigned before
        // this call.
        const auto contexts = session->topLevelContexts(newSession);
        if (contexts.empty()) {
            throw Error(Error::Kind::NotW3C,
                        std::string(newSession) + ": the new Firefox has no window");
        }
        // The first window listed becomes the current one, until switchToWindow picks another.
        session->context_ = stringField(contexts.front(), "context", newSession);
        return session;
    } catch (...) {
        // Firefox is already running when the try begins, so a failure in the socket, the session
        // or the window list stops it before the error goes on.
        remote->stop();
        throw;
    }
}

// send calls this before it takes an id, so once sendClose or closeWindow has set ended_, a
// command fails here without touching the socket.
void BidiSession::checkOpen(std::string_view command) const {
    if (ended_) {
        // Marionette's words once its last window has taken the session with it.
        throw failure(w3cError(command, "invalid session id",
                               "Tried to run command without establishing a connection"));
    }
}

// Reads messages until one is what the caller waits for: the answer to `id`, or the next event
// when `id` is 0. Events met while waiting for an answer still reach handleEvent, so the
// navigation record stays current during other commands. An empty result means that receive gave
// no message by the deadline; the callers decide whether that is a failure.
std::optional<BidiMessage> BidiSession::pump(std::string_view command, std::uint64_t id,
                                             Clock::time_point deadline) {
    while (true) {
        std::optional<std::string> text;
        try {
            text = socket_->receive(deadline);
        } catch (const Error& error) {
            throw failure(error.withContext(command));
        }
        if (!text) return std::nullopt;
        BidiMessage message;
        try {
            message = parseBidiMessage(*text, command);
        } catch (const Error& error) {
            // parseBidiMessage has already led its error with the command, so withContext is not
            // applied as it is to a receive error.
            throw failure(error);
        }
        if (message.type == BidiMessage::Type::Event) {
            handleEvent(message);
            if (id == 0) return message;
        } else if (message.id == id && id != 0) {
            // An error that names no command has id 0. Without the test for a nonzero id it would
            // end a wait for events as if it were one.
            return message;
        } else if (message.id == subscription_ && subscription_ != 0) {
            // The subscription's answer came while another command was waiting. A failure is
            // stored and not thrown, because that command has no part in it; awaitSubscription
            // throws it when a click needs the events.
            subscription_ = 0;
            if (message.type == BidiMessage::Type::Error) {
                subscriptionFailure_ = bidiError(message, name(Command::NewSession));
            }
        }
        // an answer to a command given up on earlier
    }
}

nlohmann::json BidiSession::call(std::string_view command, std::string_view method,
                                 const nlohmann::json& params) {
    std::optional<nlohmann::json> answer =
        callUntil(command, method, params, Clock::now() + bounds_.total);
    if (!answer) {
        // Silence for the whole bound is taken as a lost connection, so the socket is dropped.
        // Callers that can go on after a late answer use callUntil, which leaves the socket open.
        socket_->drop();
        Error::Details details;
        details.transport = Error::Transport::TimedOut;
        throw failure(Error(Error::Kind::Transport,
                            std::string(command) + ": " + socket_->url() + " gave no answer to " +
                                std::string(method) + " within " +
                                support::secondsText(bounds_.total),
                            details));
    }
    return std::move(*answer);
}

// Writes the command and returns without reading, so the caller has to pass the id to pump or, as
// launch does, keep it for later. The deadline bounds the write only.
std::uint64_t BidiSession::send(std::string_view command, std::string_view method,
                                const nlohmann::json& params, Clock::time_point deadline) {
    checkOpen(command);
    // Ids count upwards and are not reused, so a late answer to an abandoned command cannot be
    // taken for the answer to a newer one.
    const std::uint64_t id = nextId_++;
    try {
        socket_->send(bidiCommand(id, method, params), deadline);
    } catch (const Error& error) {
        throw failure(error.withContext(command));
    }
    return id;
}

std::optional<nlohmann::json> BidiSession::callUntil(std::string_view command,
                                                     std::string_view method,
                                                     const nlohmann::json& params,
                                                     Clock::time_point deadline) {
    // One deadline covers both the write and the wait for the answer.
    const std::uint64_t id = send(command, method, params, deadline);
    std::optional<BidiMessage> answer = pump(command, id, deadline);
    if (!answer) return std::nullopt;
    // An error answer leaves as an exception, so an empty result can only mean that no answer came
    // in time.
    if (answer->type == BidiMessage::Type::Error) throw failure(bidiError(*answer, command));
    return std::move(answer->body);
}

// Makes sure the navigation events are flowing before a click depends on them. It waits only if
// the answer to session.subscribe has not been met by pump during an earlier command, so after the
// first click it normally costs nothing.
void BidiSession::awaitSubscription(std::string_view command) {
    if (subscription_ != 0) {
        const std::uint64_t id = subscription_;
        std::optional<BidiMessage> answer = pump(command, id, Clock::now() + bounds_.total);
        // Asked for by its id, the answer comes back through pump's first test, which does not
        // clear subscription_. It is cleared here, before the checks, so it is reset on a timeout
        // too.
        subscription_ = 0;
        if (!answer) {
            socket_->drop();
            Error::Details details;
            details.transport = Error::Transport::TimedOut;
            throw failure(Error(Error::Kind::Transport,
                                std::string(command) + ": " + socket_->url() +
                                    " gave no answer to session.subscribe within " +
                                    support::secondsText(bounds_.total),
                                details));
        }
        if (answer->type == BidiMessage::Type::Error) {
            subscriptionFailure_ = bidiError(*answer, name(Command::NewSession));
        }
    }
    // The stored failure is not cleared, so each later click fails with it again, led by that
    // click's own command.
    if (subscriptionFailure_) throw failure(subscriptionFailure_->withContext(command));
}

void BidiSession::handleEvent(const BidiMessage& event) {
    navigation_.onEvent(event);
}

std::vector<nlohmann::json> BidiSession::topLevelContexts(std::string_view command) {
    // A depth of 0 leaves out child frames, so the list holds top-level windows and tabs only.
    const nlohmann::json result = call(command, "browsingContext.getTree", {{"maxDepth", 0}});
    auto contexts = result.find("contexts");
    if (contexts == result.end() || !contexts->is_array()) {
        throw failure(
            Error(Error::Kind::NotW3C, std::string(command) + ": the remote end answered " +
                                           describeValue(result) + " without a list of contexts"));
    }
    // Copies the entries, since `result` ends with this call.
    return {contexts->begin(), contexts->end()};
}

nlohmann::json BidiSession::callFunction(std::string_view command, const char* function,
                                         const std::string& elementId) {
    // The sandbox gives the function a global scope apart from the page's own, so built-ins the
    // page has replaced do not affect it, and calls that name the same sandbox share that scope.
    // An empty elementId means the function takes no argument, as with kUnloadSeen. Ownership
    // "none" leaves no handles in the browser that would have to be released.
    const nlohmann::json result =
        call(command, "script.callFunction",
             {{"functionDeclaration", function},
              {"awaitPromise", false},
              {"target", {{"context", context_}, {"sandbox", "quillmarsh"}}},
              {"arguments", elementId.empty() ? nlohmann::json::array()
                                              : nlohmann::json::array({{{"sharedId", elementId}}})},
              {"resultOwnership", "none"}});
    // A function that throws is still a successful command to BiDi: the answer has type
    // "exception" and does not come as an error message. Without this check it would pass for a
    // result.
    if (stringField(result, "type", command) == "exception") {
        std::string text;
        auto details = result.find("exceptionDetails");
        if (details != result.end() && details->is_object() && details->contains("text") &&
            (*details)["text"].is_string()) {
            text = (*details)["text"].get<std::string>();
        }
        throw failure(w3cError(command, "javascript error", text));
    }
    auto value = result.find("result");
    // A missing result becomes null, which stringField refuses in callers that need a value.
    return value != result.end() ? *value : nlohmann::json();
}

// Asks Firefox to close and says whether it agreed. A timeout, an error answer and a broken socket
// all give false, and so does a session that had already ended, for which nothing is sent.
bool BidiSession::sendClose() {
    if (ended_) return false;
    bool closing = false;
    try {
        closing = callUntil(name(Command::DeleteSession), "browser.close", nlohmann::json::object(),
                            Clock::now() + Bounds::forShutdown().total)
                      .has_value();
    } catch (const Error&) {
        // Firefox's group is ended regardless
    }
    // Set only after the command, because checkOpen would otherwise refuse browser.close itself.
    // From here on a second close returns false at the top.
    ended_ = true;
    return closing;
}

void BidiSession::deleteSession() {
    const bool closing = sendClose();
    socket_->drop();
    // Once Firefox has said it closes, it has a moment to end on its own.
    remote_->stop(closing ? SessionDeleted::Yes : SessionDeleted::No);
}

// Waits up to `bound` for Firefox to end after it has agreed to close, then stops it in either
// case. The result says whether it had ended without being stopped.
bool BidiSession::closeBrowser(std::chrono::milliseconds bound) {
    const bool closing = sendClose();
    socket_->drop();
    const auto until = Clock::now() + bound;
    // Without Firefox's agreement there is nothing to wait for, so the loop is skipped and the
    // process is stopped at once.
    while (closing && remote_->running() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read before stop, since afterwards the process would no longer show whether it ended by
    // itself.
    const bool ended = !remote_->running();
    remote_->stop(closing ? SessionDeleted::Yes : SessionDeleted::No);
    return ended;
}

nlohmann::json BidiSession::status() {
    return call(name(Command::Status), "session.status", nlohmann::json::object());
}

void BidiSession::navigateTo(std::string_view url) {
    const std::string_view command = name(Command::NavigateTo);
    // BiDi resolves a relative address against the current page; classic refuses it, in
    // Marionette's words, by the browser's own URL parser.
    const nlohmann::json parsed = call(
        command, "script.callFunction",
        {{"functionDeclaration", "function (url) { return URL.canParse(url); }"},
         {"awaitPromise", false},
         {"target", {{"context", context_}, {"sandbox", "quillmarsh"}}},
         {"arguments", nlohmann::json::array({{{"type", "string"}, {"value", std::string(url)}}})},
         {"resultOwnership", "none"}});
    auto value = parsed.find("result");
    // canParse answers {"type":"boolean","value":false} for a relative address such as "a/b", and
    // that is refused. An exception answer has no "result" and is refused as well.
    if (value == parsed.end() || !value->is_object() || value->value("value", true) != true) {
        throw failure(w3cError(command, "invalid argument",
                               "Expected \"url\" to be a valid URL, got " + std::string(url)));
    }
    // Bounded by the page-load timeout, as classic is; the answer that may come later
    // is passed over, and the session goes on.
    const auto deadline = Clock::now() + pageLoadTimeout_;
    if (!callUntil(command, "browsingContext.navigate",
                   {{"context", context_}, {"url", std::string(url)}, {"wait", readiness_}},
                   deadline)) {
        throw failure(w3cError(command, "timeout", navigationTimedOut(pageLoadTimeout_)));
    }
}

std::string BidiSession::currentUrl() {
    const std::string_view command = name(Command::GetCurrentUrl);
    const nlohmann::json result =
        call(command, "browsingContext.getTree", {{"root", context_}, {"maxDepth", 0}});
    auto contexts = result.find("contexts");
    if (contexts == result.end() || !contexts->is_array() || contexts->empty()) {
        // The same code that bidiError gives for "no such frame", so a caller sees one error
        // whichever way the window's absence shows.
        throw failure(w3cError(command, "no such window", "the current window is gone"));
    }
    return stringField(contexts->front(), "url", command);
}

std::vector<std::string> BidiSession::windowHandles() {
    return windowHandlesFor(name(Command::GetWindowHandles));
}

// Takes the command as a parameter so that closeWindow, which also lists windows, reports failures
// under its own name.
std::vector<std::string> BidiSession::windowHandlesFor(std::string_view command) {
    std::vector<std::string> handles;
    for (const auto& context : topLevelContexts(command)) {
        handles.push_back(stringField(context, "context", command));
    }
    return handles;
}

void BidiSession::switchToWindow(std::string_view handle) {
    const std::string_view command = name(Command::SwitchToWindow);
    // Looking the handle up first lets an unknown one fail with classic's code and words, before
    // anything is activated.
    const auto contexts = topLevelContexts(command);
    const bool known = std::any_of(contexts.begin(), contexts.end(), [&](const auto& context) {
        return stringField(context, "context", command) == handle;
    });
    if (!known)
        throw failure(
            w3cError(command, "no such window", "Unable to locate window: " + std::string(handle)));
    call(command, "browsingContext.activate", {{"context", std::string(handle)}});
    // Reached only when activate succeeded, since call throws otherwise; a failed switch leaves
    // the current window as it was.
    context_ = std::string(handle);
}

std::vector<std::string> BidiSession::closeWindow() {
    const std::string_view command = name(Command::CloseWindow);
    // Listed before the close, because a list taken afterwards could contain the fresh tab and
    // hide that this was the last window.
    const std::vector<std::string> before = windowHandlesFor(command);
    call(command, "browsingContext.close", {{"context", context_}});
    // Classic ends the session with its last window; Firefox alone would keep a fresh
    // tab in its place.
    if (before.size() == 1 && before.front() == context_) {
        // No browser.close is sent here. Later commands fail in checkOpen, while deleteSession and
        // closeBrowser still stop the process.
        ended_ = true;
        return {};
    }
    // context_ still names the window just closed, so the client has to switch to another before
    // its next page command.
    return windowHandlesFor(command);
}

std::string BidiSession::findElementId(std::string_view strategy, std::string_view selector) {
    const std::string_view command = name(Command::FindElement);
    // Strategies other than "xpath" are sent as CSS, so the caller has to pass a CSS selector for
    // them.
    const char* type = strategy == "xpath" ? "xpath" : "css";
    nlohmann::json result;
    try {
        // One node is enough, as only the first match is returned, and a DOM depth of 0 keeps its
        // children out of the answer.
        result = call(command, "browsingContext.locateNodes",
                      {{"context", context_},
                       {"locator", {{"type", type}, {"value", std::string(selector)}}},
                       {"maxNodeCount", 1},
                       {"serializationOptions", {{"maxDomDepth", 0}}}});
    } catch (const Error& error) {
        // Only an invalid XPath is reworded; a bad CSS selector, a lost window or a timeout goes
        // on unchanged.
        if (error.errorCode() != ErrorCode::InvalidSelector || strategy != "xpath") throw;
        throw failure(invalidXPath(error, command, selector));
    }
    auto nodes = result.find("nodes");
    if (nodes == result.end() || !nodes->is_array()) {
        throw failure(
            Error(Error::Kind::NotW3C, std::string(command) + ": the remote end answered " +
                                           describeValue(result) + " without a list of nodes"));
    }
    if (nodes->empty()) {
        // Marionette's words for it.
        throw failure(w3cError(command, "no such element",
                               "Unable to locate element: " + std::string(selector)));
    }
    // The shared id is the element's id from here on: callFunction hands it back as the script's
    // argument, where it stands for the same node.
    return stringField(nodes->front(), "sharedId", command);
}

std::string BidiSession::elementText(const std::string& elementId) {
    const std::string_view command = name(Command::GetElementText);
    const nlohmann::json value = callFunction(command, kVisibleText, elementId);
    // A string returned by the script arrives as {"type":"string","value":"..."}, so the text is
    // under "value".
    return stringField(value, "value", command);
}

void BidiSession::elementClick(const std::string& elementId) {
    const std::string_view command = name(Command::ElementClick);
    // Taken before the first step, so the time spent on the script, the subscription and the
    // actions counts against the page-load timeout as well.
    const auto deadline = Clock::now() + pageLoadTimeout_;
    // clickPoint throws when the script answers with a failure, so an element that cannot be
    // clicked gets no pointer actions.
    const ClickPoint point = clickPoint(callFunction(command, kClickTarget, elementId), command);
    awaitSubscription(command);  // the wait after the actions reads the navigation events
    // Read after the subscription is settled and before the actions are sent. If it is 2 here and
    // the click starts a navigation, the count becomes 3, and that rise is what
    // awaitClickNavigation looks for; read after the actions, it could already be 3 and the
    // navigation would go unnoticed.
    const std::uint64_t before = navigation_.started(context_);
    call(command, "input.performActions",
         {{"context", context_}, {"actions", clickActions(point)}});
    // The answer comes once the page has handled the click's events, so a navigation
    // the click starts has begun to unload the page by now.
    bool unloading = true;
    // `unloading` starts as true and keeps that value when the call throws, so a document that
    // vanished while it was asked is treated as one being replaced, and the wait below goes ahead.
    try {
        unloading = unloadSeen(callFunction(command, kUnloadSeen, {}), command);
    } catch (const Error& error) {
        // The window went with the click, which classic takes as done.
        if (error.errorCode() == ErrorCode::NoSuchWindow) return;
        // else the document went while it was asked: replaced
    }
    // With id 0, pump returns after each event, so the stage is looked at again as soon as it may
    // have changed.
    awaitClickNavigation(
        navigation_, context_, before, unloading, deadline, pageLoadTimeout_,
        [&](Clock::time_point until) { return pump(command, 0, until).has_value(); }, command);
}

void BidiSession::elementSendKeys(const std::string& elementId, std::string_view text) {
    const std::string_view command = name(Command::ElementSendKeys);
    // Only the effect on the page matters, so the value is dropped; a script that throws still
    // fails the command, before a key is sent.
    callFunction(command, kFocusAtTheEnd, elementId);
    nlohmann::json keys = nlohmann::json::array();
    // Steps by code point and not by byte, so a character of several bytes stays one key: "aé" is
    // three bytes but gives two keys and four actions. Each keyDown is followed at once by its
    // keyUp, so no key of the text is left held.
    for (std::size_t at = 0; at < text.size();) {
        const support::CodePoint point = support::decodeUtf8At(text, at);
        const std::string key(text.substr(at, point.length));
        keys.push_back({{"type", "keyDown"}, {"value", key}});
        keys.push_back({{"type", "keyUp"}, {"value", key}});
        at += point.length;
    }
    // Empty text still scrolls to the element and focuses it, but sends no actions.
    if (keys.empty()) return;
    call(command, "input.performActions",
         {{"context", context_},
          {"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}}}});
}

}  // namespace quillmarsh::webdriver
