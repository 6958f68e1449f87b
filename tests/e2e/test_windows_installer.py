"""The Windows installer, kestrane-<version>-winNN.msi of either build, as a user meets it: installed with
`msiexec /i … /qn` into a fresh Wine prefix of this module's own (after an older version and after the
same version from another package, which it replaces), started from its Start-menu shortcuts, and
removed with `msiexec /x`.

The tests run in order (their names are numbered): they share the one installation, and the last one
removes it. The 32-bit installer is tested the same way; its programs run under emulation.

Set by CTest besides what test_windows.py needs: KESTRANE_MSI (the installer `make windows` built),
KESTRANE_BUILD_MSI (scripts/build-msi.sh, which builds the older version), KESTRANE_WINDOWS_BUILD (the
build folder) and KESTRANE_SIMULATOR (the simulator library the demo ships).
"""

import os
import pwd
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
import test_windows
from harness import wait_for
from test_windows import WineProgram, WineTest, windows_path

# What the installer puts where, from the build folder: the program and its default Sensor.dll side by
# side, kestrane-sensors.exe and the demo's launcher and pad beside them, the demo's Kestrane beside the
# simulator.
INSTALLED = {
    "kestrane.exe": "kestrane.exe",
    "Sensor.dll": "Sensor.dll",
    "kestrane-sensors.exe": "kestrane-sensors.exe",
    "kestrane-demo.exe": "kestrane-demo.exe",
    "sensorpad.exe": "sensorpad.exe",
    "demo/kestrane.exe": "kestrane.exe",
    "demo/Sensor.dll": "simulator/Sensor.dll",
}

# Folders of Windows Installer itself, which it makes on its first install.
INSTALLER_FOLDERS = {"windows/Installer", f"users/{pwd.getpwuid(os.getuid()).pw_name}/AppData/Roaming/Microsoft/Installer"}

# The older version installed first, which the installer under test must replace.
OLDER = "0.0.0"

_state = {}


def prefix():
    return Path(os.environ["KESTRANE_WINE_PREFIX"])


def wine(*args, check=True, timeout=300):
    """Runs a Windows command in the prefix, on the module's display; returns its exit code (as Unix
    reports it: its low byte)."""
    result = subprocess.run(["bash", os.environ["KESTRANE_WINE_RUN"], str(prefix()), *args],
                            env={**os.environ, "DISPLAY": test_windows._display.name, "WINEDEBUG": "-all",
                                 "HOME": str(_state["home"])},
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                            timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} ended with {result.returncode}: {result.stderr.strip()}")
    return result


def user_folder():
    """The prefix's folder of the user Wine runs as."""
    return prefix() / "drive_c" / "users" / pwd.getpwuid(os.getuid()).pw_name


def install_folder():
    return user_folder() / "AppData" / "Local" / "Programs" / "Kestrane"


def start_menu():
    return user_folder() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs"


def drive_c_tree():
    """Every path under C:, as a set."""
    root = prefix() / "drive_c"
    return {str(p.relative_to(root)) for p in root.rglob("*")}


def registry_mentions(needles):
    """The keys and values of the user's and the machine's registry (as `reg export` writes them) that
    mention any of `needles` (upper case)."""
    found = []
    with tempfile.TemporaryDirectory(prefix="kestrane-e2e-reg-") as folder:
        for hive in ("HKCU", "HKLM"):
            file = Path(folder) / f"{hive}.reg"
            wine("reg", "export", hive, windows_path(file), "/y")
            key = None
            for line in file.read_bytes().decode("utf-16").splitlines():
                if line.startswith("["):
                    key = line
                if any(needle in line.upper() for needle in needles):
                    found.append(line if line == key else f"{key} {line}")
    return found


def uninstall_entries():
    """The installed programs' entries: {product code: {value name: data}}, from the system's list in
    the user's and the machine's registry (Wine keeps a per-user product's there too), in either view
    of it (a 32-bit package's entry is in the 32-bit one)."""
    entries = {}
    for root, view in (("HKCU", "/reg:64"), ("HKLM", "/reg:64"), ("HKLM", "/reg:32")):
        result = wine("reg", "query", root + r"\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s", view,
                      check=False)
        key = None
        for line in result.stdout.splitlines():
            if line.startswith("HKEY_"):
                key = line.rsplit("\\", 1)[1]
            elif key and (m := re.match(r"\s+(\S+)\s+REG_\w+\s*(.*)$", line)):
                entries.setdefault(key, {})[m.group(1)] = m.group(2).strip()
    return {code: values for code, values in entries.items() if values.get("DisplayName") == "Kestrane"}


