// What pellarin-follow does when something changes: the plug, the registry
// file, the room's light, the sensor's service.
//
// Following the plug (the light not followed): when the power source
// changes, the level the panel shows is kept for the source that ended, and
// the level kept for the new one is shown (none kept: the panel is left as
// it is).
//
// Following the light (LightDetectOn is 1 and the sensor is claimed): the
// light's band (bands.h) gives the level kept for it and the source in use,
// which is shown when the band has held for two seconds. A level that the
// user chose is learned for the band and source in use: one stored by a
// pellarin run (ACBrightness or Brightness changing), or one that another
// tool set on the panel (seen before the companion next changes it). The
// companion's own changes write the panel only, never those two values,
// and a plug change shows the new source's level for the band.
//
// The companion's changes fade (fade.h). One line goes to standard error
// (the journal) per change; nothing while nothing changes.
#pragma once

#include <stdint.h>

#include "follow/bands.h"
#include "follow/fade.h"
#include "follow/light_sensor.h"
#include "follow/settings.h"

struct sd_event;
struct sd_event_source;

class Follower {
public:
    explicit Follower(sd_event* pEvent);
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // Reads where things stand, and follows the light when it is switched on.
    bool Start();
    void OnPlugEvent();
    void OnRegistryChanged();
    // Lets the sensor go and finishes a fade.
    void Stop();

private:
    static void OnReading(void* pContext, double dLevel, bool bVendorUnit);
    static void OnClaimed(void* pContext);
    static void OnLost(void* pContext);
    static int OnHold(sd_event_source* pSource, uint64_t usNow, void* pContext);

    bool IsFollowingLight() const { return m_sensor.IsClaimed() && m_nBand >= 0; }
    void ReadSwitch(Settings& settings);
    void StartFollowingLight();
    void LearnFromRun(Settings& settings);
    void LearnFromPanel(Settings& settings, const Limits& limits);
    void Keep(Settings& settings, int32_t nLevel, const char* pszBy);
    void ShowBand(Settings& settings, const char* pszWhy);
    void FollowPlug(bool bOld);
    // Fades the panel to a level; false (said) when the panel cannot be read.
    bool FadeTo(int32_t nLevel, const Limits& limits);
    void Done();

    sd_event* m_pEvent;
    sd_event_source* m_pHold = nullptr;
    Fade m_fade;
    LightSensor m_sensor;
    LightSmoother m_smoother;
    bool m_bExternal = false;
    bool m_bSwitchedOn = false;  // LightDetectOn is 1
    // Whether the panel shows the level of the source in use: not after a
    // plug change whose level could not be read or shown, when the panel
    // still shows the other source's level. The next change then keeps
    // nothing for this source, so that a failed read never overwrites a
    // stored level.
    bool m_bShowsOwnLevel = true;
    int m_nBand = -1;                 // the band shown, -1 while the light is not followed
    int32_t m_nShownLevel = -1;       // the level the companion last showed or learned
    int32_t m_anSourceLevel[2] = {};  // ACBrightness, Brightness as last read
    bool m_abSourceKnown[2] = {};
    double m_dReading = 0;
    bool m_bVendorUnit = false;
};
