"""Every way out ends with exit code 0 and prints nothing: signals that ask the program to end, a
display that goes away; and the error box shows its message as it stands."""

import os
import signal
import shutil
import tempfile
import unittest

import harness
from harness import DisplayTest, TITLE

QUIT_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)

# The program keeps a signal ignored that it was started with ignored (as nohup wants), and a test
# runner started in the background may ignore SIGINT: the program under test gets them as a session
# would send them.
for _sig in QUIT_SIGNALS:
    if signal.getsignal(_sig) == signal.SIG_IGN:
        signal.signal(_sig, signal.SIG_DFL)


def moving_script(ticks=4000):
    """A scripted sensor that moves the window on every tick, so the display is talked to all along."""
    lines = ["1 1 0 0", "1 1 0 0"] + [("1 1 400 400" if i % 2 else "1 1 0 0") for i in range(ticks)]
    return "\n".join(lines) + "\n"


class Signals(DisplayTest):

    def assert_ends_cleanly(self, program, sig, where):
        os.kill(program.pid, sig)
        self.assertEqual(program.wait_exit(), 0, f"{sig.name} {where}: {program.printed()}")
        self.assertEqual(program.printed(), "", f"{sig.name} {where}")

    def test_each_signal_ends_the_program_at_rest_and_inside_a_dialog(self):
        for sig in QUIT_SIGNALS:
            with self.subTest(signal=sig.name, where="at rest"):
                program = self.start(sensor="scripted")
                program.main_window()
                self.assert_ends_cleanly(program, sig, "at rest")
            with self.subTest(signal=sig.name, where="Open dialog"):
                program = self.start(sensor="scripted")
                program.menu("o")
                program.dialog("Open")
                self.assert_ends_cleanly(program, sig, "with the Open dialog open")

    def test_a_signal_closes_an_error_box_at_start_up_and_while_running(self):
        with self.subTest(where="start-up"):
            program = self.start(sensor="scripted", script="1 1 0 0 throw\n")
            program.error_box()
            self.assert_ends_cleanly(program, signal.SIGHUP, "with the start-up error box open")
        with self.subTest(where="running"):
            program = self.start(sensor="scripted")
            program.open(program.files / "missing.txt")
            program.error_box()
            self.assert_ends_cleanly(program, signal.SIGTERM, "with an error box open")

    def test_a_signal_during_save_lets_it_finish_or_keeps_the_old_file(self):
        program = self.start(sensor="scripted")
        big = program.files / "big.txt"
        line = b"0123456789" * 8 + b"\r\n"
        content = line * (16 * 1024 * 1024 // len(line))
        big.write_bytes(content)
        target = program.files / "saved.txt"
        target.write_bytes(b"old")
        program.open(big)
        program.save(target)
        self.assert_ends_cleanly(program, signal.SIGTERM, "right after Save was chosen")
        saved = target.read_bytes()
        self.assertTrue(saved in (content, b"old"), f"the file holds {len(saved)} bytes, neither old nor new")
        self.assertEqual(sorted(p.name for p in program.files.iterdir()), ["big.txt", "saved.txt"],
                         "a temporary file was left")


class LostDisplay(unittest.TestCase):
    """Each test a display of its own, since it ends it."""

    def test_the_display_going_away_ends_the_program_with_0(self):
        for where in ("window moving", "error box open"):
            with self.subTest(where=where):
                folder = tempfile.mkdtemp(prefix="kestrane-e2e-display-")
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                display = harness.Display(folder)
                self.addCleanup(display.close)
                program = harness.Program(self, display, sensor="scripted", script=moving_script())
                program.main_window()
                if where == "error box open":
                    program.open(program.files / "missing.txt")
                    program.error_box()
                xvfb = display.processes[0]
                harness.end(xvfb)
                self.assertEqual(program.wait_exit(), 0, program.printed())
                self.assertEqual(program.printed(), "")


class ErrorBoxText(DisplayTest):

    def test_markup_and_line_breaks_show_as_they_stand(self):
        # The calibration read throws a std::runtime_error whose text holds markup, CR LF and LF.
        program = self.start(sensor="scripted", script="1 1 0 0 throw-markup\n")
        box = program.error_box()
        # What the box shows, its first line as the mouse selects it; and the whole text, copied.
        program.assert_box_text(box, "<b>bold</b> & <i>no</i>\n")
        rule = "-" * 27 + "\n"
        self.assertEqual(harness.copied_box(program, box),
                         f"{rule}{TITLE}\n{rule}<b>bold</b> & <i>no</i>\nsecond line\nthird line.\n{rule}OK\n{rule}")
        program.dismiss(box)
        self.assertEqual(program.wait_exit(), 0)
        self.assertEqual(program.printed(), "")


@unittest.skipIf(os.environ.get("KESTRANE_SANITIZED") == "1",
                 "the address sanitizer keeps a heap of its own, which reports the double free itself")
class CorruptedHeap(DisplayTest):

    def test_a_library_that_frees_a_block_twice_ends_the_program_with_0(self):
        # The C library's heap check aborts on the 20th read while it holds the heap's lock: jumping out
        # of it would leave the next allocation anywhere waiting for ever. The program ends instead.
        program = self.start(sensor="scripted", script="2 1 0 0\n17 1 0 0\n1 1 0 0 double-free\n1 1 0 0\n")
        self.assertEqual(program.wait_exit(), 0, program.printed())
        self.assertIn("double free or corruption", program.printed())
        self.assertIn("the program ends", program.printed())


class LibraryThreadFault(DisplayTest):

    def test_a_fault_on_a_thread_the_library_started_ends_the_program_with_0(self):
        # The third read starts a thread of the library's that faults a moment later.
        program = self.start(sensor="scripted", script="2 1 0 0\n1 1 0 0 thread-segv\n1 1 0 0\n")
        self.assertEqual(program.wait_exit(), 0, program.printed())
        self.assertIn("a thread of the sensor library faulted", program.printed())


if __name__ == "__main__":
    harness.main()
