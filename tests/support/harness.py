"""What the Python tests and the bench scripts share: checks that run on
after a failure, waits with a bound, a private system bus with the mocked
services on it, and a sandbox for pellarin and pellarin-follow over a fake
panel and power supply.

Everything a test starts goes through a Work folder, which ends it (newest
first) and removes the folder when the test ends, however it ends.
"""
import argparse
import ctypes
import os
import queue
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
SILENT_SERVICE = os.path.join(HERE, "..", "follow", "silent_service.py")
SENSOR = "net.hadess.SensorProxy"
SENSOR_OBJECT = "/net/hadess/SensorProxy"
LOGIND = "org.freedesktop.login1"
NOTIFICATIONS = "org.freedesktop.Notifications"
MOCK = "org.freedesktop.DBus.Mock"
REGISTRY_HEAD = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"


class Checks:
    """Each check says "ok" or "FAIL" and what it checked in one line; the
    summary at the end gives the script's exit status."""

    def __init__(self):
        self.count = 0
        self.failures = []

    def __call__(self, condition, what):
        self.count += 1
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)
        return condition

    def equal(self, actual, expected, what):
        """Checks that actual is expected; a failure says what each was."""
        if actual == expected:
            return self(True, what)
        return self(False, "%s: expected %r, got %r" % (what, expected, actual))

    def summary(self):
        """Says how many checks passed and failed; answers 1 when any failed, else 0."""
        print("%d passed, %d failed" % (self.count - len(self.failures), len(self.failures)))
        return 1 if self.failures else 0


class NotReady(RuntimeError):
    """Something a test needs did not come about in time."""


def wait_for(condition, seconds=30, step=0.05):
    """Whether condition() holds within seconds (asked every step)."""
    deadline = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def need(condition, what, seconds=30):
    """Waits for what a test cannot go on without; raises NotReady if it
    does not come."""
    if not wait_for(condition, seconds):
        raise NotReady("timed out waiting for " + what)


def scenes(check, scenes_to_run, *args):
    """Runs each scene in turn with check and args; one that breaks off
    (a NotReady, or any error) is one failed check, and the next runs. An
    error other than a NotReady is shown with its traceback."""
    for scene in scenes_to_run:
        print("== " + scene.__name__, flush=True)
        try:
            scene(check, *args)
        except Exception as error:  # a broken scene, reported and counted
            check(False, "%s broke off: %s: %s" % (scene.__name__, type(error).__name__, error))
            if not isinstance(error, NotReady):
                traceback.print_exc(file=sys.stdout)  # the line of the test that broke


