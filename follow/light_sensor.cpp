#include "follow/light_sensor.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <systemd/sd-bus.h>

namespace {

const char s_szService[] = "net.hadess.SensorProxy";
const char s_szObject[] = "/net/hadess/SensorProxy";
const char s_szInterface[] = "net.hadess.SensorProxy";
const uint64_t s_usCallTimeout = 3000000;

// One a{sv} entry that the sensor reports, its key read: LightLevel,
// LightLevelUnit and HasAmbientLight are taken, others skipped.
int ReadProperty(sd_bus_message* pMessage, const char* pszKey, double* pdLevel, bool* pbVendorUnit, bool* pbHasLight)
{
    if (strcmp(pszKey, "LightLevel") == 0)
        return sd_bus_message_read(pMessage, "v", "d", pdLevel);
    if (strcmp(pszKey, "LightLevelUnit") == 0) {
        const char* pszUnit = nullptr;
        const int r = sd_bus_message_read(pMessage, "v", "s", &pszUnit);
        if (r >= 0)
            *pbVendorUnit = strcmp(pszUnit, "vendor") == 0;
        return r;
    }
    if (strcmp(pszKey, "HasAmbientLight") == 0 && pbHasLight != nullptr) {
        int bHas = 0;
        const int r = sd_bus_message_read(pMessage, "v", "b", &bHas);
        *pbHasLight = bHas != 0;
        return r;
    }
    return sd_bus_message_skip(pMessage, "v");
}

// Reads an a{sv} of the sensor's properties; answers which of them came
// (1: the level, 2: the unit).
int ReadProperties(sd_bus_message* pMessage, double* pdLevel, bool* pbVendorUnit, bool* pbHasLight)
{
    int r = sd_bus_message_enter_container(pMessage, 'a', "{sv}");
    if (r < 0)
        return r;
    int nSeen = 0;
    while ((r = sd_bus_message_enter_container(pMessage, 'e', "sv")) > 0) {
        const char* pszKey = nullptr;
        if ((r = sd_bus_message_read(pMessage, "s", &pszKey)) < 0)
            return r;
        if (strcmp(pszKey, "LightLevel") == 0)
            nSeen |= 1;
        else if (strcmp(pszKey, "LightLevelUnit") == 0)
            nSeen |= 2;
        if ((r = ReadProperty(pMessage, pszKey, pdLevel, pbVendorUnit, pbHasLight)) < 0 ||
            (r = sd_bus_message_exit_container(pMessage)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    r = sd_bus_message_exit_container(pMessage);
    return r < 0 ? r : nSeen;
}

// Says why the sensor cannot be used, in one line.
void SayNoSensor(const char* pszWhy, const char* pszDetail)
{
    fprintf(stderr, "pellarin-follow: no light sensor: %s%s%s; following the plug only\n", pszWhy,
            pszDetail != nullptr ? ": " : "", pszDetail != nullptr ? pszDetail : "");
}

}  // namespace

LightSensor::~LightSensor()
{
    Release();
    sd_bus_slot_unref(m_pPropertiesSlot);
    sd_bus_slot_unref(m_pOwnerSlot);
    sd_bus_flush_close_unref(m_pBus);
}

bool LightSensor::Connect()
{
    if (m_pBus != nullptr)
        return true;
    int r = sd_bus_open_system(&m_pBus);
    if (r >= 0)
        r = sd_bus_set_method_call_timeout(m_pBus, s_usCallTimeout);
    if (r >= 0)
        r = sd_bus_attach_event(m_pBus, m_pEvent, 0);
    // Readings of the sensor, and its service coming and going.
    if (r >= 0)
        r = sd_bus_add_match(m_pBus, &m_pPropertiesSlot,
                             "type='signal',path='/net/hadess/SensorProxy',"
                             "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                             "arg0='net.hadess.SensorProxy'",
                             OnPropertiesChanged, this);
    if (r >= 0)
        r = sd_bus_add_match(m_pBus, &m_pOwnerSlot,
                             "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                             "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='net.hadess.SensorProxy'",
                             OnOwnerChanged, this);
    if (r < 0) {
        SayNoSensor("the system bus cannot be reached", strerror(-r));
        m_pPropertiesSlot = sd_bus_slot_unref(m_pPropertiesSlot);
        m_pOwnerSlot = sd_bus_slot_unref(m_pOwnerSlot);
        m_pBus = sd_bus_flush_close_unref(m_pBus);
        return false;
    }
    return true;
}

bool LightSensor::Claim()
{
    if (m_bClaimed)
        return true;
    if (!Connect())
        return false;
    sd_bus_error error = {nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, which is C
    sd_bus_message* pReply = nullptr;
    int r = sd_bus_call_method(m_pBus, s_szService, s_szObject, s_szInterface, "ClaimLight", &error, nullptr, "");
    m_bClaimed = r >= 0;
    if (r >= 0)
        r = sd_bus_call_method(m_pBus, s_szService, s_szObject, "org.freedesktop.DBus.Properties", "GetAll", &error,
                               &pReply, "s", s_szInterface);
    bool bHasLight = false;
    if (r >= 0)
        r = ReadProperties(pReply, &m_dLevel, &m_bVendorUnit, &bHasLight);
    sd_bus_message_unref(pReply);
    if (r < 0 || !bHasLight) {
        SayNoSensor(s_szService, r >= 0                     ? "it has no ambient light sensor"
                                 : error.message != nullptr ? error.message
                                                            : strerror(-r));
        sd_bus_error_free(&error);
        Release();
        return false;
    }
    m_listener.pfnReading(m_listener.pContext, m_dLevel, m_bVendorUnit);
    return true;
}

void LightSensor::Release()
{
    if (!m_bClaimed)
        return;
    m_bClaimed = false;
    sd_bus_call_method(m_pBus, s_szService, s_szObject, s_szInterface, "ReleaseLight", nullptr, nullptr, "");
}

int LightSensor::OnPropertiesChanged(sd_bus_message* pMessage, void* pContext, sd_bus_error*)
{
    LightSensor* pSensor = static_cast<LightSensor*>(pContext);
    const char* pszInterface = nullptr;
    if (!pSensor->m_bClaimed || sd_bus_message_read(pMessage, "s", &pszInterface) < 0 ||
        strcmp(pszInterface, s_szInterface) != 0)
        return 0;
    const int nSeen = ReadProperties(pMessage, &pSensor->m_dLevel, &pSensor->m_bVendorUnit, nullptr);
    if (nSeen > 0)
        pSensor->m_listener.pfnReading(pSensor->m_listener.pContext, pSensor->m_dLevel, pSensor->m_bVendorUnit);
    return 0;
}

int LightSensor::OnOwnerChanged(sd_bus_message* pMessage, void* pContext, sd_bus_error*)
{
    LightSensor* pSensor = static_cast<LightSensor*>(pContext);
    const char *pszName = nullptr, *pszOld = nullptr, *pszNew = nullptr;
    if (sd_bus_message_read(pMessage, "sss", &pszName, &pszOld, &pszNew) < 0)
        return 0;
    const bool bRunning = pszNew != nullptr && *pszNew != 0;
    // The claim ended with the service that held it.
    if (*pszOld != 0)
        pSensor->m_bClaimed = false;
    pSensor->m_listener.pfnServiceChanged(pSensor->m_listener.pContext, bRunning);
    return 0;
}
