// Where power-supply and display events come from: libudev's monitor of the
// "power_supply" and "drm" subsystems, or the FIFO that
// PELLARIN_FOLLOW_EVENTS names (for tests; each line written to it is one
// event: "drm" a display change, any other line a power-supply change).
#pragma once

#include <stddef.h>

#include "platform/posix/file.h"

struct udev;
struct udev_monitor;

// What the pending events were (bits).
const unsigned PLUG_EVENT_POWER = 1;
const unsigned PLUG_EVENT_DISPLAY = 2;

class PlugEvents {
public:
    ~PlugEvents();
    // The descriptor to wait on; -1 with one line on standard error when
    // there is none.
    int Open();
    // Takes every pending event; answers what they were (PLUG_EVENT_ bits).
    unsigned Drain();

private:
    // One byte of the FIFO; a line's end makes it an event.
    unsigned TakeFifoByte(char ch);

    char m_szLine[8] = "";
    size_t m_cchLine = 0;
    udev* m_pUdev = nullptr;
    udev_monitor* m_pMonitor = nullptr;
    FileDescriptor m_fifo;
};
