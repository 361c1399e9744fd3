// CRukString: construction, sharing, hash, substrings, search, copy-on-write and the body pool.
#include "text/CRukString.h"

#include "text/TextTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using text_test::Bytes;

// The 8 bytes after an owned body's data are zero.
void ExpectTerminated(const CRukString& s)
{
    // The check needs a string with a body. A failed ASSERT leaves just this helper, and the
    // calling test goes on.
    ASSERT_NE(s.GetImp(), nullptr);
    const char* data = s.GetImp()->m_pData;
    // For "hello" this reads offsets 5 to 12, so a body must have at least 8 bytes more than its
    // length.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(data[s.Length() + i], 0) << "byte " << i << " after the data";
}

TEST(StringConstruction, EmptyStringsWithAndWithoutBody)
{
    CRukString none;
    CRukString fromNull(static_cast<const char*>(nullptr));
    CRukString fromEmptyText("");
    // A null text gives no body at all, while an empty text gets a body of length 0. Code that
    // uses GetImp must expect both forms of an empty string.
    EXPECT_EQ(none.GetImp(), nullptr);
    EXPECT_EQ(fromNull.GetImp(), nullptr);
    ASSERT_NE(fromEmptyText.GetImp(), nullptr);
    EXPECT_EQ(fromEmptyText.GetImp()->m_Length, 0);
    ExpectTerminated(fromEmptyText);
    // Through the public calls the two forms look the same: Text gives a readable empty text and
    // not null, even without a body.
    for (const CRukString* s : {&none, &fromNull, &fromEmptyText}) {
        EXPECT_EQ(s->Length(), 0);
        EXPECT_STREQ(s->Text(), "");
        EXPECT_EQ(s->Hash(), 0u);
    }
    EXPECT_TRUE(none.IsEqual(fromEmptyText));
    EXPECT_TRUE(fromEmptyText.IsEqual(none));
    EXPECT_TRUE(none == fromNull);
}

TEST(StringConstruction, BytesLengthsAndZeroFill)
{
    CRukString text("hello");
    EXPECT_EQ(Bytes(text), "hello");
    ExpectTerminated(text);

    CRukString part("hello", 3);
    EXPECT_EQ(Bytes(part), "hel");
    ExpectTerminated(part);

    // A null pointer with a positive length is a request for that many zero bytes. The cast makes
    // it a char pointer for the choice of constructor.
    CRukString zeros(static_cast<const char*>(nullptr), 4);
    EXPECT_EQ(Bytes(zeros), std::string(4, '\0'));
    ExpectTerminated(zeros);

    // A single int32_t is taken as a length, not as a character or a number to print.
    CRukString sized(int32_t(6));
    EXPECT_EQ(Bytes(sized), std::string(6, '\0'));

    const char embedded[] = {'a', 0, 'b'};
    EXPECT_EQ(Bytes(CRukString(embedded, 3)), std::string(embedded, 3));

    // A length of 0 or less gives no body, even with a text at hand. This differs from
    // CRukString(""), which has one.
    EXPECT_EQ(CRukString("abc", 0).GetImp(), nullptr);
    EXPECT_EQ(CRukString("abc", -5).GetImp(), nullptr);
    EXPECT_EQ(CRukString(int32_t(0)).GetImp(), nullptr);
    EXPECT_EQ(CRukString(int32_t(-1)).GetImp(), nullptr);
}

TEST(StringSharing, CopiesShareTheBodyAndCountReferences)
{
    CRukString a("shared");
    ASSERT_EQ(a.GetImp()->RefCount(), 1);
    {
        CRukString b(a);
        CRukString c;
        c = b;
        EXPECT_TRUE(a.SharesBodyWith(b));
        EXPECT_TRUE(a.SharesBodyWith(c));
        // a, b and c each hold one reference; the assignment through b adds to the same count.
        EXPECT_EQ(a.GetImp()->RefCount(), 3);
        c = c;  // self-assignment keeps the body
        EXPECT_EQ(Bytes(c), "shared");
        EXPECT_EQ(a.GetImp()->RefCount(), 3);
        // A move hands the reference over: c is left without a body and the count does not change.
        CRukString moved(std::move(c));
        EXPECT_EQ(c.GetImp(), nullptr);
        EXPECT_EQ(a.GetImp()->RefCount(), 3);
    }
    EXPECT_EQ(a.GetImp()->RefCount(), 1);
}

