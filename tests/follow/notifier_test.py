#!/usr/bin/python3
"""The companion's on-screen feedback, for real, over a private session bus.

notifier_probe runs follow/notifier.h in an event loop; a private
dbus-daemon of the session type stands in for the desktop's bus,
python-dbusmock's notification_daemon template for the notification
service, a plain dbusmock object for Plasma's brightness display, and a name
held on a connection that never reads for a service that never answers.
"""
import os
import signal
import sys
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from harness import NOTIFICATIONS, PrivateBus, Probe, probe_test_main, responsive, wait_for  # noqa: E402

PLASMA = "org.kde.plasmashell"
NO_SERVICE = ("pellarin-follow: no notification service on the session bus yet: levels will be shown on the screen "
              "once one starts\n")


class World:
    """A private session bus (with a folder of services it starts on their
    first call), its services, and the probes started on it."""

    def __init__(self, work, probe_path):
        self.work = work
        self.probe_path = probe_path
        self.services = work.file("services")
        os.mkdir(self.services)
        self.bus = PrivateBus(work, "session", self.services)
        self.runtime = work.file("runtime")  # a runtime folder without a bus
        os.mkdir(self.runtime)
        self.env = dict(self.bus.env, XDG_RUNTIME_DIR=self.runtime)
        self.address = self.bus.address

    def start_notifications(self):
        process = self.bus.start_service(
            [sys.executable, "-m", "dbusmock", "--session", "--template", "notification_daemon"], NOTIFICATIONS)
        return process, self.bus.mock(NOTIFICATIONS, "/org/freedesktop/Notifications")

    def start_plasma(self):
        process = self.bus.start_service([sys.executable, "-m", "dbusmock", "--session", PLASMA,
                                          "/org/kde/osdService", "org.kde.osdService"], PLASMA)
        mock = self.bus.mock(PLASMA, "/org/kde/osdService")
        mock.AddMethod("", "brightnessChanged", "i", "", "")
        return process, mock

    def stop(self, process, name):
        self.bus.stop_service(process, name)

    def probe(self, name, env=None):
        return Probe(self.probe_path, self.work, env or self.env, name)


def notifies(mock):
    """Notify's calls so far, each as a tuple of its arguments."""
    return [tuple(call[2]) for call in mock.GetCalls() if call[1] == "Notify"]


def osd_calls(mock):
    return [int(call[2][0]) for call in mock.GetCalls() if call[1] == "brightnessChanged"]


def show(probe, level, max_level):
    probe.send("show %d %d" % (level, max_level))
    probe.next_event("shown", 5)


