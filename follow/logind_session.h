// Setting a panel through logind for the companion: SetBrightness
// ("backlight", <panel>, <raw>) on the user's session
// (/org/freedesktop/login1/session/auto) over the companion's one connection
// to the system bus, which the light sensor shares, kept for the
// companion's life and opened again after it fails (bus_connection.h). Nothing waits: each call is answered within
// three seconds, counted from the call (also while the connection is still opening), through its callback from the
// event loop.
#pragma once

#include <stdint.h>

#include "follow/bus_connection.h"

struct sd_event;
struct sd_event_source;

class LogindSession {
public:
    LogindSession(sd_event* pEvent, BusConnection& bus);
    // Calls still unanswered are dropped without their callback: the
    // session's owner goes with it.
    ~LogindSession();
    LogindSession(const LogindSession&) = delete;
    LogindSession& operator=(const LogindSession&) = delete;

    // bDone true when logind set the panel; else pszWhy says why in one
    // short phrase (no system bus, logind refused with its message, no
    // answer within three seconds), valid during the callback only.
    typedef void (*DoneCallback)(void* pContext, bool bDone, const char* pszWhy);
    // pfnDone comes exactly once per call, from the event loop, never from
    // within SetBrightness (unless the loop cannot take the call's timer).
    void SetBrightness(const char* pszPanel, uint32_t nRaw, DoneCallback pfnDone, void* pContext);

private:
    // One call under way: its reply slot, and its deadline, which also ends
    // it at once (on the next turn of the loop) when it cannot be sent.
    struct Call {
        bool bUnderWay = false;
        LogindSession* pSession = nullptr;
        sd_bus_slot* pSlot = nullptr;
        sd_event_source* pDeadline = nullptr;
        DoneCallback pfnDone = nullptr;
        void* pContext = nullptr;
        char szWhy[200] = "";
    };
    // The companion has one call under way at a time (a panel's next step
    // waits for the last); a few places spare.
    static const int MAX_CALLS = 4;

    static void OnBusUp(void* pContext);
    static void OnBusDown(void* pContext, const char* pszWhy);
    static int OnReply(sd_bus_message* pReply, void* pContext, sd_bus_error* pError);
    static int OnDeadline(sd_event_source* pSource, uint64_t usNow, void* pContext);
    // Ends the call on the next turn of the loop with the reason given.
    static void FailSoon(Call& call, const char* pszWhy);
    // Forgets the call, then tells its owner.
    void Finish(Call& call, bool bDone, const char* pszWhy);

    sd_event* m_pEvent;
    BusConnection& m_bus;
    Call m_aCalls[MAX_CALLS];
};
