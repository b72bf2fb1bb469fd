#!/usr/bin/python3
"""pellarin-follow following the room's light, for real, over a bus.

A private dbus-daemon stands in for the system bus and python-dbusmock's
sensor-proxy template for iio-sensor-proxy; its LightLevel is driven with
SetInternalProperty, and who holds the sensor is read from its owners. The
real pellarin-follow runs over a fake panel (100 raw steps, linear), a fake
power-supply folder and a registry file, with a FIFO for power-supply events;
the real pellarin with the panel device beside it is the user's hotkey.

With MinBrightness 1 and MaxBrightness 10 and nothing learned, the level
rises evenly in the logarithm of the light from 1 at 1 lux to 10 at 10,000
lux; at the lights used here, one in each of the six bands, it shows the
levels 2, 4, 6, 7, 9 and 10 (raw 20 ... 100). The lights lie away from the
middle between two levels (100 lux gives 5.5, 2,200 lux 8.5), where the
level shown would depend on how far the smoothing had come.

Each scene has a bus, a sandbox and a companion of its own (tests/support/
harness.py), so that one that fails leaves the others their say.
"""
import argparse
import os
import re
import socket
import sys
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import (NOTIFICATIONS, REGISTRY_HEAD, SENSOR, Checks, PrivateBus, Sandbox, Work, Writes,  # noqa: E402
                     scenes, wait_for)

# Light in lux in each band, and the default raw value there.
BAND_LUX = [3, 25, 120, 450, 3000, 20000]
BAND_RAW = [20, 40, 60, 70, 90, 100]


def world(args, work, **sandbox):
    """A private bus and a sandbox whose registry is reached through a link."""
    bus = PrivateBus(work)
    return bus, Sandbox(work, args.program, args.device, args.follow, bus=bus, registry_link=True, **sandbox)


def settler(check, box):
    def settles(raw, what):
        check(wait_for(lambda: box.raw() == raw), "%s: raw %d (now %d)" % (what, raw, box.raw()))
    return settles


def claimed(check, bus, what):
    check(wait_for(lambda: len(bus.owners()) == 1), what)


def in_band(check, args, work, band):
    """The world with the sensor in the band's light and the companion
    started on it, the sensor claimed and the band's level reached:
    (bus, box, settles, the sensor's process)."""
    bus, box = world(args, work)
    settles = settler(check, box)
    sensor = bus.start_sensor(BAND_LUX[band])
    box.start_follower()
    claimed(check, bus, "claimed")
    settles(BAND_RAW[band], "band %d" % band)
    return bus, box, settles, sensor


