#!/usr/bin/python3
"""The panel device asking logind, for real, over a bus.

A private dbus-daemon stands in for the system bus (DBUS_SYSTEM_BUS_ADDRESS)
and python-dbusmock's logind template stands in for logind, with a session
"auto" whose SetBrightness is recorded. logind is asked only about a panel
under /sys/class/backlight, so the test runs in a private mount namespace
with a tmpfs there holding a fake panel (root is needed for that and to run
pellarin as nobody, who may not write the panel's brightness file; without
root the test is skipped). pellarin -max must reach logind as
SetBrightness("backlight", <panel>, <raw>). Then logind refuses, and the run
must say why in one line, with the level still kept in the registry and exit
status 1. logind is not asked about a panel elsewhere, nor for a write that
failed for another reason than permission. A bus that accepts the connection
and never answers ends the run within seconds, with the registry's lock free
while it waits.
"""
import argparse
import fcntl
import os
import shutil
import socket as sockets
import subprocess
import sys
import threading
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import LOGIND, Checks, PrivateBus, Work  # noqa: E402

NOBODY = 65534
PANEL = "intel_backlight"
SYSTEM_PANELS = "/sys/class/backlight"
SKIPPED = 77
INSIDE = "PELLARIN_LOGIND_TEST_NAMESPACE"


