#pragma once

#include "Exception.h"

// The library's own exceptions. KZException itself is never raised; SoftException marks
// conditions a user can meet, ESeriousError a broken lock invariant.
QLI_DECLARE_EXCEPTION(KZException, Exception);
QLI_DECLARE_EXCEPTION(SoftException, KZException);
QLI_DECLARE_EXCEPTION(ESeriousError, KZException);
