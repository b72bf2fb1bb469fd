#include "follow/stored.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>

#include "common/settings.h"
#include "devices/common/device.h"
#include "platform/posix/buffer.h"
#include "platform/posix/file.h"
#include "platform/posix/registry/store.h"

namespace {

// A stored DWORD into *pnValue, -1 when it is not there (a level below 0,
// such as ffffffff, reads as 0: below every minimum, where the clamp takes
// it); false when the registry could not be read.
bool ReadLevel(const char16_t* pszName, int32_t* pnValue)
{
    int32_t nValue = -1;
    const StoredValue stored = ReadStoredLevel(pszName, &nValue);
    *pnValue = stored != STORED_VALUE ? -1 : nValue < 0 ? 0 : nValue;
    return stored != STORED_UNREADABLE;
}

// A stored curve's text into *pCurve; false when the registry could not be
// read.
bool ReadCurve(const char16_t* pszName, StoredCurve* pCurve)
{
    *pCurve = StoredCurve();
    const StoredValue stored = ReadStoredText(pszName, pCurve->szText, sizeof(pCurve->szText), &pCurve->pszWhy);
    pCurve->state = stored == STORED_VALUE      ? StoredCurve::kText
                    : stored == STORED_UNUSABLE ? StoredCurve::kUnusable
                                                : StoredCurve::kAbsent;
    if (pCurve->state != StoredCurve::kText)
        pCurve->szText[0] = 0;
    return stored != STORED_UNREADABLE;
}

}  // namespace

bool ReadFollowSettings(FollowSettings* pSettings)
{
    FollowSettings settings;
    int32_t nSwitch = -1;
    // The first read says whether the registry can be read at all; within
    // one hold a failure is the answer for every later read.
    if (!ReadLevel(VALUE_LIGHT_DETECT_ON, &nSwitch))
        return false;
    settings.bLightSwitchStored = nSwitch != -1;
    settings.bLightSwitch =
        SettingInEffect(g_lightDetectOnSetting, settings.bLightSwitchStored, static_cast<uint32_t>(nSwitch)) == 1;
    settings.limits = CheckedLimits();
    bool bRead = true;
    settings.bMonitors = MonitorsWanted();
    int32_t nOsd = -1;
    bRead = ReadLevel(VALUE_OSD, &nOsd);
    settings.nOsd = static_cast<int32_t>(SettingInEffect(g_osdSetting, nOsd != -1, static_cast<uint32_t>(nOsd)));
    for (int nSource = SOURCE_EXTERNAL; nSource <= SOURCE_BATTERY; ++nSource) {
        bRead = ReadLevel(SourceLevelName(nSource), &settings.anLevel[nSource]) && bRead;
        for (int nBand = 0; nBand < LIGHT_BANDS; ++nBand)
            bRead = ReadLevel(BandLevelName(nSource, nBand), &settings.aanBand[nSource][nBand]) && bRead;
        bRead = ReadCurve(CurveValueName(nSource), &settings.aCurve[nSource]) && bRead;
    }
    if (bRead)
        *pSettings = settings;
    return bRead;
}

bool CanReadRegistry()
{
    int32_t nValue = 0;
    return ReadStoredLevel(VALUE_LIGHT_DETECT_ON, &nValue) != STORED_UNREADABLE;
}

KeepOutcome KeepFollowLevel(const char16_t* pszName, int32_t nExpected, int32_t nLevel, int32_t* pnFound)
{
    if (!ReadLevel(pszName, pnFound))
        return KeepOutcome::kFailed;
    if (*pnFound != nExpected && *pnFound != nLevel)
        return KeepOutcome::kChanged;
    return StoreLevel(pszName, nLevel) ? KeepOutcome::kKept : KeepOutcome::kFailed;
}

KeepOutcome KeepFollowCurve(const char16_t* pszName, const StoredCurve& expected, const char* pszText,
                            StoredCurve* pFound)
{
    if (!ReadCurve(pszName, pFound))
        return KeepOutcome::kFailed;
    const bool bAlready = pFound->state == StoredCurve::kText && strcmp(pFound->szText, pszText) == 0;
    if (!SameStoredCurve(*pFound, expected) && !bAlready)
        return KeepOutcome::kChanged;
    return StoreText(pszName, pszText) ? KeepOutcome::kKept : KeepOutcome::kFailed;
}

bool IsRegistryLockedElsewhere()
{
    Bytes path;
    if (RegistryFilePath(path) != CORE_ERROR_SUCCESS)
        return false;
    path.Append(".lock");
    // Only looked at: a lock file that is not there is no lock, and none is
    // made here.
    const FileDescriptor lock(open(path.Terminate(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return lock.IsOpen() && flock(lock.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}
