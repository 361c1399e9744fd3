// CMyTcpReceiveSummary: the TCP receiver's record: for each connection, its number, its peer,
// the bytes it received and echoed, how long it lasted and how it ended. The first
// kMaxListed connections (by number) are listed one by one; later ones are added up together,
// so that a receiver serving connections for hours keeps a bounded record.
// Thread rule: as CMyToolSummary.
#pragma once

#include "report/CMyToolSummary.h"
#include "report/MyFigures.h"

#include "containers/CRukDList.h"

#include <cstdint>

class CMyTcpReceiveSummary : public CMyToolSummary {
public:
    // Connections listed one by one: those numbered 1 to kMaxListed.
    static const int64_t kMaxListed = 64;
    // How a connection ended: both sides closed in order after everything was echoed; reset
    // by the peer; another failure (its error code is kept); still open when the run ended.
    enum EEnd { eClosed, eReset, eFailed, eOpen };

    // where is the address and port the receiver listens on, as the summary shows it.
    explicit CMyTcpReceiveSummary(const CRukString& where);

    // Connection number, from the peer `from` (as the summary shows it), received and echoed
    // so many bytes from library time openedAt to endedAt and ended as end (code: the error of
    // eFailed).
    void Ended(int64_t number, const CRukString& from, int64_t received, int64_t echoed, EEnd end, int32_t code,
               int64_t openedAt, int64_t endedAt);
    // The end of a connection whose socket failed with code (WSAECONNRESET and its kin a reset,
    // anything else a failure).
    static EEnd EndOf(int32_t code);
    // How a connection ended, in words: "closed", "reset by the peer", "failed: error N (NAME)",
    // and for one still open "open at the end of the run", or "interrupted" when the user
    // interrupted the run.
    static CRukString EndText(EEnd end, int32_t code, bool interrupted);

    int64_t ConnectionCount() const { return m_Connections; }
    int64_t ReceivedBytes() const { return m_Received; }
    int64_t EchoedBytes() const { return m_Echoed; }

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;
    const char* ToolName() const override { return "tcp-receiver"; }
    void AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const override;

private:
    struct SConnection : public CRukDLink {
        int64_t m_Number;
        CRukString m_From;
        int64_t m_Received;
        int64_t m_Echoed;
        EEnd m_End;
        int32_t m_Code;
        int64_t m_Duration;
    };

    // The figures of every connection together, of the connections beyond the list together,
    // and of one listed connection, in the order both renderings give them.
    CMyFigures Figures() const;
    CMyFigures FurtherFigures() const;
    static CMyFigures ConnectionFigures(const SConnection& connection, bool interrupted);

    // The listed connections in the order of their numbers; deleted with the list.
    CRukDListAD<SConnection> m_Listed;
    // Every connection: count and bytes.
    int64_t m_Connections = 0;
    int64_t m_Received = 0;
    int64_t m_Echoed = 0;
    // The connections beyond kMaxListed: count and bytes.
    int64_t m_Further = 0;
    int64_t m_FurtherReceived = 0;
    int64_t m_FurtherEchoed = 0;
};
