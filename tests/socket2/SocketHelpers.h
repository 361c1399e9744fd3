// Helpers of the socket tests (framework, UDP, TCP and name resolution): library contexts per
// test, a registry that the test thread pumps itself (bounded in time), a loopback datagram socket
// that records its callbacks, a plain sender, a timer that runs a function, a loopback TCP listener
// made of plain platform calls, and byte-order helpers that do not depend on the platform's own.
#pragma once

#include "Errors/XTOOErrors.h"
#include "Errors/XTOOSockErr.h"
#include "sk2add/CRukSocketLibrary.h"
#include "socket2/CRukFdSockets.h"
#include "socket2/CRukSocket.h"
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

namespace sktest {

using Clock = std::chrono::steady_clock;

inline long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline uint16_t Net16(uint16_t v)
{
    const uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    uint16_t r;
    memcpy(&r, b, 2);
    return r;
}

inline uint16_t Host16(uint16_t v)
{
    uint8_t b[2];
    memcpy(b, &v, 2);
    return (uint16_t)((b[0] << 8) | b[1]);
}

inline uint32_t Host32(uint32_t v)
{
    uint8_t b[4];
    memcpy(b, &v, 4);
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

// The 16 bytes of ::1.
inline const uint8_t* Loopback6()
{
    static const uint8_t address[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address;
}

// 127.0.0.1 in host order.
const uint32_t kLoopback4 = 0x7F000001u;

// The text an XTOOSockErr with this where-text and code has (no socket, no name).
inline std::string SockErrText(const char* where, int code)
{
    return XTOOSockErr(where, nullptr, nullptr, code).GetText();
}

// A library context for one test, and a registry without a thread that the test pumps.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Library.reset(new CRukSocketLibrary());
        CRukSocketLibrary::SetInstance(m_Library.get());
        m_Registry.reset(new CRukFdSockets(nullptr));
        // Short waits, so that a pump loop checks its condition often.
        m_Registry->SetWaitTimeout(0, 20000);
    }
    void TearDown() override
    {
        if (m_Registry) {
            m_Registry->DeleteAllSockets();
            m_Registry.reset();
        }
        // The library's threads still run while it is destroyed: its lock stays published until
        // they have ended, as in the run.
        m_Library.reset();
        CRukSocketLibrary::SetInstance(nullptr);
    }

    // Runs wait-and-dispatch steps until done() holds or the time is up; whether it held.
    bool PumpUntil(const std::function<bool()>& done, int maxMs = 5000, bool fireTimers = true)
    {
        Clock::time_point start = Clock::now();
        while (!done()) {
            if (MsSince(start) > maxMs)
                return false;
            if (m_Registry->WaitAndDispatch() < 0)
                return false;
            if (fireTimers)
                m_Registry->FireTimers();
        }
        return true;
    }

    // Runs wait-and-dispatch steps for about ms milliseconds.
    // Like PumpUntil, but no timer fires: what happens is the dispatch's own doing.
    bool DispatchUntil(const std::function<bool()>& done, int maxMs = 5000) { return PumpUntil(done, maxMs, false); }

    void PumpFor(int ms)
    {
        Clock::time_point start = Clock::now();
        while (MsSince(start) < ms) {
            m_Registry->WaitAndDispatch();
            m_Registry->FireTimers();
        }
    }

    std::unique_ptr<CRukSocketLibrary> m_Library;
    std::unique_ptr<CRukFdSockets> m_Registry;
};

// A TCP listener on loopback ([::1], or 127.0.0.1 for AF_INET) with a system-chosen port, made of
// plain platform calls.
class Listener6 {
public:
    explicit Listener6(int family = AF_INET6)
    {
        m_Socket = plat::socket(family, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in6 address6;
        sockaddr_in address4;
        memset(&address6, 0, sizeof(address6));
        memset(&address4, 0, sizeof(address4));
        address6.sin6_family = AF_INET6;
        memcpy(&address6.sin6_addr, Loopback6(), 16);
        address4.sin_family = AF_INET;
        address4.sin_addr.s_addr = htonl(kLoopback4);
        const bool v6 = family == AF_INET6;
        sockaddr* address = v6 ? (sockaddr*)&address6 : (sockaddr*)&address4;
        int length = v6 ? (int)sizeof(address6) : (int)sizeof(address4);
        EXPECT_EQ(0, plat::bind(m_Socket, address, length));
        EXPECT_EQ(0, plat::listen(m_Socket, 4));
        plat::getsockname(m_Socket, address, &length);
        m_Port = Host16(v6 ? address6.sin6_port : address4.sin_port);
    }
    ~Listener6()
    {
        if (m_Peer != INVALID_SOCKET)
            plat::closesocket(m_Peer);
        plat::closesocket(m_Socket);
    }
    // Accepts the pending connection (blocking); the peer socket stays in m_Peer.
    SOCKET Accept()
    {
        m_Peer = plat::accept(m_Socket, nullptr, nullptr);
        return m_Peer;
    }
    // Closes the accepted peer.
    void ClosePeer()
    {
        plat::closesocket(m_Peer);
        m_Peer = INVALID_SOCKET;
    }

    SOCKET m_Socket = INVALID_SOCKET;
    SOCKET m_Peer = INVALID_SOCKET;
    uint16_t m_Port = 0;
};

// A [::1] port on which nothing listens (bound once, then released).
inline uint16_t FreePort6()
{
    Listener6 listener;
    return listener.m_Port;
}

// Builds and publishes a socket library context for one test and takes it down afterwards.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Library.reset(new CRukSocketLibrary());
        CRukSocketLibrary::SetInstance(m_Library.get());
    }
    void TearDown() override
    {
        // The library's threads still run while it is destroyed: its lock stays published until
        // they have ended, as in the run.
        m_Library.reset();
        CRukSocketLibrary::SetInstance(nullptr);
    }
    CRukSocketLibrary* Library() { return m_Library.get(); }