def follows_the_light(check, args):
    with Work("pellarin-light-") as work:
        bus, box = world(args, work)
        settles = settler(check, box)
        sensor = bus.start_sensor(BAND_LUX[0])
        writes = Writes(os.path.join(box.panel, "brightness"))
        box.start_follower()
        claimed(check, bus, "the sensor is claimed when switched on")
        settles(BAND_RAW[0], "a dark room: the lowest level")

        # A sweep from dark to bright: each light's level, never lower than
        # the one before, each change one line and a fade of several writes.
        writes.take()
        lines = box.lines()
        for band in range(1, 6):
            bus.set_light(BAND_LUX[band])
            settles(BAND_RAW[band], "band %d at %d lux" % (band, BAND_LUX[band]))
        check(box.lines() == lines + 5, "one line per band:\n" + box.log_text())
        count = writes.take()
        check(count >= 5 * 3, "each change fades in steps (%d writes)" % count)
        check(box.stored("ACBrightness") is None and box.stored("ACLight5") is None,
              "the companion's own changes store nothing")

        # A light wavering by 3 % around any value (here at a band's edge,
        # 1,000 lux, after coming from below) never moves the level.
        bus.set_light(BAND_LUX[3])
        settles(BAND_RAW[3], "back to band 3")
        bus.set_light(970)
        settles(80, "up to 970 lux")
        time.sleep(0.5)
        writes.take()
        lines = box.lines()
        for i in range(40):
            bus.set_light(1000 * (0.97 if i % 2 else 1.03) - 30)
            time.sleep(0.1)
        time.sleep(3)
        check(writes.take() == 0 and box.lines() == lines, "a wavering light writes nothing and says nothing")
        bus.set_light(BAND_LUX[3])
        settles(BAND_RAW[3], "back to band 3's light")

        # A press is learned at its light for the source in use (and kept
        # for the band), and comes back with the light; battery is untouched
        # by it.
        result = box.pellarin("-t9")
        check(result.returncode == 0 and box.raw() == 90, "the press shows at once: %r" % (result.stderr,))
        check(wait_for(lambda: box.stored("ACLight3") == 9), "the press is kept for band 3 on mains")
        check(wait_for(lambda: "level 9 (set by pellarin) kept for band 3" in box.log_text()),
              "the run told the companion")
        # A darker room: the default there follows the choice, two levels
        # above it as the press was (6 of 10).
        bus.set_light(BAND_LUX[1])
        settles(60, "a darker room")
        bus.set_light(BAND_LUX[3])
        settles(90, "the pressed level comes back with its light")
        check(box.stored("Light3") is None, "battery's bands are untouched")

        # On battery, battery's curve for the light; back on mains, mains'.
        # The level shown is not stored for the source that ended.
        box.plug(False)
        settles(BAND_RAW[3], "on battery, the default for band 3's light")
        check(box.stored("ACBrightness") == 9, "mains keeps what the press stored")
        box.plug(True)
        settles(90, "on mains again, the pressed level")
        check(box.stored("Brightness") is None, "battery's shown level was not stored when it ended")

        # A level set on the panel by another tool is learned at its light
        # before the next change; the brighter light follows it (9 of 10).
        box.set_raw(70)
        bus.set_light(BAND_LUX[4])
        settles(90, "band 4's light")
        check(box.stored("ACLight3") == 7, "the panel's level was kept for band 3")

        # pellarin -s off: the sensor is released, the light no longer moves
        # the panel, the plug is followed as ever; on again: claimed and shown.
        box.pellarin("-s")
        check(wait_for(lambda: bus.owners() == []), "-s off releases the sensor")
        bus.set_light(BAND_LUX[0])
        time.sleep(3)
        check(box.raw() == 90, "the light is not followed while switched off")
        box.pellarin("-s")
        claimed(check, bus, "-s on claims the sensor again")
        settles(20, "switched on: the light's level at once (the default, after 7 at band 3's light)")

        # The service restarts: the sensor is claimed again and followed.
        bus.stop_service(sensor, SENSOR)
        sensor = bus.start_sensor(BAND_LUX[5])
        claimed(check, bus, "a restarted service is claimed again")
        settles(BAND_RAW[5], "the restarted sensor's light")

        # "vendor" readings, 0-100, on the same bands.
        bus.set_light(10, unit="vendor")
        settles(20, "vendor 10")
        bus.set_light(67, unit="vendor")
        settles(70, "vendor 67: band 3, with its learned level")

        # No service: one line, and the plug is followed.
        bus.stop_service(sensor, SENSOR)
        box.pellarin("-s")
        box.pellarin("-s")
        check(wait_for(lambda: "service net.hadess.SensorProxy stopped" in box.log_text()), "no service is said")
        box.plug(False)
        check(wait_for(lambda: "on battery:" in box.log_text().splitlines()[-1]),
              "the plug is followed without a sensor: " + box.log_text().splitlines()[-1])
        # A sensor proxy without a light sensor: said too.
        bus.start_sensor(50, has_light=False)
        check(wait_for(lambda: "has no ambient light sensor" in box.log_text()),
              "a service without a light sensor is said")

        check(box.stop_follower() == 0, "SIGTERM ends it cleanly")
        print(box.log_text(), end="")


