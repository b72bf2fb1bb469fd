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
    Print(L"usage: boxwatch run \"<command line>\" | boxwatch power | boxwatch values");
    return 2;
}
