/*
 * Sends SetBrightness calls to logind and answers each through its callback. Every call occupies a
 * place in m_aCalls and owns a reply slot and a timer; whichever fires first goes to Finish, which
 * releases both and so keeps the other from answering again. Failures found while sending, or when
 * the bus goes, are stored in szWhy and reported by the same timer, brought forward by FailSoon.
 * An entry with bUnderWay false is free.
 */
#include "follow/logind_session.h"

#include <stdio.h>
#include <string.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "devices/common/say.h"

namespace {

const uint64_t s_usAnswerTime = 3 * 1000 * 1000;
const char s_szNoAnswer[] = "logind did not answer within 3 seconds";

}  // namespace

LogindSession::LogindSession(sd_event* pEvent, BusConnection& bus) : m_pEvent(pEvent), m_bus(bus)
{
    m_bus.Listen(BusListener{this, OnBusUp, OnBusDown});
}

LogindSession::~LogindSession()
{
    for (Call& call : m_aCalls) {
        sd_bus_slot_unref(call.pSlot);
        sd_event_source_unref(call.pDeadline);
    }
    m_bus.StopListening(this);
}

void LogindSession::SetBrightness(const char* pszPanel, uint32_t nRaw, DoneCallback pfnDone, void* pContext)
{
    Call* pFree = nullptr;
    for (Call& call : m_aCalls)
        if (!call.bUnderWay && pFree == nullptr)
            pFree = &call;
    // With all four places taken, a fifth call is answered right here, before SetBrightness
    // returns.
    if (pFree == nullptr) {
        pfnDone(pContext, false, "too many calls under way");
        return;
    }
    Call& call = *pFree;
    // Also empties szWhy, which must be blank at the start: any text in it marks a call that has
    // already failed.
    call = Call();
    call.pSession = this;
    call.pfnDone = pfnDone;
    call.pContext = pContext;
    if (sd_event_add_time_relative(m_pEvent, &call.pDeadline, CLOCK_MONOTONIC, s_usAnswerTime, 0, OnDeadline, &call) <
        0) {
        // Without a timer there is no later turn to answer on.
        call.pDeadline = nullptr;
        pfnDone(pContext, false, "the event loop takes no timer");
        return;
    }
    // Set before Open, since OnBusDown may run inside it and fails only calls that are under way.
    call.bUnderWay = true;
    // A connection that cannot be made ends this call too (OnBusDown).
    m_bus.Open();
    if (call.szWhy[0] != 0)
        return;
    const int r = sd_bus_call_method_async(m_bus.Get(), &call.pSlot, "org.freedesktop.login1",
                                           "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
                                           "SetBrightness", OnReply, &call, "ssu", "backlight", pszPanel, nRaw);
    if (r < 0) {
        call.pSlot = nullptr;
        char szWhy[sizeof(call.szWhy)];
        snprintf(szWhy, sizeof(szWhy), "the system bus takes no call: %s", strerror(-r));
        FailSoon(call, szWhy);
    }
}

void LogindSession::FailSoon(Call& call, const char* pszWhy)
{
    // Without its slot the call can no longer be answered by a reply, which leaves the timer as
    // its only end.
    call.pSlot = sd_bus_slot_unref(call.pSlot);
    snprintf(call.szWhy, sizeof(call.szWhy), "%s", pszWhy);
    // Time 0 has long passed on the monotonic clock, so the timer fires on the loop's next turn
    // instead of after three seconds.
    sd_event_source_set_time(call.pDeadline, 0);
    sd_event_source_set_enabled(call.pDeadline, SD_EVENT_ONESHOT);
}

void LogindSession::Finish(Call& call, bool bDone, const char* pszWhy)
{
    // The call is gone before its owner hears of it, who may call again.
    const DoneCallback pfnDone = call.pfnDone;
    void* const pContext = call.pContext;
    char szWhy[sizeof(call.szWhy)];
    // Copied because OnDeadline passes the call's own szWhy, which the reset below wipes.
    snprintf(szWhy, sizeof(szWhy), "%s", pszWhy != nullptr ? pszWhy : "");
    sd_bus_slot_unref(call.pSlot);
    sd_event_source_unref(call.pDeadline);
    call = Call();
    pfnDone(pContext, bDone, bDone ? nullptr : szWhy);
}

int LogindSession::OnReply(sd_bus_message* pReply, void* pContext, sd_bus_error*)
{
    Call* pCall = static_cast<Call*>(pContext);
    LogindSession* pSession = pCall->pSession;
    if (!pCall->bUnderWay)
        return 0;
    const sd_bus_error* pError = sd_bus_message_get_error(pReply);
    if (pError == nullptr) {
        pSession->Finish(*pCall, true, nullptr);
        return 0;
    }
    char szWhy[sizeof(pCall->szWhy)];
    // Checked before the error itself, which sd-bus makes up when the connection ends and which
    // would otherwise be reported as logind's refusal.
    if (sd_bus_is_open(sd_bus_message_get_bus(pReply)) <= 0) {
        snprintf(szWhy, sizeof(szWhy), "the connection to the system bus ended");
    } else if (sd_bus_error_has_name(pError, SD_BUS_ERROR_NO_REPLY)) {
        snprintf(szWhy, sizeof(szWhy), "%s", s_szNoAnswer);
    } else {
        // logind's own words, in one line.
        char szMessage[sizeof(szWhy) - 16];
        // The prefix "logind refused: " is 16 characters, so up to 183 of the message fit beside
        // it and the terminator in the 200 bytes of szWhy.
        EscapeControls(pError->message != nullptr ? pError->message : pError->name, szMessage, sizeof(szMessage));
        snprintf(szWhy, sizeof(szWhy), "logind refused: %s", szMessage);
    }
    pSession->Finish(*pCall, false, szWhy);
    return 0;
}

int LogindSession::OnDeadline(sd_event_source*, uint64_t, void* pContext)
{
    Call* pCall = static_cast<Call*>(pContext);
    // The timer serves two ends: a stored reason means FailSoon brought it forward, an empty one
    // that three seconds really passed.
    if (pCall->bUnderWay)
        pCall->pSession->Finish(*pCall, false, pCall->szWhy[0] != 0 ? pCall->szWhy : s_szNoAnswer);
    return 0;
}

void LogindSession::OnBusUp(void*) {}

void LogindSession::OnBusDown(void* pContext, const char* pszWhy)
{
    LogindSession* pSession = static_cast<LogindSession*>(pContext);
    char szWhy[sizeof(Call::szWhy)];
    snprintf(szWhy, sizeof(szWhy), "no system bus: %s", pszWhy);
    for (Call& call : pSession->m_aCalls) {
        // A call that already has a reason keeps its first one. None is finished here, so no
        // callback runs inside the Open made by SetBrightness.
        if (call.bUnderWay && call.szWhy[0] == 0)
            FailSoon(call, szWhy);
    }
}
