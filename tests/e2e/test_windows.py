"""The Windows program, kestrane.exe of either build, under wine64 on a private X display. The 32-bit
program runs in the same 64-bit prefix: Wine's 32-bit loader runs under qemu-user (EMULATED).

Wine's windows are X11 windows: xdotool finds them by the Wine process's id and reads their geometry,
as for the Linux program. All tests share one display and one Wine prefix of their own, whose desktop
process is started on that display (a prefix's desktop serves one display only). The error box's text
comes from Wine's trace of the boxes it shows (the box offers no copy of its text to X11).

Set by CTest: KESTRANE_WINDOWS_PROGRAM (kestrane.exe), KESTRANE_FIXTURE_SCRIPTED (the scripted
Sensor.dll), KESTRANE_HOSTILE (another program on the desktop, tests/e2e/HostileWindows.cpp), KESTRANE_WINE_RUN (scripts/wine-run.sh), KESTRANE_WINE_PREFIX (the prefix's folder) and
KESTRANE_WINDOWS_EMULATED (1 for the 32-bit build).
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness
from harness import DisplayTest, TITLE, wait_for
from test_window import PHASE, follow

# Ticks of 50 ms at rest before the first move: Wine takes a few seconds to show a window.
REST = 200

# The 32-bit program, run under emulation: every case holds there as well, so none is skipped.
EMULATED = os.environ.get("KESTRANE_WINDOWS_EMULATED") == "1"

_display = None


def setUpModule():
    global _display
    for variable in ("KESTRANE_WINDOWS_PROGRAM", "KESTRANE_FIXTURE_SCRIPTED", "KESTRANE_HOSTILE", "KESTRANE_WINE_RUN"):
        harness.required_path(variable)
    if not os.environ.get("KESTRANE_WINE_PREFIX"):
        raise unittest.SkipTest("KESTRANE_WINE_PREFIX is not set; run these tests through CTest")
    folder = tempfile.mkdtemp(prefix="kestrane-e2e-wine-")
    unittest.addModuleCleanup(shutil.rmtree, folder, ignore_errors=True)
    _display = harness.Display(folder)
    unittest.addModuleCleanup(_display.close)
    # Wine's own processes of the prefix end with the display they were started on.
    unittest.addModuleCleanup(stop_wine)
    stop_wine()
    # Boots the prefix if need be, and starts its server and desktop on this display.
    # The prefix's user folders are made for the HOME it is booted with, which must outlive it.
    subprocess.run(["bash", os.environ["KESTRANE_WINE_RUN"], os.environ["KESTRANE_WINE_PREFIX"]],
                   env={**os.environ, "DISPLAY": _display.name},
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   timeout=300)


def stop_wine():
    """Ends the prefix's Wine server and with it every Wine process of the prefix."""
    server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    subprocess.run([server, "-k"], env={**os.environ, "WINEPREFIX": os.environ["KESTRANE_WINE_PREFIX"]},
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def script(*steps, rest=REST):
    """A scripted sensor: the calibration read and the constructor's read at 0/0, a rest, then `steps`."""
    lines = ["1 1 0 0", "1 1 0 0", f"{rest} 1 0 0"] + [" ".join(map(str, step)) for step in steps]
    return "\n".join(lines) + "\n"


def windows_path(path):
    """A Unix path as Wine's drive Z: names it."""
    return "Z:" + str(path).replace("/", "\\")


def hostile(display, *arguments, output=None):
    """Starts the other program of the desktop (kestrane-hostile) in the prefix with `arguments`, its
    output going to the file `output`; returns its process."""
    command = ["bash", os.environ["KESTRANE_WINE_RUN"], os.environ["KESTRANE_WINE_PREFIX"],
               os.environ["KESTRANE_HOSTILE"], *arguments]
    with open(output or os.devnull, "wb") as log:
        return harness.spawn(command, {**os.environ, "DISPLAY": display.name}, stdout=log,
                             stderr=subprocess.DEVNULL)


def _unescape(text):
    """A string as Wine's trace writes it (debugstr_w: "\\5916" for U+5916) back as text."""
    return re.sub(r"\\([0-9a-fA-F]{4})|\\x([0-9a-fA-F]{2})|\\(.)",
                  lambda m: chr(int(m.group(1) or m.group(2), 16)) if m.group(1) or m.group(2) else
                  {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(3), m.group(3)), text)


class WineProgram(harness.Program):
    """A copy of kestrane.exe in a fresh folder, with the scripted Sensor.dll and its script beside it."""

    def __init__(self, test, display, script=None, locale="C.UTF-8", start=None, sensor=None, environment=None,
                 subfolder=None, prepare=None):
        """`start`: options of Wine's start command (such as "/max"), which then starts the program
        with the show command they give and waits for it. `sensor`: another Sensor.dll to copy;
        `environment`: variables added to the program's environment; `subfolder`: the path of the
        program's folder below the fresh one; `prepare`: called with the fresh folder before the start."""
        top = Path(tempfile.mkdtemp(prefix="kestrane-e2e-exe-"))
        test.addCleanup(shutil.rmtree, top, ignore_errors=True)
        self.top = top
        folder = top / subfolder if subfolder else top
        folder.mkdir(parents=True, exist_ok=True)
        program = folder / "kestrane.exe"
        shutil.copy2(os.environ["KESTRANE_WINDOWS_PROGRAM"], program)
        shutil.copy2(sensor or os.environ["KESTRANE_FIXTURE_SCRIPTED"], folder / "Sensor.dll")
        if script is not None:
            (folder / "Sensor.script").write_text(script)
        if prepare:
            prepare(top)
        launch = [str(program)] if start is None else ["start", *start.split(), "/wait", "/unix", str(program)]
        # The trace of every box the program shows, on standard error.
        command = ["env", "WINEDEBUG=-all,trace+msgbox", "bash", os.environ["KESTRANE_WINE_RUN"],
                   os.environ["KESTRANE_WINE_PREFIX"], *launch]
        super().__init__(test, display, locale=locale, command=command, environment=environment)
        # The system's dialogs have captions in the locale's language.
        self.captions = {"Open": "開く", "Save As": "名前を付けて保存"} if locale.startswith("ja_JP") else {}
        if start is not None or EMULATED:
            # The windows are the program's, a process of its own (Wine names it by its path), not
            # those of the start command, nor those of wine64, which hands a 32-bit program over.
            self.pid = wait_for(lambda: self._process_naming(top.name), "the program's process")

    def _process_naming(self, text):
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) != self.process.pid:
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        arguments = f.read().split(b"\0")
                    # An emulated program's command line names the emulator and Wine's loader first.
                    while len(arguments) > 1 and arguments[0].endswith((b"/qemu-i386", b"/wine")):
                        arguments.pop(0)
                    command = arguments[0]
                    if text.encode() in command and command.endswith(b"kestrane.exe"):
                        return int(entry)
                except OSError:
                    pass
        self.alive()
        return None

    def box_texts(self):
        """The texts of the boxes shown so far, in order."""
        return [_unescape(m) for m in re.findall(r'MSGBOX_OnInit L"(.*)"', self.printed())]

    def _open_menu(self):
        """Opens the File menu with Alt+F and returns its window: Wine's menus are windows without a
        name. Alt+F is pressed again when no menu opens for long."""
        main = self.main_window()
        self.wait(lambda: all(w.id == main.id for w in self.windows()), self._seen("the main window alone"))
        deadline = time.monotonic() + harness.TIMEOUT
        while True:
            self.activate(main)
            self.display.key("alt+f")
            retry = min(deadline, time.monotonic() + 10)
            while time.monotonic() < retry:
                popup = next((w for w in self.windows() if w.id != main.id and w.name == ""), None)
                if popup:
                    return popup
                time.sleep(harness.POLL)
            if time.monotonic() >= deadline:
                raise AssertionError(f"waited {harness.TIMEOUT:.0f} s in vain for the File menu to open on Alt+F")

    def choose_file(self, dialog_name, path):
        """Types a full path into the file dialog's name field (Alt+N) and confirms it with Enter. Keys
        sent the moment a dialog appears may go unseen, and the field cannot be read from outside:
        while the dialog stays open, the whole is done again."""
        dialog = self.dialog(self.captions.get(dialog_name, dialog_name))
        deadline = time.monotonic() + harness.TIMEOUT
        while True:
            self.activate(dialog)
            self.display.key("alt+n")
            self.display.key("ctrl+a")
            name = windows_path(path)
            if name.isascii():
                self.display.type(name)
            else:
                # Wine's X11 driver looks at another program's clipboard every 2 s (its
                # SELECTION_UPDATE_DELAY): a paste sooner may get what the clipboard held before.
                self.display.paste(name, settle=2.5)
            self.display.key("Return")
            try:
                wait_for(lambda: self.process.poll() is not None or all(w.id != dialog.id for w in self.windows()),
                         "the dialog to close", timeout=5)
                break
            except AssertionError:
                self.alive()
                if time.monotonic() > deadline:
                    raise AssertionError(f"the {dialog_name} dialog did not take {windows_path(path)!r}") from None
        self._keyboard = False

    def cancel(self, dialog_name):
        dialog = self.dialog(self.captions.get(dialog_name, dialog_name))
        self.activate(dialog)
        self.display.key("Escape")
        self.wait_closed(dialog)

    def dismiss(self, box):
        """Presses OK, the box's one button, which has the keyboard."""
        self.activate(box)
        self.display.key("Return")
        self.wait_closed(box)

    def ended(self):
        """Waits for the program to end and returns its exit code."""
        return self.wait_exit()


