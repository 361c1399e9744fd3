// Reading command lines into tool selections, and the usage text.
#include "app/CRukToolSelection.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Host-order IPv4 value of a.b.c.d.
uint32_t V4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

std::string Bytes(const unsigned char* b16)
{
    std::string s;
    char part[4];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(part, sizeof part, "%02x", b16[i]);
        s += part;
    }
    return s;
}

std::string Text(const char* s)
{
    return s ? std::string("'") + s + "'" : "(null)";
}

// Compares every field of two selections, naming the field that differs.
void ExpectSame(const CRukToolSelection& a, const CRukToolSelection& e)
{
    EXPECT_EQ(a.m_tcp.m_present, e.m_tcp.m_present) << "tcp present";
    EXPECT_EQ(Text(a.m_tcp.m_server), Text(e.m_tcp.m_server)) << "tcp server";
    EXPECT_EQ(Text(a.m_tcp.m_input), Text(e.m_tcp.m_input)) << "tcp input";
    EXPECT_EQ(Text(a.m_tcp.m_output), Text(e.m_tcp.m_output)) << "tcp output";

    EXPECT_EQ(a.m_mr.m_present, e.m_mr.m_present) << "mr present";
    EXPECT_EQ(a.m_mr.m_ifIp, e.m_mr.m_ifIp) << "mr IfIp";
    EXPECT_EQ(a.m_mr.m_mcIp, e.m_mr.m_mcIp) << "mr McIp";
    EXPECT_EQ(a.m_mr.m_port, e.m_mr.m_port) << "mr port";
    EXPECT_EQ(a.m_mr.m_quiet, e.m_mr.m_quiet) << "mr quiet";

    EXPECT_EQ(a.m_ms.m_present, e.m_ms.m_present) << "ms present";
    EXPECT_EQ(a.m_ms.m_ifIp, e.m_ms.m_ifIp) << "ms IfIp";
    EXPECT_EQ(a.m_ms.m_mcIp, e.m_ms.m_mcIp) << "ms McIp";
    EXPECT_EQ(a.m_ms.m_port, e.m_ms.m_port) << "ms port";
    EXPECT_EQ(a.m_ms.m_ttl, e.m_ms.m_ttl) << "ms ttl";

    EXPECT_EQ(a.m_mp.m_present, e.m_mp.m_present) << "mp present";
    EXPECT_EQ(a.m_mp.m_ifIp, e.m_mp.m_ifIp) << "mp IfIp";
    EXPECT_EQ(a.m_mp.m_mcIp, e.m_mp.m_mcIp) << "mp McIp";
    EXPECT_EQ(a.m_mp.m_port, e.m_mp.m_port) << "mp port";

    const char* names[] = {"udpr", "udps", "tcpr", "stamps", "stampr"};
    const CRukToolSelection::SUdpTool* actual[] = {&a.m_udpr, &a.m_udps, &a.m_tcpr, &a.m_stamps, &a.m_stampr};
    const CRukToolSelection::SUdpTool* expected[] = {&e.m_udpr, &e.m_udps, &e.m_tcpr, &e.m_stamps, &e.m_stampr};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(actual[i]->m_present, expected[i]->m_present) << names[i] << " present";
        EXPECT_EQ(actual[i]->m_port, expected[i]->m_port) << names[i] << " port";
        EXPECT_EQ(actual[i]->m_ipv6, expected[i]->m_ipv6) << names[i] << " ipv6";
        if (expected[i]->m_ipv6) {
            EXPECT_EQ(Bytes(actual[i]->m_ip6), Bytes(expected[i]->m_ip6)) << names[i] << " ip6";
        } else {
            EXPECT_EQ(actual[i]->m_ip, expected[i]->m_ip) << names[i] << " ip";
        }
        EXPECT_EQ(Text(actual[i]->m_host), Text(expected[i]->m_host)) << names[i] << " host";
    }
    EXPECT_EQ(a.m_options.m_halfClose, e.m_options.m_halfClose) << "--half-close";
    EXPECT_EQ(a.m_options.m_load, e.m_options.m_load) << "load options given";
    EXPECT_EQ(a.m_options.m_count, e.m_options.m_count) << "--count";
    EXPECT_EQ(a.m_options.m_interval, e.m_options.m_interval) << "--interval";
    EXPECT_EQ(a.m_options.m_size, e.m_options.m_size) << "--size";
    EXPECT_EQ(a.m_options.m_rate, e.m_options.m_rate) << "--rate";
    EXPECT_EQ(a.m_options.m_time, e.m_options.m_time) << "--time";
    EXPECT_EQ(Text(a.m_options.m_json), Text(e.m_options.m_json)) << "--json";
}

void SetIPv4(CRukToolSelection::SUdpTool& t, uint32_t ip)
{
    t.m_ipv6 = false;
    t.m_ip = ip;
}

void SetIPv6Last(CRukToolSelection::SUdpTool& t, unsigned char last)
{
    t.m_ipv6 = true;
    std::memset(t.m_ip6, 0, sizeof t.m_ip6);
    t.m_ip6[15] = last;
}

struct Case {
    std::vector<const char*> args;                   // argv[1] onwards
    std::function<void(CRukToolSelection&)> expect;  // changes from the default selection
};

// The arguments as a trace shows them.
std::string Shown(const std::vector<const char*>& args)
{
    std::string line = "command line:";
    for (const char* a : args)
        line += std::string(" [") + a + "]";
    return line;
}

CRukToolSelection Read(const std::vector<const char*>& args)
{
    std::vector<const char*> argv;
    argv.push_back("nettest");
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    return CRukToolSelection::FromCommandLine(int(argv.size() - 1), argv.data());
}

void RunTable(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        CRukToolSelection expected;
        c.expect(expected);
        ExpectSame(Read(c.args), expected);
    }
}

}  // namespace

