// The JSON text of the records and the TCP receiver's record.
#include "report/CMyDatagramSummaries.h"
#include "report/CMyJsonWriter.h"
#include "report/CMyTcpReceiveSummary.h"
#include "report/CMyToolSummary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string S(const CRukString& text)
{
    return std::string(text.Text(), size_t(text.Length()));
}

TEST(JsonWriter, StringsAreEscapedSoThatAnyBytesMakeValidJson)
{
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"host", "\"host\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nfeed\ttab\rcr", "\"line\\nfeed\\ttab\\rcr\""},
        {std::string("nul\0bell\x07"
                     "del\x7f",
                     13),
         "\"nul\\u0000bell\\u0007del\\u007f\""},
        // Valid UTF-8 stays as it is; a byte that is not part of it becomes U+FFFD.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"bad \xff end", "\"bad \\ufffd end\""},
        {"cut \xe2\x82", "\"cut \\ufffd\\ufffd\""},
        {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CMyJsonWriter::Quoted(c.in.data(), int32_t(c.in.size())), c.out);
    }
}

TEST(JsonWriter, NestsMembersAndWritesTimesWithThreeDecimals)
{
    CMyJsonWriter json;
    json.BeginObject();
    json.Number("n", -42);
    json.Milliseconds("ms", 81);
    json.Milliseconds("big", 1234567);
    json.Seconds("s", 2013456);
    json.Seconds("half", 1500);
    json.BeginArray("list");
    json.Number(nullptr, 1);
    json.BeginObject();
    json.EndObject();
    json.EndArray();
    json.BeginArray("none");
    json.EndArray();
    json.Null("nothing");
    json.Bool("yes", true);
    json.EndObject();
    EXPECT_EQ(json.Text(),
              "{\n"
              "  \"n\": -42,\n"
              "  \"ms\": 0.081,\n"
              "  \"big\": 1234.567,\n"
              "  \"s\": 2.013,\n"
              "  \"half\": 0.002,\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {}\n"
              "  ],\n"
              "  \"none\": [],\n"
              "  \"nothing\": null,\n"
              "  \"yes\": true\n"
              "}\n");
}

TEST(TcpReceiveSummary, ListsConnectionsByNumberWhateverOrderTheyEndIn)
{
    CMyTcpReceiveSummary record(CRukString("[::]:7000"));
    record.Ended(2, CRukString("[::1]:2"), 10, 10, CMyTcpReceiveSummary::eReset, 0, 0, 1500000);
    record.Ended(1, CRukString("[::1]:1"), 1000, 1000, CMyTcpReceiveSummary::eClosed, 0, 0, 2000000);
    record.Ended(3, CRukString("[::1]:3"), 5, 0, CMyTcpReceiveSummary::eOpen, 0, 1000000, 3000000);
    record.Ended(4, CRukString("[::1]:4"), 7, 3, CMyTcpReceiveSummary::eFailed, 10055, 0, 1000);
    const SMyRunEnd interrupted = {3000000, true};
    EXPECT_EQ(S(record.Text(interrupted)),
              "--- TCP receiver on [::]:7000 ---\n"
              "#1 from [::1]:1: 1,000 bytes received, 1,000 echoed, closed, 2.000 s\n"
              "#2 from [::1]:2: 10 bytes received, 10 echoed, reset by the peer, 1.500 s\n"
              "#3 from [::1]:3: 5 bytes received, 0 echoed, interrupted, 2.000 s\n"
              "#4 from [::1]:4: 7 bytes received, 3 echoed, failed: error 10055 (WSAENOBUFS), 0.001 s\n"
              "4 connections, 1,022 bytes received, 1,013 echoed\n");
    EXPECT_EQ(record.ConnectionCount(), 4);
}

TEST(TcpReceiveSummary, KeepsABoundedListAndAddsUpTheRest)
{
    CMyTcpReceiveSummary record(CRukString("10.0.0.1:7000"));
    const SMyRunEnd byItself = {0, false};
    EXPECT_EQ(S(record.Text(byItself)), "--- TCP receiver on 10.0.0.1:7000 ---\nno connections\n");
    const int64_t total = CMyTcpReceiveSummary::kMaxListed + 3;
    for (int64_t n = total; n >= 1; --n)
        record.Ended(n, CRukString("10.0.0.2:9"), n, n, CMyTcpReceiveSummary::eClosed, 0, 0, 0);
    const std::string text = S(record.Text(byItself));
    EXPECT_NE(text.find("\n#64 from 10.0.0.2:9: 64 bytes received"), std::string::npos);
    EXPECT_EQ(text.find("\n#65 "), std::string::npos);
    EXPECT_NE(text.find("\nfurther connections: 3, 198 bytes received, 198 echoed\n"), std::string::npos);
    EXPECT_NE(text.find("\n67 connections, 2,278 bytes received, 2,278 echoed\n"), std::string::npos);
}

TEST(RunSummaries, JsonDocumentHasEveryRecordInOrderAndEscapesTitles)
{
    CMyRunSummaries run;
    CMySendSummary* sender = run.Add(new CMySendSummary(CRukString("to \"x\"\\")));
    sender->Sent(0, 9);
    run.Add(new CMyTcpReceiveSummary(CRukString("[::]:7000")));
    const SMyRunEnd interrupted = {0, true};
    EXPECT_EQ(run.Json(interrupted),
              "{\n"
              "  \"version\": \"1.3.0\",\n"
              "  \"interrupted\": true,\n"
              "  \"tools\": [\n"
              "    {\n"
              "      \"tool\": \"multicast-sender\",\n"
              "      \"title\": \"to \\\"x\\\"\\\\\",\n"
              "      \"created\": true,\n"
              "      \"sent\": 1,\n"
              "      \"send_failed\": 0,\n"
              "      \"sending\": null\n"
              "    },\n"
              "    {\n"
              "      \"tool\": \"tcp-receiver\",\n"
              "      \"title\": \"TCP receiver on [::]:7000\",\n"
              "      \"created\": true,\n"
              "      \"connections\": 0,\n"
              "      \"bytes_received\": 0,\n"
              "      \"bytes_echoed\": 0,\n"
              "      \"connection_list\": [],\n"
              "      \"further_connections\": {\n"
              "        \"connections\": 0,\n"
              "        \"bytes_received\": 0,\n"
              "        \"bytes_echoed\": 0\n"
              "      }\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

TEST(RunSummaries, ARecordOfAToolNotCreatedGivesTheErrorInsteadOfFigures)
{
    CMyRunSummaries run;
    CMyEchoSummary* sender = run.Add(new CMyEchoSummary(CRukString("UDP sender to nowhere.invalid:7000")));
    // Figures counted before the tool failed are not shown: the tool never ran.
    sender->Sent(0, 0, 9);
    sender->NotCreated(CRukString("host 'nowhere.invalid' not found"));
    const SMyRunEnd byItself = {0, false};
    EXPECT_EQ(S(run.Text(byItself)),
              "--- UDP sender to nowhere.invalid:7000 ---\n"
              "not created: host 'nowhere.invalid' not found\n");
    EXPECT_EQ(run.Json(byItself),
              "{\n"
              "  \"version\": \"1.3.0\",\n"
              "  \"interrupted\": false,\n"
              "  \"tools\": [\n"
              "    {\n"
              "      \"tool\": \"udp-sender\",\n"
              "      \"title\": \"UDP sender to nowhere.invalid:7000\",\n"
              "      \"created\": false,\n"
              "      \"error\": \"host 'nowhere.invalid' not found\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

}  // namespace