class Work:
    """A temporary folder and the processes started for a test."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.processes = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    @staticmethod
    def write(path, text):
        with open(path, "w") as f:
            f.write(text)

    def start(self, command, **popen):
        process = subprocess.Popen(command, **popen)
        self.processes.append(process)
        return process

    def stop(self, process, how=signal.SIGTERM, seconds=10):
        """Ends a process it started (killed if it does not end in time);
        answers its exit status."""
        if process.poll() is None:
            process.send_signal(how)
            try:
                process.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.processes:
            self.processes.remove(process)
        return process.returncode

    def close(self):
        for process in reversed(list(self.processes)):
            self.stop(process)
        shutil.rmtree(self.path, ignore_errors=True)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:path={socket}</listen>
  {services}
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


class PrivateBus:
    """A dbus-daemon of the kind asked for ("system" or "session") on a
    socket in the work folder, with a connection of the test's own;
    DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS in env points at it.
    A session bus may start services from a folder on their first call. It
    can be killed and started again on the same socket."""

    def __init__(self, work, kind="system", services=None):
        self.work = work
        self.socket = work.file(kind + "_bus_socket")
        self.address = "unix:path=" + self.socket
        self.env = dict(os.environ, **{"DBUS_%s_BUS_ADDRESS" % kind.upper(): self.address})
        self.config = work.file(kind + "_bus.conf")
        work.write(self.config, BUS_CONFIG.format(kind=kind, socket=self.socket, services=(
            "<servicedir>%s</servicedir>" % services) if services else ""))
        self.start()

    def start(self):
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        self.daemon = self.work.start(["dbus-daemon", "--nofork", "--config-file=" + self.config])
        self.connection = None
        self.sensor = None

        def connect():
            # The socket may be there a moment before the daemon listens.
            try:
                self.connection = dbus.bus.BusConnection(self.address)
            except dbus.exceptions.DBusException:
                pass
            return self.connection is not None
        need(connect, "the bus at " + self.address)

    def kill(self):
        """The daemon dies as in a crash; the services on it end with it."""
        self.connection.close()
        self.work.stop(self.daemon, signal.SIGKILL)

    def start_service(self, command, name):
        process = self.work.start(command, env=self.env, stdout=subprocess.DEVNULL)
        need(lambda: self.connection.name_has_owner(name), name + " on the bus")
        return process

    def stop_service(self, process, name):
        self.work.stop(process)
        need(lambda: not self.connection.name_has_owner(name), name + " to go")

    def start_sensor(self, level=12.5, unit="lux", has_light=True):
        """python-dbusmock's sensor proxy, with its light as given."""
        parameters = '{"has_ambient_light": %s, "light_level": %s, "light_level_unit": "%s"}' % (
            "true" if has_light else "false", float(level), unit)
        self.sensor = None
        return self.start_service([sys.executable, "-m", "dbusmock", "--system", "--template", "iio-sensors-proxy",
                                   "-p", parameters], SENSOR)

    def start_silent(self, name):
        """A service that takes name and answers no call (silent_service.py)."""
        return self.start_service([sys.executable, SILENT_SERVICE, name], name)

    def start_logind(self):
        return self.start_service([sys.executable, "-m", "dbusmock", "--system", "--template", "logind"], LOGIND)

    def mock(self, service, path):
        return dbus.Interface(self.connection.get_object(service, path), MOCK)

    def sensor_mock(self):
        """The mock interface of the sensor proxy last started (a proxy
        object is bound to the service's connection, not to its name)."""
        if self.sensor is None:
            self.sensor = self.mock(SENSOR, SENSOR_OBJECT)
        return self.sensor

    def set_sensor(self, name, value):
        self.sensor_mock().SetInternalProperty(SENSOR, name, value)

    def set_light(self, level, unit=None):
        if unit is not None:
            self.set_sensor("LightLevelUnit", dbus.String(unit))
        self.set_sensor("LightLevel", dbus.Double(level))

    def owners(self):
        """Who holds the mocked sensor's light."""
        return [str(o) for o in self.sensor_mock().GetInternalProperty("AmbientLightOwners")]

    def monitor(self, match, name):
        """dbus-monitor on the bus, writing the messages that match to a
        file; answers the file's path once the monitor is in place."""
        path = self.work.file(name + ".monitor")
        out = open(path, "w")
        self.work.start(["dbus-monitor", "--address", self.address, match], stdout=out, stderr=subprocess.DEVNULL)
        out.close()
        # It gives up its name on the bus once it is a monitor.

        def in_place():
            with open(path) as f:
                return "member=NameLost" in f.read()
        need(in_place, "dbus-monitor")
        return path


class Probe:
    """A test program that runs an event loop of the companion's parts and
    takes commands on standard input, printing "<time> <event>" lines: its
    events read as they come, what it says kept in a file."""

    def __init__(self, path, work, env, name):
        self.work = work
        self.stderr_path = work.file(name + ".stderr")
        with open(self.stderr_path, "w") as stderr:
            self.process = work.start([path], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                      text=True, bufsize=1)
        self.events = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        self.next_event("ready")

    def read(self):
        for line in self.process.stdout:
            self.events.put((time.monotonic(), line.rstrip("\n").split(" ", 1)[1]))

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return time.monotonic()

    def next_event(self, prefix, seconds=20):
        """The next event that starts with prefix, as (time, text), or
        (None, None); the events before it are passed over."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                when, text = self.events.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return None, None
            if text.startswith(prefix):
                return when, text

    def quiet(self, prefix, seconds):
        """Whether no event that starts with prefix comes within seconds."""
        return self.next_event(prefix, seconds)[0] is None

    def said(self):
        with open(self.stderr_path) as f:
            return f.read()

    def pid(self):
        return self.process.pid

    def end(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=10)
        self.work.stop(self.process)


def responsive(check, probe, what):
    """The probe's loop answers a ping within 100 ms."""
    sent = probe.send("ping")
    when, _ = probe.next_event("pong", 5)
    check(when is not None and when - sent < 0.1, "%s: the loop answers at once (%s s)" %
          (what, None if when is None else round(when - sent, 3)))


