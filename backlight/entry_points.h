// The vendor library's six brightness entry points, in the order in which
// the binding looks them up. Each entry is the entry point's name less the
// vendor's "HTCUtil" prefix, and whether it sets a level; every one takes the
// address of one 32-bit level (getters write it, setters read it). The build
// reads this list too, to write the devices' export lists.
#pragma once

// clang-format off
#define HTCUTIL_ENTRY_POINTS(X) \
    X(GetBacklightMaxBrightness, false) \
    X(GetBacklightMinBrightness, false) \
    X(SetOnBatteryBrightnessLevel, true) \
    X(SetOnPowerBrightnessLevel, true) \
    X(GetOnBatteryBrightnessLevel, false) \
    X(GetOnPowerBrightnessLevel, false)
// clang-format on
