// Name resolution for the TCP connect: the text Server[:Port] to a 16-byte IPv6 address and a
// port. A literal IPv6 address (bracketed when a port follows) is used as it is; anything else is
// asked of the system resolver for IPv6 addresses only, so an IPv4 dotted quad resolves only
// where the resolver gives an IPv6 address for it.
// Thread rule: any thread; the calls block while the resolver works.
#pragma once

#include "text/CRukString.h"

#include <cstdint>

class CRukSocket;

// Turns text into an address and a port. *port holds the default on entry and is replaced when
// the text names a port (a port that is not a number gives 0). Throws XTOOSockDnsErr
// "ipv6 CRuk_gethostbyname2(\"host\")" with the socket's description (socket may be null) when
// the host has no IPv6 address.
void ResolveHostPort(CRukSocket* socket, const char* text, uint8_t* ipv6, uint16_t* port);

// The first step of ResolveHostPort, which asks no resolver: returns true and stores the address
// when text is a literal IPv6 address (a port may follow a bracketed one after ':'); otherwise
// returns false and puts the host part, the text before its last ':', into *host. *port is
// replaced as for ResolveHostPort.
bool SplitHostPort(const char* text, uint8_t* ipv6, uint16_t* port, CRukString* host);

// Asks the resolver for the IPv6 addresses of host. Returns a null-terminated list of pointers to
// 16-byte addresses, in the resolver's order, kept inside work, or null when there is none. The
// list stays valid while work is neither changed nor released.
uint8_t** CRuk_gethostbyname2(const char* host, CRukString& work);
