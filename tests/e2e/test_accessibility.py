"""The text area as a screen reader reads it: the real program on a private AT-SPI bus, typed into with
xdotool, read back through pyatspi (the text, the caret, the selection, rows, and the changes it
announces).

Each test class gets a private D-Bus session bus with the accessibility bus and its registry on it;
the program and this process both use it. Without a way to start that bus the tests are skipped (under CI,
which must run them, they fail).
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import harness
from harness import DisplayTest, TIMEOUT, wait_for

SHIFT_JIS = "ja_JP.SJIS"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def end_group(process):
    """Ends a process started in a session of its own, with whatever it started in turn."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        except ProcessLookupError:
            pass


class AccessibilityBus:
    """A D-Bus session bus of its own, with the accessibility bus launcher (which starts the AT-SPI
    bus and, on demand, its registry) on it."""

    def __init__(self, folder, display):
        self.processes = []
        for tool in ("dbus-daemon", "dbus-send"):
            if not shutil.which(tool):
                harness.cannot_run_here(f"{tool} is missing (Debian: dbus-daemon, dbus-bin)")
        if not os.access(BUS_LAUNCHER, os.X_OK):
            harness.cannot_run_here(f"{BUS_LAUNCHER} is missing (Debian: at-spi2-core)")
        home = Path(folder) / "bus-home"
        runtime = Path(folder) / "bus-runtime"
        for d in (home, runtime):
            d.mkdir(mode=0o700)
        self.env = {"PATH": display.env["PATH"], "DISPLAY": display.name, "HOME": str(home),
                    "XDG_RUNTIME_DIR": str(runtime)}
        try:
            bus = harness.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
            self.processes.append(bus)
            address = bus.stdout.readline().decode().strip()
            if not address:
                harness.cannot_run_here("the D-Bus session bus did not start")
            self.env["DBUS_SESSION_BUS_ADDRESS"] = address
            self.processes.append(harness.spawn([BUS_LAUNCHER, "--launch-immediately"], self.env,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                start_new_session=True))
            try:
                wait_for(self._answers, "the accessibility bus to start", timeout=TIMEOUT / 2)
            except AssertionError as e:
                harness.cannot_run_here(str(e))
        except BaseException:
            self.close()
            raise

    def _answers(self):
        result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                 "org.a11y.Bus.GetAddress"], env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=TIMEOUT)
        return result.returncode == 0 and "unix:" in result.stdout

    def close(self):
        for process in reversed(self.processes):
            end_group(process)
            if process.stdout:
                process.stdout.close()
        self.processes.clear()


