#!/usr/bin/env bash
# Drag-scrolling the largest picture, against a hover highlight in the same
# program and the same run, under an X server of its own. Each program is set
# up through its own interface as a user would: image > Resize Image to
# 128 x 128, five clicks on Zoom In (20 to 25 points per pixel), Show Grid on.
# Then, in each run:
#   - latency: time from a pointer move (XTest) to the changed screen (XGetImage
#     polled as fast as it answers), for moves that toggle the hover highlight
#     of "Add to Palette" and for moves that drag-scroll the canvas with the
#     primary button held, in alternating blocks; the program is left to go
#     idle before each move;
#   - CPU per move: CPU time of the program over 5 s of dragging, 35 moves a
#     second along a circle of radius 100 px (the button held all along), and
#     over 5 s of the same motion without the button, plus 0.5 s after the
#     last move, divided by the number of moves.
# The runs alternate between the programs (an older build when given), in a
# rotating order, so each sees the same machine.
# Builds nothing: expects build/pindle (or $PINDLE_EXE).
#
#   bench/measure_scroll.sh [runs]      default 3 runs of each, after one warm-up start of each
#
#   PINDLE_EXE=...          Pindle to measure (default build/pindle)
#   PINDLE_BEFORE_EXE=...   an older build to measure beside it (left out when unset)
#   SAMPLES=...             latency samples of each kind per run (default 60)
#   PROFILE=callgrind       instead of timing: runs each program once under
#                           valgrind --tool=callgrind (llvmpipe's threads
#                           included), collecting only over SAMPLES drag moves
#                           and then SAMPLES hover moves (default 20 each), and
#                           prints instructions per move, frames built and
#                           presented per move, and where the instructions go;
#                           the dumps are kept in $PROFILE_DIR (default
#                           /tmp/pindle-scroll-profile)
#
# CPU time is summed over all the threads of the program (llvmpipe draws in
# threads of its own), in ms from /proc/<pid>/task/*/schedstat.
#
# Needs Xvfb, libX11, libXtst (both come with xdotool) and python3 (standard
# library only).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
after=${PINDLE_EXE:-$root/build/pindle}
before=${PINDLE_BEFORE_EXE:-}
runs=${1:-3}
profile=${PROFILE:-}
if [ -n "$profile" ]; then
    samples=${SAMPLES:-20}
    profile_dir=${PROFILE_DIR:-/tmp/pindle-scroll-profile}
    mkdir -p "$profile_dir"
else
    samples=${SAMPLES:-60}
    profile_dir=
fi

# shellcheck source=bench/lib/bench.sh
source "$root/bench/lib/bench.sh"
require_programs measure_scroll "(build it first: cmake --build --preset release)" \
    "$after" ${before:+"$before"}

start_bench_xvfb measure_scroll pindle-scroll

PYTHONPATH="$root/bench/lib" python3 - "$root/data" "$work" "$display" "$runs" "$samples" "$after" "$before" "$profile_dir" <<'PYTHON'
import ctypes
import math
import os
import shutil
import statistics
import subprocess
import sys
import time

import callgrind_summary
from bench_screen import Screen, program_env, start_program, stop, threads_cpu_ms

data, work, display = sys.argv[1:4]
runs, samples = int(sys.argv[4]), int(sys.argv[5])
after, before, profile_dir = sys.argv[6:9]
# Under valgrind every frame takes seconds: waits grow accordingly.
SLOW = 30 if profile_dir else 1

xtst = ctypes.CDLL("libXtst.so.6")
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                      ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11 = ctypes.CDLL("libX11.so.6")
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong

screen = Screen(display, "measure_scroll")


def move_pointer(x, y):
    xtst.XTestFakeMotionEvent(screen.connection, -1, int(round(x)), int(round(y)), 0)
    screen.flush()


def button(down):
    xtst.XTestFakeButtonEvent(screen.connection, 1, 1 if down else 0, 0)
    screen.flush()


# The program being measured: clicks and keys wait until it has gone idle.
current_pid = None


def click(x, y):
    move_pointer(x, y)
    time.sleep(0.15)
    settle(current_pid)
    button(True)
    button(False)
    time.sleep(0.25)
    settle(current_pid)


def key(name):
    code = x11.XKeysymToKeycode(screen.connection, x11.XStringToKeysym(name.encode()))
    xtst.XTestFakeKeyEvent(screen.connection, code, 1, 0)
    xtst.XTestFakeKeyEvent(screen.connection, code, 0, 0)
    screen.flush()
    time.sleep(0.1)
    settle(current_pid)


def settle(pid, limit=20):
    """Waits until the program uses (almost) no CPU over 0.3 s."""
    deadline = time.monotonic() + limit * SLOW
    while time.monotonic() < deadline:
        start = threads_cpu_ms(pid)
        time.sleep(0.3)
        if threads_cpu_ms(pid) - start < 0.3:
            return True
    return False


def wait_for(condition, what, limit=30):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"measure_scroll: {what}")
        time.sleep(0.01)


