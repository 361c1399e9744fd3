// A summary figure defined once: its JSON name, its value and unit, and where and how the text
// summary shows it. A record lists its figures in one place; AppendFigureLines and
// AppendFigureJson render the same list as the text lines and as the JSON members, so that a new
// figure is one more entry in its record's list.
// Thread rule: as CMyToolSummary.
#pragma once

#include "text/CRukString.h"

#include <cstdint>
#include <vector>

class CMyJsonWriter;

// How a figure's value is written.
enum EMyUnit {
    // A count: "1,234" in the text, 1234 in JSON.
    eMyCount,
    // A number without digit groups (a port, a datagram's number): "6001".
    eMyNumber,
    // Microseconds shown as milliseconds with three decimals.
    eMyMilliseconds,
    // The same, negative values with their sign (a one-way delay between clocks that disagree).
    eMySignedMilliseconds,
    // Microseconds shown as seconds with three decimals.
    eMySeconds,
    // A rate in hundredths a second (CMySummaryText::PerSecond): "1.99", "1,000".
    eMyPerSecond,
    // A text.
    eMyText,
    // Yes or no: true or false in JSON.
    eMyBool,
};

// Where a figure shows in the text summary.
enum EMyShow {
    // It starts a line of its own.
    eMyLine,
    // It goes on the line of the figure before (its text holds its own separator).
    eMyJoin,
    // A line of its own, only when its value is not 0.
    eMyLineIfAny,
    // On the line of the figure before, only when its value is not 0.
    eMyJoinIfAny,
    // Only in the JSON document.
    eMyJsonOnly,
};

struct SMyFigure {
    // Its JSON member name; null for a figure of the text only.
    const char* m_Name;
    EMyUnit m_Unit;
    // The value of a count or a time.
    int64_t m_Value;
    // The value of a text.
    CRukString m_Text;
    EMyShow m_Show;
    // Its text, %S standing for the value written in its unit, and a second %S for its percent
    // of m_Whole when that is not negative.
    const char* m_Line;
    // The whole the value is a part of, for its percent in the text; -1 for none.
    int64_t m_Whole;
    // False when the figure has no value: null in JSON, nothing in the text.
    bool m_Known;
};

// A record's figures, in the order both renderings list them.
class CMyFigures {
public:
    // A count; whole, when not negative, gives the percent the text shows beside it.
    CMyFigures& Count(const char* name, int64_t value, EMyShow show, const char* line, int64_t whole = -1);
    // A number written without digit groups.
    CMyFigures& Number(const char* name, int64_t value, EMyShow show, const char* line);
    // A time in microseconds, shown as milliseconds or as seconds.
    CMyFigures& Milliseconds(const char* name, int64_t microseconds, EMyShow show, const char* line);
    CMyFigures& Seconds(const char* name, int64_t microseconds, EMyShow show, const char* line);
    // A rate, in hundredths a second as CMySummaryText::PerSecond gives it.
    CMyFigures& PerSecond(const char* name, int64_t hundredths, EMyShow show, const char* line);
    CMyFigures& SignedMilliseconds(const char* name, int64_t microseconds, EMyShow show, const char* line);
    // Yes or no.
    CMyFigures& Bool(const char* name, bool value, EMyShow show, const char* line);
    // A text.
    CMyFigures& Text(const char* name, const CRukString& text, EMyShow show, const char* line);
    // A figure without a value (null in JSON, nothing in the text).
    CMyFigures& Unknown(const char* name);

    const std::vector<SMyFigure>& List() const { return m_List; }

private:
    CMyFigures& Add(const SMyFigure& figure);
    std::vector<SMyFigure> m_List;
};

// Appends the text lines of the figures to text, each with its line feed.
void AppendFigureLines(CRukString& text, const CMyFigures& figures);
// Adds the figures with a name to the JSON object or array open in json.
void AppendFigureJson(CMyJsonWriter& json, const CMyFigures& figures);