class AccessibleTest(DisplayTest):
    """Starts the bus, then connects this process to it through pyatspi and listens for the
    program's text events."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder = tempfile.mkdtemp(prefix="kestrane-e2e-atspi-")
        cls.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
        cls.bus = AccessibilityBus(folder, cls.display)
        cls.addClassCleanup(cls.bus.close)
        # pyatspi finds the bus through the environment when it first connects, which is here.
        os.environ.update(cls.bus.env)
        try:
            import pyatspi
            from gi.repository import GLib
        except ImportError as e:
            harness.cannot_run_here(f"pyatspi cannot be imported ({e}; Debian: python3-pyatspi)")
        cls.pyatspi = pyatspi
        cls.context = GLib.MainContext.default()
        cls.events = []
        pyatspi.Registry.registerEventListener(cls._heard, "object:text-changed:insert", "object:text-changed:delete",
                                               "object:text-caret-moved", "object:text-selection-changed")

    @classmethod
    def _heard(cls, event):
        cls.events.append((event.type, event.detail1, event.any_data))

    def setUp(self):
        self.events.clear()

    def pump(self):
        """Lets this process take in what arrived from the bus (the events)."""
        while self.context.iteration(False):
            pass

    def start_program(self, **kwargs):
        environment = dict(self.bus.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        del environment["PATH"], environment["HOME"], environment["XDG_RUNTIME_DIR"]
        return self.start(environment=environment, **kwargs)

    def text_object(self, program):
        """The program's application on the bus, and in it the one object with the role of text."""
        pyatspi = self.pyatspi

        def application():
            desktop = pyatspi.Registry.getDesktop(0)
            return next((a for a in desktop if a is not None and a.get_process_id() == program.pid), None)

        app = program.wait(application, "the program's application on the accessibility bus")

        def find(node, depth=0):
            if node.getRole() == pyatspi.ROLE_TEXT:
                return node
            for child in (node if depth < 12 else []):
                found = find(child, depth + 1) if child is not None else None
                if found is not None:
                    return found
            return None

        node = program.wait(lambda: find(app), "an object with the role of text in the program")
        states = node.getState()
        for state in (pyatspi.STATE_EDITABLE, pyatspi.STATE_MULTI_LINE, pyatspi.STATE_FOCUSABLE):
            self.assertTrue(states.contains(state), f"the text object is not {state}")
        return node, node.queryText()

    def wait_text(self, program, text, expected):
        program.wait(lambda: text.getText(0, -1) == expected,
                     lambda: f"the text to read {expected!r}; it reads {text.getText(0, -1)!r}")

    def wait_caret(self, program, text, expected):
        program.wait(lambda: text.caretOffset == expected,
                     lambda: f"the caret at {expected}; it is at {text.caretOffset}")

    def wait_selection(self, program, text, expected):
        def selection():
            return tuple(text.getSelection(0)) if text.getNSelections() == 1 else None
        program.wait(lambda: selection() == expected,
                     lambda: f"the selection {expected}; it is {selection()}")

    def wait_event(self, kind, offset, data=None):
        """Waits for an event of the program's: "text-changed:insert" at an offset with its text,
        "text-caret-moved" to an offset, and so on."""
        def heard():
            self.pump()
            return any(e[0] == f"object:{kind}" and e[1] == offset and (data is None or e[2] == data)
                       for e in self.events)
        wait_for(heard, lambda: f"{kind} at {offset} {data or ''}; heard {self.events[-8:]}")