# Without a window manager the window sits at the screen's top-left corner
# (read off screenshots at 100 %): the white 640 x 640 canvas at x 208..848,
# y 50..690, the image menu at (101, 10) with its one entry below it, the
# dialog's number fields and its "Resize" button, Zoom In, Show Grid, and
# "Add to Palette" in the left panel at x 8..96, y 84..103.
PROBE = (400, 300, 4)
IMAGE_MENU, RESIZE_ENTRY = (101, 10), (120, 34)
WIDTH_FIELD, HEIGHT_FIELD, RESIZE_BUTTON = (300, 114), (300, 154), (90, 177)
ZOOM_IN, SHOW_GRID = (922, 46), (217, 37)
ADD_BUTTON, BESIDE_ADD = (20, 93), (20, 110)
ADD_BLOCK = (10, 86, 8, 4)         # left of the label, inside the button
CANVAS_BLOCK = (500, 350, 48, 48)  # inside the canvas: grid lines cross it both ways
AWAY = (1580, 980)
DRAG_CENTRE = (540, 380)
RADIUS = 100


def set_up(program, folder):
    """The largest picture at the largest zoom with the grid on, scrolled
    away from the top-left corner so that a drag has room either way."""
    click(*IMAGE_MENU)
    click(*RESIZE_ENTRY)
    move_pointer(*AWAY)
    key("Escape")
    for field in (WIDTH_FIELD, HEIGHT_FIELD):
        click(*field)
        for digit in "128":
            key(digit)
        key("Return")
    click(*RESIZE_BUTTON)
    out = os.path.join(folder, "stdout.txt")
    wait_for(lambda: open(out).read() == "w: 128, h 128\n", "the resize did not happen",
             30 * SLOW)
    for _ in range(5):
        click(*ZOOM_IN)
    click(*SHOW_GRID)
    move_pointer(*AWAY)
    settle(program.pid)
    move_pointer(800, 600)
    time.sleep(0.2)
    button(True)
    for step in range(1, 21):
        move_pointer(800 - 20 * step, 600 - 20 * step)
        time.sleep(0.02 * SLOW)
    settle(program.pid)
    button(False)
    move_pointer(*AWAY)
    settle(program.pid)


def latency(pid, moves, block, measured=None):
    """Milliseconds from each move to the first changed read of `block`.
    `measured` is entered around the moves, not the settling before them."""
    results = []
    settle(pid, limit=5)
    if measured:
        measured.__enter__()
    for target in moves:
        settle(pid, limit=5)
        time.sleep(0.05)
        shown = screen.block(*block)
        start = time.perf_counter()
        move_pointer(*target)
        while screen.block(*block) == shown:
            if time.perf_counter() - start > 2.0 * SLOW:
                break
        else:
            results.append((time.perf_counter() - start) * 1000)
    if measured:
        settle(pid, limit=5)
        measured.__exit__(None, None, None)
    return results


def hover_latency(pid, count, measured=None):
    move_pointer(*BESIDE_ADD)
    return latency(pid, [ADD_BUTTON if k % 2 == 0 else BESIDE_ADD for k in range(count)],
                   ADD_BLOCK, measured)


def drag_latency(pid, count, measured=None):
    x, y = DRAG_CENTRE
    move_pointer(x, y)
    time.sleep(0.2)
    button(True)
    time.sleep(0.1)
    # Past the drag threshold first; then back and forth between two points
    # that scroll the canvas by amounts no grid spacing hides.
    a, b = (x - 30, y - 30), (x - 48, y - 41)
    move_pointer(*a)
    result = latency(pid, [b if k % 2 == 0 else a for k in range(count)], CANVAS_BLOCK, measured)
    button(False)
    move_pointer(*AWAY)
    return result


def motion_cpu(pid, pressed, seconds=5, per_second=35):
    cx, cy = DRAG_CENTRE
    move_pointer(cx + RADIUS, cy)
    time.sleep(0.3)
    if pressed:
        button(True)
    settle(pid, limit=5)
    start_cpu = threads_cpu_ms(pid)
    start = time.monotonic()
    moves = seconds * per_second
    for k in range(1, moves + 1):
        wait = start + k / per_second - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        angle = 2 * math.pi * k / per_second
        move_pointer(cx + RADIUS * math.cos(angle), cy + RADIUS * math.sin(angle))
    time.sleep(0.5)
    used = threads_cpu_ms(pid) - start_cpu
    if pressed:
        button(False)
    move_pointer(*AWAY)
    return used / moves


class Collecting:
    """Callgrind collects only inside: counters zeroed on entry, dumped on
    exit (as <dump>.N next to the others)."""

    def __init__(self, pid, reason):
        self.pid, self.reason = pid, reason

    def control(self, *args):
        subprocess.run(["callgrind_control", *args, str(self.pid)], check=True,
                       stdout=subprocess.DEVNULL)

    def __enter__(self):
        self.control("-i", "on")
        self.control("-z")

    def __exit__(self, *exc):
        self.control("-d", self.reason)
        self.control("-i", "off")


