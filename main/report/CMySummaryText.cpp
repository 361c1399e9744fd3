// Texts of the summaries and the progress line.
#include "report/CMySummaryText.h"

#include "threads/RukClock.h"

namespace {

// The units after bytes, each 1000 times the one before.
const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
const int kUnitCount = 4;

// A value given in hundredths of a byte (or of a byte a second) with its unit: whole bytes below
// 1000 (with two decimals below 100 when decimals is set), otherwise two decimals of the largest
// unit that keeps the rounded value below 1000.
CRukString WithUnit(uint64_t hundredths, const char* suffix, bool decimals)
{
    if (decimals && hundredths < 10000)
        return CRukString::Formatted("%D.%02D B%s", int64_t(hundredths / 100), int64_t(hundredths % 100), suffix);
    const uint64_t whole = (hundredths + 50) / 100;
    if (whole < 1000)
        return CRukString::Formatted("%,D B%s", int64_t(whole), suffix);
    uint64_t divisor = 1000;
    for (int unit = 0;; ++unit, divisor *= 1000) {
        const uint64_t scaled = (hundredths + divisor / 2) / divisor;
        if (scaled < 100000 || unit == kUnitCount - 1)
            return CRukString::Formatted("%,D.%02D %s%s", int64_t(scaled / 100), int64_t(scaled % 100), kUnits[unit],
                                         suffix);
    }
}

// Hundredths of bytes per second for bytes moved in microseconds (at least 1), rounded to the
// nearest, with a 128-bit product. Past 10^17 bytes a second, more than any link moves, the value
// stays there instead of wrapping around (and from 5 x 10^16 on it is rounded down).
uint64_t Hundredths(uint64_t bytes, uint64_t microseconds)
{
    const uint64_t kLimit = 10000000000000000000ull;
    if (bytes / microseconds >= kLimit / 100000000)
        return kLimit;
    if (bytes / microseconds >= kLimit / 200000000)
        return MulDiv64(bytes, 100000000, microseconds);
    return (MulDiv64(bytes, 200000000, microseconds) + 1) / 2;
}

}  // namespace

int64_t CMySummaryText::PerSecond(int64_t count, int64_t microseconds)
{
    if (count < 0)
        count = 0;
    if (microseconds < 1)
        microseconds = 1;
    const uint64_t hundredths = Hundredths(uint64_t(count), uint64_t(microseconds));
    if (hundredths < 10000)
        return int64_t(hundredths);
    // From 100 on, the whole rounded from the count itself, not from the rounded hundredths.
    const uint64_t doubled = MulDiv64(uint64_t(count), 2000000, uint64_t(microseconds));
    return int64_t((doubled + 1) / 2 * 100);
}

CRukString CMySummaryText::PerSecondText(int64_t hundredths)
{
    if (hundredths < 10000)
        return CRukString::Formatted("%D.%02D", hundredths / 100, hundredths % 100);
    return CRukString::Formatted("%,D", hundredths / 100);
}

CRukString CMySummaryText::Rate(int64_t bytes, int64_t microseconds)
{
    if (bytes < 0)
        bytes = 0;
    if (microseconds < 1)
        microseconds = 1;
    return WithUnit(Hundredths(uint64_t(bytes), uint64_t(microseconds)), "/s", true);
}

CRukString CMySummaryText::BitRate(int64_t bitsPerSecond)
{
    static const char* const kBitUnits[] = {"kbit/s", "Mbit/s", "Gbit/s", "Tbit/s"};
    const uint64_t bits = bitsPerSecond > 0 ? uint64_t(bitsPerSecond) : 0;
    if (bits < 1000)
        return CRukString::Formatted("%,D bit/s", int64_t(bits));
    // Hundredths of the unit, rounded to the nearest.
    uint64_t divisor = 10;
    for (int unit = 0;; ++unit, divisor *= 1000) {
        const uint64_t scaled = (bits + divisor / 2) / divisor;
        if (scaled < 100000 || unit == 3)
            return CRukString::Formatted("%,D.%02D %s", int64_t(scaled / 100), int64_t(scaled % 100), kBitUnits[unit]);
    }
}

CRukString CMySummaryText::Amount(int64_t bytes)
{
    if (bytes < 0)
        bytes = 0;
    // An amount is the rate of one second.
    return WithUnit(Hundredths(uint64_t(bytes), 1000000), "", false);
}

CRukString CMySummaryText::Seconds(int64_t microseconds)
{
    if (microseconds < 0)
        microseconds = 0;
    const int64_t milliseconds = (microseconds + 500) / 1000;
    return CRukString::Formatted("%,D.%03D", milliseconds / 1000, milliseconds % 1000);
}

CRukString CMySummaryText::Milliseconds(int64_t microseconds)
{
    if (microseconds < 0)
        microseconds = 0;
    return CRukString::Formatted("%,D.%03D", microseconds / 1000, microseconds % 1000);
}

CRukString CMySummaryText::Percent(int64_t part, int64_t whole)
{
    if (whole <= 0 || part <= 0)
        return CRukString("0.0");
    if (part > whole)
        part = whole;
    // Twice the tenths, rounded down, from a 128-bit product (a part of billions of billions
    // times 2000 does not fit 64 bits); then halved, rounding halves up.
    const int64_t tenths = int64_t(MulDiv64(uint64_t(part), 2000, uint64_t(whole)) + 1) / 2;
    return CRukString::Formatted("%,D.%D", tenths / 10, tenths % 10);
}

CRukString CMySummaryText::Clock(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    if (seconds < 3600)
        return CRukString::Formatted("%D:%02D", seconds / 60, seconds % 60);
    return CRukString::Formatted("%D:%02D:%02D", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

CRukString CMySummaryText::Endpoint(uint32_t ipv4, uint16_t port)
{
    return CRukString::Formatted("%I:%d", ipv4, int(port));
}

CRukString CMySummaryText::Endpoint(const uint8_t* ipv6, uint16_t port)
{
    return CRukString::Formatted("[%J]:%d", ipv6, int(port));
}
