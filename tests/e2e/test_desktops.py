"""The main window on the desktops people run, each started here headless: X11 window managers on Xvfb
(openbox, xfwm4, i3) and Wayland compositors through their XWayland server (mutter, kwin, sway). On each,
one program goes through a tilt and back to rest; where the desktop moves windows, also a tilt while
maximized and a way back the desktop cuts short, and the text stays put inside the window; where it
refuses (i3's tiled layout, sway, which places floating windows itself) the text inside the window moves
instead, and on i3 a floated window is moved again from where i3 put it.

Positions come from xdotool and are compared as moves only; where the text stands inside the window comes
from a picture of the window: the top-left corner of its dark pixels below the menu bar.
"""

import shutil
import subprocess
import time
import unittest

import harness
from harness import DisplayTest, POLL, TIMEOUT, wait_for

REST = (1000, 1000)
# Readings for the first axis (vertical) and the second (horizontal): 100 above rest is 20 pixels,
# 25 is 10.
TILT = (1100, 1025)
TILT_MOVE = (10, 20)


def moved(point, by):
    return point[0] + by[0], point[1] + by[1]


class DesktopTest(DisplayTest):
    desktop = None
    moves_windows = True

    @classmethod
    def setUpClass(cls):
        if cls.desktop is None:
            raise unittest.SkipTest("a base class")
        if not shutil.which("wmctrl"):
            harness.cannot_run_here("wmctrl is not installed (scripts/install-deps.sh installs it)")
        super().setUpClass()

    def text_corner(self, program):
        """Where the text's first dark pixel stands inside the window, right of the frame and below the
        menu bar; None while no text shows."""
        picture = subprocess.run(["import", "-window", program.main_window().id, "png:-"], env=self.display.env,
                                 capture_output=True, timeout=TIMEOUT).stdout
        box = subprocess.run(["convert", "png:-", "-crop", "700x300+4+22", "+repage", "-colorspace", "Gray",
                              "-threshold", "40%", "-format", "%@", "info:"], input=picture, capture_output=True,
                             timeout=TIMEOUT).stdout.decode()
        width, rest = box.split("x", 1)
        height, x, y = rest.split("+")
        if int(width) >= 700 or int(width) == 0:
            return None  # all white
        return int(x), int(y)

    def maximized(self, program):
        state = self.display.run("xprop", "-id", program.main_window().id, "_NET_WM_STATE").stdout
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state

    def wmctrl(self, program, action):
        self.display.run("wmctrl", "-i", "-r", program.main_window().id, "-b",
                         f"{action},maximized_vert,maximized_horz")

    def settled(self, program):
        """Where the window stands once it has stood still for a few ticks."""
        def still():
            where = program.position()
            time.sleep(0.3)
            return where if program.position() == where else None
        return program.wait(still, "the window to stand still")

    def stays(self, what, condition, seconds=0.6):
        """`condition` holds now and for a dozen ticks."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertTrue(condition(), what)
            time.sleep(POLL)

    def test_tilt_rest_maximize_and_a_way_back_kept_short(self):
        self.tilt_and_rest()

    def tilt_and_rest(self):
        """Starts the program, types two rows, and tilts it and brings it back to rest; where the desktop
        moves windows, also maximizes it (check_maximized) and keeps a way back short
        (check_way_back_kept_short). Returns the program."""
        program = self.start(sensor="simulator", readings=REST)
        main = program.main_window()
        # Keys sent while the program starts may go unseen: typed again until the text shows. Each time
        # the window is asked to take the keyboard first: xfwm4 keeps a window that a program started
        # from taking it by itself (its focus stealing prevention), and the desktop may say no at once.
        time.sleep(1)

        def typed():
            self.display.run("xdotool", "windowactivate", main.id, check=False)
            self.display.type("MM")
            time.sleep(0.5)
            return self.text_corner(program)
        program.wait(typed, "the typed text to show")
        # A second row, with the caret at its end: where it blinks changes no corner of the text.
        self.display.key("Return")
        self.display.type("MM")
        time.sleep(0.3)
        origin = program.position()
        text = self.text_corner(program)
        size = self.display.size(main.id)

        # A tilt and back to rest: the window moves, or where the desktop will not move it, the text.
        program.set_readings(*TILT)
        if self.moves_windows:
            program.wait(lambda: program.position() == moved(origin, TILT_MOVE), "the window to move")
            self.stays("the text stays put in the window", lambda: self.text_corner(program) == text)
        else:
            program.wait(lambda: self.text_corner(program) == moved(text, TILT_MOVE),
                         lambda: f"the text to move by {TILT_MOVE} from {text}; it stands at {self.text_corner(program)}")
            self.stays("the window stays put", lambda: program.position() == origin)
        program.set_readings(*REST)
        program.wait(lambda: program.position() == origin and self.text_corner(program) == text, "rest")

        if self.moves_windows:
            self.check_maximized(program, origin, size, text)
            self.check_way_back_kept_short(program, text)
        return program

    def check_way_back_kept_short(self, program, text):
        """Tilted, put by the user in the screen's corner, back at rest: the desktop may keep the window
        from going back past the edges. However far it went, the same tilt brings it back to where the
        user put it, and the text has not moved inside it (a window partly off the screen shows part of
        its text only, so it is looked at there)."""
        main = program.main_window()
        before = program.position()
        program.set_readings(*TILT)
        program.wait(lambda: program.position() == moved(before, TILT_MOVE), "the window to move")
        self.display.xdotool("windowmove", main.id, "0", "0")
        program.wait(lambda: program.position() != moved(before, TILT_MOVE), "the user's move")
        placed = self.settled(program)
        program.set_readings(*REST)
        time.sleep(0.6)
        after = program.position()
        self.assertTrue(placed[0] - TILT_MOVE[0] <= after[0] <= placed[0] and
                        placed[1] - TILT_MOVE[1] <= after[1] <= placed[1],
                        f"at rest the window went from {placed} to {after}")
        program.set_readings(*TILT)
        program.wait(lambda: program.position() == placed,
                     lambda: f"the window back at {placed}, where the user put it; it is at {program.position()}")
        self.assertEqual(self.text_corner(program), text)

    def check_maximized(self, program, origin, size, text):
        """Maximize, tilt, rest, tilt again, Restore: the window stays maximized throughout and comes back
        at its size, where it stood moved by the present displacement."""
        main = program.main_window()
        self.wmctrl(program, "add")
        program.wait(lambda: self.maximized(program) and self.display.size(main.id) != size, "the window to maximize")
        full = program.position()
        program.set_readings(*TILT)
        self.stays("a tilt leaves the window maximized where it is",
                   lambda: self.maximized(program) and program.position() == full)
        program.set_readings(1025, 1025)
        self.stays("and so does the next", lambda: self.maximized(program) and program.position() == full)
        self.wmctrl(program, "remove")
        program.wait(lambda: self.display.size(main.id) == size and program.position() == moved(origin, (10, 10)),
                     lambda: f"the window back at {size} at {moved(origin, (10, 10))}; it is "
                             f"{self.display.size(main.id)} at {program.position()}")
        self.assertEqual(self.text_corner(program), text)
        program.set_readings(*REST)
        program.wait(lambda: program.position() == origin, "the window back where it stood")


class Openbox(DesktopTest):
    desktop = "openbox"


class Xfwm4(DesktopTest):
    desktop = "xfwm4"


class Mutter(DesktopTest):
    desktop = "mutter"


class Kwin(DesktopTest):
    desktop = "kwin"


class I3(DesktopTest):
    """Tiled, the window is not moved: the text is. Floated, the window stands where i3 floats it, and a
    tilt moves the window again."""
    desktop = "i3"
    moves_windows = False

    def test_tilt_rest_maximize_and_a_way_back_kept_short(self):
        program = self.tilt_and_rest()
        text = self.text_corner(program)
        program.set_readings(*TILT)
        program.wait(lambda: self.text_corner(program) == moved(text, TILT_MOVE), "the text to move")
        tiled = program.position()
        self.display.run("i3-msg", f"[id={int(program.main_window().id)}] floating enable")
        program.wait(lambda: program.position() != tiled, "i3 to float the window")
        # Floated, it is moved again: by the tilt at once, and back by it at rest, to where i3 put it.
        program.wait(lambda: self.text_corner(program) == text, "the text back in its place")
        tilted = self.settled(program)
        floated = moved(tilted, (-TILT_MOVE[0], -TILT_MOVE[1]))
        program.set_readings(*REST)
        program.wait(lambda: program.position() == floated,
                     lambda: f"the window at {floated}, where i3 floated it; it is at {program.position()}")
        self.assertGreaterEqual(min(floated), 0, "on the screen")
        self.stays("at rest it stays there", lambda: program.position() == floated)
        self.assertEqual(self.text_corner(program), text)


class Sway(DesktopTest):
    desktop = "sway"
    moves_windows = False


if __name__ == "__main__":
    harness.main()
