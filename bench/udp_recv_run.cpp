#include "udp_recv_run.h"

#include "socket2/CRukFdSockets.h"
#include "socket2/CRukSockThread.h"
#include "socket2/CRukSocketLibrary.h"
#include "socket2/CRukUdpSocket.h"

#include "platform/plat.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The server under test: takes one datagram per read event, as the program's tools do, and
// counts it.
class CCountingUdpServer : public CRukUdpServer {
public:
    CCountingUdpServer(CRukFdSockets* registry, std::atomic<int64_t>* counter)
        : CRukUdpServer(registry, 0), m_pCounter(counter) {}

    int Notify_Read() override
    {
        RecvFrom(m_Buffer, sizeof(m_Buffer));
        m_pCounter->fetch_add(1, std::memory_order_release);
        return 0;
    }

private:
    std::atomic<int64_t>* m_pCounter;
    char m_Buffer[10240];
};

uint16_t ToNet16(uint16_t value)
{
    const uint8_t bytes[2] = {(uint8_t)(value >> 8), (uint8_t)value};
    uint16_t result;
    memcpy(&result, bytes, 2);
    return result;
}

uint16_t FromNet16(uint16_t value)
{
    uint8_t bytes[2];
    memcpy(bytes, &value, 2);
    return (uint16_t)((bytes[0] << 8) | bytes[1]);
}

}  // namespace

UdpReceiveResult RunUdpReceive(int64_t datagrams, int payloadBytes, int window)
{
    UdpReceiveResult result = {0, 0, 0.0};
    CRukSocketLibrary library;
    CRukSocketLibrary::SetInstance(&library);
    {
        std::atomic<int64_t> counted(0);
        CRukSockThread thread;
        CCountingUdpServer* server = new CCountingUdpServer(thread.GetSockets(), &counted);
        sockaddr_in to;
        memset(&to, 0, sizeof(to));
        int length = sizeof(to);
        plat::getsockname(server->m_Socket, (sockaddr*)&to, &length);
        const uint16_t port = FromNet16(to.sin_port);
        if (!thread.Create())
            throw std::runtime_error("socket thread not started");

        SOCKET sender = plat::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        memset(&to, 0, sizeof(to));
        to.sin_family = AF_INET;
        to.sin_port = ToNet16(port);
        const uint8_t loopback[4] = {127, 0, 0, 1};
        memcpy(&to.sin_addr, loopback, 4);
        std::vector<char> payload((size_t)payloadBytes, 'd');

        Clock::time_point start = Clock::now();
        int64_t sent = 0;
        while (sent < datagrams) {
            // Stay within the window; a datagram that does not arrive within 200 ms is lost.
            Clock::time_point waitStart = Clock::now();
            while (sent - counted.load(std::memory_order_acquire) - result.lost >= window) {
                if (Clock::now() - waitStart > std::chrono::milliseconds(200)) {
                    result.lost += sent - counted.load(std::memory_order_acquire) - result.lost;
                    break;
                }
                std::this_thread::yield();
            }
            plat::sendto(sender, payload.data(), payloadBytes, 0, (const sockaddr*)&to, sizeof(to));
            ++sent;
        }
        Clock::time_point waitStart = Clock::now();
        while (counted.load(std::memory_order_acquire) + result.lost < sent &&
               Clock::now() - waitStart < std::chrono::milliseconds(500))
            std::this_thread::yield();
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.received = counted.load(std::memory_order_acquire);
        result.lost = sent - result.received;
        plat::closesocket(sender);
        // The thread's destructor ends it and deletes the server.
    }
    CRukSocketLibrary::SetInstance(nullptr);
    return result;
}
