// Text forms of IPv4 and IPv6 addresses: writing and reading them.
// An IPv4 address is a 32-bit value in host order, the first dotted part in the most significant
// byte; an IPv6 address is 16 bytes in network order (group k is bytes 2k and 2k+1).
// A terminator set lists the characters that may follow an address inside a longer text; the end
// of the text is always allowed, so "" means that the address must be the whole text.
// All functions are pure and may be called from any thread.
#pragma once

#include <cstdint>

// Writes "a.b.c.d" into buffer16 (at least 16 bytes) and returns it; a null buffer is returned
// unchanged.
char* FormatIPv4(char* buffer16, uint32_t address);

// Writes the IPv6 text form of the 16 bytes at address16 into buffer40 (at least 40 bytes) and
// returns it: lower-case hexadecimal groups without leading zeros, the first run of zero groups
// (even a single one) written as "::", later zero groups as "0".
char* FormatIPv6(char* buffer40, const void* address16);

// Reads a dotted quad that must be the whole text. Returns 0 and stores the address, or returns -1
// and leaves *address unchanged.
int ParseIPv4(const char* text, uint32_t* address);

// Reads a dotted quad followed by the end of the text or a character of terminators. Returns the
// number of characters read (the index of that character) and stores the address, or returns -1
// and leaves *address unchanged.
int ParseIPv4Prefix(const char* text, uint32_t* address, const char* terminators);

// Reads an IPv6 address, optionally enclosed in '[' and ']', followed by the end of the text or a
// character of terminators. Returns the index of that character and stores the 16 bytes, or
// returns -1 and leaves address16 unchanged. An IPv4 dotted quad is accepted as the last 32 bits
// only after a ffff group preceded by zero groups alone (the IPv4-mapped form). Hexadecimal
// digits may be in either case, mixed within a group ("aB::1").
int ParseIPv6(const char* text, void* address16, const char* terminators);
