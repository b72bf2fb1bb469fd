#include "host/status.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mman.h>

#include "backlight/binding.h"
#include "backlight/levels.h"
#include "common/light_bands.h"
#include "common/light_curve.h"
#include "common/registry_names.h"
#include "common/settings.h"
#include "devices/panel/companion_status.h"
#include "devices/panel/panel_folder.h"
#include "host/options.h"
#include "host/status_report.h"
#include "platform/posix/file.h"
#include "platform/posix/registry/store.h"

namespace {

// The key, open for reading only, for the life of the object; null when it
// does not exist. bFailed: the registry could not be read (the store has
// said why).
class ReadKey {
public:
    ReadKey()
    {
        const int32_t nResult = CoreRegOpenKeyEx(CORE_HKEY_CURRENT_USER, REGISTRY_KEY, &m_hKey);
        if (nResult != CORE_ERROR_SUCCESS) {
            // A failed open is ended by closing the null key.
            CoreRegCloseKey(nullptr);
            m_hKey = nullptr;
            m_bFailed = nResult != CORE_ERROR_FILE_NOT_FOUND;
        }
    }
    ~ReadKey()
    {
        if (m_hKey != nullptr)
            CoreRegCloseKey(m_hKey);
    }
    ReadKey(const ReadKey&) = delete;
    ReadKey& operator=(const ReadKey&) = delete;

    bool Failed() const { return m_bFailed; }

    // A stored DWORD.
    KnownLevel Dword(const char16_t* pszName) const
    {
        KnownLevel level;
        uint8_t ab[4];
        uint32_t dwType = 0;
        uint32_t cb = sizeof(ab);
        if (m_hKey != nullptr &&
            CoreRegQueryValueEx(m_hKey, pszName, nullptr, &dwType, ab, &cb) == CORE_ERROR_SUCCESS &&
            dwType == CORE_REG_DWORD && cb == sizeof(ab)) {
            level.bKnown = true;
            level.n = static_cast<int32_t>(CoreUnpackDword(ab));
        }
        return level;
    }

