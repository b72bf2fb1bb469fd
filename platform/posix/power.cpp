// Power status, Linux-specific: from the kernel's power-supply folder
// (/sys/class/power_supply, or $PELLARIN_POWER_SUPPLY): one folder per
// supply, each holding "type" and "online". External power is connected when
// a mains or USB supply is online, or when there is no battery at all (a
// desktop). A folder that cannot be read is a failed reading: the record is
// left as it was. Only regular files are read, so a FIFO cannot block.

#include "platform/core.h"
#include "platform/posix/file.h"

static const char s_szDefaultRoot[] = "/sys/class/power_supply";

// Reads the first line of dir/name/attribute, without the line end.
static bool ReadAttribute(int fdRoot, const char* pszSupply, const char* pszAttribute, Bytes& value)
{
    Bytes path;
    path.Append(pszSupply);
    path.Append('/');
    path.Append(pszAttribute);
    FileDescriptor file;
    char ach[64];
    const ssize_t cb =
        OpenRegularFile(fdRoot, path.Terminate(), file) == 0 ? SysRead(file.Get(), ach, sizeof(ach)) : -1;
    if (cb < 0)
        return false;
    size_t cch = 0;
    while (cch < static_cast<size_t>(cb) && ach[cch] != '\n' && ach[cch] != '\r')
        ++cch;
    value.Append(ach, cch);
    value.Terminate();
    return true;
}

// True when the text begins with the prefix (and, for bWhole, is no longer).
static bool TextStartsWith(const char* pszText, const char* pszPrefix, bool bWhole = false)
{
    while (*pszPrefix != 0 && *pszText == *pszPrefix) {
        ++pszText;
        ++pszPrefix;
    }
    return *pszPrefix == 0 && (!bWhole || *pszText == 0);
}

static bool IsExternalSupplyType(const char* pszType)
{
    return TextStartsWith(pszType, "Mains", true) || TextStartsWith(pszType, "USB");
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
        Bytes type;
        if (!ReadAttribute(folder.Fd(), pszSupply, "type", type))
            continue;
        if (TextStartsWith(type.Chars(), "Battery", true)) {
            bBatteryFound = true;
        } else if (IsExternalSupplyType(type.Chars())) {
            Bytes online;
            if (ReadAttribute(folder.Fd(), pszSupply, "online", online) && TextStartsWith(online.Chars(), "1", true)) {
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