TEST(ToolSelection, DefaultsOfAnEmptySelection)
{
    CRukToolSelection s;
    EXPECT_FALSE(s.m_tcp.m_present);
    EXPECT_STREQ(s.m_tcp.m_input, "stdin");
    EXPECT_STREQ(s.m_tcp.m_output, "stdout");
    EXPECT_EQ(s.m_mr.m_mcIp, V4(224, 0, 0, 0));
    EXPECT_EQ(s.m_mr.m_port, 6000);
    EXPECT_EQ(s.m_ms.m_ttl, 0);
    EXPECT_EQ(s.m_udpr.m_port, 6000);
    EXPECT_TRUE(s.m_udpr.m_ipv6);
    EXPECT_FALSE(s.m_mr.m_present || s.m_ms.m_present || s.m_mp.m_present || s.m_udpr.m_present || s.m_udps.m_present);
}

TEST(ToolSelection, OptionsAndTheirArguments)
{
    RunTable({
        {{"/xyz"}, [](CRukToolSelection&) {}},
        {{"/"}, [](CRukToolSelection&) {}},
        {{"/MR"}, [](CRukToolSelection&) {}},  // options are case-sensitive
        {{"/udp"}, [](CRukToolSelection&) {}},
        {{"/udpr"}, [](CRukToolSelection& s) { s.m_udpr.m_present = true; }},
        {{"/udpr", "7000", "10.1.2.3"},
         [](CRukToolSelection& s) {
             s.m_udpr.m_present = true;
             s.m_udpr.m_port = 7000;
             SetIPv4(s.m_udpr, V4(10, 1, 2, 3));
         }},
        {{"/udpr", "7000", "0.0.0.0"},
         [](CRukToolSelection& s) {
             s.m_udpr.m_present = true;
             s.m_udpr.m_port = 7000;
         }},
        {{"/udpr", "7000", "000.0.00.0"},
         [](CRukToolSelection& s) {
             s.m_udpr.m_present = true;
             s.m_udpr.m_port = 7000;
         }},
        {{"/udpr", "7000", "1.2.3"},
         [](CRukToolSelection& s) {
             s.m_udpr.m_present = true;
             s.m_udpr.m_port = 7000;
         }},
        {{"/udpr", "7000", "1.2.3.4x"},
         [](CRukToolSelection& s) {
             s.m_udpr.m_present = true;
             s.m_udpr.m_port = 7000;
         }},
        {{"/udpr", "7000", "::1 "},  // not the whole argument
         [](CRukToolSelection& s) {
             s.m_udpr.m_present = true;
             s.m_udpr.m_port = 7000;
         }},
        {{"/udps", "7000", "::1"},
         [](CRukToolSelection& s) {
             s.m_udps.m_present = true;
             s.m_udps.m_port = 7000;
             SetIPv6Last(s.m_udps, 1);
         }},
        {{"/udps", "7000", "[::1]"},
         [](CRukToolSelection& s) {
             s.m_udps.m_present = true;
             s.m_udps.m_port = 7000;
             SetIPv6Last(s.m_udps, 1);
         }},
        {{"/udps", "7000", "[::1]:80"},
         [](CRukToolSelection& s) {
             s.m_udps.m_present = true;
             s.m_udps.m_port = 7000;
             s.m_udps.m_host = "[::1]:80";
         }},
        {{"/udps", "7000", "::ffff:127.0.0.1"},
         [](CRukToolSelection& s) {
             s.m_udps.m_present = true;
             s.m_udps.m_port = 7000;
             const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
             std::memcpy(s.m_udps.m_ip6, mapped, 16);
         }},
        {{"/udps", "7000", "FE80::A"},
         [](CRukToolSelection& s) {
             s.m_udps.m_present = true;
             s.m_udps.m_port = 7000;
             SetIPv6Last(s.m_udps, 0x0a);
             s.m_udps.m_ip6[0] = 0xfe;
             s.m_udps.m_ip6[1] = 0x80;
         }},
        // A sender's Ip that is no address is a host name, looked up when the sender is made.
        {{"/udps", "7000", "host.example"},
         [](CRukToolSelection& s) {
             s.m_udps.m_present = true;
             s.m_udps.m_port = 7000;
             s.m_udps.m_host = "host.example";
         }},
        {{"/udps", "7000", "10.20.30.400"},
         [](CRukToolSelection& s) {
             s.m_udps.m_present = true;
             s.m_udps.m_port = 7000;
             s.m_udps.m_host = "10.20.30.400";
         }},
        {{"/udps", "7000", ""},
         [](CRukToolSelection& s) {
             s.m_udps.m_present = true;
             s.m_udps.m_port = 7000;
             s.m_udps.m_host = "";
         }},
        {{"/udpr/udps", "7000", "localhost"},
         [](CRukToolSelection& s) {
             s.m_udpr.m_present = s.m_udps.m_present = true;
             s.m_udpr.m_port = s.m_udps.m_port = 7000;
             s.m_udps.m_host = "localhost";
         }},
        {{"/udpr/udps", "7000", "127.0.0.1"},
         [](CRukToolSelection& s) {
             for (auto* t : {&s.m_udpr, &s.m_udps}) {
                 t->m_present = true;
                 t->m_port = 7000;
                 SetIPv4(*t, V4(127, 0, 0, 1));
             }
         }},
        {{"/udps/udpr", "8000"},
         [](CRukToolSelection& s) {
             s.m_udpr.m_present = s.m_udps.m_present = true;
             s.m_udpr.m_port = s.m_udps.m_port = 8000;
         }},
        {{"/mr", "bad", "239.1.1.1"},
         [](CRukToolSelection& s) {
             s.m_mr.m_present = true;
             s.m_mr.m_mcIp = V4(239, 1, 1, 1);
         }},
        {{"/mr", "10.0.0.5", "bad", "7000"},
         [](CRukToolSelection& s) {
             s.m_mr.m_present = true;
             s.m_mr.m_ifIp = V4(10, 0, 0, 5);
             s.m_mr.m_port = 7000;
         }},
        {{"/mr", "10.0.0.5 ", "239.1.1.1 "},  // trailing blanks: not dotted quads
         [](CRukToolSelection& s) { s.m_mr.m_present = true; }},
        {{"/ms"}, [](CRukToolSelection& s) { s.m_ms.m_present = true; }},
        {{"/ms", "10.0.0.5", "239.1.1.1", "7000", "3"},
         [](CRukToolSelection& s) {
             s.m_ms.m_present = true;
             s.m_ms.m_ifIp = V4(10, 0, 0, 5);
             s.m_ms.m_mcIp = V4(239, 1, 1, 1);
             s.m_ms.m_port = 7000;
             s.m_ms.m_ttl = 3;
         }},
        {{"/ms", "0.0.0.0", "224.0.0.1", "x", "-1"},
         [](CRukToolSelection& s) {
             s.m_ms.m_present = true;
             s.m_ms.m_mcIp = V4(224, 0, 0, 1);
             s.m_ms.m_ttl = -1;
         }},
        {{"/ms", "a", "b", "c", "ttl"}, [](CRukToolSelection& s) { s.m_ms.m_present = true; }},
        {{"/mp", "10.0.0.5", "239.1.1.1", "70000"},
         [](CRukToolSelection& s) {
             s.m_mp.m_present = true;
             s.m_mp.m_ifIp = V4(10, 0, 0, 5);
             s.m_mp.m_mcIp = V4(239, 1, 1, 1);
             s.m_mp.m_port = 70000;
         }},
        {{"/mr/ms", "10.0.0.5", "239.1.1.1", "7000", "5"},
         [](CRukToolSelection& s) {
             s.m_mr.m_present = s.m_ms.m_present = true;
             s.m_mr.m_ifIp = s.m_ms.m_ifIp = V4(10, 0, 0, 5);
             s.m_mr.m_mcIp = s.m_ms.m_mcIp = V4(239, 1, 1, 1);
             s.m_mr.m_port = s.m_ms.m_port = 7000;
             s.m_ms.m_ttl = 5;
         }},
        // Every option in one argument; the UDP tools read B as their port and C as their Ip.
        {{"/mr/ms/mp/udpr/udps", "7", "1.2.3.4", "9"},
         [](CRukToolSelection& s) {
             s.m_mr.m_present = s.m_ms.m_present = s.m_mp.m_present = true;
             s.m_mr.m_mcIp = s.m_ms.m_mcIp = s.m_mp.m_mcIp = V4(1, 2, 3, 4);
             s.m_mr.m_port = s.m_ms.m_port = s.m_mp.m_port = 9;
             for (auto* t : {&s.m_udpr, &s.m_udps}) {
                 t->m_present = true;
                 t->m_port = 7;
                 SetIPv4(*t, V4(1, 2, 3, 4));
             }
         }},
        // Options may sit anywhere in A, behind other text.
        {{"x/udpr"},
         [](CRukToolSelection& s) {
             s.m_tcp.m_present = true;
             s.m_tcp.m_server = "x/udpr";
             s.m_udpr.m_present = true;
         }},
        {{"/zz/mp"}, [](CRukToolSelection& s) { s.m_mp.m_present = true; }},
        // The TCP receiver reads B and C as the UDP receiver does; neither is taken for the other.
        {{"/tcpr"}, [](CRukToolSelection& s) { s.m_tcpr.m_present = true; }},
        {{"/tcpr", "7000", "10.1.2.3"},
         [](CRukToolSelection& s) {
             s.m_tcpr.m_present = true;
             s.m_tcpr.m_port = 7000;
             SetIPv4(s.m_tcpr, V4(10, 1, 2, 3));
         }},
        {{"/tcpr", "7000", "0.0.0.0"},
         [](CRukToolSelection& s) {
             s.m_tcpr.m_present = true;
             s.m_tcpr.m_port = 7000;
         }},
        {{"/tcpr", "7000", "::1"},
         [](CRukToolSelection& s) {
             s.m_tcpr.m_present = true;
             s.m_tcpr.m_port = 7000;
             SetIPv6Last(s.m_tcpr, 1);
         }},
        {{"/udpr/tcpr", "7000"},
         [](CRukToolSelection& s) {
             s.m_udpr.m_present = s.m_tcpr.m_present = true;
             s.m_udpr.m_port = s.m_tcpr.m_port = 7000;
         }},
        {{"/tcp"}, [](CRukToolSelection&) {}},
        {{"/udprtcpr"}, [](CRukToolSelection& s) { s.m_udpr.m_present = true; }},
        // The STAMP tools read B and C as the UDP tools do, with port 862 when B is missing.
        {{"/stamps"},
         [](CRukToolSelection& s) {
             s.m_stamps.m_present = true;
             s.m_stamps.m_port = 862;
         }},
        {{"/stamps", "7000", "10.1.2.3"},
         [](CRukToolSelection& s) {
             s.m_stamps.m_present = true;
             s.m_stamps.m_port = 7000;
             SetIPv4(s.m_stamps, V4(10, 1, 2, 3));
         }},
        {{"/stamps", "7000", "router.example"},
         [](CRukToolSelection& s) {
             s.m_stamps.m_present = true;
             s.m_stamps.m_port = 7000;
             s.m_stamps.m_host = "router.example";
         }},
        {{"/stampr"},
         [](CRukToolSelection& s) {
             s.m_stampr.m_present = true;
             s.m_stampr.m_port = 862;
         }},
        {{"/stampr", "7000", "::1"},
         [](CRukToolSelection& s) {
             s.m_stampr.m_present = true;
             s.m_stampr.m_port = 7000;
             SetIPv6Last(s.m_stampr, 1);
         }},
        {{"/stamp"}, [](CRukToolSelection&) {}},
    });
}

