#include "socket2/RukResolve.h"

#include "socket2/CRukSocket.h"
#include "text/RukAddressText.h"
#include "Errors/XTOOErrors.h"

#include "platform/plat.h"

#include <cstdio>
#include <cstring>

namespace {

// Bytes of one address in the library's IPv6 form.
const int32_t kAddressBytes = sizeof(in6_addr);

// The port after a ':' as a decimal number; 0 when no number can be read there.
uint16_t ReadPort(const char* text)
{
    int value = 0;
    if (sscanf(text, "%d", &value) != 1)
        return 0;
    return (uint16_t)value;
}

// Asks the resolver for the addresses of host in one family (below).
uint8_t** LookUp(const char* host, int family, CRukString& work);

// Whether the list holds the address already.
bool Listed(const SRukAddressList* list, const uint8_t* address)
{
    for (int i = 0; i < list->m_Count; ++i)
        if (memcmp(list->m_Address[i], address, kAddressBytes) == 0)
            return true;
    return false;
}

// Appends the addresses of a null-terminated list (which may be null) while there is room, each
// once: a resolver may give one address twice (the hosts file's loopback line for both
// families, say), and trying it again would only fail again.
void AppendAddresses(uint8_t** found, SRukAddressList* list)
{
    for (; found != nullptr && *found != nullptr && list->m_Count < SRukAddressList::kMost; ++found)
        if (!Listed(list, *found))
            memcpy(list->m_Address[list->m_Count++], *found, kAddressBytes);
}

}  // namespace

const char* PortTextOf(const char* text)
{
    if (text == nullptr)
        return nullptr;
    uint8_t literal[16];
    const int end = ParseIPv6(text, literal, ":");
    if (end >= 0)
        return text[end] == ':' ? text + end + 1 : nullptr;
    const char* colon = strrchr(text, ':');
    return colon != nullptr ? colon + 1 : nullptr;
}

bool SplitHostPort(const char* text, uint8_t* ipv6, uint16_t* port, CRukString* host)
{
    if (text == nullptr)
        text = "";
    const char* portText = PortTextOf(text);
    if (portText != nullptr)
        *port = ReadPort(portText);
    uint8_t literal[16];
    if (ParseIPv6(text, literal, ":") >= 0) {
        memcpy(ipv6, literal, sizeof(literal));
        return true;
    }
    *host = portText != nullptr ? CRukString(text, (int32_t)(portText - 1 - text)) : CRukString(text);
    return false;
}

bool IsHostName(const char* host)
{
    const char* const kNameBytes = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
    return host[strspn(host, kNameBytes)] == 0 && host[strspn(host, "0123456789.-_")] != 0;
}

void ResolveHostPortAll(CRukSocket* socket, const char* text, SRukAddressList* list, uint16_t* port)
{
    list->m_Count = 0;
    CRukString host;
    if (SplitHostPort(text, list->m_Address[0], port, &host)) {
        list->m_Count = 1;
        return;
    }
    uint32_t quad;
    if (!IsHostName(host.Text()) && ParseIPv4(host.Text(), &quad) != 0) {
        plat::WSASetLastError(WSAHOST_NOT_FOUND);
        CRukString where = CRukString::Formatted("'%S' is neither an address nor a host name:", &host);
        throw XTOOSockDnsErr(where.Text(), socket != nullptr ? socket->GetDescription() : nullptr);
    }
    CRukString work;
    AppendAddresses(CRuk_gethostbyname2(host.Text(), work), list);
    // The error, if the host has no address at all, is the IPv6 look-up's, as its text says.
    const int code = plat::WSAGetLastError();
    // An IPv4 address is reached through its IPv4-mapped address on the dual-stack socket.
    AppendAddresses(CRuk_gethostbynameMapped(host.Text(), work), list);
    if (list->m_Count == 0) {
        // The error text is composed from the code the resolver left as the last socket error.
        plat::WSASetLastError(code);
        CRukString where = CRukString::Formatted("ipv6 CRuk_gethostbyname2(\"%S\")", &host);
        throw XTOOSockDnsErr(where.Text(), socket != nullptr ? socket->GetDescription() : nullptr);
    }
}

void ResolveHostPort(CRukSocket* socket, const char* text, uint8_t* ipv6, uint16_t* port)
{
    SRukAddressList list;
    ResolveHostPortAll(socket, text, &list, port);
    memcpy(ipv6, list.m_Address[0], kAddressBytes);
}

namespace {

// The 16-byte form of an answer: an IPv6 address as it is, an IPv4 address as ::ffff:a.b.c.d.
void CopyAddress(const addrinfo* answer, uint8_t* out)
{
    if (answer->ai_family == AF_INET6) {
        memcpy(out, &reinterpret_cast<const sockaddr_in6*>(answer->ai_addr)->sin6_addr, kAddressBytes);
        return;
    }
    memset(out, 0, 10);
    out[10] = 0xFF;
    out[11] = 0xFF;
    memcpy(out + 12, &reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr, sizeof(in_addr));
}

// Asks the resolver for the addresses of host in one family and lists them, as 16-byte
// addresses, inside work (see CRuk_gethostbyname2); null when there is none.
uint8_t** LookUp(const char* host, int family, CRukString& work)
{
    work = CRukString();
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_flags = 0;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    // The service only makes the request well-formed; the ports of the answers are not used.
    // It is given as a number: a service name depends on the services database and on how it
    // compares names ("HTTP" is unknown to the Linux resolver and to Wine), and an unknown
    // service would fail every lookup, host names included.
    if (plat::getaddrinfo(host, "80", &hints, &results) != 0)
        return nullptr;

    int count = 0;
    for (addrinfo* p = results; p != nullptr; p = p->ai_next)
        if (p->ai_family == family && p->ai_addr != nullptr)
            ++count;
    if (count == 0) {
        plat::freeaddrinfo(results);
        return nullptr;
    }

    // The addresses first, then one pointer per address and a final null pointer. The buffer's
    // data are allocated with the default new alignment and 16 * count keeps the pointers there.
    const int32_t addressBytes = kAddressBytes * count;
    work = CRukString((int32_t)(addressBytes + sizeof(uint8_t*) * (count + 1)));
    uint8_t* data = reinterpret_cast<uint8_t*>(work.GetWritableData());
    if (data == nullptr) {
        plat::freeaddrinfo(results);
        return nullptr;
    }
    int index = 0;
    for (addrinfo* p = results; p != nullptr; p = p->ai_next) {
        if (p->ai_family != family || p->ai_addr == nullptr)
            continue;
        CopyAddress(p, data + kAddressBytes * index);
        ++index;
    }
    plat::freeaddrinfo(results);

    uint8_t** list = reinterpret_cast<uint8_t**>(data + addressBytes);
    for (int i = 0; i < count; ++i)
        list[i] = data + kAddressBytes * i;
    list[count] = nullptr;
    return list;
}

}  // namespace

uint8_t** CRuk_gethostbyname2(const char* host, CRukString& work)
{
    return LookUp(host, AF_INET6, work);
}

uint8_t** CRuk_gethostbynameMapped(const char* host, CRukString& work)
{
    return LookUp(host, AF_INET, work);
}
