// Writing and reading IPv4 and IPv6 address texts.
#include "text/RukAddressText.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Bytes16 = std::array<unsigned char, 16>;

// The 16 bytes of an address given as its eight groups.
Bytes16 FromGroups(std::array<unsigned, 8> groups)
{
    Bytes16 b{};
    for (int i = 0; i < 8; ++i) {
        b[2 * i] = static_cast<unsigned char>(groups[i] >> 8);
        b[2 * i + 1] = static_cast<unsigned char>(groups[i] & 0xff);
    }
    return b;
}

std::string Format6(const Bytes16& b)
{
    char buffer[40];
    std::memset(buffer, 'X', sizeof buffer);
    FormatIPv6(buffer, b.data());
    EXPECT_NE(std::memchr(buffer, '\0', sizeof buffer), nullptr);
    return buffer;
}

std::string Format4(uint32_t a)
{
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    char* r = FormatIPv4(buffer, a);
    EXPECT_EQ(r, buffer);
    return buffer;
}

// A pattern that no successful parse in these tables produces, to see that failures leave the
// output untouched.
const Bytes16 kUntouched = {0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef,
                            0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef};

}  // namespace

// ---- IPv4 ------------------------------------------------------------------------------------

TEST(FormatIPv4, WritesBytesMostSignificantFirst)
{
    EXPECT_EQ(Format4(0xC0A80001u), "192.168.0.1");
    EXPECT_EQ(Format4(0), "0.0.0.0");
    EXPECT_EQ(Format4(0xFFFFFFFFu), "255.255.255.255");
    EXPECT_EQ(Format4(0x0A010203u), "10.1.2.3");
    EXPECT_EQ(Format4(0x7F000001u), "127.0.0.1");
    EXPECT_EQ(Format4(0x64096300u), "100.9.99.0");
}

TEST(FormatIPv4, NullBufferIsReturnedUnchanged)
{
    EXPECT_EQ(FormatIPv4(nullptr, 0x01020304u), nullptr);
}

struct V4Case {
    const char* text;
    const char* terminators;
    int result;        // of ParseIPv4Prefix
    uint32_t address;  // when result >= 0
};

TEST(ParseIPv4, TableOfTexts)
{
    const V4Case cases[] = {
        {"255.255.255.255", "", 15, 0xFFFFFFFFu},
        {"0.0.0.0", "", 7, 0},
        {"192.168.0.1", "", 11, 0xC0A80001u},
        {"001.02.3.4", "", 10, 0x01020304u},
        {"0000000000255.0.0.1", "", 19, 0xFF000001u},
        {"10.1.2.3", "", 8, 0x0A010203u},
        {"256.1.1.1", "", -1, 0},
        {"1.256.1.1", "", -1, 0},
        {"1.1.1.256", "", -1, 0},
        {"1.1.1.2560", "", -1, 0},
        {"1.2.3", "", -1, 0},
        {"1.2.3.4.", "", -1, 0},
        {"1.2.3.4 ", "", -1, 0},
        {" 1.2.3.4", "", -1, 0},
        {"a.b.c.d", "", -1, 0},
        {"+1.2.3.4", "", -1, 0},
        {"1.-2.3.4", "", -1, 0},
        {"1..3.4", "", -1, 0},
        {".1.2.3.4", "", -1, 0},
        {"1.2.3.", "", -1, 0},
        {"", "", -1, 0},
        {"1.2.3.4x", "", -1, 0},
        {"1,2,3,4", "", -1, 0},
        // Prefix form: a terminator may follow.
        {"1.2.3.4:80", ":", 7, 0x01020304u},
        {"1.2.3.4]", "]", 7, 0x01020304u},
        {"1.2.3.4]", ":", -1, 0},
        {"1.2.3.4 x", " ,", 7, 0x01020304u},
        {"1.2.3.4,x", " ,", 7, 0x01020304u},
        {"1.2.3.4", ":", 7, 0x01020304u},
        {"1.2.3.4.5", ".", 7, 0x01020304u},
        {"1.2.3:4", ":", -1, 0},
    };
    for (const V4Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "' terminators '" + c.terminators + "'");
        uint32_t a = 0x5A5A5A5Au;
        EXPECT_EQ(ParseIPv4Prefix(c.text, &a, c.terminators), c.result);
        EXPECT_EQ(a, c.result >= 0 ? c.address : 0x5A5A5A5Au);

        if (c.terminators[0] == '\0') {
            uint32_t b = 0x5A5A5A5Au;
            EXPECT_EQ(ParseIPv4(c.text, &b), c.result >= 0 ? 0 : -1);
            EXPECT_EQ(b, c.result >= 0 ? c.address : 0x5A5A5A5Au);
        }
    }
}