TEST(ToolSelection, QuietReceiverOnlyWithCDirectlyAfterMr)
{
    RunTable({
        {{"/mrc", "10.0.0.5", "239.1.1.1", "7000"},
         [](CRukToolSelection& s) {
             s.m_mr.m_present = true;
             s.m_mr.m_quiet = true;
             s.m_mr.m_ifIp = V4(10, 0, 0, 5);
             s.m_mr.m_mcIp = V4(239, 1, 1, 1);
             s.m_mr.m_port = 7000;
         }},
        {{"/mrC"}, [](CRukToolSelection& s) { s.m_mr.m_present = true; }},
        {{"/mr c"}, [](CRukToolSelection& s) { s.m_mr.m_present = true; }},
        {{"/mr", "c"}, [](CRukToolSelection& s) { s.m_mr.m_present = true; }},
        {{"/msc"}, [](CRukToolSelection& s) { s.m_ms.m_present = true; }},
        {{"/mrc/ms"},
         [](CRukToolSelection& s) {
             s.m_mr.m_present = s.m_mr.m_quiet = true;
             s.m_ms.m_present = true;
         }},
        {{"/ms/mrc"},
         [](CRukToolSelection& s) {
             s.m_mr.m_present = s.m_mr.m_quiet = true;
             s.m_ms.m_present = true;
         }},
        {{"/mr/ms"},
         [](CRukToolSelection& s) {
             s.m_mr.m_present = true;
             s.m_ms.m_present = true;
         }},
    });
}

