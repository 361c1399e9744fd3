// CMyJsonWriter: builds the JSON text of the run's summaries: objects and arrays with members
// added in order, each on its own line, indented by two blanks a level. Numbers are written as
// integers or, for times, as fixed-point numbers with three decimals made from whole
// microseconds (no floating point, so both systems write the same text). Strings are escaped
// so that any bytes make valid JSON: quotes, backslashes and control bytes escaped, and a byte
// that is not part of valid UTF-8 replaced by U+FFFD.
// No lock: one thread builds a text.
#pragma once

#include "text/CRukString.h"

#include <cstdint>
#include <string>

class CMyJsonWriter {
public:
    CMyJsonWriter() = default;

    // Opens an object or an array: as a member named key of the object now open, or (key null)
    // as an element of the array now open, or as the document itself.
    void BeginObject(const char* key = nullptr);
    void BeginArray(const char* key = nullptr);
    // Closes the innermost object or array.
    void EndObject();
    void EndArray();

    // A member (key) or element (key null) of each kind.
    void Number(const char* key, int64_t value);
    // microseconds / 1000 with three decimals: 81 -> 0.081.
    void Milliseconds(const char* key, int64_t microseconds);
    // microseconds / 1000000, rounded to three decimals: 2013456 -> 2.013.
    void Seconds(const char* key, int64_t microseconds);
    // A rate in hundredths (CMySummaryText::PerSecond): two decimals below 100, otherwise
    // whole: 199 -> 1.99, 100000 -> 1000.
    void PerSecond(const char* key, int64_t hundredths);
    void String(const char* key, const char* text, int32_t length = -1);
    void String(const char* key, const CRukString& text) { String(key, text.Text(), text.Length()); }
    void Bool(const char* key, bool value);
    // A fixed-point number: thousandths / 1000 with three decimals (a percent in thousandths).
    void Fixed(const char* key, int64_t thousandths);
    void Null(const char* key);

    // The document so far, with a line feed after the last closing bracket.
    const std::string& Text();

    // text as a JSON string with its quotes, escaped as the class comment says.
    static std::string Quoted(const char* text, int32_t length = -1);

private:
    // Starts a member or element: the comma after the one before, the line break, the indent,
    // and the quoted key when there is one.
    void Start(const char* key);
    void Open(const char* key, char bracket);
    void Close(char bracket);

    std::string m_Text;
    // Depth of the open objects and arrays.
    int m_Depth = 0;
    // Whether the innermost open object or array has no member yet.
    bool m_Empty = true;
};