def packed(product_code):
    """A product code as the installer's own keys name it: each group reversed, the last two bytewise."""
    digits = product_code.strip("{}").split("-")
    tail = "".join(digits[3:])
    return (digits[0][::-1] + digits[1][::-1] + digits[2][::-1] +
            "".join(tail[i:i + 2][::-1] for i in range(0, len(tail), 2))).upper()


def shortcut(path):
    """The target and the working folder a shell link names (the [MS-SHLLINK] layout)."""
    data = path.read_bytes()
    assert struct.unpack_from("<I", data, 0)[0] == 0x4C, f"{path} is no shell link"
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo
        size, header, info_flags, _, base = struct.unpack_from("<IIIII", data, offset)
        if info_flags & 0x1:  # VolumeIDAndLocalBasePath
            if header >= 0x24:
                unicode_base = struct.unpack_from("<I", data, offset + 28)[0]
                end = data.index(b"\0\0", offset + unicode_base)
                end += (end - offset - unicode_base) % 2
                target = data[offset + unicode_base:end].decode("utf-16-le")
            else:
                target = data[offset + base:data.index(b"\0", offset + base)].decode("cp1252")
        offset += size
    strings = {}
    unicode = bool(flags & 0x80)
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "working"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, offset)[0]
            offset += 2
            width = 2 if unicode else 1
            raw = data[offset:offset + count * width]
            strings[name] = raw.decode("utf-16-le" if unicode else "cp1252")
            offset += count * width
    # Wine counts a string's closing NUL in its length.
    return target, strings.get("working", "").rstrip("\0")


def windows_name(path):
    """A path in the prefix's drive C: as Windows names it."""
    return "C:\\" + str(path.relative_to(prefix() / "drive_c")).replace("/", "\\")


