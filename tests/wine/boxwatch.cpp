// A helper for the Wine tests: runs a program, reports every message box it
// shows (caption, text, icon, buttons), presses OK on each so no run ever
// waits for a person, and reports the program's exit code.
//
//   boxwatch.exe run "<command line>"   one line per box, then "exit <code>"
//   boxwatch.exe power                  the AC line status the system reports
//   boxwatch.exe values                 the device's registry key: "absent", or
//                                       one "<name>\t<type>\t<data>" line per
//                                       value; then "end", so a reader can tell
//                                       a whole answer from a cut-off one
//   boxwatch.exe window <class> <ms>    "found" once a top-level window of the
//                                       class is there (waiting ms at most), else
//                                       "absent"
//   boxwatch.exe source <class> <n>     tells that window the power source is now
//                                       n (0 external power, 1 battery) as Windows
//                                       does: WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE
//                                       with a POWERBROADCAST_SETTING for
//                                       GUID_ACDC_POWER_SOURCE in the window's process
//   boxwatch.exe close <class>          sends that window WM_CLOSE
#include <windows.h>

#include <string>
#include <vector>

namespace {

const DWORD kTimeoutMs = 30000;
const int kMessageTextId = 0xFFFF;

void Print(const std::wstring& text)
{
    const int cb =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], cb, nullptr, nullptr);
    utf8 += '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring Escape(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t ch : text) {
        if (ch == L'\\')
            out += L"\\\\";
        else if (ch == L'\r')
            out += L"\\r";
        else if (ch == L'\n')
            out += L"\\n";
        else
            out += ch;
    }
    return out;
}

std::wstring WindowText(HWND hwnd)
{
    wchar_t buffer[1024] = {};
    GetWindowTextW(hwnd, buffer, 1024);
    return buffer;
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t buffer[64] = {};
    GetClassNameW(hwnd, buffer, 64);
    return buffer;
}

struct Box {
    HWND hwnd = nullptr;
    HWND ok = nullptr;
    bool icon = false;
    std::wstring text;
    std::vector<std::wstring> buttons;
};

BOOL CALLBACK DescribeChild(HWND child, LPARAM param)
{
    Box& box = *reinterpret_cast<Box*>(param);
    if (!IsWindowVisible(child))
        return TRUE;
    const std::wstring cls = ClassOf(child);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (lstrcmpiW(cls.c_str(), L"Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON) {
            box.icon = box.icon || SendMessageW(child, STM_GETICON, 0, 0) != 0;
        } else if (GetDlgCtrlID(child) == kMessageTextId || box.text.empty()) {
            box.text = WindowText(child);
        }
    } else if (lstrcmpiW(cls.c_str(), L"Button") == 0) {
        std::wstring label;
        for (wchar_t ch : WindowText(child))
            if (ch != L'&')
                label += ch;
        box.buttons.push_back(label);
        if (GetDlgCtrlID(child) == IDOK)
            box.ok = child;
    }
    return TRUE;
}

struct Search {
    DWORD pid;
    std::vector<HWND>* handled;
};

BOOL CALLBACK HandleWindow(HWND hwnd, LPARAM param)
{
    Search& search = *reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search.pid || !IsWindowVisible(hwnd) || ClassOf(hwnd) != L"#32770")
        return TRUE;
    for (HWND seen : *search.handled)
        if (seen == hwnd)
            return TRUE;
    search.handled->push_back(hwnd);

    Box box;
    box.hwnd = hwnd;
    EnumChildWindows(hwnd, DescribeChild, reinterpret_cast<LPARAM>(&box));
    std::wstring buttons;
    for (const std::wstring& b : box.buttons)
        buttons += (buttons.empty() ? L"" : L",") + b;
    Print(L"box\tcaption=" + Escape(WindowText(hwnd)) + L"\ttext=" + Escape(box.text) + L"\ticon=" +
          (box.icon ? L"1" : L"0") + L"\tbuttons=" + buttons);
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(box.ok));
    return TRUE;
}

