// The records the tools count into and the blocks printed from them.
#include "report/CMyDatagramSummaries.h"
#include "report/CMyTcpSummary.h"
#include "report/CMyToolSummary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string S(const CRukString& text)
{
    return std::string(text.Text(), size_t(text.Length()));
}

const SMyRunEnd kEndedByItself = {0, false};

// A payload as the senders send it: "Data #k" and a zero byte.
std::string Numbered(int k)
{
    const std::string text = "Data #" + std::to_string(k);
    return std::string(text.c_str(), text.size() + 1);
}

TEST(EchoSummary, MatchesAnswersByNumberAndTimesTheFirstOfEach)
{
    CMyEchoSummary summary(CRukString("UDP sender to 127.0.0.1:7000"));
    // Datagrams 0..4 leave 1 ms apart; 2 fails to leave.
    for (int k = 0; k < 5; ++k) {
        if (k == 2)
            summary.SendFailed(k);
        else
            summary.Sent(k, 1000000 + k * 1000, 8);
    }
    const std::string a0 = Numbered(0), a1 = Numbered(1), a2 = Numbered(2), a4 = Numbered(4);
    summary.Answered(a1.data(), int(a1.size()), 1001000 + 3000);  // 3 ms
    summary.Answered(a0.data(), int(a0.size()), 1000000 + 1000);  // 1 ms, out of order: still matched
    summary.Answered(a1.data(), int(a1.size()), 1009000);         // again: a duplicate, no time
    summary.Answered(a4.data(), int(a4.size()), 1004000 + 500);   // 0.5 ms
    summary.Answered(a2.data(), int(a2.size()), 1010000);         // never left: matches nothing
    summary.Answered("hello", 5, 1010000);                        // not numbered
    EXPECT_EQ(summary.SentCount(), 4);
    EXPECT_EQ(summary.AnsweredCount(), 3);
    EXPECT_EQ(summary.DuplicatedCount(), 1);
    EXPECT_EQ(S(summary.Text(kEndedByItself)),
              "--- UDP sender to 127.0.0.1:7000 ---\n"
              "4 datagrams sent, 3 answered, 1 lost (25.0%), 1 duplicated\n"
              "1 sends failed\n"
              "2 answers matched no datagram sent\n"
              "round-trip min/avg/max/p50/p90/p99 0.500/1.500/3.000/1.000/3.000/3.000 ms\n");
}

TEST(EchoSummary, NothingAnsweredShowsNoRoundTripAndANumberIsSentOnce)
{
    CMyEchoSummary summary(CRukString("UDP sender to [::1]:7000"));
    summary.Sent(0, 10, 8);
    summary.Sent(0, 20, 8);  // the same number again is not a second datagram
    summary.Sent(-1, 30, 8);
    EXPECT_EQ(S(summary.Text(kEndedByItself)),
              "--- UDP sender to [::1]:7000 ---\n"
              "1 datagrams sent, 0 answered, 1 lost (100.0%), 0 duplicated\n");
}