class WineTest(DisplayTest):
    """Tests on the module's display."""

    @classmethod
    def setUpClass(cls):
        cls.display = _display

    def start(self, **kwargs):
        return WineProgram(self, self.display, **kwargs)

    def quit(self, program):
        program.menu("q")
        self.assertEqual(program.ended(), 0)


class Moving(WineTest):
    """The window under the scripted sensor."""

    def test_the_first_tick_moves_the_window_by_the_displacement_and_rest_brings_it_back(self):
        # First axis 25 moves the window 10 down, second axis 4 moves it 4 right.
        program = self.start(script=script((PHASE, 1, 25, 4), (1, 1, 0, 0)))
        follow(program, [(0, 0), (4, 10), (0, 0)])
        self.quit(program)

    def test_faulting_and_throwing_reads_are_survived_without_a_move(self):
        # 20 down; then readings that would mean 4 right and 10 down come with each fault, or with a C++
        # exception of the library's own; then 20 right and back up.
        for actions in (("segv", "fpe", "overflow", "ill"), ("throw",)):
            with self.subTest(actions=actions):
                failures = [(PHASE, 1, 25, 4, action) for action in actions]
                program = self.start(script=script((PHASE, 1, 100, 0), *failures, (1, 1, 0, 100)))
                follow(program, [(0, 0), (0, 20), (20, 0)])
                self.assertEqual(program.windows("DIALOG"), [], "a failed read is no error to show")
                self.quit(program)
                self.assertEqual(program.box_texts(), [])

    def test_ticks_go_on_in_the_open_dialog_and_a_move_by_the_user_is_kept(self):
        # A longer rest: the Open dialog is to be up before the readings change.
        program = self.start(script=script((1, 1, 25, 4), rest=2 * REST))
        origin = program.position()
        program.menu("o")
        dialog = program.dialog("Open")
        self.assertEqual(program.position(), origin, "the window moved before the Open dialog was up")
        program.wait(lambda: program.position() == (origin[0] + 4, origin[1] + 10),
                     "the window to move while the Open dialog is open")
        program.cancel("Open")

        x, y = program.position()
        self.display.xdotool("windowmove", program.main_window().id, str(x + 50), str(y + 30))
        placed = program.wait(lambda: (where := program.position()) != (x, y) and where, "the user's move")
        # Twenty ticks with the same readings leave it there.
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            self.assertEqual(program.position(), placed)
            time.sleep(harness.POLL)
        self.quit(program)


    def test_ticks_go_on_while_the_error_box_is_open(self):
        # A longer rest: the box is to be up before the readings change.
        program = self.start(script=script((1, 1, 25, 4), rest=2 * REST))
        origin = program.position()
        missing = Path(tempfile.gettempdir()) / "kestrane-e2e-no-folder" / "missing.txt"
        program.open(missing)
        box = program.error_box()
        self.assertEqual(program.position(), origin, "the window moved before the error box was up")
        program.wait(lambda: program.position() == (origin[0] + 4, origin[1] + 10),
                     "the window to move while the error box is open")
        self.assertIn(box.id, [w.id for w in program.windows("DIALOG")])
        program.dismiss(box)
        self.assertEqual(program.box_texts(), [f"ファイル {windows_path(missing)} は開けません."])
        self.quit(program)

    def test_a_write_past_the_record_and_an_abort_are_survived_and_the_next_read_moves(self):
        # 20 down; then readings that would mean 4 right and 10 down come with a write 4 KiB past the
        # record and with an abort(); then 20 right and back up.
        failing = [(PHASE, 1, 25, 4, action) for action in ("overrun", "abort")]
        program = self.start(script=script((PHASE, 1, 100, 0), *failing, (1, 1, 0, 100)))
        follow(program, [(0, 0), (0, 20), (20, 0)])
        self.quit(program)
        self.assertEqual(program.box_texts(), [])


    def test_a_maximized_window_stays_so_and_restore_brings_it_back_moved_by_the_present_displacement(self):
        # At rest while the window is maximized, then 10 right and 10 down from there on.
        program = self.start(script=script((1, 1, 25, 25)))
        started = time.monotonic()
        main = program.main_window()
        origin = program.position()
        size = self.display.size(main.id)

        def maximized():
            state = self.display.run("xprop", "-id", main.id, "_NET_WM_STATE").stdout
            return "_NET_WM_STATE_MAXIMIZED_VERT" in state

        self.display.run("wmctrl", "-i", "-r", main.id, "-b", "add,maximized_vert,maximized_horz")
        program.wait(lambda: maximized() and self.display.size(main.id) != size, "the window to maximize")
        full = program.position()
        # Ticks start before the window shows: past the rest and a few seconds into the tilt, it has
        # stayed as it is.
        while time.monotonic() < started + REST * 0.05 + 6:
            self.assertTrue(maximized() and program.position() == full, "a tilt left the window maximized")
            time.sleep(0.1)
        self.display.run("wmctrl", "-i", "-r", main.id, "-b", "remove,maximized_vert,maximized_horz")
        expected = (origin[0] + 10, origin[1] + 10)
        program.wait(lambda: self.display.size(main.id) == size and program.position() == expected,
                     lambda: f"the window back at {size} at {expected}; it is {self.display.size(main.id)} "
                             f"at {program.position()}")
        self.quit(program)


