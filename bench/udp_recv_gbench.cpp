// Datagrams per second that one UDP socket in a running registry receives and counts on IPv4
// loopback, for a few payload sizes.
#include "udp_recv_run.h"

#include <benchmark/benchmark.h>

static void BM_UdpReceiveAndCount(benchmark::State& state)
{
    const int payload = (int)state.range(0);
    int64_t received = 0;
    int64_t lost = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        UdpReceiveResult result = RunUdpReceive(20000, payload, 64);
        state.SetIterationTime(result.seconds);
        received += result.received;
        lost += result.lost;
        seconds += result.seconds;
    }
    state.SetItemsProcessed(received);
    state.counters["datagrams_per_second"] = benchmark::Counter((double)received / seconds);
    state.counters["lost"] = benchmark::Counter((double)lost);
}
BENCHMARK(BM_UdpReceiveAndCount)
    ->Arg(9)
    ->Arg(512)
    ->Arg(1400)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
