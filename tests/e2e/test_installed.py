"""The installed package, started as a user starts it: `kestrane` and `kestrane-demo` from the PATH.

Not part of the CTest run: scripts/check-package.sh runs it, as root, between installing the package
and removing it. KESTRANE_FIXTURE_SCRIPTED names the scripted sensor library of the build.
"""

import os
import shutil
import signal
import subprocess
import unittest
from pathlib import Path

import harness
from harness import DisplayTest, wait_for
from test_window import follow, script


def installed_folder():
    """The folder of the installed program, which the command on the PATH leads to."""
    command = shutil.which("kestrane")
    if command is None:
        raise unittest.SkipTest("no kestrane command on the PATH: the package is not installed")
    return Path(command).resolve().parent


def children(pid):
    try:
        return [int(c) for c in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]
    except FileNotFoundError:
        return []


def program_file(pid):
    try:
        return Path(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return None


def gone(pid):
    """True once the process has ended and been reaped (by its parent, or after it by init)."""
    return not Path(f"/proc/{pid}").exists()


class InstalledCommand(DisplayTest):
    def put_sensor_library(self, library, script_text):
        """Puts `library` in place of the packaged Sensor.dll the way the manual page tells everyone to,
        diverting the packaged one, and takes it back out when the test ends."""
        if os.geteuid() != 0:
            harness.cannot_run_here("replacing the installed sensor library needs root")
        target = installed_folder() / "Sensor.dll"
        diverted = target.with_name("Sensor.dll.default")
        subprocess.run(["dpkg-divert", "--local", "--rename", "--divert", str(diverted), "--add", str(target)],
                       check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["dpkg-divert", "--local", "--rename", "--remove", str(target)],
                        check=True, capture_output=True)
        shutil.copy2(library, target)
        self.addCleanup(target.unlink)
        (target.parent / "Sensor.script").write_text(script_text)
        self.addCleanup((target.parent / "Sensor.script").unlink)

    def test_the_command_on_the_path_moves_its_window_with_the_sensor_library_of_its_folder(self):
        self.put_sensor_library(harness.required_path("KESTRANE_FIXTURE_SCRIPTED"),
                                script((40, 1, 25, 4), (1, 1, 0, 0)))
        program = self.start(command=["kestrane"])
        follow(program, [(0, 0), (4, 10), (0, 0)])
        self.quit(program)


class Demo(DisplayTest):
    def start_demo(self):
        """Starts `kestrane-demo` at rest and waits for its two programs: the pad, and the copy of
        Kestrane beside the simulator, whose windows the returned Program then looks at."""
        folder = installed_folder()
        program = self.start(command=["kestrane-demo"], readings=(32768, 32768))
        expected = {folder / "demo" / "kestrane": "kestrane", folder / "sensorpad": "pad"}

        def started():
            found = {expected[f]: c for c in children(program.pid) if (f := program_file(c)) in expected}
            return found if len(found) == 2 else None

        found = program.wait(started, lambda: f"the demo to start {sorted(map(str, expected))}")
        program.pid = found["kestrane"]
        program.wait(lambda: program.display.windows_of(found["pad"]), "the sensor pad's window")
        program.main_window()
        return program, found["pad"]

    def test_the_pad_s_readings_move_kestrane_and_the_pad_ends_with_it(self):
        program, pad = self.start_demo()
        origin = program.position()
        program.set_readings(32768 + 25, 32768 + 4)
        program.wait(lambda: program.position() == (origin[0] + 4, origin[1] + 10), "the simulator to move the window")
        self.quit(program)
        wait_for(lambda: gone(pad), "the sensor pad to end")

    def test_the_pad_opens_clear_of_kestrane_s_window(self):
        """On the 1280 x 800 screen a laptop may have, the pad stands beside Kestrane's new window, not
        under it (frames are a few pixels wider than the client areas compared)."""
        program, pad = self.start_demo()
        display = program.display
        pad_window = program.wait(lambda: next(iter(display.windows_of(pad)), None), "the sensor pad's window")
        main = program.main_window()

        def rectangle(window):
            (x, y), (width, height) = display.position(window.id), display.size(window.id)
            return x - 2, y - 24, x + width + 2, y + height + 6

        a, b = rectangle(main), rectangle(pad_window)
        self.assertTrue(a[2] <= b[0] or b[2] <= a[0] or a[3] <= b[1] or b[3] <= a[1],
                        f"Kestrane's window {a} and the pad's {b} overlap")
        self.quit(program)
        wait_for(lambda: gone(pad), "the sensor pad to end")

    def test_an_ending_signal_ends_both_with_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                program, pad = self.start_demo()
                kestrane = program.pid
                program.process.send_signal(sig)
                self.assertEqual(program.wait_exit(), 0, program.printed())
                wait_for(lambda: gone(pad) and gone(kestrane), "the pad and Kestrane to end")


if __name__ == "__main__":
    harness.main()