TEST(ToolSelection, TcpClientForFirstArgumentWithoutSlash)
{
    RunTable({
        {{"host:23"},
         [](CRukToolSelection& s) {
             s.m_tcp.m_present = true;
             s.m_tcp.m_server = "host:23";
         }},
        {{"host:23", "in.txt"},
         [](CRukToolSelection& s) {
             s.m_tcp.m_present = true;
             s.m_tcp.m_server = "host:23";
             s.m_tcp.m_input = "in.txt";
         }},
        {{"[::1]:2323", "in.txt", "out.txt", "ignored"},
         [](CRukToolSelection& s) {
             s.m_tcp.m_present = true;
             s.m_tcp.m_server = "[::1]:2323";
             s.m_tcp.m_input = "in.txt";
             s.m_tcp.m_output = "out.txt";
         }},
        {{"host/ms"},
         [](CRukToolSelection& s) {
             s.m_tcp.m_present = true;
             s.m_tcp.m_server = "host/ms";
             s.m_ms.m_present = true;
         }},
        // B and C are both the client's file names and the sender's IfIp and McIp.
        {{"host/ms", "1.2.3.4", "239.0.0.1"},
         [](CRukToolSelection& s) {
             s.m_tcp.m_present = true;
             s.m_tcp.m_server = "host/ms";
             s.m_tcp.m_input = "1.2.3.4";
             s.m_tcp.m_output = "239.0.0.1";
             s.m_ms.m_present = true;
             s.m_ms.m_ifIp = V4(1, 2, 3, 4);
             s.m_ms.m_mcIp = V4(239, 0, 0, 1);
         }},
        {{""},
         [](CRukToolSelection& s) {
             s.m_tcp.m_present = true;
             s.m_tcp.m_server = "";
         }},
        {{" /ms"},
         [](CRukToolSelection& s) {
             s.m_tcp.m_present = true;
             s.m_tcp.m_server = " /ms";
             s.m_ms.m_present = true;
         }},
    });
}

TEST(ToolSelection, PortsAndTtlReadLikeScanfD)
{
    struct NumberCase {
        const char* text;
        int value;  // 6000 when no number can be read
    } cases[] = {
        {"7000", 7000},
        {"70000", 70000},
        {"-1", -1},
        {"+7000", 7000},
        {"  7000", 7000},
        {"\t\n 42", 42},
        {"\v\f\r9", 9},
        {"7000abc", 7000},
        {"7000 8000", 7000},
        {"0x10", 0},
        {"007", 7},
        {"0", 0},
        {"abc", 6000},
        {"", 6000},
        {"   ", 6000},
        {"-", 6000},
        {"+", 6000},
        {"+-5", 6000},
        {"- 5", 6000},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
        {"4294967296", INT_MAX},
        {"18446744073709551617", INT_MAX},  // 2^64 + 1: no wrap-around to 1
        {"-18446744073709551616", INT_MIN},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string("port text '") + c.text + "'");
        CRukToolSelection s = Read({"/udpr/ms/mr/mp", c.text, "x", c.text, c.text});
        EXPECT_EQ(s.m_udpr.m_port, c.value);
        EXPECT_EQ(s.m_mr.m_port, c.value);
        EXPECT_EQ(s.m_mp.m_port, c.value);
        EXPECT_EQ(s.m_ms.m_ttl, c.value == 6000 ? 0 : c.value);
    }
}

