#include "follow/win32/light_watch.h"

#include "common/registry_names.h"
#include "devices/powerplan/debug_line.h"
#include "devices/powerplan/plan.h"

namespace {

// The registry's names, as Windows' wide calls take them (the same 16 bits).
const wchar_t* const s_szKey = reinterpret_cast<const wchar_t*>(REGISTRY_KEY);
const wchar_t* const s_szLightDetectOn = reinterpret_cast<const wchar_t*>(VALUE_LIGHT_DETECT_ON);

void Say(const wchar_t* pszWhat, DWORD dwError)
{
    SayLine(L"follow", pszWhat, dwError);
}

}  // namespace

void WriteAdaptiveBrightness(DWORD dwOn)
{
    RearmPlanReports();
    const ActivePlan plan;
    if (!plan.IsOpen())
        return;  // said
    // A plan without the setting answers its read with an error: nothing
    // is written then.
    DWORD dwNow = 0;
    DWORD dwError = plan.Read(true, g_guidAdaptiveBrightness, &dwNow);
    if (dwError != ERROR_SUCCESS) {
        ReportPlanTrouble(L"the active plan has no adaptive brightness; left alone", dwError);
        return;
    }
    static const bool s_abSources[] = {true, false};  // external power, then battery
    for (const bool bExternalPower : s_abSources) {
        dwError = plan.Write(bExternalPower, g_guidAdaptiveBrightness, dwOn);
        if (dwError != ERROR_SUCCESS) {
            ReportPlanTrouble(bExternalPower ? L"the plugged-in adaptive brightness cannot be written"
                                             : L"the battery adaptive brightness cannot be written",
                              dwError);
            return;
        }
    }
    dwError = plan.Apply();
    if (dwError != ERROR_SUCCESS)
        ReportPlanTrouble(L"the plan cannot be applied again", dwError);
}

CLightWatch::CLightWatch() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (m_event.Get() == nullptr)
        Say(L"no event for the registry watch; the light sensor setting is not followed", GetLastError());
}

void CLightWatch::Update()
{
    // Watching before reading means no change after the reading goes
    // unnoticed.
    if (Watch())
        Follow();
}

bool CLightWatch::Watch()
{
    if (m_event.Get() == nullptr)
        return false;
    const DWORD dwFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
    if (m_key.Get() != nullptr &&
        RegNotifyChangeKeyValue(m_key.Get(), FALSE, dwFilter, m_event.Get(), TRUE) == ERROR_SUCCESS)
        return true;
    // No key yet, or one that was deleted: Pellarin.exe makes the key as
    // well, so making it here changes nothing the user would notice.
    LONG lResult = RegCreateKeyExW(HKEY_CURRENT_USER, s_szKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_NOTIFY, nullptr,
                                   m_key.Receive(), nullptr);
    if (lResult != ERROR_SUCCESS) {
        m_key.Close();
        Say(L"the BackLight key cannot be opened; tried again later", static_cast<DWORD>(lResult));
        return false;
    }
    lResult = RegNotifyChangeKeyValue(m_key.Get(), FALSE, dwFilter, m_event.Get(), TRUE);
    if (lResult != ERROR_SUCCESS) {
        m_key.Close();
        Say(L"the BackLight key cannot be watched; tried again later", static_cast<DWORD>(lResult));
        return false;
    }
    return true;
}

CLightWatch::LightState CLightWatch::ReadState()
{
    DWORD dwType = 0, dwValue = 0, cb = sizeof(dwValue);
    const LONG lResult =
        RegQueryValueExW(m_key.Get(), s_szLightDetectOn, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &cb);
    if (lResult == ERROR_FILE_NOT_FOUND)
        return LIGHT_ABSENT;
    if (lResult == ERROR_MORE_DATA || (lResult == ERROR_SUCCESS && (dwType != REG_DWORD || cb != sizeof(dwValue))))
        return LIGHT_UNUSABLE;
    if (lResult != ERROR_SUCCESS) {
        Say(L"LightDetectOn cannot be read", static_cast<DWORD>(lResult));
        return LIGHT_UNKNOWN;
    }
    return dwValue == 0 ? LIGHT_OFF : dwValue == 1 ? LIGHT_ON : LIGHT_UNUSABLE;
}

// Acts only when the setting changed: other values under the key (the
// levels that every Pellarin.exe run writes) change far more often.
void CLightWatch::Follow()
{
    const LightState state = ReadState();
    if (state == m_state)
        return;
    m_state = state;
    switch (state) {
        case LIGHT_ON:
        case LIGHT_OFF:
            WriteAdaptiveBrightness(state == LIGHT_ON ? 1 : 0);
            break;
        case LIGHT_ABSENT:
            Say(L"LightDetectOn is absent; the plan's adaptive brightness is left alone", ERROR_FILE_NOT_FOUND);
            break;
        case LIGHT_UNUSABLE:
            Say(L"LightDetectOn is not a DWORD of 0 or 1; the plan's adaptive brightness is left alone",
                ERROR_INVALID_DATA);
            break;
        case LIGHT_UNKNOWN:
            break;  // said; the next change reads it again
    }
}