class TypedText(AccessibleTest):

    def test_text_caret_selection_rows_and_changes(self):
        program = self.start_program()
        node, text = self.text_object(program)
        self.assertEqual(text.characterCount, 0)

        program.type("hello world")
        self.wait_text(program, text, "hello world")
        program.wait(lambda: node.getState().contains(self.pyatspi.STATE_FOCUSED), "the text object to have the focus")
        self.assertEqual(text.caretOffset, 11)
        self.wait_event("text-changed:insert", 10, "d")

        self.pump()
        self.events.clear()
        program.key("Home")
        self.wait_caret(program, text, 0)
        self.wait_event("text-caret-moved", 0)
        program.key("Right", "Right", "shift+Right", "shift+Right", "shift+Right")
        self.wait_selection(program, text, (2, 5))
        self.wait_event("text-selection-changed", 0)
        self.assertEqual(text.caretOffset, 5)
        self.assertEqual(text.getText(2, 5), "llo")
        program.key("End")
        self.wait_caret(program, text, 11)
        self.assertEqual(text.getNSelections(), 0)

        # A line break is one character; each paragraph a line of its own, with its break.
        program.key("Return")
        program.type("second")
        self.wait_text(program, text, "hello world\nsecond")
        self.wait_caret(program, text, 18)
        self.wait_event("text-changed:insert", 11, "\n")
        self.assertEqual(text.getTextAtOffset(3, self.pyatspi.TEXT_BOUNDARY_LINE_START), ("hello world\n", 0, 12))
        self.assertEqual(text.getTextAtOffset(14, self.pyatspi.TEXT_BOUNDARY_LINE_START), ("second", 12, 18))
        self.assertEqual(text.getTextAtOffset(14, self.pyatspi.TEXT_BOUNDARY_WORD_START)[0], "second")
        program.key("Left", "Left", "Left", "BackSpace")
        self.wait_text(program, text, "hello world\nseond")
        self.wait_event("text-changed:delete", 14, "c")
        self.wait_caret(program, text, 14)

        # Where a character stands on the screen, and back.
        x, y, width, height = text.getCharacterExtents(1, self.pyatspi.DESKTOP_COORDS)
        self.assertGreater(width, 0)
        self.assertGreater(height, 0)
        self.assertEqual(text.getOffsetAtPoint(x + width // 2, y + height // 2, self.pyatspi.DESKTOP_COORDS), 1)
        self.quit(program)


class JapaneseText(AccessibleTest):
    """Offsets count characters, not the code page's bytes."""

    @classmethod
    def setUpClass(cls):
        locales = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().split()
        if SHIFT_JIS.lower() not in locales:
            raise AssertionError(f"the locale {SHIFT_JIS} is missing: scripts/install-deps.sh generates it")
        super().setUpClass()

    def test_text_and_offsets_in_code_page_932(self):
        program = self.start_program(locale=SHIFT_JIS)
        _, text = self.text_object(program)
        program.type("abc")
        self.wait_text(program, text, "abc")
        program.type("日本語テキスト")
        self.wait_text(program, text, "abc日本語テキスト")
        self.wait_caret(program, text, 10)
        self.wait_event("text-changed:insert", 3, "日本語テキスト")
        program.key("Left", "shift+Left", "shift+Left")
        self.wait_selection(program, text, (7, 9))
        self.assertEqual(text.caretOffset, 7)
        self.assertEqual(text.getText(7, 9), "キス")
        self.assertEqual(text.getTextAtOffset(4, self.pyatspi.TEXT_BOUNDARY_CHAR), ("本", 4, 5))
        # Typing over the selection is told as the text removed, then the text put in its place.
        program.type("x")
        self.wait_text(program, text, "abc日本語テxト")
        self.wait_event("text-changed:delete", 7, "キス")
        self.wait_event("text-changed:insert", 7, "x")
        self.quit(program)

    def test_words_of_japanese_text(self):
        program = self.start_program(locale=SHIFT_JIS)
        _, text = self.text_object(program)
        program.type("日本語のテキスト")
        self.wait_text(program, text, "日本語のテキスト")
        word = self.pyatspi.TEXT_BOUNDARY_WORD_START
        self.assertEqual(text.getTextAtOffset(0, word), ("日本語", 0, 3))
        self.assertEqual(text.getTextAfterOffset(0, word), ("の", 3, 4))
        self.assertEqual(text.getTextAtOffset(8, word), ("テキスト", 4, 8))
        self.quit(program)


class HostileClient(AccessibleTest):
    """Requests that any program on the accessibility bus may send, with hostile arguments: each is
    answered at once (a hang would time the call out), and the text holds exactly what the edits
    asked for, which Save writes."""

    def test_boundaries_extents_and_inserts(self):
        pyatspi = self.pyatspi
        program = self.start_program()
        node, text = self.text_object(program)
        program.type("hello world")
        self.wait_text(program, text, "hello world")

        sentence, word = pyatspi.TEXT_BOUNDARY_SENTENCE_START, pyatspi.TEXT_BOUNDARY_WORD_START
        for offset in (11, -1):
            self.assertEqual(text.getTextAtOffset(offset, sentence), ("hello world", 0, 11))
            self.assertEqual(text.getTextAtOffset(offset, word), ("world", 6, 11))
        self.assertEqual(text.getTextBeforeOffset(6, word), (" ", 5, 6))
        self.assertEqual(text.getTextAtOffset(-2**31, pyatspi.TEXT_BOUNDARY_CHAR), ("h", 0, 1))

        coords = pyatspi.DESKTOP_COORDS
        whole = tuple(text.getRangeExtents(0, 11, coords))
        self.assertGreater(whole[2], 0)
        for start, end in ((0, 10**7), (0, 2**31 - 1), (-2**31, 2**31 - 1)):
            self.assertEqual(tuple(text.getRangeExtents(start, end, coords)), whole, (start, end))
        for start, end in ((-2**31, 0), (2**31 - 1, 0), (7, 3)):
            self.assertEqual(tuple(text.getRangeExtents(start, end, coords))[2:], (0, 0), (start, end))

        editable = node.queryEditableText()
        editable.insertText(1, "SHORT", 200)
        self.wait_text(program, text, "hSHORTello world")
        editable.insertText(2**31 - 1, "!", 2**31 - 1)
        self.wait_text(program, text, "hSHORTello world!")
        editable.insertText(-2**31, "日本", 1)
        self.wait_text(program, text, "日hSHORTello world!")
        saved = program.files / "inserted.txt"
        program.save(saved)
        self.assertFileBytes(saved, "日hSHORTello world!".encode(), program)

        # Actions by any index, and any value for the parts that have one (the scroll bars): refused
        # or done, the text stays.
        def refused_or_done(call):
            try:
                call()
            except Exception:  # an error reply is an answer too
                pass
        action = node.queryAction()
        for index in (-1, -2**31, 2**31 - 1, action.nActions):
            refused_or_done(lambda: action.doAction(index))
            refused_or_done(lambda: action.getName(index))
        for child in node:
            value = child.queryValue() if child is not None and "Value" in child.get_interfaces() else None
            for number in (-1e300, 1e300, float("nan"), 2**31):
                if value is not None:
                    refused_or_done(lambda: setattr(value, "currentValue", number))
        self.assertEqual(text.getText(0, -1), "日hSHORTello world!")

        # Words of a Japanese text in UTF-8 (the Shift-JIS case is with JapaneseText).
        program.key("ctrl+a")
        program.type("日本語のテキスト")
        self.wait_text(program, text, "日本語のテキスト")
        self.assertEqual(text.getTextAtOffset(0, word), ("日本語", 0, 3))
        self.assertEqual(text.getTextAtOffset(8, sentence), ("日本語のテキスト", 0, 8))
        self.quit(program)


class MismatchedRequests(AccessibleTest):
    """Requests that do not match their method, sent as raw D-Bus messages as any program on the bus
    may: every method of every interface the text object and its parts declare, with no arguments,
    too few, too many and each argument of a wrong type, and the property requests likewise. Each
    gets an error reply at once; the program still answers and its text is as it was."""

    REPLY_MS = 10000
    # A value of each type the interfaces take, a type unlike it, and one of the same size.
    SAMPLE = {"i": 7, "u": 7, "s": "x", "b": True, "d": 1.5, "o": "/", "v": None}
    UNLIKE = {"i": "s", "u": "s", "s": "i", "b": "s", "d": "s", "o": "i", "v": "i"}
    NEAR = {"i": "u", "u": "i", "s": "o"}

    def connect(self):
        from gi.repository import Gio, GLib
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        session = Gio.DBusConnection.new_for_address_sync(self.bus.env["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, self.REPLY_MS, None).unpack()[0]
        return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def value(self, code):
        from gi.repository import GLib
        return GLib.Variant("i", 1) if code == "v" else self.SAMPLE[code]

    def send(self, connection, name, path, interface, member, codes):
        """Sends the request; returns the name of the D-Bus error it got, or None for a reply."""
        from gi.repository import Gio, GLib
        arguments = GLib.Variant("(" + "".join(codes) + ")", tuple(self.value(c) for c in codes))
        try:
            connection.call_sync(name, path, interface, member, arguments, None, Gio.DBusCallFlags.NONE,
                                 self.REPLY_MS, None)
            return None
        except GLib.Error as e:
            remote = Gio.DBusError.get_remote_error(e)
            self.assertIsNotNone(remote, f"{interface}.{member}({''.join(codes)}): not answered: {e.message}")
            return remote

    def mismatches(self, signature):
        """(what, argument types) for each way of getting `signature` wrong."""
        codes = list(signature)
        rows = [("too many", codes + ["i"])]
        if codes:
            rows.append(("none", []))
        if len(codes) > 1:
            rows.append(("too few", codes[:-1]))
        for i, code in enumerate(codes):
            rows.append((f"argument {i} unlike", codes[:i] + [self.UNLIKE[code]] + codes[i + 1:]))
            if code in self.NEAR:
                rows.append((f"argument {i} near", codes[:i] + [self.NEAR[code]] + codes[i + 1:]))
        return rows

    def declared(self, connection, name, path):
        """{(interface, method): signature of its arguments} of the object's accessibility interfaces, by
        its own introspection (the bus library answers the standard ones itself)."""
        from gi.repository import Gio, GLib
        text = connection.call_sync(name, path, "org.freedesktop.DBus.Introspectable", "Introspect", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, self.REPLY_MS, None).unpack()[0]
        methods = {}
        for interface in ElementTree.fromstring(text).iter("interface"):
            if not interface.get("name").startswith("org.a11y.atspi."):
                continue
            for method in interface.iter("method"):
                methods[(interface.get("name"), method.get("name"))] = "".join(
                    a.get("type") for a in method.iter("arg") if a.get("direction", "in") == "in")
        return methods

    def test_every_method_with_arguments_that_do_not_match(self):
        from gi.repository import Gio, GLib
        program = self.start_program()
        node, text = self.text_object(program)
        program.type("keep me")
        self.wait_text(program, text, "keep me")
        connection = self.connect()
        name = node.app.bus_name
        objects = [node.path] + [child.path for child in node if child is not None]

        methods = self.declared(connection, name, node.path)
        interfaces = {interface for interface, _ in methods}
        for expected in ("Accessible", "Component", "Text", "EditableText"):
            self.assertIn(f"org.a11y.atspi.{expected}", interfaces)
        # The requests that once ended the program.
        for interface, method in (("Text", "GetText"), ("EditableText", "DeleteText"), ("Component", "GetExtents"),
                                  ("Accessible", "GetChildAtIndex"), ("Text", "SetCaretOffset"),
                                  ("Text", "GetCharacterExtents"), ("EditableText", "SetTextContents")):
            self.assertIn((f"org.a11y.atspi.{interface}", method), methods)

        properties = "org.freedesktop.DBus.Properties"
        sent = 0
        for path in objects:
            table = self.declared(connection, name, path)
            # Answered by the toolkit without being declared.
            table[("org.a11y.atspi.Accessible", "GetInterfaces")] = ""
            for (interface, method), signature in sorted(table.items()):
                for what, codes in self.mismatches(signature):
                    self.assertEqual(self.send(connection, name, path, interface, method, codes),
                                     "org.freedesktop.DBus.Error.InvalidArgs", f"{path} {interface}.{method}, {what}")
                    sent += 1
            for what, member, codes in (("Get, none", "Get", []), ("Get, too few", "Get", ["s"]),
                                        ("Get, too many", "Get", ["s", "s", "s"]), ("Get, unlike", "Get", ["i", "i"]),
                                        ("Set, too few", "Set", ["s", "s"]), ("Set, unlike", "Set", ["s", "s", "i"])):
                self.assertEqual(self.send(connection, name, path, properties, member, codes),
                                 "org.freedesktop.DBus.Error.InvalidArgs", f"{path} {what}")
            program.alive()
            self.assertEqual(text.getText(0, -1), "keep me", path)

        # Property requests that name a method, or no property at all, or all of them at once.
        self.assertEqual(self.send(connection, name, node.path, properties, "GetAll", ["s"]),
                         "org.freedesktop.DBus.Error.NotSupported")
        for interface, member in (("Text", "RangeExtents"), ("Text", "CharacterExtents"), ("Accessible", "ChildAtIndex")):
            with self.assertRaises(GLib.Error, msg=f"Get of {member}") as caught:
                connection.call_sync(name, node.path, properties, "Get",
                                     GLib.Variant("(ss)", (f"org.a11y.atspi.{interface}", member)), None,
                                     Gio.DBusCallFlags.NONE, self.REPLY_MS, None)
            self.assertEqual(Gio.DBusError.get_remote_error(caught.exception),
                             "org.freedesktop.DBus.Error.UnknownProperty", member)
        with self.assertRaises(GLib.Error) as caught:
            connection.call_sync(name, node.path, properties, "Set",
                                 GLib.Variant("(ssv)", ("org.a11y.atspi.Text", "CaretOffset", GLib.Variant("i", 0))),
                                 None, Gio.DBusCallFlags.NONE, self.REPLY_MS, None)
        self.assertEqual(Gio.DBusError.get_remote_error(caught.exception), "org.freedesktop.DBus.Error.PropertyReadOnly")

        # Well-formed requests still work: a property, a read, an edit.
        self.assertGreater(sent, 100)
        count = connection.call_sync(name, node.path, properties, "Get",
                                     GLib.Variant("(ss)", ("org.a11y.atspi.Text", "CharacterCount")), None,
                                     Gio.DBusCallFlags.NONE, self.REPLY_MS, None).unpack()[0]
        self.assertEqual(count, 7)
        self.assertEqual(text.getText(0, -1), "keep me")
        node.queryEditableText().deleteText(4, 7)
        self.wait_text(program, text, "keep")
        # Ended as Quit ends it, without the menu's slow first opening after a pyatspi session.
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait_exit(), 0, program.printed())


if __name__ == "__main__":
    harness.main()
