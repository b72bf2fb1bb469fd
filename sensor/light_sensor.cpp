// Flips the ambient-light sensor setting: "LightDetectOn" under
// HKEY_CURRENT_USER\ControlPanel\BackLight, 1 for on and 0 for off. Any other
// number, a missing value or data longer than four bytes is left alone.
#include "app/backlight_app.h"
#include "platform/core.h"

static const char16_t s_szBackLightKey[] = u"ControlPanel\\BackLight";
static const char16_t s_szLightDetectOn[] = u"LightDetectOn";

void CBacklightApp::ToggleLightSensor()
{
    CoreRegKey hKey = nullptr;
    uint32_t dwDisposition = 0;
    uint32_t dwType = CORE_REG_DWORD;
    uint32_t cbData = 0;

    if (CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, s_szBackLightKey, 0, nullptr, 0, 0, nullptr, &hKey,
                           &dwDisposition) == CORE_ERROR_SUCCESS &&
        CoreRegQueryValueEx(hKey, s_szLightDetectOn, nullptr, &dwType, nullptr, &cbData) == CORE_ERROR_SUCCESS &&
        cbData <= sizeof(uint32_t)) {
        // Shorter data fills the value from its low-order end; the rest stays 0.
        uint8_t abValue[sizeof(uint32_t)] = {0, 0, 0, 0};
        CoreRegQueryValueEx(hKey, s_szLightDetectOn, nullptr, &dwType, abValue, &cbData);
        const uint32_t dwValue = CoreUnpackDword(abValue);
        if (dwValue == 0 || dwValue == 1) {
            uint8_t abToggled[sizeof(uint32_t)];
            CorePackDword(abToggled, dwValue ^ 1);
            CoreRegSetValueEx(hKey, s_szLightDetectOn, 0, dwType, abToggled, sizeof(abToggled));
        }
    }
    CoreRegCloseKey(hKey);
}
