// The vendor library's six brightness entry points, in the order in which
// the binding looks them up. Each entry is the entry point's name less the
// vendor's "HTCUtil" prefix; every one takes the address of one 32-bit level
// (getters write it, setters read it). The build reads this list too, to
// write the simulated devices' export lists.
#pragma once

// clang-format off
#define HTCUTIL_ENTRY_POINTS(X) \
    X(GetBacklightMaxBrightness) \
    X(GetBacklightMinBrightness) \
    X(SetOnBatteryBrightnessLevel) \
    X(SetOnPowerBrightnessLevel) \
    X(GetOnBatteryBrightnessLevel) \
    X(GetOnPowerBrightnessLevel)
// clang-format on
