// The pieces of text the run's summaries and the progress line are made of: rates and amounts
// with units, durations, percentages and addresses. Units are decimal (1 KB = 1000 bytes). All
// numbers go through the library formatter's digit grouping, so that both systems print the
// same texts; no floating-point formatting is involved. Any thread.
#pragma once

#include "text/CRukString.h"

#include <cstdint>

struct CMySummaryText {
    // count things in microseconds as a rate in hundredths of a thing a second, rounded to the
    // nearest: to the hundredth below 100 a second, to the whole from there on (so that the text
    // and the JSON document write the same value). A duration below 1 microsecond counts as 1.
    static int64_t PerSecond(int64_t count, int64_t microseconds);
    // A value of PerSecond as text: "1.99" below 100, otherwise whole with digit groups: "1,000".
    static CRukString PerSecondText(int64_t hundredths);
    // bytes moved in microseconds as a rate: "16.84 B/s" below 100 bytes a second, "993 B/s"
    // below 1000, otherwise two decimals of the largest unit that keeps the value below 1000
    // ("520.90 KB/s", "1.25 MB/s", up to TB/s); each rounded to the nearest.
    static CRukString Rate(int64_t bytes, int64_t microseconds);
    // Bits a second: "993 bit/s" below 1000, otherwise two decimals of the largest unit that
    // keeps the value below 1000 ("412.35 Mbit/s", "1.00 Gbit/s", up to Tbit/s).
    static CRukString BitRate(int64_t bitsPerSecond);
    // An amount of bytes in the same units: "999 B", "1.23 MB".
    static CRukString Amount(int64_t bytes);
    // Microseconds as seconds with three decimals: "2.013".
    static CRukString Seconds(int64_t microseconds);
    // Microseconds as milliseconds with three decimals: "0.081".
    static CRukString Milliseconds(int64_t microseconds);
    // part of whole in percent with one decimal: "10.0"; "0.0" when whole is 0; a part above
    // whole counts as whole. Exact for any 64-bit values.
    static CRukString Percent(int64_t part, int64_t whole);
    // A whole number of seconds as "m:ss", or "h:mm:ss" from one hour on.
    static CRukString Clock(int64_t seconds);
    // An IPv4 address (host order) and port: "127.0.0.1:7000".
    static CRukString Endpoint(uint32_t ipv4, uint16_t port);
    // An IPv6 address (16 bytes, network order) and port: "[::1]:7000".
    static CRukString Endpoint(const uint8_t* ipv6, uint16_t port);
};
