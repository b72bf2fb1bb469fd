#!/usr/bin/python3
"""The companion's bus clients, for real, over a private bus.

bus_clients_probe runs follow/light_sensor.h and follow/logind_session.h in
an event loop and prints what they tell; a private dbus-daemon stands in for
the system bus, python-dbusmock's templates for the sensor proxy and logind,
and silent_service.py for a service that takes the calls and never answers.
"""
import os
import sys
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import LOGIND, SENSOR, PrivateBus, Probe, probe_test_main, responsive, wait_for  # noqa: E402


class World:
    """The private bus with its services, and the probes started on it."""

    def __init__(self, work, probe_path):
        self.work = work
        self.probe_path = probe_path
        self.bus = PrivateBus(work)

    def connections_of(self, pid):
        count = 0
        for name in self.bus.connection.list_names():
            try:
                if name.startswith(":") and self.bus.connection.call_blocking(
                        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", "s", (name,)) == pid:
                    count += 1
            except dbus.exceptions.DBusException:
                pass  # gone meanwhile
        return count

    def probe(self, name):
        return Probe(self.probe_path, self.work, self.bus.env, name)


def sensor_that_never_answers(check, world):
    silent = world.bus.start_silent(SENSOR)
    probe = world.probe("silent-sensor")
    sent = probe.send("want 1")
    time.sleep(0.5)
    responsive(check, probe, "a claim unanswered")
    check(wait_for(lambda: "did not answer within 3 seconds" in probe.said(), 10),
          "the unanswered claim is said: %r" % probe.said())
    elapsed = time.monotonic() - sent
    check(2.5 < elapsed < 6, "after about three seconds (%.1f s)" % elapsed)
    probe.send("want 0")
    probe.send("want 1")
    time.sleep(4)
    check(probe.said().count("\n") == 1, "said once, not again while nothing changes: %r" % probe.said())
    probe.end()
    world.bus.stop_service(silent, SENSOR)


def sensor_comes_and_goes(check, world):
    sensor = world.bus.start_sensor(has_light=False)
    probe = world.probe("sensor")
    probe.send("want 1")
    check(wait_for(lambda: "has no ambient light sensor" in probe.said()), "no light sensor is said")
    check(wait_for(lambda: world.bus.owners() == []), "a proxy without a light sensor is let go")
    world.bus.sensor_mock().SetInternalProperty(SENSOR, "HasAmbientLight", dbus.Boolean(True))
    check(probe.next_event("claimed")[0] is not None, "claimed when HasAmbientLight turns true")
    check(probe.next_event("reading")[1] == "reading 12.5 lux", "its reading follows at once")
    world.bus.sensor_mock().SetInternalProperty(SENSOR, "LightLevel", dbus.Double(300))
    check(probe.next_event("reading")[1] == "reading 300 lux", "a new reading")

    # A claim and a release in a row end released.
    probe.send("want 0\nwant 1\nwant 0")
    time.sleep(1)
    check(world.bus.owners() == [], "want 1 then 0 before the answer: released (%r)" % world.bus.owners())
    probe.send("want 1")
    check(probe.next_event("claimed")[0] is not None and len(world.bus.owners()) == 1, "claimed again")

    # The service restarts: the claim is lost, then made again.
    world.bus.stop_service(sensor, SENSOR)
    check(probe.next_event("lost")[0] is not None, "the service stopping ends the claim")
    sensor = world.bus.start_sensor(level=40)
    check(probe.next_event("claimed")[0] is not None, "a restarted service is claimed again")
    check(probe.next_event("reading")[1] == "reading 40 lux", "with its reading")

    # The bus restarts on the same socket: said once, claimed again.
    said = probe.said()
    world.bus.kill()
    world.work.stop(sensor)  # it ends with its bus
    check(probe.next_event("lost")[0] is not None, "the bus going ends the claim")
    time.sleep(4)  # several attempts while it is away
    world.bus.start()
    sensor = world.bus.start_sensor(level=7)
    check(probe.next_event("claimed", 45)[0] is not None, "claimed again once the bus is back")
    new = probe.said()[len(said):]
    check(new.count("\n") == 1 and "system bus" in new, "the bus going is said in one line: %r" % new)
    responsive(check, probe, "after the bus came back")

    # Close lets the sensor go before it returns.
    check(len(world.bus.owners()) == 1, "held before Close")
    probe.send("close 2000")
    check(probe.next_event("closed", 10)[0] is not None, "Close returns")
    check(world.bus.owners() == [], "the service saw ReleaseLight when Close returned (%r)" % world.bus.owners())
    probe.end()
    world.bus.stop_service(sensor, SENSOR)


def logind_session(world):
    """A mocked logind with the session "auto", whose SetBrightness answers;
    answers the mocked logind and the session's mock."""
    mocked = world.bus.start_logind()
    manager = world.bus.connection.get_object(LOGIND, "/org/freedesktop/login1")
    manager.AddSession("auto", "seat0", dbus.UInt32(1000), "user", True, dbus_interface="org.freedesktop.DBus.Mock")
    mock = world.bus.mock(LOGIND, "/org/freedesktop/login1/session/auto")
    mock.AddMethod("org.freedesktop.login1.Session", "SetBrightness", "ssu", "", "")
    return mocked, mock


def logind(check, world):
    mocked, mock = logind_session(world)
    probe = world.probe("logind")
    for raw in (10, 20, 30):
        probe.send("logind intel_backlight %d" % raw)
        check(probe.next_event("logind")[1] == "logind ok", "logind set raw %d" % raw)
    calls = [(str(c[1]), [str(a) if not isinstance(a, dbus.UInt32) else int(a) for a in c[2]])
             for c in mock.GetCalls()]
    check(calls == [("SetBrightness", ["backlight", "intel_backlight", raw]) for raw in (10, 20, 30)],
          "as SetBrightness(\"backlight\", panel, raw): %r" % calls)
    check(world.connections_of(probe.pid()) == 1, "over one connection (%d)" % world.connections_of(probe.pid()))

    mock.AddMethod("org.freedesktop.login1.Session", "SetBrightness", "ssu", "",
                   "raise dbus.exceptions.DBusException('not for you\\n\\x1b[31mred', "
                   "name='org.freedesktop.DBus.Error.AccessDenied')")
    probe.send("logind intel_backlight 40")
    answer = probe.next_event("logind")[1]
    check(answer == "logind failed: logind refused: not for you\\n\\x1b[31mred",
          "a refusal gives logind's words, in one line: %r" % answer)
    world.bus.stop_service(mocked, LOGIND)

    silent = world.bus.start_silent(LOGIND)
    sent = probe.send("logind intel_backlight 50")
    time.sleep(0.5)
    responsive(check, probe, "a call unanswered")
    when, answer = probe.next_event("logind", 10)
    check(answer == "logind failed: logind did not answer within 3 seconds" and 2.5 < when - sent < 4,
          "no answer: failed after three seconds (%r, %s s)" % (answer, when and round(when - sent, 1)))
    check(probe.quiet("logind", 1), "answered once")
    world.bus.stop_service(silent, LOGIND)
    check(probe.said() == "", "the session says nothing itself: %r" % probe.said())
    probe.end()


def sensor_and_logind_share_one_connection(check, world):
    sensor = world.bus.start_sensor(level=20)
    mocked, mock = logind_session(world)
    probe = world.probe("shared")
    probe.send("logind intel_backlight 10")
    check(probe.next_event("logind")[1] == "logind ok", "logind set the panel first")
    probe.send("want 1")
    check(probe.next_event("claimed")[0] is not None, "then the sensor is claimed on the connection already up")
    check(probe.next_event("reading")[1] == "reading 20 lux", "with its reading")
    probe.send("logind intel_backlight 20")
    check(probe.next_event("logind")[1] == "logind ok", "and logind answers again")
    check(world.connections_of(probe.pid()) == 1, "over one connection (%d)" % world.connections_of(probe.pid()))
    probe.send("close 2000")
    check(probe.next_event("closed", 10)[0] is not None and world.bus.owners() == [], "Close lets the sensor go")
    probe.end()
    world.bus.stop_service(mocked, LOGIND)
    world.bus.stop_service(sensor, SENSOR)


def main():
    return probe_test_main("pellarin-bus-clients-", World, (sensor_that_never_answers, logind, sensor_comes_and_goes,
                                                                 sensor_and_logind_share_one_connection))


if __name__ == "__main__":
    sys.exit(main())