TEST(ReceiveSummary, CountsEachSourceApartAndOnlyNumberedPayloadsForLoss)
{
    CMyReceiveSummary summary(CRukString("UDP receiver on 0.0.0.0:7000"));
    const uint32_t a = 0x7F000001u, b = 0x0A000002u;
    const uint8_t six[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const int fromA[] = {0, 1, 3, 2, 3, 5};
    for (int k : fromA) {
        const std::string p = Numbered(k);
        summary.Received(a, 4000, p.data(), int(p.size()), 0);
    }
    summary.Received(b, 4000, "plain text", 10, 0);
    summary.Received(b, 4000, "more", 4, 0);
    // The same address with another port is another source.
    const std::string p7 = Numbered(7);
    summary.Received(a, 4001, p7.data(), int(p7.size()), 0);
    summary.Received(six, 4000, "x", 1, 0);
    EXPECT_EQ(S(summary.Text(kEndedByItself)),
              "--- UDP receiver on 0.0.0.0:7000 ---\n"
              "from 127.0.0.1:4000: 6 datagrams, 48 bytes\n"
              "  numbered 0 to 5: 1 lost (16.7%), 1 duplicated, 1 out of order\n"
              "  interarrival spread 0.000 ms (standard deviation; the payloads carry no send times)\n"
              "from 10.0.0.2:4000: 2 datagrams, 14 bytes\n"
              "from 127.0.0.1:4001: 1 datagrams, 8 bytes\n"
              "  numbered 7 to 7: 0 lost (0.0%), 0 duplicated, 0 out of order\n"
              "from [::1]:4000: 1 datagrams, 1 bytes\n");
}

TEST(EchoSummary, OnlyTheDestinationAnswersAndDatagramsTooLongAreCounted)
{
    CMyEchoSummary summary(CRukString("UDP sender to 127.0.0.1:7000"));
    summary.Sent(0, 1000, 8);
    summary.Sent(1, 2000, 8);
    const std::string a0 = Numbered(0);
    summary.Answered(a0.data(), int(a0.size()), 3000);
    summary.FromOtherSender();
    summary.FromOtherSender();
    summary.TooLong();
    EXPECT_EQ(S(summary.Text(kEndedByItself)),
              "--- UDP sender to 127.0.0.1:7000 ---\n"
              "2 datagrams sent, 1 answered, 1 lost (50.0%), 0 duplicated\n"
              "2 datagrams from other senders\n"
              "1 datagrams too long for the buffer, not printed\n"
              "round-trip min/avg/max/p50/p90/p99 2.000/2.000/2.000/2.000/2.000/2.000 ms\n");
}

TEST(ReceiveSummary, NumberedLineTellsRestartsAndWhatCouldNotBeTracked)
{
    struct Case {
        const char* name;
        // Numbers, each at its time (microseconds).
        std::vector<std::pair<uint64_t, int64_t>> arrivals;
        int tooLong;
        const char* lines;
    };
    const Case cases[] = {
        {"restart",
         {{0, 0}, {1, 500000}, {0, 2000000}, {1, 2500000}},
         0,
         "from 127.0.0.1:4000: 4 datagrams, 32 bytes\n"
         "  numbered 0 to 1: 0 lost (0.0%), 0 duplicated, 0 out of order, restarted 1 times\n"
         // The pause before the start again is no time between arrivals: every other time is
         // the same, so there is no spread.
         "  interarrival spread 0.000 ms (standard deviation; the payloads carry no send times)\n"},
        {"jump",
         {{0, 0}, {1, 1}, {999999999999999999ull, 2}},
         0,
         "from 127.0.0.1:4000: 3 datagrams, 41 bytes\n"
         "  numbered 0 to 1: 0 lost (0.0%), 0 duplicated, 0 out of order; figures incomplete: 1 datagrams too far "
         "from the range to track\n"
         "  interarrival spread 0.000 ms (standard deviation; the payloads carry no send times)\n"},
        {"too long",
         {{7, 0}},
         2,
         "from 127.0.0.1:4000: 1 datagrams, 8 bytes\n"
         "  numbered 7 to 7: 0 lost (0.0%), 0 duplicated, 0 out of order\n"
         "2 datagrams too long for the buffer, not printed\n"},
        {"only too long", {}, 1, "1 datagrams too long for the buffer, not printed\n"},
    };
    for (const Case& c : cases) {
        CMyReceiveSummary summary(CRukString("r"));
        for (const auto& a : c.arrivals) {
            const std::string p = "Data #" + std::to_string(a.first) + std::string(1, '\0');
            summary.Received(0x7F000001u, 4000, p.data(), int(p.size()), a.second);
        }
        for (int i = 0; i < c.tooLong; ++i)
            summary.TooLong();
        EXPECT_EQ(S(summary.Text(kEndedByItself)), std::string("--- r ---\n") + c.lines) << c.name;
    }
}

TEST(ReceiveSummary, ListsABoundedNumberOfSourcesAndSaysWhenNoneCame)
{
    CMyReceiveSummary empty(CRukString("Multicast receiver on 224.0.0.1:6000"));
    EXPECT_EQ(S(empty.Text(kEndedByItself)), "--- Multicast receiver on 224.0.0.1:6000 ---\nno datagrams received\n");

    CMyReceiveSummary many(CRukString("r"));
    const int sources = CMyReceiveSummary::kMaxSources + 3;
    for (int i = 0; i < sources; ++i)
        many.Received(0x0A000000u + uint32_t(i), 5000, "ab", 2, 0);
    const std::string text = S(many.Text(kEndedByItself));
    size_t listed = 0;
    for (size_t at = text.find("\nfrom 10."); at != std::string::npos; at = text.find("\nfrom 10.", at + 1))
        ++listed;
    EXPECT_EQ(listed, size_t(CMyReceiveSummary::kMaxSources));
    EXPECT_NE(text.find("\nfrom further sources: 3 datagrams, 6 bytes\n"), std::string::npos) << text;
}

TEST(SendAndRelaySummaries, CountSendsAndCopiesPerDestination)
{
    CMySendSummary send(CRukString("Multicast sender to 224.0.0.1:6000"));
    send.Sent(1000, 9);
    send.Sent(2000, 9);
    send.SendFailed();
    EXPECT_EQ(S(send.Text(kEndedByItself)),
              "--- Multicast sender to 224.0.0.1:6000 ---\n2 datagrams sent, 1 sends failed\n");

    CMyRelaySummary relay(CRukString("Multicast relay on 224.0.0.1:6000"));
    relay.AddDestination(6001);
    relay.AddDestination(6002);
    for (int i = 0; i < 3; ++i) {
        relay.Received(0x0A000001u, 5000, std::string(1000, 'x').data(), 1000, 0);
        relay.Copied(6001, true);
        relay.Copied(6002, i != 1);
    }
    relay.Copied(7777, true);  // not a destination of this relay: ignored
    EXPECT_EQ(S(relay.Text(kEndedByItself)),
              "--- Multicast relay on 224.0.0.1:6000 ---\n"
              "received 3 datagrams, 3,000 bytes\n"
              "from 10.0.0.1:5000: 3 datagrams, 3,000 bytes\n"
              "to port 6001: 3 copies sent, 0 failed\n"
              "to port 6002: 2 copies sent, 1 failed\n");
}

TEST(TcpSummary, EachRateIsThatOfItsDirectionsTransferAndTheTimeRunsFromConnectToEnd)
{
    CMyTcpSummary summary("127.0.0.1:5000");
    summary.Connected(1000000);
    // Sent from 1.5 s to 2.0 s: the 500,000 bytes after the first block in half a second.
    summary.Sent(1500000, 1500000);
    summary.Sent(0, 1800000);  // nothing moved: not a block
    summary.Sent(500000, 2000000);
    // Received from 2.2 s to 2.4 s.
    summary.Received(100, 2200000);
    summary.Received(12000, 2300000);
    summary.Received(245, 2400000);
    summary.Ended(9999, 3000000);   // closed by the peer after 2 s
    summary.Ended(10054, 4000000);  // only the first end counts
    EXPECT_EQ(summary.GetEnd(), CMyTcpSummary::eClosedByPeer);
    EXPECT_EQ(S(summary.Text(kEndedByItself)),
              "--- TCP client to 127.0.0.1:5000 ---\n"
              "connected for 2.000 s\n"
              "sent 2,000,000 bytes, 1.00 MB/s\n"
              "received 12,345 bytes, 61.23 KB/s\n"
              "connection closed by the peer\n");

    // A direction that moved one block, or none, has no time to measure: no rate.
    CMyTcpSummary once("h:1");
    once.Connected(0);
    once.Received(3, 500000);
    once.Ended(9999, 1000000);
    EXPECT_EQ(S(once.Text(kEndedByItself)),
              "--- TCP client to h:1 ---\n"
              "connected for 1.000 s\n"
              "sent 0 bytes\n"
              "received 3 bytes\n"
              "connection closed by the peer\n");
}

TEST(TcpSummary, TellsHowTheConnectionEnded)
{
    struct Case {
        bool connects;
        int32_t code;  // 0: never ended
        SMyRunEnd runEnd;
        const char* lastLine;
    };
    const Case cases[] = {
        {true, 10054, {0, false}, "connection reset by the peer"},
        {false, 10061, {0, false}, "connection refused"},
        {true, 10060, {0, false}, "connection failed: error 10060 (WSAETIMEDOUT)"},
        {true, 0, {5000000, true}, "connection interrupted"},
        {true, 0, {5000000, false}, "connection open at the end of the run"},
    };
    for (const Case& c : cases) {
        CMyTcpSummary summary("host:1");
        if (c.connects)
            summary.Connected(1000000);
        if (c.code != 0)
            summary.Ended(c.code, 2000000);
        const std::string text = S(summary.Text(c.runEnd));
        const std::string last = std::string(c.lastLine) + "\n";
        ASSERT_GE(text.size(), last.size());
        EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
        // Without a connection there is nothing to count.
        EXPECT_EQ(text.find("connected for") != std::string::npos, c.connects) << text;
    }
    // An interrupted run counts its time up to the interrupt.
    CMyTcpSummary open("host:1");
    open.Connected(1000000);
    EXPECT_NE(S(open.Text({4500000, true})).find("connected for 3.500 s\n"), std::string::npos);
}

TEST(TcpSummary, AFileThatFailsEndsTheConnectionAndTheOutputTellsWhatItHolds)
{
    CMyTcpSummary output("h:1");
    output.Connected(1000000);
    output.Received(4000, 1200000);
    output.Received(6000, 1400000);
    output.Stored(6000);
    output.EndedAs(CMyTcpSummary::eOutputFailed, 2000000);
    output.Ended(9999, 3000000);  // the close that follows is not the end
    EXPECT_EQ(S(output.Text(kEndedByItself)),
              "--- TCP client to h:1 ---\n"
              "connected for 1.000 s\n"
              "sent 0 bytes\n"
              "received 10,000 bytes, 30.00 KB/s\n"
              "stored 6,000 bytes\n"
              "connection ended: cannot write the output file\n");

    // A failed input stores everything it received: no line for it.
    CMyTcpSummary input("h:1");
    input.Connected(1000000);
    input.Received(500, 1500000);
    input.Stored(500);
    input.EndedAs(CMyTcpSummary::eInputFailed, 2000000);
    const std::string text = S(input.Text(kEndedByItself));
    EXPECT_EQ(text.find("stored"), std::string::npos) << text;
    EXPECT_NE(text.find("received 500 bytes\nconnection ended: cannot read the input file\n"), std::string::npos)
        << text;
}

TEST(TcpSummary, ProgressLineIsRewrittenInPlaceAndCleared)
{
    CMyTcpSummary summary("h:1");
    summary.SetInputSize(4000000);
    summary.Connected(0);
    summary.Sent(1000000, 400000);
    // 1 MB in 0.5 s: 2 MB/s now; 3 MB left at 2 MB/s of sending so far: 2 s.
    EXPECT_EQ(S(summary.ProgressUpdate(500000)), "\rsent 1.00 MB/4.00 MB (25%), received 0 B, 2.00 MB/s, 0:02 left");
    summary.Sent(3000000, 900000);
    summary.Received(10, 900000);
    // The rate is that of the last half second.
    const std::string second = S(summary.ProgressUpdate(1000000));
    EXPECT_EQ(second, "\rsent 4.00 MB/4.00 MB (100%), received 10 B, 6.00 MB/s, 0:00 left");
    const std::string clear = S(summary.ProgressClear());
    EXPECT_EQ(clear, "\r" + std::string(second.size() - 1, ' ') + "\r");
    EXPECT_EQ(S(summary.ProgressClear()), "");

    CMyTcpSummary noSize("h:1");
    noSize.Connected(0);
    noSize.Received(2500, 900000);
    const std::string first = S(noSize.ProgressUpdate(1000000));
    EXPECT_EQ(first, "\rsent 0 B, received 2.50 KB, 2.50 KB/s");
    noSize.Received(1, 1900000);
    // The shorter line blanks what is left of the longer one.
    EXPECT_EQ(S(noSize.ProgressUpdate(2000000)), "\rsent 0 B, received 2.50 KB, 1.00 B/s ");
    // A long line is cut so that it never wraps.
    CMyTcpSummary wide("h:1");
    wide.SetInputSize(INT64_MAX / 2);
    wide.Connected(0);
    wide.Sent(1, 1);
    EXPECT_LE(S(wide.ProgressUpdate(1)).size(), size_t(CMyTcpSummary::kMaxProgressWidth + 1));
}

TEST(TcpSummary, ProgressOnlyOnAConsoleForAFileTransferThatDoesNotPrintThere)
{
    // stderr console, input file, output file, stdout console.
    EXPECT_TRUE(CMyTcpSummary::WantsProgress(true, true, false, false));
    EXPECT_TRUE(CMyTcpSummary::WantsProgress(true, false, true, true));
    EXPECT_TRUE(CMyTcpSummary::WantsProgress(true, true, true, true));
    EXPECT_FALSE(CMyTcpSummary::WantsProgress(false, true, true, false));
    EXPECT_FALSE(CMyTcpSummary::WantsProgress(true, false, false, false));
    // What arrives goes to the same console: the line would mix with it.
    EXPECT_FALSE(CMyTcpSummary::WantsProgress(true, true, false, true));
}

TEST(RunSummaries, OneBlockPerToolInTheOrderTheyWereAdded)
{
    CMyRunSummaries run;
    CMySendSummary* first = run.Add(new CMySendSummary(CRukString("first")));
    CMySendSummary* gone = run.Add(new CMySendSummary(CRukString("gone")));
    run.Add(new CMySendSummary(CRukString("third")));
    first->Sent(0, 9);
    run.Remove(gone);
    EXPECT_EQ(S(run.Text(kEndedByItself)),
              "--- first ---\n1 datagrams sent, 0 sends failed\n--- third ---\n0 datagrams sent, 0 sends failed\n");
}

}  // namespace