def notification(check, world):
    daemon, mock = world.start_notifications()
    probe = world.probe("notification")
    show(probe, 7, 10)
    check(wait_for(lambda: len(notifies(mock)) == 1, 5), "a level is one Notify")
    app, replaces, icon, summary, body, actions, hints, expire = notifies(mock)[0]
    check((app, int(replaces), icon, summary, body, list(actions), int(expire)) ==
          ("Pellarin", 0, "video-display", "Brightness", "Level 7 of 10", [], 1500),
          "the first replaces none, with its icon, text and a short life: %r" % (notifies(mock)[0],))
    check(sorted(hints.keys()) == ["urgency", "value", "x-canonical-private-synchronous", "x-dunst-stack-tag"],
          "its hints: %r" % sorted(hints.keys()))
    check(isinstance(hints["value"], dbus.Int32) and hints["value"] == 70, "value: the percentage as an int32 (%r)" %
          hints["value"])
    check(isinstance(hints["urgency"], dbus.Byte) and hints["urgency"] == 0, "urgency: low, a byte (%r)" %
          hints["urgency"])
    check(hints["x-canonical-private-synchronous"] == "pellarin" and hints["x-dunst-stack-tag"] == "pellarin",
          "one bubble, replaced in place, by the synchronous and stack-tag hints")

    # The daemon answers 1 for the first: every later one replaces it, and
    # the level becomes a rounded percentage kept within 0 to 100.
    for level, max_level, percent in ((3, 10, 30), (1, 3, 33), (2, 3, 67), (0, 10, 0), (12, 10, 100), (-4, 10, 0),
                                      (255, 255, 100)):
        count = len(notifies(mock))
        show(probe, level, max_level)
        check(wait_for(lambda: len(notifies(mock)) == count + 1, 5), "%d of %d is shown" % (level, max_level))
        call = notifies(mock)[-1]
        check(int(call[1]) == 1 and call[6]["value"] == percent, "%d of %d: replaces 1, value %d (%r, %r)" %
              (level, max_level, percent, int(call[1]), call[6]["value"]))
    count = len(notifies(mock))
    show(probe, 5, 0)
    time.sleep(0.5)
    check(len(notifies(mock)) == count, "a maximum below 1 shows nothing")

    # A burst of presses: the first, then the last, and nothing between.
    count = len(notifies(mock))
    probe.send("\n".join("show %d 10" % level for level in range(1, 11)))
    time.sleep(1.5)
    values = [int(call[6]["value"]) for call in notifies(mock)[count:]]
    check(1 <= len(values) <= 2 and values[-1] == 100, "a burst of ten makes at most two calls, the last last: %r" %
          values)
    check(probe.said() == "", "nothing said while all is well: %r" % probe.said())
    probe.end()

    # A second companion starts afresh: its first notification replaces none.
    probe = world.probe("notification-again")
    count = len(notifies(mock))
    show(probe, 4, 10)
    check(wait_for(lambda: len(notifies(mock)) == count + 1, 5) and int(notifies(mock)[-1][1]) == 0,
          "a new companion's first replaces none")

    # A service that refuses: its words in one line, once for a run of them.
    mock.AddMethod(NOTIFICATIONS, "Notify", "susssasa{sv}i", "u",
                   "raise dbus.exceptions.DBusException('full\\n\\x1b[31mred', name='org.example.Error.Full')")
    for level in (1, 2, 3):
        show(probe, level, 10)
        time.sleep(0.2)
    check(wait_for(lambda: "refused" in probe.said(), 5) and probe.said() ==
          "pellarin-follow: a level was not shown on the screen: org.freedesktop.Notifications refused: "
          "full\\n\\x1b[31mred; the next level tries again\n", "a refusal is said once, in one line: %r" % probe.said())
    probe.end()
    world.stop(daemon, NOTIFICATIONS)


def plasma(check, world):
    daemon, notifications = world.start_notifications()
    shell, osd = world.start_plasma()
    probe = world.probe("plasma")
    show(probe, 7, 10)
    check(wait_for(lambda: osd_calls(osd) == [70], 5), "Plasma's display gets brightnessChanged(70): %r" %
          osd_calls(osd))
    time.sleep(0.3)
    check(notifies(notifications) == [], "and no notification")

    # The shell goes: notifications take over; it comes back: its display.
    world.stop(shell, PLASMA)
    time.sleep(0.3)
    show(probe, 3, 10)
    check(wait_for(lambda: len(notifies(notifications)) == 1, 5), "without the shell, a notification")
    shell, osd = world.start_plasma()
    time.sleep(0.3)
    show(probe, 9, 10)
    check(wait_for(lambda: osd_calls(osd) == [90], 5), "the shell back: its display again (%r)" % osd_calls(osd))
    check(len(notifies(notifications)) == 1, "and no further notification")
    check(probe.said() == "", "nothing said: %r" % probe.said())
    probe.end()
    world.stop(shell, PLASMA)
    world.stop(daemon, NOTIFICATIONS)


