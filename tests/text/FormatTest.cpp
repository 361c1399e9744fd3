// The library formatter: every conversion, width and precision rules, failures and buffers.
#include "text/RukFormat.h"

#include "text/CRukTmpSprintfBuffer.h"
#include "text/TextTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using text_test::Bytes;

// One formatted result and what it must be.
struct Case {
    // Used in the failure message, to tell the rows of a table apart.
    const char* format;
    // Filled while the table is built, so all calls of the formatter in a table are over before
    // the first comparison.
    CRukString got;
    // A std::string rather than a plain pointer, so that a wanted text can hold zero bytes, as the
    // "%S|" row with four bytes does.
    std::string want;
};

void ExpectCases(const Case* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(Bytes(cases[i].got), cases[i].want) << "format \"" << cases[i].format << "\"";
}

// Gives the first two members of a Case from one format: F("%d", -5) becomes "%d",
// CRukString::Formatted("%d", -5). At least one argument must follow the format, which is why rows
// such as "%%" pass a 0 that no directive reads.
#define F(fmt, ...) fmt, CRukString::Formatted(fmt, __VA_ARGS__)

const unsigned char kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const unsigned char kDoc6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(Format, DecimalCountersTable)
{
    // %D reads a 64-bit argument, so plain numbers are cast to int64_t; an int would not match
    // what the formatter takes from the argument list. The comma flag groups digits by three and
    // the underscore flag reads the value as unsigned, so -1 becomes 2 to the power of 64 minus 1.
    // The plus flag leaves 0 without a sign. A negative number is filled with blanks even when the
    // zero flag is given: -42 in width 6 is three blanks and "-42".
    const Case cases[] = {
        {F("%,D datagrams, %,D bytes received", int64_t(0), int64_t(1234567)), "0 datagrams, 1,234,567 bytes received"},
        {F("%06D", int64_t(42)), "000042"},
        {F("%06D", int64_t(-42)), "   -42"},
        {F("%+D", int64_t(5)), "+5"},
        {F("%+D", int64_t(0)), "0"},
        {F("%+D", int64_t(-5)), "-5"},
        {F("%-6D|", int64_t(42)), "42    |"},
        {F("%6D|", int64_t(42)), "    42|"},
        {F("%_D", int64_t(-1)), "18446744073709551615"},
        {F("%_,D", int64_t(-1)), "18,446,744,073,709,551,615"},
        {F("%,D", int64_t(-1234567)), "-1,234,567"},
        {F("%,D", int64_t(999)), "999"},
        {F("%,D", int64_t(1000)), "1,000"},
        {F("%,D", int64_t(-100000)), "-100,000"},
        {F("%D", INT64_MIN), "-9223372036854775808"},
        {F("%,D", INT64_MIN), "-9,223,372,036,854,775,808"},
        {F("%D", INT64_MAX), "9223372036854775807"},
        {F("%lld|%D", 7LL, int64_t(8)), "7|8"},
        // The precision cuts the text, numbers included.
        {F("%.2D", int64_t(12345)), "12"},
        // The zero fill goes in front of the sign.
        {F("%+05D", int64_t(5)), "000+5"},
        // The blank flag never produces a blank.
        {F("% D", int64_t(5)), "5"},
        {F("%*D", 5, int64_t(42)), "   42"},
        {F("%0*D", 5, int64_t(42)), "00042"},
    };
    // The row count comes from the array itself, so rows can be added without a change here.
    ExpectCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(Format, AddressesTable)
{
    const Case cases[] = {
        {F("%I:%d", 2130706433u, 80), "127.0.0.1:80"},
        {F("%I", 0xC0A80001u), "192.168.0.1"},
        {F("%I", 0u), "0.0.0.0"},
        {F("%I", 0xFFFFFFFFu), "255.255.255.255"},
        {F("%-12I|", 0xC0A80001u), "192.168.0.1 |"},
        {F("%13I|", 0xC0A80001u), "  192.168.0.1|"},
        {F("%J", kLoopback6), "::1"},
        {F("[%J]:%d", kDoc6, 443), "[2001:db8::1]:443"},
        {F("%J", static_cast<const void*>(nullptr)), "(null)"},
        {F("%M", kMac), "00:1a:2b:3c:4d:5e"},
        {F("%:", kMac), "00:1a:2b:3c:4d:5e"},
        {F("%M", static_cast<const void*>(nullptr)), "(null)"},
        {F("%.8M", kMac), "00:1a:2b"},
    };
    ExpectCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(Format, BytesTextsTable)
{
    // No zero byte follows the 'c', so this array may be passed only with a precision of 3 or
    // less.
    const char unterminated[3] = {'a', 'b', 'c'};
    // A negative width from the argument list means left-justified: -4 gives "ab" and two blanks.
    // A negative precision, or a dot without a number, counts as no precision, while ".0" prints
    // nothing. The zero flag does not fill texts with zeros. %c keeps the low byte, so 0x141 is
    // 0x41, an 'A', and a zero character adds nothing to the output.
    const Case cases[] = {
        {F("%.3s", "abcdef"), "abc"},
        {F("%-5s|", "ab"), "ab   |"},
        {F("%5s", "ab"), "   ab"},
        {F("%05s", "ab"), "   ab"},
        {F("%s", static_cast<const char*>(nullptr)), "(null)"},
        {F("%*s", 4, "ab"), "  ab"},
        {F("%-*s|", 4, "ab"), "ab  |"},
        {F("%*s|", -4, "ab"), "ab  |"},
        {F("%.*s", 2, "abc"), "ab"},
        {F("%.*s", -1, "abc"), "abc"},
        {F("%.s", "abc"), "abc"},
        {F("%.0s|", "abc"), "|"},
        // The precision bounds the read: the text need not be terminated.
        {F("%.3s", unterminated), "abc"},
        {F("%c", 'A'), "A"},
        {F("%c%c", 'o', 'k'), "ok"},
        {F("%c", 0x141), "A"},
        {F("[%c]", 0), "[]"},
        {F("%3c", 'x'), "  x"},
        {F("%-3c|", 'x'), "x  |"},
        {F("%%", 0), "%"},
        {F("100%%", 0), "100%"},
        {F("%s=%d%%", "load", 42), "load=42%"},
    };
    ExpectCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(Format, HexDump)
{
    const unsigned char three[] = {0x41, 0x00, 0x42};
    // %m takes a pointer and a byte count. A line has 16 text columns padded with blanks, one
    // blank, then a blank and two digits for each byte, and a newline. The zero byte shows as a
    // dot.
    EXPECT_EQ(Bytes(CRukString::Formatted("%m", three, 3)), "A.B" + std::string(13, ' ') + " " + " 41 00 42" + "\n");

    // The values run from 0x70 to 0x80 and cover both sides of 0x7F, which shows as a dot. The
    // 17th byte forces a second line.
    unsigned char seventeen[17];
    for (int i = 0; i < 17; ++i)
        seventeen[i] = static_cast<unsigned char>(0x70 + i);
    std::string line1 = "pqrstuvwxyz{|}~." + std::string(" ");
    for (int i = 0; i < 16; ++i) {
        // Room for a blank, two digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof(hex), " %02X", 0x70 + i);
        line1 += hex;
    }
    // 0x80 goes into the text column unchanged. A short line pads the text column to 16 but not
    // the hex part, which ends after its last byte.
    std::string line2 = "\x80" + std::string(15, ' ') + " " + " 80";
    EXPECT_EQ(Bytes(CRukString::Formatted("%m", seventeen, 17)), line1 + "\n" + line2 + "\n");

    // The count is taken even when the pointer is null, so later arguments stay in place.
    EXPECT_EQ(Bytes(CRukString::Formatted("%m|%d", static_cast<const void*>(nullptr), 3, 7)), "(null)|7");
    // A count of zero, a negative count and one above 65536 all give an empty dump. The number
    // behind it must still print, which shows that both arguments were taken.
    EXPECT_EQ(Bytes(CRukString::Formatted("[%m]%d", three, 0, 1)), "[]1");
    EXPECT_EQ(Bytes(CRukString::Formatted("[%m]%d", three, -1, 2)), "[]2");
    EXPECT_EQ(Bytes(CRukString::Formatted("[%m]", three, 65537)), "[]");

    // The largest dump: 4096 lines of 66 bytes.
    std::string big(65536, 'x');
    CRukString dump = CRukString::Formatted("%m", big.data(), 65536);
    // 65536 bytes at 16 a line make 4096 lines. A full line has 16 + 1 + 16 * 3 + 1 = 66 bytes.
    EXPECT_EQ(dump.Length(), 4096 * 66);
}

TEST(Format, CharacterCountedTextsTable)
{
    // The literal is split because a hex escape takes all hex digits that follow, and the 'a'
    // would become part of it. The text has three bytes but two characters.
    const CRukString eAcuteA(
        "\xC3\xA9"
        "a");
    const CRukString abcd("abcd");
    const CRukString withZero("a\0b", 3);
    const CRukString euro("\xE2\x82\xAC");
    // An 'a' and the first two bytes of a three-byte sequence.
    const CRukString cut("a\xE2\x82");
    // Width and precision count characters here, not bytes: the two characters of eAcuteA get
    // three blanks in width 5. When a text is right-justified in a width, the precision keeps its
    // last characters, so "%3.2S" of "abcd" is " cd"; with the minus flag or without a width it
    // keeps the first ones. %lc uses the low 16 bits, so 0x10041 is 'A', and unlike %c it writes a
    // zero character as a byte.
    const Case cases[] = {
        {F("%5S", &eAcuteA),
         "   \xC3\xA9"
         "a"},
        {F("%-5S|", &eAcuteA),
         "\xC3\xA9"
         "a   |"},
        {F("%.1S", &eAcuteA), "\xC3\xA9"},
        {F("%3.2S", &abcd), " cd"},
        {F("%-3.2S", &abcd), "ab "},
        {F("%.2S", &abcd), "ab"},
        {F("%2.2S", &abcd), "cd"},
        {F("%S", &abcd), "abcd"},
        {F("%S", static_cast<const CRukString*>(nullptr)), "(null)"},
        {F("%S|", &withZero), std::string("a\0b|", 4)},
        {F("%3S|", &euro), "  \xE2\x82\xAC|"},
        // A sequence cut off by the end of the text counts as one character.
        {F("%3S|", &cut), " a\xE2\x82|"},
        {F("%U", static_cast<const WCHAR*>(nullptr)), "(null)"},
        {F("%ls", static_cast<const WCHAR*>(nullptr)), "(null)"},
        {F("%U", PLAT_W("\u00e9t\u00e9")), "\xC3\xA9t\xC3\xA9"},
        {F("%ls|%s", PLAT_W("wide"), "narrow"), "wide|narrow"},
        {F("%4U|", PLAT_W("\u20ac")), "   \xE2\x82\xAC|"},
        {F("%.1U", PLAT_W("\u00e9t\u00e9")), "\xC3\xA9"},
        {F("%lc", 0x20AC), "\xE2\x82\xAC"},
        {F("%lc", 0x10041), "A"},
        {F("[%lc]", 0), std::string("[\0]", 3)},
        {F("%3lc|", 0xE9), "  \xC3\xA9|"},
    };
    ExpectCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(Format, StandardConversionsTable)
{
    // These letters differ from the formatter's own: "% d" does give a blank, and "%.3d" fills up
    // to three digits where a precision on %D cuts the text. h and hh keep the low 16 and 8 bits,
    // so 65537 and 257 both print 1. F and N before the letter change nothing, and L on an integer
    // reads 64 bits. 16777217 is 2 to the power of 24 plus 1, the first whole number that single
    // precision cannot hold.
    const Case cases[] = {
        {F("%d", -5), "-5"},
        {F("%i", 12), "12"},
        {F("%5d|", 42), "   42|"},
        {F("%-5d|", 42), "42   |"},
        {F("%05d", 42), "00042"},
        {F("%+d", 5), "+5"},
        {F("% d", 5), " 5"},
        {F("%.3d", 5), "005"},
        {F("%*d", 5, 42), "   42"},
        {F("%-*d|", 4, 7), "7   |"},
        {F("%x", 255), "ff"},
        {F("%X", 255), "FF"},
        {F("%#x", 255), "0xff"},
        {F("%o", 8), "10"},
        {F("%u", -1), "4294967295"},
        {F("%ld", -1), "-1"},
        {F("%lu", 0xFFFFFFFFu), "4294967295"},
        {F("%lld", -9223372036854775807LL - 1), "-9223372036854775808"},
        {F("%llu", 18446744073709551615ULL), "18446744073709551615"},
        {F("%llx", 0x123456789ABCDEFLL), "123456789abcdef"},
        {F("%Ld", 10000000000LL), "10000000000"},
        {F("%zu", size_t(1) << 40), "1099511627776"},
        {F("%zx", size_t(0xABCDEF012345)), "abcdef012345"},
        {F("%hd", 65537), "1"},
        {F("%hu", 65535 + 2), "1"},
        {F("%hhd", 257), "1"},
        {F("%Fd|%Nd", 1, 2), "1|2"},
        {F("%d %s %d", 1, "two", 3), "1 two 3"},
        {F("%f", 1.5), "1.500000"},
        {F("%.2f", 3.14159), "3.14"},
        {F("%8.3f|", -2.5), "  -2.500|"},
        {F("%-8.1f|", 2.3), "2.3     |"},
        {F("%g", 0.5), "0.5"},
        {F("%G", 1e-10), "1E-10"},
        {F("%.3e", 1234.56), "1.235e+03"},
        {F("%E", 0.0), "0.000000E+00"},
        // Without l, ll or L the value is narrowed to single precision first.
        {F("%.10f", 0.1), "0.1000000015"},
        {F("%.10lf", 0.1), "0.1000000000"},
        {F("%.10Lf", 0.1), "0.1000000000"},
        {F("%.1f", 16777217.0), "16777216.0"},
        {F("%.1lf", 16777217.0), "16777217.0"},
    };
    ExpectCases(cases, sizeof(cases) / sizeof(cases[0]));

    // %p is the C runtime's own form.
    int object = 0;
    char expected[64];
    // The wanted text comes from the same runtime, as the look of %p differs between runtimes.
    std::snprintf(expected, sizeof(expected), "%p", static_cast<void*>(&object));
    EXPECT_EQ(Bytes(CRukString::Formatted("%p", static_cast<void*>(&object))), expected);
}

TEST(Format, UnknownLettersAndCutDirectivesStayAsWritten)
{
    // An unknown letter takes no argument: in "%y%d" the 7 is still there for %d. A directive cut
    // off by the end of the format is copied as it stands, while an underscore before a standard
    // letter is dropped.
    const Case cases[] = {
        {F("%y%d", 7), "%y7"},
        {F("abc%-5", 0), "abc%-5"},
        {F("abc%", 0), "abc%"},
        {F("%_d", 3), "3"},
        // %n writes nothing anywhere and takes no argument.
        {F("%n|%d", 9), "%n|9"},
    };
    ExpectCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(Format, NullAndEmptyFormats)
{
    CRukString out("previous");
    out.Format(nullptr);
    EXPECT_EQ(Bytes(out), "(null format string)");
    out.Format("");
    EXPECT_EQ(out.Length(), 0);
    // The empty format above left nothing in out, so it gets a value again to show that Format
    // replaces and does not append.
    out = CRukString("previous");
    out.Format("new %d", 1);
    EXPECT_EQ(Bytes(out), "new 1");
}

TEST(Format, OwnValueAsArgument)
{
    CRukString s("ab");
    // s is both target and argument, so its old value must stay readable until the whole output is
    // made. If it were cleared first, the result would be "-".
    s.Format("%S-%S", &s, &s);
    EXPECT_EQ(Bytes(s), "ab-ab");
}

TEST(Format, OutputGrowsPastItsFirstBuffer)
{
    std::string plain;
    for (int i = 0; i < 5000; ++i)
        plain.push_back(char('a' + i % 26));
    // The text itself serves as the format, which works because it holds letters and no percent
    // sign.
    EXPECT_EQ(Bytes(CRukString::Formatted(plain.c_str())), plain);

    // Ten pieces of 300 bytes: the output doubles twice past its first 1024 bytes.
    std::string piece(300, 'q');
    const char* q = piece.c_str();
    // 3000 bytes from the pieces and 3 from "|42" make 3003, which needs the steps 1024, 2048 and
    // 4096.
    CRukString joined = CRukString::Formatted("%s%s%s%s%s%s%s%s%s%s|%d", q, q, q, q, q, q, q, q, q, q, 42);
    std::string want;
    for (int i = 0; i < 10; ++i)
        want += piece;
    EXPECT_EQ(Bytes(joined), want + "|42");
}

TEST(Format, DirectiveTextLimits)
{
    std::string longText(700000, 'z');
    // %s and the widths of the formatter's own letters stop at 655,360 bytes.
    EXPECT_EQ(CRukString::Formatted("%s", longText.c_str()).Length(), 655360);
    // The limit holds for one directive and not for the whole output, so the bar still follows the
    // cut text.
    EXPECT_EQ(CRukString::Formatted("%s|", longText.c_str()).Length(), 655361);
    EXPECT_EQ(CRukString::Formatted("%700000s", "a").Length(), 655360);
    EXPECT_EQ(CRukString::Formatted("%700000D", int64_t(1)).Length(), 655360);
    // %S has no such limit.
    CRukString big(longText.c_str());
    EXPECT_EQ(CRukString::Formatted("%S", &big).Length(), 700000);
    // A width one above the length adds a single blank, so the width of %S is not cut either.
    EXPECT_EQ(CRukString::Formatted("%700001S", &big).Length(), 700001);
}

TEST(Format, ScratchBuffersAreReused)
{
    CRukString warm = CRukString::Formatted("%d", 1);
    ASSERT_EQ(Bytes(warm), "1");
    // Read after the warm-up call, so that a buffer created by that call is not counted against
    // the loop.
    uint64_t created = CRukTmpSprintfBuffer::CreatedCount();
    EXPECT_GE(CRukTmpSprintfBuffer::FreeCount(), 1u);
    for (int i = 0; i < 50; ++i) {
        CRukString s = CRukString::Formatted("%d %f %m %s %I", i, 0.5, "ab", 2, "x", 1u);
        ASSERT_GT(s.Length(), 0);
    }
    EXPECT_EQ(CRukTmpSprintfBuffer::CreatedCount(), created);

    // Nor does any allocation of a scratch buffer's size happen behind the counter's back.
    text_test::AllocationCounter counter;
    {
        // The counter itself sees such an allocation.
        text_test::AllocationCounter probe;
        ::operator delete[](::operator new[](CRukTmpSprintfBuffer::kSize));
        // Proves that a buffer of kSize is large enough to be counted. Otherwise the comparison of
        // large allocations below could hold without showing anything.
        ASSERT_EQ(probe.LargeCount(), 1u);
    }
    // counter was started before the probe, so it already includes that allocation. The call below
    // is measured from here.
    uint64_t probed = counter.LargeCount();
    CRukString once = CRukString::Formatted("%d and %x and %,D %m", 5, 255, int64_t(1234), "a", 1);
    // "5 and ff and 1,234" has 18 characters, followed by a blank. The dump of one byte adds 16
    // text columns, a blank, 3 for the hex byte and a newline, 40 in all.
    EXPECT_EQ(once.Length(), 18 + 1 + 16 + 1 + 3 + 1);
    EXPECT_EQ(counter.LargeCount(), probed);
    EXPECT_EQ(CRukTmpSprintfBuffer::CreatedCount(), created);
}

}  // namespace
