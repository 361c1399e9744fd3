// The JSON text of the summaries.
#include "report/CMyJsonWriter.h"

#include "text/RukUtf8.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

std::string CMyJsonWriter::Quoted(const char* text, int32_t length)
{
    if (text == nullptr)
        text = "";
    if (length < 0)
        length = int32_t(strlen(text));
    std::string out = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (int32_t i = 0; i < length;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        } else if (c < 0x80) {
            out += char(c);
        } else {
            const int sequence = Utf8SequenceLength(p + i, length - i);
            if (sequence == 0) {
                out += "\\ufffd";
                ++i;
                continue;
            }
            out.append(reinterpret_cast<const char*>(p + i), size_t(sequence));
            i += sequence;
            continue;
        }
        ++i;
    }
    out += '"';
    return out;
}

void CMyJsonWriter::Start(const char* key)
{
    if (m_Depth > 0) {
        if (!m_Empty)
            m_Text += ',';
        m_Text += '\n';
        m_Text.append(size_t(2 * m_Depth), ' ');
    }
    m_Empty = false;
    if (key != nullptr) {
        m_Text += Quoted(key);
        m_Text += ": ";
    }
}

void CMyJsonWriter::Open(const char* key, char bracket)
{
    Start(key);
    m_Text += bracket;
    ++m_Depth;
    m_Empty = true;
}

void CMyJsonWriter::Close(char bracket)
{
    --m_Depth;
    if (!m_Empty) {
        m_Text += '\n';
        m_Text.append(size_t(2 * m_Depth), ' ');
    }
    m_Text += bracket;
    m_Empty = false;
}

void CMyJsonWriter::BeginObject(const char* key)
{
    Open(key, '{');
}

void CMyJsonWriter::BeginArray(const char* key)
{
    Open(key, '[');
}

void CMyJsonWriter::EndObject()
{
    Close('}');
}

void CMyJsonWriter::EndArray()
{
    Close(']');
}

void CMyJsonWriter::Number(const char* key, int64_t value)
{
    Start(key);
    char text[24];
    snprintf(text, sizeof text, "%" PRId64, value);
    m_Text += text;
}

void CMyJsonWriter::Fixed(const char* key, int64_t thousandths)
{
    Start(key);
    char text[32];
    const char* sign = thousandths < 0 ? "-" : "";
    const uint64_t magnitude = thousandths < 0 ? uint64_t(0) - uint64_t(thousandths) : uint64_t(thousandths);
    snprintf(text, sizeof text, "%s%" PRIu64 ".%03u", sign, magnitude / 1000, unsigned(magnitude % 1000));
    m_Text += text;
}

void CMyJsonWriter::Milliseconds(const char* key, int64_t microseconds)
{
    Fixed(key, microseconds);
}

void CMyJsonWriter::Seconds(const char* key, int64_t microseconds)
{
    // Rounded to the nearest millisecond, halves away from zero.
    const int64_t milliseconds = microseconds >= 0 ? (microseconds + 500) / 1000 : (microseconds - 500) / 1000;
    Fixed(key, milliseconds);
}

void CMyJsonWriter::PerSecond(const char* key, int64_t hundredths)
{
    if (hundredths >= 10000) {
        Number(key, hundredths / 100);
        return;
    }
    Start(key);
    char text[32];
    snprintf(text, sizeof text, "%u.%02u", unsigned(hundredths / 100), unsigned(hundredths % 100));
    m_Text += text;
}

void CMyJsonWriter::String(const char* key, const char* text, int32_t length)
{
    Start(key);
    m_Text += Quoted(text, length);
}

void CMyJsonWriter::Bool(const char* key, bool value)
{
    Start(key);
    m_Text += value ? "true" : "false";
}

void CMyJsonWriter::Null(const char* key)
{
    Start(key);
    m_Text += "null";
}

const std::string& CMyJsonWriter::Text()
{
    if (m_Depth == 0 && !m_Text.empty() && m_Text.back() != '\n')
        m_Text += '\n';
    return m_Text;
}
