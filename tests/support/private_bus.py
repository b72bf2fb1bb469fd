"""A private dbus-daemon that stands in for the system bus in the tests of
the panel device and its companion (DBUS_SYSTEM_BUS_ADDRESS points at it).
"""
import os
import subprocess

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def start_private_bus(work):
    """Starts a system-type bus listening on a socket in the folder work;
    answers the daemon's process, the socket's path and the bus address."""
    socket = os.path.join(work, "system_bus_socket")
    config = os.path.join(work, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG.format(socket=socket))
    process = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + config])
    return process, socket, "unix:path=" + socket