TEST(StringSharing, CopyAllocatesNothing)
{
    CRukString a("no allocation for copies");
    CRukString::PoolStats before = CRukString::GetPoolStats();
    text_test::AllocationCounter counter;
    {
        std::vector<CRukString> copies;
        copies.reserve(100);
        // Read after the reserve, whose allocation belongs to the vector. Without the reserve,
        // growth of the vector would be counted as if the copies had allocated.
        uint64_t reserved = counter.Count();
        for (int i = 0; i < 100; ++i)
            copies.push_back(a);
        CRukString assigned;
        assigned = copies.back();
        EXPECT_EQ(counter.Count(), reserved);
        // 100 copies in the vector, assigned and a itself.
        EXPECT_EQ(a.GetImp()->RefCount(), 102);
    }
    EXPECT_EQ(CRukString::GetPoolStats().bodiesInUse, before.bodiesInUse);
    EXPECT_EQ(a.GetImp()->RefCount(), 1);
}

TEST(StringHash, SmallWordsAndRotateXor)
{
    // Up to four bytes the hash is the bytes themselves, the first one lowest: "ab" is 0x61 + 0x62
    // * 256 = 0x6261. Longer texts no longer fit into 32 bits and are mixed, so the last rows pin
    // down the exact results.
    struct Case {
        std::string bytes;
        uint32_t hash;
    } cases[] = {
        {"", 0u},
        {"a", 0x61u},
        {"ab", 0x6261u},
        {"abcd", 0x64636261u},
        {std::string("\xff\x01", 2), 0x01FFu},
        {"abcde", 0x1C58F263u},
        {"hello world", 0x91251151u},
        // Bytes are taken as unsigned 0..255.
        {"\xff\xfe\xfd\xfc\xfb\x80", 0xFF9F7AF7u},
    };
    for (const Case& c : cases) {
        CRukString s(c.bytes.data(), int32_t(c.bytes.size()));
        // A length of 0 would leave s without a body, but the flag check below reads through
        // GetImp. The empty text gives a body of length 0 instead.
        if (c.bytes.empty())
            s = CRukString("");
        EXPECT_EQ(s.Hash(), c.hash) << "hash of \"" << c.bytes << "\"";
        // Cached: the flag is set and the second call agrees.
        EXPECT_NE(s.GetImp()->m_Flags.load() & CRukString::CRukStringImp::eHashValid, 0u);
        EXPECT_EQ(s.Hash(), c.hash);
    }
}

TEST(StringHash, WritingDropsTheCachedHash)
{
    CRukString path("dir/sub/file.txt");
    // Fills the cache first. Without this call the flag would be clear anyway and the check after
    // the write would show nothing.
    uint32_t before = path.Hash();
    EXPECT_EQ(path.ToBackslashes(), 2);
    EXPECT_EQ(path.GetImp()->m_Flags.load() & CRukString::CRukStringImp::eHashValid, 0u);
    // The new text is hashed in a fresh body, which cannot hold an old cached value.
    EXPECT_EQ(path.Hash(), CRukString("dir\\sub\\file.txt").Hash());
    EXPECT_NE(path.Hash(), before);
}

