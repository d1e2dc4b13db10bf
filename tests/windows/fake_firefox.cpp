// A stand-in Firefox for the Windows tests, where no Firefox runs: started as the client
// starts Firefox alone (--remote-debugging-port 0, -no-remote, -profile DIR, ...), it says
// "WebDriver BiDi listening on ws://127.0.0.1:PORT" as Firefox does and answers, over a real
// WebSocket (Boost.Beast, the client's own library, on the server side), the WebDriver BiDi
// commands that the archive job's session sends, against the canned pages of fake_pages.h:
// session.new and session.subscribe, browsingContext.getTree, navigate, activate, close and
// locateNodes, script.callFunction (the URL check, a click's checks before the pointer moves
// and whether its page began to unload after, the focus before keys, the visible text),
// input.performActions (a pointer click at an element or at the checks' point, keys),
// browser.close.
// Navigations send the events a real Firefox sends (navigationStarted, domContentLoaded,
// load) before the command's answer.
// With QUILLMARSH_FAKE_LOG set, appends "firefox PID EXE PROFILE" (tab-separated) to that
// file, so that a test can see which Firefox was started, where its profile was and that it
// has gone. Refuses to start without a profile
// folder holding user.js, as the client always makes one. Ends by itself after two minutes.
#include <windows.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/windows/fake_log.h"
#include "tests/windows/fake_pages.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fake = quillmarsh::test::fake;
using nlohmann::json;

constexpr DWORD kLifetimeMs = 120000;

