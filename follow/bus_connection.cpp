/*
 * Keeps one sd-bus connection alive on the event loop and tells its listeners when it comes up or
 * goes down. Open finds the address and Start sets up the connection; then either OnConnected
 * marks it up, or OnDisconnected or OnDeadline calls Fail. Fail tells the listeners, drops the
 * connection and arms the retry timer, whose handler calls Open again. Two timers share the work:
 * one bounds an attempt, the other spaces the attempts.
 */
#include "follow/bus_connection.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "common/bus_address.h"
#include "common/runtime.h"

namespace {

// The bus answers Hello, and a method its caller, within this time.
const uint64_t s_usAnswerTime = 3 * 1000 * 1000;
// With doubling, failures in a row wait 1, 2, 4, 8, 16 and then 30 seconds, since 32 would pass
// the limit.
const uint64_t s_usFirstPause = 1 * 1000 * 1000;
const uint64_t s_usLongestPause = 30 * 1000 * 1000;

// Monotonic, so that setting the system's clock neither stretches nor cuts a wait.
uint64_t NowUsec()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// Arms a one-shot timer usDelay from now, making it the first time.
void Arm(sd_event* pEvent, sd_event_source** ppTimer, uint64_t usDelay, sd_event_time_handler_t pfnHandler,
         void* pContext)
{
    if (*ppTimer == nullptr) {
        if (sd_event_add_time_relative(pEvent, ppTimer, CLOCK_MONOTONIC, usDelay, 0, pfnHandler, pContext) < 0)
            *ppTimer = nullptr;
        return;
    }
    // A one-shot source turns itself off after firing, so a new time alone would not make it fire
    // again; it must be enabled as well.
    sd_event_source_set_time_relative(*ppTimer, usDelay);
    sd_event_source_set_enabled(*ppTimer, SD_EVENT_ONESHOT);
}

// Puts the address of the bus of that kind into pszAddress; answers nullptr,
// or why there is none.
const char* FindAddress(BusKind kind, char* pszAddress, size_t cbAddress)
{
    const char* pszVariable = getenv(kind == BusKind::System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS");
    int cch = 0;
    if (pszVariable != nullptr && *pszVariable != 0) {
        cch = snprintf(pszAddress, cbAddress, "%s", pszVariable);
    } else if (kind == BusKind::System) {
        cch = snprintf(pszAddress, cbAddress, "%s", SYSTEM_BUS_DEFAULT_ADDRESS);
    } else {
        // Where a user's service manager keeps the session bus.
        const char* pszRuntime = UserRuntimeFolder();
        if (pszRuntime == nullptr || *pszRuntime == 0)
            return "no address: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set";
        cch = snprintf(pszAddress, cbAddress, "unix:path=%s/bus", pszRuntime);
    }
    // snprintf answers the length it needed, without the terminator. A result equal to cbAddress
    // is therefore already cut: 4096 bytes hold at most 4095 characters.
    return cch > 0 && static_cast<size_t>(cch) < cbAddress ? nullptr : "its address is too long";
}

// The timer is null until Arm has first made it.
void Disarm(sd_event_source* pTimer)
{
    if (pTimer != nullptr)
        sd_event_source_set_enabled(pTimer, SD_EVENT_OFF);
}

}  // namespace

BusConnection::BusConnection(sd_event* pEvent, BusKind kind) : m_pEvent(pEvent), m_kind(kind), m_usPause(s_usFirstPause)
{
}

void BusConnection::Listen(const BusListener& listener)
{
    for (BusListener& each : m_aListeners) {
        // A null pContext marks a free entry, so a listener must bring a non-null one, different
        // from the others', or StopListening would remove them together.
        if (each.pContext == nullptr) {
            each = listener;
            return;
        }
    }
    // The companion has two listeners on a connection at most.
    fprintf(stderr, "pellarin-follow: too many listeners on one bus connection\n");
}

void BusConnection::StopListening(void* pContext)
{
    for (BusListener& each : m_aListeners)
        if (each.pContext == pContext)
            each = BusListener();
}

BusConnection::~BusConnection()
{
    // Drop still uses the deadline timer, so the timers are let go after it. Listeners are not
    // told here.
    Drop();
    sd_event_source_unref(m_pDeadline);
    sd_event_source_unref(m_pRetry);
}

void BusConnection::Open()
{
    if (m_pBus != nullptr)
        return;
    // An Open during the pause takes the place of the waiting retry. The length of the pause is
    // kept, so a further failure still waits longer.
    Disarm(m_pRetry);
    char szAddress[4096];
    const char* pszNoAddress = FindAddress(m_kind, szAddress, sizeof(szAddress));
    if (pszNoAddress != nullptr) {
        Fail(pszNoAddress);
        return;
    }
    const int r = Start(szAddress);
    // Start may leave a half-made connection in m_pBus; the Drop inside Fail releases it.
    if (r < 0) {
        char szWhy[128];
        snprintf(szWhy, sizeof(szWhy), "cannot connect: %s", strerror(-r));
        Fail(szWhy);
    }
}

int BusConnection::Start(const char* pszAddress)
{
    int r = sd_bus_new(&m_pBus);
    if (r < 0) {
        m_pBus = nullptr;
        return r;
    }
    // The connection's own signals, which the bus daemon is never asked
    // about: Connected once Hello is answered, Disconnected when it ends.
    if (r >= 0)
        r = sd_bus_set_address(m_pBus, pszAddress);
    if (r >= 0)
        r = sd_bus_set_bus_client(m_pBus, 1);
    if (r >= 0)
        r = sd_bus_set_connected_signal(m_pBus, 1);
    // If this were on, losing the bus would end the event loop too, and no retry would come.
    if (r >= 0)
        r = sd_bus_set_exit_on_disconnect(m_pBus, 0);
    if (r >= 0)
        r = sd_bus_set_method_call_timeout(m_pBus, s_usAnswerTime);
    // Both matches are in place before sd_bus_start, so neither signal can come before its
    // handler.
    if (r >= 0)
        r = sd_bus_match_signal(m_pBus, &m_pConnectedSlot, nullptr, "/org/freedesktop/DBus/Local",
                                "org.freedesktop.DBus.Local", "Connected", OnConnected, this);
    if (r >= 0)
        r = sd_bus_match_signal(m_pBus, &m_pDisconnectedSlot, nullptr, "/org/freedesktop/DBus/Local",
                                "org.freedesktop.DBus.Local", "Disconnected", OnDisconnected, this);
    if (r >= 0)
        r = sd_bus_attach_event(m_pBus, m_pEvent, SD_EVENT_PRIORITY_NORMAL);
    if (r >= 0)
        r = sd_bus_start(m_pBus);
    if (r < 0)
        return r;
    Arm(m_pEvent, &m_pDeadline, s_usAnswerTime, OnDeadline, this);
    return 0;
}

void BusConnection::Drop()
{
    m_bUp = false;
    Disarm(m_pDeadline);
    // Each unref answers nullptr, which clears the member, so that dropping twice does no harm.
    m_pConnectedSlot = sd_bus_slot_unref(m_pConnectedSlot);
    m_pDisconnectedSlot = sd_bus_slot_unref(m_pDisconnectedSlot);
    if (m_pBus != nullptr) {
        // Not flushed: a flush waits without a bound. sd-bus keeps the
        // connection alive while it is processing it.
        sd_bus_detach_event(m_pBus);
        m_pBus = sd_bus_close_unref(m_pBus);
    }
}

void BusConnection::Fail(const char* pszWhy)
{
    // Listeners are told while m_pBus is still set, so they can release their slots on it.
    for (const BusListener& each : m_aListeners)
        if (each.pContext != nullptr)
            each.pfnDown(each.pContext, pszWhy);
    Drop();
    // Armed before the doubling, so that the first failure waits one second and the next one two.
    Arm(m_pEvent, &m_pRetry, m_usPause, OnRetry, this);
    m_usPause = m_usPause * 2 < s_usLongestPause ? m_usPause * 2 : s_usLongestPause;
}

int BusConnection::OnConnected(sd_bus_message*, void* pContext, sd_bus_error*)
{
    BusConnection* pBus = static_cast<BusConnection*>(pContext);
    // Left armed, the deadline would fail a connection that works.
    Disarm(pBus->m_pDeadline);
    // Set before the listeners are called, so that IsUp is already true inside pfnUp.
    pBus->m_bUp = true;
    pBus->m_usPause = s_usFirstPause;
    for (const BusListener& each : pBus->m_aListeners)
        if (each.pContext != nullptr)
            each.pfnUp(each.pContext);
    return 0;
}

int BusConnection::OnDisconnected(sd_bus_message*, void* pContext, sd_bus_error*)
{
    BusConnection* pBus = static_cast<BusConnection*>(pContext);
    // m_bUp tells the two cases apart and is read before Fail, whose Drop clears it.
    pBus->Fail(pBus->m_bUp ? "the connection ended" : "the bus refused the connection");
    return 0;
}

int BusConnection::OnDeadline(sd_event_source*, uint64_t, void* pContext)
{
    // The phrase repeats s_usAnswerTime; change both together.
    static_cast<BusConnection*>(pContext)->Fail("the bus did not answer within 3 seconds");
    return 0;
}

int BusConnection::OnRetry(sd_event_source*, uint64_t, void* pContext)
{
    static_cast<BusConnection*>(pContext)->Open();
    return 0;
}

void BusConnection::ProcessUntil(const bool& bDone, uint32_t nMilliseconds)
{
    // Widened before multiplying: in 32 bits, anything above 4,294,967 ms would wrap.
    const uint64_t usDeadline = NowUsec() + static_cast<uint64_t>(nMilliseconds) * 1000u;
    while (!bDone && m_pBus != nullptr) {
        const int r = sd_bus_process(m_pBus, nullptr);
        const uint64_t usNow = NowUsec();
        // Everything is checked again because a handler run by sd_bus_process may have set bDone
        // or dropped the connection. The time check also keeps the subtraction below from wrapping
        // around.
        if (r < 0 || bDone || m_pBus == nullptr || usNow >= usDeadline)
            return;
        // Something was processed and more may be queued, so try again before sleeping.
        if (r > 0)
            continue;
        const int nWait = sd_bus_wait(m_pBus, usDeadline - usNow);
        // A signal only interrupts the wait; the next round works out the time left anew.
        if (nWait < 0 && nWait != -EINTR)
            return;
    }
}
