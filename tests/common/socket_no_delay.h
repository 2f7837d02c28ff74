#pragma once
// Whether this process's connection to a port on this machine sends small packets at
// once (TCP_NODELAY), as the kernel holds it: 1 or 0, or -1 when no socket of this
// process is connected to that port. Without it a key or a transfer's small packet
// waits for the peer's delayed acknowledgement, 40 ms at a time.
#include <QtGlobal>

#include <algorithm>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/resource.h>

inline int noDelayTowards(quint16 port)
{
    rlimit limit{};
    const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? int(std::min<rlim_t>(limit.rlim_cur, 65536)) : 1024;
    for (int fd = 0; fd < highest; ++fd) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
            continue;
        quint16 peerPort = 0;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
        if (peerPort != port)
            continue;
        int value = 0;
        socklen_t length = sizeof value;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0)
            return -1;
        return value != 0 ? 1 : 0;
    }
    return -1;
}
