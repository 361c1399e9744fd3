// The Server[:Port] split of the TCP client's server text, which needs no resolver.
#include "socket2/RukResolve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(SplitHostPort, LiteralAddressesAndHostParts)
{
    const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        const char* text;
        bool literal;
        const char* host;  // when not literal
        int port;          // 99 is the default handed in
    } cases[] = {
        {"[::1]:2323", true, nullptr, 2323},
        {"[::1]", true, nullptr, 99},
        {"::1", true, nullptr, 99},
        {"[::1]:abc", true, nullptr, 0},
        {"[::1]:70001", true, nullptr, 70001 & 0xFFFF},
        {"localhost", false, "localhost", 99},
        {"host:abc", false, "host", 0},
        {"host:23", false, "host", 23},
        {"192.0.2.1:80", false, "192.0.2.1", 80},
        {":80", false, "", 80},
        {"a:b:c:7", false, "a:b:c", 7},
        {"", false, "", 99},
        {nullptr, false, "", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        unsigned char address[16];
        std::memset(address, 0xAA, sizeof address);
        uint16_t port = 99;
        CRukString host("untouched");
        EXPECT_EQ(SplitHostPort(c.text, address, &port, &host), c.literal);
        EXPECT_EQ(port, c.port);
        if (c.literal) {
            EXPECT_EQ(std::memcmp(address, kLoopback, 16), 0);
            EXPECT_STREQ(host.Text(), "untouched");
        } else {
            EXPECT_EQ(std::string(host.Text(), size_t(host.Length())), c.host);
            EXPECT_EQ(address[0], 0xAA);
        }
    }
}
