// Helpers of the socket framework tests: a library context per test, a loopback datagram socket
// that records its callbacks, and a plain sender.
#pragma once

#include "Errors/XTOOSockErr.h"
#include "socket2/CRukFdSockets.h"
#include "socket2/CRukSocket.h"
#include "socket2/CRukSocketLibrary.h"
#include "socket2/CRukSocketTimer.h"
#include "threads/RukClock.h"

#include "platform/plat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fwtest {

// Builds and publishes a socket library context for one test and takes it down afterwards.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_Library.reset(new CRukSocketLibrary());
        CRukSocketLibrary::SetInstance(m_Library.get());
    }
    void TearDown() override {
        CRukSocketLibrary::SetInstance(nullptr);
        m_Library.reset();
    }
    CRukSocketLibrary* Library() { return m_Library.get(); }

    std::unique_ptr<CRukSocketLibrary> m_Library;
};

// Starts Winsock for tests that need sockets but no library context.
class WinsockFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(0, plat::WSAStartup(0x0202, &data));
    }
    void TearDown() override { plat::WSACleanup(); }
};

// Milliseconds elapsed since `start`.
inline long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

inline void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A datagram socket bound to 127.0.0.1 on a system-chosen port. Every callback appends
// "<name>:<callback>" to a shared log and returns what its hook returns (0 without a hook).
// Registers itself unless told otherwise.
class CTestUdpSocket : public CRukSocket {
public:
    CTestUdpSocket(CRukFdSockets* registry, std::string name, std::vector<std::string>* log,
                   bool registerNow = true)
        : CRukSocket(registry, AF_INET, SOCK_DGRAM, IPPROTO_UDP), m_Name(std::move(name)), m_pLog(log) {
        sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (plat::bind(m_Socket, (const sockaddr*)&address, sizeof(address)) != 0) RaiseNamedError("bind()");
        int length = sizeof(address);
        plat::getsockname(m_Socket, (sockaddr*)&address, &length);
        m_Port = ntohs(address.sin_port);
        if (registerNow) registry->AddSocket(this);
    }
    ~CTestUdpSocket() override {
        if (m_pDestroyed) ++*m_pDestroyed;
    }

    int Notify_Read() override { return Call("read", m_OnRead); }
    int Notify_Write() override { return Call("write", m_OnWrite); }
    int Notify_Error() override {
        m_LastError = plat::WSAGetLastError();
        return Call("error", m_OnError);
    }

    // Reads one datagram; its length, or -1.
    int ReadOne() {
        char buffer[2048];
        return plat::recv(m_Socket, buffer, sizeof(buffer), 0);
    }

    // The name used in the log.
    std::string m_Name;
    // The shared log; null for none.
    std::vector<std::string>* m_pLog;
    // Hooks deciding each callback's change word.
    std::function<int()> m_OnRead, m_OnWrite, m_OnError;
    // The bound port.
    uint16_t m_Port = 0;
    // The thread's last socket error seen by Notify_Error.
    int m_LastError = 0;
    // Counts destructions when set.
    std::atomic<int>* m_pDestroyed = nullptr;

private:
    int Call(const char* what, const std::function<int()>& hook) {
        if (m_pLog) m_pLog->push_back(m_Name + ":" + what);
        return hook ? hook() : 0;
    }
};

// Sends a datagram from a throw-away socket to 127.0.0.1:port.
inline void SendDatagram(uint16_t port, const char* text) {
    SOCKET s = plat::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(INVALID_SOCKET, s);
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    int sent = plat::sendto(s, text, (int)strlen(text) + 1, 0, (const sockaddr*)&to, sizeof(to));
    EXPECT_EQ((int)strlen(text) + 1, sent);
    plat::closesocket(s);
}

// A timer that runs a function when it fires.
class CFnTimer : public CRukSocketTimer {
public:
    explicit CFnTimer(CRukFdSockets* registry, std::function<void()> fn = nullptr)
        : CRukSocketTimer(registry), m_Fn(std::move(fn)) {}
    ~CFnTimer() override { Detach(); }
    void OnTimer() override {
        ++m_Fired;
        if (m_Fn) m_Fn();
    }
    std::function<void()> m_Fn;
    int m_Fired = 0;
};

}  // namespace fwtest
