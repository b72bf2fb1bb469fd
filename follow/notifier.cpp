#include "follow/notifier.h"

#include <stdio.h>
#include <string.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace {

const char s_szNotifications[] = "org.freedesktop.Notifications";
const char s_szPlasma[] = "org.kde.plasmashell";
const char s_szPlasmaOwnerMatch[] =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.kde.plasmashell'";
// A notification or the shell's display answers within this time.
const uint64_t s_usAnswerTime = 2 * 1000 * 1000;
// How long a notification stays, in milliseconds: long enough to read the
// level, short enough not to linger after the last press.
const int32_t s_nExpireMs = 1500;
// The naming standard's icon for a display, which every theme has in full
// colour: the symbolic brightness icon some themes have is drawn in the
// text's colour, nearly invisible on a dark bubble.
const char s_szIcon[] = "video-display";
// The tag under which daemons keep one bubble and replace it in place.
const char s_szStackTag[] = "pellarin";
// A missing service or bus is a moment's state: each level tries again, so
// the line says what happens once it is there.
const char s_szNoNotifications[] =
    "pellarin-follow: no notification service on the session bus yet: levels will be shown on the screen once one "
    "starts";

// Owns a message while it is built and sent.
class MessageOwner {
public:
    MessageOwner() = default;
    ~MessageOwner() { sd_bus_message_unref(m_pMessage); }
    MessageOwner(const MessageOwner&) = delete;
    MessageOwner& operator=(const MessageOwner&) = delete;
    sd_bus_message** Put() { return &m_pMessage; }
    sd_bus_message* Get() const { return m_pMessage; }

private:
    sd_bus_message* m_pMessage = nullptr;
};

// The connection of a reply is going: sd-bus ends every unanswered call
// with an error before it says the connection ended, which is said once.
bool IsBusGoing(sd_bus_message* pReply)
{
    return sd_bus_is_open(sd_bus_message_get_bus(pReply)) <= 0;
}

// Whether an array of names (ListActivatableNames' answer) holds pszName.
bool HoldsName(sd_bus_message* pReply, const char* pszName)
{
    if (sd_bus_message_enter_container(pReply, 'a', "s") < 0)
        return false;
    const char* pszEach = nullptr;
    while (sd_bus_message_read(pReply, "s", &pszEach) > 0) {
        if (strcmp(pszEach, pszName) == 0)
            return true;
    }
    return false;
}

}  // namespace

Notifier::Notifier(sd_event* pEvent) : m_pEvent(pEvent), m_bus(pEvent, BusKind::Session)
{
    m_bus.Listen(BusListener{this, OnBusUp, OnBusDown});
    // Connected at once, so that a missing service is said at the start
    // and the first level finds the desktop's display already known.
    m_bus.Open();
}

Notifier::~Notifier()
{
    sd_bus_slot_unref(m_pOwnerSlot);
    sd_bus_slot_unref(m_pAnswerSlot);
    sd_bus_slot_unref(m_pCallSlot);
    sd_event_source_unref(m_pDeadline);
}

void Notifier::Show(int32_t nLevel, int32_t nMaxLevel)
{
    if (nMaxLevel < 1)
        return;
    const int32_t nShown = nLevel < 0 ? 0 : nLevel > nMaxLevel ? nMaxLevel : nLevel;
    // Rounded to the nearest percent.
    m_nWaitingPercent = static_cast<int32_t>((static_cast<int64_t>(nShown) * 100 + nMaxLevel / 2) / nMaxLevel);
    m_nWaitingLevel = nShown;
    m_nWaitingMaxLevel = nMaxLevel;
    SendWaiting();
}

void Notifier::SendWaiting()
{
    if (m_nWaitingPercent < 0 || m_pCallSlot != nullptr)
        return;
    if (!m_bus.IsUp()) {
        // A connection that cannot be made drops the level (OnBusDown).
        m_bus.Open();
        return;
    }
    if (m_question != kKnown)
        return;
    sd_bus_slot* pSlot = nullptr;
    const bool bToPlasma = m_bPlasma;
    const int r = bToPlasma ? SendPlasma(&pSlot) : SendNotify(&pSlot);
    m_nWaitingPercent = -1;
    if (r < 0) {
        m_said.Say(
            "pellarin-follow: a level was not shown on the screen: the session bus takes no call: %s; the next "
            "level tries again",
            strerror(-r));
        return;
    }
    m_pCallSlot = pSlot;
    m_bCallToPlasma = bToPlasma;
    // Without a timer the call still ends within sd-bus's own bound.
    if (m_pDeadline == nullptr) {
        if (sd_event_add_time_relative(m_pEvent, &m_pDeadline, CLOCK_MONOTONIC, s_usAnswerTime, 0, OnDeadline, this) <
            0)
            m_pDeadline = nullptr;
        return;
    }
    sd_event_source_set_time_relative(m_pDeadline, s_usAnswerTime);
    sd_event_source_set_enabled(m_pDeadline, SD_EVENT_ONESHOT);
}

