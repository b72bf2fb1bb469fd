// A library loaded at run time with dlopen, closed again when the object
// goes, and its entry points looked up by name with dlsym: the panel code
// loads libsystemd and libddcutil this way, so that the device depends on
// neither until a run needs them, and the companion not on libddcutil.
//
// Every file is checked before dlopen sees it (platform/posix/elf_check.h):
// a library cut short would end the process with SIGBUS once mapped. A bare
// name (libddcutil.so.5) is looked for where the loader would look
// (platform/posix/library_search.h), and the file found is checked and
// loaded by its path, so that the file loaded is the file checked.
#pragma once

#include <dlfcn.h>

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { Close(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the file (dlopen's flags), after closing what was open; false
    // when it cannot be loaded, with Why() saying why.
    bool Open(const char* pszFile, int nFlags);

    bool IsOpen() const { return m_hLibrary != nullptr; }

    void Close()
    {
        if (m_hLibrary != nullptr)
            dlclose(m_hLibrary);
        m_hLibrary = nullptr;
    }

    // Why the last Open failed, in words ("" after one that succeeded).
    const char* Why() const { return m_szWhy; }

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
    char m_szWhy[160] = "";
};
