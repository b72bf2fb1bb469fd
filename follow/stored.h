// What the companion reads from and keeps in the registry key
// HKEY_CURRENT_USER\ControlPanel\BackLight: through the devices' own hold
// of the key (devices/common/device.h), held only while values are read or
// written, never while anything else is waited for.
//
// Besides the devices' values the companion reads LightDetectOn (1: follow
// the room's light) and keeps a level per band of light and power source:
// ACLight0..ACLight5 for external power and Light0..Light5 for battery.
#pragma once

#include <stdint.h>

#include "follow/rules.h"

// Reads what the rules use, within the caller's hold of the key; false when
// the registry could not be read (the registry has said why).
bool ReadFollowSettings(FollowSettings* pSettings);
// Whether the registry can be read now, within the caller's hold.
bool CanReadRegistry();
// Stores a level; false when it could not be stored (the registry has said
// why).
bool StoreFollowLevel(const char16_t* pszName, int32_t nLevel);