def press_never_waits_on_the_sensor(check, args):
    """A service that takes the claim and never answers: key presses made
    while the companion waits on it end at once and show their level."""
    with Work("pellarin-light-silent-") as work:
        bus, box = world(args, work, registry=REGISTRY_HEAD + '"LightDetectOn"=dword:00000000\n\n')
        bus.start_silent(SENSOR)
        box.start_follower()
        time.sleep(1)
        result = box.pellarin("-s")
        check(result.returncode == 0, "-s switches following on: %r" % result.stderr)
        time.sleep(0.3)  # the companion has seen it and made its claim
        times = []
        shown = []
        for i in range(20):
            level = 3 if i % 2 == 0 else 7
            started = time.monotonic()
            result = box.pellarin("-t%d" % level)
            times.append(time.monotonic() - started)
            shown.append((result.returncode, box.raw(), level * 10))
        check(max(times) < 1, "each of 20 presses ends within a second while the claim goes unanswered "
              "(slowest %.2f s, first %.2f s)" % (max(times), times[0]))
        check(all(code == 0 and raw == wanted for code, raw, wanted in shown),
              "each press's level reached the panel: %r" % [s for s in shown if s[0] != 0 or s[1] != s[2]])
        check(wait_for(lambda: "did not answer within 3 seconds" in box.log_text(), 10),
              "the unanswered claim is said: %r" % box.log_text())


def learns_from_runs_not_the_file(check, args):
    with Work("pellarin-light-learning-") as work:
        bus, box, settles, _ = in_band(check, args, work, 3)
        box.pellarin("-t9")
        check(wait_for(lambda: box.stored("ACLight3") == 9), "a press is kept for band 3")
        # Another tool sets the panel; it is learned at its light before the
        # light moves on, and comes back with that light.
        box.set_raw(70)
        bus.set_light(BAND_LUX[4])
        settles(90, "band 4's light")
        check(box.stored("ACLight3") == 7, "the panel's level was kept for band 3")
        bus.set_light(BAND_LUX[3])
        settles(70, "band 3 again, with its learned level")

        # The same press again stores nothing new in the file (ACBrightness
        # is 9 already), and is learned all the same.
        check(box.stored("ACBrightness") == 9, "the file holds level 9 already")
        result = box.pellarin("-t9")
        check(result.returncode == 0 and box.raw() == 90, "the press shows: %r" % result.stderr)
        check(wait_for(lambda: box.stored("ACLight3") == 9, 10),
              "a press that stores nothing new is learned (ACLight3 %s)" % box.stored("ACLight3"))

        # A restored backup or a hand edit, written whole and renamed into
        # place as an editor does, is no press: nothing learned, no change.
        time.sleep(1)
        before = {name: box.stored(name) for name in ["ACLight%d" % band for band in range(6)]}
        lines = box.lines()
        real = os.path.realpath(box.registry)
        work.write(real + ".new", box.registry_text().replace('"ACBrightness"=dword:00000009',
                                                              '"ACBrightness"=dword:00000004'))
        os.rename(real + ".new", real)
        check(box.stored("ACBrightness") == 4, "the file was edited")
        time.sleep(3)
        after = {name: box.stored(name) for name in before}
        check(after == before, "an edited file is not learned: %r, then %r" % (before, after))
        check(box.raw() == 90, "the panel stays (raw %d)" % box.raw())
        check(box.lines() == lines, "nothing is said: %r" % box.log_text().splitlines()[lines:])


