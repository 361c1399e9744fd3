// Reading, writing, positioning, byte-order marks and handing a handle over.
#include "FileTestHelpers.h"

#include "File2/CRukFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace files_test;

TEST(FileIo, WriteSeekTellReadTruncate)
{
    TempFolder folder;
    const std::string path = folder.SlashPath("io.bin");
    CRukFile file(path.c_str(), "RWC");
    ASSERT_TRUE(file.IsOpen()) << file.GetText();

    EXPECT_EQ(file.Write("hello world", 11), 11u);
    EXPECT_EQ(file.Tell(), 11);
    // Writing nothing is a success even with a null buffer, and it leaves no error behind.
    EXPECT_EQ(file.Write(nullptr, 0), 0u);
    EXPECT_STREQ(file.GetText(), "");
    // The second argument is the origin: 0 counts from the beginning and 2 from the end.
    EXPECT_TRUE(file.Seek(0, 0));
    char buffer[16] = {0};
    EXPECT_EQ(file.Read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // The file has 11 bytes, so 5 back from the end is position 6, where "world" begins.
    EXPECT_TRUE(file.Seek(-5, 2));
    EXPECT_EQ(file.Tell(), 6);
    // Asking for more than is left is fine: the result is just the 5 bytes up to the end.
    EXPECT_EQ(std::string(file.Read(100).Text()), "world");
    // At the end a read gives nothing and is no failure.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(file.GetText(), "");
    EXPECT_EQ(file.Read(10).Length(), 0);

    // Any from other than 2 counts from the beginning.
    EXPECT_TRUE(file.Seek(5, 1));
    // The position was 11 before the call, so an offset from the current position would have given
    // 16.
    EXPECT_EQ(file.Tell(), 5);
    // The file is cut at the current position, so the seek to 5 decides that "hello" is what
    // remains.
    EXPECT_TRUE(file.Truncate());
    EXPECT_TRUE(file.Seek(0, 2));
    EXPECT_EQ(file.Tell(), 5);
    EXPECT_TRUE(file.Seek(0, 0));
    EXPECT_EQ(std::string(file.Read(100).Text()), "hello");

    // A position before the start is refused and recorded.
    EXPECT_FALSE(file.Seek(-1, 0));
    // The first 30 characters end with "code="; the number and the system's wording after it are
    // left open.
    EXPECT_EQ(std::string(file.GetText()).substr(0, 30), "SetFilePointerEx() Error code=");
    EXPECT_TRUE(file.Seek(0, 0));
    // A successful call clears the error of the one before, so the text describes the latest
    // operation only.
    EXPECT_STREQ(file.GetText(), "");
}

TEST(FileIo, ReadCountCrossesPieces)
{
    TempFolder folder;
    std::string bytes;
    // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern slowly, so a piece
    // that was lost, doubled or swapped is likely to show up as a difference.
    for (int i = 0; i < 250000; ++i)
        bytes.push_back((char)(i * 7 + i / 251));
    WriteBytes(folder.Path("big.bin"), bytes);
    const std::string path = folder.SlashPath("big.bin");
    {
        CRukFile file(path.c_str(), "R");
        CRukString all = file.Read(1000000);
        ASSERT_EQ(all.Length(), 250000);
        // The length is passed along because the data contains zero bytes, which would end a plain
        // C string early.
        EXPECT_EQ(std::string(all.Text(), all.Length()), bytes);
        EXPECT_STREQ(file.GetText(), "");
    }
    {
        // Exactly two pieces, then the rest.
        CRukFile file(path.c_str(), "R");
        // The file has to be larger than two pieces for this part to mean anything; if kReadPiece
        // grows past 125000, the file must grow too.
        CRukString first = file.Read(2 * CRukFile::kReadPiece);
        ASSERT_EQ(first.Length(), 2 * CRukFile::kReadPiece);
        EXPECT_EQ(std::string(first.Text(), first.Length()), bytes.substr(0, 2 * CRukFile::kReadPiece));
        // Starts where the first read stopped and asks for more than is left, so it ends with a
        // short piece.
        CRukString rest = file.Read(1000000);
        EXPECT_EQ(std::string(rest.Text(), rest.Length()), bytes.substr(2 * CRukFile::kReadPiece));
        // A count of zero or less gives an empty string, and a negative one must not be taken as a
        // huge size.
        EXPECT_EQ(file.Read(0).Length(), 0);
        EXPECT_EQ(file.Read(-3).Length(), 0);
    }
}

TEST(FileIo, ByteOrderMarks)
{
    TempFolder folder;
    struct Case {
        const char* bytes;
        // Given separately because some of the contents hold zero bytes, where strlen would stop
        // too soon.
        size_t length;
        const char* mode;
        int32_t format;
        int64_t position;
        int32_t conversion;
    };
    // The expected position is the length of the mark, 3 bytes for UTF-8 and 2 for UTF-16, or 0
    // when none is found; two of the three UTF-8 bytes are not a mark. When adding rows, don't let
    // the text after a mark begin with a hex digit, because the \x escape would swallow it.
    const Case cases[] = {
        {"\xEF\xBB\xBFtext", 7, "R|SrSw+convert_to_utf8", CRukFile::eFormatUtf8, 3, CRukFile::eConvertToUtf8},
        {"\xFF\xFEt\0", 4, "R|SrSw+convert_to_utf8", CRukFile::eFormatUtf16LE, 2, CRukFile::eConvertToUtf8},
        {"\xFE\xFF\0t", 4, "R+convert_to_ansi", CRukFile::eFormatUtf16BE, 2, CRukFile::eConvertToAnsi},
        {"\xFF\xFE", 2, "R+convert_to_utf8", CRukFile::eFormatUtf16LE, 2, CRukFile::eConvertToUtf8},
        {"\xEF\xBB", 2, "R+convert_to_utf8", CRukFile::eFormatNone, 0, CRukFile::eConvertToUtf8},
        {"plain", 5, "R+convert_to_utf8", CRukFile::eFormatNone, 0, CRukFile::eConvertToUtf8},
        {"", 0, "R+convert_to_utf8", CRukFile::eFormatNone, 0, CRukFile::eConvertToUtf8},
        // Without a conversion keyword nothing is looked at.
        {"\xEF\xBB\xBFtext", 7, "R|SrSw", CRukFile::eFormatNone, 0, CRukFile::eConvertToAnsi},
        // Append: the mark is found, the position stays at the end.
        {"\xEF\xBB\xBFtext", 7, "A+convert_to_utf8", CRukFile::eFormatUtf8, 7, CRukFile::eConvertToUtf8},
        // Write only: the conversion is stored, no mark is looked for.
        {"\xEF\xBB\xBFtext", 7, "W+convert_to_utf8", CRukFile::eFormatNone, 0, CRukFile::eConvertToUtf8},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The index goes up here, so the messages below show one more than the file name: a
        // failure in bom0.txt is reported as 1.
        const std::string name = "bom" + std::to_string(index++) + ".txt";
        WriteBytes(folder.Path(name), std::string(c.bytes, c.length));
        CRukFile file(folder.SlashPath(name).c_str(), c.mode);
        ASSERT_TRUE(file.IsOpen()) << c.mode << " " << file.GetText();
        // Looking for a mark in an empty or very short file must not leave an error behind.
        EXPECT_STREQ(file.GetText(), "") << c.mode;
        EXPECT_EQ(file.GetTextFormat(), c.format) << index << " " << c.mode;
        EXPECT_EQ(file.GetConversion(), c.conversion) << index << " " << c.mode;
        EXPECT_EQ(file.Tell(), c.position) << index << " " << c.mode;
    }
    // The mark is skipped, the text after it is read.
    WriteBytes(folder.Path("skip.txt"), "\xEF\xBB\xBFhello");
    CRukFile file(folder.SlashPath("skip.txt").c_str(), "R|SrSw+convert_to_utf8");
    EXPECT_EQ(std::string(file.Read(100).Text()), "hello");
}

TEST(FileIo, OperationsOnAnUnopenedFileRecordBadImplementation)
{
    CRukFile file;
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    // The trailing space belongs to the text: the context is always followed by one, and with code
    // 0 nothing comes after it.
    EXPECT_STREQ(file.GetText(), "Bad implementation ");
    EXPECT_EQ(file.GetCode(), 0u);
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_STREQ(file.GetText(), "Bad implementation ");
    EXPECT_FALSE(file.Seek(0, 0));
    // -1 stands for failure, since 0 is a valid position.
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_FALSE(file.Truncate());
    EXPECT_EQ(file.Read(10).Length(), 0);
    EXPECT_STREQ(file.GetText(), "Bad implementation ");
    EXPECT_EQ(file.DetachHandle(), nullptr);
}

TEST(FileIo, SetErrorAndClearError)
{
    CRukFile file;
    file.SetError("Alloc error", 0);
    EXPECT_STREQ(file.GetText(), "Alloc error ");
    EXPECT_EQ(file.GetCode(), 0u);
    file.ClearError();
    EXPECT_STREQ(file.GetText(), "");

    file.SetError("ctx", ERROR_ACCESS_DENIED);
    EXPECT_EQ(file.GetCode(), (DWORD)ERROR_ACCESS_DENIED);
    // CRukFile is itself an error handle, so this copy shares the present error body. SetError has
    // to give the file a new body and not change the shared one, or this copy would change too.
    XTOOError shared = file;  // an earlier outcome stays with whoever copied it
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    // Code -1 takes the thread's last error, 87 here. A null context adds nothing, not even a
    // space, so the text starts with "Error code=".
    file.SetError(nullptr, -1);
    EXPECT_EQ(file.GetCode(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(std::string(file.GetText()).substr(0, 14), "Error code=87 ");
    EXPECT_EQ(std::string(shared.GetText()).substr(0, 18), "ctx Error code=5 (");
    // No context and code 0 together mean no error, the same state as after ClearError.
    file.SetError(nullptr, 0);
    EXPECT_STREQ(file.GetText(), "");
}

TEST(FileIo, DetachHandleOnlyFromTheSoleHolder)
{
    TempFolder folder;
    const std::string path = folder.SlashPath("detach.txt");
    CRukFile file(path.c_str(), "WC");
    ASSERT_TRUE(file.IsOpen());
    HANDLE handle;
    {
        CRukFile copy(file);
        // Refused while the copy shares the body, because the copy would be left with a handle
        // that somebody else may close. The file stays open and usable.
        EXPECT_EQ(file.DetachHandle(), nullptr);
        EXPECT_TRUE(file.IsOpen());
    }
    // The copy is gone, so the file is the only holder and may give the handle away. It counts as
    // unopened afterwards and will not close it.
    handle = file.DetachHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(file.IsOpen());
    // The handle stayed open and now belongs to the caller.
    DWORD written = 0;
    EXPECT_TRUE(plat::WriteFile(handle, "after", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    // Closing is the caller's duty now, and it is done before the contents are read back.
    EXPECT_TRUE(plat::CloseHandle(handle));
    EXPECT_EQ(ReadBytes(folder.Path("detach.txt")), "after");
}

TEST(FileIo, BodySharedByCopiesClosesWithTheLast)
{
    TempFolder folder;
    const std::string path = folder.SlashPath("shared.txt");
    CRukFile assigned;
    {
        CRukFile file(path.c_str(), "WC");
        // Both objects now use one handle and one file position; closing is left to the last
        // holder.
        assigned = file;
        EXPECT_EQ(assigned.GetHandle(), file.GetHandle());
    }
    EXPECT_TRUE(assigned.IsOpen());
    EXPECT_EQ(assigned.Write(CRukString("still open")), 10u);
    // Assigning an unopened file drops the last reference, which closes the handle before the
    // contents are checked.
    assigned = CRukFile();
    EXPECT_FALSE(assigned.IsOpen());
    EXPECT_EQ(ReadBytes(folder.Path("shared.txt")), "still open");
}

}  // namespace
