// Fuzzes the decimal parser against the C library's, saturated to 32 bits.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at the first zero below
    errno = 0;
    const long long expected = strtoll(text.c_str(), nullptr, 10);
    const long long saturated = expected > INT32_MAX ? INT32_MAX : expected < INT32_MIN ? INT32_MIN : expected;
    if (CoreParseDecimal(text.c_str()) != saturated)
        __builtin_trap();
    return 0;
}
