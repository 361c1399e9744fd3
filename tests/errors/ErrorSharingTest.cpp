// Message substitutions and handles shared between threads.
#include "Errors/SubstMsgErr.h"
#include "Errors/XTOOErrors.h"
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string WsaTextOnThisThread(int code)
{
    plat::WSASetLastError(code);
    return XTOOWsaErr().GetText();
}

TEST(MsgSubstitution, ReplacesTheTextOnItsThreadAndCodeOnly)
{
    const std::string normal = WsaTextOnThisThread(10061);
    const XTOOSockErr replacement("replacement", nullptr, nullptr, 9999);
    RukAddMsgSubstitution(10061, replacement);

    EXPECT_EQ(WsaTextOnThisThread(10061), "replacement Connection is closed by remote host");
    // The socket-error prefix still goes in front of the substituted text.
    EXPECT_EQ(std::string(XTOOSockErr("send ()", nullptr, nullptr, 10061).GetText()),
              "send () replacement Connection is closed by remote host");
    // Another code on this thread, and the same code on another thread, keep their own texts.
    EXPECT_EQ(WsaTextOnThisThread(9999), "Connection is closed by remote host");
    std::string otherThread;
    std::thread([&] { otherThread = WsaTextOnThisThread(10061); }).join();
    EXPECT_EQ(otherThread, normal);

    EXPECT_EQ(RukRemoveMsgSubstitution(10061), 1);
    EXPECT_EQ(RukRemoveMsgSubstitution(10061), 0);
    EXPECT_EQ(WsaTextOnThisThread(10061), normal);
}

TEST(MsgSubstitution, ApplyLeavesBodyAloneWithoutEntry)
{
    EXPECT_EQ(WsaTextOnThisThread(9999), "Connection is closed by remote host");
    EXPECT_EQ(RukRemoveMsgSubstitution(12345), 0);
}

// Handles that share one body are copied, assigned and dropped from several threads at once;
// the body's count must come back to exactly the one reference of the original.
TEST(ErrorHandleConcurrency, CopiesFromSeveralThreads)
{
    const XTOOSockErr original("send ()", nullptr, nullptr, 9999);
    const XTOOSockErr other("recv ()", nullptr, nullptr, 0);
    XTOOError::XTOOBaseErrorImp* body = original.GetImp();
    const int kThreads = 4;
    // Every copy takes a kernel mutex, which is slow under emulation; a few thousand suffice.
    const int kRounds = 2000;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            XTOOError kept;
            for (int i = 0; i < kRounds; ++i) {
                XTOOSockErr copy(original);
                kept = (i % 2 == 0) ? static_cast<const XTOOError&>(copy) : static_cast<const XTOOError&>(other);
                if (std::string(copy.GetText()) != "send () Connection is closed by remote host")
                    mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(body->RefCount(), 1);
    EXPECT_EQ(other.GetImp()->RefCount(), 1);
}

// Errors composed on several threads at once each take their own thread's last Winsock code.
TEST(ErrorHandleConcurrency, EachThreadComposesFromItsOwnCode)
{
    const int codes[] = {10054, 10061, 9999, 0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int code : codes) {
        threads.emplace_back([code, &wrong] {
            for (int i = 0; i < 100; ++i) {
                plat::WSASetLastError(code);
                XTOOWsaErr error;
                if (error.GetCode() != code)
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
