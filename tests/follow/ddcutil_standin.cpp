// A recording stand-in for libddcutil, built against the library's real
// header, with the six calls that the companion uses and nothing else.
//
// DDCUTIL_STANDIN_MONITORS describes the monitors, separated by commas; each
// is words separated by spaces:
//   max=N      its brightness maximum (100 when absent)
//   current=N  its brightness at the start (half the maximum when absent)
//   bus=N      its I2C bus (3 + its place in the list when absent)
//   delay=MS   each write takes this long
//   fail       every write fails
//   noaccess   it cannot be opened, as without permission for its bus
// The description "nodrm" is a machine without /sys/class/drm: no monitor,
// and two lines printed on standard output at each listing, as the real
// library prints them.
// "@<file>" reads the description from that file instead, so that a test
// can plug monitors into a process that runs. The description is read again
// at every listing; a monitor whose words changed starts again from its
// current value, and so does every monitor when the log file is another
// (the stand-in stays loaded once loaded, as the real library does).
//
// Every call is appended as one line to the file DDCUTIL_STANDIN_LOG names,
// numbered in the order the calls ended:
//   <n> list <count>
//   <n> open <monitor> h<handle>[ while open]     (or: open <monitor> refused)
//   <n> get <monitor> <maximum> <current>
//   <n> set <monitor> <value>[ failed]
//   <n> close h<handle>
//   <n> free
#include <ddcutil_c_api.h>
#include <ddcutil_status_codes.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

const int SLOTS = 8;

struct Monitor {
    char szWords[96];
    int nMax, nCurrent, nBus, nDelayMs;
    bool bFail, bNoAccess;
    int nOpenHandle;  // 0 when closed
};

struct Handle {
    int nMonitor;
    int nId;
};

pthread_mutex_t s_mutex = PTHREAD_MUTEX_INITIALIZER;
Monitor s_aMonitors[SLOTS];
int s_nMonitors = 0;
bool s_bNoDrm = false;
int s_nLastHandle = 0;
long s_nSequence = 0;

// Appends one numbered line; s_mutex must be held.
void Log(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* pszFormat, ...)
{
    const char* pszPath = getenv("DDCUTIL_STANDIN_LOG");
    if (pszPath == nullptr)
        return;
    if (FILE* pFile = fopen(pszPath, "a")) {
        fprintf(pFile, "%ld ", ++s_nSequence);
        va_list args;
        va_start(args, pszFormat);
        vfprintf(pFile, pszFormat, args);
        va_end(args);
        fputc('\n', pFile);
        fclose(pFile);
    }
}

void Parse(int i, const char* pszWords)
{
    Monitor& monitor = s_aMonitors[i];
    if (strcmp(monitor.szWords, pszWords) == 0)
        return;
    snprintf(monitor.szWords, sizeof(monitor.szWords), "%s", pszWords);
    monitor.nMax = 100;
    monitor.nCurrent = -1;
    monitor.nBus = 3 + i;
    monitor.nDelayMs = 0;
    monitor.bFail = monitor.bNoAccess = false;
    char szCopy[sizeof(monitor.szWords)];
    snprintf(szCopy, sizeof(szCopy), "%s", pszWords);
    char* pszState = nullptr;
    for (char* pszWord = strtok_r(szCopy, " ", &pszState); pszWord != nullptr;
         pszWord = strtok_r(nullptr, " ", &pszState)) {
        sscanf(pszWord, "max=%d", &monitor.nMax);
        sscanf(pszWord, "current=%d", &monitor.nCurrent);
        sscanf(pszWord, "bus=%d", &monitor.nBus);
        sscanf(pszWord, "delay=%d", &monitor.nDelayMs);
        monitor.bFail = monitor.bFail || strcmp(pszWord, "fail") == 0;
        monitor.bNoAccess = monitor.bNoAccess || strcmp(pszWord, "noaccess") == 0;
    }
    if (monitor.nCurrent < 0)
        monitor.nCurrent = monitor.nMax / 2;
}

