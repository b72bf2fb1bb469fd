// The light sensor setting, followed into the power plan: Pellarin.exe -s
// flips the DWORD LightDetectOn under HKEY_CURRENT_USER\ControlPanel\BackLight,
// and Windows' own light sensor support is the active plan's adaptive
// brightness. When LightDetectOn becomes 1 or 0, the plan's adaptive
// brightness becomes the same for external power and for battery, and the
// plan is applied again. Any other value, or none, leaves the plan alone
// (said once, when it is first seen).
//
// The key is watched with RegNotifyChangeKeyValue, which signals an event:
// no polling. A watch that cannot be set up (the key cannot be made) is
// tried again after a bounded wait.
#pragma once

#include <windows.h>

#include "follow/win32/handles.h"

class CLightWatch {
public:
    CLightWatch();
    CLightWatch(const CLightWatch&) = delete;
    CLightWatch& operator=(const CLightWatch&) = delete;

    // The event to wait on; signalled when a value under the key changes.
    HANDLE Event() const { return m_event.Get(); }
    bool IsWatching() const { return m_key.Get() != nullptr; }

    // Watches (again: a notification lasts for one change; a key deleted
    // meanwhile is made again), then follows the value if it changed. At
    // start this applies the stored setting once; after the event it
    // follows the change; after a bounded wait without a watch it tries to
    // set one up again.
    void Update();

private:
    enum LightState { LIGHT_UNKNOWN, LIGHT_ABSENT, LIGHT_UNUSABLE, LIGHT_OFF, LIGHT_ON };

    bool Watch();
    LightState ReadState();
    void Follow();

    CKernelHandle m_event;
    CRegKeyHandle m_key;
    LightState m_state = LIGHT_UNKNOWN;
};

// Sets the active plan's adaptive brightness for external power and for
// battery to dwOn (0 or 1) and applies the plan. A plan that has no such
// setting is left alone; every failure is said in one line.
void WriteAdaptiveBrightness(DWORD dwOn);