TEST(ToolSelection, DestinationPortsAreNumbersFrom1To65535)
{
    struct PortCase {
        std::vector<const char*> args;
        const char* problem;
    } cases[] = {
        {{"host:7000"}, ""},
        {{"host:65535"}, ""},
        {{"host:1"}, ""},
        {{"host"}, ""},
        {{"host:abc"}, "Error: bad destination port 'abc': a number from 1 to 65,535"},
        {{"host:"}, "Error: bad destination port '': a number from 1 to 65,535"},
        {{"host:0"}, "Error: bad destination port '0': a number from 1 to 65,535"},
        {{"host:99999"}, "Error: bad destination port '99999': a number from 1 to 65,535"},
        {{"[::1]:70000"}, "Error: bad destination port '70000': a number from 1 to 65,535"},
        {{"host:80x"}, "Error: bad destination port '80x': a number from 1 to 65,535"},
        {{"host:+80"}, "Error: bad destination port '+80': a number from 1 to 65,535"},
        {{"/udps", "7000", "127.0.0.1"}, ""},
        {{"/udps", "0", "127.0.0.1"}, "Error: bad destination port '0': a number from 1 to 65,535"},
        {{"/udps", "-1", "127.0.0.1"}, "Error: bad destination port '-1': a number from 1 to 65,535"},
        {{"/udps", " 7000", "127.0.0.1"}, "Error: bad destination port ' 7000': a number from 1 to 65,535"},
        {{"/ms", "0.0.0.0", "239.1.1.1", "65536"}, "Error: bad destination port '65536': a number from 1 to 65,535"},
        {{"/ms", "0.0.0.0", "239.1.1.1", "65535"}, ""},
        // The relay copies to Port + 1 and Port + 2.
        {{"/mp", "0.0.0.0", "239.1.1.1", "65533"}, ""},
        {{"/mp", "0.0.0.0", "239.1.1.1", "65534"},
         "Error: bad relay port 65534: its copies go to Port + 1 and Port + 2, so at most 65,533"},
        {{"/udps", "7000", "127.0.0.1", "--size", "0"}, "Error: bad value '0' for option '--size'"},
        // A receiver's port keeps its warning.
        {{"/udpr", "abc"}, ""},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const CRukToolSelection s = Read(c.args);
        EXPECT_EQ(std::string(s.m_Problem.Text() ? s.m_Problem.Text() : ""), c.problem);
    }
}

TEST(ToolSelection, ReadDecimalIntLeavesValueWithoutDigits)
{
    int v = 123;
    EXPECT_FALSE(CRukToolSelection::ReadDecimalInt(" -x", &v));
    EXPECT_EQ(v, 123);
    EXPECT_TRUE(CRukToolSelection::ReadDecimalInt(" -12x", &v));
    EXPECT_EQ(v, -12);
}

TEST(ToolSelection, MissingArgumentsKeepDefaults)
{
    // Only A: every option keeps every default, and the UDP tools use the IPv6 variant with ::.
    CRukToolSelection s = Read({"/mr/ms/mp/udpr/udps"});
    CRukToolSelection e;
    e.m_mr.m_present = e.m_ms.m_present = e.m_mp.m_present = e.m_udpr.m_present = e.m_udps.m_present = true;
    ExpectSame(s, e);

    // A and B only: the UDP port is read, the multicast IfIp is not a dotted quad.
    s = Read({"/mr/udps", "7001"});
    e = CRukToolSelection();
    e.m_mr.m_present = e.m_udps.m_present = true;
    e.m_udps.m_port = 7001;
    ExpectSame(s, e);
}

TEST(ToolSelection, ReadingLeavesArgumentsUntouched)
{
    char a[] = "/udps";
    char b[] = "7000";
    char c[] = "[::1]";
    const char* argv[] = {"nettest", a, b, c, nullptr};
    CRukToolSelection s = CRukToolSelection::FromCommandLine(4, argv);
    EXPECT_STREQ(a, "/udps");
    EXPECT_STREQ(b, "7000");
    EXPECT_STREQ(c, "[::1]");
    EXPECT_TRUE(s.m_udps.m_present);
}

TEST(ToolSelection, UsagePrintsSixLinesWithProgramName)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    PrintUsage("prog");
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string expected =
        "usage: prog Server[:Port] filein fileout\n"
        "prog /udps Port Ip\n"
        "prog /udpr Port [Ip]\n"
        "prog /ms [IfIp] [McIp] [Port] [ttl] // send 20 multicast udp to port (default 6000) to mcip "
        "(default 224.0.0.0) with ttl (default 0) \n"
        "prog /mr [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to "
        "Port (default is 6000)\n"
        "prog /mp [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to "
        "Port (default is 6000)\n";
    // The C runtime may translate line ends on Windows; compare with them normalised.
    std::string normalised;
    for (char ch : out)
        if (ch != '\r')
            normalised += ch;
    EXPECT_EQ(normalised, expected);
}

TEST(ToolSelection, HelpAndVersionWhereverTheyStand)
{
    struct Case {
        std::vector<const char*> args;  // after the program name
        CRukToolSelection::ECommand command;
    };
    const Case cases[] = {
        {{}, CRukToolSelection::ePrintUsage},
        {{"--help"}, CRukToolSelection::ePrintUsage},
        {{"-h"}, CRukToolSelection::ePrintUsage},
        {{"/?"}, CRukToolSelection::ePrintUsage},
        {{"--help", "/udpr"}, CRukToolSelection::ePrintUsage},
        {{"--version"}, CRukToolSelection::ePrintVersion},
        {{"--version", "7000"}, CRukToolSelection::ePrintVersion},
        // Options are never positional arguments, so they count wherever they stand.
        {{"/udpr", "--help"}, CRukToolSelection::ePrintUsage},
        {{"/udpr", "7000", "-h"}, CRukToolSelection::ePrintUsage},
        {{"/udpr", "--version"}, CRukToolSelection::ePrintVersion},
        {{"--version", "--help"}, CRukToolSelection::ePrintUsage},
        {{"/udps", "/?"}, CRukToolSelection::eRunTools},
        // Anything else is read as a command line of tools (which may then be refused).
        {{"/udpr/udps", "7000", "127.0.0.1"}, CRukToolSelection::eRunTools},
        {{"--helpx"}, CRukToolSelection::eRunTools},
        {{"-H"}, CRukToolSelection::eRunTools},
        {{"/?x"}, CRukToolSelection::eRunTools},
        {{"-version"}, CRukToolSelection::eRunTools},
        {{"--Version"}, CRukToolSelection::eRunTools},
        {{"host:23"}, CRukToolSelection::eRunTools},
        {{""}, CRukToolSelection::eRunTools},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"nettest"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const int argc = static_cast<int>(argv.size());
        argv.push_back(nullptr);
        std::string shown;
        for (const char* a : c.args)
            shown += std::string(" '") + a + "'";
        EXPECT_EQ(CRukToolSelection::CommandOf(argc, argv.data()), c.command) << "arguments:" << shown;
    }
}

