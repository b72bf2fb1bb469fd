// A library loaded at run time with dlopen, closed again when the object
// goes, and its entry points looked up by name with dlsym: the panel code
// loads libsystemd and libddcutil this way, so that the device depends on
// neither until a run needs them, and the companion not on libddcutil.
#pragma once

#include <dlfcn.h>

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { Close(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the file (dlopen's rules and flags), after closing what was
    // open; false when it cannot be loaded.
    bool Open(const char* pszFile, int nFlags)
    {
        Close();
        m_hLibrary = dlopen(pszFile, nFlags);
        return m_hLibrary != nullptr;
    }

    bool IsOpen() const { return m_hLibrary != nullptr; }

    void Close()
    {
        if (m_hLibrary != nullptr)
            dlclose(m_hLibrary);
        m_hLibrary = nullptr;
    }

    // Sets pfn to the entry point called pszName; false (pfn null) when the
    // library has none or is not open. Without the check a null handle would
    // make dlsym search the whole process.
    template <class T>
    bool Resolve(T& pfn, const char* pszName) const
    {
        pfn = m_hLibrary != nullptr ? reinterpret_cast<T>(dlsym(m_hLibrary, pszName)) : nullptr;
        return pfn != nullptr;
    }

private:
    void* m_hLibrary = nullptr;
};
