#include "devices/panel/logind.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <systemd/sd-bus.h>

#include "common/bus_address.h"
#include "platform/posix/clock.h"
#include "platform/posix/dynamic_library.h"

namespace {

// Connecting, authenticating and calling logind together take this long at
// most: a hotkey run must not hang. libsystemd's own timeouts do not serve:
// a method call's starts only once the connection is up, and the connection
// waits for authentication for 90 seconds.
const uint64_t LOGIND_TIMEOUT_USEC = 3 * 1000 * 1000;

// libsystemd's entry points that the call needs, resolved at run time.
struct Libsystemd {
    DynamicLibrary file;
    decltype(&sd_bus_new) pfnNew = nullptr;
    decltype(&sd_bus_set_address) pfnSetAddress = nullptr;
    decltype(&sd_bus_set_bus_client) pfnSetBusClient = nullptr;
    decltype(&sd_bus_start) pfnStart = nullptr;
    decltype(&sd_bus_call_method_async) pfnCallMethodAsync = nullptr;
    decltype(&sd_bus_process) pfnProcess = nullptr;
    decltype(&sd_bus_wait) pfnWait = nullptr;
    decltype(&sd_bus_message_get_error) pfnGetError = nullptr;
    decltype(&sd_bus_close_unref) pfnCloseUnref = nullptr;

    bool Load()
    {
        return file.Open("libsystemd.so.0", RTLD_LAZY | RTLD_LOCAL) && file.Resolve(pfnNew, "sd_bus_new") &&
               file.Resolve(pfnSetAddress, "sd_bus_set_address") &&
               file.Resolve(pfnSetBusClient, "sd_bus_set_bus_client") && file.Resolve(pfnStart, "sd_bus_start") &&
               file.Resolve(pfnCallMethodAsync, "sd_bus_call_method_async") &&
               file.Resolve(pfnProcess, "sd_bus_process") && file.Resolve(pfnWait, "sd_bus_wait") &&
               file.Resolve(pfnGetError, "sd_bus_message_get_error") &&
               file.Resolve(pfnCloseUnref, "sd_bus_close_unref");
    }
};

// A connection to the system bus, closed without flushing (a flush would
// wait without a bound) when the object goes.
class Connection {
public:
    explicit Connection(const Libsystemd& library) : m_library(library) {}
    ~Connection()
    {
        if (m_pBus != nullptr)
            m_library.pfnCloseUnref(m_pBus);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts connecting, without waiting: answers 0 or a negative errno.
    int Start()
    {
        const char* pszAddress = getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (pszAddress == nullptr || *pszAddress == 0)
            pszAddress = SYSTEM_BUS_DEFAULT_ADDRESS;
        int nResult = m_library.pfnNew(&m_pBus);
        if (nResult >= 0)
            nResult = m_library.pfnSetAddress(m_pBus, pszAddress);
        if (nResult >= 0)
            nResult = m_library.pfnSetBusClient(m_pBus, 1);
        if (nResult >= 0)
            nResult = m_library.pfnStart(m_pBus);
        return nResult < 0 ? nResult : 0;
    }

    sd_bus* Get() const { return m_pBus; }

private:
    const Libsystemd& m_library;
    sd_bus* m_pBus = nullptr;
};

// What the call answered, filled in by its reply handler.
struct Answer {
    const Libsystemd* pLibrary = nullptr;
    bool bDone = false;
    bool bRefused = false;
    char szWhy[256] = {};
};

int OnReply(sd_bus_message* pReply, void* pUserData, sd_bus_error* /*pError*/)
{
    Answer& answer = *static_cast<Answer*>(pUserData);
    answer.bDone = true;
    const sd_bus_error* pError = answer.pLibrary->pfnGetError(pReply);
    if (pError != nullptr) {
        answer.bRefused = true;
        snprintf(answer.szWhy, sizeof(answer.szWhy), "%s",
                 pError->message != nullptr ? pError->message
                 : pError->name != nullptr  ? pError->name
                                            : "no reason given");
    }
    return 1;
}

}  // namespace

bool LogindSetBrightness(const char* pszPanel, uint32_t nRaw, char* pszWhy, size_t cbWhy)
{
    const uint64_t nDeadline = MonotonicMicroseconds() + LOGIND_TIMEOUT_USEC;
    Libsystemd library;
    if (!library.Load()) {
        snprintf(pszWhy, cbWhy, "libsystemd.so.0 cannot be loaded");
        return false;
    }
    Connection bus(library);
    int nResult = bus.Start();
    if (nResult < 0) {
        snprintf(pszWhy, cbWhy, "no system bus: %s", strerror(-nResult));
        return false;
    }
    Answer answer;
    answer.pLibrary = &library;
    // The call is queued until the connection is up; its reply arrives
    // through OnReply while the loop below drives the connection.
    nResult = library.pfnCallMethodAsync(bus.Get(), nullptr, "org.freedesktop.login1",
                                         "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
                                         "SetBrightness", OnReply, &answer, "ssu", "backlight", pszPanel, nRaw);
    while (nResult >= 0 && !answer.bDone) {
        nResult = library.pfnProcess(bus.Get(), nullptr);
        if (nResult < 0 || answer.bDone)
            break;
        const uint64_t nNow = MonotonicMicroseconds();
        if (nNow >= nDeadline) {
            snprintf(pszWhy, cbWhy, "logind did not answer within %llu seconds",
                     static_cast<unsigned long long>(LOGIND_TIMEOUT_USEC / 1000000u));
            return false;
        }
        if (nResult == 0)  // nothing more to do now: wait for the bus
            nResult = library.pfnWait(bus.Get(), nDeadline - nNow);
        if (nResult == -EINTR)
            nResult = 0;
    }
    if (nResult < 0) {
        snprintf(pszWhy, cbWhy, "the system bus failed: %s", strerror(-nResult));
        return false;
    }
    if (answer.bRefused) {
        snprintf(pszWhy, cbWhy, "logind refused: %s", answer.szWhy);
        return false;
    }
    return true;
}
