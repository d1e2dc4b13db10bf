// A stand-in WebDriver server for the Windows tests, where the Python fake
// remote end and the fixture site cannot run. It takes geckodriver's arguments
// (--host H --port N --websocket-port N) or chromedriver's (--port=0), says it
// listens in that driver's words, and answers GET /status and, for one session,
// the W3C commands of the archive job from canned pages (see Browser below), so
// that the whole program can run against it as geckodriver.exe. Its own
// arguments:
//   --fake-mode=ready        listen and answer (the default)
//   --fake-mode=never-ready  say nothing, listen nowhere
//   --fake-mode=exit-early   print a line and exit with status 3
//   --fake-mode=grandchild   start a copy of itself that only sleeps, then serve
//   --fake-mode=sleep        only sleep
//   --fake-taken=K           the first K runs find their port taken, for real:
//                            a socket of their own holds it first
//   --fake-count=FILE        where runs are counted for --fake-taken
//   --fake-pids=FILE         appends "driver PID" (and "grandchild PID")
// Given geckodriver's --binary PATH, it refuses New Session when no file is there, as
// geckodriver does; with QUILLMARSH_FAKE_LOG set, appends "geckodriver PATH" (tab-separated;
// "-" without --binary) to that file. Like geckodriver, a session has a profile folder
// rust_mozprofile* in the temporary folder, with a file in it, removed by Delete Session.
// Every mode ends by itself after two minutes, so that nothing outlives a
// broken test for long.
#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/windows_error.h"
#include "tests/windows/fake_log.h"
#include "tests/windows/fake_pages.h"

namespace {

namespace fake = quillmarsh::test::fake;

// Used by the modes that only sleep, by the serving loop and by page loads that are meant to hang.
constexpr DWORD kLifetimeMs = 120000;

// What the command line asked for. A port of 0 lets the system choose a free one, an empty binary
// means that none was given, and chromeStyle decides in whose words the program reports that it
// listens.
struct Options {
    std::string mode = "ready";
    int port = -1;  // -1: none given
    bool chromeStyle = false;
    int taken = 0;
    std::string countFile;
    std::string pidsFile;
    std::string binary;
};

// Writes straight to the handle, with no C runtime buffer in between, so a parent reading the pipe
// gets the line at once, even when the process sleeps or exits right after.
void say(const std::string& line) {
    const std::string bytes = line + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

void appendLine(const std::string& file, const std::string& line) {
    fake::appendLogLine(file, line);
}

// This run's number, counting from 1, kept in `file`.
int countRun(const std::string& file) {
    // Stays 0 when the file does not exist yet, as a failed open leaves the number untouched; the
    // first run is then 1. The reading stream is a temporary and is closed before the next line
    // truncates the file. Reading and writing are separate steps, so runs are meant to follow one
    // another.
    int runs = 0;
    std::ifstream(file) >> runs;
    std::ofstream(file, std::ios::trunc) << runs + 1;
    return runs + 1;
}

// Arguments it does not know are skipped without a word. A number that cannot be read makes stoi
// throw, which ends the program.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view prefix) {
            return std::string(arg.substr(prefix.size()));
        };
        if (arg == "--port" && i + 1 < argc) {
            options.port = std::stoi(argv[++i]);
        } else if (arg.starts_with("--port=")) {
            options.port = std::stoi(value("--port="));
            // Only chromedriver's form joins the port with an equals sign, so the spelling of this
            // one argument tells which driver to imitate.
            options.chromeStyle = true;
        } else if (arg == "--binary" && i + 1 < argc) {
            options.binary = argv[++i];
        } else if ((arg == "--host" || arg == "--websocket-port") && i + 1 < argc) {
            // Steps over the value as well, so that it is not looked at as an argument of its own.
            ++i;
        } else if (arg.starts_with("--fake-mode=")) {
            options.mode = value("--fake-mode=");
        } else if (arg.starts_with("--fake-taken=")) {
            options.taken = std::stoi(value("--fake-taken="));
        } else if (arg.starts_with("--fake-count=")) {
            options.countFile = value("--fake-count=");
        } else if (arg.starts_with("--fake-pids=")) {
            options.pidsFile = value("--fake-pids=");
        }
    }
    return options;
}

