// Setting a backlight through logind, for users who may not write the
// panel's files: SetBrightness("backlight", <panel>, <raw>) on the caller's
// session over the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the system's
// socket). libsystemd is loaded only when this is called, so a run that can
// write the panel directly never pays for the bus. Connecting,
// authenticating and the call together take three seconds at most.
#pragma once

#include <stddef.h>
#include <stdint.h>

// False when the call could not be made, was refused or had no answer in
// time; pszWhy then says why, within cbWhy bytes.
bool LogindSetBrightness(const char* pszPanel, uint32_t nRaw, char* pszWhy, size_t cbWhy);
