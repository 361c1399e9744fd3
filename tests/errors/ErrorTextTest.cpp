// Error texts: the Winsock composition, the socket-error prefix, errno and system errors.
// Where the composition is ours the texts are compared exactly; where the system's own text
// differs between systems they are compared against that text and checked for their shape.
#include "Errors/RukSystemText.h"
#include "Errors/RukWsaErrorNames.h"
#include "Errors/XTOOErrors.h"
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Empty text counts as having no line break, so the check also holds for codes the system has no
// text for.
bool EndsWithLineBreak(const std::string& text)
{
    return !text.empty() && (text.back() == '\r' || text.back() == '\n');
}

// Stores the code as the thread's last Winsock error and lets the default constructor of
// XTOOWsaErr pick it up. The code check shows that the constructor really read that value. The
// result is a std::string copy, so it outlives the local error. Other tests use it as the expected
// tail of longer texts. Calling it changes the thread's last error, so anything that must read an
// earlier value has to be built first.
std::string WsaText(int code)
{
    plat::WSASetLastError(code);
    XTOOWsaErr error;
    EXPECT_EQ(error.GetCode(), code);
    return error.GetText();
}

TEST(WsaErrorNames, SpellingAndGaps)
{
    struct Row {
        int code;
        const char* name;
    };
    // Many rows sit at the edge of a run of codes, and the loop over unnamed codes takes their
    // outer neighbours: 10071 has a name and 10072 has none, 11001 has one and 11000 has none. The
    // odd spelling in WSA_QOS_EUNKOWNPSOBJ is the one the Winsock headers use and must stay.
    const Row rows[] = {
        {10004, "WSAEINTR"},
        {10035, "WSAEWOULDBLOCK"},
        {10040, "WSAEMSGSIZE"},
        {10061, "WSAECONNREFUSED"},
        {10071, "WSAEREMOTE"},
        {10091, "WSASYSNOTREADY"},
        {10093, "WSANOTINITIALISED"},
        {10101, "WSAEDISCON"},
        {10110, "WSA_E_NO_MORE"},
        {10112, "WSAEREFUSED"},
        {11001, "WSAHOST_NOT_FOUND"},
        {11004, "WSANO_DATA"},
        {11005, "WSA_QOS_RECEIVERS"},
        {11023, "WSA_QOS_EFLOWCOUNT"},
        {11024, "WSA_QOS_EUNKOWNPSOBJ"},
        {11025, "WSA_QOS_EPOLICYOBJ"},
        {11031, "WSA_QOS_RESERVED_PETYPE"},
    };
    for (const Row& row : rows) {
        ASSERT_NE(RukWsaErrorName(row.code), nullptr) << row.code;
        EXPECT_STREQ(RukWsaErrorName(row.code), row.name) << row.code;
    }
    // Codes between the rows and after the last one have no name.
    for (int code : {0, 9999, 10000, 10072, 10090, 10094, 10100, 10113, 11000, 11032, -1})
        EXPECT_EQ(RukWsaErrorName(code), nullptr) << code;
}

TEST(WsaErrorText, OwnCompositions)
{
    // 9999 gets a fixed sentence with neither a name nor a number in it.
    EXPECT_EQ(WsaText(9999), "Connection is closed by remote host");
    EXPECT_EQ(WsaText(0), "");
    // Neither in the table nor known to the system.
    EXPECT_EQ(WsaText(29999), "Winsock error 29999");
    // The number is printed signed, so -7 does not turn into a large unsigned value.
    EXPECT_EQ(WsaText(-7), "Winsock error -7");
}

TEST(WsaErrorText, NameAndSystemTextForEveryKindOfCode)
{
    // Common codes (which every system describes), host look-up codes and QoS codes (which some
    // systems do not): the name, then " - " and the system text when there is one.
    for (int code : {10004, 10013, 10035, 10040, 10048, 10049, 10053, 10054, 10060, 10061, 10065, 10093, 11001, 11004,
                     11005, 11024, 11031}) {
        // A std::string must not be built from a null pointer, so each code in this list needs a
        // name in the table.
        const std::string name = RukWsaErrorName(code);
        // The expected text comes from the same system lookup, which keeps the comparison
        // independent of the system's language and wording.
        const std::string system = RukSystemText((DWORD)code).Text();
        const std::string text = WsaText(code);
        // Without a system text the name must stand alone, with no " - " left hanging after it.
        if (system.empty())
            EXPECT_EQ(text, name) << code;
        else
            EXPECT_EQ(text, name + " - " + system) << code;
        EXPECT_FALSE(EndsWithLineBreak(text)) << code;
        EXPECT_FALSE(EndsWithLineBreak(system)) << code;
    }
    // These every system describes, so the joined form is what a user sees.
    for (int code : {10054, 10061}) {
        const std::string text = WsaText(code);
        const std::string name = RukWsaErrorName(code);
        // The 3 is the length of " - ". The strict comparison asks for at least one character of
        // system text: WSAECONNRESET has 13 characters, so the whole text needs 17 or more.
        ASSERT_GT(text.size(), name.size() + 3) << text;
        EXPECT_EQ(text.substr(0, name.size() + 3), name + " - ") << text;
    }
}

