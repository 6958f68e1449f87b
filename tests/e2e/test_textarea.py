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

    def test_a_selection_is_the_primary_selection_and_a_middle_click_pastes_it_with_its_bytes(self):
        program = self.start()
        source = program.files / "marks.txt"
        # \x80 and \xff do not decode in UTF-8: they are shown as marks and must come back as bytes.
        source.write_bytes(b"one \x80\xff two\r\nthree")
        program.open(source)
        program.key("ctrl+Home")
        program.key("shift+End")
        # Other programs get the text, the marks as replacement characters.
        wait_for(lambda: (program.display.primary_selection() or "").startswith("one "),
                 lambda: f"the selection to become the primary selection; it is {program.display.primary_selection()!r}")
        self.assertTrue(program.display.primary_selection().endswith(" two"))

        # A middle click below the text pastes at the end of the text, not at the caret.
        main = program.main_window()
        x, y = below_the_text(program)
        program.display.xdotool("mousemove", "--window", main.id, str(x), str(y), "click", "2")
        saved = program.files / "saved.txt"
        program.save(saved)
        self.assertFileBytes(saved, b"one \x80\xff two\r\nthreeone \x80\xff two", program)

        # One undo step takes the paste away whole.
        program.key("ctrl+z")
        program.menu("s")
        program.take_offer("Save As", "saved.txt")
        self.assertFileBytes(saved, b"one \x80\xff two\r\nthree", program)

        # Another program's primary selection is pasted as its text; none, nothing.
        owner = spawn(["xclip", "-quiet", "-selection", "primary", "-i"], program.display.env,
                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end, owner)
        owner.stdin.write("élan".encode())
        owner.stdin.close()
        wait_for(lambda: program.display.primary_selection() == "élan", "xclip to own the primary selection")
        program.display.xdotool("mousemove", "--window", main.id, str(x), str(y), "click", "2")
        end(owner)
        wait_for(lambda: program.display.primary_selection() is None, "the primary selection to have no owner")
        program.display.xdotool("mousemove", "--window", main.id, str(x), str(y), "click", "2")
        program.menu("s")
        program.take_offer("Save As", "saved.txt")
        self.assertFileBytes(saved, b"one \x80\xff two\r\nthree" + "élan".encode(), program)
        self.quit(program)


if __name__ == "__main__":
    harness.main()
