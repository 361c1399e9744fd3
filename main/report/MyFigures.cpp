// The text and JSON renderings of a record's figures.
#include "report/MyFigures.h"

#include "report/CMyJsonWriter.h"
#include "report/CMySummaryText.h"

CMyFigures& CMyFigures::Add(const SMyFigure& figure)
{
    m_List.push_back(figure);
    return *this;
}

CMyFigures& CMyFigures::Count(const char* name, int64_t value, EMyShow show, const char* line, int64_t whole)
{
    return Add(SMyFigure{name, eMyCount, value, CRukString(), show, line, whole, true});
}

CMyFigures& CMyFigures::Number(const char* name, int64_t value, EMyShow show, const char* line)
{
    return Add(SMyFigure{name, eMyNumber, value, CRukString(), show, line, -1, true});
}

CMyFigures& CMyFigures::Milliseconds(const char* name, int64_t microseconds, EMyShow show, const char* line)
{
    return Add(SMyFigure{name, eMyMilliseconds, microseconds, CRukString(), show, line, -1, true});
}

CMyFigures& CMyFigures::Seconds(const char* name, int64_t microseconds, EMyShow show, const char* line)
{
    return Add(SMyFigure{name, eMySeconds, microseconds, CRukString(), show, line, -1, true});
}

CMyFigures& CMyFigures::PerSecond(const char* name, int64_t hundredths, EMyShow show, const char* line)
{
    return Add(SMyFigure{name, eMyPerSecond, hundredths, CRukString(), show, line, -1, true});
}

CMyFigures& CMyFigures::SignedMilliseconds(const char* name, int64_t microseconds, EMyShow show, const char* line)
{
    return Add(SMyFigure{name, eMySignedMilliseconds, microseconds, CRukString(), show, line, -1, true});
}

CMyFigures& CMyFigures::Bool(const char* name, bool value, EMyShow show, const char* line)
{
    return Add(SMyFigure{name, eMyBool, value ? 1 : 0, CRukString(), show, line, -1, true});
}

CMyFigures& CMyFigures::Text(const char* name, const CRukString& text, EMyShow show, const char* line)
{
    return Add(SMyFigure{name, eMyText, 0, text, show, line, -1, true});
}

CMyFigures& CMyFigures::Unknown(const char* name)
{
    return Add(SMyFigure{name, eMyCount, 0, CRukString(), eMyJsonOnly, nullptr, -1, false});
}

namespace {

// The value as the text shows it.
CRukString ValueText(const SMyFigure& figure)
{
    switch (figure.m_Unit) {
    case eMyCount:
        return CRukString::Formatted("%,D", figure.m_Value);
    case eMyNumber:
        return CRukString::Formatted("%D", figure.m_Value);
    case eMyMilliseconds:
        return CMySummaryText::Milliseconds(figure.m_Value);
    case eMySignedMilliseconds:
        return figure.m_Value < 0 ? CRukString("-") + CMySummaryText::Milliseconds(-figure.m_Value)
                                  : CMySummaryText::Milliseconds(figure.m_Value);
    case eMySeconds:
        return CMySummaryText::Seconds(figure.m_Value);
    case eMyPerSecond:
        return CMySummaryText::PerSecondText(figure.m_Value);
    case eMyBool:
        return CRukString(figure.m_Value != 0 ? "true" : "false");
    case eMyText:
        break;
    }
    return figure.m_Text;
}

// The figure's piece of its line.
CRukString LineText(const SMyFigure& figure)
{
    const CRukString value = ValueText(figure);
    if (figure.m_Whole < 0)
        return CRukString::Formatted(figure.m_Line, &value);
    const CRukString percent = CMySummaryText::Percent(figure.m_Value, figure.m_Whole);
    return CRukString::Formatted(figure.m_Line, &value, &percent);
}

}  // namespace

void AppendFigureLines(CRukString& text, const CMyFigures& figures)
{
    CRukString line;
    bool open = false;
    for (const SMyFigure& figure : figures.List()) {
        if (!figure.m_Known || figure.m_Show == eMyJsonOnly)
            continue;
        if (figure.m_Show == eMyJoin || figure.m_Show == eMyJoinIfAny) {
            if (open && (figure.m_Show == eMyJoin || figure.m_Value != 0))
                line = line + LineText(figure);
            continue;
        }
        if (open)
            text = text + line + CRukString("\n");
        open = false;
        if (figure.m_Show == eMyLineIfAny && figure.m_Value == 0)
            continue;
        line = LineText(figure);
        open = true;
    }
    if (open)
        text = text + line + CRukString("\n");
}

void AppendFigureJson(CMyJsonWriter& json, const CMyFigures& figures)
{
    for (const SMyFigure& figure : figures.List()) {
        if (figure.m_Name == nullptr)
            continue;
        if (!figure.m_Known) {
            json.Null(figure.m_Name);
            continue;
        }
        switch (figure.m_Unit) {
        case eMyCount:
        case eMyNumber:
            json.Number(figure.m_Name, figure.m_Value);
            break;
        case eMyMilliseconds:
        case eMySignedMilliseconds:
            json.Milliseconds(figure.m_Name, figure.m_Value);
            break;
        case eMySeconds:
            json.Seconds(figure.m_Name, figure.m_Value);
            break;
        case eMyPerSecond:
            json.PerSecond(figure.m_Name, figure.m_Value);
            break;
        case eMyText:
            json.String(figure.m_Name, figure.m_Text);
            break;
        case eMyBool:
            json.Bool(figure.m_Name, figure.m_Value != 0);
            break;
        }
    }
}