// Reads DDCUTIL_STANDIN_MONITORS; s_mutex must be held.
void ReadMonitors()
{
    static char s_szLog[512];
    const char* pszLog = getenv("DDCUTIL_STANDIN_LOG");
    if (strcmp(s_szLog, pszLog != nullptr ? pszLog : "") != 0) {
        snprintf(s_szLog, sizeof(s_szLog), "%s", pszLog != nullptr ? pszLog : "");
        for (Monitor& monitor : s_aMonitors)
            monitor.szWords[0] = 0;
    }
    const char* pszSpec = getenv("DDCUTIL_STANDIN_MONITORS");
    char szSpec[SLOTS * 96] = "";
    if (pszSpec != nullptr && pszSpec[0] == '@') {
        if (FILE* pFile = fopen(pszSpec + 1, "r")) {
            const size_t cb = fread(szSpec, 1, sizeof(szSpec) - 1, pFile);
            szSpec[cb] = 0;
            szSpec[strcspn(szSpec, "\n")] = 0;
            fclose(pFile);
        }
    } else {
        snprintf(szSpec, sizeof(szSpec), "%s", pszSpec != nullptr ? pszSpec : "");
    }
    s_nMonitors = 0;
    s_bNoDrm = strcmp(szSpec, "nodrm") == 0;
    if (s_bNoDrm)
        return;
    char* pszState = nullptr;
    for (char* pszNext = strtok_r(szSpec, ",", &pszState); pszNext != nullptr && s_nMonitors < SLOTS;
         pszNext = strtok_r(nullptr, ",", &pszState))
        Parse(s_nMonitors++, pszNext);
}

int IndexOf(DDCA_Display_Ref dref)
{
    for (int i = 0; i < SLOTS; ++i)
        if (dref == &s_aMonitors[i])
            return i;
    return -1;
}

}  // namespace

