#include "follow/monitors_hook.h"

#include "devices/common/device.h"
#include "follow/monitors.h"

namespace {

// How long the end waits for a monitor that is being written.
const uint32_t STOP_WAIT_MS = 3000;

bool s_bDetected = false;

bool Wanted()
{
    const bool bWanted = MonitorsWanted();
    DeviceReleaseKey();
    return bWanted;
}

}  // namespace

void FollowMonitorsStart()
{
    FollowMonitorsDisplayChanged();
}

void FollowMonitorsDisplayChanged()
{
    if (!Wanted())
        return;
    MonitorsDetect();
    s_bDetected = true;
}

void FollowMonitorsShow(int32_t nLevel, int32_t nMaxLevel)
{
    if (!Wanted())
        return;
    MonitorsShowLevel(nLevel, nMaxLevel);
    // Switched on since the start: the monitors found get this level.
    if (!s_bDetected)
        FollowMonitorsDisplayChanged();
}

void FollowMonitorsStop()
{
    MonitorsShutdown(STOP_WAIT_MS);
}
