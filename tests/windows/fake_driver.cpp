// A stand-in WebDriver server for the launcher's tests on Windows, where the
// Python fake remote end cannot run. It takes geckodriver's arguments
// (--host H --port N --websocket-port N) or chromedriver's (--port=0), says it
// listens in that driver's words, and answers GET /status. Its own arguments:
//   --fake-mode=ready        listen and answer (the default)
//   --fake-mode=never-ready  say nothing, listen nowhere
//   --fake-mode=exit-early   print a line and exit with status 3
//   --fake-mode=grandchild   start a copy of itself that only sleeps, then serve
//   --fake-mode=sleep        only sleep
//   --fake-taken=K           the first K runs find their port taken, for real:
//                            a socket of their own holds it first
//   --fake-count=FILE        where runs are counted for --fake-taken
//   --fake-pids=FILE         appends "driver PID" (and "grandchild PID")
// Every mode ends by itself after two minutes, so that nothing outlives a
// broken test for long.
#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/windows_error.h"

namespace {

constexpr DWORD kLifetimeMs = 120000;

struct Options {
    std::string mode = "ready";
    int port = -1;  // -1: none given
    bool chromeStyle = false;
    int taken = 0;
    std::string countFile;
    std::string pidsFile;
};

void say(const std::string& line) {
    const std::string bytes = line + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

void appendLine(const std::string& file, const std::string& line) {
    if (file.empty()) return;
    std::ofstream(file, std::ios::app) << line << "\n";
}

// This run's number, counting from 1, kept in `file`.
int countRun(const std::string& file) {
    int runs = 0;
    std::ifstream(file) >> runs;
    std::ofstream(file, std::ios::trunc) << runs + 1;
    return runs + 1;
}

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
            options.chromeStyle = true;
        } else if ((arg == "--host" || arg == "--websocket-port") && i + 1 < argc) {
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

void startSleepingCopy(const Options& options) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --fake-mode=sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
        say("fake_driver: cannot start the grandchild: " +
            quillmarsh::support::windowsErrorText(GetLastError()));
        ExitProcess(4);
    }
    appendLine(options.pidsFile, "grandchild " + std::to_string(info.dwProcessId));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

SOCKET listenOn(int port, int& error) {
    SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL exclusive = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(sock, 16) != 0) {
        error = WSAGetLastError();
        closesocket(sock);
        return INVALID_SOCKET;
    }
    return sock;
}

int boundPort(SOCKET sock) {
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void answer(SOCKET client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    const bool status = request.starts_with("GET /status ");
    const std::string body =
        status ? R"({"value":{"ready":true,"message":"fake driver ready"}})"
               : R"({"value":{"error":"unknown command","message":"fake driver","stacktrace":""}})";
    const std::string response =
        std::string(status ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
        "\r\nContent-Type: application/json; charset=utf-8" +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
        body;
    send(client, response.data(), static_cast<int>(response.size()), 0);
    shutdown(client, SD_SEND);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const ULONGLONG started = GetTickCount64();
    if (options.mode == "sleep") {
        Sleep(kLifetimeMs);
        return 0;
    }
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
    if (blocker != INVALID_SOCKET) closesocket(blocker);
    const int port = boundPort(server);
    if (options.chromeStyle) {
        say("Starting ChromeDriver 0.0 (fake) on port " + std::to_string(port));
        say("ChromeDriver was started successfully on port " + std::to_string(port) + ".");
    } else {
        say("1700000000000\tgeckodriver\tINFO\tListening on 127.0.0.1:" + std::to_string(port));
    }

    while (GetTickCount64() - started < kLifetimeMs) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(server, &readable);
        timeval wait{1, 0};
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
        SOCKET client = accept(server, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        answer(client);
        closesocket(client);
    }
    return 0;
}
