// The system's address records for the sockets: filled from the library's address forms (IPv4 as
// a 32-bit value in host order, IPv6 as 16 bytes in network order, ports in host order).
// Pure functions; any thread.
#pragma once

#include "plat_types.h"

#include <cstdint>

// Zeroes record, then sets the IPv4 family, the port and the address.
void FillIPv4Record(sockaddr_in& record, uint32_t ipv4HostOrder, uint16_t port);

// Zeroes record, then sets the IPv6 family, the port and the address (all zeros when ipv6 is
// null); flow information and scope stay 0.
void FillIPv6Record(sockaddr_in6& record, const uint8_t* ipv6, uint16_t port);
