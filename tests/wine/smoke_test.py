#!/usr/bin/env python3
"""Smoke test of Pindle's Windows release under Wine, in a private Xvfb.

Usage: tests/wine/smoke_test.py [--only console|xinput] [--unit-tests <test.exe>]...
                                <pindle-VERSION-windows-x64.zip> [<folder for screenshots>]

Unpacks the release zip and starts its pindle.exe in the unpacked folder with
a fresh Wine prefix, so a file missing from the zip fails the test, and drives
it with xdotool like a user: the window appears at 1280 x 720 and shows
the application icon (the .exe's GLFW_ICON resource, read by icon_reader.c
built here, and the window's _NET_WM_ICON, both against the design in
scripts/make_app_icon.py), a click paints
a pixel of the canvas, File > Save opens the Windows save dialog, clicks on
the canvas while it is open paint nothing, and the typed path is written as a
PNG, which is then decoded and checked pixel by pixel; Image > Resize Image
makes the picture 64 x 32; the window closes with status 0, and standard
output holds exactly the save and resize lines, each ending in a bare line
feed; without a data folder the program stops with exactly one "Unable to
open file: " line, the line naming the palette file it tried, and a non-zero
status, without waiting; a save onto a read-only file (attrib +r) prints one
"Failed to save image: " line and leaves the file as it was, still
read-only; a save onto a hidden file (attrib +h) replaces it and leaves it
hidden; with Wine's loader trace on, closing the window leaves the XInput
library that GLFW loaded (and Wine runs a thread in) loaded until the end
("--only xinput" runs only this).

Then the console as a user sees it, started as a double-click starts it, in
a console window of its own (wine start): a palette name and a saved path in
other scripts show there letter for letter, as read back from the console's
screen by a small helper built here (console_reader.c); and without a data
folder the message is still there seconds after the editor window has
closed, until Enter ends the program with its failure status. "--only
console" runs only these.

First of all, in the fresh prefix, each --unit-tests program (a GoogleTest
program of the Windows cross build, such as build-windows/tests/
files_win32_tests.exe) runs and must pass.

Prints PASS or FAIL for each check and a closing count; exits non-zero when
any check failed.

Needs wine, Xvfb, xdotool, ImageMagick's import and the MinGW-w64 C compiler
(scripts/setup_windows.sh installs them). Standard library only.
"""

import json
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "scripts", "lib"))
from png_read import read_png  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TITLE = "Pindle - Pixel Editor"
SCREEN = (1600, 900)
PICTURE_SIDE = 32  # the start picture: 32 x 32 white pixels
PAINTED = (3, 5)  # the picture pixel the test clicks


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.started = time.monotonic()

    def check(self, ok, what, detail=""):
        when = f"[{time.monotonic() - self.started:5.1f} s]"
        if ok:
            self.passed += 1
            print(f"{when} PASS {what}", flush=True)
        else:
            self.failed += 1
            print(f"{when} FAIL {what}" + (f": {detail}" if detail else ""), flush=True)
        return ok


class Stop(Exception):
    """A check failed that the following steps need."""


def poll(what, timeout, step=0.25):
    """Calls what() until it returns something true, or None at the timeout."""
    end = time.monotonic() + timeout
    while True:
        result = what()
        if result:
            return result
        if time.monotonic() > end:
            return None
        time.sleep(step)


# --- Screens -------------------------------------------------------------------

