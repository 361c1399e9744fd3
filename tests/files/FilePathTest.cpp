// Paths and directories: NormalizePath, GetFileAttributes, MakeDir, MakeDirs and Exists.
#include "FileTestHelpers.h"

#include "File2/CRukFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace files_test;

TEST(FilePath, NormalizePath)
{
    EXPECT_EQ(std::string(CRukFile::NormalizePath("a/b/c.txt").Text()), "a\\b\\c.txt");
    EXPECT_EQ(std::string(CRukFile::NormalizePath("a\\b/c").Text()), "a\\b\\c");
    EXPECT_EQ(std::string(CRukFile::NormalizePath("").Text()), "");
    // The argument itself is left alone even though the bodies were shared.
    CRukString original("x/y");
    CRukString normal = CRukFile::NormalizePath(original);
    EXPECT_EQ(std::string(original.Text()), "x/y");
    EXPECT_EQ(std::string(normal.Text()), "x\\y");
}

TEST(FilePath, AttributesAndExists)
{
    TempFolder folder;
    WriteBytes(folder.Path("file.txt"), "x");
    const DWORD dir = CRukFile::GetFileAttributes(folder.SlashPath("").c_str());
    ASSERT_NE(dir, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(dir & FILE_ATTRIBUTE_DIRECTORY, 0u);
    const DWORD file = CRukFile::GetFileAttributes(folder.SlashPath("file.txt").c_str());
    ASSERT_NE(file, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(file & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(CRukFile::GetFileAttributes(folder.SlashPath("none").c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_TRUE(CRukFile::Exists(folder.SlashPath("file.txt").c_str()));
    EXPECT_FALSE(CRukFile::Exists(folder.SlashPath("none").c_str()));
}

TEST(FilePath, MakeDirAndMakeDirs)
{
    TempFolder folder;
    // One level.
    EXPECT_TRUE(CRukFile::MakeDir(folder.SlashPath("one").c_str()));
    EXPECT_TRUE(IsDirectory(folder.Path("one")));
    EXPECT_TRUE(CRukFile::MakeDir(folder.SlashPath("one").c_str())) << "an existing directory is success";
    // A missing parent: one level cannot do it, all levels can.
    EXPECT_FALSE(CRukFile::MakeDir(folder.SlashPath("two/three").c_str()));
    EXPECT_FALSE(IsDirectory(folder.Path("two")));
    EXPECT_TRUE(CRukFile::MakeDirs(folder.SlashPath("two/three/four").c_str()));
    EXPECT_TRUE(IsDirectory(folder.Path("two/three/four")));
    EXPECT_TRUE(CRukFile::MakeDirs(folder.SlashPath("two/three/four").c_str()));
    // A file in the way is no directory.
    WriteBytes(folder.Path("file"), "x");
    EXPECT_FALSE(CRukFile::MakeDir(folder.SlashPath("file").c_str()));
    EXPECT_FALSE(CRukFile::MakeDirs(folder.SlashPath("file/sub").c_str()));
    // A relative path without any separator cannot climb further.
    EXPECT_FALSE(CRukFile::MakeDirs(""));
}

}  // namespace
