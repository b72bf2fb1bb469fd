/*
 * Turns either of two sources into the same event bits: lines from a FIFO when
 * PELLARIN_FOLLOW_EVENTS is set, otherwise devices from udev's monitor. Open chooses the source
 * and gives the descriptor to wait on; Drain then empties that source and joins what it found into
 * one answer. Open has to succeed before Drain, which reads from what it set up.
 */
#include "follow/plug_events.h"

#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

PlugEvents::~PlugEvents()
{
    if (m_pMonitor != nullptr)
        udev_monitor_unref(m_pMonitor);
    if (m_pUdev != nullptr)
        udev_unref(m_pUdev);
}

int PlugEvents::Open()
{
    // Once the variable is set, a FIFO that cannot be used ends in -1; udev is not tried instead.
    if (const char* pszFifo = getenv("PELLARIN_FOLLOW_EVENTS")) {
        // Read and write, so the FIFO never reads as ended between writers;
        // without blocking, so that opening is not a wait either.
        m_fifo.Reset(open(pszFifo, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (!m_fifo.IsOpen()) {
            fprintf(stderr, "pellarin-follow: PELLARIN_FOLLOW_EVENTS: %s cannot be opened: %s\n", pszFifo,
                    strerror(errno));
        } else if (fstat(m_fifo.Get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
            fprintf(stderr, "pellarin-follow: PELLARIN_FOLLOW_EVENTS: %s is not a FIFO\n", pszFifo);
            m_fifo.Close();
        }
        return m_fifo.Get();
    }
    m_pUdev = udev_new();
    m_pMonitor = m_pUdev != nullptr ? udev_monitor_new_from_netlink(m_pUdev, "udev") : nullptr;
    if (m_pMonitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "power_supply", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "drm", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_pMonitor) < 0) {
        fprintf(stderr, "pellarin-follow: cannot watch the power supply: %s\n", strerror(errno));
        return -1;
    }
    return udev_monitor_get_fd(m_pMonitor);
}

unsigned PlugEvents::Drain()
{
    unsigned nEvents = 0;
    if (m_fifo.IsOpen()) {
        char ach[256];
        ssize_t cb;
        // A read that would block ends the loop. A line split between two reads is kept in
        // m_szLine until its end comes.
        while ((cb = read(m_fifo.Get(), ach, sizeof(ach))) > 0)
            for (ssize_t i = 0; i < cb; ++i)
                nEvents |= TakeFifoByte(ach[i]);
        return nEvents;
    }
    while (udev_device* pDevice = udev_monitor_receive_device(m_pMonitor)) {
        const char* pszSubsystem = udev_device_get_subsystem(pDevice);
        nEvents |= pszSubsystem != nullptr && strcmp(pszSubsystem, "drm") == 0 ? PLUG_EVENT_DISPLAY : PLUG_EVENT_POWER;
        udev_device_unref(pDevice);
    }
    return nEvents;
}

unsigned PlugEvents::TakeFifoByte(char ch)
{
    if (ch != '\n') {
        // Counting goes on past the seven characters stored, so "drmdrmdrm" counts 9 and is not
        // taken for "drm". An empty line counts 0 and is a power event.
        if (m_cchLine < sizeof(m_szLine) - 1)
            m_szLine[m_cchLine] = ch;
        ++m_cchLine;
        return 0;
    }
    const bool bDisplay = m_cchLine == 3 && memcmp(m_szLine, "drm", 3) == 0;
    m_cchLine = 0;
    return bDisplay ? PLUG_EVENT_DISPLAY : PLUG_EVENT_POWER;
}
