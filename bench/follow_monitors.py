#!/usr/bin/python3
"""What external monitors cost (bench/run).

pellarin with the panel device beside it, over a fake panel, and
pellarin-follow carrying each level to monitors of the recording stand-in
libddcutil (tests/follow/), each write taking a realistic 50 ms, in the
tests' sandbox (tests/support/harness.py) without a bus:

- reaction: the time from the start of a `pellarin -t<N>` run to the last
  monitor's write of that level, median of several, for one and for three
  monitors;
- a key press: the wall time of `pellarin -t<N>` (median of several) with
  the companion driving three monitors beside it, and without a companion.

A report: it never fails on a slow or busy machine. Each run is checked to
have done its work (the panel's value, every monitor's last write).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from harness import REGISTRY_HEAD, Sandbox, Work, wait_for  # noqa: E402

DELAY_MS = 50


class Monitors:
    """The sandbox with monitors of the stand-in libddcutil, without a bus."""

    def __init__(self, args, monitors):
        self.work = Work("pellarin-bench-monitors-")
        self.calls = self.work.file("ddc.log")
        self.box = Sandbox(self.work, args.program, args.device, args.follow, panel="panel0", max_raw=96000,
                           raw=48000, registry=REGISTRY_HEAD + '"ACBrightness"=dword:00000005\n\n',
                           env={"PELLARIN_DDCUTIL": args.standin,
                                "DDCUTIL_STANDIN_MONITORS": ",".join(["max=100 current=50 delay=%d" % DELAY_MS]
                                                                     * monitors),
                                "DDCUTIL_STANDIN_LOG": self.calls, "PATH": "/usr/bin:/bin"})

    def start_follower(self):
        self.box.start_follower()
        wait_for(lambda: "found" in self.box.log_text(), 20, 0.01)

    def sets(self):
        """The monitors' writes so far: (monitor, value) in order."""
        if not os.path.exists(self.calls):
            return []
        out = []
        for line in open(self.calls).read().splitlines():
            words = line.split()
            if len(words) == 4 and words[1] == "set":
                out.append((words[2], words[3]))
        return out

    def press(self, level):
        """Runs pellarin -t<level>; answers its wall time and its start."""
        started = time.monotonic()
        subprocess.run([self.box.program, "-t%d" % level], env=self.box.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.monotonic() - started, started

    def panel_level_raw(self):
        return self.box.raw()

    def close(self):
        if self.box.follower is not None:
            self.box.stop_follower()  # it may wait on a monitor's last write
        self.work.close()


def reaction(args, monitors):
    box = Monitors(args, monitors)
    try:
        box.start_follower()
        times = []
        for i in range(args.repeats):
            level = 3 if i % 2 == 0 else 7
            wanted = str(level * 10)
            before = len(box.sets())
            _, started = box.press(level)
            deadline = started + 20
            while time.monotonic() < deadline:
                done = box.sets()[before:]
                if sum(1 for _, value in done if value == wanted) >= monitors:
                    times.append(time.monotonic() - started)
                    break
                time.sleep(0.001)
            else:
                print("  (a run's level did not reach every monitor)")
            if box.panel_level_raw() != level * 9600:
                print("  (a run did not set the panel)")
            time.sleep(1.1)  # past a monitor's one write a second
        if times:
            print("  %d monitor%s, %d ms a write: a run to its last monitor write: median %.0f ms (of %d)"
                  % (monitors, "" if monitors == 1 else "s", DELAY_MS, statistics.median(times) * 1000, len(times)))
    finally:
        box.close()


def press_cost(args):
    medians = []
    for with_follower in (False, True):
        box = Monitors(args, 3)
        try:
            if with_follower:
                box.start_follower()
            times = [box.press(3 if i % 2 == 0 else 7)[0] for i in range(args.presses)]
            medians.append(statistics.median(times))
        finally:
            box.close()
    print("  a key press (pellarin -t3/-t7 in turn, median of %d): %.2f ms without a companion, %.2f ms with one "
          "driving three monitors" % (args.presses, medians[0] * 1000, medians[1] * 1000))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--device", "--follow", "--standin"):
        parser.add_argument(option, required=True)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--presses", type=int, default=100)
    args = parser.parse_args()
    reaction(args, 1)
    reaction(args, 3)
    press_cost(args)


if __name__ == "__main__":
    main()