def profile_run(name, path, number):
    folder = os.path.join(work, f"run{number}-{name}")
    shutil.copytree(data, os.path.join(folder, "data"))
    out_file = os.path.join(profile_dir, f"callgrind.{name}")
    for old in os.listdir(profile_dir):
        if old.startswith(f"callgrind.{name}"):
            os.remove(os.path.join(profile_dir, old))
    command = ["valgrind", "--tool=callgrind", "--instr-atstart=no",
               f"--callgrind-out-file={out_file}", path]
    move_pointer(*AWAY)
    global current_pid
    program = start_program(command, folder, base_env)
    current_pid = program.pid
    try:
        wait_for(lambda: screen.block_is(*PROBE, 0xFFFFFF), f"no window from {name}",
                 60 * SLOW)
        settle(program.pid)
        set_up(program, folder)
        drag_latency(program.pid, samples, Collecting(program.pid, "drag"))
        hover_latency(program.pid, samples, Collecting(program.pid, "hover"))
    finally:
        stop(program)
    dumps = sorted((f for f in os.listdir(profile_dir)
                    if f.startswith(f"callgrind.{name}.")), key=lambda f: int(f.rsplit(".", 1)[1]))
    return [os.path.join(profile_dir, f) for f in dumps]


def one_run(name, path, number, measure=True):
    folder = os.path.join(work, f"run{number}-{name}")
    shutil.copytree(data, os.path.join(folder, "data"))
    move_pointer(*AWAY)
    global current_pid
    program = start_program([path], folder, base_env)
    current_pid = program.pid
    try:
        wait_for(lambda: screen.block_is(*PROBE, 0xFFFFFF), f"no window from {name}", 60)
        settle(program.pid)
        set_up(program, folder)
        result = None
        if measure:
            hover, drag = [], []
            block = max(1, samples // 3)
            while len(hover) < samples or len(drag) < samples:
                hover += hover_latency(program.pid, min(block, samples - len(hover)))
                drag += drag_latency(program.pid, min(block, samples - len(drag)))
            result = {"hover": hover, "drag": drag,
                      "drag_cpu": motion_cpu(program.pid, True),
                      "hover_cpu": motion_cpu(program.pid, False)}
    finally:
        stop(program)
    time.sleep(0.3)  # the window gone before the next program starts
    return result


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


base_env = program_env(work, display)
programs = ([("before", before)] if before else []) + [("after", after)]

if profile_dir:
    print(f"display {display}, load average {loadavg()}; callgrind over {samples} moves "
          f"of each kind; dumps in {profile_dir}", flush=True)
    for name, path in programs:
        dumps = profile_run(name, path, 0)
        for kind, dump in zip(("drag", "hover"), dumps):
            print(f"\n{name}, {kind} moves ({dump}):")
            for row in callgrind_summary.summary(dump, samples):
                print(f"    {row}")
    sys.exit(0)

print(f"display {display}, {os.cpu_count()} CPUs, load average {loadavg()}; "
      f"{samples} latency samples of each kind per run", flush=True)
for name, path in programs:
    one_run(name, path, 0, measure=False)
print("warm-up starts done", flush=True)

results = {name: [] for name, _ in programs}
for number in range(1, runs + 1):
    shift = (number - 1) % len(programs)
    for name, path in programs[shift:] + programs[:shift]:
        r = one_run(name, path, number)
        results[name].append(r)
        print(f"run {number} {name:<7}: hover median {statistics.median(r['hover']):5.1f} ms "
              f"(max {max(r['hover']):5.1f}) | drag median {statistics.median(r['drag']):5.1f} ms "
              f"(max {max(r['drag']):5.1f}) | CPU per move: drag {r['drag_cpu']:5.2f} ms, "
              f"hover motion {r['hover_cpu']:5.2f} ms | load {loadavg()}", flush=True)


def quantiles(values):
    values = sorted(values)
    return (statistics.median(values), values[0], values[int(0.9 * (len(values) - 1))],
            values[-1])


print(f"\nload average {loadavg()}")
print(f"{'':<8}{'figure':<34}{'median':>8}{'min':>8}{'p90':>8}{'max':>8}")
for name, _ in programs:
    rows = results[name]
    hover = [v for r in rows for v in r["hover"]]
    drag = [v for r in rows for v in r["drag"]]
    for label, values in (("hover highlight latency (ms)", hover),
                          ("drag-scroll latency (ms)", drag)):
        print(f"{name:<8}{label:<34}" + "".join(f"{v:8.1f}" for v in quantiles(values)))
    for label, key in (("CPU per drag move (ms)", "drag_cpu"),
                       ("CPU per hover move (ms)", "hover_cpu")):
        values = [r[key] for r in rows]
        print(f"{name:<8}{label:<34}{statistics.median(values):8.2f}{min(values):8.2f}"
              f"{'':>8}{max(values):8.2f}")
    hover_median = statistics.median(hover)
    print(f"{name:<8}drag / hover median: {statistics.median(drag) / hover_median:.2f} x; "
          f"moves above 2 x the hover median: {sum(v > 2 * hover_median for v in drag)} "
          f"of {len(drag)}")
PYTHON
