// pellarin-follow.exe, the Windows companion: what the handheld's vendor
// driver did beside Pellarin.exe. One per user session, started at logon,
// with no visible window:
//
// - the light sensor setting that Pellarin.exe -s flips is carried into the
//   active power plan's adaptive brightness (follow/win32/light_watch.h);
// - when the power source changes, every external monitor that takes its
//   brightness over DDC/CI gets the new source's level from the power plan,
//   as the power-plan device maps it (devices/powerplan/), since Windows
//   itself sets only the built-in screen from the plan.
//
// A hidden top-level window receives the power notifications (Windows sends
// broadcasts only to top-level windows, never to message-only ones) and
// WM_CLOSE and WM_ENDSESSION, which end the companion. Every failure is said
// in one line with OutputDebugStringW (there is no console); none ends it.
#include <string.h>
#include <windows.h>

#include "devices/common/device.h"
#include "devices/powerplan/debug_line.h"
#include "devices/powerplan/monitors.h"
#include "devices/powerplan/plan.h"
#include "follow/win32/handles.h"
#include "follow/win32/light_watch.h"

namespace {

// The window's class, by which the installer's uninstaller finds it.
const wchar_t s_szClass[] = L"PellarinFollow";
const wchar_t s_szMutex[] = L"Local\\PellarinFollow";
// GUID_ACDC_POWER_SOURCE; its data is 0 on external power, 1 on battery, 2
// on a short-term source (a UPS), which counts as battery.
const GUID s_guidPowerSource = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
const DWORD SOURCE_EXTERNAL = 0;
// The longest wait for a message or a registry change; a lost registry
// watch is tried again after the shorter one.
const DWORD WAIT_WATCHING_MS = 60000;
const DWORD WAIT_RETRY_MS = 5000;

void Say(const wchar_t* pszWhat, DWORD dwError)
{
    SayLine(L"follow", pszWhat, dwError);
}

// The new source's level, read from the plan, to every monitor.
void FollowPowerSource(bool bExternalPower)
{
    RearmPlanReports();
    RearmMonitorReports();
    const DeviceLimits limits = CheckedLimits();
    DeviceReleaseKey();  // others may change the registry meanwhile
    int32_t nLevel = 0;
    if (ReadPlanLevel(bExternalPower, limits, &nLevel))
        SetMonitorLevels(nLevel, limits.nMax);
}

void OnPowerBroadcast(WPARAM wParam, LPARAM lParam)
{
    if (wParam != PBT_POWERSETTINGCHANGE || lParam == 0)
        return;
    const POWERBROADCAST_SETTING& setting = *reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
    if (!IsEqualGUID(setting.PowerSetting, s_guidPowerSource))
        return;
    if (setting.DataLength < sizeof(DWORD)) {
        Say(L"a power source change without its source; ignored", ERROR_INVALID_DATA);
        return;
    }
    DWORD dwSource = 0;
    memcpy(&dwSource, setting.Data, sizeof(dwSource));
    FollowPowerSource(dwSource == SOURCE_EXTERNAL);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT uMessage, WPARAM wParam, LPARAM lParam)
{
    switch (uMessage) {
        case WM_POWERBROADCAST:
            OnPowerBroadcast(wParam, lParam);
            return TRUE;
        case WM_ENDSESSION:
            // The session ends: the process may be ended at any moment after
            // this answer, so the window goes now.
            if (wParam)
                DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, uMessage, wParam, lParam);
    }
}

// The hidden top-level window, or null (said).
HWND MakeWindow(HINSTANCE hInstance)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = hInstance;
    windowClass.lpszClassName = s_szClass;
    if (RegisterClassExW(&windowClass) == 0) {
        Say(L"the window class cannot be registered; power changes are not followed", GetLastError());
        return nullptr;
    }
    // Never shown; a tool window stays out of the task bar even so.
    const HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, s_szClass, L"Pellarin follow", WS_OVERLAPPED, 0, 0, 0, 0,
                                      nullptr, nullptr, hInstance, nullptr);
    if (hwnd == nullptr)
        Say(L"no window; power changes are not followed", GetLastError());
    return hwnd;
}

// Dispatches every waiting message; false once WM_QUIT came.
bool DispatchMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            return false;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, PWSTR, int)
{
    const CKernelHandle mutex(CreateMutexW(nullptr, FALSE, s_szMutex));
    if (mutex.Get() == nullptr) {
        Say(L"the session's mutex cannot be made; running without it", GetLastError());
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
        Say(L"already running in this session; this one ends", ERROR_ALREADY_EXISTS);
        return 0;
    }

    const CWindowHandle window(MakeWindow(hInstance));
    // Windows sends the source in use right after the registration, so the
    // monitors get their level at start.
    const CPowerNotification notification(
        window.Get() != nullptr
            ? RegisterPowerSettingNotification(window.Get(), &s_guidPowerSource, DEVICE_NOTIFY_WINDOW_HANDLE)
            : nullptr);
    if (window.Get() != nullptr && !notification.IsRegistered())
        Say(L"power source changes cannot be registered for", GetLastError());

    CLightWatch light;
    light.Update();
    for (;;) {
        const HANDLE hEvent = light.Event();
        const DWORD dwTimeout = light.IsWatching() ? WAIT_WATCHING_MS : WAIT_RETRY_MS;
        const DWORD dwWait =
            MsgWaitForMultipleObjects(hEvent != nullptr ? 1 : 0, &hEvent, FALSE, dwTimeout, QS_ALLINPUT);
        if (dwWait == WAIT_OBJECT_0 && hEvent != nullptr) {
            light.Update();
        } else if (dwWait == WAIT_TIMEOUT) {
            if (!light.IsWatching())
                light.Update();
        } else if (dwWait == WAIT_FAILED) {
            Say(L"waiting failed", GetLastError());
            Sleep(WAIT_RETRY_MS);  // no busy loop when waiting keeps failing
        }
        if (!DispatchMessages())
            break;
    }
    return 0;
}