// Leaves a process behind that the driver does not wait for, so that a test can see whether the
// whole process tree is ended. The copy returns from main before it would record itself, so its
// PID is written here.
void startSleepingCopy(const Options& options) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The path is quoted because it may contain spaces. The string must be writable, since
    // CreateProcessW may change the command line it is given.
    std::wstring line = L"\"" + std::wstring(self) + L"\" --fake-mode=sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Handles are not inherited, so the copy does not hold the driver's output pipe open after the
    // driver has ended.
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
        say("fake_driver: cannot start the grandchild: " +
            quillmarsh::support::windowsErrorText(GetLastError()));
        ExitProcess(4);
    }
    appendLine(options.pidsFile, "grandchild " + std::to_string(info.dwProcessId));
    // Closing the handles only gives up this process's hold on them; the copy runs on.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

// Returns a listening socket on the loopback address, or INVALID_SOCKET with the reason in error,
// which is left untouched on success. Winsock must have been started before.
SOCKET listenOn(int port, int& error) {
    SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // With exclusive use no second socket can bind the same address and port. That is what makes a
    // port held by the blocker in main fail here with the system's own error.
    BOOL exclusive = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(sock, 16) != 0) {
        // Read before closesocket, which may itself change the last error.
        error = WSAGetLastError();
        closesocket(sock);
        return INVALID_SOCKET;
    }
    return sock;
}

