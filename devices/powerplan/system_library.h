// A DLL of Windows loaded from the system folder only, never from the
// program's folder or the current one (where a planted file of the same name
// would be found first), freed again when the object goes, and its entry
// points looked up by name: the power-plan device loads powrprof.dll and
// dxva2.dll this way, only when a call needs them.
#pragma once

#include <windows.h>

class SystemLibrary {
public:
    // After a failure, GetLastError says why.
    explicit SystemLibrary(const wchar_t* pszName)
        : m_hLibrary(LoadLibraryExW(pszName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
    {
    }
    ~SystemLibrary()
    {
        if (m_hLibrary != nullptr)
            FreeLibrary(m_hLibrary);
    }
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    bool IsLoaded() const { return m_hLibrary != nullptr; }

    // Sets pfn to the entry point called pszName; false (pfn null, and
    // GetLastError saying why) when the library has none or is not loaded.
    template <class T>
    bool Resolve(T& pfn, const char* pszName) const
    {
        pfn = m_hLibrary != nullptr
                  ? reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(m_hLibrary, pszName)))
                  : nullptr;
        return pfn != nullptr;
    }

private:
    HMODULE m_hLibrary;
};