def enter_private_mounts():
    """Re-runs this script in a private mount namespace; answers False when it
    cannot (not root, or no namespaces here)."""
    if os.environ.get(INSIDE):
        return True
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                                           stderr=subprocess.DEVNULL).returncode != 0:
        return False
    env = dict(os.environ)
    env[INSIDE] = "1"
    os.execvpe("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv, env)


def mount_fake_panels():
    """A tmpfs over /sys/class/backlight (over /sys/class where there is no
    backlight class), in this namespace only."""
    target = SYSTEM_PANELS if os.path.isdir(SYSTEM_PANELS) else os.path.dirname(SYSTEM_PANELS)
    subprocess.run(["mount", "-t", "tmpfs", "pellarin-test", target], check=True)
    os.makedirs(SYSTEM_PANELS, exist_ok=True)
    os.chmod(SYSTEM_PANELS, 0o755)


class SilentBus:
    """A socket that accepts connections and never answers."""

    def __init__(self, path):
        self.server = sockets.socket(sockets.AF_UNIX, sockets.SOCK_STREAM)
        self.server.bind(path)
        os.chmod(path, 0o777)
        self.server.listen(8)
        self.connections = []
        self.accepted = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.connections.append(connection)
            self.accepted.set()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--device", required=True)
    args = parser.parse_args()
    if not enter_private_mounts():
        print("skipped: needs root and a private mount namespace for a panel under " + SYSTEM_PANELS)
        return SKIPPED
    mount_fake_panels()

    with Work("pellarin-logind-") as sandbox:
        # Runs as nobody reach the program and the bus through it.
        os.chmod(sandbox.path, 0o755)
        work = sandbox.path
        bus = PrivateBus(sandbox)
        address = bus.address
        bus.start_logind()
        manager = bus.connection.get_object(LOGIND, "/org/freedesktop/login1")
        manager.AddSession("auto", "seat0", dbus.UInt32(NOBODY), "nobody", True,
                           dbus_interface="org.freedesktop.DBus.Mock")
        mock = bus.mock(LOGIND, "/org/freedesktop/login1/session/auto")
        mock.AddMethod("org.freedesktop.login1.Session", "SetBrightness", "ssu", "", "")

        # The program, the panel device beside it, and panels it may not
        # write: the system's (a link to its device folder, as under /sys)
        # and one elsewhere.
        os.makedirs(os.path.join(work, "bin"))
        shutil.copy(args.program, os.path.join(work, "bin", "pellarin"))
        shutil.copy(args.device, os.path.join(work, "bin", "HTCUtil.dll"))

        def make_panel(folder):
            os.makedirs(folder)
            for name, value in (("max_brightness", "96000"), ("brightness", "500"), ("type", "raw")):
                with open(os.path.join(folder, name), "w") as f:
                    f.write(value + "\n")
            os.chmod(os.path.join(folder, "brightness"), 0o444)

        panel = os.path.join(work, "devices", PANEL)
        make_panel(panel)
        os.symlink(panel, os.path.join(SYSTEM_PANELS, PANEL))
        elsewhere = os.path.join(work, "elsewhere")
        make_panel(os.path.join(elsewhere, PANEL))
        os.symlink(SYSTEM_PANELS, os.path.join(work, "link-to-system-panels"))
        os.makedirs(os.path.join(work, "power", "AC"))
        for name, value in (("type", "Mains"), ("online", "1")):
            with open(os.path.join(work, "power", "AC", name), "w") as f:
                f.write(value + "\n")
        state = os.path.join(work, "state")
        os.makedirs(state)
        os.chmod(state, 0o777)
        registry = os.path.join(state, "registry.reg")

        def demote():
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        def start(option, panels=None, bus_address=address):
            env = {"PELLARIN_REGISTRY": registry, "PELLARIN_POWER_SUPPLY": os.path.join(work, "power"),
                   "DBUS_SYSTEM_BUS_ADDRESS": bus_address}
            if panels is not None:
                env["PELLARIN_BACKLIGHT"] = panels
            return subprocess.Popen([os.path.join(work, "bin", "pellarin"), option], preexec_fn=demote, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def run(option, **kwargs):
            process = start(option, **kwargs)
            out, err = process.communicate(timeout=60)
            return subprocess.CompletedProcess(process.args, process.returncode, out, err)

        def calls():
            return [(str(c[1]), [str(a) if not isinstance(a, dbus.UInt32) else int(a) for a in c[2]])
                    for c in mock.GetCalls()]

        def brightness(folder):
            return open(os.path.join(folder, "brightness")).read()

        check = Checks()

        def one_line(result):
            return result.stderr.count("\n") == 1 and result.stderr.endswith("\n")

        # The system's panel, found by itself or through a link to its folder.
        for option, panels, raw in (("-max", None, 96000), ("-min", os.path.join(work, "link-to-system-panels"), 9600)):
            mock.ClearCalls()
            result = run(option, panels=panels)
            check(result.returncode == 0 and result.stderr == "", "%s through logind (panels %s): exit 0, nothing said "
                  "(%d, %r)" % (option, panels, result.returncode, result.stderr))
            check(calls() == [("SetBrightness", ["backlight", PANEL, raw])], "logind got SetBrightness: %r" % calls())
        check(brightness(panel) == "500\n", "the file was not written")

        mock.ClearCalls()
        mock.AddMethod("org.freedesktop.login1.Session", "SetBrightness", "ssu", "",
                       "raise dbus.exceptions.DBusException('not for you\\n\\x1b[31mred', "
                       "name='org.freedesktop.DBus.Error.AccessDenied')")
        result = run("-t3")
        check(len(mock.GetCalls()) == 1, "-t3 asked logind once")
        check(result.returncode == 1, "a refusal fails the run: exit %d" % result.returncode)
        check(one_line(result) and
              result.stderr.startswith("pellarin: backlight %s: level 3 (raw 28800) not shown: writing " % PANEL) and
              "Permission denied; logind refused: not for you\\n\\x1b[31mred\n" in result.stderr,
              "a refusal is said in one line with both reasons, the bus's text escaped: %r" % result.stderr)
        check('"ACBrightness"=dword:00000003' in open(registry).read(), "the level is still kept in the registry")

        # Not asked: a panel elsewhere (logind would set the system's panel of
        # that name), or a write that failed for another reason.
        mock.ClearCalls()
        result = run("-max", panels=elsewhere)
        check(calls() == [] and result.returncode == 1 and one_line(result) and
              "Permission denied; logind is asked only for a backlight under /sys/class/backlight" in result.stderr,
              "a panel elsewhere: logind not asked, one line, exit 1 (%d, %r, %r)"
              % (result.returncode, result.stderr, calls()))
        os.rename(os.path.join(panel, "brightness"), os.path.join(panel, "brightness.file"))
        os.makedirs(os.path.join(panel, "brightness"))
        result = run("-max")
        check(calls() == [] and result.returncode == 1 and one_line(result) and
              result.stderr.endswith("/brightness: Is a directory\n"),
              "a write that failed for another reason: logind not asked, one line, exit 1 (%d, %r, %r)"
              % (result.returncode, result.stderr, calls()))
        os.rmdir(os.path.join(panel, "brightness"))
        os.rename(os.path.join(panel, "brightness.file"), os.path.join(panel, "brightness"))

        # A bus that accepts and never answers: the run ends within seconds
        # (the limit is three), and the registry's lock is free meanwhile.
        silent = SilentBus(os.path.join(work, "silent_socket"))
        started = time.monotonic()
        process = start("-mid", bus_address="unix:path=" + os.path.join(work, "silent_socket"))
        lock_free = None
        if silent.accepted.wait(timeout=30):
            with open(registry + ".lock", "rb") as lock:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(lock, fcntl.LOCK_UN)
                    lock_free = True
                except BlockingIOError:
                    lock_free = process.poll() is not None  # only if the run has ended meanwhile
        try:
            out, err = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
        elapsed = time.monotonic() - started
        check(silent.accepted.is_set(), "the run connected to the silent bus")
        check(elapsed < 30 and process.returncode == 1 and err.count("\n") == 1 and
              "logind did not answer within 3 seconds" in err,
              "a silent bus: the run ends in time, one line, exit 1 (%.1f s, %r, %r)" % (elapsed, process.returncode,
                                                                                          err))
        check(lock_free is True, "the registry's lock is free while the run waits on the bus")
        check('"ACBrightness"=dword:00000005' in open(registry).read(), "the level was kept before the wait")

        return check.summary()


if __name__ == "__main__":
    sys.exit(main())
