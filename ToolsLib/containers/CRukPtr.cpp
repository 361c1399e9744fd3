/*
 * Defines the container templates' shared failure switch and text; the const text gets external
 * linkage from the header's extern.
 */
#include "containers/CRukPtr.h"

bool g_ThrowOnAllocError = false;

const char* const RukAllocErrorText = "Memory allocation error";