TEST(ToolSelection, VersionLineNamesTheProgramAndADottedVersion)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    PrintVersion();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string normalised;
    for (char ch : out)
        if (ch != '\r')
            normalised += ch;
    unsigned major = 0, minor = 0, patch = 0;
    char end = 0;
    ASSERT_EQ(std::sscanf(normalised.c_str(), "nettest %u.%u.%u%c", &major, &minor, &patch, &end), 4) << normalised;
    EXPECT_EQ(end, '\n');
    EXPECT_EQ(normalised,
              "nettest " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "\n");
}

TEST(ToolSelection, OptionsAreTakenOutWithoutMovingPositions)
{
    // Wherever the option stands, the client reads the same server and files.
    const auto client = [](CRukToolSelection& s) {
        s.m_tcp.m_present = true;
        s.m_tcp.m_server = "[::1]:7000";
        s.m_tcp.m_input = "in.bin";
        s.m_tcp.m_output = "out.bin";
        s.m_options.m_halfClose = true;
    };
    RunTable({
        {{"--half-close", "[::1]:7000", "in.bin", "out.bin"}, client},
        {{"[::1]:7000", "in.bin", "--half-close", "out.bin"}, client},
        {{"[::1]:7000", "in.bin", "out.bin", "--half-close"}, client},
        {{"[::1]:7000", "--json", "run.json", "in.bin", "out.bin", "--half-close"},
         [&](CRukToolSelection& s) {
             client(s);
             s.m_options.m_json = "run.json";
         }},
        // The value is whatever follows, also a text that looks like a tool; the last one counts.
        {{"/udpr", "--json=a.json", "7000", "--json", "/tcpr"},
         [](CRukToolSelection& s) {
             s.m_udpr.m_present = true;
             s.m_udpr.m_port = 7000;
             s.m_options.m_json = "/tcpr";
         }},
        // A negative number is a value, not an option.
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "-2"},
         [](CRukToolSelection& s) {
             s.m_ms.m_present = true;
             s.m_ms.m_mcIp = 0xEF010101u;
             s.m_ms.m_port = 7000;
             s.m_ms.m_ttl = -2;
         }},
    });
}

TEST(ToolSelection, LoadOptionsOfTheSenders)
{
    // What a load option sets on the selection of "/ms" (positions unmoved).
    const auto sender = [](int32_t count, int64_t interval, int32_t size) {
        return [=](CRukToolSelection& s) {
            s.m_ms.m_present = true;
            s.m_ms.m_mcIp = 0xEF010101u;
            s.m_ms.m_port = 7000;
            s.m_options.m_load = true;
            s.m_options.m_count = count;
            s.m_options.m_interval = interval;
            s.m_options.m_size = size;
        };
    };
    RunTable({
        {{"/ms", "--count", "1000", "0.0.0.0", "239.1.1.1", "7000"}, sender(1000, 500000, 0)},
        {{"/ms", "0.0.0.0", "--count=1", "239.1.1.1", "7000"}, sender(1, 500000, 0)},
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "--count", "10000000"}, sender(10000000, 500000, 0)},
        {{"--interval", "1", "/ms", "0.0.0.0", "239.1.1.1", "7000"}, sender(20, 1000, 0)},
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "--interval", "0"}, sender(20, 0, 0)},
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "--interval", "0.25"}, sender(20, 250, 0)},
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "--interval=2.125"}, sender(20, 2125, 0)},
        // Leading zeros are digits like any other.
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "--interval", "00000000000000000001.5", "--count", "0007"},
         sender(7, 1500, 0)},
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "--interval", "86400000"}, sender(20, 86400000000, 0)},
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "--size", "1400"}, sender(20, 500000, 1400)},
        // The smallest size holds "Data #20", its zero byte and the 8 bytes of the send time.
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "--size", "17"}, sender(20, 500000, 17)},
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "--size", "65507"}, sender(20, 500000, 65507)},
        {{"/ms", "0.0.0.0", "239.1.1.1", "7000", "--count", "5", "--size", "16", "--interval", "1"},
         sender(5, 1000, 16)},
    });
    // Over IPv6 the UDP sender takes 20 bytes more.
    const CRukToolSelection six = Read({"/udps", "7000", "::1", "--size", "65527"});
    EXPECT_TRUE(six.IsRunnable()) << six.m_Problem.Text();
    EXPECT_EQ(six.m_options.m_size, 65527);
}

