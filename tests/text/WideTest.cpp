// CRukString conversions: UTF-16 units to UTF-8 and back, to the ANSI code page, FromWide.
#include "text/CRukString.h"

#include "text/TextTestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using text_test::Bytes;

// A string holding the units as little-endian bytes.
CRukString Units(const std::vector<unsigned>& units)
{
    std::string bytes;
    for (unsigned u : units) {
        bytes.push_back(char(u & 0xFF));
        bytes.push_back(char(u >> 8));
    }
    return CRukString(bytes.data(), int32_t(bytes.size()));
}

// The units of a UTF-16 string.
std::vector<unsigned> UnitsOf(const CRukString& s)
{
    std::vector<unsigned> units;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s.Text());
    for (int32_t i = 0; i + 1 < s.Length(); i += 2)
        units.push_back(unsigned(b[i]) | (unsigned(b[i + 1]) << 8));
    return units;
}

TEST(StringWide, WideToUtf8Table)
{
    struct Case {
        std::vector<unsigned> units;
        std::string utf8;
    } cases[] = {
        {{0x41, 0xE9, 0x20AC}, "\x41\xC3\xA9\xE2\x82\xAC"},
        {{0xD800}, "\xED\xA0\x80"},
        // A surrogate pair is not joined: each unit becomes its own three bytes.
        {{0xD83D, 0xDE00}, "\xED\xA0\xBD\xED\xB8\x80"},
        {{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {{0x0}, std::string(1, '\0')},
        {{0x61, 0x0, 0x62}, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        CRukString utf8 = CRukString::WideToUtf8(Units(c.units));
        EXPECT_EQ(Bytes(utf8), c.utf8);
    }
    EXPECT_EQ(CRukString::WideToUtf8(CRukString("abc")).Length(), 0) << "odd byte length";
    EXPECT_EQ(CRukString::WideToUtf8(CRukString()).Length(), 0);
}

TEST(StringWide, Utf8ToWideTable)
{
    struct Case {
        std::string utf8;
        std::vector<unsigned> units;
    } cases[] = {
        {"\xF0\x9F\x98\x80", {'_'}},
        {"\xE9", {0xE9}},
        {"A\xC3\xA9\xE2\x82\xAC", {0x41, 0xE9, 0x20AC}},
        {"\xED\xA0\x80", {0xD800}},
        // A lead byte without the right continuation bytes stands for itself.
        {"\xC3\x41", {0xC3, 0x41}},
        {"\xE2\x82", {0xE2, 0x82}},
        {"\xF0\x9F\x98", {0xF0, 0x9F, 0x98}},
        {"\xF0\x9F\x98\x80x", {'_', 'x'}},
        {"\xFF\x80", {0xFF, 0x80}},
        // An overlong two-byte form decodes as it stands.
        {"\xC0\x80", {0x0}},
        {std::string("a\0b", 3), {'a', 0, 'b'}},
    };
    for (const Case& c : cases) {
        CRukString wide = CRukString::Utf8ToWide(CRukString(c.utf8.data(), int32_t(c.utf8.size())));
        EXPECT_EQ(wide.Length(), int32_t(2 * c.units.size())) << c.utf8;
        EXPECT_EQ(UnitsOf(wide), c.units) << c.utf8;
    }
    EXPECT_EQ(CRukString::Utf8ToWide(CRukString()).Length(), 0);
}

TEST(StringWide, EveryUnitSurvivesTheRoundTrip)
{
    std::vector<unsigned> all;
    for (unsigned u = 0; u <= 0xFFFF; ++u)
        all.push_back(u);
    CRukString utf8 = CRukString::WideToUtf8(Units(all));
    // 128 one-byte, 1920 two-byte and the rest three-byte sequences.
    EXPECT_EQ(utf8.Length(), 128 + 1920 * 2 + (65536 - 2048) * 3);
    EXPECT_EQ(UnitsOf(CRukString::Utf8ToWide(utf8)), all);
}

TEST(StringWide, WideToAnsiOfAsciiAndFailures)
{
    EXPECT_EQ(Bytes(CRukString::WideToAnsi(Units({'H', 'e', 'l', 'l', 'o'}))), "Hello");
    // One trailing NUL unit is dropped, a second one is kept.
    EXPECT_EQ(Bytes(CRukString::WideToAnsi(Units({'H', 'i', 0}))), "Hi");
    EXPECT_EQ(Bytes(CRukString::WideToAnsi(Units({'H', 'i', 0, 0}))), std::string("Hi\0", 3));
    EXPECT_EQ(CRukString::WideToAnsi(Units({0})).Length(), 0);
    EXPECT_EQ(CRukString::WideToAnsi(CRukString("odd")).Length(), 0);
    EXPECT_EQ(CRukString::WideToAnsi(CRukString()).Length(), 0);
}

TEST(StringWide, FromWideCopiesOrBorrows)
{
    WCHAR buffer[] = PLAT_W("path");
    CRukString copied = CRukString::FromWide(buffer, -1, false);
    CRukString borrowed = CRukString::FromWide(buffer, -1, true);
    CRukString counted = CRukString::FromWide(buffer, 2, false);
    EXPECT_EQ(UnitsOf(copied), (std::vector<unsigned>{'p', 'a', 't', 'h'}));
    EXPECT_EQ(UnitsOf(counted), (std::vector<unsigned>{'p', 'a'}));
    ASSERT_EQ(borrowed.Length(), 8);
    EXPECT_EQ(static_cast<const void*>(borrowed.Text()), static_cast<const void*>(buffer));
    EXPECT_NE(borrowed.GetImp()->m_Flags.load() & CRukString::CRukStringImp::eBorrowed, 0u);
    EXPECT_NE(static_cast<const void*>(copied.Text()), static_cast<const void*>(buffer));

    // The borrowed string sees the caller's buffer; the copy does not.
    buffer[0] = WCHAR('b');
    EXPECT_EQ(UnitsOf(borrowed)[0], unsigned('b'));
    EXPECT_EQ(UnitsOf(copied)[0], unsigned('p'));

    // Writing into a borrowed string copies it first: the caller's buffer stays as it is.
    WCHAR slashes[] = PLAT_W("a/b");
    CRukString view = CRukString::FromWide(slashes, -1, true);
    EXPECT_EQ(view.ToBackslashes(), 1);
    EXPECT_EQ(unsigned(slashes[1]), unsigned('/'));
    EXPECT_EQ(UnitsOf(view), (std::vector<unsigned>{'a', '\\', 'b'}));

    EXPECT_EQ(CRukString::FromWide(nullptr, 3, false).GetImp(), nullptr);
    EXPECT_EQ(CRukString::FromWide(buffer, 0, true).GetImp(), nullptr);
    WCHAR empty[] = PLAT_W("");
    EXPECT_EQ(CRukString::FromWide(empty, -1, false).GetImp(), nullptr);

    EXPECT_EQ(Bytes(CRukString::WideToUtf8(CRukString::FromWide(PLAT_W("\u00e9t\u00e9"), -1, true))),
              "\xC3\xA9t\xC3\xA9");
}

}  // namespace
