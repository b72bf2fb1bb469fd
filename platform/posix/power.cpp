// Power status on POSIX, from the kernel's power-supply folder
// (/sys/class/power_supply, or $PELLARIN_POWER_SUPPLY): one folder per
// supply, each holding "type" and "online". External power is connected when
// a mains or USB supply is online, or when there is no battery at all.
#include <fcntl.h>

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
    const ssize_t cb = OpenRegularFile(fdRoot, path.Terminate(), file) == 0 ? read(file.Get(), ach, sizeof(ach)) : -1;
    if (cb < 0)
        return false;
    size_t cch = 0;
    while (cch < static_cast<size_t>(cb) && ach[cch] != '\n' && ach[cch] != '\r')
        ++cch;
    value.Append(ach, cch);
    value.Terminate();
    return true;
}

static bool IsExternalSupplyType(const char* pszType)
{
    return strcmp(pszType, "Mains") == 0 || strncmp(pszType, "USB", 3) == 0;
}

static bool ReadOnExternalPower()
{
    const char* pszRoot = getenv("PELLARIN_POWER_SUPPLY");
    if (pszRoot == nullptr || *pszRoot == 0)
        pszRoot = s_szDefaultRoot;
    DirectoryStream dir(pszRoot);
    if (dir.Get() == nullptr)
        return true;  // no supply known: no battery

    bool bBatteryFound = false;
    while (const dirent* pEntry = readdir(dir.Get())) {
        if (pEntry->d_name[0] == '.')
            continue;
        Bytes type;
        if (!ReadAttribute(dirfd(dir.Get()), pEntry->d_name, "type", type))
            continue;
        if (strcmp(type.Chars(), "Battery") == 0) {
            bBatteryFound = true;
        } else if (IsExternalSupplyType(type.Chars())) {
            Bytes online;
            if (ReadAttribute(dirfd(dir.Get()), pEntry->d_name, "online", online) && strcmp(online.Chars(), "1") == 0)
                return true;
        }
    }
    return !bBatteryFound;
}

int CoreGetSystemPowerStatusEx2(uint8_t* pbRecord, uint32_t cbRecord, int /*bUpdate: always fresh*/)
{
    if (pbRecord == nullptr || cbRecord < 1)
        return 0;
    pbRecord[0] = ReadOnExternalPower() ? CORE_AC_LINE_ONLINE : 0;
    return 1;
}