int Notifier::SendNotify(sd_bus_slot** ppSlot)
{
    char szBody[64];
    snprintf(szBody, sizeof(szBody), "Level %d of %d", static_cast<int>(m_nWaitingLevel),
             static_cast<int>(m_nWaitingMaxLevel));
    MessageOwner message;
    sd_bus* pBus = m_bus.Get();
    int r = sd_bus_message_new_method_call(pBus, message.Put(), s_szNotifications, "/org/freedesktop/Notifications",
                                           s_szNotifications, "Notify");
    if (r >= 0)
        r = sd_bus_message_append(message.Get(), "susssas", "Pellarin", m_dwNotification, s_szIcon, "Brightness",
                                  szBody, 0);
    // The bar's value, low urgency (no sound, not kept in a history), and
    // the two hints daemons read to replace a bubble in place.
    if (r >= 0)
        r = sd_bus_message_append(message.Get(), "a{sv}", 4, "value", "i", m_nWaitingPercent, "urgency", "y", 0,
                                  "x-canonical-private-synchronous", "s", s_szStackTag, "x-dunst-stack-tag", "s",
                                  s_szStackTag);
    if (r >= 0)
        r = sd_bus_message_append(message.Get(), "i", s_nExpireMs);
    if (r >= 0)
        r = sd_bus_call_async(pBus, ppSlot, message.Get(), OnShown, this, 0);
    return r;
}

int Notifier::SendPlasma(sd_bus_slot** ppSlot)
{
    return sd_bus_call_method_async(m_bus.Get(), ppSlot, s_szPlasma, "/org/kde/osdService", "org.kde.osdService",
                                    "brightnessChanged", OnShown, this, "i", m_nWaitingPercent);
}

void Notifier::Ask()
{
    sd_bus* pBus = m_bus.Get();
    int r = 0;
    if (m_question == kAskPlasma || m_question == kAskNotifications)
        r = sd_bus_call_method_async(pBus, &m_pAnswerSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", OnAnswer, this, "s",
                                     m_question == kAskPlasma ? s_szPlasma : s_szNotifications);
    else if (m_question == kAskActivatable)
        r = sd_bus_call_method_async(pBus, &m_pAnswerSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "ListActivatableNames", OnAnswer, this, "");
    if (r < 0) {
        // Levels go out as notifications; a missing service is said then.
        m_pAnswerSlot = nullptr;
        m_question = kKnown;
        SendWaiting();
    }
}

int Notifier::OnAnswer(sd_bus_message* pReply, void* pContext, sd_bus_error*)
{
    Notifier* pNotifier = static_cast<Notifier*>(pContext);
    pNotifier->m_pAnswerSlot = sd_bus_slot_unref(pNotifier->m_pAnswerSlot);
    if (IsBusGoing(pReply))
        return 0;
    bool bYes = false;
    if (!sd_bus_message_is_method_error(pReply, nullptr)) {
        int bHas = 0;
        if (pNotifier->m_question == kAskActivatable)
            bYes = HoldsName(pReply, s_szNotifications);
        else if (sd_bus_message_read(pReply, "b", &bHas) >= 0)
            bYes = bHas != 0;
    }
    switch (pNotifier->m_question) {
        case kAskPlasma:
            pNotifier->m_bPlasma = bYes;
            pNotifier->m_question = bYes ? kKnown : kAskNotifications;
            break;
        case kAskNotifications:
            pNotifier->m_question = bYes ? kKnown : kAskActivatable;
            break;
        case kAskActivatable:
        case kKnown:
            // Plasma's shell may have come meanwhile.
            if (!bYes && !pNotifier->m_bPlasma)
                pNotifier->m_said.Say("%s", s_szNoNotifications);
            pNotifier->m_question = kKnown;
            break;
    }
    if (pNotifier->m_question == kKnown)
        pNotifier->SendWaiting();
    else
        pNotifier->Ask();
    return 0;
}

