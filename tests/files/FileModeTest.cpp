// Opening files by mode string: dispositions, directory creation, standard handles and the
// texts of failed opens, on real files in a private temporary folder.
#include "FileTestHelpers.h"

#include "Errors/RukSystemText.h"
#include "File2/CRukFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace files_test;

TEST(FileMode, NullNameOrModeGivesAnUnopenedFileWithoutError)
{
    CRukFile noName(nullptr, "R");
    CRukFile noMode("x", nullptr);
    CRukFile plain;
    // No open is attempted in any of the three cases, so there is no failure to record and the
    // code stays 0.
    for (CRukFile* file : {&noName, &noMode, &plain}) {
        EXPECT_FALSE(file->IsOpen());
        EXPECT_STREQ(file->GetText(), "");
        EXPECT_EQ(file->GetCode(), 0u);
    }
}

TEST(FileMode, ReadOfAMissingFileRecordsTheCreateFileText)
{
    TempFolder folder;
    const std::string path = folder.SlashPath("missing.txt");
    CRukFile file(path.c_str(), "R");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetCode(), (DWORD)ERROR_FILE_NOT_FOUND);
    // The recorded name has backslashes although the path was given with slashes, and the mode is
    // quoted as the caller wrote it.
    const std::string expected = "CreateFile(\"" + Backslashed(path) + "\"), mode \"R\" Error code=2 (" +
                                 RukSystemText(ERROR_FILE_NOT_FOUND).Text() + ")";
    EXPECT_EQ(std::string(file.GetText()), expected);
    // A failed open for reading must not leave an empty file behind.
    EXPECT_FALSE(IsFile(folder.Path("missing.txt")));
}

TEST(FileMode, CreateNewFailsOnAnExistingFileAndCreatesAMissingOne)
{
    TempFolder folder;
    const std::string existing = folder.SlashPath("existing.txt");
    WriteBytes(folder.Path("existing.txt"), "keep me");
    // N asks for a new file only; a file that is already there is refused and its contents stay
    // untouched.
    CRukFile refused(existing.c_str(), "WN");
    EXPECT_FALSE(refused.IsOpen());
    // The probe that found the file succeeded, so the recorded code is 0: the text alone.
    EXPECT_EQ(std::string(refused.GetText()),
              "Create new file(\"" + Backslashed(existing) + "\"), mode \"WN\": file exists ");
    EXPECT_EQ(refused.GetCode(), 0u);
    EXPECT_EQ(ReadBytes(folder.Path("existing.txt")), "keep me");

    const std::string fresh = folder.SlashPath("fresh.txt");
    {
        CRukFile created(fresh.c_str(), "WN");
        ASSERT_TRUE(created.IsOpen()) << created.GetText();
        EXPECT_STREQ(created.GetText(), "");
        // The block ends right after the write, which closes the file before its contents are read
        // back.
        EXPECT_EQ(created.Write(CRukString("new")), 3u);
    }
    EXPECT_EQ(ReadBytes(folder.Path("fresh.txt")), "new");
}

TEST(FileMode, WriteCreateWithDirectoriesMakesThePathAndEmptiesAFile)
{
    TempFolder folder;
    // None of the three folders exists yet, so the D in the mode has to create the whole chain and
    // not just the last one.
    const std::string path = folder.SlashPath("a/b/c/out.txt");
    {
        CRukFile file(path.c_str(), "WCD|SrSw");
        ASSERT_TRUE(file.IsOpen()) << file.GetText();
        EXPECT_STREQ(file.GetText(), "");
        EXPECT_EQ(file.Tell(), 0);
    }
    EXPECT_TRUE(IsDirectory(folder.Path("a/b/c")));
    EXPECT_TRUE(IsFile(folder.Path("a/b/c/out.txt")));
    EXPECT_EQ(ReadBytes(folder.Path("a/b/c/out.txt")), "");

    WriteBytes(folder.Path("a/b/c/out.txt"), "old contents");
    {
        // Folders that already exist are no failure for D. The DirMode setting is accepted next to
        // the other words, and W with C empties the file that now holds "old contents".
        CRukFile file(path.c_str(), "WCD|SrSw|DirMode=0755,");
        ASSERT_TRUE(file.IsOpen()) << file.GetText();
    }
    EXPECT_EQ(ReadBytes(folder.Path("a/b/c/out.txt")), "");
}

