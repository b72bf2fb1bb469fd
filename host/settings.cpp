// --set and --unset over the settings table (common/settings.h): the
// checks, the error lines and the usage are made from it.
#include "host/settings.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/light_bands.h"
#include "common/light_curve.h"
#include "common/registry_names.h"
#include "common/scale.h"
#include "common/settings.h"
#include "devices/panel/panel_folder.h"
#include "host/options.h"
#include "platform/posix/file.h"
#include "platform/posix/registry/api.h"

namespace {

const size_t PANEL_NAME_MAX = 255;

char FoldCase(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// What the values may be, in words: "0 or 1", "1 to 10000", ...
void AppendRule(Bytes& text, const Setting& setting)
{
    char sz[64];
    if (setting.kind == SettingKind::kScale) {
        text.Append(ScaleName(Scale::kPerceptual));
        text.Append(" or ");
        text.Append(ScaleName(Scale::kLinear));
    } else if (setting.kind == SettingKind::kPanel) {
        text.Append("a backlight's folder name");
    } else if (setting.dwHigh - setting.dwLow > 2) {
        text.Append(sz, static_cast<size_t>(snprintf(sz, sizeof(sz), "%u to %u", setting.dwLow, setting.dwHigh)));
    } else {
        for (uint32_t dw = setting.dwLow; dw <= setting.dwHigh; ++dw)
            text.Append(sz, static_cast<size_t>(snprintf(sz, sizeof(sz), "%s%u",
                                                         dw == setting.dwLow    ? ""
                                                         : dw == setting.dwHigh ? " or "
                                                                                : ", ",
                                                         dw)));
    }
}

// A panel's name as the panel device takes it: a folder name, printable
// ASCII, not hidden, and the folder holds a readable max_brightness. Says
// why not into problem.
bool IsPanelName(const char* pszName, Bytes& problem)
{
    const size_t cch = strlen(pszName);
    if (cch == 0 || cch > PANEL_NAME_MAX) {
        problem.Append("a backlight's name is 1 to 255 characters");
        return false;
    }
    for (size_t i = 0; i < cch; ++i)
        if (pszName[i] < 0x20 || pszName[i] > 0x7E || pszName[i] == '/') {
            problem.Append("a backlight's name is printable ASCII without '/'");
            return false;
        }
    if (pszName[0] == '.') {
        problem.Append("a backlight's name does not start with '.'");
        return false;
    }
    int32_t nMaxRaw = 0;
    if (!IsPanel(pszName, &nMaxRaw)) {
        problem.Append("no backlight in ");
        problem.Append(PanelFolder());
        problem.Append(" by that name (a folder holding a readable max_brightness)");
        return false;
    }
    return true;
}

// A decimal number, digits only; false for anything else or too large.
bool ParseDecimal(const char* psz, uint32_t* pdw)
{
    if (*psz == 0)
        return false;
    uint64_t n = 0;
    for (; *psz != 0; ++psz) {
        if (*psz < '0' || *psz > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(*psz - '0');
        if (n > UINT32_MAX)
            return false;
    }
    *pdw = static_cast<uint32_t>(n);
    return true;
}

// The value in the registry's form: a DWORD, or text in UTF-16 with its
// terminating zero.
struct Value {
    uint32_t dwType = CORE_REG_NONE;
    uint8_t ab[(PANEL_NAME_MAX + 1) * sizeof(char16_t)] = {};
    uint32_t cb = 0;
    uint32_t dw = 0;  // kNumber
};

void SetText(Value& value, const char* psz, bool bLowerCase)
{
    value.dwType = CORE_REG_SZ;
    size_t i = 0;
    for (; psz[i] != 0; ++i) {
        const char16_t ch = static_cast<unsigned char>(bLowerCase ? FoldCase(psz[i]) : psz[i]);
        memcpy(value.ab + i * sizeof(char16_t), &ch, sizeof(ch));
    }
    value.cb = static_cast<uint32_t>((i + 1) * sizeof(char16_t));
}

// Checks the text against the setting: true when the value is one of the
// setting's, made in the registry's form; otherwise says why into problem.
bool CheckValue(const Setting& setting, const char* pszText, Value& value, Bytes& problem)
{
    if (setting.kind == SettingKind::kPanel) {
        if (!IsPanelName(pszText, problem))
            return false;
        SetText(value, pszText, false);
        return true;
    }
    if (setting.kind == SettingKind::kNumber && ParseDecimal(pszText, &value.dw) && value.dw >= setting.dwLow &&
        value.dw <= setting.dwHigh) {
        value.dwType = CORE_REG_DWORD;
        value.cb = sizeof(uint32_t);
        CorePackDword(value.ab, value.dw);
        return true;
    }
    if (setting.kind == SettingKind::kScale)
        if (Scale scale; ParseScale(pszText, &scale)) {
            SetText(value, ScaleName(scale), false);
            return true;
        }
    problem.Append(setting.pszName);
    problem.Append(" is ");
    AppendRule(problem, setting);
    return false;
}

// The store has said why a call failed, except for a result it does not
// report itself.
int RegistryFailed(int32_t nResult)
{
    if (!CoreHasRunFailed())
        HostSay("the registry could not be changed (error %d)", static_cast<int>(nResult));
    return HOST_EXIT_FAILED;
}

// A limit as it is stored: its DWORD, when there is one.
struct StoredLimit {
    bool bStored = false;
    uint32_t dw = 0;
};

StoredLimit ReadLimit(CoreRegKey hKey, const Setting& setting)
{
    StoredLimit limit;
    uint8_t ab[4];
    uint32_t dwType = 0;
    uint32_t cb = sizeof(ab);
    if (hKey != nullptr &&
        CoreRegQueryValueEx(hKey, setting.pszValueName, nullptr, &dwType, ab, &cb) == CORE_ERROR_SUCCESS &&
        dwType == CORE_REG_DWORD && cb == sizeof(ab)) {
        limit.bStored = true;
        limit.dw = CoreUnpackDword(ab);
    }
    return limit;
}

// The limit that the other one is checked against: the stored value when it
// is one of the setting's (1 to 10000), else the default. A stored value
// outside that range (ffffffff from a hand edit) is one the devices never
// use: no pair with it makes sense, so they take the default limits
// instead. It is what is in effect, then, and the change removes the stored
// value, so that the new limit is in effect beside the default.
struct LimitInEffect {
    uint32_t dw;
    bool bRemove;  // stored, and outside the setting's values
};

LimitInEffect InEffect(CoreRegKey hKey, const Setting& setting)
{
    const StoredLimit stored = ReadLimit(hKey, setting);
    if (!stored.bStored)
        return LimitInEffect{setting.dwAbsent, false};
    if (stored.dw < setting.dwLow || stored.dw > setting.dwHigh)
        return LimitInEffect{setting.dwAbsent, true};
    return LimitInEffect{stored.dw, false};
}

// After changing one limit to dwNew (its default when removed), the lowest
// level must not lie above the highest one in effect. Says why not in one
// line. *ppRemove: the other limit, when its stored value is to be removed
// with the change (see InEffect).
bool KeepsLimitsInOrder(CoreRegKey hKey, const Setting& setting, uint32_t dwNew, const char* pszOption,
                        const char* pszArgument, const Setting** ppRemove)
{
    *ppRemove = nullptr;
    if (&setting != &g_maxBrightnessSetting && &setting != &g_minBrightnessSetting)
        return true;
    const bool bMax = &setting == &g_maxBrightnessSetting;
    const Setting& other = bMax ? g_minBrightnessSetting : g_maxBrightnessSetting;
    const LimitInEffect otherLimit = InEffect(hKey, other);
    const uint32_t dwMax = bMax ? dwNew : otherLimit.dw;
    const uint32_t dwMin = bMax ? otherLimit.dw : dwNew;
    if (dwMin > dwMax) {
        HostSay("%s %s: MinBrightness would be %u, above MaxBrightness %u", pszOption, pszArgument, dwMin, dwMax);
        return false;
    }
    if (otherLimit.bRemove)
        *ppRemove = &other;
    return true;
}

// Removes the other limit's stored value that made no sense, and says so.
int RemoveIgnoredLimit(CoreRegKey hKey, const Setting& other, const char* pszOption, const char* pszArgument)
{
    const StoredLimit stored = ReadLimit(hKey, other);
    const int32_t nResult = CoreRegDeleteValue(hKey, other.pszValueName);
    if (nResult != CORE_ERROR_SUCCESS && nResult != CORE_ERROR_FILE_NOT_FOUND)
        return RegistryFailed(nResult);
    HostSay("%s %s: the stored %s %u, which the devices never used, is removed: it is %u, as they took it", pszOption,
            pszArgument, other.pszName, stored.dw, other.dwAbsent);
    return CoreHasRunFailed() ? HOST_EXIT_FAILED : HOST_EXIT_OK;
}

// Opens the key when it exists: *phKey stays null when it does not. False on
// a registry failure.
bool OpenExisting(CoreRegKey* phKey, int32_t* pnResult)
{
    *phKey = nullptr;
    *pnResult = CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, REGISTRY_KEY, phKey);
    if (*pnResult == CORE_ERROR_FILE_NOT_FOUND) {
        CoreRegCloseKey(nullptr);
        *phKey = nullptr;
        return true;
    }
    if (*pnResult != CORE_ERROR_SUCCESS) {
        CoreRegCloseKey(nullptr);
        *phKey = nullptr;
        return false;
    }
    return true;
}

// A key open for the rest of a scope.
struct OpenKey {
    CoreRegKey h = nullptr;
    ~OpenKey()
    {
        if (h != nullptr)
            CoreRegCloseKey(h);
    }
};

}  // namespace

int SetSetting(const char* pszAssignment)
{
    const char* pszEquals = strchr(pszAssignment, '=');
    if (pszEquals == nullptr) {
        HostSay("--set %s: expected NAME=VALUE", pszAssignment);
        return HOST_EXIT_USAGE;
    }
    const Setting* pSetting = FindSetting(pszAssignment, static_cast<size_t>(pszEquals - pszAssignment));
    if (pSetting == nullptr) {
        Bytes names;
        for (size_t i = 0; i < g_cSettings; ++i) {
            names.Append(names.Size() != 0 ? ", " : "");
            names.Append(g_aSettings[i].pszName);
        }
        HostSay("--set %s: not a setting; the settings are %s", pszAssignment, names.Terminate());
        return HOST_EXIT_USAGE;
    }
    Value value;
    Bytes problem;
    if (!CheckValue(*pSetting, pszEquals + 1, value, problem)) {
        HostSay("--set %s: %s", pszAssignment, problem.Terminate());
        return HOST_EXIT_USAGE;
    }

    OpenKey key;
    int32_t nResult = CORE_ERROR_SUCCESS;
    if (!OpenExisting(&key.h, &nResult))
        return RegistryFailed(nResult);
    const Setting* pRemove = nullptr;
    if (!KeepsLimitsInOrder(key.h, *pSetting, value.dw, "--set", pszAssignment, &pRemove))
        return HOST_EXIT_USAGE;
    if (key.h == nullptr) {
        nResult = CoreRegCreateKeyEx(CORE_HKEY_CURRENT_USER, REGISTRY_KEY, 0, nullptr, 0, 0, nullptr, &key.h, nullptr);
        if (nResult != CORE_ERROR_SUCCESS) {
            CoreRegCloseKey(nullptr);
            key.h = nullptr;
            return RegistryFailed(nResult);
        }
    }
    nResult = CoreRegSetValueEx(key.h, pSetting->pszValueName, 0, value.dwType, value.ab, value.cb);
    if (nResult != CORE_ERROR_SUCCESS)
        return RegistryFailed(nResult);
    // Set first: until the other value goes, the devices keep the default
    // limits they took before.
    if (pRemove != nullptr)
        return RemoveIgnoredLimit(key.h, *pRemove, "--set", pszAssignment);
    return CoreHasRunFailed() ? HOST_EXIT_FAILED : HOST_EXIT_OK;
}

int UnsetSetting(const char* pszName)
{
    const Setting* pSetting = FindSetting(pszName, strlen(pszName));
    if (pSetting == nullptr) {
        HostSay("--unset %s: not a setting", pszName);
        return HOST_EXIT_USAGE;
    }
    OpenKey key;
    int32_t nResult = CORE_ERROR_SUCCESS;
    if (!OpenExisting(&key.h, &nResult))
        return RegistryFailed(nResult);
    if (key.h == nullptr)
        return HOST_EXIT_OK;  // no key, no value: nothing to remove
    const Setting* pRemove = nullptr;
    if (!KeepsLimitsInOrder(key.h, *pSetting, pSetting->dwAbsent, "--unset", pszName, &pRemove))
        return HOST_EXIT_USAGE;
    nResult = CoreRegDeleteValue(key.h, pSetting->pszValueName);
    if (nResult != CORE_ERROR_SUCCESS && nResult != CORE_ERROR_FILE_NOT_FOUND)
        return RegistryFailed(nResult);
    if (pRemove != nullptr)
        return RemoveIgnoredLimit(key.h, *pRemove, "--unset", pszName);
    return CoreHasRunFailed() ? HOST_EXIT_FAILED : HOST_EXIT_OK;
}

int ForgetLearned(const char* pszWhich)
{
    OpenKey key;
    int32_t nResult = CORE_ERROR_SUCCESS;
    if (!OpenExisting(&key.h, &nResult))
        return RegistryFailed(nResult);
    Bytes said;
    for (int nSource = SOURCE_EXTERNAL; nSource <= SOURCE_BATTERY; ++nSource) {
        const char* pszSource = nSource == SOURCE_EXTERNAL ? "external" : "battery";
        if (pszWhich != nullptr && strcmp(pszWhich, pszSource) != 0)
            continue;
        // The points as stored, to say what is forgotten.
        Bytes points;
        char16_t achText[LIGHT_CURVE_TEXT];
        uint32_t dwType = 0;
        uint32_t cb = sizeof(achText) - sizeof(char16_t);
        if (key.h != nullptr &&
            CoreRegQueryValueEx(key.h, CurveValueName(nSource), nullptr, &dwType, reinterpret_cast<uint8_t*>(achText),
                                &cb) == CORE_ERROR_SUCCESS &&
            dwType == CORE_REG_SZ) {
            for (uint32_t i = 0; i < cb / sizeof(char16_t) && achText[i] != 0; ++i)
                points.Append(achText[i] >= 0x20 && achText[i] < 0x7F ? static_cast<char>(achText[i]) : '?');
        }
        // The band levels first: while the points are stored they are not
        // used, and once the points go there is nothing left to carry over.
        Bytes removed;
        char szName[32];
        for (int nBand = 0; nBand <= LIGHT_BANDS && key.h != nullptr; ++nBand) {
            const char16_t* pszName = nBand < LIGHT_BANDS ? BandLevelName(nSource, nBand) : CurveValueName(nSource);
            nResult = CoreRegDeleteValue(key.h, pszName);
            if (nResult == CORE_ERROR_FILE_NOT_FOUND)
                continue;
            if (nResult != CORE_ERROR_SUCCESS)
                return RegistryFailed(nResult);
            size_t cch = 0;
            for (; pszName[cch] != 0 && cch + 1 < sizeof(szName); ++cch)
                szName[cch] = static_cast<char>(pszName[cch]);
            szName[cch] = 0;
            removed.Append(removed.Size() != 0 ? ", " : "");
            removed.Append(szName);
        }
        said.Append(nSource == SOURCE_EXTERNAL ? "external power: " : "battery: ");
        if (removed.Size() == 0) {
            said.Append("nothing learned to forget\n");
            continue;
        }
        said.Append("forgot ");
        said.Append(removed);
        if (points.Size() != 0) {
            said.Append(" (the points ");
            said.Append(points);
            said.Append(")");
        }
        said.Append("; the default levels are followed\n");
    }
    const int nErrno = WriteAll(STDOUT_FILENO, said.Data(), said.Size());
    if (nErrno != 0) {
        HostSay("cannot write what was forgotten: %s", strerror(nErrno));
        return HOST_EXIT_FAILED;
    }
    return CoreHasRunFailed() ? HOST_EXIT_FAILED : HOST_EXIT_OK;
}

void AppendSettingsUsage(Bytes& usage)
{
    usage.Append(
        "Settings for --set and --unset (HKEY_CURRENT_USER\\ControlPanel\\BackLight;\n"
        "names in any case):\n");
    for (size_t i = 0; i < g_cSettings; ++i) {
        const Setting& setting = g_aSettings[i];
        Bytes line;
        char sz[32];
        line.Append(sz, static_cast<size_t>(snprintf(sz, sizeof(sz), "  %-20s", setting.pszName)));
        AppendRule(line, setting);
        line.Append(": ");
        line.Append(setting.pszMeaning);
        line.Append('\n');
        usage.Append(line);
    }
}
