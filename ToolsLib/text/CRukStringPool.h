// CRukStringPool: the process-wide pool of string bodies. Created on first use, it grows by
// blocks of 1, 2, 4, ... bodies and frees itself when the last body is given back. Every
// operation holds the string bodies' own counted mutex. Any thread.
#pragma once

#include "text/CRukString.h"

class CRukStringPool {
public:
    // Memory for one body, or null when the pool has no body left (all block slots used or a
    // block could not be allocated).
    static void* TakeBody();
    // Gives a body's memory back; the last one frees the whole pool.
    static void GiveBody(void* body);
    // A snapshot of the pool, taken under its mutex.
    static CRukString::PoolStats Stats();
};
