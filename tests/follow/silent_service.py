#!/usr/bin/python3
"""A service that takes a name on the bus (DBUS_SYSTEM_BUS_ADDRESS) and
never answers: the light sensor's ClaimLight and logind's SetBrightness are
taken and left unanswered.
    silent_service.py NAME
"""
import ctypes
import sys

import dbus
import dbus.mainloop.glib
import dbus.service


class Silent(dbus.service.Object):
    @dbus.service.method("net.hadess.SensorProxy", async_callbacks=("reply", "error"))
    def ClaimLight(self, reply, error):
        pass

    @dbus.service.method("org.freedesktop.login1.Session", in_signature="ssu", async_callbacks=("reply", "error"))
    def SetBrightness(self, subsystem, name, raw, reply, error):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    Silent(bus, "/net/hadess/SensorProxy")
    Silent(bus, "/org/freedesktop/login1/session/auto")
    name = dbus.service.BusName(sys.argv[1], bus)  # noqa: F841 (held while it runs)
    # GLib's loop, as python-dbusmock runs it (without PyGObject).
    glib = ctypes.cdll.LoadLibrary("libglib-2.0.so.0")
    while True:
        glib.g_main_context_iteration(None, True)


if __name__ == "__main__":
    main()
