// Power status, Linux-specific: from the kernel's power-supply folder
// (/sys/class/power_supply, or $PELLARIN_POWER_SUPPLY): one folder per
// supply, each holding "type" and "online". External power is connected when
// a mains or USB supply is online, or when there is no battery at all (a
// desktop). A folder that cannot be read is a failed reading: the record is
// left as it was. Only regular files are read, so a FIFO cannot block.

#include "platform/core.h"
#include "platform/posix/file.h"

static const char s_szDefaultRoot[] = "/sys/class/power_supply";

// The first line of supply/attribute in the power-supply folder.
static bool ReadAttribute(int fdRoot, const char* pszSupply, const char* pszAttribute, char* pszValue, size_t cbValue)
{
    Bytes path;
    path.Append(pszSupply);
    path.Append('/');
    path.Append(pszAttribute);
    return ReadFirstLine(fdRoot, path.Terminate(), pszValue, cbValue);
}

static bool IsExternalSupplyType(const char* pszType)
{
    return TextEquals(pszType, "Mains") || TextStartsWith(pszType, "USB");
}

// Answers false when the folder cannot be read; *pbExternal otherwise.
static bool ReadOnExternalPower(bool* pbExternal)
{
    const char* pszRoot = getenv("PELLARIN_POWER_SUPPLY");
    if (pszRoot == nullptr || *pszRoot == 0)
        pszRoot = s_szDefaultRoot;
    FolderListing folder(AT_FDCWD, pszRoot);
    if (!folder.IsOpen())
        return false;

    bool bBatteryFound = false;
    while (const char* pszSupply = folder.Next()) {
        if (pszSupply[0] == '.')
            continue;
        char szType[64];
        if (!ReadAttribute(folder.Fd(), pszSupply, "type", szType, sizeof(szType)))
            continue;
        if (TextEquals(szType, "Battery")) {
            bBatteryFound = true;
        } else if (IsExternalSupplyType(szType)) {
            char szOnline[64];
            if (ReadAttribute(folder.Fd(), pszSupply, "online", szOnline, sizeof(szOnline)) &&
                TextEquals(szOnline, "1")) {
                *pbExternal = true;
                return true;
            }
        }
    }
    if (folder.Failed())
        return false;  // the listing broke off
    *pbExternal = !bBatteryFound;
    return true;
}

int CoreGetSystemPowerStatusEx2(uint8_t* pbRecord, uint32_t cbRecord, int bUpdate)
{
    // The last successful reading: -1 before there is one.
    static int s_nLastExternal = -1;
    bool bExternal = s_nLastExternal == 1;
    if (pbRecord == nullptr || cbRecord < 1)
        return 0;
    if (bUpdate != 0 || s_nLastExternal < 0) {
        if (!ReadOnExternalPower(&bExternal))
            return 0;
        s_nLastExternal = bExternal ? 1 : 0;
    }
    pbRecord[0] = bExternal ? CORE_AC_LINE_ONLINE : 0;
    return 1;
}
