#include "socket2/RukAddressRecord.h"

#include "platform/plat.h"

#include <cstring>

void FillIPv4Record(sockaddr_in& record, uint32_t ipv4HostOrder, uint16_t port)
{
    memset(&record, 0, sizeof(record));
    record.sin_family = AF_INET;
    record.sin_port = htons(port);
    record.sin_addr.s_addr = htonl(ipv4HostOrder);
}

void FillIPv6Record(sockaddr_in6& record, const uint8_t* ipv6, uint16_t port)
{
    memset(&record, 0, sizeof(record));
    record.sin6_family = AF_INET6;
    record.sin6_port = htons(port);
    if (ipv6 != nullptr)
        memcpy(&record.sin6_addr, ipv6, sizeof(record.sin6_addr));
}
