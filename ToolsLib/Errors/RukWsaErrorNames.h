// The constant names of the Winsock error codes, for error texts. A fixed table; any thread.
#pragma once

// The Winsock header's constant name for code (for example "WSAECONNREFUSED" for 10061), or null
// when the table has no row for it. The table is searched from the top; the first row wins.
const char* RukWsaErrorName(int code);
