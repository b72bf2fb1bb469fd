#!/usr/bin/python3
"""pellarin-follow following the room's light, for real, over a bus.

A private dbus-daemon stands in for the system bus and python-dbusmock's
sensor-proxy template for iio-sensor-proxy; its LightLevel is driven with
SetInternalProperty, and who holds the sensor is read from its owners. The
real pellarin-follow runs over a fake panel (100 raw steps, linear), a fake
power-supply folder and a registry file, with a FIFO for power-supply events;
the real pellarin with the panel device beside it is the user's hotkey.

With MinBrightness 1 and MaxBrightness 10 and nothing learned, the six bands
of light show the levels 1, 3, 5, 6, 8 and 10 (raw 10 ... 100).
"""
import argparse
import ctypes
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402
from private_bus import start_private_bus  # noqa: E402

SENSOR = "net.hadess.SensorProxy"
PANEL = "intel_backlight"
REGISTRY_HEAD = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
# Light in lux at the middle of each band, and each band's default raw value.
BAND_LUX = [3, 25, 100, 450, 2200, 20000]
BAND_RAW = [10, 30, 50, 60, 80, 100]
IN_CLOSE_WRITE = 0x8
IN_OPEN = 0x20


def wait_for(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    print("FAIL timed out waiting for " + what)
    return False


class Writes:
    """Counts the writes that end on a file (inotify's IN_CLOSE_WRITE; with
    IN_OPEN watched too, two writes in a row are never merged into one
    event)."""

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), IN_CLOSE_WRITE | IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def take(self):
        count = 0
        while select.select([self.fd], [], [], 0)[0]:
            data = os.read(self.fd, 4096)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                offset += 16 + length
                count += 1 if mask & IN_CLOSE_WRITE else 0
        return count