int Run(const wchar_t* commandLine)
{
    std::wstring mutableLine = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        Print(L"error cannot start " + std::wstring(commandLine));
        return 2;
    }
    std::vector<HWND> handled;
    Search search{process.dwProcessId, &handled};
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
        EnumWindows(HandleWindow, reinterpret_cast<LPARAM>(&search));
        if (GetTickCount() - start > kTimeoutMs) {
            TerminateProcess(process.hProcess, 99);
            Print(L"timeout");
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    Print(L"exit " + std::to_wstring(code));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

const wchar_t kDeviceKey[] = L"ControlPanel\\BackLight";

std::wstring Hex(unsigned long long value)
{
    wchar_t buffer[24];
    wsprintfW(buffer, L"0x%I64x", value);
    return buffer;
}

// A DWORD as 0x<hex>, any other data as its bytes in hex, as Wine's reg tool
// shows them.
std::wstring DescribeValue(DWORD type, const BYTE* data, DWORD cb)
{
    if (type == REG_DWORD && cb == 4)
        return L"REG_DWORD\t" + Hex(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
    std::wstring text = L"type" + std::to_wstring(type) + L"\t";
    for (DWORD i = 0; i < cb; ++i) {
        wchar_t pair[4];
        wsprintfW(pair, L"%02x", data[i]);
        text += pair;
    }
    return text;
}

int Values()
{
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, kDeviceKey, 0, KEY_QUERY_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        Print(L"absent");
    } else if (opened != ERROR_SUCCESS) {
        Print(L"error " + std::to_wstring(opened));
        return 2;
    } else {
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            DWORD cchName = 256;
            BYTE data[256];
            DWORD cb = sizeof(data);
            DWORD type = 0;
            if (RegEnumValueW(key, index, name, &cchName, nullptr, &type, data, &cb) != ERROR_SUCCESS)
                break;
            Print(std::wstring(name) + L"\t" + DescribeValue(type, data, cb));
        }
        RegCloseKey(key);
    }
    Print(L"end");
    return 0;
}

// A top-level window of the class, waited for at most waitMs.
HWND FindByClass(const wchar_t* className, DWORD waitMs = 10000)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND hwnd = FindWindowW(className, nullptr))
            return hwnd;
        if (GetTickCount() - start >= waitMs)
            return nullptr;
        Sleep(50);
    }
}

// The notification's data must be in the receiver's memory, as Windows puts
// it there: a pointer into this process would mean nothing to it.
int SendPowerSource(const wchar_t* className, DWORD source)
{
    const HWND hwnd = FindByClass(className);
    if (hwnd == nullptr) {
        Print(L"absent");
        return 2;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    const HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) {
        Print(L"error cannot open the process " + std::to_wstring(GetLastError()));
        return 2;
    }
    BYTE data[sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)] = {};
    POWERBROADCAST_SETTING& setting = *reinterpret_cast<POWERBROADCAST_SETTING*>(data);
    setting.PowerSetting = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
    setting.DataLength = sizeof(DWORD);
    memcpy(setting.Data, &source, sizeof(source));
    void* remote = VirtualAllocEx(process, nullptr, sizeof(data), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    int code = 2;
    if (remote == nullptr || !WriteProcessMemory(process, remote, data, sizeof(data), nullptr)) {
        Print(L"error cannot write the setting " + std::to_wstring(GetLastError()));
    } else {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(hwnd, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(remote),
                                SMTO_ABORTIFHUNG, kTimeoutMs, &result)) {
            Print(L"sent");
            code = 0;
        } else {
            Print(L"error not delivered " + std::to_wstring(GetLastError()));
        }
    }
    if (remote != nullptr)
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && lstrcmpW(argv[1], L"run") == 0)
        return Run(argv[2]);
    if (argc == 2 && lstrcmpW(argv[1], L"power") == 0) {
        SYSTEM_POWER_STATUS status = {};
        GetSystemPowerStatus(&status);
        Print(std::to_wstring(status.ACLineStatus));
        return 0;
    }
    if (argc == 2 && lstrcmpW(argv[1], L"values") == 0)
        return Values();
    if (argc == 4 && lstrcmpW(argv[1], L"window") == 0) {
        Print(FindByClass(argv[2], static_cast<DWORD>(_wtoi(argv[3]))) != nullptr ? L"found" : L"absent");
        return 0;
    }
    if (argc == 4 && lstrcmpW(argv[1], L"source") == 0)
        return SendPowerSource(argv[2], static_cast<DWORD>(_wtoi(argv[3])));
    if (argc == 3 && lstrcmpW(argv[1], L"close") == 0) {
        const HWND hwnd = FindByClass(argv[2]);
        Print(hwnd != nullptr && PostMessageW(hwnd, WM_CLOSE, 0, 0) ? L"closed" : L"absent");
        return 0;
    }
    Print(
        L"usage: boxwatch run \"<command line>\" | boxwatch power | boxwatch values | boxwatch window <class> <ms> | "
        L"boxwatch source <class> <n> | "
        L"boxwatch close <class>");
    return 2;
}
