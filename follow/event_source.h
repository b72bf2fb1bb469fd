// One source of the companion's event loop, owned: disabled and let go when
// its owner goes, so that nothing the loop still holds points at an object
// that is gone. Declared after what its callback reaches, it goes first.
#pragma once

#include <systemd/sd-event.h>

class EventSource {
public:
    EventSource() = default;
    ~EventSource() { Reset(); }
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    sd_event_source* Get() const { return m_pSource; }
    // Where an sd_event_add_* puts a new source, the old one let go first.
    sd_event_source** Put()
    {
        Reset();
        return &m_pSource;
    }
    void Reset() { m_pSource = sd_event_source_disable_unref(m_pSource); }

private:
    sd_event_source* m_pSource = nullptr;
};
