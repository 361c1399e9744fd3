// The C runtime's rules for splitting a command line, and the conversion of its arguments.
#include "platform/plat_command_line.h"

#include "platform/plat.h"

namespace plat {

namespace {

bool IsBlank(WCHAR c)
{
    return c == ' ' || c == '\t';
}

// UTF-16 units to UTF-8, through the system's conversion.
std::string ToUtf8(const std::u16string& units)
{
    if (units.empty())
        return std::string();
    const WCHAR* wide = reinterpret_cast<const WCHAR*>(units.data());
    const int count = static_cast<int>(units.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, count, &out[0], bytes, nullptr, nullptr);
    return out;
}

// The program's name: up to the first blank outside double quotes, the quotes dropped.
const WCHAR* ProgramName(const WCHAR* p, std::u16string& name)
{
    bool quoted = false;
    for (; *p != 0; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted && IsBlank(*p))
            break;
        else
            name += static_cast<char16_t>(*p);
    }
    return p;
}

// One further argument from p, which is not blank; returns where it ended.
const WCHAR* Argument(const WCHAR* p, std::u16string& argument)
{
    bool quoted = false;
    while (*p != 0 && (quoted || !IsBlank(*p))) {
        if (*p == '\\') {
            size_t backslashes = 0;
            while (*p == '\\') {
                ++backslashes;
                ++p;
            }
            if (*p != '"') {
                argument.append(backslashes, u'\\');
                continue;
            }
            argument.append(backslashes / 2, u'\\');
            if (backslashes % 2 == 1) {
                argument += u'"';
                ++p;
            }
            continue;
        }
        if (*p == '"') {
            if (quoted && p[1] == '"') {
                argument += u'"';
                p += 2;
            } else {
                quoted = !quoted;
                ++p;
            }
            continue;
        }
        argument += static_cast<char16_t>(*p);
        ++p;
    }
    return p;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const WCHAR* line)
{
    std::vector<std::string> arguments;
    if (line == nullptr)
        return arguments;
    std::u16string text;
    const WCHAR* p = ProgramName(line, text);
    arguments.push_back(ToUtf8(text));
    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (*p == 0)
            break;
        text.clear();
        p = Argument(p, text);
        arguments.push_back(ToUtf8(text));
    }
    return arguments;
}

}  // namespace plat