def probe_test_main(prefix, make_world, scenes_to_run):
    """The main of a test that drives a probe: takes the probe's path
    (--probe), makes the world with make_world(work, path) in a Work folder
    named by prefix, runs the scenes in it; the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    check = Checks()
    with Work(prefix) as work:
        scenes(check, scenes_to_run, make_world(work, args.probe))
    return check.summary()


class Writes:
    """Counts the writes that end on a file (inotify's IN_CLOSE_WRITE; with
    IN_OPEN watched too, two writes in a row are never merged into one
    event)."""

    IN_CLOSE_WRITE = 0x8
    IN_OPEN = 0x20

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), self.IN_CLOSE_WRITE | self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def take(self):
        count = 0
        while select.select([self.fd], [], [], 0)[0]:
            data = os.read(self.fd, 4096)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                offset += 16 + length
                count += 1 if mask & self.IN_CLOSE_WRITE else 0
        return count


class Sandbox:
    """pellarin with its panel device beside it, and pellarin-follow, over a
    fake panel, a fake power supply on mains and a registry file, with a
    private runtime folder (where runs announce themselves) and a FIFO for
    power-supply events. Without a bus, DBUS_SYSTEM_BUS_ADDRESS names a
    socket that is not there.

    registry_link: the registry is reached through a link into another
    folder, as kept settings often are."""

    def __init__(self, work, program, device, follow, bus=None, panel="intel_backlight", max_raw=100, raw=40,
                 registry=REGISTRY_HEAD + '"LightDetectOn"=dword:00000001\n\n', registry_link=False, env=None):
        self.work = work
        self.follow = follow
        os.makedirs(work.file("bin"))
        self.program = work.file("bin", "pellarin")
        shutil.copy(program, self.program)
        shutil.copy(device, work.file("bin", "HTCUtil.dll"))
        self.panel = work.file("backlight", panel)
        os.makedirs(self.panel)
        for name, value in (("max_brightness", max_raw), ("brightness", raw), ("type", "raw")):
            work.write(os.path.join(self.panel, name), "%s\n" % value)
        self.power = work.file("power")
        os.makedirs(os.path.join(self.power, "AC"))
        work.write(os.path.join(self.power, "AC", "type"), "Mains\n")
        self.set_mains(True)
        self.registry = work.file("state", "registry.reg")
        os.makedirs(os.path.dirname(self.registry))
        if registry_link:
            os.makedirs(work.file("settings"))
            os.symlink(work.file("settings", "registry.reg"), self.registry)
        work.write(self.registry, registry)
        self.events = work.file("events")
        os.mkfifo(self.events)
        self.runtime = work.file("runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.log_path = work.file("follow.log")
        self.env = {"XDG_RUNTIME_DIR": self.runtime, "PELLARIN_REGISTRY": self.registry,
                    "PELLARIN_POWER_SUPPLY": self.power, "PELLARIN_BACKLIGHT": os.path.dirname(self.panel),
                    "PELLARIN_FOLLOW_EVENTS": self.events,
                    "DBUS_SYSTEM_BUS_ADDRESS": bus.address if bus else "unix:path=" + work.file("no-bus")}
        self.env.update(env or {})
        self.follower = None

    def start_follower(self):
        """pellarin-follow, what it says kept in follow.log (appended to
        when it is started again)."""
        with open(self.log_path, "a") as log:
            self.follower = self.work.start([self.follow], env=self.env, stderr=log)
        return self.follower

    def stop_follower(self, how=signal.SIGTERM):
        """Ends the companion; answers its exit status."""
        return self.work.stop(self.follower, how, seconds=30)

    def pellarin(self, option):
        return subprocess.run([self.program, option], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=60)

    def raw(self):
        with open(os.path.join(self.panel, "brightness")) as f:
            return int(f.readline())

    def set_raw(self, raw):
        self.work.write(os.path.join(self.panel, "brightness"), "%d\n" % raw)

    def log_text(self):
        with open(self.log_path) as f:
            return f.read()

    def lines(self):
        return self.log_text().count("\n")

    def registry_text(self):
        with open(self.registry) as f:
            return f.read()

    def stored(self, name):
        for line in self.registry_text().splitlines():
            if line.startswith('"%s"=dword:' % name):
                return int(line.split(":")[1], 16)
        return None

    def set_mains(self, online):
        self.work.write(os.path.join(self.power, "AC", "online"), "1\n" if online else "0\n")
        if online:
            shutil.rmtree(os.path.join(self.power, "BAT0"), ignore_errors=True)
        else:
            os.makedirs(os.path.join(self.power, "BAT0"), exist_ok=True)
            self.work.write(os.path.join(self.power, "BAT0", "type"), "Battery\n")

    def plug(self, online):
        """The plug changes, and the kernel's event for it comes."""
        self.set_mains(online)
        with open(self.events, "w") as f:
            f.write("change\n")