TEST(FileMode, WithoutDirectoryTokenAMissingFolderFails)
{
    TempFolder folder;
    const std::string path = folder.SlashPath("nowhere/out.txt");
    CRukFile file(path.c_str(), "WC");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_NE(file.GetCode(), 0u);
    // The comparison stops at "code=", so neither the exact number nor the system's wording is
    // tied down; the check above only asks for a code other than 0.
    const std::string prefix = "CreateFile(\"" + Backslashed(path) + "\"), mode \"WC\" Error code=";
    EXPECT_EQ(std::string(file.GetText()).substr(0, prefix.size()), prefix);
    // Without D the failed open must not create the folder either.
    EXPECT_FALSE(IsDirectory(folder.Path("nowhere")));
}

TEST(FileMode, DispositionsKeepOrCreateContents)
{
    TempFolder folder;
    struct Case {
        const char* mode;
        bool exists;        // the file is there before
        bool opens;         // the open succeeds
        const char* after;  // contents afterwards (null: no file)
    };
    // C decides whether a missing file is created. An existing one is emptied only by W with C and
    // without R: "WC" leaves nothing of "0123456789", while "RWC" keeps all ten digits.
    const Case cases[] = {
        {"R", true, true, "0123456789"},                            // open existing, untouched
        {"W", true, true, "0123456789"},                            // open existing for writing, not truncated
        {"W", false, false, nullptr},                               // no C: a missing file stays missing
        {"WC", true, true, ""},                                     // create always: emptied
        {"WC", false, true, ""},          {"RC", false, true, ""},  // open always
        {"RC", true, true, "0123456789"}, {"RWC", true, true, "0123456789"},  // R with C: open always, not truncated
        {"AC", false, true, ""},          {"A", false, false, nullptr},      {"R+", true, true, "0123456789"},
    };
    int index = 0;
    // Each case gets a file name of its own, so what one mode leaves behind cannot influence the
    // next.
    for (const Case& c : cases) {
        const std::string name = "case" + std::to_string(index++) + ".txt";
        if (c.exists)
            WriteBytes(folder.Path(name), "0123456789");
        {
            // The file lives in its own block so that it is closed before the contents are
            // checked.
            CRukFile file(folder.SlashPath(name).c_str(), c.mode);
            EXPECT_EQ(file.IsOpen(), c.opens) << c.mode << " " << file.GetText();
            // The text is empty exactly when the open succeeded, so a caller may test either one.
            EXPECT_EQ(file.GetText()[0] == '\0', c.opens) << c.mode << " " << file.GetText();
        }
        // A null here means the file must not exist, which is different from "" for a file that
        // exists and is empty.
        if (c.after == nullptr)
            EXPECT_FALSE(IsFile(folder.Path(name))) << c.mode;
        else
            EXPECT_EQ(ReadBytes(folder.Path(name)), c.after) << c.mode;
    }
}

TEST(FileMode, AccessFollowsTheMode)
{
    TempFolder folder;
    const std::string path = folder.SlashPath("access.txt");
    WriteBytes(folder.Path("access.txt"), "abc");
    {
        // Read only: a write fails and is recorded with the system's code.
        CRukFile file(path.c_str(), "R");
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.Write(CRukString("x")), 0u);
        const std::string text = file.GetText();
        // Only the 23 characters up to "code=" are compared, because the number depends on how the
        // system reports the refused write.
        EXPECT_EQ(text.substr(0, 23), "WriteFile() Error code=") << text;
        EXPECT_NE(file.GetCode(), 0u);
        // The next operation starts from "no error".
        EXPECT_EQ(file.Read(3).Length(), 3);
        EXPECT_STREQ(file.GetText(), "");
    }
    {
        // "R+" reads and writes.
        CRukFile file(path.c_str(), "R+");
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(std::string(file.Read(1).Text()), "a");
        // Reading one byte moved the position to 1, so the X replaces the b: "abc" becomes "aXc".
        EXPECT_EQ(file.Write(CRukString("X")), 1u) << file.GetText();
    }
    EXPECT_EQ(ReadBytes(folder.Path("access.txt")), "aXc");
    {
        // Append: positioned at the end, reads and writes.
        CRukFile file(path.c_str(), "A");
        ASSERT_TRUE(file.IsOpen());
        // The three bytes already there put the start position at 3, so "de" goes behind them.
        EXPECT_EQ(file.Tell(), 3);
        EXPECT_EQ(file.Write(CRukString("de")), 2u);
        // Reads and writes share one position, which is at 5 after the write; without going back
        // the read would return nothing.
        EXPECT_TRUE(file.Seek(0, 0));
        EXPECT_EQ(std::string(file.Read(10).Text()), "aXcde");
    }
}

