// Wrappers of the vendor library's level entry points. The setters clamp the
// level to the limits read at binding time before they pass it on.
#pragma once

#include <stdint.h>

int32_t GetOnBatteryLevel();
int32_t GetOnPowerLevel();
void SetOnBatteryLevel(int32_t nLevel);
void SetOnPowerLevel(int32_t nLevel);
