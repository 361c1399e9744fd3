// The UDP receive measurement shared by the benchmark front ends: one CRukUdpServer in the
// registry of a running CRukSockThread receives and counts datagrams that a plain socket on the
// calling thread sends to it over IPv4 loopback.
#pragma once

#include <cstdint>

struct UdpReceiveResult {
    // Datagrams the server received and counted.
    int64_t received;
    // Datagrams taken as lost (no answer within the window's time-out); 0 normally.
    int64_t lost;
    // Wall time from the first send to the last datagram counted, in seconds.
    double seconds;
};

// Sends `datagrams` datagrams of `payloadBytes` bytes, never more than `window` ahead of what the
// server has counted (so that the socket buffer never overflows), and returns the counts.
// Builds and takes down its own socket library context; call it with none published.
UdpReceiveResult RunUdpReceive(int64_t datagrams, int payloadBytes, int window);
