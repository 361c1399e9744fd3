// Validity of UTF-8 sequences, for texts that come from outside (the network, a file) and must
// be shown or stored as text. Pure; any thread.
#pragma once

#include <cstdint>

// The length of the valid UTF-8 sequence at p (at most left bytes), or 0 when the bytes there
// are not one: overlong forms, surrogates and code points above U+10FFFF are not valid. Reads
// no byte past the first that is not a continuation byte, so a zero-terminated text may be
// given any left of at least its length.
int Utf8SequenceLength(const unsigned char* p, int32_t left);