namespace {

// The limits with the loss limit given as thousandths of a percent and its text.
SMyThresholds LossLimit(int64_t thousandths, const char* text)
{
    SMyThresholds limits;
    limits.m_MaxLoss = thousandths;
    limits.m_MaxLossText = text;
    return limits;
}

}  // namespace

TEST(Thresholds, LossIsOverEverySourceAndComparedExactly)
{
    // 1 of 6 numbered datagrams lost from one source, none of 1 from another: 1 of 7, 14.2857%.
    struct SCase {
        int64_t m_Limit;
        const char* m_Text;
        std::vector<std::string> m_Lines;
    };
    const SCase cases[] = {
        {14285, "14.285", {"threshold broken: --max-loss 14.285: UDP receiver on 0.0.0.0:7000: loss 14.285%"}},
        {14286, "14.286", {}},
        {0, "0", {"threshold broken: --max-loss 0: UDP receiver on 0.0.0.0:7000: loss 14.285%"}},
    };
    for (const SCase& c : cases) {
        CMyRunSummaries run;
        CMyReceiveSummary* summary = run.Add(new CMyReceiveSummary(CRukString("UDP receiver on 0.0.0.0:7000")));
        for (int k : {0, 1, 3, 2, 3, 5}) {
            const std::string p = Numbered(k);
            summary->Received(0x7F000001u, 4000, p.data(), int(p.size()), 0);
        }
        const std::string p7 = Numbered(7);
        summary->Received(0x7F000001u, 4001, p7.data(), int(p7.size()), 0);
        // A TCP record has no figure to check and changes nothing.
        run.Add(new CMyTcpSummary("127.0.0.1:7000"));
        const SMyThresholds limits = LossLimit(c.m_Limit, c.m_Text);
        run.SetThresholds(limits);
        std::vector<std::string> lines;
        for (const SMyBreach& breach : run.Breaches())
            lines.push_back(S(breach.Line(limits)));
        EXPECT_EQ(lines, c.m_Lines) << c.m_Text;
    }
}

