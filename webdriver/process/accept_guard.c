// Preloaded (LD_PRELOAD) into every driver and browser the program starts on Linux. Their
// ports listen on 127.0.0.1, which every local user can reach: a connection they accept
// from a socket another user owns is closed at once, unread, and what the caller gets in its
// place is a socket that fails as a client that hung up (stand_in). The owner is the peer
// socket's, found by its four numbers through sock_diag, else in /proc/net/tcp{,6}; a peer
// that cannot be found is refused, and so is one already closed: a socket in TIME_WAIT has
// lost its owner (it reads as root's), and a client that wrote and closed could otherwise
// still have a root program do what it wrote.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#define VISIBLE __attribute__((visibility("default")))

typedef int (*accept_fn)(int, struct sockaddr*, socklen_t*);
typedef int (*accept4_fn)(int, struct sockaddr*, socklen_t*, int);

// One TCP endpoint, IPv4 addresses as IPv4 even when the socket is IPv6 (mapped).
struct endpoint {
    int family;
    uint32_t addr[4];  // network order; IPv4 in addr[0]
    uint16_t port;     // network order
};

static int to_endpoint(const struct sockaddr_storage* address, struct endpoint* out) {
    memset(out, 0, sizeof *out);
    if (address->ss_family == AF_INET) {
        const struct sockaddr_in* in = (const struct sockaddr_in*)address;
        out->family = AF_INET;
        out->addr[0] = in->sin_addr.s_addr;
        out->port = in->sin_port;
        return 1;
    }
    if (address->ss_family == AF_INET6) {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)address;
        out->port = in6->sin6_port;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            out->family = AF_INET;
            memcpy(&out->addr[0], &in6->sin6_addr.s6_addr[12], 4);
        } else {
            out->family = AF_INET6;
            memcpy(out->addr, &in6->sin6_addr, 16);
        }
        return 1;
    }
    return 0;
}

static int same_address(const struct endpoint* a, const uint32_t* addr) {
    const int words = a->family == AF_INET ? 1 : 4;
    for (int i = 0; i < words; ++i) {
        if (a->addr[i] != addr[i]) return 0;
    }
    return 1;
}

// The uid of the socket whose local end is `peer` and remote end `local`, through an exact
// sock_diag lookup; -1 when it is not found or cannot be asked.
static long owner_by_diag(const struct endpoint* peer, const struct endpoint* local) {
    const int sock = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (sock < 0) return -1;
    // The kernel answers at once; the bound only guards against one that never does.
    const struct timeval bound = {1, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    struct {
        struct nlmsghdr header;
        struct inet_diag_req_v2 request;
    } ask;
    memset(&ask, 0, sizeof ask);
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = (uint8_t)peer->family;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0U;
    ask.request.id.idiag_sport = peer->port;
    ask.request.id.idiag_dport = local->port;
    memcpy(ask.request.id.idiag_src, peer->addr, sizeof peer->addr);
    memcpy(ask.request.id.idiag_dst, local->addr, sizeof local->addr);
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    long uid = -1;
    if (sendto(sock, &ask, sizeof ask, 0, (struct sockaddr*)&kernel, sizeof kernel) ==
        (ssize_t)sizeof ask) {
        union {
            struct nlmsghdr header;
            char bytes[8192];
        } answer;
        ssize_t got;
        do {
            got = recv(sock, &answer, sizeof answer, 0);
        } while (got < 0 && errno == EINTR);
        for (struct nlmsghdr* h = &answer.header; got > 0 && NLMSG_OK(h, (size_t)got);
             h = NLMSG_NEXT(h, got)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // NLMSG_ERROR: not found
            const struct inet_diag_msg* found = (const struct inet_diag_msg*)NLMSG_DATA(h);
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof *found)) break;
            if (found->idiag_state == TCP_ESTABLISHED && found->id.idiag_sport == peer->port &&
                found->id.idiag_dport == local->port && same_address(peer, found->id.idiag_src)) {
                uid = (long)found->idiag_uid;
            }
            break;
        }
    }
    close(sock);
    return uid;
}

// One "ADDRESS:PORT" of /proc/net/tcp{,6}: each 32-bit word of the address as the kernel
// holds it, printed in hexadecimal; the port in host order.
static int parse_proc_endpoint(const char* text, int family, struct endpoint* out) {
    const int words = family == AF_INET ? 1 : 4;
    memset(out, 0, sizeof *out);
    out->family = family;
    for (int i = 0; i < words; ++i) {
        char word[9];
        memcpy(word, text + 8 * i, 8);
        word[8] = '\0';
        char* end = NULL;
        out->addr[i] = (uint32_t)strtoul(word, &end, 16);
        if (end != word + 8) return 0;
    }
    if (text[8 * words] != ':') return 0;
    char* end = NULL;
    const unsigned long port = strtoul(text + 8 * words + 1, &end, 16);
    if (end == text + 8 * words + 1 || port > 0xffff) return 0;
    out->port = htons((uint16_t)port);
    return 1;
}

