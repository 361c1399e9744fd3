// The STAMP packet codec: every field at its offset, big-endian, MBZ bytes and padding zero, and
// the time stamps and error estimates in the formats the peers use.
#include "measure/MyStampPacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> bytes;
    for (int v : values)
        bytes.push_back(uint8_t(v));
    return bytes;
}

TEST(StampTime, NtpTimeStampsOfKnownTimes)
{
    struct {
        int64_t m_Micros;
        uint32_t m_Seconds;
        uint32_t m_Fraction;
    } cases[] = {
        {0, 2208988800u, 0},                 // 1970-01-01: NTP's offset from 1900
        {500000, 2208988800u, 0x80000000u},  // half a second
        {1, 2208988800u, 4294u},             // 2^32 / 10^6 rounded down
        {999999, 2208988800u, 0xFFFFEF39u},  // the largest fraction of a second
        {1798761600000000, 4007750400u, 0},  // 2027-01-01
        {2085978496000000, 0, 0},            // 2036-02-07 06:28:16: era 1 begins
        {2085978497250000, 1, 0x40000000u},  // and goes on from 0
    };
    for (const auto& c : cases) {
        const SMyStampTime time = SMyStampTime::FromMicroseconds(c.m_Micros);
        EXPECT_EQ(time.m_Seconds, c.m_Seconds) << c.m_Micros;
        EXPECT_EQ(time.m_Fraction, c.m_Fraction) << c.m_Micros;
        EXPECT_EQ(time.Microseconds(), c.m_Micros);
    }
}

TEST(StampTime, EveryMicrosecondComesBackExactly)
{
    const int64_t base = 1798761600000000;  // 2027-01-01
    for (int64_t micros = 0; micros < 2000000; micros += 7)
        ASSERT_EQ(SMyStampTime::FromMicroseconds(base + micros).Microseconds(), base + micros);
}

TEST(StampTime, PtpTruncatedTimeStampsAreSecondsAndNanosecondsSince1970)
{
    const SMyStampTime time{1798761600u, 123456789u};
    EXPECT_EQ(time.Microseconds(true), 1798761600123457);
}

TEST(StampErrorEstimate, BitsOfTheFields)
{
    EXPECT_EQ((SMyStampErrorEstimate{false, false, 12, 1}.Encode()), 0x0C01);
    EXPECT_EQ((SMyStampErrorEstimate{true, false, 0, 255}.Encode()), 0x80FF);
    EXPECT_EQ((SMyStampErrorEstimate{false, true, 63, 0}.Encode()), 0x7F00);
    const SMyStampErrorEstimate read = SMyStampErrorEstimate::Decode(0xC5A0);
    EXPECT_TRUE(read.m_Synchronized);
    EXPECT_TRUE(read.m_Ptp);
    EXPECT_EQ(read.m_Scale, 5);
    EXPECT_EQ(read.m_Multiplier, 0xA0);
    EXPECT_EQ(SMyStampErrorEstimate::OwnClock().Encode(), 0x0C01);
}

TEST(StampErrorEstimate, MicrosecondsRoundedUp)
{
    // multiplier x 2^(scale - 32) s.
    EXPECT_EQ((SMyStampErrorEstimate{false, false, 12, 1}.Microseconds()), 1);  // 0.95 us
    EXPECT_EQ((SMyStampErrorEstimate{false, false, 32, 1}.Microseconds()), 1000000);
    EXPECT_EQ((SMyStampErrorEstimate{false, false, 22, 3}.Microseconds()), 2930);  // 2.9297 ms
    EXPECT_EQ((SMyStampErrorEstimate{false, false, 33, 2}.Microseconds()), 4000000);
    EXPECT_EQ((SMyStampErrorEstimate{false, false, 0, 0}.Microseconds()), 0);
}

