// Name resolution for the TCP connect: the text Server[:Port] to a 16-byte IPv6 address and a
// port. A literal IPv6 address (bracketed when a port follows) is used as it is; anything else is
// asked of the system resolver for IPv6 addresses first and, when it has none, for IPv4 addresses,
// which are given in their IPv4-mapped form (::ffff:a.b.c.d) for the dual-stack TCP socket. An IPv4
// dotted quad is a host name here and resolves to its mapped address.
// Thread rule: any thread; the calls block while the resolver works.
#pragma once

#include "text/CRukString.h"

#include <cstdint>

class CRukSocket;

// The addresses a connect by name tries, in the order it tries them.
struct SRukAddressList {
    // Most addresses kept; a host with more is tried on its first ones.
    static const int kMost = 32;
    // 16-byte addresses in the library's IPv6 form.
    uint8_t m_Address[kMost][16];
    // How many of m_Address are valid.
    int m_Count = 0;
};

// Whether host can be a host name: letters, digits, dots, hyphens and underscores, with a letter
// (no top-level domain is all digits). Anything else is a mistyped address, which a resolver may
// still read as one of its own: "10.20.30" as 10.20.0.30, "127.1" as 127.0.0.1, "2130706433" as
// 127.0.0.1, "0" as this host, or "[::1]:80" as ::1 without its port.
bool IsHostName(const char* host);

// Turns text into every address to try and a port: a literal IPv6 address alone; otherwise every
// IPv6 address of the host in the resolver's order, then every IPv4 address, mapped. *port as for
// ResolveHostPort. Throws as ResolveHostPort when the host has no address at all, and without
// asking the resolver when the host part is neither a dotted quad nor a host name (IsHostName): XTOOSockDnsErr
// "'host' is neither an address nor a host name" with WSAHOST_NOT_FOUND.
void ResolveHostPortAll(CRukSocket* socket, const char* text, SRukAddressList* list, uint16_t* port);

// Turns text into an address and a port. *port holds the default on entry and is replaced when
// the text names a port (a port that is not a number gives 0). The host's first IPv6 address is
// taken; without one, its first IPv4 address, mapped. A host part that is no host name is
// refused as for ResolveHostPortAll. Throws XTOOSockDnsErr
// "ipv6 CRuk_gethostbyname2(\"host\")" with the socket's description (socket may be null) and the
// IPv6 look-up's error code when the host has neither.
void ResolveHostPort(CRukSocket* socket, const char* text, uint8_t* ipv6, uint16_t* port);

// The first step of ResolveHostPort, which asks no resolver: returns true and stores the address
// when text is a literal IPv6 address (a port may follow a bracketed one after ':'); otherwise
// returns false and puts the host part, the text before its last ':', into *host. *port is
// replaced as for ResolveHostPort.
bool SplitHostPort(const char* text, uint8_t* ipv6, uint16_t* port, CRukString* host);

// Where the port of "Server[:Port]" begins (after its ':'), as SplitHostPort finds it, or null
// when the text names no port.
const char* PortTextOf(const char* text);

// Asks the resolver for the IPv6 addresses of host. Returns a null-terminated list of pointers to
// 16-byte addresses, in the resolver's order, kept inside work, or null when there is none. The
// list stays valid while work is neither changed nor released.
uint8_t** CRuk_gethostbyname2(const char* host, CRukString& work);

// Asks the resolver for the IPv4 addresses of host and lists them in their IPv4-mapped IPv6 form,
// as CRuk_gethostbyname2 lists IPv6 addresses; null when there is none.
uint8_t** CRuk_gethostbynameMapped(const char* host, CRukString& work);