void say(const std::string& line) {
    const std::string bytes = line + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

struct Failure {
    std::string code;
    std::string message;
};

class Browser {
public:
    using Socket = beast::websocket::stream<asio::ip::tcp::socket>;

    explicit Browser(Socket& socket) : socket_(socket) { open("about:blank"); }

    // Answers one command; false once the browser has been closed.
    bool answer(const std::string& text) {
        const json command = json::parse(text, nullptr, false);
        if (!command.is_object() || !command.contains("id") || !command["id"].is_number()) {
            send({{"type", "error"},
                  {"id", nullptr},
                  {"error", "invalid argument"},
                  {"message", "not a command"},
                  {"stacktrace", ""}});
            return true;
        }
        const json id = command["id"];
        const std::string method = command.value("method", "");
        const json params = command.value("params", json::object());
        try {
            const json result = run(method, params);
            send({{"type", "success"}, {"id", id}, {"result", result}});
        } catch (const Failure& failure) {
            send({{"type", "error"},
                  {"id", id},
                  {"error", failure.code},
                  {"message", failure.message},
                  {"stacktrace", ""}});
        }
        return method != "browser.close";
    }

private:
    struct Node {
        std::string context;
        std::string locator;
        int generation;
    };
    struct Context {
        fake::Page page;
        int generation = 0;  // counts the navigations, which leave the nodes stale
    };

    void send(const json& message) {
        socket_.text(true);
        socket_.write(asio::buffer(message.dump()));
    }

    void event(const std::string& method, const json& params) {
        send({{"type", "event"}, {"method", method}, {"params", params}});
    }

    std::string open(const std::string& url) {
        const std::string id = "context-" + std::to_string(++contexts_made_);
        contexts_[id].page = fake::pageAt(url);
        order_.push_back(id);
        return id;
    }

    Context& context(const json& params, const char* key = "context") {
        const std::string id = params.value(key, "");
        auto it = contexts_.find(id);
        if (it == contexts_.end()) throw Failure{"no such frame", "no browsing context " + id};
        return it->second;
    }

    // A navigation of `id` to `url`, with its events, as the page load strategy "eager"
    // and "normal" wait for it.
    json navigate(const std::string& id, const std::string& url) {
        Context& target = contexts_.at(id);
        const std::string navigation = "navigation-" + std::to_string(++navigations_);
        const json where = {{"context", id},
                            {"navigation", navigation},
                            {"url", url},
                            {"timestamp", GetTickCount64()}};
        event("browsingContext.navigationStarted", where);
        if (fake::stalls(url)) Sleep(kLifetimeMs);
        target.page = fake::pageAt(url);
        ++target.generation;
        event("browsingContext.domContentLoaded", where);
        event("browsingContext.load", where);
        return {{"navigation", navigation}, {"url", url}};
    }

    json tree(const std::string& id) const {
        return {{"context", id},
                {"url", contexts_.at(id).page.url},
                {"children", json::array()},
                {"parent", nullptr},
                {"userContext", "default"},
                {"originalOpener", nullptr},
                {"clientWindow", "window-1"}};
    }

    const Node& node(const json& reference) {
        const std::string shared = reference.is_object() ? reference.value("sharedId", "") : "";
        auto it = nodes_.find(shared);
        if (it == nodes_.end()) throw Failure{"no such node", "no node " + shared};
        auto context = contexts_.find(it->second.context);
        if (context == contexts_.end() || context->second.generation != it->second.generation) {
            throw Failure{"no such node", "the node " + shared + " is stale"};
        }
        return it->second;
    }

    json callFunction(const json& params) {
        const std::string function = params.value("functionDeclaration", "");
        const json target = params.value("target", json::object());
        context(target);
        const json arguments = params.value("arguments", json::array());
        if (function.find("URL.canParse") != std::string::npos) {
            const std::string url = arguments.empty() ? "" : arguments[0].value("value", "");
            return {
                {"type", "success"},
                {"realm", "realm-1"},
                {"result", {{"type", "boolean"}, {"value", url.find("://") != std::string::npos}}}};
        }
        // After a click: whether the page it was made on began to unload. One the click
        // navigated away from is gone, as a real Firefox's document would be.
        if (function.find("quillmarshClickWatch;") != std::string::npos) {
            const bool replaced = clickNavigated_;
            return {{"type", "success"},
                    {"realm", "realm-1"},
                    {"result",
                     {{"type", "string"},
                      {"value", json{{"watched", !replaced}, {"unloading", false}}.dump()}}}};
        }
        if (arguments.empty()) throw Failure{"invalid argument", "no element given"};
        const Node& element = node(arguments[0]);
        const std::string shared = arguments[0].value("sharedId", "");
        if (function.find("const lines") != std::string::npos) {
            const auto text = fake::textOf(contexts_.at(element.context).page, element.locator);
            return {{"type", "success"},
                    {"realm", "realm-1"},
                    {"result", {{"type", "string"}, {"value", text.value_or("")}}}};
        }
        // The click's checks before the pointer moves: every canned element can be clicked,
        // at a point the pointer action then names.
        if (function.find("elementsFromPoint") != std::string::npos) {
            clickTarget_ = shared;
            return {{"type", "success"},
                    {"realm", "realm-1"},
                    {"result", {{"type", "string"}, {"value", R"({"x":10,"y":10})"}}}};
        }
        if (function.find("focus()") != std::string::npos) focused_ = shared;
        return {{"type", "success"}, {"realm", "realm-1"}, {"result", {{"type", "undefined"}}}};
    }

    void performActions(const json& params) {
        const std::string id = params.value("context", "");
        context(params);
        for (const json& source : params.value("actions", json::array())) {
            const std::string type = source.value("type", "");
            const json actions = source.value("actions", json::array());
            if (type == "key") {
                auto it = nodes_.find(focused_);
                if (it == nodes_.end()) continue;
                for (const json& key : actions) {
                    if (key.value("type", "") == "keyDown") {
                        fake::type(contexts_.at(it->second.context).page, it->second.locator,
                                   key.value("value", ""));
                    }
                }
            } else if (type == "pointer" && !actions.empty()) {
                // At the point the click's checks gave, over the element they were run on.
                const json origin = actions[0].value("origin", json::object());
                const Node element = node(origin.is_object() ? origin.value("element", json())
                                                             : json{{"sharedId", clickTarget_}});
                const fake::Click click =
                    fake::click(contexts_.at(element.context).page, element.locator);
                clickNavigated_ = click.kind == fake::Click::Kind::Navigates;
                if (click.kind == fake::Click::Kind::Navigates)
                    navigate(element.context, click.url);
                if (click.kind == fake::Click::Kind::OpensWindow) {
                    const std::string opened = open("about:blank");
                    navigate(opened, click.url);
                }
            }
        }
    }

    json run(const std::string& method, const json& params) {
        if (method == "session.new") {
            return {{"sessionId", "fake-bidi-session-" + std::to_string(GetCurrentProcessId())},
                    {"capabilities",
                     {{"browserName", "firefox"},
                      {"browserVersion", "0.0"},
                      {"acceptInsecureCerts", false}}}};
        }
        if (method == "session.subscribe" || method == "session.unsubscribe") return json::object();
        if (method == "session.status") {
            return {{"ready", false}, {"message", "Session already started"}};
        }
        if (method == "browser.close") return json::object();
        if (method == "browsingContext.getTree") {
            json contexts = json::array();
            if (params.contains("root")) {
                context(params, "root");
                contexts.push_back(tree(params["root"].get<std::string>()));
            } else {
                for (const std::string& id : order_) contexts.push_back(tree(id));
            }
            return {{"contexts", contexts}};
        }
        if (method == "browsingContext.navigate") {
            context(params);
            return navigate(params["context"].get<std::string>(), params.value("url", ""));
        }
        if (method == "browsingContext.activate") {
            context(params);
            return json::object();
        }
        if (method == "browsingContext.close") {
            context(params);
            const std::string id = params["context"].get<std::string>();
            contexts_.erase(id);
            std::erase(order_, id);
            event("browsingContext.contextDestroyed", tree_gone(id));
            return json::object();
        }
        if (method == "browsingContext.locateNodes") {
            Context& where = context(params);
            const json locator = params.value("locator", json::object());
            const std::string value = locator.value("value", "");
            json nodes = json::array();
            for (const std::string_view held : fake::pageHolds(where.page)) {
                if (held != value) continue;
                const std::string shared = "node-" + std::to_string(nodes_.size() + 1);
                nodes_[shared] =
                    Node{params["context"].get<std::string>(), value, where.generation};
                nodes.push_back({{"type", "node"},
                                 {"sharedId", shared},
                                 {"value", {{"nodeType", 1}, {"childNodeCount", 0}}}});
            }
            return {{"nodes", nodes}};
        }
        if (method == "script.callFunction") return callFunction(params);
        if (method == "input.performActions") {
            performActions(params);
            return json::object();
        }
        throw Failure{"unknown command", method};
    }

    static json tree_gone(const std::string& id) {
        return {{"context", id},
                {"url", "about:blank"},
                {"children", json::array()},
                {"parent", nullptr},
                {"userContext", "default"}};
    }

    Socket& socket_;
    std::map<std::string, Context> contexts_;
    std::vector<std::string> order_;
    int contexts_made_ = 0;
    int navigations_ = 0;
    std::map<std::string, Node> nodes_;
    std::string focused_;
    std::string clickTarget_;      // the element the last click's checks were run on
    bool clickNavigated_ = false;  // whether the last click left its page
};

}  // namespace

