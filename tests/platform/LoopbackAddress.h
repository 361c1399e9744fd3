// The loopback address of a family with a port, for the socket conformance tests.
#pragma once

#include "platform/plat.h"

#include <cstring>

// 127.0.0.1 or ::1 with `port` (host order).
inline sockaddr_storage LoopbackAddress(int family, unsigned short port)
{
    sockaddr_storage address;
    std::memset(&address, 0, sizeof address);
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr.s6_addr[15] = 1;
    }
    return address;
}

// The length of an address record of the family.
inline int AddressLengthOf(int family)
{
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}