    enum TextFound { kAbsent, kText, kUnusable };
    // A stored text of printable ASCII, zero-terminated within cbText, as
    // the devices take text values (devices/common/device.h ReadStoredText).
    TextFound Text(const char16_t* pszName, char* pszText, size_t cbText) const
    {
        char16_t achValue[NAME_MAX + 2];
        uint32_t dwType = 0;
        uint32_t cb = sizeof(achValue);
        if (m_hKey == nullptr)
            return kAbsent;
        const int32_t nResult =
            CoreRegQueryValueEx(m_hKey, pszName, nullptr, &dwType, reinterpret_cast<uint8_t*>(achValue), &cb);
        if (nResult == CORE_ERROR_FILE_NOT_FOUND)
            return kAbsent;
        if (nResult != CORE_ERROR_SUCCESS || dwType != CORE_REG_SZ)
            return kUnusable;
        const size_t cch = cb / sizeof(char16_t);
        size_t i = 0;
        for (; i < cch && achValue[i] != 0; ++i) {
            if (achValue[i] < 0x20 || achValue[i] > 0x7E || i + 1 >= cbText)
                return kUnusable;
            pszText[i] = static_cast<char>(achValue[i]);
        }
        pszText[i] = 0;
        return kText;
    }

private:
    CoreRegKey m_hKey = nullptr;
    bool m_bFailed = false;
};

// The panel, chosen as the panel device chooses it.
void FindPanelFacts(const ReadKey& key, StatusFacts& facts)
{
    facts.pszPanelFolder = PanelFolder();
    if (key.Failed()) {
        facts.panelAbsence = PanelAbsence::kRegistryFailed;
        return;
    }
    const ReadKey::TextFound named = key.Text(VALUE_PANEL, facts.szNamedPanel, sizeof(facts.szNamedPanel));
    if (named == ReadKey::kUnusable) {
        facts.szNamedPanel[0] = 0;
        facts.panelAbsence = PanelAbsence::kUnusableName;
        return;
    }
    const bool bNamed = named == ReadKey::kText;
    if (ChoosePanel(bNamed ? facts.szNamedPanel : nullptr, facts.szPanel, &facts.nMaxRaw)) {
        char szScale[16];
        const bool bScale = key.Text(VALUE_SCALE, szScale, sizeof(szScale)) == ReadKey::kText;
        facts.scale = ChoosePanelScale(bScale ? szScale : nullptr, facts.szPanel);
        facts.panelAbsence = PanelAbsence::kNone;
        // What the panel shows, as the panel device reads it.
        facts.raw.bKnown = ReadPanelNumber(facts.szPanel, "actual_brightness", &facts.raw.n) ||
                           ReadPanelNumber(facts.szPanel, "brightness", &facts.raw.n);
        return;
    }
    // A folder that holds max_brightness itself is one panel's folder, named
    // where the folder that holds panels was meant.
    char szPath[PATH_MAX];
    if (snprintf(szPath, sizeof(szPath), "%s/max_brightness", facts.pszPanelFolder) <
            static_cast<int>(sizeof(szPath)) &&
        access(szPath, F_OK) == 0) {
        facts.panelAbsence = PanelAbsence::kFolderIsPanel;
        return;
    }
    // Without a panel the screens are monitors when the companion drives
    // them (Monitors absent or not 0), as the panel device takes it.
    const KnownLevel monitors = key.Dword(VALUE_MONITORS);
    const bool bMonitors = SettingInEffect(g_monitorsSetting, monitors.bKnown, static_cast<uint32_t>(monitors.n)) != 0;
    facts.panelAbsence = bNamed      ? PanelAbsence::kNamedNotFound
                         : bMonitors ? PanelAbsence::kMonitors
                                     : PanelAbsence::kNotFound;
}

// The limits as stored, or the defaults when they make no sense (the
// devices' checked limits); the stored ones are kept when they give way.
void FindLimits(const ReadKey& key, StatusFacts& facts)
{
    const KnownLevel min = key.Dword(VALUE_MIN_BRIGHTNESS), max = key.Dword(VALUE_MAX_BRIGHTNESS);
    const DeviceLimits limits = {min.bKnown ? min.n : DEVICE_DEFAULT_MIN, max.bKnown ? max.n : DEVICE_DEFAULT_MAX};
    facts.bLimitsIgnored = !LimitsMakeSense(limits);
    facts.storedLimits = limits;
    facts.limits = LimitsInEffect(min.bKnown, static_cast<uint32_t>(min.n), max.bKnown, static_cast<uint32_t>(max.n));
}

// The levels learned for each band and source (-1: none), and the points
// stored for each source as text.
struct LearnedLevels {
    int32_t aan[STATUS_SOURCES][LIGHT_BANDS];
    ReadKey::TextFound aFound[STATUS_SOURCES];
    char aszPoints[STATUS_SOURCES][LIGHT_CURVE_TEXT];
};

void ReadLearnedLevels(const ReadKey& key, LearnedLevels& learned)
{
    for (int nSource = 0; nSource < STATUS_SOURCES; ++nSource)
        for (int nBand = 0; nBand < LIGHT_BANDS; ++nBand) {
            const KnownLevel stored = key.Dword(BandLevelName(nSource, nBand));
            // A level below 0 (such as ffffffff) reads as 0, below every
            // minimum, as the companion reads it.
            learned.aan[nSource][nBand] = !stored.bKnown ? -1 : stored.n < 0 ? 0 : stored.n;
        }
    for (int nSource = 0; nSource < STATUS_SOURCES; ++nSource)
        learned.aFound[nSource] =
            key.Text(CurveValueName(nSource), learned.aszPoints[nSource], sizeof(learned.aszPoints[nSource]));
}

// Each source's curve as the companion takes it (follow/rules.cpp): the
// points stored, else the band levels carried over as points; and the level
// of each band at its centre. A band is learned when a point lies in it (the
// band's stored level, when the points are carried over).
void FindBandFacts(const LearnedLevels& learned, StatusFacts& facts)
{
    for (int nSource = 0; nSource < STATUS_SOURCES; ++nSource) {
        LightCurve& curve = facts.aCurve[nSource];
        const char* pszWhy = nullptr;
        if (learned.aFound[nSource] == ReadKey::kUnusable)
            facts.apszPointsIgnored[nSource] = "it is not text of printable ASCII that fits";
        else if (learned.aFound[nSource] == ReadKey::kText &&
                 !ParseLightCurve(learned.aszPoints[nSource], &curve, &pszWhy))
            facts.apszPointsIgnored[nSource] = pszWhy;
        facts.abPointsStored[nSource] =
            learned.aFound[nSource] == ReadKey::kText && facts.apszPointsIgnored[nSource] == nullptr;
        if (!facts.abPointsStored[nSource]) {
            curve.Clear();
            curve.CarryOverBands(learned.aan[nSource]);
        }
        for (int nBand = 0; nBand < LIGHT_BANDS; ++nBand) {
            facts.aanBandLevel[nSource][nBand] =
                LightCurveLevelToShow(curve.At(BandCentre(nBand), facts.limits.nMin, facts.limits.nMax), -1);
            bool bLearned = !facts.abPointsStored[nSource] && learned.aan[nSource][nBand] >= 0;
            for (int nPoint = 0; nPoint < curve.Count() && facts.abPointsStored[nSource]; ++nPoint)
                bLearned = bLearned || LightBand(curve.Point(nPoint).dPosition, -1) == nBand;
            facts.aabLearned[nSource][nBand] = bLearned;
        }
    }
    facts.bBandsKnown = true;
}

// Standard error, taken into a file in memory for the life of the object
// (left as it is when that cannot be made): what the device says of a fact
// that the status reports itself (no panel, limits that make no sense) is
// not said beside it.
class StandardErrorTaken {
public:
    StandardErrorTaken()
    {
        m_memory.Reset(memfd_create("pellarin-status-stderr", MFD_CLOEXEC));
        if (m_memory.IsOpen())
            m_saved.Reset(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
        if (!m_saved.IsOpen() || dup2(m_memory.Get(), STDERR_FILENO) < 0)
            m_saved.Close();
    }
    ~StandardErrorTaken() { Give(false); }
    StandardErrorTaken(const StandardErrorTaken&) = delete;
    StandardErrorTaken& operator=(const StandardErrorTaken&) = delete;

    // Gives standard error back; with bPass, with what was said meanwhile.
    void Give(bool bPass)
    {
        if (!m_saved.IsOpen())
            return;
        fflush(stderr);
        dup2(m_saved.Get(), STDERR_FILENO);
        m_saved.Close();
        struct stat st;
        Bytes said;
        if (bPass && fstat(m_memory.Get(), &st) == 0 && lseek(m_memory.Get(), 0, SEEK_SET) == 0 &&
            ReadAll(m_memory.Get(), static_cast<size_t>(st.st_size), said, 64 * 1024) == 0)
            WriteAll(STDERR_FILENO, said.Data(), said.Size());
    }

private:
    FileDescriptor m_memory;
    FileDescriptor m_saved;
};

// The level shown, from the device's getter of the source in use, with the
// device's limits; the key is closed first, since the device holds its own.
// What the device says meanwhile is said only when it is not in the status:
// the library could not be bound, or the registry failed.
void FindShownLevel(StatusFacts& facts)
{
    StandardErrorTaken taken;
    if (!LoadBacklightLibrary()) {
        taken.Give(true);
        return;  // the message said why; the level is not known
    }
    facts.limits = DeviceLimits{g_nMinBrightness, g_nMaxBrightness};
    const int32_t nLevel = facts.bExternalPower ? GetOnPowerLevel() : GetOnBatteryLevel();
    // Levels are 1 or more: a getter that failed leaves 0.
    facts.shown = KnownLevel{nLevel > 0, nLevel};
    UnloadBacklightLibrary();
    taken.Give(CoreHasRunFailed());
}

void GatherFacts(StatusFacts& facts)
{
    facts.bExternalPower = CoreIsOnExternalPower(true);
    LearnedLevels learned;
    {
        const ReadKey key;
        facts.bRegistryRead = !key.Failed();
        FindPanelFacts(key, facts);
        if (facts.bRegistryRead) {
            FindLimits(key, facts);
            facts.aStored[SOURCE_EXTERNAL] = key.Dword(LevelName(true));
            facts.aStored[SOURCE_BATTERY] = key.Dword(LevelName(false));
            facts.lightDetectOn = key.Dword(VALUE_LIGHT_DETECT_ON);
            ReadLearnedLevels(key, learned);
        }
    }
    // A registry that cannot be read gives the device nothing to go by. The
    // bands take the limits that the device reports.
    if (facts.bRegistryRead) {
        FindShownLevel(facts);
        FindBandFacts(learned, facts);
    }
    // What a companion published is taken only while one runs: a file left
    // by one that ended without removing it says nothing of now.
    facts.bCompanionRunning = IsCompanionRunning();
    facts.bCompanionStatus = facts.bCompanionRunning && ReadCompanionStatus(&facts.companion);
}

}  // namespace

int ShowStatus(bool bJson)
{
    StatusFacts facts;
    GatherFacts(facts);
    Bytes text;
    if (bJson)
        AppendStatusJson(facts, text);
    else
        AppendStatusText(facts, text);
    const int nErrno = WriteAll(STDOUT_FILENO, text.Data(), text.Size());
    if (nErrno != 0) {
        HostSay("cannot write the status: %s", strerror(nErrno));
        return HOST_EXIT_FAILED;
    }
    return facts.bRegistryRead ? HOST_EXIT_OK : HOST_EXIT_FAILED;
}

namespace {

// How long a changed status is looked at again while the panel has not yet
// reached the level the companion showed (it fades over about half a
// second), and how many times.
const int WATCH_SETTLE_MS = 250;
const int WATCH_SETTLE_LOOKS = 8;

// The folders whose files tell of a change: the companion's status file
// and the registry file, each replaced by a rename, so their folders are
// watched for their names.
class StatusWatch {
public:
    StatusWatch() : m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

