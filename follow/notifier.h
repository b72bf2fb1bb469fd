// On-screen feedback: the level the panel shows, on the user's desktop, over
// the session bus (bus_connection.h with BusKind::Session, opened at once and
// kept).
//
// Where KDE Plasma's shell runs (org.kde.plasmashell has an owner: asked
// with NameHasOwner once the bus is up, then followed through
// NameOwnerChanged), the level goes to its own brightness display,
// brightnessChanged(percent) on /org/kde/osdService. Elsewhere it is a
// notification (org.freedesktop.Notifications' Notify) that replaces the
// one shown before, with the percentage in the "value" hint that daemons
// draw as a bar, and the synchronous and stack-tag hints that keep one
// bubble on the screen.
//
// Nothing waits: at most one call is under way, answered within two
// seconds; a level shown meanwhile waits and a newer one takes its place, so
// that calls never queue up and the last level of a burst is shown last.
// Each distinct problem is said in one line on standard error (no session
// bus, no notification service, a service that refuses or does not answer),
// and said again only after a level has been shown since.
#pragma once

#include <stdint.h>

#include "follow/bus_connection.h"
#include "follow/once_said.h"

struct sd_event;
struct sd_event_source;

class Notifier {
public:
    explicit Notifier(sd_event* pEvent);
    // A call under way is dropped unanswered.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Shows nLevel of nMaxLevel (kept within 0 to nMaxLevel; nothing for a
    // nMaxLevel below 1). Returns at once: the call is written without
    // waiting, or later from the event loop, once the call before it has
    // ended, the bus is up and the desktop's display is known.
    void Show(int32_t nLevel, int32_t nMaxLevel);

private:
    // What is asked of the bus daemon once the connection is up, in turn,
    // until the way to show levels is known.
    enum Question {
        kAskPlasma,         // NameHasOwner("org.kde.plasmashell")
        kAskNotifications,  // NameHasOwner("org.freedesktop.Notifications")
        kAskActivatable,    // ListActivatableNames, for a service started on its first call
        kKnown,             // nothing more to ask
    };

    static void OnBusUp(void* pContext);
    static void OnBusDown(void* pContext, const char* pszWhy);
    static int OnPlasmaOwnerChanged(sd_bus_message* pMessage, void* pContext, sd_bus_error* pError);
    static int OnAnswer(sd_bus_message* pReply, void* pContext, sd_bus_error* pError);
    static int OnShown(sd_bus_message* pReply, void* pContext, sd_bus_error* pError);
    static int OnDeadline(sd_event_source* pSource, uint64_t usNow, void* pContext);

    // Asks the bus daemon the current question.
    void Ask();
    // Sends the waiting level when the bus is up, the display is known and
    // no call is under way (else opens the bus; its coming up sends).
    void SendWaiting();
    int SendNotify(sd_bus_slot** ppSlot);
    int SendPlasma(sd_bus_slot** ppSlot);
    // Said when a call came back as an error.
    void SayRefused(sd_bus_message* pReply);

    sd_event* m_pEvent;
    BusConnection m_bus;
    sd_bus_slot* m_pOwnerSlot = nullptr;     // NameOwnerChanged of org.kde.plasmashell
    sd_bus_slot* m_pAnswerSlot = nullptr;    // a question to the bus daemon unanswered
    sd_bus_slot* m_pCallSlot = nullptr;      // Notify or brightnessChanged unanswered
    sd_event_source* m_pDeadline = nullptr;  // armed while a call is under way
    Question m_question = kAskPlasma;
    bool m_bPlasma = false;        // Plasma's shell owns its name
    bool m_bCallToPlasma = false;  // where the call under way went
    bool m_bBusWentSaid = false;
    // The level that waits for its call, or -1: as a percentage, and as the
    // level and its maximum for the notification's text.
    int32_t m_nWaitingPercent = -1;
    int32_t m_nWaitingLevel = 0;
    int32_t m_nWaitingMaxLevel = 0;
    uint32_t m_dwNotification = 0;  // the id of the notification last shown, replaced by the next
    OnceSaid m_said;                // the problem said last
};
