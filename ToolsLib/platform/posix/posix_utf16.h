// Internal to the POSIX backend: UTF-16 <-> UTF-8 for names and texts that cross the platform
// layer. Pure functions, any thread.
#pragma once

#include "plat_types.h"

#include <string>

namespace plat {
namespace posix {

// UTF-8 form of count UTF-16 units (count -1: up to the terminating zero, which is not copied).
// An unpaired surrogate becomes U+FFFD, as Windows converts it.
std::string Utf16ToUtf8(const WCHAR* text, int count = -1);
// UTF-16 form of a UTF-8 text; invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(const char* text);

}  // namespace posix
}  // namespace plat