TEST(FileMode, StandardOutputIsSharedAndNeverClosed)
{
    HANDLE standard = plat::GetStdHandle(STD_OUTPUT_HANDLE);
    {
        // Leaving this block destroys both the file and its copy, which would close the handle if
        // a standard one were treated like any other.
        CRukFile out("stdout", "W");
        ASSERT_TRUE(out.IsOpen()) << out.GetText();
        EXPECT_TRUE(out.IsStandard());
        // The process's own handle is used and not a duplicate, so closing it here would cut off
        // the output of the whole program.
        EXPECT_EQ(out.GetHandle(), standard);
        CRukFile copy(out);
        EXPECT_EQ(copy.GetHandle(), standard);
    }
    {
        CRukFile in("stdin", "R");
        CRukFile err("stderr", "W");
        EXPECT_TRUE(in.IsStandard());
        EXPECT_TRUE(err.IsStandard());
        EXPECT_EQ(in.GetHandle(), plat::GetStdHandle(STD_INPUT_HANDLE));
        EXPECT_EQ(err.GetHandle(), plat::GetStdHandle(STD_ERROR_HANDLE));
    }
    // Still open: a write of nothing succeeds on an open handle and fails on a closed one.
    DWORD written = 1;
    // The count starts at 1, so finding 0 afterwards shows that the call really stored a result.
    EXPECT_TRUE(plat::WriteFile(standard, "", 0, &written, nullptr));
    EXPECT_EQ(written, 0u);
    // The name must match exactly.
    CRukFile notStandard("Stdout", "R");
    EXPECT_FALSE(notStandard.IsStandard());
}

TEST(FileMode, NotStdHandleOpensAFileNamedStdout)
{
    std::error_code ignored;
    // A file left over from an earlier run would let the first open succeed. It is normal for
    // there to be none, so the error is ignored.
    std::filesystem::remove("stdout", ignored);
    {
        CRukFile file("stdout", "W|notstdhandle");
        EXPECT_FALSE(file.IsOpen()) << "no C: the file does not exist yet";
    }
    {
        // The word after the bar switches off the special meaning of the name, and C then creates
        // a real file.
        CRukFile file("stdout", "WC|notstdhandle");
        ASSERT_TRUE(file.IsOpen()) << file.GetText();
        EXPECT_FALSE(file.IsStandard());
        EXPECT_NE(file.GetHandle(), plat::GetStdHandle(STD_OUTPUT_HANDLE));
        EXPECT_EQ(file.Write(CRukString("to the file")), 11u);
    }
    EXPECT_EQ(ReadBytes("stdout"), "to the file");
    // The name has to be exactly "stdout" and cannot carry a folder, so the file is made in the
    // working directory, not in a TempFolder, and must be removed by hand.
    std::filesystem::remove("stdout", ignored);
}

TEST(FileMode, OverlappedOpens)
{
    TempFolder folder;
    const std::string path = folder.SlashPath("overlapped.bin");
    // The file does not exist yet, so it has to be created with the overlapped word in the mode.
    // Only the open is checked here, not reading or writing.
    CRukFile file(path.c_str(), "RWCD|SrSw|overlapped");
    EXPECT_TRUE(file.IsOpen()) << file.GetText();
}

}  // namespace