int Notifier::OnPlasmaOwnerChanged(sd_bus_message* pMessage, void* pContext, sd_bus_error*)
{
    Notifier* pNotifier = static_cast<Notifier*>(pContext);
    const char *pszName = nullptr, *pszOld = nullptr, *pszNew = nullptr;
    if (sd_bus_message_read(pMessage, "sss", &pszName, &pszOld, &pszNew) >= 0)
        pNotifier->m_bPlasma = *pszNew != 0;
    return 0;
}

int Notifier::OnShown(sd_bus_message* pReply, void* pContext, sd_bus_error*)
{
    Notifier* pNotifier = static_cast<Notifier*>(pContext);
    pNotifier->m_pCallSlot = sd_bus_slot_unref(pNotifier->m_pCallSlot);
    if (pNotifier->m_pDeadline != nullptr)
        sd_event_source_set_enabled(pNotifier->m_pDeadline, SD_EVENT_OFF);
    if (IsBusGoing(pReply))
        return 0;
    if (sd_bus_message_is_method_error(pReply, nullptr)) {
        pNotifier->SayRefused(pReply);
    } else {
        uint32_t dwId = 0;
        if (!pNotifier->m_bCallToPlasma && sd_bus_message_read(pReply, "u", &dwId) >= 0)
            pNotifier->m_dwNotification = dwId;
        // Shown: a problem that comes back is said again.
        pNotifier->m_said.Forget();
    }
    pNotifier->SendWaiting();
    return 0;
}

int Notifier::OnDeadline(sd_event_source*, uint64_t, void* pContext)
{
    Notifier* pNotifier = static_cast<Notifier*>(pContext);
    // A late answer finds no slot and is dropped.
    pNotifier->m_pCallSlot = sd_bus_slot_unref(pNotifier->m_pCallSlot);
    pNotifier->m_said.Say(
        "pellarin-follow: a level was not shown on the screen: %s did not answer within 2 seconds; the next level "
        "tries again",
        pNotifier->m_bCallToPlasma ? s_szPlasma : s_szNotifications);
    pNotifier->SendWaiting();
    return 0;
}

void Notifier::SayRefused(sd_bus_message* pReply)
{
    const sd_bus_error* pError = sd_bus_message_get_error(pReply);
    if (!m_bCallToPlasma && sd_bus_error_has_name(pError, SD_BUS_ERROR_SERVICE_UNKNOWN)) {
        m_said.Say("%s", s_szNoNotifications);
        return;
    }
    m_said.Say("pellarin-follow: a level was not shown on the screen: %s refused: %s; the next level tries again",
               m_bCallToPlasma ? s_szPlasma : s_szNotifications,
               pError->message != nullptr ? pError->message : pError->name);
}

void Notifier::OnBusUp(void* pContext)
{
    Notifier* pNotifier = static_cast<Notifier*>(pContext);
    pNotifier->m_bBusWentSaid = false;
    // The match is in place before the question, so that no change of the
    // shell after its answer is missed. Without it the answer still holds.
    if (sd_bus_add_match_async(pNotifier->m_bus.Get(), &pNotifier->m_pOwnerSlot, s_szPlasmaOwnerMatch,
                               OnPlasmaOwnerChanged, nullptr, pNotifier) < 0)
        pNotifier->m_pOwnerSlot = nullptr;
    pNotifier->m_question = kAskPlasma;
    pNotifier->Ask();
}

void Notifier::OnBusDown(void* pContext, const char* pszWhy)
{
    Notifier* pNotifier = static_cast<Notifier*>(pContext);
    pNotifier->m_pOwnerSlot = sd_bus_slot_unref(pNotifier->m_pOwnerSlot);
    pNotifier->m_pAnswerSlot = sd_bus_slot_unref(pNotifier->m_pAnswerSlot);
    pNotifier->m_pCallSlot = sd_bus_slot_unref(pNotifier->m_pCallSlot);
    if (pNotifier->m_pDeadline != nullptr)
        sd_event_source_set_enabled(pNotifier->m_pDeadline, SD_EVENT_OFF);
    pNotifier->m_question = kAskPlasma;
    pNotifier->m_bPlasma = false;
    // A level is not shown late, after the bus has come back; nor does a
    // new bus know the old notification.
    pNotifier->m_nWaitingPercent = -1;
    pNotifier->m_dwNotification = 0;
    if (!pNotifier->m_bBusWentSaid) {
        pNotifier->m_bBusWentSaid = true;
        pNotifier->m_said.Say(
            "pellarin-follow: no session bus yet (%s): levels will be shown on the screen once it is there", pszWhy);
    }
}
