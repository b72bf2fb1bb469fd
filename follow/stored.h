// What the companion reads from and keeps in the registry key
// HKEY_CURRENT_USER\ControlPanel\BackLight: through the devices' own hold
// of the key (devices/common/device.h), held only while values are read or
// written, never while anything else is waited for.
//
// Besides the devices' values the companion reads LightDetectOn (1: follow
// the room's light) and keeps a level per band of light and power source:
// ACLight0..ACLight5 for external power and Light0..Light5 for battery,
// and the learned points as text: ACLightCurve and LightCurve
// (common/light_curve.h FormatLightCurve).
#pragma once

#include <stdint.h>

#include "follow/rules.h"

// Reads what the rules use, within the caller's hold of the key; false when
// the registry could not be read (the registry has said why).
bool ReadFollowSettings(FollowSettings* pSettings);
// Whether the registry can be read now, within the caller's hold.
bool CanReadRegistry();
// What became of a level to keep.
enum class KeepOutcome {
    kKept,
    kChanged,  // the registry holds another value than expected: another writer's, left alone
    kFailed,   // not stored (the registry has said why)
};
// Stores a level within the caller's hold of the key, only when the value
// stored is still nExpected (as ReadFollowSettings reads it: -1 absent);
// *pnFound is then what was found.
KeepOutcome KeepFollowLevel(const char16_t* pszName, int32_t nExpected, int32_t nLevel, int32_t* pnFound);
// Stores a curve's text as KeepFollowLevel stores a level: only when the
// value stored is still expected (or already the text); *pFound is then what
// was found.
KeepOutcome KeepFollowCurve(const char16_t* pszName, const StoredCurve& expected, const char* pszText,
                            StoredCurve* pFound);
// Whether another process holds the registry's lock now; never waits.
// Called outside any hold of the key.
bool IsRegistryLockedElsewhere();
