#include "devices/panel/logind.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <systemd/sd-bus.h>

namespace {

// A call to logind waits this long at most: a hotkey run must not hang.
const uint64_t LOGIND_TIMEOUT_USEC = 3 * 1000 * 1000;

// libsystemd's entry points that the call needs, resolved at run time.
struct Bus {
    void* hLibrary = nullptr;
    decltype(&sd_bus_open_system) pfnOpenSystem = nullptr;
    decltype(&sd_bus_set_method_call_timeout) pfnSetTimeout = nullptr;
    decltype(&sd_bus_call_method) pfnCallMethod = nullptr;
    decltype(&sd_bus_error_free) pfnErrorFree = nullptr;
    decltype(&sd_bus_message_unref) pfnMessageUnref = nullptr;
    decltype(&sd_bus_flush_close_unref) pfnCloseUnref = nullptr;

    ~Bus()
    {
        if (hLibrary != nullptr)
            dlclose(hLibrary);
    }

    template <class T>
    bool Resolve(T& pfn, const char* pszName)
    {
        pfn = reinterpret_cast<T>(dlsym(hLibrary, pszName));
        return pfn != nullptr;
    }

    bool Load()
    {
        hLibrary = dlopen("libsystemd.so.0", RTLD_LAZY | RTLD_LOCAL);
        return hLibrary != nullptr && Resolve(pfnOpenSystem, "sd_bus_open_system") &&
               Resolve(pfnSetTimeout, "sd_bus_set_method_call_timeout") &&
               Resolve(pfnCallMethod, "sd_bus_call_method") && Resolve(pfnErrorFree, "sd_bus_error_free") &&
               Resolve(pfnMessageUnref, "sd_bus_message_unref") && Resolve(pfnCloseUnref, "sd_bus_flush_close_unref");
    }
};

}  // namespace

bool LogindSetBrightness(const char* pszPanel, uint32_t nRaw, char* pszWhy, size_t cbWhy)
{
    Bus bus;
    if (!bus.Load()) {
        snprintf(pszWhy, cbWhy, "libsystemd.so.0 cannot be loaded");
        return false;
    }
    sd_bus* pBus = nullptr;
    int nResult = bus.pfnOpenSystem(&pBus);
    if (nResult < 0) {
        snprintf(pszWhy, cbWhy, "no system bus: %s", strerror(-nResult));
        return false;
    }
    bus.pfnSetTimeout(pBus, LOGIND_TIMEOUT_USEC);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* pReply = nullptr;
    nResult = bus.pfnCallMethod(pBus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                "org.freedesktop.login1.Session", "SetBrightness", &error, &pReply, "ssu", "backlight",
                                pszPanel, nRaw);
    if (nResult < 0)
        snprintf(pszWhy, cbWhy, "logind refused: %s", error.message != nullptr ? error.message : strerror(-nResult));
    bus.pfnErrorFree(&error);
    bus.pfnMessageUnref(pReply);
    bus.pfnCloseUnref(pBus);
    return nResult >= 0;
}
