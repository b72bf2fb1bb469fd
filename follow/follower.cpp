#include "follow/follower.h"

#include <stdio.h>
#include <time.h>

#include <systemd/sd-event.h>

#include "devices/common/device.h"
#include "follow/monitors_hook.h"
#include "devices/panel/panel.h"
#include "platform/core.h"

namespace {

// How long a new band must hold before its level is shown.
const uint64_t s_usHold = 2000000;

const char* SourceName(bool bExternalPower)
{
    return bExternalPower ? "external power" : "battery";
}

int SourceIndex(bool bExternalPower)
{
    return bExternalPower ? 0 : 1;
}

uint64_t NowUs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

Follower::Follower(sd_event* pEvent)
    : m_pEvent(pEvent), m_sensor(pEvent, LightListener{this, OnClaimed, OnReading, OnLost})
{
}

Follower::~Follower()
{
    sd_event_source_unref(m_pHold);
}

bool Follower::Start()
{
    if (!m_fade.Init(m_pEvent) ||
        sd_event_add_time_relative(m_pEvent, &m_pHold, CLOCK_MONOTONIC, s_usHold, 100000, OnHold, this) < 0 ||
        sd_event_source_set_enabled(m_pHold, SD_EVENT_OFF) < 0)
        return false;
    m_bExternal = CoreIsOnExternalPower(true);
    fprintf(stderr, "pellarin-follow: watching the power supply; on %s\n", SourceName(m_bExternal));
    OnRegistryChanged();
    return true;
}

void Follower::Stop()
{
    m_fade.Finish();
    sd_event_source_set_enabled(m_pHold, SD_EVENT_OFF);
    m_sensor.Close(1000);
}

void Follower::Done()
{
    // Other runs may change the registry until the next event.
    DeviceReleaseKey();
}

void Follower::OnPlugEvent()
{
    const bool bNow = CoreIsOnExternalPower(true);
    if (bNow == m_bExternal)
        return;
    m_fade.Finish();
    const bool bOld = m_bExternal;
    if (IsFollowingLight()) {
        Settings settings;
        Limits limits;
        if (settings.ReadLimits(&limits))
            LearnFromPanel(settings, limits);
        m_bExternal = bNow;
        char szWhy[32];
        snprintf(szWhy, sizeof(szWhy), "on %s", SourceName(bNow));
        ShowBand(settings, szWhy);
    } else {
        m_bExternal = bNow;
        FollowPlug(bOld);
    }
    Done();
}

void Follower::OnRegistryChanged()
{
    {
        Settings settings;
        LearnFromRun(settings);
        ReadSwitch(settings);
    }
    Done();
}

void Follower::LearnFromRun(Settings& settings)
{
    for (int nSource = 0; nSource < 2; ++nSource) {
        const bool bExternal = nSource == 0;
        const int i = SourceIndex(bExternal);
        int32_t nLevel = 0;
        const Stored stored = settings.ReadDword(LevelName(bExternal), &nLevel);
        if (stored == Stored::kFailed)
            continue;
        const bool bKnown = stored == Stored::kValue;
        const bool bChanged = bKnown && (!m_abSourceKnown[i] || m_anSourceLevel[i] != nLevel);
        m_abSourceKnown[i] = bKnown;
        m_anSourceLevel[i] = nLevel;
        Limits limits;
        if (!bChanged || bExternal != m_bExternal || !settings.ReadLimits(&limits))
            continue;
        // The run has shown its level on the panel; the monitors follow.
        FollowMonitorsShow(limits.Clamp(nLevel), limits.nMax);
        if (IsFollowingLight()) {
            m_fade.Cancel();
            Keep(settings, limits.Clamp(nLevel), "set by pellarin");
        }
    }
}

void Follower::ReadSwitch(Settings& settings)
{
    int32_t nValue = 0;
    const Stored stored = settings.ReadDword(g_szLightDetectOn, &nValue);
    if (stored == Stored::kFailed)
        return;
    const bool bOn = stored == Stored::kValue && nValue == 1;
    if (bOn == m_bSwitchedOn)
        return;
    m_bSwitchedOn = bOn;
    if (bOn) {
        StartFollowingLight();
        return;
    }
    const bool bWasFollowing = IsFollowingLight();
    m_nBand = -1;
    sd_event_source_set_enabled(m_pHold, SD_EVENT_OFF);
    m_fade.Cancel();
    m_sensor.Want(false);
    if (bWasFollowing)
        fprintf(stderr, "pellarin-follow: the light is no longer followed; the panel is left as it is\n");
}

void Follower::StartFollowingLight()
{
    m_nBand = -1;
    m_smoother.Reset();
    // The sensor's reading comes at once and shows the level of its band.
    m_sensor.Want(true);
}

void Follower::OnClaimed(void* pContext)
{
    // The first reading after a claim shows its band at once.
    Follower* pFollower = static_cast<Follower*>(pContext);
    pFollower->m_nBand = -1;
    pFollower->m_smoother.Reset();
}

void Follower::OnReading(void* pContext, double dLevel, bool bVendorUnit)
{
    Follower* pFollower = static_cast<Follower*>(pContext);
    pFollower->m_dReading = dLevel;
    pFollower->m_bVendorUnit = bVendorUnit;
    const double dPosition = LightPosition(dLevel, bVendorUnit);
    pFollower->m_smoother.Add(dPosition, NowUs());
    if (pFollower->m_nBand < 0) {
        pFollower->m_nBand = LightBand(dPosition, -1);
        {
            Settings settings;
            pFollower->ShowBand(settings, "following the light");
        }
        pFollower->Done();
        return;
    }
    // A new band is shown when it has held; a reading back in the band
    // shown ends the wait.
    sd_event_source* pHold = pFollower->m_pHold;
    if (LightBand(dPosition, pFollower->m_nBand) == pFollower->m_nBand) {
        sd_event_source_set_enabled(pHold, SD_EVENT_OFF);
        return;
    }
    int nEnabled = SD_EVENT_OFF;
    sd_event_source_get_enabled(pHold, &nEnabled);
    if (nEnabled == SD_EVENT_OFF) {
        sd_event_source_set_time_relative(pHold, s_usHold);
        sd_event_source_set_enabled(pHold, SD_EVENT_ONESHOT);
    }
}

int Follower::OnHold(sd_event_source* pSource, uint64_t, void* pContext)
{
    Follower* pFollower = static_cast<Follower*>(pContext);
    if (!pFollower->IsFollowingLight())
        return 0;
    const int nBand = LightBand(pFollower->m_smoother.At(NowUs()), pFollower->m_nBand);
    if (nBand != pFollower->m_nBand) {
        {
            Settings settings;
            Limits limits;
            if (settings.ReadLimits(&limits))
                pFollower->LearnFromPanel(settings, limits);
            pFollower->m_nBand = nBand;
            pFollower->ShowBand(settings, "the light changed");
        }
        pFollower->Done();
    }
    // The smoothed light is still on its way to the last reading.
    if (LightBand(pFollower->m_smoother.Latest(), pFollower->m_nBand) != pFollower->m_nBand) {
        sd_event_source_set_time_relative(pSource, s_usHold);
        sd_event_source_set_enabled(pSource, SD_EVENT_ONESHOT);
    }
    return 0;
}

void Follower::OnLost(void* pContext)
{
    // The sensor said why; the plug is followed until it is claimed again.
    Follower* pFollower = static_cast<Follower*>(pContext);
    pFollower->m_nBand = -1;
    sd_event_source_set_enabled(pFollower->m_pHold, SD_EVENT_OFF);
}

void Follower::LearnFromPanel(Settings& settings, const Limits& limits)
{
    if (!IsFollowingLight() || m_fade.IsRunning() || m_nShownLevel < 1)
        return;
    ForgetPanel();
    const char* pszPanel = FindPanel();
    PanelRaw raw;
    if (pszPanel == nullptr || !ReadPanelRaw(pszPanel, &raw) ||
        raw.nRaw == ScaleLevelToRaw(raw.scale, m_nShownLevel, limits.nMax, raw.nMaxRaw))
        return;
    Keep(settings, limits.Clamp(ScaleRawToLevel(raw.scale, raw.nRaw, limits.nMax, raw.nMaxRaw)), "set on the panel");
}

void Follower::Keep(Settings& settings, int32_t nLevel, const char* pszBy)
{
    m_nShownLevel = nLevel;
    if (settings.StoreDword(BandLevelName(m_bExternal, m_nBand), nLevel))
        fprintf(stderr, "pellarin-follow: level %ld (%s) kept for band %d on %s\n", static_cast<long>(nLevel), pszBy,
                m_nBand, SourceName(m_bExternal));
    else
        fprintf(stderr, "pellarin-follow: level %ld (%s) could not be kept for band %d on %s\n",
                static_cast<long>(nLevel), pszBy, m_nBand, SourceName(m_bExternal));
}

void Follower::ShowBand(Settings& settings, const char* pszWhy)
{
    char szLight[64];
    snprintf(szLight, sizeof(szLight), m_bVendorUnit ? "light %g (of 100), band %d" : "light %g lux, band %d",
             m_dReading, m_nBand);
    Limits limits;
    int32_t anStored[LIGHT_BANDS];
    bool bRead = settings.ReadLimits(&limits);
    for (int nBand = 0; bRead && nBand < LIGHT_BANDS; ++nBand) {
        int32_t nLevel = 0;
        const Stored stored = settings.ReadDword(BandLevelName(m_bExternal, nBand), &nLevel);
        bRead = stored != Stored::kFailed;
        anStored[nBand] = stored == Stored::kValue ? limits.Clamp(nLevel) : -1;
    }
    if (!bRead) {
        fprintf(stderr, "pellarin-follow: %s: %s: the levels could not be read; the panel is left as it is\n", pszWhy,
                szLight);
        return;
    }
    const int32_t nLevel = limits.Clamp(BandLevel(anStored, m_nBand, limits.nMin, limits.nMax));
    fprintf(stderr, "pellarin-follow: %s: %s: level %ld %s on %s\n", pszWhy, szLight, static_cast<long>(nLevel),
            FadeTo(nLevel, limits) ? "shown" : "could not be shown", SourceName(m_bExternal));
}

void Follower::FollowPlug(bool bOld)
{
    const bool bNew = !bOld;
    Settings settings;
    Limits limits;
    int32_t nStored = 0;
    const Stored stored =
        settings.ReadLimits(&limits) ? settings.ReadDword(LevelName(bNew), &nStored) : Stored::kFailed;
    if (stored == Stored::kFailed) {
        fprintf(stderr,
                "pellarin-follow: on %s: the registry could not be read; nothing kept, the panel is left as it is\n",
                SourceName(bNew));
        m_bShowsOwnLevel = false;
        return;
    }
    ForgetPanel();  // panels come and go while the companion runs
    const char* pszPanel = FindPanel();
    char szKept[96] = "the panel's level could not be read";
    PanelRaw raw;
    if (!m_bShowsOwnLevel) {
        snprintf(szKept, sizeof(szKept), "nothing kept for %s (its level was not shown)", SourceName(bOld));
    } else if (pszPanel != nullptr && ReadPanelRaw(pszPanel, &raw)) {
        const int32_t nShown = limits.Clamp(ScaleRawToLevel(raw.scale, raw.nRaw, limits.nMax, raw.nMaxRaw));
        if (settings.StoreDword(LevelName(bOld), nShown)) {
            m_anSourceLevel[SourceIndex(bOld)] = nShown;
            m_abSourceKnown[SourceIndex(bOld)] = true;
            snprintf(szKept, sizeof(szKept), "level %ld kept for %s", static_cast<long>(nShown), SourceName(bOld));
        } else {
            snprintf(szKept, sizeof(szKept), "level %ld could not be kept", static_cast<long>(nShown));
        }
    }
    if (stored == Stored::kAbsent) {
        // The level the panel shows becomes the new source's own.
        fprintf(stderr, "pellarin-follow: on %s: %s; no level stored for %s, the panel is left as it is\n",
                SourceName(bNew), szKept, SourceName(bNew));
        m_bShowsOwnLevel = true;
        return;
    }
    m_bShowsOwnLevel = FadeTo(limits.Clamp(nStored), limits);
    fprintf(stderr, "pellarin-follow: on %s: %s; level %ld %s\n", SourceName(bNew), szKept,
            static_cast<long>(limits.Clamp(nStored)), m_bShowsOwnLevel ? "shown" : "could not be shown");
}

bool Follower::FadeTo(int32_t nLevel, const Limits& limits)
{
    FollowMonitorsShow(nLevel, limits.nMax);  // at once: a monitor never fades
    ForgetPanel();
    const char* pszPanel = FindPanel();
    PanelRaw raw;
    if (pszPanel == nullptr || !ReadPanelRaw(pszPanel, &raw))
        return false;
    m_fade.Start(pszPanel, raw.nRaw, ScaleLevelToRaw(raw.scale, nLevel, limits.nMax, raw.nMaxRaw));
    m_nShownLevel = nLevel;
    return true;
}
