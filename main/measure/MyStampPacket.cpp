// The test packets of STAMP.
#include "measure/MyStampPacket.h"

#include <cstring>

namespace {

// Seconds from 1900 (NTP's epoch) to 1970.
const int64_t kNtpTo1970 = 2208988800;
const int64_t kMicro = 1000000;

void Put16(uint8_t* out, uint16_t value)
{
    out[0] = uint8_t(value >> 8);
    out[1] = uint8_t(value);
}

void Put32(uint8_t* out, uint32_t value)
{
    Put16(out, uint16_t(value >> 16));
    Put16(out + 2, uint16_t(value));
}

void PutTime(uint8_t* out, const SMyStampTime& time)
{
    Put32(out, time.m_Seconds);
    Put32(out + 4, time.m_Fraction);
}

uint16_t Get16(const uint8_t* in)
{
    return uint16_t(in[0] << 8 | in[1]);
}

uint32_t Get32(const uint8_t* in)
{
    return uint32_t(Get16(in)) << 16 | Get16(in + 2);
}

SMyStampTime GetTime(const uint8_t* in)
{
    return SMyStampTime{Get32(in), Get32(in + 4)};
}

}  // namespace

SMyStampTime SMyStampTime::FromMicroseconds(int64_t since1970)
{
    int64_t seconds = since1970 / kMicro;
    int64_t micros = since1970 % kMicro;
    if (micros < 0) {
        micros += kMicro;
        --seconds;
    }
    // Taken modulo 2^32: from 2036 on the seconds run in NTP's next era.
    const uint32_t ntpSeconds = uint32_t(uint64_t(seconds + kNtpTo1970));
    const uint32_t fraction = uint32_t((uint64_t(micros) << 32) / kMicro);
    return SMyStampTime{ntpSeconds, fraction};
}

int64_t SMyStampTime::Microseconds(bool ptp) const
{
    if (ptp)
        return int64_t(m_Seconds) * kMicro + (int64_t(m_Fraction) + 500) / 1000;
    // Era 0 ends in 2036; a time stamp of this program's lifetime with the top bit clear is of
    // era 1 (RFC 4330, section 3).
    const int64_t seconds = int64_t(m_Seconds) + ((m_Seconds & 0x80000000u) != 0 ? 0 : (int64_t(1) << 32));
    const int64_t micros = int64_t((uint64_t(m_Fraction) * kMicro + (uint64_t(1) << 31)) >> 32);
    return (seconds - kNtpTo1970) * kMicro + micros;
}

SMyStampErrorEstimate SMyStampErrorEstimate::OwnClock()
{
    return SMyStampErrorEstimate{false, false, 12, 1};
}

uint16_t SMyStampErrorEstimate::Encode() const
{
    return uint16_t((m_Synchronized ? 0x8000 : 0) | (m_Ptp ? 0x4000 : 0) | (m_Scale & 0x3F) << 8 | m_Multiplier);
}

SMyStampErrorEstimate SMyStampErrorEstimate::Decode(uint16_t bits)
{
    return SMyStampErrorEstimate{(bits & 0x8000) != 0, (bits & 0x4000) != 0, uint8_t((bits >> 8) & 0x3F),
                                 uint8_t(bits)};
}

int64_t SMyStampErrorEstimate::Microseconds() const
{
    // multiplier x 2^scale x 10^6 / 2^32, rounded up; at most 255 x 2^63 / 2^32 x 10^6 / 2^31
    // fits: compute in two steps to stay within 64 bits.
    const uint64_t scaled = uint64_t(m_Multiplier) * kMicro;  // below 2^28
    if (m_Scale >= 32)
        return int64_t(scaled << (m_Scale - 32));
    const unsigned shift = 32 - m_Scale;
    return int64_t((scaled + (uint64_t(1) << shift) - 1) >> shift);
}

int EncodeStampTest(const SMyStampTest& test, uint8_t* out, int length)
{
    memset(out, 0, size_t(length));
    Put32(out, test.m_Sequence);
    PutTime(out + 4, test.m_Time);
    Put16(out + 12, test.m_ErrorEstimate);
    Put16(out + 14, test.m_Session);
    return length;
}

bool DecodeStampTest(const uint8_t* data, int length, SMyStampTest* test)
{
    if (length < kStampPacketSize)
        return false;
    test->m_Sequence = Get32(data);
    test->m_Time = GetTime(data + 4);
    test->m_ErrorEstimate = Get16(data + 12);
    test->m_Session = Get16(data + 14);
    return true;
}

int EncodeStampReflected(const SMyStampReflected& reflected, uint8_t* out, int length)
{
    memset(out, 0, size_t(length));
    Put32(out, reflected.m_Sequence);
    PutTime(out + 4, reflected.m_Time);
    Put16(out + 12, reflected.m_ErrorEstimate);
    Put16(out + 14, reflected.m_Session);
    PutTime(out + 16, reflected.m_ReceiveTime);
    Put32(out + 24, reflected.m_SenderSequence);
    PutTime(out + 28, reflected.m_SenderTime);
    Put16(out + 36, reflected.m_SenderErrorEstimate);
    out[40] = reflected.m_SenderTtl;
    return length;
}

bool DecodeStampReflected(const uint8_t* data, int length, SMyStampReflected* reflected)
{
    if (length < kStampPacketSize)
        return false;
    reflected->m_Sequence = Get32(data);
    reflected->m_Time = GetTime(data + 4);
    reflected->m_ErrorEstimate = Get16(data + 12);
    reflected->m_Session = Get16(data + 14);
    reflected->m_ReceiveTime = GetTime(data + 16);
    reflected->m_SenderSequence = Get32(data + 24);
    reflected->m_SenderTime = GetTime(data + 28);
    reflected->m_SenderErrorEstimate = Get16(data + 36);
    reflected->m_SenderTtl = data[40];
    return true;
}
