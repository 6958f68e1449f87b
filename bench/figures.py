#!/usr/bin/env python3
"""Figures of the real program on a virtual display: start-up, memory, the tick period, and what
Open costs on large files beside the floor, one read of the same file into fresh memory (the
kernel's copy and the first touch of every page). Prints tables; asserts nothing.

    figures.py [BUILD] [--against OTHER_BUILD] [--files-only]

--against measures another build (for instance one of an earlier commit) in the same run, so the
two stand side by side on the same machine state. Each program runs with a sensor library that logs
its ticks and with a preloaded probe (BUILD/bench/libkestrane_stallprobe.so) that logs how long the
GUI thread keeps events waiting: "blocked" is the longest such wait, "ticks" the longest gap
between ticks, both from pressing Enter in the Open dialog until the text is there.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MB = 1_000_000
SJIS_LOCALE = "ja_JP.SJIS"


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


class Display:
    def __enter__(self):
        # Xvfb picks a free display number itself; servers starting at the same moment can still
        # collide, and then one of them exits: start again.
        for _ in range(10):
            r, w = os.pipe()
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten",
                                          "tcp", "-noreset"], pass_fds=[w], stderr=subprocess.DEVNULL)
            os.close(w)
            number = os.read(r, 16).decode().strip()
            os.close(r)
            os.environ["DISPLAY"] = ":" + number
            if number and run("xdpyinfo").returncode == 0:
                break
            self.xvfb.kill()
            self.xvfb.wait()
        self.wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        self.wm.terminate()
        self.xvfb.terminate()


def find_windows(title):
    return run("xdotool", "search", "--onlyvisible", "--name", title).stdout.split()


class Program:
    """A copy of a build's kestrane with the tick-logging sensor library beside it and the probe
    preloaded."""

    def __init__(self, build, probe, locale="C.UTF-8"):
        self.dir = tempfile.mkdtemp(prefix="kestrane-bench-")
        shutil.copy(os.path.join(build, "kestrane"), self.dir)
        shutil.copy(os.path.join(build, "fixtures", "ticklog", "Sensor.dll"), self.dir)
        self.ticklog = os.path.join(self.dir, "ticks")
        self.stalllog = os.path.join(self.dir, "stalls")
        env = dict(os.environ, KESTRANE_TICKLOG=self.ticklog, KESTRANE_STALLLOG=self.stalllog, LD_PRELOAD=probe,
                   LANG=locale, LC_ALL=locale)
        self.started = time.monotonic()
        self.proc = subprocess.Popen([os.path.join(self.dir, "kestrane")], env=env)
        self.window = self.wait_window()
        self.visible_after = time.monotonic() - self.started

    def wait_window(self, title="^Kestrane$", timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            found = find_windows(title)
            if found:
                return found[0]
            time.sleep(0.005)
        raise RuntimeError("no window " + title)

    def memory(self):
        """Resident memory and its high-water mark, in bytes."""
        fields = {}
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                k, _, v = line.partition(":")
                fields[k] = v.strip()
        return int(fields["VmRSS"].split()[0]) * 1024, int(fields["VmHWM"].split()[0]) * 1024

    def keys(self, *keys):
        run("xdotool", "windowactivate", "--sync", self.window)
        for k in keys:
            run("xdotool", "key", k)
            time.sleep(0.3)

    def choose_file(self, menu_key, path, before_enter=None):
        """File > Open or Save, type the path, Enter; returns when Enter was sent (monotonic ns)."""
        self.keys("alt+f", menu_key)
        self.wait_window("^(Open|Save As|Save)$")
        time.sleep(0.3)
        run("xdotool", "type", "--delay", "5", path)
        time.sleep(0.3)
        if before_enter:
            before_enter()
        sent = time.monotonic_ns()
        run("xdotool", "key", "Return")
        return sent

    def stalls(self):
        waits, alive = [], []
        try:
            with open(self.stalllog) as f:
                for line in f:
                    parts = line.split()
                    if parts[:1] == ["wait"] and len(parts) == 3:
                        waits.append((int(parts[1]), int(parts[2])))
                    elif parts[:1] == ["alive"] and len(parts) == 2:
                        alive.append(int(parts[1]))
        except FileNotFoundError:
            pass
        return waits, alive

    def wait_answering(self, since_ns, timeout=600):
        """Waits until the dialog is gone and the GUI thread has answered for a while after that;
        returns the time (monotonic ns) and whether an error box stands."""
        end = time.monotonic() + timeout
        while find_windows("^(Open|Save As|Save)$"):
            if time.monotonic() > end:
                raise RuntimeError("the dialog stays")
            time.sleep(0.02)
        gone = max(time.monotonic_ns(), since_ns)
        while time.monotonic() < end:
            _, alive = self.stalls()
            if alive and alive[-1] > gone + 300_000_000:
                return time.monotonic_ns(), len(find_windows("^Kestrane$")) > 1
            time.sleep(0.05)
        raise RuntimeError("the program does not answer")

    def quit(self):
        self.keys("alt+f", "q")
        self.proc.wait(timeout=120)
        with open(self.ticklog) as f:
            ticks = [int(x) for x in f]
        waits, _ = self.stalls()
        shutil.rmtree(self.dir)
        return ticks[2:], waits  # the calibration and the constructor's read are not ticks


def periods(ticks, start=0, end=None):
    sel = [t for t in ticks if t >= start and (end is None or t <= end)]
    return [(b - a) / 1e6 for a, b in zip(sel, sel[1:])]


def stats(ms):
    ms = sorted(ms)
    return f"median {statistics.median(ms):.1f} ms, p99 {ms[int(len(ms) * 0.99) - 1]:.1f} ms, max {ms[-1]:.1f} ms ({len(ms)} ticks)"


def blocked(waits, start, end):
    """The longest time the GUI thread kept events waiting within [start, end], in ms."""
    return max(((b - a) / 1e6 for a, b in waits if b >= start and a <= end), default=0.0)


def floor_ms(path, runs=5):
    """One read of the whole file into fresh memory, in a fresh process each time: the median."""
    code = ("import os,sys,time\n"
            "fd=os.open(sys.argv[1],os.O_RDONLY)\n"
            "n=os.fstat(fd).st_size\n"
            "t=time.perf_counter_ns()\n"
            "b=os.read(fd,n)\n"
            "print((time.perf_counter_ns()-t)/1e6, len(b))\n")
    return statistics.median(float(run(sys.executable, "-c", code, path).stdout.split()[0]) for _ in range(runs))


def median_result(results):
    """Each figure's median over runs."""
    out = dict(results[0])
    for key, value in results[0].items():
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            out[key] = statistics.median(r[key] for r in results if key in r)
    return out