def no_service(check, world):
    probe = world.probe("no-service")
    check(wait_for(lambda: probe.said() == NO_SERVICE, 5),
          "no service is said at the start, and that levels will show once one starts: %r" % probe.said())
    for level in (1, 2, 3):
        show(probe, level, 10)
    time.sleep(3)
    check(probe.said().count("\n") == 1, "in one line, and nothing for later levels: %r" % probe.said())
    responsive(check, probe, "without a service")

    # A service that starts later is used.
    daemon, mock = world.start_notifications()
    show(probe, 6, 10)
    check(wait_for(lambda: len(notifies(mock)) == 1, 5) and notifies(mock)[0][6]["value"] == 60,
          "a service that came later shows the level")
    check(probe.said().count("\n") == 1, "and nothing more is said: %r" % probe.said())
    probe.end()
    world.stop(daemon, NOTIFICATIONS)


def silent_service(check, world):
    # Holds the name on a connection that never reads: calls are taken and
    # never answered.
    silent = dbus.bus.BusConnection(world.address)
    silent.request_name(NOTIFICATIONS)
    probe = world.probe("silent")
    sent = probe.send("show 7 10")
    time.sleep(0.5)
    responsive(check, probe, "a call unanswered")
    check(wait_for(lambda: "did not answer within 2 seconds" in probe.said(), 10),
          "the unanswered call is said: %r" % probe.said())
    elapsed = time.monotonic() - sent
    check(1.5 < elapsed < 4, "after about two seconds (%.1f s)" % elapsed)
    for level in (1, 2, 3):
        show(probe, level, 10)
        time.sleep(0.1)
    responsive(check, probe, "levels waiting behind an unanswered call")
    time.sleep(5)
    check(probe.said().count("\n") == 1, "said once, not again while nothing changes: %r" % probe.said())
    probe.end()
    silent.close()


def activatable_service(check, world):
    # A service the bus starts on its first call counts as one: nothing is
    # said at the start, and the first level starts it.
    service = os.path.join(world.services, NOTIFICATIONS + ".service")
    with open(service, "w") as f:
        f.write("[D-BUS Service]\nName=%s\nExec=%s -m dbusmock --session --template notification_daemon\n" %
                (NOTIFICATIONS, sys.executable))
    world.bus.connection.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig",
                            "", ())
    probe = world.probe("activatable")
    time.sleep(1)
    check(probe.said() == "", "an activatable service is not said missing: %r" % probe.said())
    show(probe, 8, 10)
    check(wait_for(lambda: world.bus.connection.name_has_owner(NOTIFICATIONS), 10), "the first level starts it")
    mock = dbus.Interface(world.bus.connection.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications"),
                          "org.freedesktop.DBus.Mock")
    check(wait_for(lambda: [int(call[6]["value"]) for call in notifies(mock)] == [80], 10),
          "and is shown there: %r" % notifies(mock))
    probe.end()
    pid = world.bus.connection.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", "s", (NOTIFICATIONS,))
    os.kill(int(pid), signal.SIGTERM)
    wait_for(lambda: not world.bus.connection.name_has_owner(NOTIFICATIONS))
    os.unlink(service)


def no_bus(check, world):
    env = dict(world.env)
    del env["DBUS_SESSION_BUS_ADDRESS"]  # and the runtime folder holds no bus
    probe = world.probe("no-bus", env)
    check(wait_for(lambda: "session bus" in probe.said(), 5), "no session bus is said at the start: %r" %
          probe.said())
    check(probe.said().startswith("pellarin-follow: no session bus yet (") and
          probe.said().endswith("): levels will be shown on the screen once it is there\n"),
          "and that levels will show once it is there: %r" % probe.said())
    for level in (1, 2, 3):
        show(probe, level, 10)
    time.sleep(2)
    check(probe.said().count("\n") == 1, "in one line, and nothing for later levels: %r" % probe.said())
    responsive(check, probe, "without a bus")
    probe.end()


def main():
    return probe_test_main("pellarin-notifier-", World,
                           (notification, plasma, no_service, silent_service, activatable_service, no_bus))


if __name__ == "__main__":
    sys.exit(main())
