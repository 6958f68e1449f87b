"""The Windows program with its default Sensor.dll, under wine64, against the scripted Sensor API
driver registered in this module's own Wine prefix (and nowhere else).

The driver reads its script at every data report (sensors/fixtures/sensorapi), so a test moves the
sensor by replacing the file while the program runs. Readings are g; the library turns them into
milli-g, the first axis from y and the second from x, and the window stands ⌊√(4·|change|)⌋ pixels
from where it started on each axis.

Set by CTest besides what test_windows.py needs: KESTRANE_WINDOWS_SENSOR (the default Sensor.dll),
KESTRANE_SENSORAPI_FAKE (the driver) and KESTRANE_SENSORAPI_REGISTER (the script that registers it).
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness
import test_windows
from test_windows import WineProgram, WineTest, windows_path

# Long enough for a failing read to have been tried: the library retries a failed one after 1 s.
HOLD = 2.5


def setUpModule():
    for variable in ("KESTRANE_WINDOWS_SENSOR", "KESTRANE_SENSORAPI_FAKE", "KESTRANE_SENSORAPI_REGISTER"):
        harness.required_path(variable)
    test_windows.setUpModule()
    # The 32-bit driver in the registry's 32-bit view, where the 32-bit program looks for it.
    subprocess.run(["bash", os.environ["KESTRANE_SENSORAPI_REGISTER"], os.environ["KESTRANE_WINE_PREFIX"],
                    os.environ["KESTRANE_SENSORAPI_FAKE"], "32" if test_windows.EMULATED else "64"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, timeout=300)


class SensorApiProgram(WineProgram):
    """kestrane.exe with the default Sensor.dll, and the driver's script and log in a folder of its own."""

    def __init__(self, test, display, first):
        self.driver = Path(tempfile.mkdtemp(prefix="kestrane-e2e-sensorapi-"))
        test.addCleanup(shutil.rmtree, self.driver, ignore_errors=True)
        self.log = self.driver / "driver.log"
        self.set(first)
        super().__init__(test, display, sensor=os.environ["KESTRANE_WINDOWS_SENSOR"], environment={
            "KESTRANE_SENSORAPI_SCRIPT": windows_path(self.driver / "sensor.script"),
            "KESTRANE_SENSORAPI_LOG": windows_path(self.log)})

    def set(self, line):
        """Puts a new script in place whole, so the driver never reads half of one."""
        partial = self.driver / "sensor.script.new"
        partial.write_text(line + "\n")
        os.replace(partial, self.driver / "sensor.script")

    def hold(self, offset, origin, what):
        """The window stays at `offset` from `origin` for a while, and no box shows."""
        deadline = time.monotonic() + HOLD
        while time.monotonic() < deadline:
            self.alive()
            x, y = self.position()
            if (x - origin[0], y - origin[1]) != offset:
                raise AssertionError(f"{what}: the window went to {(x - origin[0], y - origin[1])}, "
                                     f"expected it to stay at {offset}")
            time.sleep(harness.POLL)
        self.test.assertEqual(self.windows("DIALOG"), [], f"{what}: a box showed")

    def reach(self, offset, origin, what):
        self.wait(lambda: (lambda x, y: (x - origin[0], y - origin[1]))(*self.position()) == offset,
                  lambda: f"{what}: the window to stand at {offset}; it stands at {self.position()} from {origin}")


class SensorApi(WineTest):
    """The window under the Sensor API's accelerometer."""

    def start_with(self, first):
        return SensorApiProgram(self, self.display, first)

    def end(self, program):
        """Quits: exit code 0 and no box. Returns how the driver left the process: "unloaded" when the
        library's thread ended and let go of it, "process-end" when it still held it at the end."""
        program.menu("q")
        self.assertEqual(program.ended(), 0)
        self.assertEqual(program.box_texts(), [])
        log = program.log.read_text() if program.log.exists() else ""
        self.assertRegex(log, r"^(unloaded|process-end) objects \d+ reports \d+\n$", "the driver's one farewell")
        return log

    def test_the_window_follows_the_tilt_through_failing_and_unplugged_sensors(self):
        program = self.start_with("ok 0 0 1")
        origin = program.position()
        # Each step: what the sensor does, then where the window stands. A failing read leaves the
        # window where it was; the next good one moves it. x drives the horizontal, y the vertical:
        # 0.1 g is 100 milli-g, ⌊√400⌋ = 20 pixels; 0.025 g gives 10.
        steps = [
            ("ok 0.1 0.025 1", (20, 10)),
            ("fail 80004005", None),          # a report that fails
            ("ok 0.225 -0.004 0.9", (30, 4)),
            ("r4 0.5 0.5 1", (44, 44)),       # VT_R4, as current drivers report
            ("ok -0.009 0.144 1", (6, 24)),
            ("empty", None),                  # no sample now
            ("ok 0.4 0.4 1", (40, 40)),
            ("denied", None),                 # access denied
            ("ok 0.4 -0.064 1", (40, 16)),
            ("gone", None),                   # unplugged, then plugged in again
            ("ok 0 0 1", (0, 0)),
        ]
        where = (0, 0)
        for line, offset in steps:
            program.set(line)
            if offset is None:
                program.hold(where, origin, line)
            else:
                program.reach(offset, origin, line)
                where = offset
        # The reading thread ends with the process here: the library learns nothing of the program's
        # release while that thread holds it.
        self.end(program)

    def test_a_sensor_starting_up_gives_the_zero_point_with_its_first_real_sample(self):
        # Its first reports are empty, then it reports a 1 g tilt: the window takes that as its zero
        # point instead of rest, so it does not jump 63 pixels when the sensor starts delivering.
        program = self.start_with("starting 5 1 0 1")
        origin = program.position()
        program.hold((0, 0), origin, "the first real sample is the zero point")
        program.set("r4 1.1 0 1")
        program.reach((20, 0), origin, "a tilt from there")
        self.end(program)

    def test_a_sensor_missing_at_start_up_tilts_the_window_from_rest_once_plugged_in(self):
        # Without a sensor the library reports rest, so the zero point is rest: the window stays, and a
        # sensor plugged in later moves it by its tilt (0.1 g right: 20 pixels; 0.025 g: 10).
        program = self.start_with("gone")
        origin = program.position()
        program.hold((0, 0), origin, "no sensor")
        program.set("ok 0.1 0.025 1")
        program.reach((20, 10), origin, "a sensor plugged in after the start")
        self.end(program)

if __name__ == "__main__":
    harness.main()
