#!/usr/bin/env python3
"""Tests of Pellarin.exe and its companion pellarin-follow.exe under Wine,
with real message boxes, windows and messages and Wine's real registry, of
the installer in a prefix of its own, and checks of the executables'
resources and imports.

Starts its own Xvfb display and wineserver in a fresh Wine prefix, stops both
afterwards. Each test is a scene of the Python tests' harness
(tests/support/harness.py), whose checks print "ok" or "FAIL" and what they
checked; a scene with a failed check is followed by the Wine commands it ran,
and the run ends with a line "N passed, N failed".
"""
import argparse
import glob
import re
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import Checks, NotReady, Work, scenes, wait_for  # noqa: E402

ABOUT_TEXT = "Version 1.2\\r\\nDeveloped by Tesselwick\\r\\nhttps://www.marrowby.example/"
KEY = r"HKCU\ControlPanel\BackLight"
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"}
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
BOXWATCH = r"C:\tools\boxwatch.exe"


def find_program(*names):
    """The first of the names found, as a command on PATH or a full path."""
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    raise SystemExit("%s is not installed" % names[0])


class Display:
    """An Xvfb server on the first free display number, started and ended
    by the work folder."""

    def __init__(self, work):
        self.work = work

    def __enter__(self):
        for number in range(90, 200):
            if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
                break
        self.process = self.work.start(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = "/tmp/.X11-unix/X%d" % number
        wait_for(lambda: os.path.exists(socket) or self.process.poll() is not None, 20, 0.1)
        if self.process.poll() is not None or not os.path.exists(socket):
            raise SystemExit("Xvfb did not start")
        self.name = ":%d" % number
        return self

    def __exit__(self, *exc):
        self.work.stop(self.process)


class Wine:
    """A fresh prefix with one persistent wineserver for the whole run."""

    def __init__(self, root, display, overrides=""):
        self.wine = find_program("wine64", "/usr/lib/wine/wine64", "wine")
        self.wineserver = find_program("wineserver", "/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver")
        self.prefix = os.path.join(root, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="fixme-all", WINEARCH="win64", DISPLAY=display,
                        WINEDLLOVERRIDES="mscoree,mshtml=" + overrides)
        self.env.pop("HTCUTIL_TRACE", None)
        self.log = []

    def __enter__(self):
        os.makedirs(self.prefix)
        # Wine's own processes outlive the commands that start them: none of
        # them may hold this process's output open.
        subprocess.run([self.wineserver, "-p"], env=self.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run(["wineboot", "-i"], timeout=300)
        return self

    def __exit__(self, *exc):
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([self.wineserver, "-k"], env=self.env, **quiet)
        subprocess.run([self.wineserver, "-w"], env=self.env, timeout=60, **quiet)

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def run(self, args, timeout=60, env=None, cwd=None):
        """Runs a Wine command; answers (output, exit code). Every command and
        its answer goes to the log, shown when a test fails."""
        # Output goes to a file, not a pipe: services that Wine starts keep
        # whatever they inherit open long after the command has ended. Wine
        # itself now and then fails to start a process (it cannot map its
        # shared data where it wants it): that start, which ran nothing, is
        # tried again, twice at most.
        for _ in range(3):
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                done = subprocess.run([self.wine] + args, env=dict(self.env, **(env or {})), cwd=cwd,
                                      timeout=timeout, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
                out.seek(0)
                err.seek(0)
                text = out.read().decode("utf-8", "replace").replace("\r\n", "\n")
                errors = err.read().decode("utf-8", "replace").replace("\r\n", "\n")
            self.log.append("$ %s\n-> exit %d\n%s%s" % (" ".join(args), done.returncode, text, errors))
            if "failed to map the shared user data" not in errors:
                break
        return text, done.returncode

    def reg(self, *args):
        """Wine's registry tool; answers its output. A key that is not there is
        an answer (exit 1 with its message); any other failure of the tool is
        retried, then reported."""
        for _ in range(3):
            out, code = self.run(["reg"] + list(args))
            if code == 0 or (code == 1 and "Unable to find" in out):
                return out
        raise RuntimeError("reg %s failed (exit %d): %r" % (" ".join(args), code, out))

    def set_dword(self, name, value):
        self.reg("add", KEY, "/v", name, "/t", "REG_DWORD", "/d", str(value), "/f")

    def values(self):
        """The key's values as {name: (type, data)}, or None when it is absent.
        Read by the helper, whose answer ends with "end"; a cut-off answer is
        asked again."""
        for _ in range(3):
            out, code = self.run([BOXWATCH, "values"])
            lines = out.splitlines()
            if code == 0 and lines and lines[-1] == "end":
                break
        else:
            raise RuntimeError("boxwatch values failed (exit %d): %r" % (code, out))
        if lines[0] == "absent":
            return None
        return {name: (rtype, data) for name, rtype, data in (line.split("\t") for line in lines[:-1])}

    def clear(self):
        self.reg("delete", KEY, "/f")

    def reg_value(self, key, name):
        """A value as (type, data) read by Wine's registry tool, or None."""
        for line in self.reg("query", key, "/v", name).splitlines():
            match = re.match(r"^\s+(.+?)\s{4}(REG_\w+)\s{4}(.*)$", line)
            if match and match.group(1) == name:
                return match.group(2), match.group(3)
        return None


class PowerSupply:
    """As root, the tests run in a private mount namespace (main() sees to
    it) where a tmpfs over /sys/class/power_supply holds a mains supply and a
    battery, which Wine reads for the power status: the tests then switch
    the power source. Otherwise they see whatever Wine reports."""

    ROOT = "/sys/class/power_supply"

    def __init__(self):
        self.switchable = os.environ.get("PELLARIN_WINE_PRIVATE_MOUNTS") == "1"
        if not self.switchable:
            return
        subprocess.run(["mount", "-t", "tmpfs", "pellarin-power", self.ROOT], check=True)
        for folder, files in (("AC", {"type": "Mains", "online": "1"}),
                              ("BAT0", {"type": "Battery", "status": "Discharging", "present": "1",
                                        "capacity": "50"})):
            os.makedirs(os.path.join(self.ROOT, folder))
            for name, value in files.items():
                with open(os.path.join(self.ROOT, folder, name), "w") as f:
                    f.write(value + "\n")

    def set(self, external):
        with open(os.path.join(self.ROOT, "AC", "online"), "w") as f:
            f.write("1\n" if external else "0\n")


class Harness:
    def __init__(self, work, wine, args, power):
        self.work = work
        self.wine = wine
        self.args = args
        self.power = power
        self.install(["tools"], args.boxwatch, "boxwatch.exe")
        self.install(["pellarin"], args.program, "Pellarin.exe")
        self.install(["pellarin"], args.device, "HTCUtil.dll")
        self.install(["nolib"], args.program, "Pellarin.exe")
        self.install(["missing"], args.program, "Pellarin.exe")
        self.install(["missing"], args.device_missing_min_and_setpower, "HTCUtil.dll")
        self.install(["missinglast"], args.program, "Pellarin.exe")
        self.install(["missinglast"], args.device_missing_getpower, "HTCUtil.dll")
        self.install(["workdir"], args.device, "HTCUtil.dll")
        self.install(["powerplan"], args.program, "Pellarin.exe")
        self.install(["powerplan"], args.powerplan_device, "HTCUtil.dll")
        self.install(["powerplan"], args.follow, "pellarin-follow.exe")

    def install(self, folder, source, name):
        target = self.wine.drive_c(*folder)
        os.makedirs(target, exist_ok=True)
        shutil.copy(source, os.path.join(target, name))

    def pellarin(self, folder, arguments, cwd=None, env=None):
        """Runs C:\\<folder>\\Pellarin.exe; answers (boxes, exit code)."""
        trace = self.wine.drive_c("trace.txt")
        if os.path.exists(trace):
            os.remove(trace)
        command = "C:\\%s\\Pellarin.exe%s" % (folder, (" " + arguments) if arguments else "")
        out, _ = self.wine.run([BOXWATCH, "run", command], env=dict({"HTCUTIL_TRACE": "C:\\trace.txt"}, **(env or {})),
                               cwd=cwd)
        boxes, code = [], None
        for line in out.splitlines():
            if line.startswith("box\t"):
                boxes.append(dict(field.split("=", 1) for field in line.split("\t")[1:]))
            elif line.startswith("exit "):
                code = int(line.split()[1])
            elif line.strip():
                raise RuntimeError("boxwatch: " + line)
        return boxes, code

    def trace(self):
        path = self.wine.drive_c("trace.txt")
        return open(path).read() if os.path.exists(path) else ""

    def power_source_value(self):
        status = self.wine.run([BOXWATCH, "power"])[0].strip()
        return "ACBrightness" if status == "1" else "Brightness"


# ---- Runs under Wine ----------------------------------------------------------


def test_about_box(check, h):
    h.wine.clear()
    boxes, code = h.pellarin("pellarin", "-a")
    check.equal(code, 0, "exit code")
    check.equal(boxes, [{"caption": "Pellarin", "text": ABOUT_TEXT, "icon": "1", "buttons": "OK"}], "boxes")
    check.equal(h.trace(), "", "device trace (the library is never loaded)")
    check.equal(h.wine.values(), None, "registry key")


def test_absent_library(check, h):
    boxes, code = h.pellarin("nolib", "-max")
    check.equal(code, 1, "exit code")
    check.equal(boxes, [{"caption": "Pellarin", "text": "ERROR: unable to load DLL\\n", "icon": "0",
                         "buttons": "OK"}], "boxes")


def test_library_never_taken_from_the_current_folder(check, h):
    boxes, code = h.pellarin("nolib", "-max", cwd=h.wine.drive_c("workdir"))
    check.equal(code, 1, "exit code")
    check.equal([b["text"] for b in boxes], ["ERROR: unable to load DLL\\n"], "box texts")


def test_missing_entry_points(check, h):
    for folder, name in (("missing", "HTCUtilGetBacklightMinBrightness"),
                         ("missinglast", "HTCUtilGetOnPowerBrightnessLevel")):
        boxes, code = h.pellarin(folder, "")
        check.equal(code, 1, folder + " exit code")
        check.equal(boxes, [{"caption": "Pellarin", "text": "ERROR: unable to find DLL function " + name,
                             "icon": "0", "buttons": "OK"}], folder + " boxes")
        check.equal(h.trace(), "load\nunload\n", folder + " device trace")


def test_light_sensor_twice(check, h):
    h.wine.clear()
    h.wine.set_dword("LightDetectOn", 1)
    for expected in ("0x0", "0x1"):
        boxes, code = h.pellarin("pellarin", "-S")
        check.equal((boxes, code), ([], 0), "boxes and exit code")
        check.equal(h.wine.values(), {"LightDetectOn": ("REG_DWORD", expected)}, "registry")
    check.equal(h.trace(), "", "device trace (the library is never loaded)")


def test_light_sensor_absent_key_is_created_empty(check, h):
    h.wine.clear()
    h.pellarin("pellarin", "-s")
    check.equal(h.wine.values(), {}, "registry")


def on_each_power_source(check, h, check_source):
    """Runs the check on external power and on battery when the tests can
    switch the source, else once on the source that Wine reports."""
    for source in ((True, False) if h.power.switchable else (None,)):
        if source is not None:
            h.power.set(source)
        check_source(check, h)
    if h.power.switchable:
        h.power.set(True)


def test_brightness_on_the_reported_power_source(check, h):
    on_each_power_source(check, h, check_brightness_on_the_reported_power_source)


def check_brightness_on_the_reported_power_source(check, h):
    """The simulated device on the power source that Wine reports now."""
    current = h.power_source_value()
    other = "Brightness" if current == "ACBrightness" else "ACBrightness"
    h.wine.clear()
    h.wine.set_dword("MaxBrightness", 10)
    h.wine.set_dword("Brightness", 3)
    h.wine.set_dword("ACBrightness", 3)
    for arguments, level in (("-max", "0xa"), ("-t5", "0x5"), ("", "0xa"), (" -T 4 ", "0x4"), ("-n3", "0x5")):
        boxes, code = h.pellarin("pellarin", arguments)
        check.equal((boxes, code), ([], 0), arguments + ": boxes and exit code")
        values = h.wine.values()
        if not check(values is not None, arguments + ": the key is there; device trace %r" % h.trace()):
            continue
        check.equal(values[current], ("REG_DWORD", level), arguments + ": " + current)
        check.equal(values[other], ("REG_DWORD", "0x3"), arguments + ": " + other)
    lines = h.trace().splitlines()
    check.equal(lines[:3], ["load", "HTCUtilGetBacklightMaxBrightness", "HTCUtilGetBacklightMinBrightness"],
                "binding order")
    check.equal(lines[-1], "unload", "release")


# ---- The executable's contents -------------------------------------------------


def resources(pe):
    """{(type, id): (language, bytes)} of every resource."""
    found = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                found[(rtype.id, rid.id)] = (lang.id, data)
    return found


def parse_version_block(data, offset=0):
    """(key, value bytes, value length field, type, children, length)."""
    length, value_length, vtype = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if vtype == 1 else value_length
    value = data[pos:pos + value_bytes]
    pos = (pos + value_bytes + 3) & ~3
    children = []
    while pos < end:
        child = parse_version_block(data, pos)
        children.append(child)
        pos = (pos + child[5] + 3) & ~3
    return key, value, value_length, vtype, children, length


def test_version_resource(check, h):
    for path, name, description in ((h.args.program, "Pellarin", "Pellarin"),
                                    (h.args.follow, "pellarin-follow", "Pellarin companion")):
        check_version_resource(check, path, name, description)


def check_version_resource(check, path, name, description):
    """An executable's icon and version resource, all from res/."""
    pe = pefile.PE(path)
    found = resources(pe)
    check.equal(sorted(found), [(RT_ICON, 1), (RT_GROUP_ICON, 128), (RT_VERSION, 1)], "resources")
    check.equal({lang for lang, _ in found.values()}, {0x0409}, "resource languages")

    root = parse_version_block(found[(RT_VERSION, 1)][1])
    check.equal(root[0], "VS_VERSION_INFO", "root key")
    fixed = struct.unpack("<13I", root[1])
    check.equal(fixed, (0xFEEF04BD, 0x00010000, 0x00010002, 0, 0x00010002, 0, 0x3F, 0, 4, 1, 0, 0, 0), "fixed part")

    string_info, var_info = root[4]
    check.equal(string_info[0], "StringFileInfo", "string information")
    (table,) = string_info[4]
    check.equal(table[0], "040904b0", "string table")
    expected = [("Comments", None), ("CompanyName", "Marrowby"), ("FileDescription", description),
                ("FileVersion", "1, 2, 0, 0"), ("InternalName", name), ("LegalCopyright", "Copyright (C) 2026 Marrowby"),
                ("LegalTrademarks", None), ("OriginalFilename", name + ".exe"), ("PrivateBuild", None),
                ("ProductName", "Pellarin"), ("ProductVersion", "1, 2, 0, 0"), ("SpecialBuild", None)]
    actual = []
    for key, value, value_length, vtype, children, length in table[4]:
        if value_length == 0:
            check.equal(value, b"", key + " value bytes")
            check(length <= (6 + 2 * len(key) + 2 + 3) & ~3, key + " holds nothing after its key")
            actual.append((key, None))
        else:
            check(value.endswith(b"\0\0"), key + " is zero-terminated")
            actual.append((key, value[:-2].decode("utf-16-le")))
    check.equal(actual, expected, "string entries")

    check.equal(var_info[0], "VarFileInfo", "variable information")
    (translation,) = var_info[4]
    check.equal((translation[0], translation[1]), ("Translation", struct.pack("<HH", 0x0409, 0x04B0)), "translation")

    # What a file-properties view reads.
    info = {k.decode(): v.decode() for fi in pe.FileInfo[0] if fi.Key == b"StringFileInfo"
            for st in fi.StringTable for k, v in st.entries.items()}
    check.equal(info["FileDescription"], description, "description via pefile")


def test_installer_version_resource(check, h):
    """The installer's version fields, from the same source as the
    executables' (NSIS lays the resource out itself)."""
    pe = pefile.PE(h.args.setup)
    check.equal(pe.FILE_HEADER.Machine, 0x8664, "a 64-bit installer")
    fixed = pe.VS_FIXEDFILEINFO[0]
    check.equal((fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS),
                (0x00010002, 0, 0x00010002, 0), "fixed part")
    info = {k.decode(): v.decode() for fi in pe.FileInfo[0] if fi.Key == b"StringFileInfo"
            for st in fi.StringTable for k, v in st.entries.items()}
    check.equal(info, {"CompanyName": "Marrowby", "FileDescription": "Pellarin installer",
                       "FileVersion": "1, 2, 0, 0", "LegalCopyright": "Copyright (C) 2026 Marrowby",
                       "ProductName": "Pellarin", "ProductVersion": "1, 2, 0, 0"}, "string entries")


def test_icon(check, h):
    pe = pefile.PE(h.args.program)
    found = resources(pe)
    group = found[(RT_GROUP_ICON, 128)][1]
    check.equal(struct.unpack_from("<HHH", group), (0, 1, 1), "icon group header")
    check.equal(struct.unpack_from("<BBBBHHIH", group, 6), (64, 64, 0, 0, 1, 32, 16936, 1), "icon group entry")
    image = found[(RT_ICON, 1)][1]
    check.equal(len(image), 16936, "icon size")
    check.equal(struct.unpack_from("<IiiHHIIiiII", image), (40, 64, 128, 1, 32, 0, 0, 0, 0, 0, 0), "icon header")
    colour, mask = image[40:40 + 16384], image[40 + 16384:]
    transparent = partly = 0
    wrong_bits = []
    for row in range(64):
        for col in range(64):
            alpha = colour[(row * 64 + col) * 4 + 3]
            bit = (mask[row * 8 + col // 8] >> (7 - col % 8)) & 1
            if bit != (1 if alpha == 0 else 0):
                wrong_bits.append((row, col))
            transparent += alpha == 0
            partly += 0 < alpha < 255
    check.equal(wrong_bits, [], "mask bits set where the colour is fully transparent, clear elsewhere (row, column)")
    check(transparent > 0 and partly > 0, "transparent background with soft edges")

    # Opaque inside: a partly transparent pixel lies on the edge, beside one
    # that is fully transparent.
    def alpha_at(row, col):
        inside = 0 <= row < 64 and 0 <= col < 64
        return colour[(row * 64 + col) * 4 + 3] if inside else 0
    inside_bulb = []
    for row in range(64):
        for col in range(64):
            if 0 < alpha_at(row, col) < 255:
                near_outside = any(alpha_at(row + dr, col + dc) == 0 for dr in (-1, 0, 1) for dc in (-1, 0, 1))
                if not near_outside:
                    inside_bulb.append((row, col))
    check.equal(inside_bulb, [], "partly transparent pixels inside the bulb (row, column)")

    # Extract it as the shell would, to look at.
    os.makedirs(h.args.artifacts, exist_ok=True)
    ico = os.path.join(h.args.artifacts, "Pellarin.ico")
    with open(ico, "wb") as f:
        f.write(subprocess.run(["wrestool", "-x", "-t", "14", h.args.program], check=True,
                               stdout=subprocess.PIPE).stdout)
    png = os.path.join(h.args.artifacts, "Pellarin-icon.png")
    subprocess.run(["icotool", "-x", "-o", png, ico], check=True)
    with open(png, "rb") as f:
        header = f.read(24)
    check.equal(struct.unpack(">II", header[16:24]), (64, 64), "extracted PNG size")


def test_imports_and_subsystem(check, h):
    for path in (h.args.program, h.args.device, h.args.follow):
        pe = pefile.PE(path)
        dlls = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
        check(dlls <= SYSTEM_DLLS, "%s imports only system DLLs: %s" % (os.path.basename(path), sorted(dlls)))
    for path in (h.args.program, h.args.follow):
        check.equal(pefile.PE(path).OPTIONAL_HEADER.Subsystem, 2, os.path.basename(path) + ": GUI subsystem")
    device = pefile.PE(h.args.device)
    names = sorted(e.name.decode() for e in device.DIRECTORY_ENTRY_EXPORT.symbols)
    check.equal(names, sorted(["HTCUtilGetBacklightMaxBrightness", "HTCUtilGetBacklightMinBrightness",
                               "HTCUtilSetOnBatteryBrightnessLevel", "HTCUtilSetOnPowerBrightnessLevel",
                               "HTCUtilGetOnBatteryBrightnessLevel", "HTCUtilGetOnPowerBrightnessLevel"]),
                "device exports")
    print("size: Pellarin.exe %d bytes, HTCUtil.dll %d bytes, pellarin-follow.exe %d bytes, installer %d bytes"
          % tuple(os.path.getsize(path) for path in (h.args.program, h.args.device, h.args.follow, h.args.setup)))


PLAN = "381b4222-f694-41f0-9685-ff5bb260df2e"
VIDEO = "7516b95f-f776-4464-8c53-06167f40cc99"
BRIGHTNESS = "aded5e82-b909-4619-9949-f5d71dac0bcb"
STANDIN_KEY = r"HKCU\Software\PellarinPowrprofStandin"


def power_plan_run(check, h, arguments, maximum, ac, dc, fail=None, monitors=None):
    """Runs Pellarin.exe with the power-plan device over the recording
    stand-ins for powrprof.dll and dxva2.dll (with the monitors described
    as the stand-in reads them, or none); answers (exit code, the powrprof
    stand-in's log, the debug output, the plan's AC and DC values
    afterwards)."""
    log = h.wine.drive_c("powrprof.log")
    for path in (log, h.wine.drive_c("dxva2.log")):
        if os.path.exists(path):
            os.remove(path)
    h.wine.clear()
    h.wine.set_dword("MaxBrightness", maximum)
    h.wine.reg("add", STANDIN_KEY, "/v", "AC", "/t", "REG_DWORD", "/d", str(ac), "/f")
    h.wine.reg("add", STANDIN_KEY, "/v", "DC", "/t", "REG_DWORD", "/d", str(dc), "/f")
    env = {"POWRPROF_STANDIN_LOG": "C:\\powrprof.log", "DXVA2_STANDIN_LOG": "C:\\dxva2.log",
           "WINEDLLOVERRIDES": "mscoree,mshtml=;powrprof,dxva2=n",
           "WINEDEBUG": "fixme-all,warn+seh"}  # Wine shows debug output as a warning of channel seh
    if monitors:
        env["DXVA2_STANDIN_MONITORS"] = monitors
    if fail:
        env["POWRPROF_STANDIN_FAIL"] = fail
    first = len(h.wine.log)
    boxes, code = h.pellarin("powerplan", arguments, env=env)
    check.equal(boxes, [], arguments + ": boxes")
    debug = "\n".join(h.wine.log[first:])
    lines = open(log).read().splitlines() if os.path.exists(log) else []
    values = {}
    for name in ("AC", "DC"):
        out = h.wine.reg("query", STANDIN_KEY, "/v", name)
        values[name] = int(out.split()[-1], 16) if "REG_DWORD" in out else None
    return code, lines, debug, values


def test_power_plan_device(check, h):
    shutil.copy(h.args.powrprof_standin, h.wine.drive_c("windows", "system32", "powrprof.dll"))
    shutil.copy(h.args.dxva2_standin, h.wine.drive_c("windows", "system32", "dxva2.dll"))
    on_each_power_source(check, h, check_power_plan_device)


def check_power_plan_device(check, h):
    """The power-plan device on the power source that Wine reports now."""
    external = h.wine.run([BOXWATCH, "power"])[0].strip() == "1"
    mine, other = ("AC", "DC") if external else ("DC", "AC")
    on = " on " + ("external power" if external else "battery")
    setting = " ".join((PLAN, VIDEO, BRIGHTNESS))

    code, lines, _, values = power_plan_run(check, h, "-max", 10, 50, 30)
    check.equal(code, 0, "-max exit code" + on)
    check("PowerWrite%sValueIndex %s 100" % (mine, setting) in lines, "-max writes 100 to the %s value%s: %r"
          % (mine, on, lines))
    check(not any(line.startswith("PowerWrite" + other) for line in lines), "the %s value is left alone" % other)
    check.equal(lines[lines.index("PowerWrite%sValueIndex %s 100" % (mine, setting)) + 1],
                "PowerSetActiveScheme " + PLAN, "the plan is applied again after the write" + on)
    check("plan not freed" not in lines and lines.count("plan freed") == lines.count("PowerGetActiveScheme"),
          "every plan handed out is freed: %r" % lines)
    check.equal(values, {mine: 100, other: 50 if other == "AC" else 30}, "the plan's values" + on)

    # Levels onto percentages: never 0, and the cycle steps from the plan
    # (0 % still lights the screen: level 1, so the cycle goes on to 2).
    # Limits that make no sense give way to 1 and 10.
    for arguments, maximum, start, written in (("-t5", 10, 0, 50), ("-t1", 7, 0, 14), ("-t3", 7, 0, 43),
                                                ("-t7", 7, 0, 100), ("-t1", 100, 0, 1), ("-t37", 100, 0, 37),
                                                ("-t1", 300, 0, 1), ("", 10, 67, 100), ("", 10, 20, 50),
                                                ("", 10, 100, 10), ("", 10, 0, 20), ("-max", 0, 50, 100),
                                                ("-min", 0xffffffff, 50, 10)):
        code, lines, debug, values = power_plan_run(check, h, arguments, maximum, start, start)
        check.equal((code, values[mine]), (0, written),
                    "%r with maximum %d from %d%%: exit code and the %s value%s" % (arguments, maximum, start, mine, on))
        if maximum in (0, 0xffffffff):
            check(debug.count('OutputDebugStringA "pellarin: the registry\'s MinBrightness') == 1,
                  "limits that make no sense are said in the debug output: %r" % debug[-2000:])

    # Failures: nothing written, exit 0, one line in the debug output.
    for fail, said in (("PowerGetActiveScheme", "no active plan"),
                       ("PowerWrite%sValueIndex" % mine, "brightness cannot be written")):
        code, lines, debug, values = power_plan_run(check, h, "-max", 10, 50, 30, fail=fail)
        check.equal(code, 0, fail + " refused: exit code")
        check.equal(values, {"AC": 50, "DC": 30}, fail + " refused: the plan's values")
        check(not any(line.startswith("PowerSetActiveScheme") for line in lines), fail + " refused: nothing applied")
        check(debug.count('OutputDebugStringA "pellarin: power plan: ') == 1 and said in debug,
              fail + " refused: said once: %r" % debug[-2000:])


MONITORS = "0-100,10-60,refuse"  # two of different ranges, one that does not answer DDC/CI
DXVA2_KEY = r"HKCU\Software\PellarinDxva2Standin"


def monitor_values(h):
    """The stand-in's monitors' brightness after a run (None: never set)."""
    values = []
    for i in range(2):
        out = h.wine.reg("query", DXVA2_KEY, "/v", "Monitor%d" % i)
        values.append(int(out.split()[-1], 16) if "REG_DWORD" in out else None)
    return values


def test_monitors(check, h):
    on_each_power_source(check, h, check_monitors)


def check_monitors(check, h):
    """The power-plan device sets every monitor right after the plan, each
    on its own range, skipping the one that refuses."""
    external = h.wine.run([BOXWATCH, "power"])[0].strip() == "1"
    mine = "AC" if external else "DC"
    on = " on " + ("external power" if external else "battery")
    dxva2_log = h.wine.drive_c("dxva2.log")
    for arguments, maximum, start, fail, written in (
            ("-max", 10, 50, None, [100, 60]), ("-t5", 10, 50, None, [50, 35]), ("-t1", 7, 50, None, [14, 17]),
            ("-min", 10, 50, None, [10, 15]), ("", 10, 20, None, [50, 35]),
            # No plan brightness: the monitors still get the level, and the
            # cycle steps from what the first monitor shows (the middle of
            # its range, 50 of 100: level 5).
            ("-max", 10, 50, "PowerGetActiveScheme", [100, 60]), ("", 10, 50, "PowerGetActiveScheme", [100, 60])):
        h.wine.reg("delete", DXVA2_KEY, "/f")
        what = "%r with maximum %d%s%s" % (arguments, maximum, " and no plan" if fail else "", on)
        code, lines, debug, values = power_plan_run(check, h, arguments, maximum, start, start, fail=fail,
                                                    monitors=MONITORS)
        check.equal(code, 0, what + ": exit code")
        check.equal(monitor_values(h), written, what + ": the monitors' brightness")
        calls = open(dxva2_log).read().splitlines() if os.path.exists(dxva2_log) else []
        check(calls[-1:] == ["handles not destroyed 0"], what + ": every handle is destroyed: %r" % calls)
        check.equal(sum(1 for c in calls if c.startswith("SetMonitorBrightness 2")), 0, what + ": the refusing one")
        check.equal(debug.count('OutputDebugStringA "pellarin: monitor: '), 1, what + ": the refusal said once")
        if not fail:
            plan_write = [i for i, line in enumerate(lines) if line.startswith("PowerWrite%sValueIndex" % mine)]
            check(plan_write, what + ": the plan is written too")


# ---- The companion ------------------------------------------------------------

FOLLOW = r"C:\powerplan\pellarin-follow.exe"
FOLLOW_CLASS = "PellarinFollow"
ADAPTIVE = "fbd9aa66-9553-4097-ba44-ed6e9d65eab8"
DEBUG_LINE = 'OutputDebugStringA "pellarin: '


def standin_env(monitors=None, without=None):
    """Runs with the recording stand-ins for powrprof.dll and dxva2.dll, and
    debug output shown (as a warning of Wine's channel seh)."""
    env = {"POWRPROF_STANDIN_LOG": "C:\\powrprof.log", "DXVA2_STANDIN_LOG": "C:\\dxva2.log",
           "WINEDLLOVERRIDES": "mscoree,mshtml=;powrprof,dxva2=n", "WINEDEBUG": "fixme-all,warn+seh"}
    if monitors:
        env["DXVA2_STANDIN_MONITORS"] = monitors
    if without:
        env["POWRPROF_STANDIN_WITHOUT"] = without
    return env


def fresh_standin_logs(h):
    for name in ("powrprof.log", "dxva2.log"):
        if os.path.exists(h.wine.drive_c(name)):
            os.remove(h.wine.drive_c(name))


def standin_log(h, name):
    path = h.wine.drive_c(name)
    return open(path).read().splitlines() if os.path.exists(path) else []


def plan_changes(h):
    """The powrprof stand-in's writes and plan applications, in order."""
    return [line for line in standin_log(h, "powrprof.log") if line.startswith(("PowerWrite", "PowerSetActiveScheme"))]


class Companion:
    """pellarin-follow.exe running in the background until close(), its
    debug output in a file; a start that Wine itself failed is tried again.
    Without its window there is nothing to test: the scene ends there."""

    def __init__(self, check, h, env):
        self.check = check
        self.h = h
        self.output = h.work.file("follow-%d.txt" % time.monotonic_ns())
        for _ in range(3):
            with open(self.output, "wb") as out:
                self.process = h.work.start([h.wine.wine, FOLLOW], env=dict(h.wine.env, **env),
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=out)
            found = h.wine.run([BOXWATCH, "window", FOLLOW_CLASS, "10000"])[0].strip()
            if found == "found" or "failed to map the shared user data" not in self.debug():
                break
            self.process.wait(30)
        if found != "found":
            self.__exit__()
            raise NotReady("the companion's window: expected 'found', got %r" % found)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.h.work.stop(self.process, signal.SIGKILL, 30)

    def debug(self):
        with open(self.output, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        """Sends WM_CLOSE; answers the exit code."""
        self.check.equal(self.h.wine.run([BOXWATCH, "close", FOLLOW_CLASS])[0].strip(), "closed", "WM_CLOSE sent")
        try:
            return self.process.wait(15)
        except subprocess.TimeoutExpired:
            raise NotReady("the companion did not end on WM_CLOSE")


def test_companion_follows_the_light_sensor_setting(check, h):
    """Pellarin.exe -s flips LightDetectOn; the companion writes it into the
    plan's adaptive brightness within a second, once per change."""
    shutil.copy(h.args.powrprof_standin, h.wine.drive_c("windows", "system32", "powrprof.dll"))
    shutil.copy(h.args.dxva2_standin, h.wine.drive_c("windows", "system32", "dxva2.dll"))
    fresh_standin_logs(h)
    h.wine.clear()
    h.wine.set_dword("LightDetectOn", 0)
    setting = " ".join((PLAN, VIDEO, ADAPTIVE))

    def applied(value):
        return ["PowerWriteACValueIndex %s %d" % (setting, value), "PowerWriteDCValueIndex %s %d" % (setting, value),
                "PowerSetActiveScheme " + PLAN]

    env = standin_env()
    with Companion(check, h, env) as follow:
        expected = applied(0)  # the stored setting, once at start
        check(wait_for(lambda: plan_changes(h) == expected, 10), "applied at start: %r" % plan_changes(h))
        for value in (1, 0):
            boxes, code = h.pellarin("powerplan", "-s")
            check.equal((boxes, code), ([], 0), "-s: boxes and exit code")
            expected = expected + applied(value)
            check(wait_for(lambda: plan_changes(h) == expected, 1.0),
                  "LightDetectOn %d in the plan within a second: %r" % (value, plan_changes(h)))
        # The levels that every run writes under the key leave the plan alone.
        h.wine.set_dword("Brightness", 4)
        time.sleep(1)
        check.equal(plan_changes(h), expected, "the plan after another value changed")

        started = time.time()
        out, code = h.wine.run([FOLLOW], env=env)
        check.equal(code, 0, "a second companion's exit code")
        check(time.time() - started < 10, "a second companion ends at once")
        check(DEBUG_LINE + "follow: already running in this session" in h.wine.log[-1],
              "a second companion says why it ends: %r" % h.wine.log[-1][-2000:])
        check.equal(follow.close(), 0, "exit code after WM_CLOSE")
    lines = standin_log(h, "powrprof.log")
    check("plan not freed" not in lines and lines.count("plan freed") == lines.count("PowerGetActiveScheme"),
          "every plan handed out is freed: %r" % lines)
    check.equal(follow.debug().count(DEBUG_LINE), 0, "debug lines: %r" % follow.debug()[-2000:])


def test_companion_leaves_the_plan_alone(check, h):
    """No usable LightDetectOn, or a plan without adaptive brightness:
    nothing written, one debug line."""
    for what, value, without, said in (
            ("no LightDetectOn", None, None, "follow: LightDetectOn is absent"),
            ("LightDetectOn as text", ("REG_SZ", "1"), None, "follow: LightDetectOn is not a DWORD of 0 or 1"),
            ("LightDetectOn 2", ("REG_DWORD", "2"), None, "follow: LightDetectOn is not a DWORD of 0 or 1"),
            ("a plan without adaptive brightness", ("REG_DWORD", "1"), ADAPTIVE,
             "power plan: the active plan has no adaptive brightness")):
        fresh_standin_logs(h)
        h.wine.clear()
        if value:
            h.wine.reg("add", KEY, "/v", "LightDetectOn", "/t", value[0], "/d", value[1], "/f")
        with Companion(check, h, standin_env(without=without)) as follow:
            check(wait_for(lambda: said in follow.debug(), 10), what + ": said: %r" % follow.debug()[-2000:])
            check.equal(follow.close(), 0, what + ": exit code after WM_CLOSE")
        check.equal(follow.debug().count(DEBUG_LINE), 1, what + ": debug lines: %r" % follow.debug()[-2000:])
        check.equal(plan_changes(h), [], what + ": the plan's changes")


def test_companion_follows_the_power_source(check, h):
    """A power source change, delivered as Windows delivers it, gives every
    monitor the new source's level from the plan, each on its own range."""
    fresh_standin_logs(h)
    h.wine.clear()
    h.wine.set_dword("MaxBrightness", 10)
    h.wine.reg("add", STANDIN_KEY, "/v", "AC", "/t", "REG_DWORD", "/d", "80", "/f")
    h.wine.reg("add", STANDIN_KEY, "/v", "DC", "/t", "REG_DWORD", "/d", "30", "/f")
    h.wine.reg("delete", DXVA2_KEY, "/f")
    with Companion(check, h, standin_env(monitors=MONITORS)) as follow:
        # Battery: 30 % is level 3; external power: 80 % is level 8.
        for source, written in ((1, [30, 25]), (0, [80, 50]), (2, [30, 25])):
            check.equal(h.wine.run([BOXWATCH, "source", FOLLOW_CLASS, str(source)])[0].strip(), "sent",
                        "source %d delivered" % source)
            check.equal(monitor_values(h), written, "the monitors on source %d" % source)
        check.equal(follow.close(), 0, "exit code after WM_CLOSE")
    check.equal(plan_changes(h), [], "the plan is only read")
    calls = standin_log(h, "dxva2.log")
    check(calls and all(c == "handles not destroyed 0" for c in calls if c.startswith("handles not destroyed")),
          "every monitor handle is destroyed: %r" % calls)
    check.equal(follow.debug().count(DEBUG_LINE + "monitor: "), 3, "the refusing monitor said once per change: %r"
                % follow.debug()[-2000:])


# ---- The installer, in a prefix of its own --------------------------------------

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pellarin"
INSTALLED = ["HTCUtil.dll", "LICENSE.txt", "Pellarin.exe", "pellarin-follow.exe", "uninstall.exe"]
HOTKEYF_CONTROL, HOTKEYF_ALT = 0x02, 0x04
VK_F7 = 0x76
SHORTCUTS = {"Brightness cycle.lnk": ("", VK_F7), "Brightness maximum.lnk": ("-max", VK_F7 + 1),
             "Brightness minimum.lnk": ("-min", VK_F7 + 2)}


def read_shortcut(check, path):
    """A shell link's hot key (the 16-bit field at 0x40 of its header: the
    virtual key, then the modifiers), its target and its arguments."""
    with open(path, "rb") as f:
        data = f.read()
    check.equal(struct.unpack_from("<I", data), (0x4C,), os.path.basename(path) + " header size")
    flags, = struct.unpack_from("<I", data, 0x14)
    hotkey, = struct.unpack_from("<H", data, 0x40)
    pos = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo: the local base path
        size, header_size, info_flags, _, base = struct.unpack_from("<5I", data, pos)
        if info_flags & 1:
            end = data.index(b"\0", pos + base)
            target = data[pos + base:end].decode("cp1252")
        pos += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, pos)
            pos += 2
            width = 2 if flags & 0x80 else 1  # IsUnicode
            # Wine stores an empty string as one zero character.
            text = data[pos:pos + count * width].decode("utf-16-le" if width == 2 else "cp1252")
            strings[name] = text.rstrip("\0")
            pos += count * width
    return hotkey, target, strings.get("arguments", "")


class InstallerHarness:
    def __init__(self, wine, args):
        self.wine = wine
        self.args = args
        os.makedirs(wine.drive_c("tools"))
        shutil.copy(args.boxwatch, wine.drive_c("tools", "boxwatch.exe"))
        os.makedirs(wine.drive_c("setup"))
        shutil.copy(args.setup, wine.drive_c("setup", "setup.exe"))

    def user(self):
        (folder,) = [f for f in glob.glob(self.wine.drive_c("users", "*")) if os.path.basename(f) != "Public"]
        return os.path.basename(folder)

    def install_dir(self):
        return self.wine.drive_c("users", self.user(), "AppData", "Local", "Programs", "Pellarin")

    def windows_install_dir(self):
        return "C:\\users\\%s\\AppData\\Local\\Programs\\Pellarin" % self.user()

    def menu_dir(self):
        return self.wine.drive_c("users", self.user(), "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                 "Programs", "Pellarin")


def test_silent_install(check, h):
    h.wine.set_dword("LightDetectOn", 1)  # the user's settings, which the install never touches
    h.wine.set_dword("Brightness", 3)
    out, code = h.wine.run([r"C:\setup\setup.exe", "/S"], timeout=120)
    check.equal(code, 0, "installer exit code")
    check.equal(sorted(os.listdir(h.install_dir())), INSTALLED, "installed files")
    for name, source in (("Pellarin.exe", h.args.program), ("HTCUtil.dll", h.args.powerplan_device),
                         ("pellarin-follow.exe", h.args.follow)):
        with open(os.path.join(h.install_dir(), name), "rb") as a, open(source, "rb") as b:
            check(a.read() == b.read(), name + " is the build's")
    check.equal(sorted(os.listdir(h.menu_dir())), sorted(SHORTCUTS), "Start-menu shortcuts")
    target = h.windows_install_dir() + "\\Pellarin.exe"
    for name, (arguments, key) in SHORTCUTS.items():
        hotkey, lnk_target, lnk_arguments = read_shortcut(check, os.path.join(h.menu_dir(), name))
        check.equal(hotkey, (HOTKEYF_CONTROL | HOTKEYF_ALT) << 8 | key, name + " shortcut key")
        check.equal((lnk_target.lower(), lnk_arguments), (target.lower(), arguments), name + " target")
    follow = '"%s\\pellarin-follow.exe"' % h.windows_install_dir()
    check.equal(h.wine.reg_value(RUN_KEY, "Pellarin follow"), ("REG_SZ", follow), "the companion at logon")
    for name, expected in (("DisplayName", "Pellarin"), ("DisplayVersion", "1.2.0.0"),
                           ("UninstallString", '"%s\\uninstall.exe"' % h.windows_install_dir()),
                           ("QuietUninstallString", '"%s\\uninstall.exe" /S' % h.windows_install_dir())):
        check.equal(h.wine.reg_value(UNINSTALL_KEY, name), ("REG_SZ", expected), "uninstall entry " + name)
    check.equal(h.wine.run([BOXWATCH, "window", FOLLOW_CLASS, "10000"])[0].strip(), "found",
                "the companion runs after the install")


def test_installed_shortcut_runs(check, h):
    """The maximum's shortcut target, run as the shell runs it, sets the
    plan's brightness through the installed power-plan device."""
    shutil.copy(h.args.powrprof_standin, h.wine.drive_c("windows", "system32", "powrprof.dll"))
    shutil.copy(h.args.dxva2_standin, h.wine.drive_c("windows", "system32", "dxva2.dll"))
    fresh_standin_logs(h)
    _, target, arguments = read_shortcut(check, os.path.join(h.menu_dir(), "Brightness maximum.lnk"))
    out, _ = h.wine.run([BOXWATCH, "run", '"%s" %s' % (target, arguments)], env=standin_env())
    check.equal(out.strip(), "exit 0", "the shortcut's run")
    setting = " ".join((PLAN, VIDEO, BRIGHTNESS))
    writes = [line for line in standin_log(h, "powrprof.log") if line.startswith("PowerWrite")]
    check(len(writes) == 1 and writes[0].endswith(setting + " 100"), "the plan's brightness set: %r" % writes)


def test_silent_uninstall(check, h):
    user_values = h.wine.values()
    h.wine.run([h.windows_install_dir() + "\\uninstall.exe", "/S"], timeout=120)
    # The uninstaller runs on from a copy of itself, as it deletes its own file.
    check(wait_for(lambda: not os.path.exists(h.install_dir()) and
                   h.wine.reg_value(UNINSTALL_KEY, "DisplayName") is None, 60),
          "the install folder and the uninstall entry are gone: %r" % (
              os.listdir(h.install_dir()) if os.path.exists(h.install_dir()) else []))
    check(not os.path.exists(h.menu_dir()), "the Start-menu folder is gone")
    check.equal(h.wine.reg_value(RUN_KEY, "Pellarin follow"), None, "the Run value")
    check.equal(h.wine.run([BOXWATCH, "window", FOLLOW_CLASS, "0"])[0].strip(), "absent", "the companion has ended")
    check.equal(h.wine.values(), user_values, "the user's BackLight values")


WINE_TESTS = [test_about_box, test_absent_library, test_library_never_taken_from_the_current_folder,
              test_missing_entry_points, test_light_sensor_twice, test_light_sensor_absent_key_is_created_empty,
              test_brightness_on_the_reported_power_source, test_power_plan_device, test_monitors,
              test_companion_follows_the_light_sensor_setting, test_companion_leaves_the_plan_alone,
              test_companion_follows_the_power_source]
INSTALLER_TESTS = [test_silent_install, test_installed_shortcut_runs, test_silent_uninstall]
FILE_TESTS = [test_version_resource, test_installer_version_resource, test_icon, test_imports_and_subsystem]


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--device", "--device-missing-min-and-setpower", "--device-missing-getpower",
                   "--powerplan-device", "--powrprof-standin", "--dxva2-standin", "--boxwatch",
                   "--follow", "--setup", "--artifacts"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    check = Checks()

    def wine_scenes(tests, harness):
        """Each test a scene; after one with a failed check, the Wine
        commands it ran."""
        for test in tests:
            first, failures = len(harness.wine.log), len(check.failures)
            scenes(check, [test], harness)
            if len(check.failures) > failures:
                print("     Wine commands of this test:\n" + "\n".join(harness.wine.log[first:]), flush=True)

    class FileHarness:
        pass

    file_harness = FileHarness()
    file_harness.args = args
    scenes(check, FILE_TESTS, file_harness)

    power = PowerSupply()
    print("power source: " + ("a fake supply switched by the tests" if power.switchable else "as Wine reports it"))
    with Work("pellarin-wine-") as work:
        with Display(work) as display, Wine(work.path, display.name) as wine:
            wine_scenes(WINE_TESTS, Harness(work, wine, args, power))
        # The installer in a fresh prefix, as on a machine that never had
        # Pellarin; Wine's menu builder would write the host's menus.
        with Display(work) as display, Wine(work.file("install"), display.name,
                                            ";winemenubuilder.exe=d") as wine:
            wine_scenes(INSTALLER_TESTS, InstallerHarness(wine, args))
    return check.summary()


def enter_private_mounts():
    """As root, runs the tests again in a private mount namespace, where they
    may mount a fake power supply without touching the machine's."""
    if os.geteuid() != 0 or os.environ.get("PELLARIN_WINE_PRIVATE_MOUNTS") is not None:
        return
    unshare = ["unshare", "-m", "--propagation", "private"]
    if subprocess.run(unshare + ["true"], stderr=subprocess.DEVNULL).returncode != 0:
        os.environ["PELLARIN_WINE_PRIVATE_MOUNTS"] = "0"
        return
    os.environ["PELLARIN_WINE_PRIVATE_MOUNTS"] = "1"
    os.execvp("unshare", unshare + [sys.executable] + sys.argv)


if __name__ == "__main__":
    enter_private_mounts()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
