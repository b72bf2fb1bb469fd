// The room's light from iio-sensor-proxy on the system bus
// (net.hadess.SensorProxy, object /net/hadess/SensorProxy): the sensor is
// claimed with ClaimLight, its readings come as PropertiesChanged of
// LightLevel (in LightLevelUnit: "lux", or "vendor", a relative 0-100), and
// ReleaseLight lets it go. When the service stops or starts again (its name
// changes owner) the listener hears of it, so that it can claim the sensor
// again. Every call waits three seconds at most.
#pragma once

#include <systemd/sd-bus.h>

// What the sensor tells; pContext is passed back.
struct LightListener {
    void* pContext;
    void (*pfnReading)(void* pContext, double dLevel, bool bVendorUnit);
    void (*pfnServiceChanged)(void* pContext, bool bRunning);
};

class LightSensor {
public:
    LightSensor(sd_event* pEvent, const LightListener& listener) : m_pEvent(pEvent), m_listener(listener) {}
    ~LightSensor();
    LightSensor(const LightSensor&) = delete;
    LightSensor& operator=(const LightSensor&) = delete;

    // Claims the sensor and reports its reading; false, with one line on
    // standard error, when there is no bus, no service or no light sensor.
    bool Claim();
    // Lets the sensor go (nothing when it is not claimed).
    void Release();
    bool IsClaimed() const { return m_bClaimed; }

private:
    bool Connect();
    static int OnPropertiesChanged(sd_bus_message* pMessage, void* pContext, sd_bus_error* pError);
    static int OnOwnerChanged(sd_bus_message* pMessage, void* pContext, sd_bus_error* pError);

    sd_event* m_pEvent;
    LightListener m_listener;
    sd_bus* m_pBus = nullptr;
    sd_bus_slot* m_pPropertiesSlot = nullptr;
    sd_bus_slot* m_pOwnerSlot = nullptr;
    bool m_bClaimed = false;
    bool m_bVendorUnit = false;
    double m_dLevel = 0;
};
