// CRukDocumentFile: a document written whole or not at all, next to its target, never through a
// link planted at a temporary name, and nothing left behind.
#include "File2/CRukDocumentFile.h"

#include "FileTestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

using files_test::ReadBytes;
using files_test::TempFolder;
using files_test::WriteBytes;

std::string S(const CRukString& text)
{
    return std::string(text.Text(), size_t(text.Length()));
}

// The names in folder.
std::set<std::string> Names(const TempFolder& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Root()))
        names.insert(entry.path().filename().u8string());
    return names;
}

bool WriteDocument(const std::string& path, const std::string& text, CRukString* reason)
{
    CRukDocumentFile document;
    return document.Prepare(path.c_str(), reason) && document.Write(text.data(), DWORD(text.size()), reason);
}

TEST(DocumentFile, ANewNameAndAnOlderFileGetTheWholeDocumentAndNothingElseIsLeft)
{
    TempFolder folder;
    CRukString reason;
    ASSERT_TRUE(WriteDocument(folder.Path("run.json"), "{\"first\": 1}\n", &reason)) << S(reason);
    EXPECT_EQ(ReadBytes(folder.Path("run.json")), "{\"first\": 1}\n");
    // An older, longer file is replaced whole.
    WriteBytes(folder.Path("old.json"), std::string(100000, 'x'));
    ASSERT_TRUE(WriteDocument(folder.SlashPath("old.json"), "{}\n", &reason)) << S(reason);
    EXPECT_EQ(ReadBytes(folder.Path("old.json")), "{}\n");
    EXPECT_EQ(Names(folder), (std::set<std::string>{"old.json", "run.json"}));
}

TEST(DocumentFile, ANameThatCannotTakeTheDocumentIsRefusedWhenPrepared)
{
    TempFolder folder;
    std::filesystem::create_directory(folder.Root() / "sub");
    const struct {
        std::string name;
        bool folderReason;
    } cases[] = {
        {"missing/x.json", false},
        {"sub", true},
    };
    for (const auto& c : cases) {
        CRukDocumentFile document;
        CRukString reason;
        EXPECT_FALSE(document.Prepare(folder.SlashPath(c.name).c_str(), &reason)) << c.name;
        if (c.folderReason)
            EXPECT_EQ(S(reason), "Is a directory");
        else
            EXPECT_FALSE(reason.IsEmpty()) << c.name;
    }
    EXPECT_EQ(Names(folder), (std::set<std::string>{"sub"}));
    EXPECT_TRUE(std::filesystem::is_empty(folder.Root() / "sub"));
}

TEST(DocumentFile, AFolderGoneBeforeTheWriteFailsAndLeavesNothing)
{
    TempFolder folder;
    std::filesystem::create_directory(folder.Root() / "gone");
    CRukDocumentFile document;
    CRukString reason;
    ASSERT_TRUE(document.Prepare(folder.SlashPath("gone/x.json").c_str(), &reason)) << S(reason);
    // The check leaves no file of its own behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Root() / "gone"));
    std::filesystem::remove(folder.Root() / "gone");
    EXPECT_FALSE(document.Write("{}", 2, &reason));
    EXPECT_FALSE(reason.IsEmpty());
    EXPECT_TRUE(Names(folder).empty());
}

TEST(DocumentFile, EachWriteUsesAFreshTemporaryNameSoThatOnePlantedIsNeverTouched)
{
    TempFolder folder;
    // Files planted where a fixed temporary name would be.
    WriteBytes(folder.Path("r.json.tmp"), "planted");
    WriteBytes(folder.Path("r.json.0000000000000000.tmp"), "planted");
    CRukString reason;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(WriteDocument(folder.Path("r.json"), std::to_string(i), &reason)) << S(reason);
    EXPECT_EQ(ReadBytes(folder.Path("r.json")), "19");
    EXPECT_EQ(ReadBytes(folder.Path("r.json.tmp")), "planted");
    EXPECT_EQ(ReadBytes(folder.Path("r.json.0000000000000000.tmp")), "planted");
    EXPECT_EQ(Names(folder).size(), 3u);
}

TEST(DocumentFile, WriteWithoutPrepareFails)
{
    CRukDocumentFile document;
    CRukString reason;
    EXPECT_FALSE(document.Write("{}", 2, &reason));
    EXPECT_FALSE(reason.IsEmpty());
}

}  // namespace
