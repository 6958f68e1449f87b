#!/usr/bin/env python3
"""What a large paste costs the real program: another program (xclip) owns a primary selection of
lines, a middle click pastes it, Save writes it. Prints the bytes saved, the time until Save could
run and the program's peak memory beside the pasted size; asserts nothing.

    paste_figures.py [BUILD] [--mb 100,500]
"""
import argparse
import os
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

MB = 1_000_000


def peak_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=str(HERE.parent / "build"))
    parser.add_argument("--mb", default="100,500")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    os.environ.update(KESTRANE_PROGRAM=str(build / "kestrane"),
                      KESTRANE_FIXTURE_SCRIPTED=str(build / "fixtures/scripted/Sensor.dll"),
                      KESTRANE_FIXTURE_NOENTRY=str(build / "fixtures/noentry/Sensor.dll"),
                      KESTRANE_SIMULATOR=str(build / "simulator/Sensor.dll"))
    import harness
    from harness import DisplayTest, end, wait_for
    from test_textarea import below_the_text

    sizes = [int(s) for s in args.mb.split(",")]

    class Figures(DisplayTest):
        def test_figures(self):
            print(f"{'pasted':>10} {'saved bytes':>12} {'seconds':>8} {'peak MB':>8} {'peak / pasted':>14}")
            for size in sizes:
                program = self.start()
                line = b"x" * 79 + b"\n"
                lines = size * MB // len(line)
                source = program.files.parent / "selection.txt"
                with open(source, "wb") as file:
                    for _ in range(lines // 1000):
                        file.write(line * 1000)
                owner = program.display.offer_primary_selection(source)
                main_window = program.main_window()
                program.activate(main_window)
                x, y = below_the_text(program)
                started = time.monotonic()
                program.display.xdotool("mousemove", "--window", main_window.id, str(x), str(y), "click", "2")
                saved = program.files / "saved.txt"
                program.save(saved)
                expected = lines * (len(line) + 1)
                wait_for(lambda: saved.exists() and saved.stat().st_size == expected, "Save", timeout=600)
                seconds = time.monotonic() - started
                peak = peak_mb(program.pid)
                print(f"{size:>7} MB {saved.stat().st_size:>12} {seconds:>8.1f} {peak:>8} {peak / size:>14.2f}",
                      flush=True)
                end(owner)
                source.unlink()
                self.quit(program)

    result = unittest.TextTestRunner(verbosity=0).run(unittest.defaultTestLoader.loadTestsFromTestCase(Figures))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
