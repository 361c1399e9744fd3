// The period every tool's timers share.
#pragma once

#include <cstdint>

// Half a second, in microseconds: how often the statistics and progress lines are rewritten, the
// datagram senders send, and the UDP sender waits after its last datagram before it ends.
const int64_t kHalfSecond = 500000;
