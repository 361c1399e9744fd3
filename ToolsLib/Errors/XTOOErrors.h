// Every error kind of the library in one include: XTOOError, XTOOWsaErr, XTOOSockErr,
// XTOOSockDnsErr, XTOOSockClose, XTOOErrno, XTOOLastError and the raise operations.
#pragma once

#include "Errors/XTOOErrno.h"
#include "Errors/XTOOError.h"
#include "Errors/XTOOLastError.h"
#include "Errors/XTOOSockErr.h"
#include "Errors/XTOOWsaErr.h"