TEST(ToolSelection, RateAndTimeOfTheSenders)
{
    struct RateCase {
        std::vector<const char*> args;
        int64_t rate;
        int64_t time;
        const char* problem;
    } cases[] = {
        {{"/udps", "7000", "::1", "--rate", "50M"}, 50000000, 0, ""},
        {{"/udps", "7000", "::1", "--rate", "1.5G"}, 1500000000, 0, ""},
        {{"/udps", "7000", "::1", "--rate=64000"}, 64000, 0, ""},
        {{"/udps", "7000", "::1", "--rate", "2.125k"}, 2125, 0, ""},
        {{"/udps", "7000", "::1", "--rate", "1000G"}, 1000000000000, 0, ""},
        {{"/ms", "--time", "10"}, 0, 10000000, ""},
        {{"/stamps", "--time", "0.5", "--rate", "1M"}, 1000000, 500000, ""},
        {{"/ms", "--time", "86400"}, 0, 86400000000, ""},
        {{"/ms", "--rate", "0"}, 0, 0, "Error: bad value '0' for option '--rate'"},
        {{"/ms", "--rate", "0.0001k"}, 0, 0, "Error: bad value '0.0001k' for option '--rate'"},
        {{"/ms", "--rate", "1001G"}, 0, 0, "Error: bad value '1001G' for option '--rate'"},
        {{"/ms", "--rate", "5X"}, 0, 0, "Error: bad value '5X' for option '--rate'"},
        {{"/ms", "--rate", "M"}, 0, 0, "Error: bad value 'M' for option '--rate'"},
        {{"/ms", "--rate", "-1"}, 0, 0, "Error: bad value '-1' for option '--rate'"},
        {{"/ms", "--time", "0"}, 0, 0, "Error: bad value '0' for option '--time'"},
        {{"/ms", "--time", "86400.001"}, 0, 0, "Error: bad value '86400.001' for option '--time'"},
        {{"/ms", "--time", "1s"}, 0, 0, "Error: bad value '1s' for option '--time'"},
        {{"/ms", "--count", "5", "--time", "1"},
         0,
         1000000,
         "Error: options '--count' and '--time' exclude each other"},
        {{"/ms", "--interval", "1", "--rate", "1M"},
         1000000,
         0,
         "Error: options '--interval' and '--rate' exclude each other"},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const CRukToolSelection s = Read(c.args);
        EXPECT_EQ(std::string(s.m_Problem.Text() ? s.m_Problem.Text() : ""), c.problem);
        EXPECT_EQ(s.m_options.m_rate, c.rate);
        EXPECT_EQ(s.m_options.m_time, c.time);
        if (*c.problem == 0) {
            EXPECT_TRUE(s.m_options.m_load);
        }
    }
}

TEST(ToolSelection, MalformedLoadOptionsAreUsageErrors)
{
    struct ProblemCase {
        std::vector<const char*> args;
        const char* problem;
    } cases[] = {
        {{"/ms", "--count", "0"}, "Error: bad value '0' for option '--count'"},
        {{"/ms", "--count", "10000001"}, "Error: bad value '10000001' for option '--count'"},
        {{"/ms", "--count", "-5"}, "Error: bad value '-5' for option '--count'"},
        {{"/ms", "--count", "+5"}, "Error: bad value '+5' for option '--count'"},
        {{"/ms", "--count", "1e3"}, "Error: bad value '1e3' for option '--count'"},
        {{"/ms", "--count", ""}, "Error: bad value '' for option '--count'"},
        {{"/ms", "--count"}, "Error: option '--count' needs a value"},
        {{"/ms", "--interval", "0.0001"}, "Error: bad value '0.0001' for option '--interval'"},
        {{"/ms", "--interval", "1."}, "Error: bad value '1.' for option '--interval'"},
        {{"/ms", "--interval", ".5"}, "Error: bad value '.5' for option '--interval'"},
        {{"/ms", "--interval", "1,5"}, "Error: bad value '1,5' for option '--interval'"},
        {{"/ms", "--interval", "86400000.001"}, "Error: bad value '86400000.001' for option '--interval'"},
        {{"/ms", "--interval", "99999999999999999999"},
         "Error: bad value '99999999999999999999' for option '--interval'"},
        {{"/ms", "--size", "65528"}, "Error: bad value '65528' for option '--size'"},
        {{"/ms", "--size", "big"}, "Error: bad value 'big' for option '--size'"},
        {{"/ms", "--size", "16"},
         "Error: bad value '16' for option '--size': at least 17 bytes hold the number of datagram 20, its zero "
         "byte and the send time"},
        {{"/udps", "7000", "::1", "--count", "1000", "--size", "18"},
         "Error: bad value '18' for option '--size': at least 19 bytes hold the number of datagram 1000, its zero "
         "byte and the send time"},
        {{"/ms", "--size", "65508"},
         "Error: bad value '65508' for option '--size': an IPv4 datagram holds at most "
         "65,507 bytes"},
        {{"/udps", "7000", "127.0.0.1", "--size", "65527"},
         "Error: bad value '65527' for option '--size': an IPv4 datagram holds at most 65,507 bytes"},
        {{"/udps", "7000", "::1", "--size", "65527"}, ""},
        {{"/udps", "--count=7", "7000", "::1"}, ""},
        {{"/stamps", "862", "::1", "--size", "43"},
         "Error: bad value '43' for option '--size': a STAMP test packet has at least 44 bytes"},
        {{"/stamps", "862", "::1", "--size", "44"}, ""},
        {{"/stamps", "862", "127.0.0.1", "--size", "65508"},
         "Error: bad value '65508' for option '--size': an IPv4 datagram holds at most 65,507 bytes"},
        {{"/stamps", "862", "::1", "--size", "65527"}, ""},
    };
    for (const ProblemCase& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const CRukToolSelection s = Read(c.args);
        EXPECT_EQ(std::string(s.m_Problem.Text() ? s.m_Problem.Text() : ""), c.problem);
    }
    // Without a sender the options do nothing, and a warning says so.
    const CRukToolSelection receiver = Read({"/udpr", "7000", "--count", "5"});
    EXPECT_TRUE(receiver.IsRunnable());
    ASSERT_EQ(receiver.m_WarningCount, 1);
    EXPECT_STREQ(receiver.m_Warnings[0].Text(),
                 "warning: --count, --interval, --size, --rate and --time apply to /udps, /ms and /stamps only");
}

