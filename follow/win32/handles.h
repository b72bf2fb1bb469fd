// Owners of the companion's handles: each releases what it holds when it
// goes, and none can be copied.
#pragma once

#include <windows.h>

// A kernel object (a mutex, an event), closed with CloseHandle.
class CKernelHandle {
public:
    explicit CKernelHandle(HANDLE h = nullptr) : m_h(h) {}
    ~CKernelHandle()
    {
        if (m_h != nullptr)
            CloseHandle(m_h);
    }
    CKernelHandle(const CKernelHandle&) = delete;
    CKernelHandle& operator=(const CKernelHandle&) = delete;

    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h;
};

// An open registry key, closed with RegCloseKey.
class CRegKeyHandle {
public:
    CRegKeyHandle() = default;
    ~CRegKeyHandle() { Close(); }
    CRegKeyHandle(const CRegKeyHandle&) = delete;
    CRegKeyHandle& operator=(const CRegKeyHandle&) = delete;

    HKEY Get() const { return m_hKey; }
    // Where RegCreateKeyExW puts the key it opens; any key held is closed.
    HKEY* Receive()
    {
        Close();
        return &m_hKey;
    }
    void Close()
    {
        if (m_hKey != nullptr)
            RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }

private:
    HKEY m_hKey = nullptr;
};

// A window's registration for a power setting's changes.
class CPowerNotification {
public:
    explicit CPowerNotification(HPOWERNOTIFY h = nullptr) : m_h(h) {}
    ~CPowerNotification()
    {
        if (m_h != nullptr)
            UnregisterPowerSettingNotification(m_h);
    }
    CPowerNotification(const CPowerNotification&) = delete;
    CPowerNotification& operator=(const CPowerNotification&) = delete;

    bool IsRegistered() const { return m_h != nullptr; }

private:
    HPOWERNOTIFY m_h;
};

// A window, destroyed with the object unless it was destroyed before (a
// WM_CLOSE, a WM_ENDSESSION).
class CWindowHandle {
public:
    explicit CWindowHandle(HWND hwnd = nullptr) : m_hwnd(hwnd) {}
    ~CWindowHandle()
    {
        if (m_hwnd != nullptr && IsWindow(m_hwnd))
            DestroyWindow(m_hwnd);
    }
    CWindowHandle(const CWindowHandle&) = delete;
    CWindowHandle& operator=(const CWindowHandle&) = delete;

    HWND Get() const { return m_hwnd; }

private:
    HWND m_hwnd;
};
