// The test packets of STAMP (the Simple Two-way Active Measurement Protocol, RFC 8762) in its
// unauthenticated mode: the Session-Sender's packet and the Session-Reflector's answer, their
// time stamps (NTP's 64-bit format, or PTP's truncated one when a peer says so) and the error
// estimate that goes with them. Every field is big-endian on the wire.
//
// Session-Sender packet (44 bytes at least):
//   0  sequence number (4)        4  time stamp (8)        12 error estimate (2)
//   14 session identifier (2; zero in a sender of RFC 8762 alone, which has it as MBZ)
//   16 MBZ (28), then any padding up to the packet's length, zero as well
// Session-Reflector packet (44 bytes at least, as long as the packet it answers):
//   0  sequence number (4)        4  time stamp (8)        12 error estimate (2)
//   14 session identifier copied from the sender (2)       16 receive time stamp (8)
//   24 sender's sequence number (4)   28 sender's time stamp (8)   36 sender's error estimate (2)
//   38 MBZ (2)   40 sender's TTL or hop limit (1)   41 MBZ (3), then zero padding
// Any thread: these are plain functions on bytes.
#pragma once

#include <cstdint>

// A time stamp as it travels: 32 bits of seconds and 32 bits of fraction (NTP: fractions of a
// second in units of 2^-32 s since 1900; PTP truncated: nanoseconds since 1970).
struct SMyStampTime {
    uint32_t m_Seconds;
    uint32_t m_Fraction;

    // The NTP time stamp of an absolute time (microseconds since 1970), the fraction rounded
    // down, so that Microseconds() gives the same time back.
    static SMyStampTime FromMicroseconds(int64_t since1970);
    // The absolute time (microseconds since 1970, rounded to the nearest) of this time stamp in
    // NTP format (ptp false) or PTP's truncated format (ptp true). NTP seconds with their top
    // bit clear are read as the era that starts in 2036.
    int64_t Microseconds(bool ptp = false) const;
    bool operator==(const SMyStampTime& other) const
    {
        return m_Seconds == other.m_Seconds && m_Fraction == other.m_Fraction;
    }
};

// The error estimate of RFC 4656 (section 4.1.2) as STAMP uses it: S (the clock is synchronised
// to UTC by an outside source), Z (the time stamps are in PTP's truncated format, RFC 8186),
// a scale of 6 bits and a multiplier of 8 bits: the error is multiplier x 2^(scale - 32) s.
struct SMyStampErrorEstimate {
    bool m_Synchronized;
    bool m_Ptp;
    uint8_t m_Scale;
    uint8_t m_Multiplier;

    // The estimate this program gives its own NTP time stamps: not known to be synchronised, and
    // an error of 2^-20 s (the clock's resolution of one microsecond, about 0.95 us).
    static SMyStampErrorEstimate OwnClock();
    uint16_t Encode() const;
    static SMyStampErrorEstimate Decode(uint16_t bits);
    // The error in microseconds, rounded up; a multiplier of 0 (not allowed) gives 0.
    int64_t Microseconds() const;
};

// What a Session-Sender packet says.
struct SMyStampTest {
    uint32_t m_Sequence;
    SMyStampTime m_Time;
    uint16_t m_ErrorEstimate;
    // Bytes 14 and 15, the session identifier of senders that send one (RFC 8972); the
    // reflector keeps its state per identifier and copies it into its answer.
    uint16_t m_Session;
};

// What a Session-Reflector packet says.
struct SMyStampReflected {
    uint32_t m_Sequence;
    SMyStampTime m_Time;
    uint16_t m_ErrorEstimate;
    uint16_t m_Session;
    SMyStampTime m_ReceiveTime;
    uint32_t m_SenderSequence;
    SMyStampTime m_SenderTime;
    uint16_t m_SenderErrorEstimate;
    uint8_t m_SenderTtl;
};

// The length of both packets without padding.
const int kStampPacketSize = 44;

// Writes the Session-Sender packet of test into out, length bytes (at least kStampPacketSize):
// the fields, then zeros. Returns length.
int EncodeStampTest(const SMyStampTest& test, uint8_t* out, int length);
// Reads a Session-Sender packet of length bytes; false when it is shorter than
// kStampPacketSize. Its MBZ bytes are not looked at (a reflector ignores them on receipt).
bool DecodeStampTest(const uint8_t* data, int length, SMyStampTest* test);
// Writes the Session-Reflector packet of reflected into out, length bytes (at least
// kStampPacketSize): the fields, zero MBZ bytes and zero padding. Returns length.
int EncodeStampReflected(const SMyStampReflected& reflected, uint8_t* out, int length);
// Reads a Session-Reflector packet of length bytes; false when it is shorter than
// kStampPacketSize.
bool DecodeStampReflected(const uint8_t* data, int length, SMyStampReflected* reflected);
