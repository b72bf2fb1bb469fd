// The registry key that the devices, both companions and the command line
// share, HKEY_CURRENT_USER\ControlPanel\BackLight, and the names of its
// values (settings.h says what each holds). UTF-16, as the registry takes
// them; on Windows a wchar_t is the same 16 bits.
#pragma once

inline constexpr char16_t REGISTRY_KEY[] = u"ControlPanel\\BackLight";

inline constexpr char16_t VALUE_MIN_BRIGHTNESS[] = u"MinBrightness";
inline constexpr char16_t VALUE_MAX_BRIGHTNESS[] = u"MaxBrightness";
inline constexpr char16_t VALUE_BATTERY_LEVEL[] = u"Brightness";
inline constexpr char16_t VALUE_EXTERNAL_LEVEL[] = u"ACBrightness";
inline constexpr char16_t VALUE_LIGHT_DETECT_ON[] = u"LightDetectOn";
inline constexpr char16_t VALUE_MONITORS[] = u"Monitors";
inline constexpr char16_t VALUE_OSD[] = u"Osd";
inline constexpr char16_t VALUE_PANEL[] = u"Panel";
inline constexpr char16_t VALUE_SCALE[] = u"Scale";

// The stored level of a power source: "ACBrightness" for external power,
// "Brightness" for battery.
inline const char16_t* LevelName(bool bExternalPower)
{
    return bExternalPower ? VALUE_EXTERNAL_LEVEL : VALUE_BATTERY_LEVEL;
}
