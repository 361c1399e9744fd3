// Conformance of the file calls: the same cases run against the Windows calls (under Wine) and
// against the POSIX backend, in a scratch folder below the working directory.
#include "PlatTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using plattest::Wide;

class PlatFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = "plat_file_test_" + std::to_string(plat::GetTickCount());
        std::filesystem::remove_all(std::filesystem::u8path(m_dir));
        ASSERT_TRUE(plat::CreateDirectoryW(Wide(m_dir).c_str(), nullptr));
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::u8path(m_dir), ignored);
    }
    // A path inside the scratch folder, written with Windows separators.
    std::string Path(const std::string& name) const { return m_dir + "\\" + name; }

    HANDLE Open(const std::string& name, DWORD access, DWORD disposition)
    {
        return plat::CreateFileW(Wide(Path(name)).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    static int64_t Seek(HANDLE file, int64_t distance, DWORD method)
    {
        LARGE_INTEGER d, position;
        d.QuadPart = distance;
        position.QuadPart = -12345;
        if (!plat::SetFilePointerEx(file, d, &position, method))
            return -1;
        return position.QuadPart;
    }

    static std::string ReadAll(HANDLE file)
    {
        std::string out;
        char buffer[7];
        DWORD got = 0;
        while (plat::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            out.append(buffer, got);
        return out;
    }

    std::string m_dir;
};

const DWORD RW = GENERIC_READ | GENERIC_WRITE;

TEST_F(PlatFile, ReadWriteSeekTruncate)
{
    HANDLE file = Open("data.bin", RW, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    const char text[] = "hello world";
    ASSERT_TRUE(plat::WriteFile(file, text, 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    ASSERT_TRUE(plat::WriteFile(file, text, 0, &done, nullptr));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(Seek(file, 0, FILE_CURRENT), 11);
    EXPECT_EQ(Seek(file, 0, FILE_BEGIN), 0);
    char buffer[16] = {};
    ASSERT_TRUE(plat::ReadFile(file, buffer, 5, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "hello");
    EXPECT_EQ(Seek(file, 1, FILE_CURRENT), 6);
    EXPECT_EQ(ReadAll(file), "world");
    ASSERT_TRUE(plat::ReadFile(file, buffer, 5, &done, nullptr));  // end of file is no failure
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(Seek(file, -5, FILE_END), 6);
    EXPECT_EQ(Seek(file, 20, FILE_BEGIN), 20);  // beyond the end is allowed
    EXPECT_EQ(Seek(file, 5, FILE_BEGIN), 5);
    ASSERT_TRUE(plat::SetEndOfFile(file));
    EXPECT_EQ(Seek(file, 0, FILE_END), 5);
    EXPECT_EQ(Seek(file, 0, FILE_BEGIN), 0);
    EXPECT_EQ(ReadAll(file), "hello");
    plat::SetLastError(0);
    EXPECT_EQ(Seek(file, -1, FILE_BEGIN), -1);
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(Seek(file, 0, FILE_CURRENT), 5);  // the failed seek left the position alone
    EXPECT_TRUE(plat::CloseHandle(file));
    // A closed handle is refused.
    EXPECT_FALSE(plat::WriteFile(file, text, 1, &done, nullptr));
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(PlatFile, DispositionsAndTheirCodes)
{
    struct Case {
        const char* what;
        bool exists;  // the file exists (with 3 bytes) before the call
        DWORD disposition;
        bool opens;
        DWORD lastError;    // after the call
        int64_t sizeAfter;  // -1: not checked
    };
    const Case cases[] = {
        {"create new, missing", false, CREATE_NEW, true, 0, 0},
        {"create new, existing", true, CREATE_NEW, false, ERROR_FILE_EXISTS, 3},
        {"create always, missing", false, CREATE_ALWAYS, true, 0, 0},
        {"create always, existing", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
        {"open existing, missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
        {"open existing, existing", true, OPEN_EXISTING, true, 0, 3},
        {"open always, missing", false, OPEN_ALWAYS, true, 0, 0},
        {"open always, existing", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 3},
        {"truncate existing, missing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
        {"truncate existing, existing", true, TRUNCATE_EXISTING, true, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "case" + std::to_string(n++);
        if (c.exists) {
            HANDLE f = Open(name, GENERIC_WRITE, CREATE_NEW);
            ASSERT_NE(f, INVALID_HANDLE_VALUE);
            DWORD done;
            plat::WriteFile(f, "abc", 3, &done, nullptr);
            plat::CloseHandle(f);
        }
        plat::SetLastError(12345);
        HANDLE f = Open(name, RW, c.disposition);
        DWORD error = plat::GetLastError();
        EXPECT_EQ(f != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(error, c.lastError);
        if (f != INVALID_HANDLE_VALUE)
            plat::CloseHandle(f);
        if (c.sizeAfter >= 0) {
            HANDLE probe = Open(name, GENERIC_READ, OPEN_EXISTING);
            ASSERT_NE(probe, INVALID_HANDLE_VALUE);
            EXPECT_EQ(Seek(probe, 0, FILE_END), c.sizeAfter);
            plat::CloseHandle(probe);
        }
    }
}

TEST_F(PlatFile, PathErrorsDirectoriesAndAttributes)
{
    plat::SetLastError(0);
    EXPECT_EQ(Open("nodir\\file.txt", RW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Open("nodir\\file.txt", RW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

    EXPECT_FALSE(plat::CreateDirectoryW(Wide(Path("a\\b")).c_str(), nullptr));
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(plat::CreateDirectoryW(Wide(Path("a")).c_str(), nullptr));
    EXPECT_TRUE(plat::CreateDirectoryW(Wide(Path("a\\b")).c_str(), nullptr));
    EXPECT_FALSE(plat::CreateDirectoryW(Wide(Path("a\\b")).c_str(), nullptr));
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);

    DWORD attributes = plat::GetFileAttributesW(Wide(Path("a\\b")).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

    HANDLE file = Open("a\\b\\f.txt", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Reading from a file opened only for writing is refused.
    char byte;
    DWORD done = 7;
    EXPECT_FALSE(plat::ReadFile(file, &byte, 1, &done, nullptr));
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(done, 0u);
    plat::CloseHandle(file);
    attributes = plat::GetFileAttributesW(Wide(Path("a\\b\\f.txt")).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A file where a directory is wanted.
    EXPECT_FALSE(plat::CreateDirectoryW(Wide(Path("a\\b\\f.txt")).c_str(), nullptr));
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);

    EXPECT_EQ(plat::GetFileAttributesW(Wide(Path("missing.txt")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat::GetFileAttributesW(Wide(Path("nodir\\missing.txt")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);

    // A directory cannot be opened as a file.
    EXPECT_EQ(Open("a", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(PlatFile, NonAsciiNamesRoundTrip)
{
    const std::string name = "\xC3\xBC\xE2\x82\xAC-\xF0\x9F\x98\x80.txt";  // u-umlaut, euro sign, emoji
    HANDLE file = Open(name, RW, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done;
    ASSERT_TRUE(plat::WriteFile(file, "x", 1, &done, nullptr));
    plat::CloseHandle(file);
    EXPECT_NE(plat::GetFileAttributesW(Wide(Path(name)).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(m_dir + "/" + name)));
    file = Open(name, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(file), "x");
    plat::CloseHandle(file);
}

TEST_F(PlatFile, TypeFinalPathAndRandomBytes)
{
    HANDLE file = Open("kind.bin", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetFileType(file), (DWORD)FILE_TYPE_DISK);
    // Too small a buffer gives the size needed with the terminating zero; then the path, which
    // ends with the file's own name.
    WCHAR none[1];
    const DWORD needed = plat::GetFinalPathNameByHandleW(file, none, 1, 0);
    ASSERT_GT(needed, 9u);
    std::vector<WCHAR> path(needed);
    EXPECT_EQ(plat::GetFinalPathNameByHandleW(file, path.data(), needed, 0), needed - 1);
    const plattest::WideString final(path.data(), needed - 1);
    // ...\<scratch folder>\kind.bin (a slash on Linux), whole from the root.
    const plattest::WideString tail = Wide(m_dir + "/kind.bin");
    ASSERT_GT(final.size(), tail.size());
    const plattest::WideString end = final.substr(final.size() - tail.size());
    EXPECT_EQ(end.substr(0, m_dir.size()), Wide(m_dir));
    EXPECT_TRUE(end[m_dir.size()] == '\\' || end[m_dir.size()] == '/');
    EXPECT_EQ(end.substr(m_dir.size() + 1), Wide("kind.bin"));
    EXPECT_TRUE(plat::CloseHandle(file));
    EXPECT_EQ(plat::GetFileType(file), (DWORD)FILE_TYPE_UNKNOWN);

    // A second exclusive create of the same name fails: the name is taken.
    EXPECT_EQ(Open("kind.bin", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_FILE_EXISTS);

    unsigned char first[16] = {}, second[16] = {};
    ASSERT_TRUE(plat::GenRandom(first, sizeof first));
    ASSERT_TRUE(plat::GenRandom(second, sizeof second));
    EXPECT_NE(std::string(first, first + 16), std::string(second, second + 16));
    EXPECT_NE(std::string(first, first + 16), std::string(16, '\0'));
}

TEST(PlatStdHandle, StandardHandlesAreStable)
{
    HANDLE out = plat::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = plat::GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetStdHandle(STD_OUTPUT_HANDLE), out);
    EXPECT_NE(plat::GetStdHandle(STD_INPUT_HANDLE), out);
    std::fflush(stdout);
    DWORD done = 99;
    EXPECT_TRUE(plat::WriteFile(out, "", 0, &done, nullptr));
    EXPECT_EQ(done, 0u);
    const char line[] = "[plat] written through the standard output handle\n";
    EXPECT_TRUE(plat::WriteFile(out, line, sizeof line - 1, &done, nullptr));
    EXPECT_EQ(done, sizeof line - 1);
}

}  // namespace