def a_burst_is_kept_once(check, args):
    """A thousand announcements at once, each a level for the band: the last
    one is kept, in a handful of rewrites of the registry and of lines, not
    one of each per announcement."""
    with Work("pellarin-light-burst-") as work:
        bus, box, settles, _ = in_band(check, args, work, 3)
        writes = Writes(os.path.dirname(os.path.realpath(box.registry)))
        writes.take()
        lines = box.lines()
        sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        for i in range(1000):
            level = 7 if i == 999 else 1 + i % 10
            sender.sendto(b"pellarin 1 external %d\n" % level, os.path.join(box.runtime, "pellarin", "follow.socket"))
        sender.close()
        check(wait_for(lambda: box.stored("ACLight3") == 7, 10),
              "the burst's last level is kept (ACLight3 %s)" % box.stored("ACLight3"))
        time.sleep(1.5)  # what a burst might still write, and the count of a repeated line
        rewrites = writes.take()
        said = box.log_text().splitlines()[lines:]
        check(rewrites <= 30, "a handful of rewrites, not one an announcement: %d" % rewrites)
        check(len(said) <= 30, "a handful of lines, not one an announcement: %d, from %r" % (len(said), said[:3]))
        check(box.stored("ACLight3") == 7, "and the last level stays kept")

        # The same level again, in bursts apart: its line is said once, then
        # how often it came again.
        lines = box.lines()
        for _ in range(3):
            sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            for _ in range(20):
                sender.sendto(b"pellarin 1 external 7\n", os.path.join(box.runtime, "pellarin", "follow.socket"))
            sender.close()
            time.sleep(0.4)
        line = "pellarin-follow: level 7 (set by pellarin) kept for band 3 on external power"
        check(wait_for(lambda: any("repeated" in said for said in box.log_text().splitlines()[lines:]), 10),
              "the repeats are counted")
        said = box.log_text().splitlines()[lines:]
        check(len(said) == 2 and said[0] == line and
              re.fullmatch(r"pellarin-follow: \(the line above repeated \d+ more times\)", said[1]) is not None,
              "the line once, then its count: %r" % said)


def sigterm_releases_the_sensor(check, args):
    """The mock drops an owner whose connection ends, so the release itself
    is seen on the bus."""
    with Work("pellarin-light-release-") as work:
        bus, box = world(args, work)
        bus.start_sensor(BAND_LUX[2])
        box.start_follower()
        claimed(check, bus, "claimed")
        calls = bus.monitor("type='method_call',interface='%s',member='ReleaseLight'" % SENSOR, "release")
        check(box.stop_follower() == 0, "SIGTERM ends it cleanly")
        check(wait_for(lambda: "member=ReleaseLight" in open(calls).read(), 5),
              "ReleaseLight was called before it ended")
        check(wait_for(lambda: bus.owners() == []), "the sensor has no owner")


def bus_restarts(check, args):
    with Work("pellarin-light-bus-") as work:
        bus, box, settles, sensor = in_band(check, args, work, 1)
        lines = box.lines()
        bus.kill()
        work.stop(sensor)
        time.sleep(4)  # several attempts while it is away
        bus.start()
        bus.start_sensor(BAND_LUX[4])
        claimed(check, bus, "claimed again once the bus is back")
        settles(BAND_RAW[4], "the light is followed again")
        said = [line for line in box.log_text().splitlines()[lines:] if "system bus" in line]
        check(len(said) == 1, "the bus going is said once: %r" % box.log_text().splitlines()[lines:])
        check(box.follower.poll() is None, "the companion runs on")


def sensor_appears_later(check, args):
    with Work("pellarin-light-later-") as work:
        bus, box = world(args, work)
        bus.start_sensor(BAND_LUX[4], has_light=False)
        box.start_follower()
        check(wait_for(lambda: "has no ambient light sensor" in box.log_text()), "no light sensor is said")
        bus.set_sensor("HasAmbientLight", dbus.Boolean(True))
        claimed(check, bus, "claimed when the light sensor appears")
        check(wait_for(lambda: box.raw() == BAND_RAW[4]), "its light is followed (raw %d)" % box.raw())