extern "C" {

DDCA_Status ddca_get_display_info_list2(bool include_invalid_displays, DDCA_Display_Info_List** dlist_loc)
{
    (void)include_invalid_displays;
    pthread_mutex_lock(&s_mutex);
    ReadMonitors();
    const size_t cb = sizeof(DDCA_Display_Info_List) + s_nMonitors * sizeof(DDCA_Display_Info);
    auto* pList = static_cast<DDCA_Display_Info_List*>(calloc(1, cb));
    pList->ct = s_nMonitors;
    for (int i = 0; i < s_nMonitors; ++i) {
        DDCA_Display_Info& info = pList->info[i];
        memcpy(info.marker, DDCA_DISPLAY_INFO_MARKER, 4);
        info.dispno = i + 1;
        info.path.io_mode = DDCA_IO_I2C;
        info.path.path.i2c_busno = s_aMonitors[i].nBus;
        snprintf(info.mfg_id, sizeof(info.mfg_id), "PEL");
        snprintf(info.model_name, sizeof(info.model_name), "Standin %c", static_cast<char>('0' + i));
        snprintf(info.sn, sizeof(info.sn), "SN%c", static_cast<char>('0' + i));
        info.dref = &s_aMonitors[i];
    }
    if (s_bNoDrm) {
        // Not flushed: the library leaves that to stdout's buffering.
        printf("No /sys/class/drm: the video driver is not a DRM driver\n");
        printf("Monitors are looked for on every I2C bus\n");
    }
    Log("list %d", s_nMonitors);
    pthread_mutex_unlock(&s_mutex);
    *dlist_loc = pList;
    return DDCRC_OK;
}

void ddca_free_display_info_list(DDCA_Display_Info_List* dlist)
{
    pthread_mutex_lock(&s_mutex);
    Log("free");
    pthread_mutex_unlock(&s_mutex);
    free(dlist);
}

DDCA_Status ddca_open_display2(DDCA_Display_Ref ddca_dref, bool wait, DDCA_Display_Handle* ddca_dh_loc)
{
    (void)wait;
    pthread_mutex_lock(&s_mutex);
    const int i = IndexOf(ddca_dref);
    if (i < 0 || i >= s_nMonitors || s_aMonitors[i].bNoAccess) {
        Log("open %d refused", i);
        pthread_mutex_unlock(&s_mutex);
        return i < 0 || i >= s_nMonitors ? DDCRC_ARG : -EACCES;
    }
    auto* pHandle = static_cast<Handle*>(malloc(sizeof(Handle)));
    pHandle->nMonitor = i;
    pHandle->nId = ++s_nLastHandle;
    Log("open %d h%d%s", i, pHandle->nId, s_aMonitors[i].nOpenHandle != 0 ? " while open" : "");
    s_aMonitors[i].nOpenHandle = pHandle->nId;
    pthread_mutex_unlock(&s_mutex);
    *ddca_dh_loc = pHandle;
    return DDCRC_OK;
}

DDCA_Status ddca_close_display(DDCA_Display_Handle ddca_dh)
{
    if (ddca_dh == nullptr)
        return DDCRC_OK;
    auto* pHandle = static_cast<Handle*>(ddca_dh);
    pthread_mutex_lock(&s_mutex);
    Log("close h%d", pHandle->nId);
    if (s_aMonitors[pHandle->nMonitor].nOpenHandle == pHandle->nId)
        s_aMonitors[pHandle->nMonitor].nOpenHandle = 0;
    pthread_mutex_unlock(&s_mutex);
    free(pHandle);
    return DDCRC_OK;
}

DDCA_Status ddca_get_non_table_vcp_value(DDCA_Display_Handle ddca_dh, DDCA_Vcp_Feature_Code feature_code,
                                         DDCA_Non_Table_Vcp_Value* valrec)
{
    auto* pHandle = static_cast<Handle*>(ddca_dh);
    pthread_mutex_lock(&s_mutex);
    const Monitor& monitor = s_aMonitors[pHandle->nMonitor];
    if (feature_code != 0x10) {
        Log("get %d feature 0x%02x unsupported", pHandle->nMonitor, feature_code);
        pthread_mutex_unlock(&s_mutex);
        return DDCRC_ARG;
    }
    valrec->mh = static_cast<uint8_t>(monitor.nMax >> 8);
    valrec->ml = static_cast<uint8_t>(monitor.nMax & 0xff);
    valrec->sh = static_cast<uint8_t>(monitor.nCurrent >> 8);
    valrec->sl = static_cast<uint8_t>(monitor.nCurrent & 0xff);
    Log("get %d %d %d", pHandle->nMonitor, monitor.nMax, monitor.nCurrent);
    pthread_mutex_unlock(&s_mutex);
    return DDCRC_OK;
}

DDCA_Status ddca_set_non_table_vcp_value(DDCA_Display_Handle ddca_dh, DDCA_Vcp_Feature_Code feature_code,
                                         uint8_t hi_byte, uint8_t lo_byte)
{
    auto* pHandle = static_cast<Handle*>(ddca_dh);
    pthread_mutex_lock(&s_mutex);
    Monitor& monitor = s_aMonitors[pHandle->nMonitor];
    const int nDelayMs = monitor.nDelayMs;
    pthread_mutex_unlock(&s_mutex);
    if (nDelayMs > 0) {
        const timespec delay = {nDelayMs / 1000, (nDelayMs % 1000) * 1000000L};
        nanosleep(&delay, nullptr);
    }
    const int nValue = hi_byte << 8 | lo_byte;
    pthread_mutex_lock(&s_mutex);
    const bool bFail = monitor.bFail || feature_code != 0x10 || nValue > monitor.nMax;
    if (!bFail)
        monitor.nCurrent = nValue;
    Log("set %d %d%s", pHandle->nMonitor, nValue, bFail ? " failed" : "");
    pthread_mutex_unlock(&s_mutex);
    return bFail ? DDCRC_RETRIES : DDCRC_OK;
}

}  // extern "C"