// Asks the socket rather than the options, because with port 0 the number is known only after
// binding.
int boundPort(SOCKET sock) {
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The key the W3C standard gives to element references; a client recognises an element in an
// answer by it.
constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The HTTP status and what goes under the "value" member of the body. Left alone, it is a 200 with
// null.
struct Reply {
    int status = 200;
    nlohmann::json value;
};

// The standard's error object. The client goes by the error text, so it has to be one of the
// standard's own.
Reply failure(int status, const std::string& error, const std::string& message) {
    return {status, {{"error", error}, {"message", message}, {"stacktrace", ""}}};
}

// One session's windows and their pages (fake_pages.h).
class Browser {
public:
    explicit Browser(std::string binary) : binary_(std::move(binary)) {}

    // Routes one command. The order of the checks counts: New Session needs no session, then the
    // session id must match, then come the commands that work without an open window, and only
    // after these is a live current window required. Body must be a JSON object, as value() throws
    // on anything else.
    Reply handle(const std::string& method, const std::string& path, const nlohmann::json& body) {
        std::vector<std::string> parts;
        // Splits the path at its slashes, after the leading one: /session/abc/url gives session,
        // abc and url. A path ending in a slash gives an empty last part.
        for (std::size_t at = 1; at <= path.size();) {
            const auto slash = std::min(path.find('/', at), path.size());
            parts.push_back(path.substr(at, slash - at));
            at = slash + 1;
        }
        if (method == "POST" && parts == std::vector<std::string>{"session"}) return newSession();
        // The test for an empty session_ is needed, because the path /session/ has an empty id,
        // which would otherwise match when no session is open.
        if (parts.size() < 2 || parts[0] != "session" || session_.empty() || parts[1] != session_) {
            return failure(404, "invalid session id", "no such session");
        }
        const std::vector<std::string> rest(parts.begin() + 2, parts.end());
        if (rest.empty() && method == "DELETE") {
            session_.clear();
            std::error_code error;
            // The error_code overload keeps a file that cannot be deleted from throwing; the
            // answer is success either way.
            std::filesystem::remove_all(profile_, error);
            return {200, nullptr};
        }
        if (rest == std::vector<std::string>{"window", "handles"} && method == "GET") {
            return {200, order_};
        }
        if (rest == std::vector<std::string>{"window"} && method == "POST") {
            // Switching comes before the check of the current window, since it is the way out
            // after that window has been closed.
            const std::string handle = body.value("handle", "");
            if (!windows_.contains(handle)) return failure(404, "no such window", handle);
            current_ = handle;
            return {200, nullptr};
        }
        if (!windows_.contains(current_)) {
            return failure(404, "no such window", "the current window has been closed");
        }
        // A reference into the map, so an assignment to it changes the window's page in place.
        Window& window = windows_[current_];
        if (rest == std::vector<std::string>{"window"} && method == "DELETE") {
            // The reference above is dangling from here on. current_ keeps naming the closed
            // window, so page commands fail with "no such window" until the client switches to
            // another.
            windows_.erase(current_);
            std::erase(order_, current_);
            return {200, order_};
        }
        if (rest == std::vector<std::string>{"url"}) {
            if (method == "GET") return {200, window.url};
            // Sleeps on the one thread there is, so no other request is answered in the meantime.
            if (fake::stalls(body.value("url", ""))) Sleep(kLifetimeMs);
            window = pageAt(body.value("url", ""));
            return {200, nullptr};
        }
        if (rest == std::vector<std::string>{"element"} && method == "POST") {
            return find(window, body.value("value", ""));
        }
        if (rest.size() == 3 && rest[0] == "element") {
            const auto element = elements_.find(rest[1]);
            // An element belongs to the window it was found in, so its id is refused while another
            // window is current.
            if (element == elements_.end() || element->second.window != current_) {
                return failure(404, "no such element", "stale element " + rest[1]);
            }
            return act(window, element->second.locator, rest[2], body);
        }
        return failure(404, "unknown command", method + " " + path);
    }

private:
    using Window = fake::Page;
    static Window pageAt(std::string url) { return fake::pageAt(std::move(url)); }
    // What an element id stands for: the window it was found in and the locator that found it.
    // Later actions are looked up by that locator.
    struct Element {
        std::string window;
        std::string locator;
    };

    // Checks the refusals first, so a refused session leaves neither an id nor a folder behind.
    // The process id in both names keeps fake drivers running side by side apart.
    Reply newSession() {
        if (!session_.empty()) return failure(500, "session not created", "one session only");
        if (!binary_.empty() && GetFileAttributesA(binary_.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return failure(500, "session not created",
                           "Failed to start browser " + binary_ + ": not found");
        }
        session_ = "fake-session-" + std::to_string(GetCurrentProcessId());
        std::error_code error;
        profile_ = std::filesystem::temp_directory_path(error) /
                   ("rust_mozprofile" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directory(profile_, error);
        // Puts a file into the folder, so that removing it takes a recursive delete, as with a
        // real profile.
        std::ofstream(profile_ / "cookies.sqlite") << "fake";
        openWindow("about:blank");
        return {200,
                {{"sessionId", session_},
                 {"capabilities", {{"browserName", "firefox"}, {"pageLoadStrategy", "eager"}}}}};
    }

    // Numbers are counted up and not given out again after a window closes. Only the first window
    // becomes current by itself; one opened by a click has to be switched to, as WebDriver
    // demands.
    std::string openWindow(const std::string& url) {
        const std::string handle = "window-" + std::to_string(++windowCount_);
        windows_[handle] = pageAt(url);
        order_.push_back(handle);
        if (current_.empty()) current_ = handle;
        return handle;
    }

    Reply find(const Window& window, const std::string& locator) {
        for (const std::string_view held : fake::pageHolds(window)) {
            if (held == locator) {
                // Elements are not erased, so the size of the map gives a fresh number: finding
                // the same locator twice returns element-1 and then element-2.
                const std::string id = "element-" + std::to_string(elements_.size() + 1);
                elements_[id] = Element{current_, locator};
                return {200, {{std::string(kElementKey), id}}};
            }
        }
        return failure(404, "no such element", "Unable to locate element: " + locator);
    }

    // Carries out an action on the element's locator. A click may replace the page in this window,
    // open another window or do nothing more, and it is answered with success in each case.
    Reply act(Window& window, const std::string& locator, const std::string& action,
              const nlohmann::json& body) {
        if (action == "value") {
            fake::type(window, locator, body.value("text", ""));
            return {200, nullptr};
        }
        if (action == "click") {
            const fake::Click click = fake::click(window, locator);
            if (click.kind == fake::Click::Kind::Navigates) window = pageAt(click.url);
            // Adding a window does not disturb the caller's reference, because a std::map keeps
            // its other entries in place.
            if (click.kind == fake::Click::Kind::OpensWindow) openWindow(click.url);
            return {200, nullptr};
        }
        if (action == "text") {
            // When the page has no text for this locator, control falls through to the error at
            // the end.
            if (auto text = fake::textOf(window, locator)) return {200, *text};
        }
        return failure(404, "unknown command", action + " on " + locator);
    }

    std::string binary_;
    std::string session_;
    std::filesystem::path profile_;
    std::map<std::string, Window> windows_;
    // The handles in the order they were opened, which the map cannot give: it sorts them as text,
    // with window-10 before window-2. Whoever adds or removes a window must change both.
    std::vector<std::string> order_;
    std::string current_;
    int windowCount_ = 0;
    std::map<std::string, Element> elements_;
};

// Reads one request, answers it and ends the sending side; the caller closes the socket. If the
// client goes away before its request is complete, nothing is answered.
void answer(SOCKET client, Browser& browser) {
    std::string request;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    // A header may arrive in several pieces, so reading goes on until the blank line shows up. The
    // size limit stops a client that never sends one.
    while ((headerEnd = request.find("\r\n\r\n")) == std::string::npos && request.size() < 65536) {
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    if (headerEnd == std::string::npos) return;
    std::size_t length = 0;
    // Header names are case-insensitive, so the length is looked for in a lower-case copy while
    // the request itself stays as it was.
    std::string lower = request.substr(0, headerEnd);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the searched text, line break and colon included. stoul skips the
        // space that usually follows.
        length = std::stoul(lower.substr(at + 17));
    }
    // The first reads may already have brought part of the body. With the header ending at 100 and
    // a length of 20 it reads until 124 bytes are there, the 4 being the blank line.
    while (request.size() < headerEnd + 4 + length) {
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string line = request.substr(0, request.find("\r\n"));
    const std::string method = line.substr(0, line.find(' '));
    const std::size_t pathStart = method.size() + 1;
    // In "POST /session HTTP/1.1" the path starts at 5 and the next space is at 13, which leaves
    // the 8 characters of /session.
    const std::string path = line.substr(pathStart, line.find(' ', pathStart) - pathStart);
    const std::string text = request.substr(headerEnd + 4, length);

    Reply reply;
    std::string body;
    if (method == "GET" && path == "/status") {
        body = R"({"value":{"ready":true,"message":"fake driver ready"}})";
    } else {
        // Without exceptions, an empty or broken body parses to a discarded value. That is not an
        // object, so the next line passes an empty one instead.
        const nlohmann::json given = nlohmann::json::parse(text, nullptr, false);
        reply = browser.handle(method, path, given.is_object() ? given : nlohmann::json::object());
        body = nlohmann::json{{"value", reply.value}}.dump();
    }
    const std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                                 (reply.status == 200 ? " OK" : " Error") +
                                 "\r\nContent-Type: application/json; charset=utf-8" +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
    send(client, response.data(), static_cast<int>(response.size()), 0);
    // Tells the client that the answer is complete, in keeping with the Connection: close header.
    shutdown(client, SD_SEND);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // Taken before anything else is done, so the time spent starting up counts towards the
    // lifetime.
    const ULONGLONG started = GetTickCount64();
    if (options.mode == "sleep") {
        Sleep(kLifetimeMs);
        return 0;
    }
    // Comes after the sleep mode, so a sleeping copy does not report itself as a driver, but
    // before the other modes, which all leave their PID.
    appendLine(options.pidsFile, "driver " + std::to_string(GetCurrentProcessId()));
    if (options.mode == "never-ready") {
        Sleep(kLifetimeMs);
        return 0;
    }
    if (options.mode == "exit-early") {
        say("fake_driver: no browser binary found");
        return 3;
    }
    if (options.mode == "grandchild") startSleepingCopy(options);
    if (options.port < 0) {
        say("fake_driver: error: no --port");
        return 2;
    }

    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET blocker = INVALID_SOCKET;
    // With taken at 2, runs 1 and 2 block their own port and fail below, and run 3 gets through.
    // Runs are counted only when this was asked for.
    if (options.taken > 0 && countRun(options.countFile) <= options.taken) {
        int ignored = 0;
        blocker = listenOn(options.port, ignored);
    }
    int error = 0;
    SOCKET server = listenOn(options.port, error);
    if (server == INVALID_SOCKET) {
        // In geckodriver's words: the system's text and the OS error code.
        say("fake_driver.exe: error: " +
            quillmarsh::support::windowsErrorText(static_cast<DWORD>(error)) + " (os error " +
            std::to_string(error) + ")");
        return 1;
    }
    // With a fixed port the blocker has already made the server fail, so it is still open here
    // only when port 0 gave each socket a port of its own.
    if (blocker != INVALID_SOCKET) closesocket(blocker);
    // The port is announced only now that the socket listens, so a client that reads the line can
    // connect at once.
    const int port = boundPort(server);
    if (options.chromeStyle) {
        say("Starting ChromeDriver 0.0 (fake) on port " + std::to_string(port));
        say("ChromeDriver was started successfully on port " + std::to_string(port) + ".");
    } else {
        say("1700000000000\tgeckodriver\tINFO\tListening on 127.0.0.1:" + std::to_string(port));
    }

    // Reached only by runs that got their port, so failed starts leave no entry.
    if (const char* log = std::getenv("QUILLMARSH_FAKE_LOG"); log != nullptr && *log != '\0') {
        appendLine(log, "geckodriver\t" + (options.binary.empty() ? "-" : options.binary));
    }
    Browser browser(options.binary);
    // One connection at a time on one thread, which is why Browser needs no lock.
    while (GetTickCount64() - started < kLifetimeMs) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(server, &readable);
        // Waiting at most a second at a time lets the loop check the lifetime even if no client
        // comes; accept alone would block without end.
        timeval wait{1, 0};
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
        SOCKET client = accept(server, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        answer(client, browser);
        closesocket(client);
    }
    return 0;
}
