// What the datagram tools share.
#include "tools/MyDatagramTools.h"

#include "console/StdOutPrintf.h"

#include <cstring>

namespace {
const char kHexDigits[] = "0123456789abcdef";
}  // namespace

const char* PrintableText(const char* text, char* out)
{
    char* to = out;
    for (const unsigned char* from = reinterpret_cast<const unsigned char*>(text); *from != 0; ++from) {
        const unsigned char c = *from;
        if (c == '\\') {
            *to++ = '\\';
            *to++ = '\\';
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            *to++ = '\\';
            *to++ = 'x';
            *to++ = kHexDigits[c >> 4];
            *to++ = kHexDigits[c & 0xF];
        } else {
            *to++ = char(c);
        }
    }
    *to = 0;
    return out;
}

const char* CMyPrintableRoom::Of(const char* text)
{
    const size_t needed = 4 * strlen(text) + 1;
    if (needed > m_Size) {
        m_pBytes.reset(new char[needed]);
        m_Size = needed;
    }
    return PrintableText(text, m_pBytes.get());
}

void CMyAnsweredProgress::Show(int64_t sent, int64_t answered)
{
    if (sent == m_ShownSent && answered == m_ShownAnswered)
        return;
    StdOutPrintf("%s\n", SendProgress(sent, answered).Text());
    m_ShownSent = sent;
    m_ShownAnswered = answered;
}