class World:
    def __init__(self, work, args):
        self.work = work
        self.args = args
        self.processes = []
        self.mock = None
        daemon, _, self.address = start_private_bus(work)
        self.processes.append(daemon)
        self.bus = None

        def connect():
            # The socket may be there a moment before the daemon listens.
            try:
                self.bus = dbus.bus.BusConnection(self.address)
            except dbus.exceptions.DBusException:
                pass
            return self.bus is not None
        if not wait_for(connect, "the bus"):
            raise RuntimeError("no bus at " + self.address)

        os.makedirs(os.path.join(work, "bin"))
        shutil.copy(args.program, os.path.join(work, "bin", "pellarin"))
        shutil.copy(args.device, os.path.join(work, "bin", "HTCUtil.dll"))
        self.panel = os.path.join(work, "backlight", PANEL)
        os.makedirs(self.panel)
        for name, value in (("max_brightness", "100"), ("brightness", "40"), ("type", "raw")):
            self.write(os.path.join(self.panel, name), value + "\n")
        self.power = os.path.join(work, "power")
        os.makedirs(os.path.join(self.power, "AC"))
        self.write(os.path.join(self.power, "AC", "type"), "Mains\n")
        self.set_mains(True)
        # The registry is reached through a link into another folder, as kept
        # settings often are: its changes are renamed in beside the target.
        self.registry = os.path.join(work, "state", "registry.reg")
        os.makedirs(os.path.dirname(self.registry))
        os.makedirs(os.path.join(work, "settings"))
        os.symlink(os.path.join(work, "settings", "registry.reg"), self.registry)
        self.write(self.registry, REGISTRY_HEAD + '"LightDetectOn"=dword:00000001\n\n')
        self.events = os.path.join(work, "events")
        os.mkfifo(self.events)
        self.log_path = os.path.join(work, "follow.log")
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = {"XDG_RUNTIME_DIR": runtime, "PELLARIN_REGISTRY": self.registry, "PELLARIN_POWER_SUPPLY": self.power,
                    "PELLARIN_BACKLIGHT": os.path.dirname(self.panel), "DBUS_SYSTEM_BUS_ADDRESS": self.address,
                    "PELLARIN_FOLLOW_EVENTS": self.events}
        self.follower = None

    @staticmethod
    def write(path, text):
        with open(path, "w") as f:
            f.write(text)

    def start_sensor(self, level, unit="lux", has_light=True):
        parameters = '{"has_ambient_light": %s, "light_level": %s, "light_level_unit": "%s"}' % (
            "true" if has_light else "false", float(level), unit)
        process = subprocess.Popen([sys.executable, "-m", "dbusmock", "--system", "--template", "iio-sensors-proxy",
                                    "-p", parameters], env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address),
                                   stdout=subprocess.DEVNULL)
        self.processes.append(process)
        wait_for(lambda: self.bus.name_has_owner(SENSOR), "the mocked sensor proxy")
        self.mock = dbus.Interface(self.bus.get_object(SENSOR, "/net/hadess/SensorProxy"),
                                   "org.freedesktop.DBus.Mock")
        return process

    def stop_sensor(self, process):
        process.terminate()
        process.wait(timeout=10)
        self.processes.remove(process)
        wait_for(lambda: not self.bus.name_has_owner(SENSOR), "the sensor proxy to go")

    def start_follower(self):
        self.log = open(self.log_path, "w")
        self.follower = subprocess.Popen([self.args.follow], env=self.env, stderr=self.log)
        self.processes.append(self.follower)

    def set_light(self, level, unit=None):
        if unit is not None:
            self.mock.SetInternalProperty(SENSOR, "LightLevelUnit", dbus.String(unit))
        self.mock.SetInternalProperty(SENSOR, "LightLevel", dbus.Double(level))

    def owners(self):
        return [str(o) for o in self.mock.GetInternalProperty("AmbientLightOwners")]

    def raw(self):
        with open(os.path.join(self.panel, "brightness")) as f:
            return int(f.readline())

    def log_text(self):
        with open(self.log_path) as f:
            return f.read()

    def stored(self, name):
        with open(self.registry) as f:
            for line in f:
                if line.startswith('"%s"=dword:' % name):
                    return int(line.split(":")[1], 16)
        return None

    def set_mains(self, online):
        self.write(os.path.join(self.power, "AC", "online"), "1\n" if online else "0\n")
        if online:
            shutil.rmtree(os.path.join(self.power, "BAT0"), ignore_errors=True)
        else:
            os.makedirs(os.path.join(self.power, "BAT0"), exist_ok=True)
            self.write(os.path.join(self.power, "BAT0", "type"), "Battery\n")

    def plug(self, online):
        self.set_mains(online)
        with open(self.events, "w") as f:
            f.write("change\n")

    def pellarin(self, option):
        return subprocess.run([os.path.join(self.work, "bin", "pellarin"), option], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--follow", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="pellarin-light-")
    world = World(work, args)
    check = Checks()

    def settles(raw, what):
        check(wait_for(lambda: world.raw() == raw, "raw %d" % raw), "%s: raw %d (now %d)" % (what, raw, world.raw()))

    try:
        sensor = world.start_sensor(BAND_LUX[0])
        writes = Writes(os.path.join(world.panel, "brightness"))
        world.start_follower()
        check(wait_for(lambda: len(world.owners()) == 1, "the claim"), "the sensor is claimed when switched on")
        settles(BAND_RAW[0], "a dark room: the lowest level")

        # A sweep from dark to bright: each band's level, never lower than the
        # one before, each change one line and a fade of several writes.
        writes.take()
        lines = world.log_text().count("\n")
        for band in range(1, 6):
            world.set_light(BAND_LUX[band])
            settles(BAND_RAW[band], "band %d at %d lux" % (band, BAND_LUX[band]))
        check(world.log_text().count("\n") == lines + 5, "one line per band:\n" + world.log_text())
        count = writes.take()
        check(count >= 5 * 3, "each change fades in steps (%d writes)" % count)
        check(world.stored("ACBrightness") is None and world.stored("ACLight5") is None,
              "the companion's own changes store nothing")

        # A light wavering by 3 % around any value (here at a band's edge,
        # 1,000 lux, after coming from below) never moves the level.
        world.set_light(BAND_LUX[3])
        settles(BAND_RAW[3], "back to band 3")
        time.sleep(0.5)
        writes.take()
        lines = world.log_text().count("\n")
        for i in range(40):
            world.set_light(1000 * (0.97 if i % 2 else 1.03) - 30)
            time.sleep(0.1)
        time.sleep(3)
        check(writes.take() == 0 and world.log_text().count("\n") == lines,
              "a wavering light writes nothing and says nothing")
        world.set_light(BAND_LUX[3])

        # A press is kept for the band and source in use, and comes back with
        # the light; battery is untouched by it.
        result = world.pellarin("-t9")
        check(result.returncode == 0 and world.raw() == 90, "the press shows at once: %r" % (result.stderr,))
        check(wait_for(lambda: world.stored("ACLight3") == 9, "ACLight3"), "the press is kept for band 3 on mains")
        check(wait_for(lambda: "level 9 (set by pellarin) kept for band 3" in world.log_text(), "the line"),
              "the run told the companion")
        # A darker room: band 1's default follows the choice, three levels
        # above the even rise as the press was (6 of 10).
        world.set_light(BAND_LUX[1])
        settles(60, "a darker room")
        world.set_light(BAND_LUX[3])
        settles(90, "the pressed level comes back with its light")
        check(world.stored("Light3") is None, "battery's bands are untouched")

        # On battery, the band's level for battery; back on mains, mains'.
        # The level shown is not stored for the source that ended.
        world.plug(False)
        settles(BAND_RAW[3], "on battery, band 3's default")
        check(world.stored("ACBrightness") == 9, "mains keeps what the press stored")
        world.plug(True)
        settles(90, "on mains again, the pressed level")
        check(world.stored("Brightness") is None, "battery's shown level was not stored when it ended")

        # A level set on the panel by another tool is learned for the band
        # before the next change; band 4's default follows it (9 of 10).
        world.write(os.path.join(world.panel, "brightness"), "70\n")
        world.set_light(BAND_LUX[4])
        settles(90, "band 4's default")
        check(world.stored("ACLight3") == 7, "the panel's level was kept for band 3")

        # pellarin -s off: the sensor is released, the light no longer moves
        # the panel, the plug is followed as ever; on again: claimed and shown.
        world.pellarin("-s")
        check(wait_for(lambda: world.owners() == [], "the release"), "-s off releases the sensor")
        world.set_light(BAND_LUX[0])
        time.sleep(3)
        check(world.raw() == 90, "the light is not followed while switched off")
        world.pellarin("-s")
        check(wait_for(lambda: len(world.owners()) == 1, "the claim"), "-s on claims the sensor again")
        settles(20, "switched on: the light's level at once (band 0's default, after band 3's 7)")

        # The service restarts: the sensor is claimed again and followed.
        world.stop_sensor(sensor)
        sensor = world.start_sensor(BAND_LUX[5])
        check(wait_for(lambda: len(world.owners()) == 1, "the claim"), "a restarted service is claimed again")
        settles(BAND_RAW[5], "the restarted sensor's light")

        # "vendor" readings, 0-100, on the same bands.
        world.set_light(5, unit="vendor")
        settles(20, "vendor 5")
        world.set_light(67, unit="vendor")
        settles(70, "vendor 67: band 3, with its learned level")

        # No service: one line, and the plug is followed.
        world.stop_sensor(sensor)
        world.pellarin("-s")
        world.pellarin("-s")
        check(wait_for(lambda: "service net.hadess.SensorProxy stopped" in world.log_text(), "the line"),
              "no service is said")
        world.plug(False)
        check(wait_for(lambda: "on battery:" in world.log_text().splitlines()[-1], "the plug"),
              "the plug is followed without a sensor: " + world.log_text().splitlines()[-1])
        # A sensor proxy without a light sensor: said too.
        sensor = world.start_sensor(50, has_light=False)
        check(wait_for(lambda: "has no ambient light sensor" in world.log_text(), "the line"),
              "a service without a light sensor is said")

        world.follower.send_signal(signal.SIGTERM)
        check(world.follower.wait(timeout=30) == 0, "SIGTERM ends it cleanly")
        print(world.log_text(), end="")
        return check.summary()
    finally:
        world.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
