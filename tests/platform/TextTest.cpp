// Conformance of the system texts and text conversions on both backends.
#include "PlatTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using plattest::Wide;

const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;

// The system text of a code, converted to UTF-8 with the trailing line end removed; the bool
// tells whether there was one.
std::pair<bool, std::string> SystemText(DWORD code)
{
    WCHAR* buffer = nullptr;
    DWORD length =
        plat::FormatMessageW(kFlags, nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<WCHAR*>(&buffer), 0, nullptr);
    if (length == 0)
        return {false, ""};
    EXPECT_NE(buffer, nullptr);
    std::string text;
    int size = plat::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(size));
    plat::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), &text[0], size, nullptr, nullptr);
    EXPECT_EQ(buffer[length], 0) << "terminated";
    EXPECT_EQ(plat::LocalFree(buffer), nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return {true, text};
}

TEST(PlatText, KnownCodesHaveTexts)
{
    // Codes whose texts both backends know (Wine lacks texts for some other Winsock codes).
    const DWORD codes[] = {WSAECONNREFUSED,      WSAECONNRESET,       WSAHOST_NOT_FOUND,
                           ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS};
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        auto text = SystemText(code);
        EXPECT_TRUE(text.first);
        EXPECT_GE(text.second.size(), 5u) << text.second;
    }
    // Different conditions read differently.
    EXPECT_NE(SystemText(WSAECONNREFUSED).second, SystemText(WSAECONNRESET).second);
    EXPECT_NE(SystemText(ERROR_FILE_NOT_FOUND).second, SystemText(ERROR_ACCESS_DENIED).second);
}

TEST(PlatText, UnknownCodesHaveNone)
{
    const DWORD codes[] = {0x1FFF0123u, 0x2FFFFFFFu, 10999u};
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        plat::SetLastError(0);
        auto text = SystemText(code);
        EXPECT_FALSE(text.first) << text.second;
        EXPECT_NE(plat::GetLastError(), 0u);
    }
}

TEST(PlatText, FixedBufferMustHoldTheText)
{
    WCHAR small[4];
    plat::SetLastError(0);
    EXPECT_EQ(plat::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, WSAECONNREFUSED,
                                   LANG_USER_DEFAULT, small, 4, nullptr),
              0u);
    EXPECT_EQ(plat::GetLastError(), 122u);  // ERROR_INSUFFICIENT_BUFFER
    WCHAR large[512];
    DWORD length = plat::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        WSAECONNREFUSED, LANG_USER_DEFAULT, large, 512, nullptr);
    EXPECT_GT(length, 3u);
    EXPECT_EQ(large[length], 0);
}

TEST(PlatText, WideToUtf8)
{
    // "A", u-umlaut, euro sign, emoji (a surrogate pair).
    const std::string utf8 = "A\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80";
    auto wide = Wide(utf8);
    ASSERT_EQ(wide.size(), 5u);
    // Size query with the terminator, then the conversion.
    int size = plat::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(size, static_cast<int>(utf8.size()) + 1);
    char out[32];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(plat::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out, sizeof out, nullptr, nullptr), size);
    EXPECT_STREQ(out, utf8.c_str());
    // An explicit count does not include a terminator.
    EXPECT_EQ(plat::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), 2, out, sizeof out, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(out, 3), "A\xC3\xBC");
    // Too small a buffer fails.
    plat::SetLastError(0);
    EXPECT_EQ(plat::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out, 4, nullptr, nullptr), 0);
    EXPECT_EQ(plat::GetLastError(), 122u);
    // An unpaired surrogate becomes the replacement character.
    const WCHAR lone[] = {static_cast<WCHAR>('a'), static_cast<WCHAR>(0xD800), static_cast<WCHAR>('b'), 0};
    int n = plat::WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, sizeof out, nullptr, nullptr);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string("a\xEF\xBF\xBD"
                                                                    "b",
                                                                    5) +
                                                            '\0');
    // ASCII is the same in every code page.
    const WCHAR ascii[] = {'o', 'k', 0};
    EXPECT_EQ(plat::WideCharToMultiByte(CP_ACP, 0, ascii, -1, out, sizeof out, nullptr, nullptr), 3);
    EXPECT_STREQ(out, "ok");
}

TEST(PlatText, CharToOemKeepsAscii)
{
    const char* const texts[] = {"Hello, 123!", "", "setsockopt(for IPPROTO_IP, IP_ADD_MEMBERSHIP) failed\r\n"};
    for (const char* text : texts) {
        char out[80];
        EXPECT_TRUE(plat::CharToOemA(text, out));
        EXPECT_STREQ(out, text);
        char inPlace[80];
        std::strcpy(inPlace, text);
        EXPECT_TRUE(plat::CharToOemA(inPlace, inPlace));
        EXPECT_STREQ(inPlace, text);
    }
}

TEST(PlatText, CharToOemConvertsOtherBytesInPlaceWithoutTouchingTheAsciiAround)
{
    // What a byte above 127 becomes depends on the code pages (Linux leaves it as it is); with
    // single-byte code pages, as in the test prefix, the text keeps its length, its ASCII and its
    // end, also when converted in place.
    char text[] =
        "a\xE9"
        "b\xFC"
        "c";
    ASSERT_TRUE(plat::CharToOemA(text, text));
    ASSERT_EQ(std::strlen(text), 5u);
    EXPECT_EQ(text[0], 'a');
    EXPECT_EQ(text[2], 'b');
    EXPECT_EQ(text[4], 'c');
    EXPECT_NE(text[1], '\0');
    EXPECT_NE(text[3], '\0');
}

}  // namespace