def setUpModule():
    for variable in ("KESTRANE_MSI", "KESTRANE_BUILD_MSI", "KESTRANE_WINDOWS_BUILD"):
        if not os.environ.get(variable):
            raise unittest.SkipTest(f"{variable} is not set; run these tests through CTest")
    msi = Path(os.environ["KESTRANE_MSI"])
    if not msi.is_file():
        raise AssertionError(f"{msi} is not built: make windows (scripts/build-windows.sh) builds it")
    # A fresh prefix: nothing of an earlier run's installation may count.
    test_windows.stop_wine()
    shutil.rmtree(prefix(), ignore_errors=True)
    # Under CTest, what the shared set-up needs is there: its skip would pass this test unrun.
    try:
        test_windows.setUpModule()
    except unittest.SkipTest as skip:
        raise AssertionError(f"the Windows tests' set-up cannot run: {skip}") from None
    folder = Path(tempfile.mkdtemp(prefix="kestrane-e2e-msi-"))
    unittest.addModuleCleanup(shutil.rmtree, folder, ignore_errors=True)
    # Wine's menu builder would copy each shortcut into the desktop menus of the Unix user running the
    # tests (and note it in the prefix's registry): not here. Wine also links the Unix home into the
    # prefix; the commands here get a home of their own.
    _state["home"] = folder / "home"
    _state["home"].mkdir()
    wine("reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "winemenubuilder.exe", "/t", "REG_SZ", "/d", "",
         "/f")
    # An older version, and the same version from another package (as the other build's installer is):
    # built from the same files, each with a product code of its own.
    version = re.search(r"kestrane-(\d+\.\d+\.\d+)-win(32|64)\.msi$", msi.name).group(1)
    older = folder / f"kestrane-{OLDER}.msi"
    twin = folder / f"kestrane-{version}-twin.msi"
    for package, package_version in ((older, OLDER), (twin, version)):
        subprocess.run(["bash", os.environ["KESTRANE_BUILD_MSI"], os.environ["KESTRANE_WINDOWS_BUILD"], package_version,
                        str(package)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, timeout=300)
    _state["tree"] = drive_c_tree()
    for package in (older, twin, msi):
        wine("msiexec", "/i", windows_path(package), "/qn")
    _state.update(msi=msi, older=older, version=version)


def product_code(msi):
    properties = subprocess.run(["msiinfo", "export", str(msi), "Property"], capture_output=True, text=True,
                                check=True).stdout
    return re.search(r"^ProductCode\t(\S+)", properties, re.M).group(1)


def processes_running(folder):
    """The processes of this module's prefix running a program from `folder` (a Windows path, lower
    case), by process id. Another prefix may hold a program of the same Windows path."""
    found = {}
    ours = b"WINEPREFIX=" + str(prefix()).encode()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    arguments = f.read().split(b"\0")
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if ours not in f.read().split(b"\0"):
                        continue
            except OSError:
                continue
            # An emulated program's command line names the emulator and Wine's loader first.
            while len(arguments) > 1 and arguments[0].endswith((b"/qemu-i386", b"/wine", b"/wine64")):
                arguments.pop(0)
            program = arguments[0].decode(errors="replace").lower().replace("/", "\\")
            if program.startswith(folder):
                found[int(entry)] = program
    return found


class InstalledProgram(WineProgram):
    """An installed program started as its Start-menu shortcut starts it: the program the link names,
    in the folder the link names (Wine's start command waits for a program, not for a link). Its
    windows are those of the process running `program`, found by that program's place."""

    def __init__(self, test, display, link, program, environment=None):
        target, working = shortcut(link)
        command = ["env", "WINEDEBUG=-all,trace+msgbox,+loaddll", "bash", os.environ["KESTRANE_WINE_RUN"],
                   str(prefix()), "start", "/wait", "/d", working, target]
        harness.Program.__init__(self, test, display, command=command, environment=environment)
        self.captions = {}
        self.program = windows_name(program).lower()
        self.pid = wait_for(self._process, lambda: f"a process running {program}")

    def _process(self):
        found = [pid for pid, name in processes_running(self.program).items() if name == self.program]
        if not found:
            self.alive()
        return found[0] if found else None


class Installer(WineTest):
    """The installed Kestrane, in order: installed over an older version, used, removed."""

    def tearDown(self):
        # A test that failed half-way leaves no installed program running into the next one.
        for pid in processes_running(windows_name(install_folder()).lower()):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def test_1_one_entry_is_left_the_last_installed_naming_its_version_publisher_and_icon(self):
        entries = uninstall_entries()
        self.assertEqual(len(entries), 1, f"entries after installing over {OLDER} and over the same version: {entries}")
        (code, entry), = entries.items()
        self.assertEqual(code.upper(), product_code(_state["msi"]).upper())
        self.assertEqual(entry["DisplayVersion"], _state["version"])
        self.assertEqual(entry["Publisher"], "Kestrane maintainers")
        self.assertIn(f"/X{code}", entry["UninstallString"])
        # The entry's icon is the product icon the installer keeps for the user's products.
        products = wine("reg", "query", rf"HKCU\Software\Microsoft\Installer\Products\{packed(code)}",
                        "/v", "ProductIcon").stdout
        icon = re.search(r"ProductIcon\s+REG_SZ\s+(.+)", products).group(1).strip()
        self.assertTrue(icon.lower().startswith("c:\\"), icon)
        icon_file = prefix() / "drive_c" / icon[3:].replace("\\", "/")
        source = Path(__file__).resolve().parents[2] / "resources" / "kestrane.ico"
        self.assertEqual(icon_file.read_bytes(), source.read_bytes())
        _state["code"] = code

    def test_2_the_files_stand_side_by_side_and_the_shortcuts_point_at_them(self):
        build = Path(os.environ["KESTRANE_WINDOWS_BUILD"])
        installed = sorted(str(p.relative_to(install_folder())) for p in install_folder().rglob("*") if p.is_file())
        self.assertEqual(installed, sorted(INSTALLED))
        for name, source in INSTALLED.items():
            with self.subTest(file=name):
                self.assertEqual((install_folder() / name).read_bytes(), (build / source).read_bytes())
        for link, program in (("Kestrane", "kestrane.exe"), ("Kestrane Demo", "kestrane-demo.exe")):
            with self.subTest(shortcut=link):
                target, working = shortcut(start_menu() / f"{link}.lnk")
                self.assertEqual(target.lower(), windows_name(install_folder() / program).lower())
                self.assertEqual(working.rstrip("\\").lower(), windows_name(install_folder()).lower())

    def test_3_the_program_starts_from_its_shortcut_with_its_sensor_library_and_ends_with_0(self):
        program = InstalledProgram(self, self.display, start_menu() / "Kestrane.lnk", install_folder() / "kestrane.exe")
        program.main_window()
        # Wine's trace names each library a process loads, by the path it came from.
        sensor = windows_name(install_folder() / "Sensor.dll").lower()

        def loaded():
            return [name.replace("\\\\", "\\").lower() for name in re.findall(r'Loaded L"([^"]*)"', program.printed())]

        program.wait(lambda: sensor in loaded(),
                     lambda: f"the program to load {sensor}; it loaded {[n for n in loaded() if 'sensor' in n]}")
        self.quit(program)
        self.assertEqual(program.box_texts(), [])

    def test_4_the_demo_window_moves_as_the_pad_is_tilted_and_the_demo_ends_with_kestrane(self):
        program = InstalledProgram(self, self.display, start_menu() / "Kestrane Demo.lnk",
                                   install_folder() / "demo" / "kestrane.exe")
        pad = wait_for(lambda: self._pad_window(), "the sensor pad's window")
        origin = program.position()
        # Dragging the dot from the middle of the 200-pixel square 50 pixels right and down sets both
        # readings a quarter of the pad's span (8192) past rest: ⌊√(4·4096)⌋ = 128 pixels each way.
        # Where the pad's client area stands on the screen: xwininfo tells it (xdotool counts the frame
        # of a decorated window twice).
        info = self.display.run("xwininfo", "-id", pad).stdout
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        middle = (x + 8 + 100, y + 8 + 100)
        self.display.xdotool("mousemove", str(middle[0]), str(middle[1]), "mousedown", "1")
        self.display.xdotool("mousemove", str(middle[0] + 25), str(middle[1] + 25))
        self.display.xdotool("mousemove", str(middle[0] + 50), str(middle[1] + 50), "mouseup", "1")
        program.wait(lambda: program.position() == (origin[0] + 128, origin[1] + 128),
                     lambda: f"the demo's window to move 128 right and down from {origin}; it stands at "
                             f"{program.position()}")
        # A double click on the square puts the sensor back at rest, and the window back.
        self.display.xdotool("mousemove", str(middle[0]), str(middle[1]), "click", "--repeat", "2", "1")
        program.wait(lambda: program.position() == origin, "the demo's window to come back")
        # The keyboard: the pad takes it on its horizontal slider, where Page Down adds a page of 1000 to
        # the second reading: ⌊√(4·1000)⌋ = 63 pixels right.
        self.display.xdotool("windowactivate", "--sync", pad)
        self.display.key("Next")
        program.wait(lambda: program.position() == (origin[0] + 63, origin[1]),
                     lambda: f"the demo's window to move 63 right of {origin} on Page Down in the pad; it stands at "
                             f"{program.position()}")
        self.quit(program)
        wait_for(lambda: not self._pad_window(), "the pad to end with Kestrane")
        self.assertEqual(program.process.wait(harness.TIMEOUT), 0, "Kestrane Demo's exit code")

    def _pad_window(self):
        found = self.display.run("xdotool", "search", "--onlyvisible", "--name", "^Kestrane sensor pad$",
                                 check=False).stdout.split()
        return found[0] if found else None

    def test_5_an_older_version_is_refused_over_the_newer(self):
        # Windows Installer's exit code 1603 (a fatal error), of which Unix keeps the low byte.
        self.assertEqual(wine("msiexec", "/i", windows_path(_state["older"]), "/qn", check=False).returncode,
                         1603 & 0xFF)
        self.assertEqual(len(uninstall_entries()), 1)
        self.assertTrue((install_folder() / "kestrane.exe").is_file())

    def test_6_uninstalling_leaves_no_file_shortcut_or_registry_entry(self):
        wine("msiexec", "/x", windows_path(_state["msi"]), "/qn")
        self.assertEqual(uninstall_entries(), {})
        # Windows Installer's own cache folders, which every Windows has, may stay: empty.
        left = sorted(path for path in drive_c_tree() - _state["tree"]
                      if path not in INSTALLER_FOLDERS or any((prefix() / "drive_c" / path).iterdir()))
        self.assertEqual(left, [], "files and folders left on drive C:")
        needles = ["KESTRANE"]
        if "code" in _state:
            needles += [_state["code"].strip("{}").upper(), packed(_state["code"])]
        self.assertEqual(registry_mentions(needles), [], "registry entries left")


if __name__ == "__main__":
    harness.main()