TEST(StringSubstring, MidAndRightTable)
{
    // The source of all rows except the two that start from an empty string. The wanted texts
    // equal the positions, which makes the rows easy to check.
    const CRukString ten("0123456789");
    struct Case {
        const char* what;
        CRukString got;
        const char* want;
        // True where the result covers the whole text: such a result must share the body of ten
        // instead of copying it.
        bool sameBody;
    } cases[] = {
        {"Mid(-2, 5)", ten.Mid(-2, 5), "012", false},
        {"Mid(3, -1)", ten.Mid(3, -1), "3456789", false},
        {"Mid(10, 1)", ten.Mid(10, 1), "", false},
        {"Mid(11, 1)", ten.Mid(11, 1), "", false},
        {"Mid(3, 4)", ten.Mid(3, 4), "3456", false},
        {"Mid(3, 0)", ten.Mid(3, 0), "", false},
        {"Mid(9, 5)", ten.Mid(9, 5), "9", false},
        {"Mid(5, INT_MAX)", ten.Mid(5, 2147483647), "56789", false},
        {"Mid(0, 10)", ten.Mid(0, 10), "0123456789", true},
        {"Mid(0, 99)", ten.Mid(0, 99), "0123456789", true},
        {"Mid(0, -1)", ten.Mid(0, -1), "0123456789", true},
        {"Mid(-20, 5)", ten.Mid(-20, 5), "", false},
        {"Mid(-3, 13)", ten.Mid(-3, 13), "0123456789", true},
        // The count is shortened by as much as pos was moved, and not below 0.
        {"Mid(-2, -1)", ten.Mid(-2, -1), "", false},
        {"Right(0)", ten.Right(0), "", false},
        {"Right(-1)", ten.Right(-1), "", false},
        {"Right(3)", ten.Right(3), "789", false},
        {"Right(10)", ten.Right(10), "0123456789", true},
        {"Right(99)", ten.Right(99), "0123456789", true},
        {"empty Right(5)", CRukString().Right(5), "", false},
        {"empty Mid(0, 5)", CRukString().Mid(0, 5), "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bytes(c.got), c.want) << c.what;
        EXPECT_EQ(c.got.SharesBodyWith(ten), c.sameBody) << c.what;
        // An empty result may have no body, which ExpectTerminated does not accept. Shared results
        // use the body of ten.
        if (c.got.Length() > 0 && !c.sameBody)
            ExpectTerminated(c.got);
    }
}

TEST(StringSubstring, ConcatenationSharesWhenOneSideIsEmpty)
{
    CRukString a("abc");
    CRukString b("de");
    // An empty string that does have a body. It must count as empty in a concatenation just like
    // one without.
    CRukString bodyOfZero("");
    CRukString joined = a + b;
    EXPECT_EQ(Bytes(joined), "abcde");
    EXPECT_FALSE(joined.SharesBodyWith(a));
    ExpectTerminated(joined);
    EXPECT_TRUE((a + CRukString()).SharesBodyWith(a));
    EXPECT_TRUE((CRukString() + b).SharesBodyWith(b));
    EXPECT_TRUE((bodyOfZero + b).SharesBodyWith(b));
    EXPECT_TRUE((a + bodyOfZero).SharesBodyWith(a));
    EXPECT_EQ((CRukString() + CRukString()).Length(), 0);
    const char withZero[] = {'x', 0, 'y'};
    // The zero byte inside the left side must survive, so the lengths have to come from the
    // strings and not from a search for a terminator.
    EXPECT_EQ(Bytes(CRukString(withZero, 3) + a), std::string(withZero, 3) + "abc");
}

TEST(StringSearch, FindTable)
{
    // Offsets 0 to 10, without a terminator. "ab" stands at 0 and 8, the zero byte at 4 and the
    // two bytes around the sign limit at 6 and 7.
    const char raw[] = {'a', 'b', 'b', 'a', 0, 'c', '\x80', '\x7f', 'a', 'b', 'd'};
    const CRukString s(raw, int32_t(sizeof(raw)));
    // A textLength of -1 takes the text up to its zero byte; 0 and -2 find nothing. The result is
    // an offset from the start of the string, not from the given position: a search for "ab" from
    // 1 gives 8. A start below 0 or at the length gives -1, and so does a text longer than the
    // string, as the last row has 12 bytes against 11.
    struct Case {
        int32_t from;
        const char* text;
        int32_t textLength;
        int32_t want;
    } cases[] = {
        {0, "ab", -1, 0},
        {1, "ab", -1, 8},
        // "ba" has the same byte sum as "ab": the bytes themselves must decide.
        {0, "ba", -1, 2},
        {0, "abd", -1, 8},
        {0, "\0c", 2, 4},
        {0, "\x80\x7f", 2, 6},
        // Signed byte sums: 0x80 + 0x7f is -1 as signed bytes, the same as 0xff + 0x00.
        {0, "\xff\0", 2, -1},
        {8, "abd", -1, 8},
        {9, "abd", -1, -1},
        {0, "abx", -1, -1},
        {-1, "ab", -1, -1},
        {0, "ab", 0, -1},
        {0, "ab", -2, -1},
        {0, "", -1, -1},
        {10, "d", -1, 10},
        {11, "d", -1, -1},
        {0,
         "abba\0c\x80\x7f"
         "abdX",
         12, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.Find(c.from, c.text, c.textLength), c.want) << "from " << c.from << " length " << c.textLength;
    // A null text finds nothing, even when a length is given with it.
    EXPECT_EQ(s.Find(0, nullptr, 3), -1);
    EXPECT_EQ(CRukString().Find(0, "a"), -1);
}

TEST(StringWrite, ToBackslashesCopiesASharedBodyOnly)
{
    CRukString original("a/b/c");
    CRukString copy(original);
    // The result is the number of slashes replaced. As the body is shared, the change goes into a
    // new one, and original is then its old body's one holder.
    EXPECT_EQ(copy.ToBackslashes(), 2);
    EXPECT_EQ(Bytes(copy), "a\\b\\c");
    EXPECT_EQ(Bytes(original), "a/b/c");
    EXPECT_FALSE(copy.SharesBodyWith(original));
    EXPECT_EQ(original.GetImp()->RefCount(), 1);

    // A body held by one string alone changes in place.
    CRukString::CRukStringImp* before = original.GetImp();
    EXPECT_EQ(original.ToBackslashes(), 2);
    EXPECT_EQ(original.GetImp(), before);
    EXPECT_EQ(Bytes(original), "a\\b\\c");

    // No slash: nothing changes and the body stays shared.
    CRukString plain("abc");
    CRukString plainCopy(plain);
    // A shared body must not be copied before a slash is found, or this call would split the two
    // strings for nothing.
    EXPECT_EQ(plainCopy.ToBackslashes(), 0);
    EXPECT_TRUE(plainCopy.SharesBodyWith(plain));
    CRukString empty;
    EXPECT_EQ(empty.ToBackslashes(), 0);
}

TEST(StringWrite, WritableDataAndTruncate)
{
    CRukString a("abcdef");
    CRukString b(a);
    // The pointer leads into a body that b holds alone: the call ends the sharing with a before it
    // returns. Writing through Text or GetImp would change both strings.
    char* data = b.GetWritableData();
    ASSERT_NE(data, nullptr);
    data[0] = 'X';
    EXPECT_EQ(Bytes(a), "abcdef");
    EXPECT_EQ(Bytes(b), "Xbcdef");

    b.Truncate(2);
    EXPECT_EQ(Bytes(b), "Xb");
    // Truncate has to clear the bytes behind the new end, as "cdef" stood there before.
    ExpectTerminated(b);
    // A length above the current one changes nothing; Truncate does not extend.
    b.Truncate(5);
    EXPECT_EQ(Bytes(b), "Xb");

    CRukString c(a);
    // c still shares with a here, so cutting it must not shorten the body of a.
    c.Truncate(3);
    EXPECT_EQ(Bytes(c), "abc");
    EXPECT_EQ(Bytes(a), "abcdef");
    // Cutting to 0 drops the body, so the result is like a default string and not like one made
    // from "".
    c.Truncate(0);
    EXPECT_EQ(c.GetImp(), nullptr);
    EXPECT_EQ(CRukString().GetWritableData(), nullptr);
}

TEST(StringPool, LastBodyFreesThePoolAndTheNextStartsANewOne)
{
    // Every string of this program is gone between tests.
    CRukString::PoolStats idle = CRukString::GetPoolStats();
    // The counts below are absolute, so a string that lives longer than its test, such as a static
    // one, would make this test fail. ASSERT stops here, as the later numbers would mean nothing
    // then.
    ASSERT_EQ(idle.bodiesInUse, 0);
    ASSERT_EQ(idle.blocks, 0);

    std::vector<CRukString> strings;
    strings.emplace_back("first");
    CRukString::PoolStats one = CRukString::GetPoolStats();
    EXPECT_EQ(one.bodiesInUse, 1);
    EXPECT_EQ(one.blocks, 1);

    // Blocks of 1, 2, 4, 8: 15 bodies fit four blocks, the 16th needs a fifth.
    for (int i = 1; i < 15; ++i)
        strings.emplace_back("more");
    // 1 + 2 + 4 + 8 = 15, so the last of these bodies takes the last free place.
    EXPECT_EQ(CRukString::GetPoolStats().blocks, 4);
    strings.emplace_back("sixteenth");
    EXPECT_EQ(CRukString::GetPoolStats().blocks, 5);
    EXPECT_EQ(CRukString::GetPoolStats().bodiesInUse, 16);

    // Copies take no body.
    std::vector<CRukString> copies(strings);
    EXPECT_EQ(CRukString::GetPoolStats().bodiesInUse, 16);
    // The copies hold references to the same 16 bodies. If they stayed, clearing strings would
    // free none of them.
    copies.clear();

    strings.clear();
    CRukString::PoolStats freed = CRukString::GetPoolStats();
    EXPECT_EQ(freed.bodiesInUse, 0);
    EXPECT_EQ(freed.blocks, 0);

    CRukString again("again");
    CRukString::PoolStats restarted = CRukString::GetPoolStats();
    // One block and not a sixth: the sizes start again from 1 after the pool was freed.
    EXPECT_EQ(restarted.blocks, 1);
    EXPECT_EQ(restarted.bodiesInUse, 1);
}

}  // namespace