TEST(ToolSelection, CommandLinesThatCannotRunSayWhy)
{
    struct ProblemCase {
        std::vector<const char*> args;
        const char* problem;  // the line printed before the usage; empty: runnable
    } cases[] = {
        {{"/udpr", "7000"}, ""},
        {{"host:80", "--half-close"}, ""},
        {{"/xyz"}, "Error: '/xyz' selects no tool"},
        {{"/"}, "Error: '/' selects no tool"},
        {{"/MR", "--half-close"}, "Error: '/MR' selects no tool"},
        {{"/?x"}, "Error: '/?x' selects no tool"},
        {{"--half-close"}, "Error: no server or tool is named"},
        {{"/udpr", "--bogus"}, "Error: unknown option '--bogus'"},
        {{"/udpr", "--half"}, "Error: unknown option '--half'"},
        {{"--half-close=yes", "host"}, "Error: option '--half-close' takes no value"},
        {{"-x", "/udpr"}, "Error: unknown option '-x'"},
        {{"/udpr", "-"}, "Error: unknown option '-'"},
        {{"/udpr", "- 5"}, "Error: unknown option '- 5'"},
        {{"--", "host"}, "Error: unknown option '--'"},
        {{"/tcpr", "--json"}, "Error: option '--json' needs a value"},
        {{"/tcpr", "--json="}, "Error: bad value '' for option '--json'"},
        {{"/TCPR"}, "Error: '/TCPR' selects no tool"},
        // A server without a host is refused on every system (Windows would take this machine).
        {{":7000"}, "Error: ':7000' names no host"},
        {{":"}, "Error: ':' names no host"},
        {{""}, "Error: '' names no host"},
        {{":7000", "in.bin", "out.bin"}, "Error: ':7000' names no host"},
        {{"h:7000"}, ""},
        {{"::"}, ""},
        {{"[::1]:7000"}, ""},
        {{"::1"}, ""},
        // The first reason is the one given.
        {{"/xyz", "--bogus"}, "Error: unknown option '--bogus'"},
    };
    for (const ProblemCase& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const CRukToolSelection s = Read(c.args);
        EXPECT_EQ(std::string(s.m_Problem.Text() ? s.m_Problem.Text() : ""), c.problem);
        EXPECT_EQ(s.IsRunnable(), c.problem[0] == 0);
    }
    // An option given a value that it does not take is not taken either.
    EXPECT_FALSE(Read({"--half-close=yes", "host"}).m_options.m_halfClose);
}

TEST(ToolSelection, AddressShorthandsAreRefusedByEveryTool)
{
    struct RefusedCase {
        std::vector<const char*> args;
        const char* refused;
    } cases[] = {
        {{"/udpr", "7000", "127.1"}, "Error: '127.1' is neither an address nor a host name"},
        {{"/tcpr", "7000", "10.20.30"}, "Error: '10.20.30' is neither an address nor a host name"},
        {{"/udpr", "7000", "10.20.30.400"}, "Error: '10.20.30.400' is neither an address nor a host name"},
        {{"/mr", "2130706433"}, "Error: '2130706433' is neither an address nor a host name"},
        {{"/mrc", "0.0.0.0", "239.1.1"}, "Error: '239.1.1' is neither an address nor a host name"},
        {{"/ms", "0"}, "Error: '0' is neither an address nor a host name"},
        {{"/mp", "0.0.0.0", "239.1.1.1."}, "Error: '239.1.1.1.' is neither an address nor a host name"},
        // The first one counts.
        {{"/mr/udpr", "1.2", "127.1"}, "Error: '1.2' is neither an address nor a host name"},
        // Dotted quads, with leading zeros too, and other texts are no shorthands.
        {{"/udpr", "7000", "127.000.0.01"}, ""},
        {{"/mr", "0.0.0.0", "239.1.1.1"}, ""},
        {{"/udpr", "7000", "x1.2"}, ""},
        // The sender looks up names and refuses such a text itself when it starts.
        {{"/udps", "7000", "127.1"}, ""},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const CRukToolSelection s = Read(c.args);
        EXPECT_EQ(std::string(s.m_Refused.Text() ? s.m_Refused.Text() : ""), c.refused);
        EXPECT_TRUE(s.IsRunnable());
    }
}

TEST(ToolSelection, ValuesNotReadAsTypedAreNamed)
{
    struct WarningCase {
        std::vector<const char*> args;
        std::vector<std::string> warnings;
    } cases[] = {
        {{"/udpr", "7000", "127.0.0.1"}, {}},
        {{"/udpr", "+7000"}, {}},
        {{"/udpr", "65535"}, {}},
        {{"/udpr", "abc"}, {"warning: port 'abc' is read as 6000"}},
        {{"/udpr", ""}, {"warning: port '' is read as 6000"}},
        {{"/udpr", "70000"}, {"warning: port '70000' is read as 4464"}},
        {{"/udpr", "-1"}, {"warning: port '-1' is read as 65535"}},
        {{"/udpr", "80x"}, {"warning: port '80x' is read as 80"}},
        {{"/udpr", "7000", "10.20.30.x"}, {"warning: address '10.20.30.x' is read as ::"}},
        // The sender looks such a text up instead.
        {{"/udps", "7000", "10.20.30.400"}, {}},
        {{"/ms", "bad", "239.1.1.1", "7000", "1x"},
         {"warning: address 'bad' is read as 0.0.0.0", "warning: ttl '1x' is read as 1"}},
        {{"/mr", "0.0.0.0", "239.1.x", "7000"}, {"warning: address '239.1.x' is read as 224.0.0.0"}},
        // One warning for a text that several tools read the same way.
        {{"/mr/mp", "0.0.0.0", "239.1.1.1", "x"}, {"warning: port 'x' is read as 6000"}},
        {{"[::1]:2323"}, {}},
        {{"::1"}, {}},
        {{"host"}, {}},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const CRukToolSelection s = Read(c.args);
        std::vector<std::string> warnings;
        for (int i = 0; i < s.m_WarningCount; ++i)
            warnings.push_back(s.m_Warnings[i].Text());
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_TRUE(s.IsRunnable());
    }
}