TEST(WsaErrorText, SystemTextWithoutName)
{
    // A code the system knows but the table does not: the system text alone.
    const std::string system = RukSystemText(2).Text();
    // With an empty system text the comparison below would pass for an empty result and prove
    // nothing.
    ASSERT_FALSE(system.empty());
    EXPECT_FALSE(EndsWithLineBreak(system));
    EXPECT_EQ(WsaText(2), system);
}

TEST(SockErrText, PrefixWithAndWithoutDescription)
{
    const std::string refused = WsaText(10061);
    // The arguments are the place, the socket, the description and the code. The text is the
    // description and ":" if there is one, then the place, a space and the Winsock text. The null
    // socket means there is nothing for the error to own.
    EXPECT_EQ(std::string(XTOOSockErr("send ()", nullptr, nullptr, 10061).GetText()), "send () " + refused);
    EXPECT_EQ(std::string(XTOOSockErr("send ()", nullptr, "peer 1", 10061).GetText()), "peer 1:send () " + refused);
    // A null place counts as empty but its space stays, so the text starts with a space, or with
    // "D: " when there is a description.
    EXPECT_EQ(std::string(XTOOSockErr(nullptr, nullptr, nullptr, 10061).GetText()), " " + refused);
    EXPECT_EQ(std::string(XTOOSockErr(nullptr, nullptr, "D", 10061).GetText()), "D: " + refused);
    EXPECT_EQ(std::string(XTOOSockErr("recv ()", nullptr, nullptr, 9999).GetText()),
              "recv () Connection is closed by remote host");
    // Code 0 has no text of its own, so only the place and its space are left.
    EXPECT_EQ(std::string(XTOOSockErr("x", nullptr, nullptr, 0).GetText()), "x ");
    EXPECT_EQ(XTOOSockErr("x", nullptr, nullptr, 10054).GetCode(), 10054);

    // A prefix far longer than any fixed buffer is kept whole.
    const std::string where(1000, 'w');
    const std::string name(600, 'n');
    // The prefix alone is 600 + 1 + 1000 + 1 = 1602 characters, and the comparison would show a
    // cut at any point.
    EXPECT_EQ(std::string(XTOOSockErr(where.c_str(), nullptr, name.c_str(), 9999).GetText()),
              name + ":" + where + " Connection is closed by remote host");
}

TEST(SockErrText, CodeMinusOneReadsTheThreadsLastError)
{
    plat::WSASetLastError(10054);
    // Code -1 means "take the thread's last error", so no socket call may come between the failure
    // and this constructor.
    XTOOSockErr error("recv ()", nullptr, nullptr, -1);
    EXPECT_EQ(error.GetCode(), 10054);
    // WsaText sets the last error again, which does no harm here because the error stored its code
    // when it was built.
    EXPECT_EQ(std::string(error.GetText()), "recv () " + WsaText(10054));

    plat::WSASetLastError(11001);
    // The look-up error has no code argument and reads the last error by itself. The host name
    // takes the place of the description, in front of the colon.
    XTOOSockDnsErr dns("getaddrinfo()", "example.invalid");
    EXPECT_EQ(dns.GetCode(), 11001);
    EXPECT_EQ(std::string(dns.GetText()), "example.invalid:getaddrinfo() " + WsaText(11001));
    EXPECT_EQ(dns.GetSocket(), nullptr);
}

TEST(SockErrText, RaiseSockErrThrowsTheComposedError)
{
    plat::WSASetLastError(10048);
    try {
        RaiseSockErr("bind ()");
        // Reached only if nothing was thrown; without it a function that simply returned would
        // pass the test.
        FAIL() << "RaiseSockErr returned";
    } catch (XTOOSockErr& error) {
        EXPECT_EQ(error.GetCode(), 10048);
        EXPECT_EQ(error.GetSocket(), nullptr);
        EXPECT_EQ(std::string(error.GetText()), "bind () " + WsaText(10048));
    }
}

TEST(SockCloseText, AlwaysEmpty)
{
    XTOOSockClose close(nullptr);
    EXPECT_STREQ(close.GetText(), "");
    EXPECT_EQ(close.GetSocket(), nullptr);
    try {
        // The raised error must behave like the one built directly above: empty text, so a caller
        // can tell a plain close from a failure that has something to report.
        RaiseSockClose(nullptr);
        FAIL() << "RaiseSockClose returned";
    } catch (XTOOSockClose& error) {
        EXPECT_STREQ(error.GetText(), "");
    }
}

