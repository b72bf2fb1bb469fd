// The room's light from iio-sensor-proxy on the system bus
// (net.hadess.SensorProxy, object /net/hadess/SensorProxy): the sensor is
// claimed with ClaimLight, its readings come as PropertiesChanged of
// LightLevel (in LightLevelUnit: "lux", or "vendor", a relative 0-100), and
// ReleaseLight lets it go.
//
// Nothing here waits: every call is sent without blocking and answered
// through the event loop, within three seconds (bus_connection.h bounds the
// connection the same way). While the sensor is wanted it is claimed
// whenever it can be: at once, when the service starts or starts again,
// when HasAmbientLight turns true, and when the system bus comes back after
// it went (the connection, which logind's session shares, is opened again
// after a pause that grows from one second to thirty). Each distinct problem is said in one line on standard
// error, and said again only after a claim has succeeded since.
#pragma once

#include <stdint.h>

#include "follow/bus_connection.h"
#include "follow/once_said.h"

// What the sensor tells; pContext is passed back. None of them comes from
// within Want or Close.
struct LightListener {
    void* pContext;
    // Claimed; its first reading follows at once.
    void (*pfnClaimed)(void* pContext);
    // Each reading while claimed, unchecked: NaN, infinities and negative
    // levels are passed on as they come (the rules ignore them).
    void (*pfnReading)(void* pContext, double dLevel, bool bVendorUnit);
    // The claim ended without being let go: the service, the sensor or the
    // bus went.
    void (*pfnLost)(void* pContext);
    // Asked for with Probe: the service has an ambient light sensor (said
    // once, whether or not the sensor is wanted).
    void (*pfnFound)(void* pContext);
};

class LightSensor {
public:
    // Listens on the system bus, which it opens when it first needs it.
    LightSensor(BusConnection& bus, const LightListener& listener);
    ~LightSensor();
    LightSensor(const LightSensor&) = delete;
    LightSensor& operator=(const LightSensor&) = delete;

    // Wants the sensor claimed (and claims it whenever it can), or lets it
    // go: ReleaseLight is sent, also for a claim that is still unanswered,
    // so that a claim and a release in a row end released. Letting go is not
    // told through pfnLost.
    void Want(bool bWanted);
    bool IsClaimed() const { return m_bClaimed; }
    // Wanted, not claimed, and a problem said: no bus, no service, no sensor.
    bool IsUnavailable() const { return m_bWanted && !m_bClaimed && m_said.HasSaid(); }
    // Looks, without claiming it, whether the service has a light sensor,
    // and tells pfnFound once when it has (also when it appears later).
    void Probe();
    // At the end, with the event loop no longer running: lets the sensor go
    // and processes the bus until the service has answered ReleaseLight or
    // nMilliseconds have passed. The sensor is not claimed again afterwards.
    void Close(uint32_t nMilliseconds);

private:
    static void OnBusUp(void* pContext);
    static void OnBusDown(void* pContext, const char* pszWhy);
    static int OnClaimReply(sd_bus_message* pReply, void* pContext, sd_bus_error* pError);
    static int OnPropertiesReply(sd_bus_message* pReply, void* pContext, sd_bus_error* pError);
    static int OnProbeReply(sd_bus_message* pReply, void* pContext, sd_bus_error* pError);
    static int OnReleaseReply(sd_bus_message* pReply, void* pContext, sd_bus_error* pError);
    static int OnPropertiesChanged(sd_bus_message* pMessage, void* pContext, sd_bus_error* pError);
    static int OnOwnerChanged(sd_bus_message* pMessage, void* pContext, sd_bus_error* pError);

    // Sends ClaimLight when wanted, not claimed, nothing is under way and
    // the bus is up (else opens the bus; its coming up claims).
    void TryClaim();
    // Tells pfnFound, once, when a probe is under way.
    void Found();
    // Ends a claim, or one under way, and sends ReleaseLight when the
    // service may hold one of ours.
    void LetGo();
    // Said when a reply came as an error; nothing while the bus is going.
    void SayRefused(sd_bus_message* pReply);
    // Whether the bus is up with the sensor's matches on it; else opens it,
    // and its coming up claims.
    bool UseBus();
    // Installs the matches unless they are on the bus; false (said) when
    // the bus refuses them.
    bool AddMatches();
    void DropMatches();

    LightListener m_listener;
    BusConnection& m_bus;
    sd_bus_slot* m_pPropertiesSlot = nullptr;
    sd_bus_slot* m_pOwnerSlot = nullptr;
    sd_bus_slot* m_pCallSlot = nullptr;  // ClaimLight or GetAll unanswered
    sd_bus_slot* m_pReleaseSlot = nullptr;
    // The last reading and its unit, kept while claimed (GetAll brings both).
    double m_dLevel = 0;
    bool m_bVendorUnit = false;
    bool m_bWanted = false;
    bool m_bProbing = false;  // pfnFound is still to be told
    bool m_bClaimed = false;
    bool m_bServiceHolds = false;  // ClaimLight sent, and since then no ReleaseLight and no end of service or bus
    bool m_bReleased = false;      // ReleaseLight answered
    bool m_bClosed = false;
    bool m_bBusWentSaid = false;
    // The sensor has asked for the bus: before that, the shared
    // connection's ups and downs are not the sensor's to follow or say.
    bool m_bUsesBus = false;
    OnceSaid m_said;  // the problem said last
};