def write_lines(path, size, line):
    block = line * max(1, (1 << 20) // len(line))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            chunk = block[:left]
            f.write(chunk)
            left -= len(chunk)


def documents(folder, huge):
    """(what, path, locale) of the files measured."""
    ascii_line = b"The quick brown fox jumps over the lazy dog, again and again and again, 012345.\n"
    assert len(ascii_line) == 80
    japanese = "日本語のテキスト、漢字とかなの混じった文。".encode("cp932")
    japanese_line = (japanese + japanese)[:78] + b" \n"
    assert len(japanese_line) == 80
    made = []

    def make(what, name, size, line, locale="C.UTF-8"):
        path = os.path.join(folder, name)
        write_lines(path, size, line)
        made.append((what, path, locale))

    make("a file of one short line (what the dialog and a repaint cost)", "tiny.txt", 80, ascii_line)
    make("20 MB of 80-byte lines", "20MB.txt", 20 * MB, ascii_line)
    make("50 MB of 80-byte lines", "50MB.txt", 50 * MB, ascii_line)
    make("20 MB of Japanese lines (CP932)", "20MB-ja.txt", 20 * MB, japanese_line, SJIS_LOCALE)
    make("one 5 MB line of words", "5MB-one-line.txt", 5 * MB, b"kestrane ")
    make("1 GB of 80-byte lines", "1GB.txt", 1000 * MB, ascii_line)
    if huge:
        make("2 GiB - 1 of 80-byte lines", "2GiB-1.txt", (1 << 31) - 1, ascii_line)
    return made


def measure_open(build, probe, path, locale, save=False):
    """Opens the file in a fresh program; a run spoilt by the virtual display is tried again."""
    for attempt in range(3):
        try:
            return measure_open_once(build, probe, path, locale, save)
        except (RuntimeError, KeyError, subprocess.TimeoutExpired) as e:
            print(f"{os.path.basename(path)}: run failed ({e!r}), again", file=sys.stderr)
    raise RuntimeError(f"{path}: three runs failed")


def measure_open_once(build, probe, path, locale, save):
    result = {}
    p = Program(build, probe, locale)
    time.sleep(1)
    sent = p.choose_file("o", path, before_enter=lambda: result.update(idle=p.memory()[0]))
    done, refused = p.wait_answering(sent)
    _, peak = p.memory()
    result.update(refused=refused, peak=peak - result["idle"])
    if refused:
        run("xdotool", "key", "Return")
        time.sleep(0.5)
    else:
        # A key while the rows are still being counted in the background.
        typed = time.monotonic_ns()
        run("xdotool", "key", "x")
        time.sleep(1.5)
        typed_end = time.monotonic_ns()
        run("xdotool", "key", "BackSpace")
        time.sleep(0.5)
        if save:
            saved = path + ".saved"
            sent_save = p.choose_file("s", saved)
            end = time.monotonic() + 120
            while time.monotonic() < end and not os.path.exists(saved):
                time.sleep(0.05)
            p.wait_answering(sent_save)
            result["save_path"] = saved
            result["sent_save"] = sent_save
    ticks, waits = p.quit()
    result["blocked"] = blocked(waits, sent, done)
    result["ticks"] = max(periods(ticks, sent - 200_000_000, done), default=0.0)
    if not refused:
        result["typing"] = blocked(waits, typed, typed_end)
    if "sent_save" in result:
        result["save_ticks"] = max(periods(ticks, result["sent_save"] - 200_000_000), default=0.0)
        result["save_blocked"] = blocked(waits, result["sent_save"], time.monotonic_ns())
    return result


def program_figures(build, probe):
    out = []
    starts = []
    for _ in range(5):
        p = Program(build, probe)
        starts.append(p.visible_after * 1000)
        time.sleep(1)
        rss, _ = p.memory()
        p.quit()
    out.append(f"start-up to a visible window: median {statistics.median(starts):.0f} ms of {len(starts)}; "
               f"resident memory 1 s later: {rss / MB:.0f} MB")

    p = Program(build, probe)
    time.sleep(10)
    ticks, _ = p.quit()
    out.append("tick period, idle 10 s: " + stats(periods(ticks)))

    p = Program(build, probe)
    time.sleep(1)
    p.keys("alt+f", "o")
    p.wait_window("^Open$")
    opened = time.monotonic_ns()
    time.sleep(10)
    closed = time.monotonic_ns()
    p.keys("Escape")
    ticks, _ = p.quit()
    out.append("tick period, Open dialog open 10 s: " + stats(periods(ticks, opened, closed)))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--against", help="another build measured beside it")
    parser.add_argument("--files-only", action="store_true", help="only Open of the large files")
    parser.add_argument("--huge", action="store_true", help="also a file of 2 GiB - 1 bytes")
    parser.add_argument("--runs", type=int, default=1, help="Opens of each file per build; medians are shown")
    args = parser.parse_args()
    builds = [("this build", os.path.abspath(args.build))]
    if args.against:
        builds.append(("other build", os.path.abspath(args.against)))
    probe = os.path.join(builds[0][1], "bench", "libkestrane_stallprobe.so")

    lines = []
    with Display():
        if not args.files_only:
            for name, build in builds:
                lines += [f"{name}: {line}" for line in program_figures(build, probe)]
        folder = tempfile.mkdtemp(prefix="kestrane-bench-files-")
        try:
            rows = []
            for what, path, locale in documents(folder, args.huge):
                size = os.path.getsize(path)
                floor = floor_ms(path)
                results = [median_result([measure_open(build, probe, path, locale, save=i == 0 and path.endswith("20MB.txt"))
                                          for i in range(args.runs)])
                           for _, build in builds]
                rows.append((what, size, floor, results))
                for (name, _), r in zip(builds, results):
                    if "save_path" in r:
                        with open(r["save_path"], "rb") as a, open(path, "rb") as b:
                            same = a.read() == b.read().replace(b"\n", b"\r\n")
                        lines.append(f"{name}: Save of {what}: holds the ticks {r['save_ticks']:.0f} ms, "
                                     f"blocks {r['save_blocked']:.0f} ms; bytes {'as loaded' if same else 'DIFFER'}")
                        os.unlink(r["save_path"])
                os.unlink(path)
        finally:
            shutil.rmtree(folder)

    print("\n".join(lines))
    print()
    print("Open: GUI thread blocked (× the floor), longest tick gap, peak memory above the idle program with its")
    print("Open dialog up (× the file),")
    print("longest wait for events while the rows are counted in the background after a key")
    header = "| file | floor |" + "".join(f" {name}: blocked | ticks | peak | typing |" for name, _ in builds)
    print(header)
    print("|" + "---|" * (2 + 4 * len(builds)))
    for what, size, floor, results in rows:
        cells = [what, f"{floor:.1f} ms"]
        for r in results:
            if r["refused"]:
                cells.append(f"refused after {r['blocked']:.0f} ms")
            else:
                cells.append(f"{r['blocked']:.0f} ms ({r['blocked'] / floor:.1f} ×)" if size >= MB else f"{r['blocked']:.0f} ms")
            cells.append(f"{r['ticks']:.0f} ms")
            cells.append(f"{r['peak'] / MB:.0f} MB ({r['peak'] / size:.2f} ×)" if size >= MB else f"{r['peak'] / MB:.1f} MB")
            cells.append(f"{r['typing']:.0f} ms" if "typing" in r else "–")
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
