#include "udp_recv_run.h"

#include "socket2/CRukFdSockets.h"
#include "socket2/CRukSockThread.h"
#include "sk2add/CRukSocketLibrary.h"
#include "socket2/CRukUdpSocket.h"

#include "platform/plat.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the sender and the server share: the count, and the count the sender waits for.
struct Progress {
    std::atomic<int64_t> counted{0};
    std::atomic<int64_t> wakeAt{-1};
    std::mutex lock;
    std::condition_variable changed;
};

// The server under test: takes one datagram per read event, as the program's tools do, and
// counts it; wakes the sender when the count reaches what the sender waits for.
class CCountingUdpServer : public CRukUdpServer {
public:
    CCountingUdpServer(CRukFdSockets* registry, Progress* progress) : CRukUdpServer(registry, 0), m_pProgress(progress)
    {
    }

    int Notify_Read() override
    {
        RecvFrom(m_Buffer, sizeof(m_Buffer));
        int64_t now = m_pProgress->counted.fetch_add(1) + 1;
        if (now == m_pProgress->wakeAt.load()) {
            std::lock_guard<std::mutex> hold(m_pProgress->lock);
            m_pProgress->changed.notify_one();
        }
        return 0;
    }

private:
    Progress* m_pProgress;
    char m_Buffer[10240];
};

}  // namespace

UdpReceiveResult RunUdpReceive(int64_t datagrams, int payloadBytes, int window)
{
    UdpReceiveResult result = {0, 0, 0.0};
    CRukSocketLibrary library;
    CRukSocketLibrary::SetInstance(&library);
    {
        Progress progress;
        std::atomic<int64_t>& counted = progress.counted;
        CRukSockThread thread;
        CCountingUdpServer* server = new CCountingUdpServer(thread.GetSockets(), &progress);
        sockaddr_in to;
        memset(&to, 0, sizeof(to));
        int length = sizeof(to);
        plat::getsockname(server->m_Socket, (sockaddr*)&to, &length);
        const uint16_t port = ntohs(to.sin_port);
        if (!thread.Create())
            throw std::runtime_error("socket thread not started");

        SOCKET sender = plat::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        memset(&to, 0, sizeof(to));
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        const uint8_t loopback[4] = {127, 0, 0, 1};
        memcpy(&to.sin_addr, loopback, 4);
        std::vector<char> payload((size_t)payloadBytes, 'd');

        Clock::time_point start = Clock::now();
        int64_t sent = 0;
        while (sent < datagrams) {
            // Stay within the window: when it is full, sleep until half of it has been counted.
            // A datagram that has not arrived 200 ms later is taken as lost.
            if (sent - counted.load() - result.lost >= window) {
                const int64_t target = sent - result.lost - window / 2;
                std::unique_lock<std::mutex> hold(progress.lock);
                progress.wakeAt.store(target);
                if (!progress.changed.wait_for(hold, std::chrono::milliseconds(200),
                                               [&] { return counted.load() >= target; }))
                    result.lost = sent - counted.load();
                progress.wakeAt.store(-1);
            }
            plat::sendto(sender, payload.data(), payloadBytes, 0, (const sockaddr*)&to, sizeof(to));
            ++sent;
        }
        {
            std::unique_lock<std::mutex> hold(progress.lock);
            progress.wakeAt.store(sent - result.lost);
            progress.changed.wait_for(hold, std::chrono::milliseconds(2000),
                                      [&] { return counted.load() >= sent - result.lost; });
        }
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.received = counted.load();
        result.lost = sent - result.received;
        plat::closesocket(sender);
        // The thread's destructor ends it and deletes the server.
    }
    CRukSocketLibrary::SetInstance(nullptr);
    return result;
}