def readings_that_are_no_light(check, args):
    with Work("pellarin-light-nolight-") as work:
        bus, box, settles, _ = in_band(check, args, work, 2)
        band = 2
        for reading, said in ((float("inf"), "inf"), (float("nan"), "nan"), (-5.0, "-5")):
            lines = box.lines()
            bus.set_light(reading)
            check(wait_for(lambda: "reads %s, which is no light; ignored" % said in box.log_text(), 10),
                  "a reading of %s is said" % said)
            time.sleep(3)  # longer than the hold
            new = box.log_text().splitlines()[lines:]
            check(len(new) == 1, "in one line: %r" % new)
            check(box.raw() == BAND_RAW[band], "the panel stays at raw %d (now %d)" % (BAND_RAW[band], box.raw()))
            band = 4 if band == 2 else 2
            bus.set_light(BAND_LUX[band])
            settles(BAND_RAW[band], "a real change after %s is followed" % said)


def switch_from_the_first_day(check, args):
    # A fresh install stores no LightDetectOn, which pellarin -s leaves
    # alone: the companion stores 0 once it finds a sensor, so that -s then
    # switches following on.
    with Work("pellarin-light-first-day-") as work:
        bus, box = world(args, work, registry=REGISTRY_HEAD + "\n")
        bus.start_sensor(BAND_LUX[3])
        box.start_follower()
        check(wait_for(lambda: box.stored("LightDetectOn") == 0), "0 is stored once a sensor is found")
        check(wait_for(lambda: "a light sensor is there: LightDetectOn is set to 0" in box.log_text()),
              "and said: %r" % box.log_text())
        check(bus.owners() == [], "the sensor is not claimed for looking")
        box.pellarin("-s")
        claimed(check, bus, "pellarin -s switches following on")
        check(wait_for(lambda: box.raw() == BAND_RAW[3]), "its light is followed (raw %d)" % box.raw())
        check(box.log_text().count("LightDetectOn is set") == 1, "said once")


def presses_show_on_the_desktop(check, args):
    # A key press's level reaches the desktop as a notification with the
    # level's bar that replaces the companion's previous one; the light's
    # changes do too only with Osd 2.
    with Work("pellarin-light-desktop-") as work:
        session = PrivateBus(work, "session")
        bus = PrivateBus(work)
        box = Sandbox(work, args.program, args.device, args.follow, bus=bus,
                      env={"DBUS_SESSION_BUS_ADDRESS": session.address})
        session.start_service([sys.executable, "-m", "dbusmock", "--session", "--template", "notification_daemon"],
                              NOTIFICATIONS)
        daemon = session.mock(NOTIFICATIONS, "/org/freedesktop/Notifications")

        def notified():
            return [(int(call[2][1]), int(call[2][6]["value"])) for call in daemon.GetCalls() if call[1] == "Notify"]
        bus.start_sensor(BAND_LUX[3])
        box.start_follower()
        claimed(check, bus, "claimed")
        check(wait_for(lambda: box.raw() == BAND_RAW[3]), "band 3 shown")
        check(notified() == [], "the light's own change is not shown on the desktop with Osd 1: %r" % notified())
        box.pellarin("-t7")
        check(wait_for(lambda: notified() == [(0, 70)]), "a press is a bubble with the bar at 70 %%: %r" % notified())
        box.pellarin("-t4")
        check(wait_for(lambda: notified() == [(0, 70), (1, 40)]),
              "the next press replaces the first bubble (the id it was given): %r" % notified())
        box.pellarin("--set")  # a mistake changes nothing and shows nothing
        check(len(notified()) == 2, "a refused run shows nothing")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--follow", required=True)
    parser.add_argument("--scene", action="append", help="runs only the scenes named (all when not given)")
    args = parser.parse_args()
    check = Checks()
    chosen = [scene for scene in SCENES if not args.scene or scene.__name__ in args.scene]
    scenes(check, chosen, args)
    return check.summary()


SCENES = (follows_the_light, switch_from_the_first_day, presses_show_on_the_desktop, press_never_waits_on_the_sensor,
          learns_from_runs_not_the_file, a_burst_is_kept_once, sigterm_releases_the_sensor, bus_restarts, sensor_appears_later,
          readings_that_are_no_light)

if __name__ == "__main__":
    sys.exit(main())