TEST(ErrnoText, RuntimeTextOrNothing)
{
    for (int value : {ENOENT, EACCES, EINVAL, ENOMEM}) {
        // errno is set right before the constructor, since any library call in between may change
        // it.
        errno = value;
        XTOOErrno error;
        EXPECT_EQ(error.GetErrno(), value);
        EXPECT_STREQ(error.GetText(), strerror(value));
    }
    errno = 0;
    XTOOErrno none;
    EXPECT_EQ(none.GetErrno(), 0);
    // Zero gives an empty text and not strerror(0), which would return a phrase for "no error".
    EXPECT_STREQ(none.GetText(), "");
}

TEST(LastErrorText, CodeAndSystemText)
{
    for (DWORD code : {2u, 3u, 5u, 87u, 183u}) {
        plat::SetLastError(code);
        XTOOLastError error;
        EXPECT_EQ(error.GetCode(), code);
        const std::string system = RukSystemText(code).Text();
        ASSERT_FALSE(system.empty()) << code;
        // The shape is fixed and only the part in brackets comes from the system, as in "Error
        // code=5 (...)".
        EXPECT_EQ(std::string(error.GetText()), "Error code=" + std::to_string(code) + " (" + system + ")");
        EXPECT_FALSE(EndsWithLineBreak(system));
    }
    plat::SetLastError(0);
    XTOOLastError none;
    EXPECT_EQ(none.GetCode(), 0u);
    EXPECT_STREQ(none.GetText(), "");
    // Code 0 still gets a body, unlike the default XTOOError, so GetImp() can be followed here.
    EXPECT_EQ(none.GetImp()->GetText(), std::string());

    // A code the system has no text for; printed as a signed number.
    plat::SetLastError(0xE0000001u);
    XTOOLastError unknown;
    // 0xE0000001 is 3758096385 unsigned; less 4294967296 that is -536870911. The words in brackets
    // replace the missing system text.
    EXPECT_STREQ(unknown.GetText(), "Error code=-536870911 (Unknown error)");
}

TEST(ErrorHandle, WithoutBody)
{
    // A default handle has no body. Reading its text, copying it and assigning it all have to cope
    // with the null pointer.
    XTOOError empty;
    EXPECT_EQ(empty.GetImp(), nullptr);
    EXPECT_STREQ(empty.GetText(), "");
    XTOOError copy(empty);
    EXPECT_EQ(copy.GetImp(), nullptr);
    copy = empty;
    EXPECT_STREQ(copy.GetText(), "");
}

TEST(ErrorHandle, CopiesShareOneBody)
{
    XTOOSockErr first("send ()", nullptr, nullptr, 9999);
    XTOOError::XTOOBaseErrorImp* body = first.GetImp();
    ASSERT_NE(body, nullptr);
    // A new body starts with one reference, held by the handle that created it.
    EXPECT_EQ(body->RefCount(), 1);
    {
        XTOOSockErr second(first);
        EXPECT_EQ(second.GetImp(), body);
        EXPECT_EQ(body->RefCount(), 2);
        XTOOError base;
        // Assigning to the base type shares the body as well, so the text of the derived error
        // survives in a plain XTOOError.
        base = second;
        EXPECT_EQ(body->RefCount(), 3);
        EXPECT_STREQ(base.GetText(), "send () Connection is closed by remote host");
        // Assigning another error gives the old body back.
        XTOOSockErr other("recv ()", nullptr, nullptr, 0);
        base = other;
        // Three holders were counted before; base let go of this body when it took the other one,
        // so first and second remain.
        EXPECT_EQ(body->RefCount(), 2);
        EXPECT_STREQ(base.GetText(), "recv () ");
        // Self-assignment must leave the count alone. Dropping the old reference before taking the
        // new one could free a body that is still needed.
        second = second;
        EXPECT_EQ(body->RefCount(), 2);
    }
    // Both second and base are gone at the end of the block, and only first still holds the body.
    EXPECT_EQ(body->RefCount(), 1);
    EXPECT_STREQ(first.GetText(), "send () Connection is closed by remote host");
}

TEST(ErrorHandle, CodeOfAHandleHoldingAnotherKind)
{
    XTOOWsaErr wsa = [] {
        plat::WSASetLastError(10061);
        return XTOOWsaErr();
    }();
    // The reference makes the next assignment go through the base class, which swaps the body
    // without checking its kind. That leaves an XTOOWsaErr holding an errno body.
    XTOOError& base = wsa;
    errno = ENOENT;
    base = XTOOErrno();
    // GetCode() gives 0 when the body is not a Winsock one, and does not pass on the errno value.
    // The text still comes from whatever body is held.
    EXPECT_EQ(wsa.GetCode(), 0);
    EXPECT_STREQ(wsa.GetText(), strerror(ENOENT));
}

TEST(ErrorHandle, ThrownByValueKeepsItsText)
{
    std::string text;
    try {
        XTOOSockErr error("connect ()", nullptr, "host:80", 10061);
        // The throw copies the local error, which is destroyed while the stack unwinds. The copy
        // shares the body, so the text is still there when it is caught as the base type.
        throw error;
    } catch (XTOOError& caught) {
        text = caught.GetText();
    }
    EXPECT_EQ(text, "host:80:connect () " + WsaText(10061));
}

}  // namespace
