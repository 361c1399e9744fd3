// The POSIX backend's file handles: a handle closed by another thread while a ReadFile or
// WriteFile on it is still running keeps its descriptor until the call ends, as a Windows file
// object lives until its last call ends. Were the descriptor closed under the call, a file opened
// meanwhile could take its number and be read or written in its place.
#include "platform/plat.h"
#include "posix_kernel_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::basic_string<WCHAR> Wide(const std::string& text)
{
    return std::basic_string<WCHAR>(text.begin(), text.end());
}

// Whether thread tid of this process is blocked in the system call number.
bool BlockedIn(long tid, long number)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long current = -1;
    return (in >> current) && current == number;
}

// Whether the descriptor is open.
bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// A FIFO in a fresh folder, removed at the end; m_Keeper holds both of its ends open (read and
// write), so that opening either end never blocks and the pipe stays alive.
class FileHandleLifetime : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/nettest-fifo-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_Folder = folder;
        m_Path = m_Folder + "/pipe";
        ASSERT_EQ(::mkfifo(m_Path.c_str(), 0600), 0);
        m_Keeper = ::open(m_Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_Keeper, 0);
    }
    void TearDown() override
    {
        if (m_Keeper >= 0)
            ::close(m_Keeper);
        ::unlink(m_Path.c_str());
        ::rmdir(m_Folder.c_str());
    }

    std::string m_Folder, m_Path;
    int m_Keeper = -1;
};

TEST_F(FileHandleLifetime, AHandleClosedDuringAReadOrWriteKeepsItsDescriptorUntilTheCallEnds)
{
    struct Case {
        const char* what;
        DWORD access;
        long syscall;
    };
    const Case cases[] = {{"ReadFile on an empty pipe", GENERIC_READ, SYS_read},
                          {"WriteFile to a full pipe", GENERIC_WRITE, SYS_write}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool reading = c.access == GENERIC_READ;
        HANDLE file = plat::CreateFileW(Wide(m_Path).c_str(), c.access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << plat::GetLastError();
        std::shared_ptr<plat::posix::KernelObject> object = plat::posix::LookupHandle(file);
        ASSERT_TRUE(object);
        const int fd = object->m_Fd;
        object.reset();
        if (!reading) {
            // Fill the pipe through the keeper, so that the next write blocks.
            std::vector<char> block(65536, 'f');
            while (::write(m_Keeper, block.data(), block.size()) > 0) {
            }
            ASSERT_EQ(errno, EAGAIN);
        }

        std::atomic<long> tid{0};
        std::atomic<bool> ended{false};
        BOOL ok = FALSE;
        DWORD done = 0;
        char buffer[4] = {};
        std::thread caller([&] {
            tid = ::syscall(SYS_gettid);
            ok = reading ? plat::ReadFile(file, buffer, sizeof buffer, &done, nullptr)
                         : plat::WriteFile(file, "data", 4, &done, nullptr);
            ended = true;
        });
        // Ends the call: data for the reader, room for the writer.
        auto unblock = [&] {
            if (reading) {
                EXPECT_EQ(::write(m_Keeper, "data", 4), 4);
            } else {
                std::vector<char> drain(65536);
                while (::read(m_Keeper, drain.data(), drain.size()) > 0) {
                }
            }
        };
        bool blocked = false;
        for (int i = 0; i < 10000 && !blocked; ++i) {
            if (tid.load() != 0 && BlockedIn(tid.load(), c.syscall))
                blocked = true;
            else
                ::usleep(1000);
        }
        if (!blocked) {
            unblock();
            caller.join();
            plat::CloseHandle(file);
            GTEST_SKIP() << "the calling thread was not seen blocked in its call";
        }

        EXPECT_TRUE(plat::CloseHandle(file));
        EXPECT_TRUE(IsOpen(fd)) << "closed under the running call";
        EXPECT_FALSE(ended.load());
        unblock();
        caller.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(done, 4u);
        if (reading) {
            EXPECT_EQ(std::string(buffer, 4), "data");
        }
        EXPECT_FALSE(IsOpen(fd)) << "the descriptor is closed once the call has ended";
        // Empty the pipe for the next case.
        char rest[8];
        while (::read(m_Keeper, rest, sizeof rest) > 0) {
        }
    }
}

}  // namespace

// The final path of an open file that another program has since renamed a file over (as a second
// run writing the same document does) is the name it had, not the system's "NAME (deleted)".
TEST(FileFinalPath, AFileReplacedWhileOpenKeepsTheNameItHad)
{
    char folder[] = "/tmp/nettest-final-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/doc.json", other = std::string(folder) + "/other";
    for (const std::string& name : {path, other})
        std::ofstream(name) << "{}";
    HANDLE file = plat::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    WCHAR found[4096];
    const DWORD length = plat::GetFinalPathNameByHandleW(file, found, 4096, 0);
    EXPECT_EQ(std::basic_string<WCHAR>(found, length), Wide(path));
    EXPECT_TRUE(plat::CloseHandle(file));
    ::unlink(path.c_str());
    ::rmdir(folder);
}
