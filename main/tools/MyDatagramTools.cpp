// What the datagram tools share.
#include "tools/MyDatagramTools.h"

#include "text/RukUtf8.h"

#include <cstdio>
#include "console/StdOutPrintf.h"

#include <cstring>

namespace {
const char kHexDigits[] = "0123456789abcdef";

char* Escaped(char* to, unsigned char c)
{
    *to++ = '\\';
    *to++ = 'x';
    *to++ = kHexDigits[c >> 4];
    *to++ = kHexDigits[c & 0xF];
    return to;
}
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
            to = Escaped(to, c);
        } else if (c >= 0x80) {
            // Only whole UTF-8 sequences pass, and not those of the C1 controls (U+0080 to
            // U+009F, C2 80 to C2 9F), which a terminal may take as commands as it may the
            // single bytes 0x80 to 0x9F.
            const int length = Utf8SequenceLength(from, 4);
            if (length == 0 || (c == 0xC2 && from[1] < 0xA0)) {
                to = Escaped(to, c);
            } else {
                for (int i = 0; i < length; ++i)
                    *to++ = char(from[i]);
                from += length - 1;
            }
        } else {
            *to++ = char(c);
        }
    }
    *to = 0;
    return out;
}

void ShowChosenPort(const char* tool, uint16_t port, const CRukSocket& socket)
{
    if (port == 0)
        fprintf(stderr, "%s: the system chose port %d\n", tool, int(socket.LocalPort()));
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
