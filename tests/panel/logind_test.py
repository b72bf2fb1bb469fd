#!/usr/bin/python3
"""The panel device asking logind, for real, over a bus.

A private dbus-daemon stands in for the system bus (DBUS_SYSTEM_BUS_ADDRESS)
and python-dbusmock's logind template stands in for logind, with a session
"auto" whose SetBrightness is recorded. pellarin -max runs with the panel
device against a fake panel whose brightness file it may not write (as
nobody when the test runs as root): the level must reach logind as
SetBrightness("backlight", <panel>, <raw>). Then logind refuses, and the run
must say why in one line, with the level still kept in the registry.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import dbus

NOBODY = 65534
PANEL = "intel_backlight"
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


def wait_for(condition, what, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    sys.exit("timed out waiting for " + what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--device", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="pellarin-logind-")
    os.chmod(work, 0o755)
    processes = []
    try:
        socket = os.path.join(work, "system_bus_socket")
        config = os.path.join(work, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=socket))
        processes.append(subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + config]))
        wait_for(lambda: os.path.exists(socket), "the bus")
        address = "unix:path=" + socket
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
        processes.append(subprocess.Popen([sys.executable, "-m", "dbusmock", "--system", "--template", "logind"],
                                          env=env, stdout=subprocess.DEVNULL))
        bus = dbus.bus.BusConnection(address)
        wait_for(lambda: bus.name_has_owner("org.freedesktop.login1"), "the mocked logind")
        manager = bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1")
        manager.AddSession("auto", "seat0", dbus.UInt32(NOBODY), "nobody", True,
                           dbus_interface="org.freedesktop.DBus.Mock")
        session = bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1/session/auto")
        mock = dbus.Interface(session, "org.freedesktop.DBus.Mock")
        mock.AddMethod("org.freedesktop.login1.Session", "SetBrightness", "ssu", "", "")

        # The program, the panel device beside it, a panel it may not write.
        os.makedirs(os.path.join(work, "bin"))
        shutil.copy(args.program, os.path.join(work, "bin", "pellarin"))
        shutil.copy(args.device, os.path.join(work, "bin", "HTCUtil.dll"))
        panel = os.path.join(work, "backlight", PANEL)
        os.makedirs(panel)
        for name, value in (("max_brightness", "96000"), ("brightness", "500"), ("type", "raw")):
            with open(os.path.join(panel, name), "w") as f:
                f.write(value + "\n")
        os.chmod(os.path.join(panel, "brightness"), 0o444)
        os.makedirs(os.path.join(work, "power", "AC"))
        for name, value in (("type", "Mains"), ("online", "1")):
            with open(os.path.join(work, "power", "AC", name), "w") as f:
                f.write(value + "\n")
        state = os.path.join(work, "state")
        os.makedirs(state)
        os.chmod(state, 0o777)
        registry = os.path.join(state, "registry.reg")

        as_nobody = os.geteuid() == 0

        def demote():
            if as_nobody:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)

        def run(option):
            return subprocess.run([os.path.join(work, "bin", "pellarin"), option], preexec_fn=demote,
                                  env={"PELLARIN_REGISTRY": registry, "PELLARIN_POWER_SUPPLY": os.path.join(work, "power"),
                                       "PELLARIN_BACKLIGHT": os.path.join(work, "backlight"),
                                       "DBUS_SYSTEM_BUS_ADDRESS": address},
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)

        failures = []
        checks = [0]

        def check(condition, what):
            checks[0] += 1
            print(("ok   " if condition else "FAIL ") + what)
            if not condition:
                failures.append(what)

        result = run("-max")
        calls = [(str(c[1]), [str(a) if not isinstance(a, dbus.UInt32) else int(a) for a in c[2]])
                 for c in mock.GetCalls()]
        check(result.returncode == 0 and result.stderr == "", "-max through logind: exit 0, nothing said (%d, %r)"
              % (result.returncode, result.stderr))
        check(calls == [("SetBrightness", ["backlight", PANEL, 96000])], "logind got SetBrightness: %r" % calls)
        check(open(os.path.join(panel, "brightness")).read() == "500\n", "the file was not written")

        mock.ClearCalls()
        mock.AddMethod("org.freedesktop.login1.Session", "SetBrightness", "ssu", "",
                       "raise dbus.exceptions.DBusException('not for you', "
                       "name='org.freedesktop.DBus.Error.AccessDenied')")
        result = run("-t3")
        check(len(mock.GetCalls()) == 1, "-t3 asked logind once")
        check(result.stderr.count("\n") == 1 and
              result.stderr.startswith("pellarin: backlight %s: level 3 (raw 28800) not shown: writing " % PANEL) and
              "Permission denied; logind refused: not for you" in result.stderr,
              "a refusal is said in one line with both reasons: %r" % result.stderr)
        check('"ACBrightness"=dword:00000003' in open(registry).read(), "the level is still kept in the registry")
        print("%d passed, %d failed" % (checks[0] - len(failures), len(failures)))
        return 1 if failures else 0
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
