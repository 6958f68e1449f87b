"""The text area with the mouse as on any X11 desktop: its context menu, and the primary selection."""

import subprocess

import harness
from harness import DisplayTest, end, spawn, wait_for

# Where the pointer goes in the main window: over the first row of text, and over the empty
# space below the text, left of the vertical bar and above the horizontal one.
FIRST_ROW = (40, 40)


def below_the_text(program):
    width, height = program.display.size(program.main_window().id)
    return width - 80, height - 60


class ContextMenu(DisplayTest):

    def open_menu(self, program, at):
        """Right-clicks at `at` in the main window and returns the menu's window."""
        main = program.main_window()
        program.activate(main)
        program.display.xdotool("mousemove", "--window", main.id, str(at[0]), str(at[1]), "click", "3")
        return program.wait(lambda: next((w for w in program.windows() if w.id != main.id), None),
                            "the context menu to open")

    def choose(self, program, at, access_key):
        menu = self.open_menu(program, at)
        program.display.key(access_key)
        program.wait_closed(menu)

    def test_items_act_on_the_text_by_their_access_keys(self):
        program = self.start()
        program.type("alpha beta")
        # Select All, then a right click inside the selection keeps it for Cut.
        self.choose(program, FIRST_ROW, "a")
        self.choose(program, FIRST_ROW, "t")
        wait_for(lambda: program.display.run("xclip", "-selection", "clipboard", "-o", check=False).stdout
                 == "alpha beta", "Cut to put the text on the clipboard")
        self.choose(program, FIRST_ROW, "p")
        program.type("!")
        # A right click below the text moves the caret to the text's end first.
        program.key("Home")
        self.choose(program, below_the_text(program), "p")
        saved = program.files / "menu.txt"
        program.save(saved)
        self.assertFileBytes(saved, b"alpha beta!alpha beta", program)
        self.choose(program, FIRST_ROW, "u")
        program.menu("s")
        program.take_offer("Save As", "menu.txt")
        self.assertFileBytes(saved, b"alpha beta!", program)
        self.quit(program)


class PrimarySelection(DisplayTest):

    def middle_click_below_the_text(self, program):
        main = program.main_window()
        program.activate(main)
        x, y = below_the_text(program)
        program.display.xdotool("mousemove", "--window", main.id, str(x), str(y), "click", "2")

    def test_a_selection_is_the_primary_selection_and_a_middle_click_pastes_it_with_its_bytes(self):
        # Bytes that do not decode in code page 932: shown as marks, offered to other programs as "?",
        # and pasted as themselves wherever our bytes go along.
        first_line = b"one \x82\xa0 \x81\r \xfd"
        program = self.start(locale="ja_JP.SJIS")
        source = program.files / "marks.txt"
        source.write_bytes(first_line + b"\r\nthree")
        program.open(source)
        program.key("ctrl+Home")
        program.key("shift+End")
        wait_for(lambda: program.display.primary_selection() == "one あ ?? ?",
                 lambda: f"the selection to become the primary selection; it is {program.display.primary_selection()!r}")

        # A middle click below the text pastes at the text's end, not at the caret, as one step.
        self.middle_click_below_the_text(program)

        # Another Kestrane gets the bytes too; before any Save, whose file dialog's name field
        # takes the primary selection.
        other = self.start(locale="ja_JP.SJIS")
        other.await_keyboard()
        self.middle_click_below_the_text(other)
        copied = other.files / "copied.txt"
        other.save(copied)
        self.assertFileBytes(copied, first_line, other)

        saved = program.files / "saved.txt"
        program.save(saved)
        self.assertFileBytes(saved, first_line + b"\r\nthree" + first_line, program)
        program.key("ctrl+z")
        program.menu("s")
        program.take_offer("Save As", "saved.txt")
        self.assertFileBytes(saved, first_line + b"\r\nthree", program)

        # Another program's primary selection is pasted as its text; with none, nothing is.
        owner = spawn(["xclip", "-quiet", "-selection", "primary", "-i"], program.display.env,
                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end, owner)
        owner.stdin.write("日本語".encode())
        owner.stdin.close()
        wait_for(lambda: program.display.primary_selection() == "日本語", "xclip to own the primary selection")
        self.middle_click_below_the_text(other)
        end(owner)
        wait_for(lambda: program.display.primary_selection() is None, "the primary selection to have no owner")
        self.middle_click_below_the_text(other)
        other.menu("s")
        other.take_offer("Save As", "copied.txt")
        self.assertFileBytes(copied, first_line + "日本語".encode("cp932"), other)
        self.quit(other)

        # A selection is offered as it stood: once the text changes, what no one asked for yet is
        # no longer offered at all; what was asked for stays.
        program.key("ctrl+End")
        program.key("shift+Home")
        # Asking for the formats offered reads no text.
        wait_for(lambda: "application/x-kestrane-bytes" in program.display.run(
            "xclip", "-selection", "primary", "-o", "-t", "TARGETS", check=False).stdout, "a selection offered")
        program.type("4")
        wait_for(lambda: program.display.primary_selection() is None, "the changed selection to be withdrawn")
        program.key("shift+Home")
        wait_for(lambda: program.display.primary_selection() == "4", "the new selection to be offered")
        program.type("5")
        self.assertEqual(program.display.primary_selection(), "4")
        self.quit(program)

    def test_a_large_primary_selection_is_pasted_whole(self):
        # 100 MB of lines from another program (bench/paste_figures.py measures 500 MB): pasted whole,
        # its line breaks made CR LF, as Save shows. Large enough for an incremental transfer of many
        # pieces, small enough for the sanitizer build on a busy machine.
        program = self.start()
        line, lines = b"x" * 79 + b"\n", 1_250_000
        source = program.files.parent / "large.txt"
        with open(source, "wb") as file:
            for _ in range(lines // 250_000):
                file.write(line * 250_000)
        self.addCleanup(end, program.display.offer_primary_selection(source))
        self.middle_click_below_the_text(program)
        saved = program.files / "large-saved.txt"
        program.save(saved)
        expected = lines * (len(line) + 1)
        program.wait(lambda: saved.exists() and saved.stat().st_size == expected,
                     lambda: f"Save to write {expected} bytes; {saved.stat().st_size if saved.exists() else 'no file'}",
                     timeout=3 * harness.TIMEOUT)
        with open(saved, "rb") as file:
            while chunk := file.read(81 * 100_000):
                self.assertFalse(chunk.replace(b"x" * 79 + b"\r\n", b""), "every line as it was")
        self.quit(program)

    def test_a_transfer_that_never_comes_is_a_failed_paste_with_a_box(self):
        # Another program offers text in the primary selection and never hands it over: after Qt's wait
        # the paste fails, says so in the error box, and the text is as it was.
        program = self.start()
        program.type("keep")
        owner = spawn([harness.required_path("KESTRANE_STALLED_OWNER")], program.display.env,
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(end, owner)
        self.assertEqual(owner.stdout.readline(), b"owned\n")
        self.middle_click_below_the_text(program)
        box = program.error_box()
        program.assert_box_text(box, "クリップボードを開けません.")
        program.dismiss(box)
        saved = program.files / "kept.txt"
        program.save(saved)
        self.assertFileBytes(saved, b"keep", program)
        self.quit(program)


if __name__ == "__main__":
    harness.main()
