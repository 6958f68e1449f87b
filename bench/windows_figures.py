#!/usr/bin/env python3
"""Figures of the 64-bit Windows program under Wine beside the Linux program, in the same run on the
same virtual display: start-up to a visible window, resident memory, the tick period idle and with the
Open dialog up, and how long Open and Save of 20 MB of lines and of one 5 MB line hold up the ticks
(the longest gap between two ticks: the GUI thread does nothing else meanwhile). Beside them, when the
emulation route is set up (scripts/install-deps.sh --emulation), the 32-bit program's start-up,
resident memory and tick periods under emulation: Wine's 32-bit loader under qemu-user, whose figures
say how the emulator fares, not how the program does on a 32-bit processor; its resident memory
includes the emulator's and its translated code. Prints a table; asserts nothing.

    windows_figures.py WIN64_BUILD [LINUX_BUILD [WIN32_BUILD]]

Each program runs with the tick-logging sensor library of its build (fixtures/ticklog), which writes
the time of every call when it is released. The Windows program runs in a Wine prefix of its own
(WIN64_BUILD/wineprefix-bench), started on the virtual display and ended afterwards. Without a Linux
build holding kestrane and that library, only the Windows figures are printed.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from figures import Display, find_windows, periods, run, write_lines  # noqa: E402

MB = 1_000_000
HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "scripts", "wine-run.sh")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Program:
    """A copy of a build's program beside its tick-logging sensor library, on the display."""

    def __init__(self, kind, build, prefix=None):
        self.kind = kind
        self.dir = tempfile.mkdtemp(prefix="kestrane-bench-win-")
        exe = "kestrane.exe" if kind == "windows" else "kestrane"
        shutil.copy(os.path.join(build, exe), self.dir)
        shutil.copy(os.path.join(build, "fixtures", "ticklog", "Sensor.dll"), self.dir)
        self.ticklog = os.path.join(self.dir, "ticks")
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        if kind == "windows":
            env["KESTRANE_TICKLOG"] = windows_path(self.ticklog)
            command = ["bash", WINE_RUN, prefix, os.path.join(self.dir, exe)]
        else:
            env["KESTRANE_TICKLOG"] = self.ticklog
            command = [os.path.join(self.dir, exe)]
        self.started = time.monotonic()
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = self.wait_window("^Kestrane$")
        self.visible = time.monotonic()

    def wait_window(self, title, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            found = find_windows(title)
            if found:
                return found[0]
            time.sleep(0.005)
        raise RuntimeError("no window " + title)

    def program_pid(self):
        """The program's own process: wine64 itself runs a 64-bit one, but hands a 32-bit one to a
        process of Wine's 32-bit loader (the emulator's, here), named by the program's path."""
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) != self.proc.pid:
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        arguments = f.read().split(b"\0")
                except OSError:
                    continue
                if any(os.path.basename(self.dir).encode() in a and a.endswith(b"kestrane.exe") for a in arguments) \
                        and arguments[0].endswith(b"/qemu-i386"):
                    return int(entry)
        return self.proc.pid

    def resident(self):
        with open(f"/proc/{self.program_pid()}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    def keys(self, *keys):
        run("xdotool", "windowactivate", "--sync", self.window)
        for k in keys:
            run("xdotool", "key", k)
            time.sleep(0.3)

    def choose_file(self, menu_key, path):
        """File > Open or Save, the path typed, Enter; returns when Enter went (monotonic seconds)."""
        self.keys("alt+f", menu_key)
        dialog = self.wait_window("^(Open|Save As|Save)$")
        time.sleep(0.5)
        run("xdotool", "windowactivate", "--sync", dialog)
        run("xdotool", "type", "--delay", "5", windows_path(path) if self.kind == "windows" else path)
        time.sleep(0.3)
        sent = time.monotonic()
        run("xdotool", "key", "Return")
        end = time.monotonic() + 300
        while find_windows("^(Open|Save As|Save)$") and time.monotonic() < end:
            time.sleep(0.02)
        return sent

    def quit(self):
        """Quits and returns the ticks as seconds on this script's clock: the first tick after the
        window showed stands for that moment (the calibration and the constructor's read are no ticks)."""
        self.keys("alt+f", "q")
        self.proc.wait(timeout=120)
        with open(self.ticklog) as f:
            ticks = [int(x) / 1e9 for x in f][2:]
        shutil.rmtree(self.dir)
        return [t - ticks[0] + self.visible for t in ticks]


def gap_ms(ticks, start, end):
    """The longest time between two ticks around [start, end], in ms."""
    inside = [t for t in ticks if start <= t <= end]
    before = [t for t in ticks if t < start][-1:]
    after = [t for t in ticks if t > end][:1]
    sel = before + inside + after
    return max(((b - a) * 1000 for a, b in zip(sel, sel[1:])), default=0.0)


def stats(ms):
    ms = sorted(ms)
    return f"median {statistics.median(ms):.1f} ms, p99 {ms[max(0, int(len(ms) * 0.99) - 1)]:.1f} ms"


def figures(kind, build, prefix, files, emulated=False):
    out = {}
    starts, resident = [], []
    for _ in range(3):
        p = Program(kind, build, prefix)
        starts.append((p.visible - p.started) * 1000)
        time.sleep(1)
        resident.append(p.resident())
        p.quit()
    out["start-up to a visible window"] = f"{statistics.median(starts):.0f} ms"
    out["resident memory 1 s later"] = f"{statistics.median(resident) / MB:.0f} MB"

    p = Program(kind, build, prefix)
    time.sleep(10)
    out["tick period, idle 10 s"] = stats(periods([int(t * 1e9) for t in p.quit()]))

    p = Program(kind, build, prefix)
    time.sleep(1)
    p.keys("alt+f", "o")
    p.wait_window("^Open$")
    opened = time.monotonic()
    time.sleep(10)
    closed = time.monotonic()
    p.keys("Escape")
    ticks = p.quit()
    out["tick period, Open dialog up 10 s"] = stats(periods([int(t * 1e9) for t in ticks if opened <= t <= closed]))

    # Tens of megabytes through the emulator would measure qemu's translation, not the program.
    for what, path in [] if emulated else files:
        p = Program(kind, build, prefix)
        time.sleep(1)
        opened = p.choose_file("o", path)
        time.sleep(3)
        saved_path = path + f".{kind}.saved"
        saved = p.choose_file("s", saved_path)
        end = time.monotonic() + 120
        expected = os.path.getsize(path) + open(path, "rb").read().count(b"\n")
        while time.monotonic() < end and (not os.path.exists(saved_path) or os.path.getsize(saved_path) < expected):
            time.sleep(0.05)
        time.sleep(2)
        ticks = p.quit()
        with open(saved_path, "rb") as a, open(path, "rb") as b:
            same = a.read() == b.read().replace(b"\n", b"\r\n")
        os.unlink(saved_path)
        out[f"Open of {what}: longest tick gap"] = f"{gap_ms(ticks, opened - 0.2, saved - 1.0):.0f} ms"
        out[f"Save of {what}: longest tick gap"] = (f"{gap_ms(ticks, saved - 0.2, ticks[-1]):.0f} ms"
                                                   f"{'' if same else ' (BYTES DIFFER)'}")
    return out


def emulation_ready():
    """Whether i386 programs reach qemu-user here (scripts/install-emulation.sh)."""
    try:
        with open("/proc/sys/fs/binfmt_misc/qemu-i386") as f:
            return f.readline().strip() == "enabled"
    except OSError:
        return False


def main():
    win64 = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-win64")
    linux = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build")
    win32 = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else "build-win32")
    prefix = os.path.join(win64, "wineprefix-bench")
    server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    builds = [("Windows 64-bit (wine64)", "windows", win64, False)]
    if all(os.path.exists(os.path.join(linux, f)) for f in ("kestrane", "fixtures/ticklog/Sensor.dll")):
        builds.append(("Linux", "linux", linux, False))
    else:
        print(f"no Linux build with kestrane and fixtures/ticklog/Sensor.dll in {linux}: no Linux figures")
    if not all(os.path.exists(os.path.join(win32, f)) for f in ("kestrane.exe", "fixtures/ticklog/Sensor.dll")):
        print(f"no 32-bit build with kestrane.exe and fixtures/ticklog/Sensor.dll in {win32}: no 32-bit figures")
    elif not emulation_ready():
        print("the emulation route is not set up (scripts/install-deps.sh --emulation): no 32-bit figures")
    else:
        # The same 64-bit prefix: Wine hands the 32-bit program to its 32-bit loader.
        builds.append(("Windows 32-bit, EMULATED (wine32 under qemu-i386)", "windows", win32, True))

    def stop_wine():
        subprocess.run([server, "-k"], env=dict(os.environ, WINEPREFIX=prefix), capture_output=True)

    folder = tempfile.mkdtemp(prefix="kestrane-bench-win-files-")
    files = [("20 MB of 80-byte lines", os.path.join(folder, "20MB.txt")),
             ("one 5 MB line of words", os.path.join(folder, "5MB-one-line.txt"))]
    write_lines(files[0][1], 20 * MB, b"The quick brown fox jumps over the lazy dog, again and again and again, 012345.\n")
    write_lines(files[1][1], 5 * MB, b"kestrane ")
    results = []
    try:
        with Display():
            stop_wine()
            subprocess.run(["bash", WINE_RUN, prefix], check=True, capture_output=True)
            for name, kind, build, emulated in builds:
                results.append((name, figures(kind, build, prefix, files, emulated)))
            stop_wine()
    finally:
        shutil.rmtree(folder)

    print("| figure | " + " | ".join(name for name, _ in results) + " |")
    print("|---|" + "---|" * len(results))
    for key in results[0][1]:
        print(f"| {key} | " + " | ".join(r.get(key, "–") for _, r in results) + " |")


if __name__ == "__main__":
    main()