TEST(StampPacket, SenderPacketFieldByField)
{
    const SMyStampTest test{0x01020304u, SMyStampTime{0x11223344u, 0x55667788u}, 0x0C01, 0};
    std::vector<uint8_t> out(44, 0xEE);
    EXPECT_EQ(EncodeStampTest(test, out.data(), 44), 44);
    std::vector<uint8_t> expected = Bytes({1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x0C, 0x01});
    expected.resize(44, 0);  // 30 bytes MBZ
    EXPECT_EQ(out, expected);
    SMyStampTest read{};
    ASSERT_TRUE(DecodeStampTest(out.data(), 44, &read));
    EXPECT_EQ(read.m_Sequence, test.m_Sequence);
    EXPECT_EQ(read.m_Time, test.m_Time);
    EXPECT_EQ(read.m_ErrorEstimate, test.m_ErrorEstimate);
    EXPECT_EQ(read.m_Session, 0);
}

TEST(StampPacket, LargerPacketsArePaddedWithZeros)
{
    const SMyStampTest test{7, SMyStampTime{1, 2}, 0x0C01, 0xBEEF};
    std::vector<uint8_t> out(1000, 0xEE);
    EXPECT_EQ(EncodeStampTest(test, out.data(), 1000), 1000);
    EXPECT_EQ(out[14], 0xBE);
    EXPECT_EQ(out[15], 0xEF);
    for (size_t i = 16; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
}

TEST(StampPacket, ReflectorPacketFieldByField)
{
    SMyStampReflected reflected{};
    reflected.m_Sequence = 0xA1A2A3A4u;
    reflected.m_Time = SMyStampTime{0xB1B2B3B4u, 0xB5B6B7B8u};
    reflected.m_ErrorEstimate = 0x8C01;
    reflected.m_Session = 0x0102;
    reflected.m_ReceiveTime = SMyStampTime{0xC1C2C3C4u, 0xC5C6C7C8u};
    reflected.m_SenderSequence = 0xD1D2D3D4u;
    reflected.m_SenderTime = SMyStampTime{0xE1E2E3E4u, 0xE5E6E7E8u};
    reflected.m_SenderErrorEstimate = 0xF1F2;
    reflected.m_SenderTtl = 64;
    std::vector<uint8_t> out(60, 0xEE);
    EXPECT_EQ(EncodeStampReflected(reflected, out.data(), 60), 60);
    std::vector<uint8_t> expected = Bytes({
        0xA1, 0xA2, 0xA3, 0xA4,                          // sequence number
        0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,  // time stamp
        0x8C, 0x01,                                      // error estimate
        0x01, 0x02,                                      // session identifier (MBZ for a sender of 0)
        0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,  // receive time stamp
        0xD1, 0xD2, 0xD3, 0xD4,                          // sender's sequence number
        0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,  // sender's time stamp
        0xF1, 0xF2,                                      // sender's error estimate
        0,    0,                                         // MBZ
        64,                                              // sender's TTL
        0,    0,    0,                                   // MBZ
    });
    expected.resize(60, 0);  // padding
    EXPECT_EQ(out, expected);
    SMyStampReflected read{};
    ASSERT_TRUE(DecodeStampReflected(out.data(), 60, &read));
    EXPECT_EQ(read.m_Sequence, reflected.m_Sequence);
    EXPECT_EQ(read.m_Time, reflected.m_Time);
    EXPECT_EQ(read.m_ErrorEstimate, reflected.m_ErrorEstimate);
    EXPECT_EQ(read.m_Session, reflected.m_Session);
    EXPECT_EQ(read.m_ReceiveTime, reflected.m_ReceiveTime);
    EXPECT_EQ(read.m_SenderSequence, reflected.m_SenderSequence);
    EXPECT_EQ(read.m_SenderTime, reflected.m_SenderTime);
    EXPECT_EQ(read.m_SenderErrorEstimate, reflected.m_SenderErrorEstimate);
    EXPECT_EQ(read.m_SenderTtl, 64);
}

TEST(StampPacket, PacketsShorterThan44BytesAreRefused)
{
    uint8_t bytes[44] = {};
    SMyStampTest test{};
    SMyStampReflected reflected{};
    EXPECT_FALSE(DecodeStampTest(bytes, 43, &test));
    EXPECT_FALSE(DecodeStampReflected(bytes, 43, &reflected));
    EXPECT_FALSE(DecodeStampTest(bytes, 0, &test));
    EXPECT_TRUE(DecodeStampTest(bytes, 44, &test));
    EXPECT_TRUE(DecodeStampReflected(bytes, 44, &reflected));
}

}  // namespace
