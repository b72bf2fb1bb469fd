/*
 * Claims the light sensor over D-Bus and passes its readings to a LightListener, using
 * asynchronous calls and signals. A claim takes two round trips: TryClaim sends ClaimLight,
 * OnClaimReply asks for GetAll, and only OnPropertiesReply sets m_bClaimed, after which
 * OnPropertiesChanged delivers readings. These calls share m_pCallSlot, so one is under way at a
 * time, and dropping the slot cancels it. m_bWanted is what the owner asked for, m_bClaimed a
 * completed claim, and m_bServiceHolds a claim the service may hold. Losing the service or the bus
 * clears the last two but not the first, so TryClaim can start over.
 */
#include "follow/light_sensor.h"

#include <string.h>

#include <systemd/sd-bus.h>

namespace {

const char s_szService[] = "net.hadess.SensorProxy";
const char s_szObject[] = "/net/hadess/SensorProxy";
const char s_szInterface[] = "net.hadess.SensorProxy";
const char s_szPropertiesMatch[] =
    "type='signal',path='/net/hadess/SensorProxy',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',arg0='net.hadess.SensorProxy'";
// The two arg0 filters differ in meaning: PropertiesChanged carries the interface name first,
// NameOwnerChanged the bus name, and here both happen to be the same text.
const char s_szOwnerMatch[] =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='net.hadess.SensorProxy'";

// What an a{sv} of the sensor's properties held.
struct Properties {
    bool bLevelSeen = false;  // LightLevel or LightLevelUnit came
    // Tells a message that says HasAmbientLight is false from one that does not mention it;
    // bHasLight is false in both.
    bool bHasLightSeen = false;
    bool bHasLight = false;
};

// One a{sv} entry: LightLevel, LightLevelUnit and HasAmbientLight are taken,
// others skipped.
int ReadProperty(sd_bus_message* pMessage, const char* pszKey, double* pdLevel, bool* pbVendorUnit, Properties* pSeen)
{
    if (strcmp(pszKey, "LightLevel") == 0) {
        pSeen->bLevelSeen = true;
        return sd_bus_message_read(pMessage, "v", "d", pdLevel);
    }
    if (strcmp(pszKey, "LightLevelUnit") == 0) {
        pSeen->bLevelSeen = true;
        const char* pszUnit = nullptr;
        const int r = sd_bus_message_read(pMessage, "v", "s", &pszUnit);
        // pszUnit points into the message, so it is compared here and not kept. Every unit other
        // than "vendor" gives false.
        if (r >= 0)
            *pbVendorUnit = strcmp(pszUnit, "vendor") == 0;
        return r;
    }
    if (strcmp(pszKey, "HasAmbientLight") == 0) {
        int bHas = 0;
        const int r = sd_bus_message_read(pMessage, "v", "b", &bHas);
        pSeen->bHasLightSeen = r >= 0;
        pSeen->bHasLight = bHas != 0;
        return r;
    }
    return sd_bus_message_skip(pMessage, "v");
}

// Reads an a{sv} of the sensor's properties.
int ReadProperties(sd_bus_message* pMessage, double* pdLevel, bool* pbVendorUnit, Properties* pSeen)
{
    int r = sd_bus_message_enter_container(pMessage, 'a', "{sv}");
    if (r < 0)
        return r;
    // Entering returns 1 for an entry, 0 at the end of the array and a negative error otherwise.
    // Each value must be read or skipped whole and its entry left again, or the next enter fails.
    while ((r = sd_bus_message_enter_container(pMessage, 'e', "sv")) > 0) {
        const char* pszKey = nullptr;
        if ((r = sd_bus_message_read(pMessage, "s", &pszKey)) < 0 ||
            (r = ReadProperty(pMessage, pszKey, pdLevel, pbVendorUnit, pSeen)) < 0 ||
            (r = sd_bus_message_exit_container(pMessage)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(pMessage);
}

// The connection of a reply is going: sd-bus ends every unanswered call
// with an error before it says the connection ended, which is said once.
bool IsBusGoing(sd_bus_message* pReply)
{
    return sd_bus_is_open(sd_bus_message_get_bus(pReply)) <= 0;
}

}  // namespace

LightSensor::LightSensor(BusConnection& bus, const LightListener& listener) : m_listener(listener), m_bus(bus)
{
    m_bus.Listen(BusListener{this, OnBusUp, OnBusDown});
}

LightSensor::~LightSensor()
{
    DropMatches();
    m_pCallSlot = sd_bus_slot_unref(m_pCallSlot);
    m_pReleaseSlot = sd_bus_slot_unref(m_pReleaseSlot);
    m_bus.StopListening(this);
}

// sd_bus_slot_unref accepts null and returns null, so this can run again at any time, and null
// slots mean that no matches are installed.
void LightSensor::DropMatches()
{
    m_pPropertiesSlot = sd_bus_slot_unref(m_pPropertiesSlot);
    m_pOwnerSlot = sd_bus_slot_unref(m_pOwnerSlot);
}

void LightSensor::Want(bool bWanted)
{
    if (m_bClosed)
        return;
    m_bWanted = bWanted;
    if (bWanted)
        TryClaim();
    else
        LetGo();
}

void LightSensor::Close(uint32_t nMilliseconds)
{
    // Set for good: Want returns early from now on, so the owner cannot start a new claim while
    // the bus is processed below.
    m_bClosed = true;
    m_bWanted = false;
    // No reading or service change is told from here on.
    DropMatches();
    // Cleared before LetGo, because a true left from an earlier release would pass for the answer
    // to this one.
    m_bReleased = false;
    LetGo();
    // The slot is also set when an earlier Want(false) sent a ReleaseLight that is still
    // unanswered; that one is waited for too. With no release pending there is no wait.
    if (m_pReleaseSlot != nullptr)
        m_bus.ProcessUntil(m_bReleased, nMilliseconds);
}

void LightSensor::Probe()
{
    // When the sensor is wanted, TryClaim takes the claiming path instead, and OnPropertiesReply
    // tells pfnFound from there.
    m_bProbing = true;
    TryClaim();
}

void LightSensor::TryClaim()
{
    if (!m_bWanted && m_bProbing && m_pCallSlot == nullptr) {
        // Not wanted: only whether a sensor is there, without claiming it.
        if (!UseBus())
            return;
        if (sd_bus_call_method_async(m_bus.Get(), &m_pCallSlot, s_szService, s_szObject,
                                     "org.freedesktop.DBus.Properties", "GetAll", OnProbeReply, this, "s",
                                     s_szInterface) < 0)
            m_pCallSlot = nullptr;
        return;
    }
    // Callers need not check the state first: this makes a repeated Want(true), or a signal during
    // a pending call, do nothing.
    if (!m_bWanted || m_bClaimed || m_pCallSlot != nullptr)
        return;
    if (!UseBus())
        return;
    const int r = sd_bus_call_method_async(m_bus.Get(), &m_pCallSlot, s_szService, s_szObject, s_szInterface,
                                           "ClaimLight", OnClaimReply, this, "");
    if (r < 0) {
        m_pCallSlot = nullptr;
        m_said.Say(
            "pellarin-follow: no light sensor: net.hadess.SensorProxy cannot be asked: %s; following the plug only",
            strerror(-r));
        return;
    }
    // Set on sending, not on the reply: if Want(false) comes before the answer, LetGo must still
    // send ReleaseLight, since the service may grant the claim after its reply has stopped
    // mattering here.
    m_bServiceHolds = true;
}

void LightSensor::LetGo()
{
    // Dropping the slot keeps a late reply to ClaimLight or GetAll from reaching its handler and
    // completing a claim that was given up.
    m_pCallSlot = sd_bus_slot_unref(m_pCallSlot);
    m_bClaimed = false;
    if (!m_bServiceHolds || m_bus.Get() == nullptr)
        return;
    // Cleared before sending, so that a second LetGo without a new claim sends no second
    // ReleaseLight.
    m_bServiceHolds = false;
    m_pReleaseSlot = sd_bus_slot_unref(m_pReleaseSlot);
    if (sd_bus_call_method_async(m_bus.Get(), &m_pReleaseSlot, s_szService, s_szObject, s_szInterface, "ReleaseLight",
                                 OnReleaseReply, this, "") < 0)
        m_pReleaseSlot = nullptr;
}

void LightSensor::SayRefused(sd_bus_message* pReply)
{
    const sd_bus_error* pError = sd_bus_message_get_error(pReply);
    // Silence does not prove that the claim failed. m_bServiceHolds therefore stays set, and a
    // later LetGo still sends ReleaseLight.
    if (sd_bus_error_has_name(pError, SD_BUS_ERROR_NO_REPLY)) {
        m_said.Say(
            "pellarin-follow: no light sensor: net.hadess.SensorProxy did not answer within 3 seconds; "
            "following the plug only");
        return;
    }
    // An answer that says no: no claim of ours is held.
    m_bServiceHolds = false;
    m_said.Say("pellarin-follow: no light sensor: net.hadess.SensorProxy: %s; following the plug only",
               pError->message != nullptr ? pError->message : pError->name);
}

int LightSensor::OnClaimReply(sd_bus_message* pReply, void* pContext, sd_bus_error*)
{
    LightSensor* pSensor = static_cast<LightSensor*>(pContext);
    // Freed first because the GetAll below stores its own slot in the same member; a slot left
    // here would also make TryClaim believe a call is under way.
    pSensor->m_pCallSlot = sd_bus_slot_unref(pSensor->m_pCallSlot);
    if (IsBusGoing(pReply))
        return 0;
    if (sd_bus_message_is_method_error(pReply, nullptr)) {
        pSensor->SayRefused(pReply);
        return 0;
    }
    // The first reading, and whether there is a light sensor at all.
    if (sd_bus_call_method_async(pSensor->m_bus.Get(), &pSensor->m_pCallSlot, s_szService, s_szObject,
                                 "org.freedesktop.DBus.Properties", "GetAll", OnPropertiesReply, pSensor, "s",
                                 s_szInterface) < 0) {
        // Without GetAll no reply would ever complete the claim, so the one just granted is given
        // back.
        pSensor->m_pCallSlot = nullptr;
        pSensor->LetGo();
    }
    return 0;
}

int LightSensor::OnProbeReply(sd_bus_message* pReply, void* pContext, sd_bus_error*)
{
    LightSensor* pSensor = static_cast<LightSensor*>(pContext);
    pSensor->m_pCallSlot = sd_bus_slot_unref(pSensor->m_pCallSlot);
    // The level and unit go into locals and are discarded: a probe needs HasAmbientLight only, and
    // must not overwrite the last reading.
    double dLevel = 0;
    bool bVendorUnit = false;
    Properties seen;
    if (!IsBusGoing(pReply) && !sd_bus_message_is_method_error(pReply, nullptr) &&
        ReadProperties(pReply, &dLevel, &bVendorUnit, &seen) >= 0 && seen.bHasLight)
        pSensor->Found();
    // Wanted meanwhile: claimed now.
    pSensor->TryClaim();
    return 0;
}

void LightSensor::Found()
{
    if (!m_bProbing)
        return;
    // Cleared before the callback, so that a Probe made from within pfnFound is not undone on
    // return.
    m_bProbing = false;
    m_listener.pfnFound(m_listener.pContext);
}

int LightSensor::OnPropertiesReply(sd_bus_message* pReply, void* pContext, sd_bus_error*)
{
    LightSensor* pSensor = static_cast<LightSensor*>(pContext);
    pSensor->m_pCallSlot = sd_bus_slot_unref(pSensor->m_pCallSlot);
    if (IsBusGoing(pReply))
        return 0;
    Properties seen;
    int r = 0;
    if (sd_bus_message_is_method_error(pReply, nullptr))
        pSensor->SayRefused(pReply);
    else if ((r = ReadProperties(pReply, &pSensor->m_dLevel, &pSensor->m_bVendorUnit, &seen)) < 0)
        pSensor->m_said.Say(
            "pellarin-follow: no light sensor: net.hadess.SensorProxy's properties cannot be read: %s; "
            "following the plug only",
            strerror(-r));
    else if (!seen.bHasLight)
        pSensor->m_said.Say("pellarin-follow: no light sensor: net.hadess.SensorProxy: %s; following the plug only",
                            "it has no ambient light sensor");
    // One test covers all three failures: an error reply leaves r at 0 but also leaves bHasLight
    // false, as does a reply without HasAmbientLight.
    if (r < 0 || !seen.bHasLight) {
        // Claimed again when HasAmbientLight turns true or the service
        // starts again.
        pSensor->LetGo();
        return 0;
    }
    pSensor->m_bClaimed = true;
    // With the last problem forgotten, the same problem is said again if it returns after this
    // claim.
    pSensor->m_said.Forget();
    pSensor->Found();
    pSensor->m_listener.pfnClaimed(pSensor->m_listener.pContext);
    // pfnFound or pfnClaimed may have called Want(false), whose LetGo clears m_bClaimed; a sensor
    // that was let go gives no reading.
    if (pSensor->m_bClaimed)
        pSensor->m_listener.pfnReading(pSensor->m_listener.pContext, pSensor->m_dLevel, pSensor->m_bVendorUnit);
    return 0;
}

int LightSensor::OnReleaseReply(sd_bus_message*, void* pContext, sd_bus_error*)
{
    LightSensor* pSensor = static_cast<LightSensor*>(pContext);
    pSensor->m_pReleaseSlot = sd_bus_slot_unref(pSensor->m_pReleaseSlot);
    // An error reply counts as an answer too: Close needs to know only that the call is over.
    pSensor->m_bReleased = true;
    return 0;
}

int LightSensor::OnPropertiesChanged(sd_bus_message* pMessage, void* pContext, sd_bus_error*)
{
    LightSensor* pSensor = static_cast<LightSensor*>(pContext);
    const char* pszInterface = nullptr;
    // A change may bring the level or its unit alone: the other stays.
    double dLevel = pSensor->m_dLevel;
    bool bVendorUnit = pSensor->m_bVendorUnit;
    Properties seen;
    if (sd_bus_message_read(pMessage, "s", &pszInterface) < 0 || strcmp(pszInterface, s_szInterface) != 0 ||
        ReadProperties(pMessage, &dLevel, &bVendorUnit, &seen) < 0)
        return 0;
    // Stored only after the whole message was read, so a malformed one changes nothing. Before the
    // claim is complete the values are ignored, as the GetAll reply brings both.
    if (pSensor->m_bClaimed) {
        pSensor->m_dLevel = dLevel;
        pSensor->m_bVendorUnit = bVendorUnit;
    }
    if (seen.bHasLightSeen && !seen.bHasLight) {
        // Remembered because LetGo clears the flag. An unfinished claim ends without pfnLost,
        // since the listener was never told of it.
        const bool bWasClaimed = pSensor->m_bClaimed;
        pSensor->LetGo();
        if (bWasClaimed) {
            pSensor->m_said.Say("pellarin-follow: no light sensor: net.hadess.SensorProxy: %s; following the plug only",
                                "its ambient light sensor went");
            pSensor->m_listener.pfnLost(pSensor->m_listener.pContext);
        }
        return 0;
    }
    if (seen.bHasLightSeen && seen.bHasLight && !pSensor->m_bClaimed) {
        pSensor->TryClaim();
        return 0;
    }
    // A new unit alone is a reading as well: with 40 stored in lux, a message holding only
    // LightLevelUnit "vendor" passes on 40 with bVendorUnit true.
    if (seen.bLevelSeen && pSensor->m_bClaimed)
        pSensor->m_listener.pfnReading(pSensor->m_listener.pContext, pSensor->m_dLevel, pSensor->m_bVendorUnit);
    return 0;
}

int LightSensor::OnOwnerChanged(sd_bus_message* pMessage, void* pContext, sd_bus_error*)
{
    LightSensor* pSensor = static_cast<LightSensor*>(pContext);
    const char *pszName = nullptr, *pszOld = nullptr, *pszNew = nullptr;
    if (sd_bus_message_read(pMessage, "sss", &pszName, &pszOld, &pszNew) < 0)
        return 0;
    // An empty name means no owner: a start has only pszNew, a stop only pszOld, and a handover
    // from one process to another has both, so both blocks run and the sensor is claimed afresh.
    if (*pszOld != 0) {
        // The claim, and any call under way, ended with the service.
        const bool bWasClaimed = pSensor->m_bClaimed;
        pSensor->m_pCallSlot = sd_bus_slot_unref(pSensor->m_pCallSlot);
        pSensor->m_bClaimed = false;
        // Cleared by hand instead of through LetGo, which would send ReleaseLight for a claim that
        // no longer exists. It comes before pfnLost, so a Want(false) made there sends nothing
        // either.
        pSensor->m_bServiceHolds = false;
        if (bWasClaimed) {
            pSensor->m_said.Say(
                "pellarin-follow: the light sensor's service %s stopped; following the plug until it returns",
                s_szService);
            pSensor->m_listener.pfnLost(pSensor->m_listener.pContext);
        }
    }
    if (*pszNew != 0)
        pSensor->TryClaim();
    return 0;
}

bool LightSensor::UseBus()
{
    // Set before Open, because OnBusUp ignores the connection and OnBusDown says nothing about it
    // until this is true.
    m_bUsesBus = true;
    if (!m_bus.IsUp()) {
        m_bus.Open();
        return false;
    }
    return AddMatches();
}

bool LightSensor::AddMatches()
{
    // One slot stands for both matches, because a failure below drops the two together.
    if (m_pPropertiesSlot != nullptr)
        return true;
    // The matches are installed before ClaimLight is sent, so that no
    // reading after the claim is missed; a match the bus refuses ends the
    // connection, which is opened again.
    sd_bus* pBus = m_bus.Get();
    if (sd_bus_add_match_async(pBus, &m_pPropertiesSlot, s_szPropertiesMatch, OnPropertiesChanged, nullptr, this) < 0 ||
        sd_bus_add_match_async(pBus, &m_pOwnerSlot, s_szOwnerMatch, OnOwnerChanged, nullptr, this) < 0) {
        DropMatches();
        m_said.Say("pellarin-follow: no light sensor: the system bus takes no signal matches; following the plug only");
        return false;
    }
    return true;
}

void LightSensor::OnBusUp(void* pContext)
{
    LightSensor* pSensor = static_cast<LightSensor*>(pContext);
    if (!pSensor->m_bUsesBus)
        return;  // opened for logind: the sensor's first use adds its matches
    // Cleared on each connection, so that a later loss is said again while repeated failed
    // attempts in between are not.
    pSensor->m_bBusWentSaid = false;
    if (pSensor->AddMatches())
        pSensor->TryClaim();
}

void LightSensor::OnBusDown(void* pContext, const char* pszWhy)
{
    LightSensor* pSensor = static_cast<LightSensor*>(pContext);
    const bool bWasClaimed = pSensor->m_bClaimed;
    // The slots belong to the connection that is ending. They must be null before it returns, or
    // AddMatches would take the old matches for installed and TryClaim would wait on a dead call.
    pSensor->DropMatches();
    pSensor->m_pCallSlot = sd_bus_slot_unref(pSensor->m_pCallSlot);
    pSensor->m_pReleaseSlot = sd_bus_slot_unref(pSensor->m_pReleaseSlot);
    pSensor->m_bClaimed = false;
    // The service lets a claim go when its holder leaves the bus.
    pSensor->m_bServiceHolds = false;
    if (pSensor->m_bUsesBus && !pSensor->m_bBusWentSaid) {
        pSensor->m_bBusWentSaid = true;
        pSensor->m_said.Say("pellarin-follow: the light sensor cannot be followed: the system bus: %s; trying again",
                            pszWhy);
    }
    // Told last, when the state is already that of an unclaimed sensor, since the listener may
    // call Want from here.
    if (bWasClaimed)
        pSensor->m_listener.pfnLost(pSensor->m_listener.pContext);
}
