// The Windows backend's types: the real Win32 and Winsock headers.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// _O_TEXT and _O_BINARY of the C runtime's descriptors.
#include <fcntl.h>
// winnt.h turns ReadTimeStampCounter() into __rdtsc(); plat:: declares a function of that name.
#undef ReadTimeStampCounter
#include <cstddef>
#include <cstdint>

// A UTF-16 literal of the platform's WCHAR type.
#define PLAT_W(text) L##text
#define PLAT_STDCALL __stdcall
