// The POSIX registry's operations beyond the core services (platform/core.h),
// for the host build's own command line.
#pragma once

#include "platform/core.h"

// Removes the value from the key, every line of it, editing the file in place
// as a change does. Answers CORE_ERROR_FILE_NOT_FOUND when the key holds no
// such value (nothing is written), CORE_ERROR_KEY_DELETED when the key is
// gone, and the store's error otherwise.
int32_t CoreRegDeleteValue(CoreRegKey hKey, const char16_t* pszValueName);
