#!/usr/bin/python3
"""What pellarin-follow costs while it follows the light (bench/run).

Over a private bus with the mocked sensor proxy, a fake panel and a registry
file, from the tests' harness (tests/support/harness.py):

- idle: the companion claimed the sensor and nothing changes for a while:
  its processor time and context switches (both should be about zero);
- a wavering hour: 3,600 readings wavering by +-3 % around 300 lux, replayed
  as fast as the bus takes them: panel writes (should be zero) and
  processor time;
- reaction: the time from a lasting change of light (20 lux to 2,000 lux and
  back) to the final level on the panel, median of several: the two-second
  hold plus the fade.

A report: it never fails on a slow or busy machine.
"""
import argparse
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from harness import REGISTRY_HEAD, PrivateBus, Sandbox, Work, Writes, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def usage(pid):
    """Processor time (s) and context switches of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / TICKS
    switches = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if "ctxt_switches:" in line:
                switches += int(line.split(":")[1])
    return cpu, switches


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--device", required=True)
    parser.add_argument("--follow", required=True)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--reactions", type=int, default=5)
    args = parser.parse_args()

    with Work("pellarin-bench-light-") as work:
        bus = PrivateBus(work)
        # Light alone: no monitors to look for (bench/follow_monitors.py has them).
        box = Sandbox(work, args.program, args.device, args.follow, bus=bus,
                      registry=REGISTRY_HEAD + '"LightDetectOn"=dword:00000001\n"Monitors"=dword:00000000\n\n')
        bus.start_sensor(300)
        writes = Writes(os.path.join(box.panel, "brightness"))
        pid = box.start_follower().pid
        if not wait_for(lambda: box.raw() == 70):
            print("  (the first level did not come)")
            return 1
        time.sleep(1)

        cpu, switches = usage(pid)
        time.sleep(args.idle_seconds)
        cpu2, switches2 = usage(pid)
        print("  idle for %.0f s, the sensor claimed: %.2f s of processor time, %d context switches"
              % (args.idle_seconds, cpu2 - cpu, switches2 - switches))

        writes.take()
        rng = random.Random(16)
        cpu, switches = usage(pid)
        started = time.monotonic()
        for _ in range(3600):
            bus.set_light(300 * rng.uniform(0.97, 1.03))
        replay = time.monotonic() - started
        time.sleep(3)  # longer than the hold
        cpu2, switches2 = usage(pid)
        print("  an hour of readings at 1 Hz wavering by +-3 %% (replayed in %.1f s): %d panel writes, "
              "%.2f s of processor time" % (replay, writes.take(), cpu2 - cpu))

        times = []
        for i in range(args.reactions * 2):
            lux, raw = (2000, 80) if i % 2 == 0 else (20, 40)
            started = time.monotonic()
            bus.set_light(lux)
            if not wait_for(lambda: box.raw() == raw):
                print("  (raw %d did not come)" % raw)
                return 1
            times.append(time.monotonic() - started)
        print("  from a lasting change of light to the final level: median %.2f s (%.2f to %.2f s, %d changes)"
              % (statistics.median(times), min(times), max(times), len(times)))
        return 0


if __name__ == "__main__":
    sys.exit(main())