    std::unique_ptr<CRukSocketLibrary> m_Library;
};

// Starts Winsock for tests that need sockets but no library context.
class WinsockFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(0, plat::WSAStartup(0x0202, &data));
    }
    void TearDown() override { plat::WSACleanup(); }
};

// A datagram socket bound to 127.0.0.1 on a system-chosen port. Every callback appends
// "<name>:<callback>" to a shared log and returns what its hook returns (0 without a hook).
// Registers itself unless told otherwise.
class CTestUdpSocket : public CRukSocket {
public:
    CTestUdpSocket(CRukFdSockets* registry, std::string name, std::vector<std::string>* log, bool registerNow = true)
        : CRukSocket(registry, AF_INET, SOCK_DGRAM, IPPROTO_UDP), m_Name(std::move(name)), m_pLog(log)
    {
        sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (plat::bind(m_Socket, (const sockaddr*)&address, sizeof(address)) != 0)
            RaiseNamedError("bind()");
        int length = sizeof(address);
        plat::getsockname(m_Socket, (sockaddr*)&address, &length);
        m_Port = ntohs(address.sin_port);
        if (registerNow)
            registry->AddSocket(this);
    }
    ~CTestUdpSocket() override
    {
        if (m_pDestroyed)
            ++*m_pDestroyed;
    }

    int Notify_Read() override { return Call("read", m_OnRead); }
    int Notify_Write() override { return Call("write", m_OnWrite); }
    int Notify_Error() override
    {
        m_LastError = plat::WSAGetLastError();
        return Call("error", m_OnError);
    }

    // Reads one datagram; its length, or -1.
    int ReadOne()
    {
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
    int Call(const char* what, const std::function<int()>& hook)
    {
        if (m_pLog)
            m_pLog->push_back(m_Name + ":" + what);
        return hook ? hook() : 0;
    }
};

// Sends a datagram from a throw-away socket to 127.0.0.1:port.
inline void SendDatagram(uint16_t port, const char* text)
{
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
        : CRukSocketTimer(registry), m_Fn(std::move(fn))
    {
    }
    ~CFnTimer() override { Detach(); }
    void OnTimer() override
    {
        ++m_Fired;
        if (m_Fn)
            m_Fn();
    }
    std::function<void()> m_Fn;
    int m_Fired = 0;
};

}  // namespace sktest