TEST(ParseIPv4, WholeTextRequiredEvenWhenPrefixWouldStop)
{
    uint32_t a = 7;
    EXPECT_EQ(ParseIPv4("1.2.3.4:80", &a), -1);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(ParseIPv4(nullptr, &a), -1);
    EXPECT_EQ(a, 7u);
}

TEST(ParseIPv4, RoundTripsFormattedAddresses)
{
    const uint32_t values[] = {0, 1, 0x80000000u, 0x00FF00FFu, 0xFFFFFFFFu, 0x7F000001u, 0x12345678u};
    for (uint32_t v : values) {
        char buffer[16];
        uint32_t back = ~v;
        EXPECT_EQ(ParseIPv4(FormatIPv4(buffer, v), &back), 0) << buffer;
        EXPECT_EQ(back, v) << buffer;
    }
}

// ---- IPv6 formatting -------------------------------------------------------------------------

TEST(FormatIPv6, CompressesTheFirstZeroRunOnly)
{
    struct Case {
        std::array<unsigned, 8> groups;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1::2:3:4:5:6:7"},
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1::2:0:0:0:3"},
        {{1, 2, 3, 4, 5, 6, 7, 0}, "1:2:3:4:5:6:7:0"},
        {{0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}, "::ffff:102:304"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, "1:2:3:4:5:6:7:8"},
        {{0, 1, 2, 3, 4, 5, 6, 7}, "::1:2:3:4:5:6:7"},
        {{0, 1, 0, 0, 0, 0, 0, 0}, "::1:0:0:0:0:0:0"},
        {{1, 2, 3, 4, 5, 6, 0, 0}, "1:2:3:4:5:6::"},
        {{0xfe80, 0, 0, 0, 0x1234, 0xabcd, 0x0f00, 0x000a}, "fe80::1234:abcd:f00:a"},
        {{0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
        {{0x10, 0x100, 0x1000, 0xABCD, 0, 0, 0, 0}, "10:100:1000:abcd::"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format6(FromGroups(c.groups)), c.text);
    }
}

TEST(FormatIPv6, LongestTextFitsFortyBytes)
{
    char buffer[41];
    buffer[40] = 'Z';
    Bytes16 b = FromGroups({0xffff, 0xeeee, 0xdddd, 0xcccc, 0xbbbb, 0xaaaa, 0x9999, 0x8888});
    FormatIPv6(buffer, b.data());
    EXPECT_STREQ(buffer, "ffff:eeee:dddd:cccc:bbbb:aaaa:9999:8888");
    EXPECT_EQ(std::strlen(buffer), 39u);
    EXPECT_EQ(buffer[40], 'Z');
}

TEST(FormatIPv6, ReturnsTheBuffer)
{
    char buffer[40];
    Bytes16 b{};
    EXPECT_EQ(FormatIPv6(buffer, b.data()), buffer);
}

// ---- IPv6 parsing ----------------------------------------------------------------------------

struct V6Case {
    const char* text;
    const char* terminators;
    int result;
    std::array<unsigned, 8> groups;  // when result >= 0
};

TEST(ParseIPv6, AcceptedTexts)
{
    const V6Case cases[] = {
        {"::1", "", 3, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"::", "", 2, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"1::", "", 3, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"[::1]", "", 5, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"[::]", "", 4, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"[fe80::1]:23", ":", 9, {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
        {"fe80::1:23", ":", 10, {0xfe80, 0, 0, 0, 0, 0, 1, 0x23}},
        {"1:2:3:4:5:6:7:8", "", 15, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"[1:2:3:4:5:6:7:8]", "", 17, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1:2:3:4:5:6:7::", "", 15, {1, 2, 3, 4, 5, 6, 7, 0}},
        {"1::2:3:4:5:6:7", "", 14, {1, 0, 2, 3, 4, 5, 6, 7}},
        {"1:2::3", "", 6, {1, 2, 0, 0, 0, 0, 0, 3}},
        {"1:2:3:4:5:6::8", "", 14, {1, 2, 3, 4, 5, 6, 0, 8}},
        {"2001:db8::1:0:0:1", "", 17, {0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}},
        // "::" standing for the single leading zero group, as the formatter writes it.
        {"::1:2:3:4:5:6:7", "", 15, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"::1:0:0:0:0:0:0", "", 15, {0, 1, 0, 0, 0, 0, 0, 0}},
        // Four-digit groups, upper-case groups, leading zeros.
        {"ffff:FFFF:abcd:ABCD:0000:0001:0a0b:00C0", "", 39, {0xffff, 0xffff, 0xabcd, 0xabcd, 0, 1, 0x0a0b, 0xc0}},
        // Hexadecimal digits are not case-sensitive: a group may mix cases.
        {"FE80::AbCd", "", 10, {0xfe80, 0, 0, 0, 0, 0, 0, 0xabcd}},
        {"FE80::ABCD", "", 10, {0xfe80, 0, 0, 0, 0, 0, 0, 0xabcd}},
        {"fE80::1", "", 7, {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
        {"1aB::1", "", 6, {0x1ab, 0, 0, 0, 0, 0, 0, 1}},
        {"a1B2::1", "", 7, {0xa1b2, 0, 0, 0, 0, 0, 0, 1}},
        {"aB::1", "", 5, {0xab, 0, 0, 0, 0, 0, 0, 1}},
        {"::aB", "", 4, {0, 0, 0, 0, 0, 0, 0, 0xab}},
        {"[aB::1]:7", ":", 7, {0xab, 0, 0, 0, 0, 0, 0, 1}},
        {"A1B2::c3d4", "", 10, {0xa1b2, 0, 0, 0, 0, 0, 0, 0xc3d4}},
        // IPv4-mapped forms.
        {"::ffff:1.2.3.4", "", 14, {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        {"::FFFF:1.2.3.4", "", 14, {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        {"0:0:0:0:0:ffff:1.2.3.4", "", 22, {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        {"0::ffff:10.0.0.255", "", 18, {0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x00ff}},
        {"::0:0:ffff:1.2.3.4", "", 18, {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        {"::0:0:0:0:ffff:1.2.3.4", "", 22, {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        {"[::ffff:1.2.3.4]", "", 16, {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        {"[::ffff:1.2.3.4]:80", ":", 16, {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        {"[0:0:0:0:0:ffff:1.2.3.4]", "", 24, {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        // A dotted quad that does not fit falls back to hexadecimal groups.
        {"0:0:0:0:0:ffff:1:2", "", 18, {0, 0, 0, 0, 0, 0xffff, 1, 2}},
        {"::ffff:1:2", "", 10, {0, 0, 0, 0, 0, 0xffff, 1, 2}},
        // A mapped address followed by a terminator ends where the quad ends.
        {"::ffff:1.2.3.4:80", ":", 14, {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        {"0:0:0:0:0:ffff:1.2.3.4 x", " ", 22, {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        // Terminators after an unbracketed tail.
        {"fe80::1 x", " ", 7, {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
        {"fe80::1/64", "/", 7, {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
        {"fe80::/64", "/", 6, {0xfe80, 0, 0, 0, 0, 0, 0, 0}},
        {"1::2:3:4:5:6:7:8", ":", 14, {1, 0, 2, 3, 4, 5, 6, 7}},
        {"::1 ", " ", 3, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"fe80::1:23", "", 10, {0xfe80, 0, 0, 0, 0, 0, 1, 0x23}},
        // Seven head groups and "::": the address is complete, what follows must be a terminator.
        {"1:2:3:4:5:6:7::8", "8", 15, {1, 2, 3, 4, 5, 6, 7, 0}},
        // A ':' after the last tail group belongs to what follows the address.
        {"::1:", ":", 3, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"fe80::1:x", ":", 7, {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
        {"::1]", "]", 3, {0, 0, 0, 0, 0, 0, 0, 1}},
        // A null terminator set is the empty set.
        {"::2", nullptr, 3, {0, 0, 0, 0, 0, 0, 0, 2}},
    };
    for (const V6Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "' terminators '" + (c.terminators ? c.terminators : "(null)") +
                     "'");
        Bytes16 out = kUntouched;
        EXPECT_EQ(ParseIPv6(c.text, out.data(), c.terminators), c.result);
        if (c.result >= 0)
            EXPECT_EQ(out, FromGroups(c.groups));
        else
            EXPECT_EQ(out, kUntouched);
    }
}

TEST(ParseIPv6, RejectedTextsLeaveOutputUntouched)
{
    struct Case {
        const char* text;
        const char* terminators;
    } cases[] = {
        {"1:2:3:4:5:6:7:8:9", ""},
        {"1:2:3:4:5:6:7:8:9", ":"},
        {"1:2:3:4:5:6:7:8 ", " "},  // an eighth group ends only at the address's end
        {"1::2::3", ""},
        {"1::2::3", ":"},
        {"12345::1", ""},
        {"1::12345", ""},
        {"1::12345", "5"},
        {"aBcDe::1", ""},                 // five digits, whatever their case
        {"0:0:0:0:0::ffff:1.2.3.4", ""},  // no room left for the dotted quad after "::"
        {"[0:0:0:0:0::ffff:1.2.3.4]", ""},
        {"ffff::1.2.3.4", ""},  // the quad must follow a ffff group after "::", not the "::"
        {"0:0:0:0:0:ffff::1.2.3.4", ""},
        {":12:3", ""},
        {":", ""},
        {"", ""},
        {"[::1", ""},
        {"[::1]x", ""},
        {"[::1]:", ""},
        {"[::1] ", ""},
        {"1.2.3.4", ""},
        {"1.2.3.4", "."},
        {"::1.2.3.4", ""},
        {"1::ffff:1.2.3.4", ""},  // a non-zero group before ffff: no dotted quad
        {"::1:ffff:1.2.3.4", ""},
        {"::ffff:1.2.3", ""},
        {"::ffff:1.2.3.4x", ""},
        {"::ffff:1.2.3.4:80", ""},
        {"0:0:0:0:0:ffff:1.2.3.4x", ""},
        {":::", ""},
        {"1:::2", ""},
        {"::1:", ""},
        {"fe80::1:", ""},
        {"[::1:]", ":"},
        {"1:", ""},
        {"1:2", ""},
        {"1:2:3:4:5:6:7", ""},
        {"1:2:3:4:5:6:7:8::", ""},
        {"1:2:3:4:5:6:7::8", ""},
        {"[1:2:3:4:5:6:7::8]", ""},
        {"::1:2:3:4:5:6:7:8", ""},
        {"1::2:3:4:5:6:7:8", ""},
        {"g::1", ""},
        {"::g", ""},
        {"[::g]", "g"},
        {"[]", ""},
        {"[:]", ""},
        {"[1::2]3]", "]"},
        {"[fe80::1", ":"},
        {" ::1", " "},
        {"::1 ", ""},
        {"fe80::1:23x", ""},
        {"[fe80::1]:23", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "' terminators '" + c.terminators + "'");
        Bytes16 out = kUntouched;
        EXPECT_EQ(ParseIPv6(c.text, out.data(), c.terminators), -1);
        EXPECT_EQ(out, kUntouched);
    }
}

TEST(ParseIPv6, NullTextFails)
{
    Bytes16 out = kUntouched;
    EXPECT_EQ(ParseIPv6(nullptr, out.data(), ""), -1);
    EXPECT_EQ(out, kUntouched);
}

TEST(ParseIPv6, RoundTripsFormattedAddresses)
{
    // Every address whose groups are 0 or a value of up to four digits in each position pattern,
    // written and read back, in plain and bracketed form.
    const unsigned values[] = {0, 1, 0xabcd, 0xffff};
    for (unsigned pattern = 0; pattern < (1u << 16); pattern += 7) {
        std::array<unsigned, 8> groups{};
        for (int i = 0; i < 8; ++i)
            groups[i] = values[(pattern >> (2 * i)) & 3];
        Bytes16 in = FromGroups(groups);
        std::string text = Format6(in);
        Bytes16 back = kUntouched;
        ASSERT_EQ(ParseIPv6(text.c_str(), back.data(), ""), int(text.size())) << text;
        ASSERT_EQ(back, in) << text;
        std::string bracketed = "[" + text + "]:80";
        back = kUntouched;
        ASSERT_EQ(ParseIPv6(bracketed.c_str(), back.data(), ":"), int(text.size()) + 2) << bracketed;
        ASSERT_EQ(back, in) << bracketed;
    }
}