static long owner_by_proc(const struct endpoint* peer, const struct endpoint* local) {
    FILE* table = fopen(peer->family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", "re");
    if (table == NULL) return -1;
    long uid = -1;
    char line[512];
    while (uid < 0 && fgets(line, sizeof line, table) != NULL) {
        char mine[64];
        char theirs[64];
        unsigned state = 0;
        unsigned long owner = 0;
        if (sscanf(line, " %*u: %63s %63s %x %*s %*s %*s %lu", mine, theirs, &state, &owner) != 4)
            continue;
        struct endpoint a;
        struct endpoint b;
        if (!parse_proc_endpoint(mine, peer->family, &a) ||
            !parse_proc_endpoint(theirs, peer->family, &b))
            continue;
        if (state == TCP_ESTABLISHED && a.port == peer->port && same_address(peer, a.addr) &&
            b.port == local->port && same_address(local, b.addr)) {
            uid = (long)owner;
        }
    }
    fclose(table);
    return uid;
}

// Whether the accepted TCP connection `fd`, from `address`, comes from a socket of this
// process's user. Other connections (Unix sockets, other protocols) are not ours to judge.
static int admitted(int fd, const struct sockaddr_storage* address) {
    struct endpoint peer;
    if (!to_endpoint(address, &peer)) return 1;
    int protocol = 0;
    socklen_t size = sizeof protocol;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0) return 0;
    if (protocol != IPPROTO_TCP) return 1;
    struct sockaddr_storage here;
    socklen_t here_size = sizeof here;
    struct endpoint local;
    if (getsockname(fd, (struct sockaddr*)&here, &here_size) != 0 || !to_endpoint(&here, &local))
        return 0;
    long owner = owner_by_diag(&peer, &local);
    if (owner < 0) owner = owner_by_proc(&peer, &local);
    return owner >= 0 && (uid_t)owner == geteuid();
}

// In place of a refused connection: a TCP socket never connected, under the same number,
// which reads and writes fail on, as on a client that hung up at once. Returning none
// instead (EAGAIN) would not do: Firefox's server socket takes a failed accept for a broken
// listener and closes it, which would hand any user a way to stop the browser's port.
static int stand_in(int connection, int family, int flags) {
    const int fresh = socket(family, SOCK_STREAM | (flags & SOCK_NONBLOCK), IPPROTO_TCP);
    if (fresh < 0 || dup3(fresh, connection, (flags & SOCK_CLOEXEC) != 0 ? O_CLOEXEC : 0) < 0) {
        if (fresh >= 0) close(fresh);
        close(connection);
        errno = ECONNABORTED;  // the error of a client gone before its accept
        return -1;
    }
    close(fresh);
    return connection;
}

static int guarded(int fd, struct sockaddr* address, socklen_t* length, int flags, int four) {
    static accept_fn real_accept;
    static accept4_fn real_accept4;
    if (four && real_accept4 == NULL) real_accept4 = (accept4_fn)dlsym(RTLD_NEXT, "accept4");
    if (!four && real_accept == NULL) real_accept = (accept_fn)dlsym(RTLD_NEXT, "accept");
    if ((four && real_accept4 == NULL) || (!four && real_accept == NULL)) {
        errno = ENOSYS;
        return -1;
    }
    struct sockaddr_storage peer;
    socklen_t peer_size = sizeof peer;
    int connection = four ? real_accept4(fd, (struct sockaddr*)&peer, &peer_size, flags)
                          : real_accept(fd, (struct sockaddr*)&peer, &peer_size);
    if (connection < 0) return connection;
    // Another user's connection is gone before anything is read from it or written to it.
    if (!admitted(connection, &peer)) {
        const int saved = errno;
        connection = stand_in(connection, peer.ss_family, four ? flags : 0);
        if (connection < 0) return connection;
        errno = saved;
    }
    if (address != NULL && length != NULL) {
        memcpy(address, &peer, peer_size < *length ? peer_size : *length);
        *length = peer_size;
    }
    return connection;
}

VISIBLE int accept(int fd, struct sockaddr* address, socklen_t* length) {
    return guarded(fd, address, length, 0, 0);
}

VISIBLE int accept4(int fd, struct sockaddr* address, socklen_t* length, int flags) {
    return guarded(fd, address, length, flags, 1);
}
