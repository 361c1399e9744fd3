// The POSIX backend's input reader: a pipe whose writer is idle never blocks the reading thread,
// the notice comes once the writer gives bytes or ends, and closing the reader ends its watcher
// at once and stops its notices; a regular file is read directly, and the kinds of descriptors
// are told apart. The concurrency cases also run under ThreadSanitizer.
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts the reader's notices and lets a test wait for the next one.
struct Notices {
    std::mutex m_Lock;
    std::condition_variable m_Came;
    int m_Count = 0;

    static void Note(void* context)
    {
        Notices* self = static_cast<Notices*>(context);
        std::lock_guard<std::mutex> hold(self->m_Lock);
        ++self->m_Count;
        self->m_Came.notify_all();
    }
    // Waits up to five seconds for more than `seen` notices; the count then.
    int WaitBeyond(int seen)
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        m_Came.wait_for(hold, std::chrono::seconds(5), [&] { return m_Count > seen; });
        return m_Count;
    }
    int Count()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Count;
    }
};

class InputReaderConcurrency : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(m_Pipe), 0); }
    void TearDown() override
    {
        for (int fd : m_Pipe)
            if (fd >= 0)
                ::close(fd);
    }
    void CloseWriter()
    {
        ::close(m_Pipe[1]);
        m_Pipe[1] = -1;
    }

    int m_Pipe[2] = {-1, -1};
    Notices m_Notices;
};

TEST_F(InputReaderConcurrency, AnIdlePipeGivesNothingAtOnceAndTheNoticeComesWithItsBytesAndItsEnd)
{
    EXPECT_EQ(plat::GetInputKind(m_Pipe[0]), plat::eInputStream);
    plat::InputReader* reader = plat::OpenInputReader(m_Pipe[0], &Notices::Note, &m_Notices);
    ASSERT_NE(reader, nullptr);
    char buffer[64];
    EXPECT_EQ(plat::ReadInput(reader, buffer, sizeof buffer), -1);

    ASSERT_EQ(::write(m_Pipe[1], "hello", 5), 5);
    EXPECT_GE(m_Notices.WaitBeyond(0), 1);
    ASSERT_EQ(plat::ReadInput(reader, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    EXPECT_EQ(plat::ReadInput(reader, buffer, sizeof buffer), -1);
    const int before = m_Notices.Count();
    CloseWriter();
    EXPECT_GT(m_Notices.WaitBeyond(before), before);
    EXPECT_EQ(plat::ReadInput(reader, buffer, sizeof buffer), 0);
    plat::CloseInputReader(reader);
}

TEST_F(InputReaderConcurrency, ClosingAWaitingReaderEndsItAtOnceAndNoNoticeFollows)
{
    plat::InputReader* reader = plat::OpenInputReader(m_Pipe[0], &Notices::Note, &m_Notices);
    ASSERT_NE(reader, nullptr);
    char buffer[16];
    EXPECT_EQ(plat::ReadInput(reader, buffer, sizeof buffer), -1);
    const auto start = std::chrono::steady_clock::now();
    plat::CloseInputReader(reader);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The reader had its own copy of the descriptor: the pipe is still open here.
    ASSERT_EQ(::write(m_Pipe[1], "x", 1), 1);
    ::usleep(100000);
    EXPECT_EQ(m_Notices.Count(), 0);
}

TEST(InputReader, ARegularFileIsReadDirectlyAndADirectoryIsNoInput)
{
    char name[] = "/tmp/nettest-input-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(plat::GetInputKind(fd), plat::eInputFile);
    plat::InputReader* reader = plat::OpenInputReader(fd, nullptr, nullptr);
    ASSERT_NE(reader, nullptr);
    char buffer[16];
    EXPECT_EQ(plat::ReadInput(reader, buffer, sizeof buffer), 3);
    EXPECT_EQ(plat::ReadInput(reader, buffer, sizeof buffer), 0);
    plat::CloseInputReader(reader);
    ::close(fd);
    ::unlink(name);

    const int folder = ::open("/tmp", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(plat::GetInputKind(folder), plat::eInputDirectory);
    EXPECT_EQ(plat::OpenInputReader(folder, nullptr, nullptr), nullptr);
    ::close(folder);
    EXPECT_EQ(plat::GetInputKind(-1), plat::eInputNone);
}

}  // namespace