class Documents(WineTest):
    """Open and Save through the system's dialogs."""

    def test_open_and_save_make_line_breaks_cr_lf_and_keep_undecodable_bytes(self):
        program = self.start(script=script())
        folder = Path(tempfile.mkdtemp(prefix="kestrane-e2e-docs-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        source = folder / "in.txt"
        # Lone LF, lone CR, CR LF; bytes no character of code page 1252 has; no final break.
        source.write_bytes(b"a\nb\rc\r\nd\x81\x8d\x8f\x90\x9d\xff")
        program.open(source)
        target = folder / "out.txt"
        program.save(target)
        self.assertFileBytes(target, b"a\r\nb\r\nc\r\nd\x81\x8d\x8f\x90\x9d\xff", program)
        self.assertEqual(source.read_bytes(), b"a\nb\rc\r\nd\x81\x8d\x8f\x90\x9d\xff", "Open changes no file")

        read_only = folder / "read-only.txt"
        read_only.write_bytes(b"old\r\n")
        read_only.chmod(0o444)
        program.save(read_only)
        box = program.error_box()
        program.wait(lambda: program.box_texts(), "the error box's text")
        # Code page 1252 has no Japanese characters; the box shows the message's own as Unicode.
        self.assertEqual(program.box_texts(), [f"ファイル {windows_path(read_only)} を作成できません."])
        program.dismiss(box)
        self.assertEqual(read_only.read_bytes(), b"old\r\n")
        self.assertEqual(sorted(os.listdir(folder)), ["in.txt", "out.txt", "read-only.txt"], "nothing left behind")
        self.quit(program)


class ShiftJisNames(WineTest):
    """Names whose last character has the byte of a backslash as its second byte, under code page 932."""

    # Path below a fresh folder ("/" between levels), and whether a file stands there before the Save.
    ROWS = [("表", False), ("ソ", True), ("能", False), ("十", True), ("表.txt", False), ("dirソ/表", True),
            ("能/十/表十", False)]

    def test_save_and_open_through_the_dialogs(self):
        program = self.start(script=script(), locale="ja_JP.SJIS")

        folder = Path(tempfile.mkdtemp(prefix="kestrane-e2e-names-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        text = "表示\r\n".encode("cp932")
        (folder / "in.txt").write_bytes(text)
        program.open(folder / "in.txt")
        for row, (path, exists) in enumerate(self.ROWS):
            with self.subTest(path=path):
                # Wine's Unix names are UTF-8 whatever the code page.
                file = folder / str(row) / path
                file.parent.mkdir(parents=True)
                if exists:
                    file.write_bytes(b"old")
                program.save(file)
                self.assertFileBytes(file, text, program)
                self.assertEqual(os.listdir(file.parent), [file.name], "nothing else in the file's folder")
                # The next row saves what this one opens.
                text = f"{row}: {path}\r\n".encode("cp932")
                file.write_bytes(text)
                program.open(file)
        program.save(folder / "out.txt")
        self.assertFileBytes(folder / "out.txt", text, program)
        self.assertEqual(program.box_texts(), [])
        self.quit(program)


class DialogNames(WineTest):
    """A name chosen in a dialog is that very name, or refused: never another file whose name the code
    page's look-alikes spell (the fullwidth backslash and the yen sign are backslashes to a best fit)."""

    # Locale, a look-alike of the backslash that its code page lacks, a name of characters it has.
    ROWS = [("C.UTF-8", "\uff3c", "café.txt"), ("C.UTF-8", "\u2215", "café.txt"), ("ja_JP.SJIS", "\u00a5", "元.txt")]

    def test_a_name_the_code_page_cannot_hold_exactly_is_refused_with_the_box(self):
        for locale, look_alike, own in self.ROWS:
            with self.subTest(locale=locale, look_alike=look_alike):
                program = self.start(script=script(), locale=locale)
                folder = Path(tempfile.mkdtemp(prefix="kestrane-e2e-alike-"))
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                (folder / "in").mkdir()
                (folder / "a").mkdir()
                (folder / "keep.txt").write_bytes(b"keep\r\n")
                (folder / "a" / "b.txt").write_bytes(b"another file\r\n")
                # The code page's own characters are taken as they are.
                (folder / own).write_bytes(b"kept\r\n")
                program.open(folder / own)
                self.assertEqual(program.box_texts(), [], "the name of the code page's own characters opens")

                # Wine's dialog takes "in\\.." away before the name reaches the program.
                program.save(f"{folder}/in/..{look_alike}keep.txt")
                program.dismiss(program.error_box())
                program.open(f"{folder}/a{look_alike}b.txt")
                program.dismiss(program.error_box())
                program.save(folder / "out.txt")
                self.assertFileBytes(folder / "out.txt", b"kept\r\n", program)

                self.assertEqual((folder / "keep.txt").read_bytes(), b"keep\r\n")
                self.assertEqual(sorted(os.listdir(folder)), sorted(["a", "in", "keep.txt", "out.txt", own]))
                shown = windows_path(folder)
                self.assertEqual(program.box_texts(), [f"ファイル {shown}?keep.txt を作成できません.",
                                                       f"ファイル {shown}\\a?b.txt は開けません."])
                self.quit(program)


class Hostile(WineTest):
    """What a library in the program, or another program on the desktop, may do to it."""

    def test_a_library_that_leaves_processor_state_or_a_faulting_thread_behind_is_survived(self):
        # 20 down; then readings from calls that return with the direction flag set (4 right, 10 down),
        # with every floating-point exception unmasked (20 right), and with a thread started that
        # faults (4 right, 10 down again); then back to rest. One program: each step's move shows
        # the program went on after the one before.
        steps = [(PHASE, 1, 100, 0), (PHASE, 1, 25, 4, "direction"), (PHASE, 1, 0, 100, "unmask"),
                 (PHASE, 1, 25, 4, "thread-fault"), (1, 1, 0, 0)]
        program = self.start(script=script(*steps))
        follow(program, [(0, 0), (0, 20), (4, 10), (20, 0), (4, 10), (0, 0)])
        self.quit(program)
        self.assertEqual(program.box_texts(), [])

    def test_the_library_beside_a_program_in_a_folder_the_code_page_cannot_name_is_that_one(self):
        # The program stands in "a＼b"; under code page 1252 a best fit names that folder "a\\b", where
        # another library lies, whose readings would move the window 10 right instead of 4 right,
        # 10 down.
        def plant(top):
            planted = top / "a" / "b"
            planted.mkdir(parents=True)
            shutil.copy2(os.environ["KESTRANE_FIXTURE_SCRIPTED"], planted / "Sensor.dll")
            (planted / "Sensor.script").write_text(script((1, 1, 0, 25)))

        program = self.start(script=script((1, 1, 25, 4)), subfolder="a\uff3cb", prepare=plant)
        follow(program, [(0, 0), (4, 10)])
        self.quit(program)

    def test_hidden_windows_ignore_what_another_program_posts_to_end_them(self):
        # A long rest: the other program is to have posted before the readings change.
        program = self.start(script=script((1, 1, 25, 4), rest=3 * REST))
        origin = program.position()
        poster = hostile(self.display, "post-end")
        self.assertEqual(poster.wait(harness.TIMEOUT), 0, "the hidden windows were found")
        # The timer's window still ticks, and the application window still owns the error box.
        program.wait(lambda: program.position() == (origin[0] + 4, origin[1] + 10), "the window to move")
        folder = Path(tempfile.mkdtemp(prefix="kestrane-e2e-posted-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        read_only = folder / "read-only.txt"
        read_only.write_bytes(b"old\r\n")
        read_only.chmod(0o444)
        program.save(read_only)
        program.dismiss(program.error_box())
        self.assertEqual(program.box_texts(), [f"ファイル {windows_path(read_only)} を作成できません."])
        self.quit(program)

    def test_a_clipboard_another_program_holds_gives_a_box_on_copy_cut_and_paste(self):
        program = self.start(script=script())
        program.type("kept")
        folder = Path(tempfile.mkdtemp(prefix="kestrane-e2e-clipboard-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        said = folder / "holder.log"
        stop = folder / "stop"
        holder = hostile(self.display, "hold-clipboard", windows_path(stop), output=said)
        self.addCleanup(harness.end, holder)
        wait_for(lambda: "held" in said.read_text() or holder.poll() is not None, "the other program to hold it")
        self.assertIn("held", said.read_text())
        for keys in (("ctrl+a", "ctrl+c"), ("ctrl+a", "ctrl+x"), ("End", "ctrl+v")):
            with self.subTest(keys=keys):
                program.key(*keys)
                program.dismiss(program.error_box())
        stop.touch()
        self.assertEqual(holder.wait(harness.TIMEOUT), 0)
        program.save(folder / "out.txt")
        self.assertFileBytes(folder / "out.txt", b"kept", program)
        self.assertEqual(program.box_texts(), ["クリップボードを開けません."] * 3)
        self.quit(program)


class Ending(WineTest):
    """How the program ends: always with exit code 0."""

    def test_a_throwing_calibration_shows_one_error_box_and_ends_with_0(self):
        # Under Shift-JIS (code page 932) the message keeps its Japanese words.
        program = self.start(script="1 1 0 0 throw\n", locale="ja_JP.SJIS")

        def only_the_box():
            windows = program.windows()
            self.assertFalse([w for w in windows if w.kind != "DIALOG"], "no other window may show")
            return windows

        box = program.wait(only_the_box, "the error box")[0]
        self.assertEqual(box.name, TITLE)
        program.dismiss(box)
        self.assertEqual(program.ended(), 0)
        # A 32-bit library's exception cannot leave it: its own C++ runtime aborts inside it.
        thrown = ("Abnormal termination in module 'Sensor.dll' (abort)"
                  if EMULATED
                  else "外部例外が発生しました ((anonymous namespace)::ScriptedFailure)")
        self.assertEqual(program.box_texts(), [thrown])

    def test_show_command_3_starts_the_window_maximised(self):
        program = self.start(script=script(), start="/max")
        main = program.main_window()
        state = self.display.run("xprop", "-id", main.id, "_NET_WM_STATE").stdout
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", state)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", state)
        program.menu("q")
        self.assertEqual(program.ended(), 0)

    def test_quit_alt_f4_and_the_close_box_end_with_0(self):
        for how in ("Quit", "Alt+F4", "close box"):
            with self.subTest(how=how):
                program = self.start(script=script())
                if how == "Quit":
                    program.menu("q")
                elif how == "Alt+F4":
                    program.await_keyboard()
                    program.activate(program.main_window())
                    self.display.key("alt+F4")
                else:
                    self.click_close_box(program)
                self.assertEqual(program.ended(), 0)
                self.assertEqual(program.box_texts(), [])

    def click_close_box(self, program):
        """Clicks the close box at the right end of openbox's title bar, which stands above the window
        (its frame's extents: left, right, top, bottom)."""
        main = program.main_window()
        info = self.display.run("xwininfo", "-id", main.id).stdout
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        width = int(re.search(r"Width:\s+(\d+)", info).group(1))
        extents = self.display.run("xprop", "-id", main.id, "_NET_FRAME_EXTENTS").stdout
        _, right, top, _ = map(int, re.findall(r"\d+", extents.split("=", 1)[1]))
        self.display.xdotool("mousemove", str(x + width + right - 10), str(y - top // 2), "click", "1")

if __name__ == "__main__":
    harness.main()
