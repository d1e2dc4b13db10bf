#include <winsock2.h>

#include "webdriver/process/port.h"

namespace quillmarsh::webdriver {

int freeLoopbackPort() {
    // Never cleaned up: the HTTP and WebSocket connections of other threads keep using Winsock.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    // The static keeps the first outcome, so after a failed start each later call gives 0 too.
    if (!started) return 0;
    // Not inheritable: a child process started meanwhile would otherwise hold the socket, and the
    // port, open.
    SOCKET sock =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (sock == INVALID_SOCKET) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    int port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    closesocket(sock);
    return port;
}

}  // namespace quillmarsh::webdriver
