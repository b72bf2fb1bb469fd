// One connection of the companion to a bus, on its event loop, that never
// waits: the system bus, which the light sensor and logind's session share
// (the follower owns the one connection), or the user's session bus, for
// the on-screen feedback. It is opened with sd_bus_new and sd_bus_start (the
// address in DBUS_SYSTEM_BUS_ADDRESS, else the system's socket; for the
// session bus DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus, and
// without either the connection fails as one that cannot be made) and is up
// once the bus has answered Hello. A bus that does not answer within three
// seconds, a connection that cannot be made, and one that ends all count as
// the connection going: every listener hears why, and it is opened again
// after a pause of one second that doubles with every failure in a row, up
// to thirty seconds (one second again once it has been up). Calls made
// while it is still opening are queued by sd-bus and sent once it is up.
#pragma once

#include <stdint.h>

#include <systemd/sd-bus.h>

// What the connection tells each of its listeners; pContext is passed back.
// pfnDown comes once per connection that was opened (up or not), before the
// connection is let go, so that a listener can drop its slots on it; pszWhy
// is one short phrase.
struct BusListener {
    void* pContext;
    void (*pfnUp)(void* pContext);
    void (*pfnDown)(void* pContext, const char* pszWhy);
};

// Which bus a connection goes to.
enum class BusKind { System, Session };

class BusConnection {
public:
    BusConnection(sd_event* pEvent, BusKind kind);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // Each user of the connection listens from its start to its end, and
    // stops before it goes (its slots on the connection let go first); at
    // most MAX_LISTENERS at a time.
    void Listen(const BusListener& listener);
    void StopListening(void* pContext);

    // Starts connecting unless connected or connecting, also during a pause
    // before the next attempt; from then on the connection is kept. A start
    // that fails at once is told through pfnDown before this returns.
    void Open();
    // The connection (perhaps still opening), or nullptr.
    sd_bus* Get() const { return m_pBus; }
    bool IsUp() const { return m_bUp; }
    // Processes the connection until bDone turns true or nMilliseconds have
    // passed, outside the event loop (at the end, when it no longer runs).
    void ProcessUntil(const bool& bDone, uint32_t nMilliseconds);

private:
    static int OnConnected(sd_bus_message* pMessage, void* pContext, sd_bus_error* pError);
    static int OnDisconnected(sd_bus_message* pMessage, void* pContext, sd_bus_error* pError);
    static int OnDeadline(sd_event_source* pSource, uint64_t usNow, void* pContext);
    static int OnRetry(sd_event_source* pSource, uint64_t usNow, void* pContext);
    int Start(const char* pszAddress);
    // Lets the connection go, tells the listener why and waits a pause.
    void Fail(const char* pszWhy);
    void Drop();

    static const int MAX_LISTENERS = 4;

    sd_event* m_pEvent;
    BusListener m_aListeners[MAX_LISTENERS] = {};
    BusKind m_kind;
    sd_bus* m_pBus = nullptr;
    sd_bus_slot* m_pConnectedSlot = nullptr;
    sd_bus_slot* m_pDisconnectedSlot = nullptr;
    sd_event_source* m_pDeadline = nullptr;  // armed while connecting
    sd_event_source* m_pRetry = nullptr;     // armed during the pause after a failure
    uint64_t m_usPause;
    bool m_bUp = false;
};
