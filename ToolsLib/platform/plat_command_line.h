// Splits a Windows command line into its arguments by the C runtime's rules, as UTF-8 texts.
// Shared by both backends, so that the rules are tested on Linux too. Any thread.
#pragma once

#include "plat_types.h"

#include <string>
#include <vector>

namespace plat {

// The arguments of the NUL-terminated UTF-16 command line, the program's name first:
// - arguments are separated by spaces and tabs;
// - the program's name ends at the first space or tab outside double quotes; its quotes are
//   dropped and its backslashes are plain characters;
// - in the other arguments, double quotes start and end a quoted part in which spaces and tabs
//   belong to the argument, and two double quotes inside a quoted part stand for one;
// - backslashes are plain characters unless a double quote follows them: then each pair of them
//   gives one backslash, and an odd one left over makes the double quote a plain character;
// - a quoted part the line ends in is ended by the end of the line.
// Each argument is converted to UTF-8 by WideCharToMultiByte.
std::vector<std::string> SplitCommandLine(const WCHAR* line);

}  // namespace plat