class Shot:
    """An RGB screenshot of the whole X screen."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def save_png(self, path):
        raw = bytearray()
        stride = self.width * 3
        for y in range(self.height):
            raw.append(0)
            raw += self.rgb[y * stride:(y + 1) * stride]
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            for kind, body in ((b"IHDR", struct.pack(">IIBBBBB", self.width, self.height,
                                                     8, 2, 0, 0, 0)),
                               (b"IDAT", zlib.compress(bytes(raw), 6)), (b"IEND", b"")):
                f.write(struct.pack(">I", len(body)) + kind + body
                        + struct.pack(">I", zlib.crc32(kind + body)))


def read_ppm(data):
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("unexpected screenshot format")
    width, height = int(fields[1]), int(fields[2])
    pos += 1
    return Shot(width, height, data[pos:pos + width * height * 3])


# --- PNG files -----------------------------------------------------------------

# --- The session: Xvfb, Wine and the program -------------------------------------

# What the zip must hold, below its one top folder.
PACKAGE_FILES = ["pindle.exe", "LICENSE", "README.txt", "THIRD-PARTY-NOTICES.txt",
                 "data/palettes.json", "data/flip-horizontal.png", "data/flip-vertical.png",
                 "data/zoom-plus.png", "data/zoom-minus.png"]
# Every part linked into the .exe has its licence in the notices.
NOTICE_PARTS = ["Dear ImGui", "GLFW", "libspng", "zlib", "FreeType", "MinGW-w64",
                "GCC runtime libraries", "libpng", "FriBidi", "HarfBuzz", "libraqm"]


class Session:
    def __init__(self, package, shots_dir):
        self.package = package
        self.unpacked = None
        self.shots_dir = shots_dir
        self.temp = tempfile.mkdtemp(prefix="pindle-wine-")
        self.xvfb = None
        self.program = None
        self.unit_tests = []  # GoogleTest programs to run under Wine (--unit-tests)
        home = os.path.join(self.temp, "home")
        os.makedirs(home)
        self.env = dict(os.environ)
        for name in ("WINEPREFIX", "WINESERVER", "WINELOADER", "DISPLAY", "XAUTHORITY"):
            self.env.pop(name, None)
        self.env.update({
            "HOME": home,
            "WINEPREFIX": os.path.join(self.temp, "prefix"),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree=d;mshtml=d",
            "WINEARCH": "win64",
            "XDG_RUNTIME_DIR": home,
        })

    def start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        end = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < end:
            ready, _, _ = select.select([read_end], [], [], 1)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            raise Stop("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def run(self, argv, timeout=30, check=True, **kwargs):
        return subprocess.run(argv, env=self.env, timeout=timeout, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)

    def boot_wine(self):
        # A first boot of a fresh prefix now and then fails on a busy machine;
        # it is tried once more before the test gives up, saying why.
        for attempt in (1, 2):
            booted = self.run(["wineboot", "-u"], timeout=180, check=False)
            # wineboot returns before the prefix's services have settled.
            self.run(["wineserver", "-w"], timeout=180, check=False)
            if booted.returncode == 0:
                return
            print(f"wineboot failed with status {booted.returncode} (attempt {attempt}): "
                  f"{booted.stderr.decode(errors='replace').strip()}", flush=True)
        raise Stop("Wine could not set up its prefix")

    def unpack(self):
        """Unpacks the zip; returns its one top folder."""
        target = os.path.join(self.temp, "unpacked")
        with zipfile.ZipFile(self.package) as archive:
            archive.extractall(target)
        tops = os.listdir(target)
        if len(tops) != 1:
            raise Stop(f"the zip holds {tops} at its top, not one folder")
        self.unpacked = os.path.join(target, tops[0])
        return self.unpacked

    def stage_without_data(self, name):
        folder = os.path.join(self.temp, name)
        os.makedirs(folder)
        shutil.copy(os.path.join(self.unpacked, "pindle.exe"), os.path.join(folder, "pindle.exe"))
        return folder

    def launch(self, folder):
        self.out_path = os.path.join(folder, "stdout.txt")
        self.err_path = os.path.join(folder, "stderr.txt")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.program = subprocess.Popen(["wine", "pindle.exe"], cwd=folder, env=self.env,
                                            stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL)

    def stdout_bytes(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def stderr_bytes(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def stdout(self):
        return self.stdout_bytes().decode("utf-8", "replace")

    def stderr(self):
        return self.stderr_bytes().decode("utf-8", "replace")

    def windows(self, name):
        found = self.run(["xdotool", "search", "--onlyvisible", "--name", name], check=False)
        return [w for w in found.stdout.decode().split()]

    def windows_of_dialog(self, dialog):
        """The dialog's window while it is still shown."""
        return [w for w in self.windows(".") if w == dialog]

    def geometry(self, window):
        text = self.run(["xdotool", "getwindowgeometry", "--shell", window]).stdout.decode()
        values = dict(line.split("=", 1) for line in text.split() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def shot(self, keep_as=None):
        data = self.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"]).stdout
        shot = read_ppm(data)
        if keep_as and self.shots_dir:
            os.makedirs(self.shots_dir, exist_ok=True)
            shot.save_png(os.path.join(self.shots_dir, keep_as))
        return shot

    def click(self, x, y):
        # The pointer goes there first, so the program sees it hover before
        # the press, as it would with a real mouse.
        self.run(["xdotool", "mousemove", str(x), str(y)])
        time.sleep(0.3)
        self.run(["xdotool", "click", "1"])

    # Keys go through the X server's input focus, not to a window directly:
    # Wine ignores the modifiers of events sent to one window, so ":" would
    # arrive as ";". There is no window manager, so the test sets the focus.
    def keys(self, window, *keys):
        self.run(["xdotool", "windowfocus", window])
        time.sleep(0.2)
        self.run(["xdotool", "key", "--delay", "50", *keys])

    def type(self, window, text):
        self.run(["xdotool", "windowfocus", window])
        time.sleep(0.2)
        self.run(["xdotool", "type", "--delay", "30", text])

    def close(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
        subprocess.run(["wineserver", "-k"], env=self.env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree(self.temp, ignore_errors=True)


# --- What the screen shows -----------------------------------------------------------

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


def find_canvas(shot, window):
    """The canvas: the white block of the start picture, as (left, top, width,
    height) on the screen; None while it is not drawn."""
    x, y, width, height = window
    for row in range(y, min(y + height, shot.height)):
        run_start = None
        for col in range(x, min(x + width, shot.width) + 1):
            white = col < shot.width and shot.at(col, row) == WHITE
            if white and run_start is None:
                run_start = col
            elif not white and run_start is not None:
                if col - run_start >= 200:
                    bottom = row
                    while bottom < shot.height and shot.at(run_start, bottom) == WHITE:
                        bottom += 1
                    return run_start, row, col - run_start, bottom - row
                run_start = None
    return None


def changed_box(before, after, left, top, right, bottom):
    """The smallest box around the pixels that differ between two shots."""
    xs, ys = [], []
    for row in range(top, bottom):
        for col in range(left, right):
            if before.at(col, row) != after.at(col, row):
                xs.append(col)
                ys.append(row)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def text_lines(shot, box):
    """Vertical spans (first row, last row) of the rows in box that hold light
    text."""
    left, top, right, bottom = box
    lines = []
    start = None
    for row in range(top, bottom):
        lit = any(sum(shot.at(col, row)) > 450 for col in range(left, right))
        if lit and start is None:
            start = row
        elif not lit and start is not None:
            lines.append((start, row - 1))
            start = None
    return lines


def words(shot, box, max_gap):
    """Horizontal spans (first column, last column) of light text in box,
    split into words at gaps wider than max_gap columns."""
    left, top, right, bottom = box
    spans = []
    start = end = None
    for col in range(left, right):
        lit = any(sum(shot.at(col, row)) > 450 for row in range(top, bottom))
        if lit:
            if start is not None and col - end > max_gap + 1:
                spans.append((start, end))
                start = None
            if start is None:
                start = col
            end = col
    if start is not None:
        spans.append((start, end))
    return spans


def middle(span):
    return (span[0] + span[1]) // 2


# The dark theme's colours for frames (sliders, number fields) and buttons,
# as they land on the window; blending moves a channel by one or two.
FRAME_COLOUR = (29, 47, 73)
BUTTON_COLOUR = (35, 69, 109)


def near(pixel, colour, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def colour_bands(shot, box, colour, min_count, min_height=10):
    """Vertical spans (first row, last row), at least min_height rows high, of
    the rows in box that hold at least min_count pixels of colour; thin
    lines such as the edges of colour swatches are no control."""
    left, top, right, bottom = box
    bands = []
    start = None
    for row in range(top, min(bottom, shot.height)):
        count = sum(1 for col in range(left, right) if near(shot.at(col, row), colour))
        if count >= min_count and start is None:
            start = row
        elif count < min_count and start is not None:
            bands.append((start, row - 1))
            start = None
    if start is not None:
        bands.append((start, bottom - 1))
    return [band for band in bands if band[1] - band[0] + 1 >= min_height]


def colour_runs(shot, left, right, row, colour, min_length=8):
    """Horizontal spans (first column, last column) of colour along one row."""
    runs = []
    start = None
    for col in range(left, right + 1):
        hit = col < right and near(shot.at(col, row), colour)
        if hit and start is None:
            start = col
        elif not hit and start is not None:
            if col - start >= min_length:
                runs.append((start, col - 1))
            start = None
    return runs


# --- The test ----------------------------------------------------------------------

def main(argv):
    only = None
    unit_tests = []
    while len(argv) > 2 and argv[1] in ("--only", "--unit-tests"):
        if argv[1] == "--only":
            only = argv[2]
        else:
            unit_tests.append(os.path.abspath(argv[2]))
        argv = argv[:1] + argv[3:]
    if len(argv) < 2 or only not in (None, "console", "xinput"):
        sys.stderr.write("usage: smoke_test.py [--only console|xinput] [--unit-tests <test.exe>]... "
                         "<pindle-VERSION-windows-x64.zip> [<folder for screenshots>]\n")
        return 2
    package = os.path.abspath(argv[1])
    shots_dir = os.path.abspath(argv[2]) if len(argv) > 2 else None
    checks = Checks()
    session = Session(package, shots_dir)
    session.unit_tests = unit_tests
    started = time.monotonic()
    try:
        if only == "xinput":
            folder = check_package(session, checks)
            session.start_display()
            session.boot_wine()
            run_unit_tests(session, checks)
            check_xinput_stays_loaded(session, checks, folder)
        else:
            if only == "console":
                check_package(session, checks)
                session.start_display()
                session.boot_wine()
                run_unit_tests(session, checks)
            else:
                run_checks(session, checks)
            run_console_checks(session, checks)
    except Stop as stop:
        checks.check(False, "the remaining checks could not run", str(stop))
    except (subprocess.SubprocessError, OSError, ValueError, zipfile.BadZipFile) as error:
        checks.check(False, "the test itself ran to its end", repr(error))
    finally:
        session.close()
    verdict = "PASS" if checks.failed == 0 else "FAIL"
    print(f"wine smoke test: {verdict} in {time.monotonic() - started:.0f} s")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


def run_unit_tests(session, checks):
    """The GoogleTest programs given with --unit-tests, each in one run under
    Wine: the Windows code that needs no window, such as the save's file
    calls."""
    for exe in session.unit_tests:
        name = os.path.basename(exe)
        if not checks.check(os.path.isfile(exe), f"{name} is there", exe):
            continue
        try:
            ran = session.run(["wine", exe, "--gtest_brief=1"], check=False,
                              stdin=subprocess.DEVNULL, timeout=300)
        except subprocess.TimeoutExpired:
            checks.check(False, f"{name} passes under Wine", "no end after 300 s")
            continue
        output = (ran.stdout + ran.stderr).decode("utf-8", "replace")
        checks.check(ran.returncode == 0, f"{name} passes under Wine",
                     f"status {ran.returncode}:\n{output}")


def check_package(session, checks):
    folder = session.unpack()
    missing = [name for name in PACKAGE_FILES if not os.path.isfile(os.path.join(folder, name))]
    checks.check(not missing, "the zip holds the program, its data, licence, notices and "
                 "README", f"missing {missing}")
    notices_path = os.path.join(folder, "THIRD-PARTY-NOTICES.txt")
    notices = open(notices_path, encoding="utf-8").read() if os.path.isfile(notices_path) else ""
    absent = [part for part in NOTICE_PARTS if part not in notices]
    checks.check(not absent, "the notices name every part linked into the .exe",
                 f"missing {absent}")
    return folder


def run_checks(session, checks):
    if not os.path.isfile(session.package):
        raise Stop(f"{session.package} does not exist")
    folder = check_package(session, checks)
    session.start_display()
    session.boot_wine()
    run_unit_tests(session, checks)

    # The window, started in the unpacked folder as a user would.
    session.launch(folder)
    found = poll(lambda: session.windows(f"^{TITLE}$"), timeout=60)
    if not checks.check(bool(found), f'the window "{TITLE}" appears', session.stderr()):
        raise Stop("no window")
    window = found[0]
    geometry = session.geometry(window)
    checks.check(geometry[2:] == (1280, 720), "the window is 1280 x 720",
                 f"{geometry[2]} x {geometry[3]}")

    check_window_icon(session, checks, folder, window)

    canvas = poll(lambda: find_canvas(session.shot(), geometry), timeout=30, step=0.5)
    if not checks.check(canvas is not None, "the white start picture is drawn"):
        session.shot("no-canvas.png")
        raise Stop("no canvas")
    # The scroll area may hide a strip of one side; the other one is whole.
    left, top, width, height = canvas
    side = max(width, height) // PICTURE_SIDE

    def on_screen(pixel):
        return (left + pixel[0] * side + side // 2, top + pixel[1] * side + side // 2)

    # A click paints the pixel under the pointer in the current colour, black.
    spot = on_screen(PAINTED)
    beside = (spot[0] + side, spot[1])
    session.click(*spot)
    painted = poll(lambda: session.shot().at(*spot) == BLACK, timeout=10)
    shot = session.shot("painted.png")
    checks.check(bool(painted), "a click on the canvas paints the pixel black",
                 f"{shot.at(*spot)} at {spot}")
    checks.check(shot.at(*beside) == WHITE, "the pixel beside it stays white")

    # File > Save: "File" is the first title of the menu bar along the top of
    # the window. Its drop-down is what changes below the bar; the third line
    # of text in it is "Save".
    x, y = geometry[0], geometry[1]
    closed = session.shot()
    session.click(x + 20, y + 10)

    menu = file_menu(session, geometry, closed)
    session.shot("file-menu.png")
    if not checks.check(bool(menu), "File opens its menu"):
        raise Stop("no menu")
    box, lines = menu
    save_row = (lines[2][0] + lines[2][1]) // 2  # "New", "Open", "Save"
    before = set(session.windows("."))
    session.click((box[0] + box[2]) // 2, save_row)
    dialogs = poll(lambda: [w for w in session.windows(".") if w not in before], timeout=30)
    if not checks.check(bool(dialogs), "Save opens the Windows save dialog"):
        session.shot("no-dialog.png")
        raise Stop("no dialog")
    dialog = dialogs[-1]
    time.sleep(1.5)  # the dialog fills its folder view before it takes keys
    session.shot("save-dialog.png")

    # Owned by the editor's window, the dialog is the editor's for the window
    # manager too: Wine marks its X window transient for the editor's.
    hint = session.run(["xprop", "-id", dialog, "WM_TRANSIENT_FOR"], check=False).stdout.decode()
    owner = re.search(r"window id # (0x[0-9a-fA-F]+)", hint)
    checks.check(bool(owner) and int(owner.group(1), 16) == int(window),
                  "the save dialog belongs to the editor's window (WM_TRANSIENT_FOR)",
                  f"{hint.strip()}; the editor is {int(window):#x}")

    # Two clicks on canvas pixels that the dialog does not cover: while the
    # dialog is open the editor takes no input, so neither may paint, now or
    # once the dialog has closed. (The first alone would only close the File
    # menu.)
    dx, dy, dw, dh = session.geometry(dialog)
    clicked = []
    for py in range(PICTURE_SIDE):
        for px in range(PICTURE_SIDE):
            sx, sy = on_screen((px, py))
            free = not (dx - side <= sx <= dx + dw + side and dy - side <= sy <= dy + dh + side)
            inside = left <= sx < left + width and top <= sy < top + height
            if free and inside and (px, py) != PAINTED and len(clicked) < 2:
                clicked.append((px, py))
    if not checks.check(len(clicked) == 2, "the dialog leaves canvas pixels free to click",
                        f"dialog at {(dx, dy, dw, dh)}"):
        raise Stop("no free canvas pixel")
    for pixel in clicked:
        session.click(*on_screen(pixel))
        time.sleep(0.3)

    # Typed without extension: the dialog adds ".png".
    target = os.path.join(session.temp, "saved", "picture")
    os.makedirs(os.path.dirname(target))
    wine_path = session.run(["winepath", "-w", target]).stdout.decode().strip()
    session.keys(dialog, "End", "shift+Home")
    session.type(dialog, wine_path)
    session.keys(dialog, "Return")
    written = poll(lambda: os.path.isfile(target + ".png") and
                   os.path.getsize(target + ".png") > 0, timeout=30)
    if not checks.check(bool(written), "the typed path is saved with .png added",
                        f"saved/ holds {os.listdir(os.path.dirname(target))}"):
        session.shot("not-saved.png")
        raise Stop("nothing saved")
    saved_line = f"Image saved to {wine_path}.png\n".encode()
    reported = poll(lambda: session.stdout_bytes() == saved_line, timeout=10)
    checks.check(bool(reported), f"standard output is exactly {saved_line!r}",
                 repr(session.stdout_bytes()))

    width_, height_, depth, colour, interlace, rows = read_png(target + ".png")
    checks.check((width_, height_, depth, colour, interlace) == (32, 32, 8, 2, 0),
                 "the file is a 32 x 32 8-bit RGB PNG without interlacing",
                 f"{width_} x {height_}, depth {depth}, colour type {colour}")
    if rows is not None:
        wrong = [(x_, y_) for y_, row in enumerate(rows) for x_, pixel in enumerate(row)
                 if pixel != (BLACK if (x_, y_) == PAINTED else WHITE)]
        checks.check(not wrong, "every pixel of the file is as painted: one black, the rest white",
                     f"{len(wrong)} differ, first {wrong[:3]}")

    # Given time to show up, the clicks made while the dialog was open have
    # still painted nothing.
    poll(lambda: not session.windows_of_dialog(dialog), timeout=10)
    time.sleep(1.5)
    shot = session.shot("after-save.png")
    still_white = [p for p in clicked if shot.at(*on_screen(p)) == WHITE]
    checks.check(still_white == clicked,
                 "clicks on the canvas while the dialog was open painted nothing",
                 f"painted: {[p for p in clicked if p not in still_white]}")

    resize_to_64_by_32(session, checks, window, geometry, saved_line)

    # Closing the window ends the program with status 0.
    session.keys(window, "alt+F4")
    try:
        status = session.program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        status = None
    checks.check(status == 0, "closing the window ends the program with status 0", str(status))
    expected = saved_line + b"w: 64, h 32\n"
    checks.check(session.stdout_bytes() == expected,
                 f"standard output is exactly {expected!r}", repr(session.stdout_bytes()))
    checks.check(session.stderr_bytes() == b"", "standard error stays empty",
                 repr(session.stderr_bytes()))

    # Without ./data/ the first frame stops the program.
    empty = session.stage_without_data("nodata")
    session.launch(empty)
    try:
        status = session.program.wait(timeout=60)
    except subprocess.TimeoutExpired:
        status = None
    checks.check(status not in (None, 0), "without data/ the program ends with a failure status",
                 str(status))
    tried = session.run(["winepath", "-w", os.path.join(empty, "data", "palettes.json")])
    expected = (rb"Unable to open file: [^\r\n]+\nPalette file tried: "
                + re.escape(tried.stdout.strip()) + rb"\n")
    checks.check(re.fullmatch(expected, session.stderr_bytes()),
                 'without data/ standard error is the "Unable to open file: ..." line and the '
                 "file tried, each ending in a bare line feed", repr(session.stderr_bytes()))

    check_palette_names(session, checks)
    save_onto_read_only_file(session, checks, folder)
    save_onto_hidden_file(session, checks, folder)
    check_xinput_stays_loaded(session, checks, folder)


# --- Palette names in other scripts ---------------------------------------------

# Fonts copied into the prefix's fonts folder and named in its font registry
# by file name alone, as Windows installs fonts; Wine names the build
# machine's own fonts there too, by their Z: paths, but a machine without
# them must still pass.
TEST_FONTS = {
    "DejaVu Sans (TrueType)": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "Noto Sans Hebrew (TrueType)": "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
    "Noto Color Emoji (TrueType)": "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
}

# One palette per name, each with a single swatch of a colour found nowhere
# else in the window, so the name is the label right above that swatch.
# The question marks are what a font without the letters would show.
NAMED_PALETTES = [
    ("greek", "Θάλασσα", "13579B"),
    # "Blue sea": the short word comes first, so it must end up on the right.
    ("hebrew", "ים כחול", "24589C"),
    ("emoji", "🌈", "8E2B5D"),
    ("question marks", "???????", "5D8E2B"),
]


def install_test_fonts(session):
    fonts_dir = os.path.join(session.env["WINEPREFIX"], "drive_c", "windows", "Fonts")
    os.makedirs(fonts_dir, exist_ok=True)
    key = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts"
    for name, source in TEST_FONTS.items():
        if not os.path.isfile(source):
            raise Stop(f"{source} is missing (scripts/setup_windows.sh installs it)")
        shutil.copy(source, os.path.join(fonts_dir, os.path.basename(source)))
        session.run(["wine", "reg", "add", key, "/v", name, "/t", "REG_SZ",
                     "/d", os.path.basename(source), "/f"], timeout=120)


def ink_columns(shot, box):
    """For each column of box, the rows (relative to the box's top) whose
    pixel is light text or coloured ink, as a tuple."""
    left, top, right, bottom = box
    columns = []
    for col in range(left, right):
        columns.append(tuple(row - top for row in range(top, bottom)
                             if sum(shot.at(col, row)) > 300 or warm(shot.at(col, row))))
    return columns


def glyph_shapes(shot, box):
    """The pictures of the glyphs in box: runs of columns with ink, split at
    empty columns, each as its tuple of columns with the rows shifted to the
    run's own top."""
    shapes = []
    run = []
    for column in ink_columns(shot, box) + [()]:
        if column:
            run.append(column)
        elif run:
            top = min(min(c) for c in run)
            shapes.append(tuple(tuple(r - top for r in c) for c in run))
            run = []
    return shapes


def alike(a, b):
    """Whether two glyph pictures are the same letter: drawn at different
    fractions of a pixel, one letter's edges differ a little, so pictures
    count as alike when, shifted by a pixel at most, most of their ink
    overlaps."""
    if abs(len(a) - len(b)) > 1:
        return False
    ink_a = {(x, y) for x, column in enumerate(a) for y in column}
    ink_b = {(x, y) for x, column in enumerate(b) for y in column}
    best = 0.0
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            moved = {(x + dx, y + dy) for x, y in ink_b}
            best = max(best, len(ink_a & moved) / max(1, len(ink_a | moved)))
    return best >= 0.6


def kinds(shapes):
    """The glyph pictures that are not alike one another, one of each kind."""
    found = []
    for shape in shapes:
        if not any(alike(shape, known) for known in found):
            found.append(shape)
    return found


def warm(pixel):
    """A red, orange, yellow or brown pixel: colour emoji have them, the dark
    theme's blue-grey frames and white text never do."""
    r, g, b = pixel
    return r >= 120 and r - b >= 60


def swatch_top(shot, box, colour):
    """The first row in box holding a run of at least 10 pixels of exactly
    colour, and the run's left end; None when there is none."""
    left, top, right, bottom = box
    for row in range(top, bottom):
        count = 0
        for col in range(left, right):
            count = count + 1 if shot.at(col, row) == colour else 0
            if count >= 10:
                return row, col - 9
    return None


def check_palette_names(session, checks):
    """Names in Greek, Hebrew and emoji show as their own glyphs, and the
    palette emoji of "🎨 Fill" in colour, from fonts found on the machine."""
    install_test_fonts(session)
    folder = os.path.join(session.temp, "names")
    shutil.copytree(session.unpacked, folder)
    palettes = {"palettes": [{"name": name, "palette": ["#" + colour]}
                             for _, name, colour in NAMED_PALETTES]}
    with open(os.path.join(folder, "data", "palettes.json"), "w", encoding="utf-8") as f:
        json.dump(palettes, f, ensure_ascii=False)
    session.launch(folder)
    found = poll(lambda: session.windows(f"^{TITLE}$"), timeout=60)
    if not checks.check(bool(found), "the window with the named palettes appears",
                        session.stderr()):
        raise Stop("no window")
    window = found[0]
    x, y, w, h = session.geometry(window)
    left_panel = (x, y + 20, x + 200, y + h)

    def all_swatches():
        shot = session.shot()
        tops = [swatch_top(shot, left_panel, tuple(bytes.fromhex(colour)))
                for _, _, colour in NAMED_PALETTES]
        canvas = find_canvas(shot, (x, y, w, h))
        return all(tops) and canvas and (shot, tops, canvas)

    shown = poll(all_swatches, timeout=60, step=0.5)
    session.shot("palette-names.png")
    if not checks.check(bool(shown), "every named palette shows its swatch"):
        raise Stop("no swatches")
    shot, tops, canvas = shown

    names = {}
    for (what, name, _), (top, _) in zip(NAMED_PALETTES, tops):
        # The name's label is the line right above its swatch.
        box = (x + 2, top - 20, x + 195, top - 1)
        names[what] = (name, box, glyph_shapes(shot, box))
    marks = names["question marks"][2]
    checks.check(len(marks) == 7 and len(kinds(marks)) == 1,
                 "the reference name shows seven alike question marks",
                 f"{len(marks)} glyphs of {len(kinds(marks))} kinds")
    mark = marks[0] if marks else ()
    for what in ("greek", "hebrew"):
        name, box, shapes = names[what]
        # Question marks, or the empty boxes of a font without the letters,
        # would all be one kind of picture.
        like_marks = sum(1 for shape in shapes if alike(shape, mark))
        checks.check(len(shapes) >= 5 and len(kinds(shapes)) >= 3 and like_marks == 0,
                     f"the {what} name {name!r} shows as letters of several kinds, "
                     "no question mark",
                     f"{len(shapes)} glyphs of {len(kinds(shapes))} kinds, {like_marks} like "
                     f"a question mark, in {box}")
    name, box, _ = names["hebrew"]
    spans = words(shot, box, max_gap=3)
    checks.check(len(spans) == 2 and spans[1][1] - spans[1][0] < spans[0][1] - spans[0][0],
                 f"the hebrew name {name!r} reads from right to left: its first, shorter word "
                 "is on the right", f"words at {spans}")
    name, box, shapes = names["emoji"]
    left, top, right, bottom = box
    coloured = sum(1 for row in range(top, bottom) for col in range(left, right)
                   if warm(shot.at(col, row)))
    checks.check(coloured >= 15, f"the emoji name {name!r} shows in colour",
                 f"{coloured} warm pixels in {box}")

    # "🎨 Fill" stands in the row above the canvas, right of the left panel;
    # the right panel's icons, which are orange, lie far beyond the canvas's
    # left part.
    canvas_left, canvas_top, _, _ = canvas
    row_box = (x + 200, y + 20, canvas_left + 300, canvas_top)
    left, top, right, bottom = row_box
    coloured = sum(1 for row in range(top, bottom) for col in range(left, right)
                   if warm(shot.at(col, row)))
    checks.check(coloured >= 15, 'the palette emoji of "🎨 Fill" shows in colour',
                 f"{coloured} warm pixels in {row_box}")

    session.keys(window, "alt+F4")
    try:
        session.program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        session.program.kill()


def resize_to_64_by_32(session, checks, window, geometry, printed_before):
    """Image > Resize Image, 64 typed into the width's number field, Resize."""
    x, y, w, h = geometry
    # An empty spot of the right side panel, below its rows of buttons: a
    # click there only closes an open drop-down.
    empty_spot = (x + w - 60, y + h - 60)
    session.click(*empty_spot)
    time.sleep(0.5)
    plain = session.shot()

    # "image" is the third title of the menu bar; its drop-down's first line
    # is "Resize Image".
    titles = words(plain, (x, y, x + 400, y + 18), max_gap=6)
    if not checks.check(len(titles) >= 4, "the menu bar shows four titles", str(titles)):
        raise Stop("no menu titles")
    session.click(middle(titles[2]), y + 10)

    def drop_down():
        shot = session.shot()
        box = changed_box(plain, shot, x, y + 24, x + 400, y + 200)
        lines = text_lines(shot, box) if box else []
        return lines and (box, lines)

    menu = poll(drop_down, timeout=10)
    session.shot("image-menu.png")
    if not checks.check(bool(menu), "image opens its menu"):
        raise Stop("no image menu")
    box, lines = menu
    session.click((box[0] + box[2]) // 2, (lines[0][0] + lines[0][1]) // 2)
    time.sleep(0.5)

    # The menu stays open; a click beside it closes it.
    session.click(*empty_spot)
    time.sleep(0.5)

    # The dialog's controls by the dark theme's colours, within the part of
    # the window where ImGui places a new window: its two number rows are
    # the lowest bands of frame colour there (the "Show Grid" box lies
    # above), its buttons the band of button colour below them. The
    # picture is not drawn while the dialog is open.
    region = (x, y + 24, x + 700, y + 450)

    def controls():
        shot = session.shot()
        frames = colour_bands(shot, region, FRAME_COLOUR, min_count=20)
        if len(frames) < 2:
            return None
        width_row, height_row = frames[-2], frames[-1]
        below = (region[0], height_row[1] + 1, region[2], height_row[1] + 60)
        buttons = colour_bands(shot, below, BUTTON_COLOUR, min_count=10)
        if not buttons:
            return None
        fields = colour_runs(shot, region[0], region[2], width_row[0] + 1, FRAME_COLOUR)
        resize = colour_runs(shot, region[0], region[2], buttons[0][0] + 1, BUTTON_COLOUR)
        if len(fields) != 2 or len(resize) != 2:
            return None
        return width_row, fields[1], buttons[0], resize[0]

    found = poll(controls, timeout=10)
    session.shot("resize-dialog.png")
    if not checks.check(bool(found), "Resize Image opens its dialog with its fields and buttons"):
        raise Stop("no resize dialog")
    width_row, field, buttons_row, resize_button = found

    session.click(middle(field), middle(width_row))
    time.sleep(0.3)
    session.keys(window, "ctrl+a")
    session.type(window, "64")
    session.keys(window, "Return")
    time.sleep(0.5)
    session.click(middle(resize_button), middle(buttons_row))
    expected = printed_before + b"w: 64, h 32\n"
    resized = poll(lambda: session.stdout_bytes() == expected, timeout=10)
    session.shot("resized.png")
    checks.check(bool(resized), 'Resize prints exactly "w: 64, h 32\\n"',
                 repr(session.stdout_bytes()))


def attributes_of(session, wine_path):
    """The attribute letters that Wine's attrib shows for one file ("R", "A"...)."""
    shown = session.run(["wine", "cmd", "/c", "attrib", wine_path], check=False).stdout
    line = shown.decode("utf-8", "replace").strip().splitlines()
    if not line:
        return ""
    head = line[-1].split(":", 1)[0]  # the letters, then the drive letter
    return head[:-1].replace(" ", "")


def save_over_through_dialog(session, checks, folder, wine_path, what):
    """Starts the program in `folder`, saves over the existing file at
    `wine_path` through File > Save (answering Yes when asked to replace it),
    waits for the line, and closes the window; "the ... save" checks name
    `what`. False when it could not get as far as the line."""
    session.launch(folder)
    found = poll(lambda: session.windows(f"^{TITLE}$"), timeout=60)
    if not checks.check(bool(found), f"the window appears again for the {what} save",
                        session.stderr()):
        return False
    window = found[0]
    geometry = session.geometry(window)
    if not poll(lambda: find_canvas(session.shot(), geometry), timeout=30, step=0.5):
        checks.check(False, "the white start picture is drawn again")
        return False

    dialog = open_save_dialog(session, window, geometry)
    if not checks.check(bool(dialog), f"File > Save opens the save dialog for the {what} save"):
        session.shot(f"{what}-no-dialog.png")
        return False
    session.keys(dialog, "End", "shift+Home")
    session.type(dialog, wine_path)
    opened = set(session.windows("."))
    session.keys(dialog, "Return")

    # The dialog asks whether to replace the file; the answer is Yes.
    def question():
        return [w for w in session.windows(".") if w not in opened]

    asked = poll(question, timeout=10)
    session.shot(f"{what}-question.png")
    if asked:
        session.keys(asked[-1], "Return")
    poll(lambda: (session.stderr_bytes() + session.stdout_bytes()).endswith(b"\n"), timeout=30)
    session.shot(f"{what}-after.png")

    session.keys(window, "alt+F4")
    try:
        status = session.program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        status = None
    checks.check(status == 0, f"after the {what} save the window closes with status 0",
                 str(status))
    return True


def check_xinput_stays_loaded(session, checks, folder):
    """GLFW asks XInput for game controllers at start, and under Wine that
    starts a thread inside xinput1_4.dll. Were the library unloaded as the
    window closes, that thread could return into the unmapped library (an
    "Unhandled page fault" now and then): Wine's loader trace shows whether
    it is."""
    session.env["WINEDEBUG"] = "+loaddll"
    try:
        session.launch(folder)
    finally:
        session.env["WINEDEBUG"] = "-all"
    found = poll(lambda: session.windows(f"^{TITLE}$"), timeout=60)
    if not checks.check(bool(found), "the window appears again, with Wine's loader trace"):
        return
    time.sleep(1)
    session.keys(found[0], "alt+F4")
    try:
        status = session.program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        status = None
    trace = [line for line in session.stderr_bytes().splitlines() if b"xinput" in line.lower()]
    loaded = [line for line in trace if b"Loaded " in line]
    unloaded = [line for line in trace if b"Unloaded module" in line]
    checks.check(status == 0 and loaded and not unloaded,
                 "the XInput library GLFW loads stays loaded until the program has ended",
                 f"status {status}; " + repr(b"\n".join(trace)))


def save_onto_read_only_file(session, checks, folder):
    """File > Save onto a read-only file: refused as a plain write would be.

    Wine's MoveFileExW replaces a read-only file (Windows refuses), so the
    program must check the attribute itself; the file keeps its bytes and
    stays read-only, and standard error holds one "Failed to save image: "
    line."""
    target = os.path.join(session.temp, "read-only", "locked.png")
    os.makedirs(os.path.dirname(target))
    old_bytes = b"the picture saved last time"
    with open(target, "wb") as f:
        f.write(old_bytes)
    wine_path = session.run(["winepath", "-w", target]).stdout.decode().strip()
    session.run(["wine", "cmd", "/c", "attrib", "+r", wine_path], check=False)
    if not checks.check("R" in attributes_of(session, wine_path),
                        "attrib +r makes the target read-only",
                        attributes_of(session, wine_path)):
        return
    if not save_over_through_dialog(session, checks, folder, wine_path, "read-only"):
        return
    line = re.escape(f"Failed to save image: cannot write {wine_path}: ".encode())
    checks.check(re.fullmatch(line + rb"[^\r\n]+\n", session.stderr_bytes()),
                 'saving onto a read-only file prints one "Failed to save image: cannot write '
                 '<path>: ..." line on standard error', repr(session.stderr_bytes()))
    checks.check(session.stdout_bytes() == b"", "the refused save prints nothing on standard "
                 "output", repr(session.stdout_bytes()))
    with open(target, "rb") as f:
        kept = f.read()
    checks.check(kept == old_bytes, "the read-only file keeps its bytes", repr(kept[:40]))
    checks.check("R" in attributes_of(session, wine_path), "the file is still read-only",
                 attributes_of(session, wine_path))


def save_onto_hidden_file(session, checks, folder):
    """File > Save onto a hidden file: replaced by the picture, and still
    hidden, as a plain write would leave it.

    Wine's ReplaceFileW keeps the new file's attributes rather than the old
    one's, so the program gives the new file the old one's first. (Alternate
    data streams cannot be checked here: Wine 8 has none, and a name such as
    "a.png:Zone.Identifier" is a file of its own beside "a.png".)"""
    target = os.path.join(session.temp, "hidden", "hidden.png")
    os.makedirs(os.path.dirname(target))
    with open(target, "wb") as f:
        f.write(b"the picture saved last time")
    wine_path = session.run(["winepath", "-w", target]).stdout.decode().strip()
    session.run(["wine", "cmd", "/c", "attrib", "+h", wine_path], check=False)
    if not checks.check("H" in attributes_of(session, wine_path),
                        "attrib +h makes the target hidden", attributes_of(session, wine_path)):
        return
    if not save_over_through_dialog(session, checks, folder, wine_path, "hidden"):
        return
    expected = f"Image saved to {wine_path}\n".encode()
    checks.check(session.stdout_bytes() == expected,
                 f"saving onto a hidden file prints {expected!r}", repr(session.stdout_bytes()))
    checks.check(session.stderr_bytes() == b"", "the save onto a hidden file prints nothing on "
                 "standard error", repr(session.stderr_bytes()))
    with open(target, "rb") as f:
        written = f.read()
    checks.check(written.startswith(b"\x89PNG\r\n\x1a\n"), "the hidden file now holds a PNG",
                 repr(written[:40]))
    checks.check("H" in attributes_of(session, wine_path), "the file is still hidden",
                 attributes_of(session, wine_path))
    leftovers = [name for name in os.listdir(os.path.dirname(target)) if name != "hidden.png"]
    checks.check(leftovers == [], "no temporary file is left beside it", repr(leftovers))


# --- The console, as a user sees it ----------------------------------------------

PROMPT = "Press Enter to close this window."
CONSOLE_TITLE = r"pindle\.exe$"  # a console window is titled with the program's path


class Console:
    """pindle.exe started as a double-click starts it: in a console of its own,
    with no shell and no redirection (wine start, waiting for its status)."""

    def __init__(self, session, folder, reader):
        self.session = session
        self.reader = reader
        self.program = subprocess.Popen(["wine", "start", "/wait", "pindle.exe"], cwd=folder,
                                        env=session.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def text(self):
        """The console's screen, as characters; None while it cannot be read."""
        # With the test's own standard input, Wine may give the reader a
        # console on it that it then waits for. A console still being set up
        # may hold the reader up: it is asked again later.
        try:
            seen = self.session.run(["wine", self.reader, "read", "pindle.exe"], check=False,
                                    stdin=subprocess.DEVNULL, timeout=15)
        except subprocess.TimeoutExpired:
            return None
        return seen.stdout.decode("utf-8", "replace") if seen.returncode == 0 else None

    def wait_for_window(self):
        """The console's window, once the console is there to be read."""
        found = poll(lambda: self.session.windows(CONSOLE_TITLE), timeout=60)
        return found[0] if found else None

    def lines(self):
        return (self.text() or "").split("\n")

    def wait(self, timeout):
        try:
            return self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.program.poll() is None:
            # The program outlives the start command it was started with.
            self.program.kill()
            self.program.wait()
            self.session.run(["wineserver", "-k"], check=False)
            self.session.run(["wineserver", "-w"], check=False)


def app_icon_rows(side):
    """The application icon as scripts/make_app_icon.py draws it: rows of
    (r, g, b, a)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
    import make_app_icon
    return make_app_icon.rows(side)


def expected_icon(side):
    """The application icon on magenta, as icon_reader.exe draws an icon:
    rows of (r, g, b)."""
    return [[(r, g, b) if a == 255 else (255, 0, 255) for (r, g, b, a) in row]
            for row in app_icon_rows(side)]


def check_window_icon(session, checks, folder, window):
    """The program's icon on its window: the .exe holds it as the resource
    GLFW_ICON, which GLFW makes the window class's icon (Wine cannot read
    another process's class icon, so icon_reader.c loads the resource as
    GLFW does), and the window shows it, as Wine tells the X desktop's task
    bar in _NET_WM_ICON."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon_reader.c")
    exe = os.path.join(session.temp, "icon_reader.exe")
    built = session.run(["x86_64-w64-mingw32-gcc", "-municode", "-O2", "-o", exe, source, "-lgdi32"],
                        timeout=120, check=False)
    if not checks.check(built.returncode == 0, "icon_reader.exe is built",
                        built.stderr.decode(errors="replace")):
        return
    side = 32
    expected = expected_icon(side)
    read = session.run(["wine", exe, os.path.join(folder, "pindle.exe"), str(side)], check=False,
                       stdin=subprocess.DEVNULL, timeout=60)
    lines = read.stdout.decode(errors="replace").splitlines()
    if checks.check(read.returncode == 0 and lines[:1] == ["GLFW_ICON"],
                    "pindle.exe holds the window class's icon GLFW_ICON",
                    f"status {read.returncode}: {lines[:1]}"):
        drawn = [[tuple(int(word[i:i + 2], 16) for i in (0, 2, 4)) for word in line.split()]
                 for line in lines[1:1 + side]]
        wrong = sum(1 for y in range(side) for x in range(side)
                    if y >= len(drawn) or x >= len(drawn[y])
                    or any(abs(a - b) > 2 for a, b in zip(drawn[y][x], expected[y][x])))
        checks.check(wrong == 0, "GLFW_ICON is the application icon",
                     f"{wrong} of {side * side} pixels differ")

    shown = session.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"], check=False)
    numbers = [int(n) for n in re.findall(r"\d+", shown.stdout.decode(errors="replace").partition("=")[2])]
    icons = {}
    while len(numbers) >= 2 and numbers[0] * numbers[1] <= len(numbers) - 2:
        width, height = numbers[0], numbers[1]
        icons[(width, height)] = numbers[2:2 + width * height]
        numbers = numbers[2 + width * height:]
    if not checks.check((side, side) in icons, f"the window shows a {side} x {side} icon",
                        f"_NET_WM_ICON has {sorted(icons)}"):
        return
    design = app_icon_rows(side)
    wrong = 0
    for y in range(side):
        for x in range(side):
            argb = icons[(side, side)][y * side + x]
            alpha, rgb = argb >> 24, ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
            r, g, b, a = design[y][x]
            wrong += abs(alpha - a) > 2 or (a == 255 and any(abs(p - q) > 2 for p, q in zip(rgb, (r, g, b))))
    checks.check(wrong == 0, "the window's icon is the application icon",
                 f"{wrong} of {side * side} pixels differ")


def build_console_reader(session):
    """Cross-builds the helper that reads a console back; returns its path."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "console_reader.c")
    exe = os.path.join(session.temp, "console_reader.exe")
    built = session.run(["x86_64-w64-mingw32-gcc", "-municode", "-O2", "-o", exe, source],
                        timeout=120, check=False)
    if built.returncode != 0:
        raise Stop("console_reader.exe could not be built: " + built.stderr.decode(errors="replace"))
    return exe


def run_console_checks(session, checks):
    reader = build_console_reader(session)
    check_console_shows_any_script(session, checks, reader)
    check_console_stays_after_a_stop(session, checks, reader)
    check_terminal_does_not_wait(session, checks)


def check_console_shows_any_script(session, checks, reader):
    """A palette name and a saved path in other scripts, on the console."""
    folder = os.path.join(session.temp, "console")
    shutil.copytree(session.unpacked, folder)
    palettes_path = os.path.join(folder, "data", "palettes.json")
    with open(palettes_path, encoding="utf-8") as f:
        text = f.read()
    name = "été 日本"
    with open(palettes_path, "w", encoding="utf-8") as f:
        f.write(text.replace('"palettes": [', '"palettes": [{"name": "%s", "palette": ["nope"]}, ' % name, 1))
    console = Console(session, folder, reader)
    try:
        if not checks.check(bool(console.wait_for_window()), "a console window opens"):
            raise Stop("no console window")
        skipping = f'Skipping colour "nope" in palette "{name}": not a colour'
        shown = poll(lambda: skipping in console.lines(), timeout=60, step=0.5)
        checks.check(bool(shown), f"the console shows {skipping!r}", repr(console.text()))

        found = poll(lambda: session.windows(f"^{TITLE}$"), timeout=60)
        if not checks.check(bool(found), "started in a console of its own, the window appears"):
            raise Stop("no window")
        window = found[0]
        geometry = session.geometry(window)
        if not poll(lambda: find_canvas(session.shot(), geometry), timeout=30, step=0.5):
            raise Stop("no canvas")

        target = os.path.join(session.temp, "saved-console", name + ".png")
        os.makedirs(os.path.dirname(target))
        wine_path = session.run(["winepath", "-w", target]).stdout.decode("utf-8").strip()
        # xdotool types a letter missing from the keyboard map by mapping a
        # spare key for it, and a busy Wine now and then misses that: a name
        # that came out wrong is saved again.
        for attempt in range(3):
            for wrong in os.listdir(os.path.dirname(target)):
                os.remove(os.path.join(os.path.dirname(target), wrong))
            dialog = open_save_dialog(session, window, geometry)
            if not dialog:
                break
            session.keys(dialog, "End", "shift+Home")
            session.run(["xdotool", "type", "--delay", "120", wine_path])
            session.keys(dialog, "Return")
            poll(lambda: os.listdir(os.path.dirname(target)), timeout=30)
            if os.path.isfile(target):
                break
            print(f"typed as {os.listdir(os.path.dirname(target))} (attempt {attempt + 1})",
                  flush=True)
            poll(lambda: not session.windows_of_dialog(dialog), timeout=10)
        if not checks.check(bool(dialog), "Save opens the save dialog"):
            session.shot("console-no-dialog.png")
            raise Stop("no dialog")
        written = poll(lambda: os.path.isfile(target) and os.path.getsize(target) > 0, timeout=30)
        checks.check(bool(written), f"the picture is saved as {os.path.basename(target)!r}",
                     str(os.listdir(os.path.dirname(target))))
        saved = f"Image saved to {wine_path}"
        shown = poll(lambda: saved in console.lines(), timeout=20, step=0.5)
        checks.check(bool(shown), f"the console shows {saved!r}", repr(console.text()))

        session.keys(window, "alt+F4")
        status = console.wait(30)
        checks.check(status == 0, "closing the window ends the program with status 0", str(status))
    finally:
        console.close()


def file_menu(session, geometry, closed):
    """After a click on "File": the drop-down's box and its lines of text
    ("New", "Open", "Save", ...) once it shows, or None. `closed` is a
    screenshot from before the click."""
    x, y = geometry[0], geometry[1]

    def entries():
        shot = session.shot()
        box = changed_box(closed, shot, x, y + 24, x + 400, y + 400)
        lines = text_lines(shot, box) if box else []
        return len(lines) >= 4 and (box, lines)

    return poll(entries, timeout=10)


def open_save_dialog(session, window, geometry):
    """File > Save; the dialog's window, or None."""
    x, y = geometry[0], geometry[1]
    closed = session.shot()

    # The console window had the focus: a click that only makes the editor
    # window active is clicked again.
    menu = None
    for _ in range(3):
        session.run(["xdotool", "windowfocus", window], check=False)
        session.click(x + 20, y + 10)
        menu = file_menu(session, geometry, closed)
        if menu:
            break
        session.keys(window, "Escape")
        time.sleep(1)
        closed = session.shot()
    if not menu:
        return None
    box, lines = menu
    before = set(session.windows("."))
    session.click((box[0] + box[2]) // 2, (lines[2][0] + lines[2][1]) // 2)  # "Save"
    dialogs = poll(lambda: [w for w in session.windows(".") if w not in before], timeout=30)
    if not dialogs:
        return None
    time.sleep(1.5)  # the dialog fills its folder view before it takes keys
    return dialogs[-1]


def check_console_stays_after_a_stop(session, checks, reader):
    """Without data/: the message stays on screen until Enter."""
    folder = session.stage_without_data("console-nodata")
    tried = session.run(["winepath", "-w", os.path.join(folder, "data", "palettes.json")])
    message = ["Unable to open file: ", "Palette file tried: " + tried.stdout.decode("utf-8").strip(),
               PROMPT]
    console = Console(session, folder, reader)

    def shown():
        lines = [line for line in console.lines() if line]
        return (len(lines) == 3 and lines[0].startswith(message[0]) and lines[1:] == message[1:]
                and lines)

    try:
        console_window = console.wait_for_window()
        if not checks.check(bool(console_window), "a console window opens"):
            raise Stop("no console window")
        lines = poll(shown, timeout=60, step=0.5)
        checks.check(bool(lines), "the console shows the stop, the file tried and "
                     f"{PROMPT!r}", repr(console.text()))
        gone = poll(lambda: not session.windows(f"^{TITLE}$"), timeout=10)
        checks.check(bool(gone), "the editor window has closed")
        time.sleep(3)
        session.shot("console-after-stop.png")
        checks.check(console.program.poll() is None and shown() == lines,
                     "3 s later the program still waits, the message on screen",
                     repr(console.text()))
        if console.program.poll() is None:
            session.keys(console_window, "Return")
        status = console.wait(30)
        checks.check(status == 1, "Enter ends the program with its failure status 1", str(status))
    finally:
        console.close()


def check_terminal_does_not_wait(session, checks):
    """Started from a shell on a terminal, a stop does not wait for Enter."""
    folder = session.stage_without_data("terminal-nodata")
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.chdir(folder)
            os.execvpe("wine", ["wine", "pindle.exe"], session.env)
        finally:
            os._exit(127)
    shown = b""
    status = None

    def read_screen(wait):
        nonlocal shown
        ready, _, _ = select.select([terminal], [], [], wait)
        if ready:
            try:
                shown += os.read(terminal, 4096)
            except OSError:  # the terminal's other side has closed
                pass

    end = time.monotonic() + 60
    try:
        while time.monotonic() < end:
            read_screen(0.25)
            done, code = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                status = os.waitstatus_to_exitcode(code)
                break
        read_screen(0)
    finally:
        if status is None:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        os.close(terminal)
    text = shown.decode("utf-8", "replace")
    checks.check(status == 1 and "Unable to open file: " in text and PROMPT not in text,
                 "started from a shell on a terminal, the stop is shown and the program ends "
                 "with status 1 without waiting", f"status {status}: {text!r}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
