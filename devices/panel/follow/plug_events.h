// Where power-supply events come from: libudev's monitor of the
// "power_supply" subsystem, or the FIFO that PELLARIN_FOLLOW_EVENTS names
// (for tests; any line written to it is an event).
#pragma once

struct udev;
struct udev_monitor;

class PlugEvents {
public:
    ~PlugEvents();
    // The descriptor to wait on; -1 with one line on standard error when
    // there is none.
    int Open();
    // Takes every pending event.
    void Drain();

private:
    udev* m_pUdev = nullptr;
    udev_monitor* m_pMonitor = nullptr;
    int m_fdFifo = -1;
};