    int Fd() const { return m_inotify.Get(); }

    // Watches the folder of the path for its name; false when it cannot.
    bool Add(const char* pszPath, int nIndex)
    {
        const char* pchSlash = strrchr(pszPath, '/');
        if (!m_inotify.IsOpen() || pchSlash == nullptr || strlen(pchSlash + 1) >= sizeof(m_aWatch[0].szName))
            return false;
        Bytes folder;
        folder.Append(pszPath, pchSlash == pszPath ? 1 : static_cast<size_t>(pchSlash - pszPath));
        const uint32_t dwMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR;
        Watch& watch = m_aWatch[nIndex];
        watch.wd = inotify_add_watch(m_inotify.Get(), folder.Terminate(), dwMask);
        snprintf(watch.szName, sizeof(watch.szName), "%s", pchSlash + 1);
        return watch.wd >= 0;
    }

    bool Watching() const { return m_aWatch[0].wd >= 0 || m_aWatch[1].wd >= 0; }

    // Takes every pending event: true when a watched name changed, or a
    // watched folder went (then it is watched no more).
    bool Drain()
    {
        bool bChanged = false;
        alignas(inotify_event) char ach[4096];
        for (ssize_t cb; (cb = read(m_inotify.Get(), ach, sizeof(ach))) > 0;) {
            for (ssize_t off = 0; off < cb;) {
                const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(ach + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
                if ((pEvent->mask & IN_Q_OVERFLOW) != 0)
                    bChanged = true;
                for (Watch& watch : m_aWatch) {
                    if (watch.wd < 0 || pEvent->wd != watch.wd)
                        continue;
                    if ((pEvent->mask & IN_IGNORED) != 0) {
                        watch.wd = -1;
                        bChanged = true;
                    } else if ((pEvent->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0 ||
                               (pEvent->len > 0 && strcmp(pEvent->name, watch.szName) == 0)) {
                        bChanged = true;
                    }
                }
            }
        }
        return bChanged;
    }

private:
    struct Watch {
        int wd = -1;
        char szName[NAME_MAX + 1] = "";
    };
    FileDescriptor m_inotify;
    Watch m_aWatch[2];
};

// Whether the panel has yet to reach the level the companion last showed
// for the source in use: the companion fades its changes.
bool Settling(const StatusFacts& facts)
{
    return facts.bCompanionStatus && facts.companion.nLevel > 0 && facts.companion.bPowerKnown &&
           facts.companion.bExternalPower == facts.bExternalPower && facts.shown.bKnown &&
           facts.shown.n != facts.companion.nLevel;
}

// Writes the JSON line when it differs from the last one written; false when
// the output is closed (or fails): the watch is over.
bool WriteWhenChanged(const StatusFacts& facts, Bytes& last)
{
    Bytes line;
    AppendStatusJson(facts, line);
    if (line.Size() == last.Size() && memcmp(line.Data(), last.Data(), line.Size()) == 0)
        return true;
    if (WriteAll(STDOUT_FILENO, line.Data(), line.Size()) != 0)
        return false;
    last.Clear();
    last.Append(line.Data(), line.Size());
    return true;
}

}  // namespace

int WatchStatus()
{
    // A closed output is how a status bar ends the watch: a failed write,
    // not a signal.
    signal(SIGPIPE, SIG_IGN);
    StatusFacts first;
    GatherFacts(first);
    Bytes last;
    if (!WriteWhenChanged(first, last))
        return HOST_EXIT_OK;
    if (!first.bCompanionRunning) {
        HostSay("--watch: pellarin-follow is not running, so changes cannot be followed; the status is shown once");
        return HOST_EXIT_FAILED;
    }
    StatusWatch watch;
    char szStatus[4096];
    Bytes registry;
    const bool bStatus = CompanionStatusPath(szStatus, sizeof(szStatus)) && watch.Add(szStatus, 0);
    const bool bRegistry = RegistryFilePath(registry) == CORE_ERROR_SUCCESS && watch.Add(registry.Chars(), 1);
    if (!bStatus && !bRegistry) {
        HostSay("--watch: neither the companion's status file nor the registry file can be watched: %s",
                strerror(errno));
        return HOST_EXIT_FAILED;
    }
    int nLooksLeft = Settling(first) ? WATCH_SETTLE_LOOKS : 0;
    for (;;) {
        // The output is watched for its reader going (POLLERR, POLLHUP),
        // the files for a change; the wait has no bound but these, except
        // while a fade settles.
        pollfd afd[2] = {{watch.Fd(), POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        const int nReady = poll(afd, 2, nLooksLeft > 0 ? WATCH_SETTLE_MS : -1);
        if (nReady < 0 && errno != EINTR) {
            HostSay("--watch: cannot wait for a change: %s", strerror(errno));
            return HOST_EXIT_FAILED;
        }
        if ((afd[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return HOST_EXIT_OK;
        const bool bChanged = (afd[0].revents & POLLIN) != 0 && watch.Drain();
        if (!bChanged && nLooksLeft == 0)
            continue;
        nLooksLeft = bChanged ? WATCH_SETTLE_LOOKS : nLooksLeft - 1;
        StatusFacts facts;
        GatherFacts(facts);
        if (!WriteWhenChanged(facts, last))
            return HOST_EXIT_OK;
        if (!Settling(facts))
            nLooksLeft = 0;
        if (!watch.Watching()) {
            HostSay("--watch: the folders watched for changes are gone; changes cannot be followed any more");
            return HOST_EXIT_FAILED;
        }
    }
}