TEST(Thresholds, ALimitWithoutAFigureIsBrokenAndNoLimitsLeaveTheDocumentAsItWas)
{
    CMyRunSummaries run;
    CMyEchoSummary* sender = run.Add(new CMyEchoSummary(CRukString("UDP sender to 127.0.0.1:7000")));
    sender->Sent(0, 1000, 8);
    const std::string unlimited = run.Json(kEndedByItself);
    EXPECT_EQ(unlimited.find("threshold"), std::string::npos);
    SMyThresholds limits;
    limits.m_MaxRtt = 5000;
    limits.m_MaxRttText = "5";
    limits.m_MaxJitter = 1000;
    limits.m_MaxJitterText = "1";
    run.SetThresholds(limits);
    std::vector<std::string> lines;
    for (const SMyBreach& breach : run.Breaches())
        lines.push_back(S(breach.Line(limits)));
    EXPECT_EQ(lines, (std::vector<std::string>{"threshold broken: --max-rtt 5: no tool measured a round trip",
                                               "threshold broken: --max-jitter 1: no tool measured a jitter"}));
    // The answer comes within 5 ms: the round trip keeps its limit, the jitter still has no figure.
    const std::string a0 = Numbered(0);
    sender->Answered(a0.data(), int(a0.size()), 1000 + 5000);
    lines.clear();
    for (const SMyBreach& breach : run.Breaches())
        lines.push_back(S(breach.Line(limits)));
    EXPECT_EQ(lines, (std::vector<std::string>{"threshold broken: --max-jitter 1: no tool measured a jitter"}));
    EXPECT_NE(run.Json(kEndedByItself).find("\"max_rtt_ms\": 5.000"), std::string::npos);
}
