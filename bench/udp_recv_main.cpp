// The UDP receive measurement for targets built without Google Benchmark (the Windows cross
// build): runs the same measurement, with 3000 datagrams and a window of 8 (each datagram costs
// about a millisecond under Wine), and prints one line per payload size.
#include "udp_recv_run.h"

#include <cstdio>

int main()
{
    const int payloads[] = {9, 512, 1400};
    for (int payload : payloads) {
        int64_t received = 0;
        int64_t lost = 0;
        double seconds = 0.0;
        for (int i = 0; i < 3; ++i) {
            UdpReceiveResult result = RunUdpReceive(3000, payload, 8);
            received += result.received;
            lost += result.lost;
            seconds += result.seconds;
        }
        printf("BM_UdpReceiveAndCount/%d  datagrams=%lld lost=%lld time=%.3f s  datagrams_per_second=%.0f\n", payload,
               (long long)received, (long long)lost, seconds, seconds > 0 ? received / seconds : 0.0);
    }
    return 0;
}
