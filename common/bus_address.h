// Where the system bus is when DBUS_SYSTEM_BUS_ADDRESS does not say: the
// panel device asks logind there, and the companion the light sensor's
// service and logind.
#pragma once

inline constexpr char SYSTEM_BUS_DEFAULT_ADDRESS[] = "unix:path=/run/dbus/system_bus_socket";
