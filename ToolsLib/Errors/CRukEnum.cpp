// The root of the objects an error may own.
#include "Errors/CRukEnum.h"

CRukEnum::~CRukEnum() {}