int main(int argc, char** argv) {
    std::thread([] {
        Sleep(kLifetimeMs);
        ExitProcess(0);
    }).detach();

    std::filesystem::path profile;
    bool portGiven = false;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-profile") profile = argv[i + 1];
        if (arg == "--remote-debugging-port") portGiven = std::string(argv[i + 1]) == "0";
    }
    if (profile.empty() || !std::filesystem::exists(profile / "user.js") || !portGiven) {
        say("fake_firefox: wants -profile DIR (with user.js) and --remote-debugging-port 0");
        return 2;
    }
    if (const char* log = std::getenv("QUILLMARSH_FAKE_LOG"); log != nullptr && *log != '\0') {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        fake::appendLogLine(log, "firefox\t" + std::to_string(GetCurrentProcessId()) + "\t" +
                                     std::filesystem::path(self).string() + "\t" +
                                     profile.string());
    }

    try {
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(
            io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        say("WebDriver BiDi listening on ws://127.0.0.1:" +
            std::to_string(acceptor.local_endpoint().port()));
        // One client, as Firefox with a session has.
        Browser::Socket socket(acceptor.accept());
        socket.accept();
        Browser browser(socket);
        bool open = true;
        while (open) {
            beast::flat_buffer buffer;
            socket.read(buffer);
            open = browser.answer(beast::buffers_to_string(buffer.data()));
        }
        beast::error_code ignored;
        socket.close(beast::websocket::close_code::normal, ignored);
    } catch (const std::exception& error) {
        // The client went away: Firefox ends with its session.
        say(std::string("fake_firefox: ") + error.what());
    }
    return 0;
}
