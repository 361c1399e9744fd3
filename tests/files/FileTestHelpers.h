// Helpers of the file tests: a private temporary folder, and plain-library access to the files
// that the tests prepare and check independently of CRukFile.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace files_test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        m_Path = std::filesystem::temp_directory_path() /
                 ("nettest_files_" + std::to_string(random()) + "_" + std::to_string(now % 1000000007));
        std::filesystem::create_directories(m_Path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The UTF-8 path of name inside the folder, with the system's separator.
    std::string Path(const std::string& name) const { return (m_Path / std::filesystem::u8path(name)).u8string(); }
    // The same with forward slashes only, as a caller on any system may write it.
    std::string SlashPath(const std::string& name) const
    {
        std::string path = Path(name);
        for (char& c : path)
            if (c == '\\')
                c = '/';
        return path;
    }
    const std::filesystem::path& Root() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool IsFile(const std::string& path)
{
    return std::filesystem::is_regular_file(std::filesystem::u8path(path));
}

inline bool IsDirectory(const std::string& path)
{
    return std::filesystem::is_directory(std::filesystem::u8path(path));
}

// path with every '/' turned into '\', as CRukFile names files in its texts.
inline std::string Backslashed(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

}  // namespace files_test
