#!/usr/bin/env bash
# CPU time of the real program while the pointer moves over the canvas, while
# it is idle, and for one painted click, side by side with mtPaint (a light GTK
# pixel editor) and, when given, an older build of Pindle, all under one X
# server of its own:
#   - CPU over 5 s of pointer motion over the canvas: 35 moves a second along a
#     circle of radius 100 px, one turn a second, nothing pressed;
#   - CPU over 10 s of idling once start-up has settled;
#   - CPU of one click on the canvas with the pencil (mtPaint's pencil is picked
#     from its toolbar first: its default tool makes selections).
# The runs alternate between the programs, in a rotating order, so each sees
# the same machine.
# Builds nothing: expects build/pindle (or $PINDLE_EXE), and mtpaint on the PATH
# (or $MTPAINT_EXE).
#
#   bench/measure_motion.sh [runs]      default 5 runs of each, after one warm-up start of each
#
#   PINDLE_EXE=...          Pindle to measure (default build/pindle)
#   PINDLE_BEFORE_EXE=...   an older build to measure beside it (left out when unset)
#   MTPAINT_EXE=...         mtPaint (default mtpaint)
#   PROFILE=syscalls        instead of timing: each program once, with
#                           strace -c -f attached for 100 moves only (35 a
#                           second, as above): system calls per move, by call
#   PROFILE=callgrind       instead of timing: each Pindle once under
#                           valgrind --tool=callgrind, instrumented for 20
#                           moves only, 2 a second (each move taken alone):
#                           instructions per move and where they went
#                           (bench/lib/callgrind_summary.py); the dumps are
#                           kept in $PROFILE_DIR (default /tmp/pindle-motion-profile)
#
# CPU time is read two ways, both summed over all the threads of the program
# (llvmpipe draws in threads of its own):
#   - ms: time on a CPU from /proc/<pid>/task/*/schedstat, in nanoseconds;
#   - ticks: utime + stime from /proc/<pid>/stat, in clock ticks (1/100 s here).
#
# Needs Xvfb, libX11, libXtst (both come with xdotool) and python3 (standard
# library only: it reads the screen and moves the pointer through libX11 and
# libXtst with ctypes, so that one move costs no process start).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
after=${PINDLE_EXE:-$root/build/pindle}
before=${PINDLE_BEFORE_EXE:-}
mtpaint=${MTPAINT_EXE:-$(command -v mtpaint || true)}
runs=${1:-5}
profile=${PROFILE:-}
profile_dir=""
case $profile in
    "") ;;
    syscalls) command -v strace > /dev/null || { echo "measure_motion: strace is not installed" >&2; exit 1; } ;;
    callgrind)
        command -v valgrind > /dev/null || { echo "measure_motion: valgrind is not installed" >&2; exit 1; }
        profile_dir=${PROFILE_DIR:-/tmp/pindle-motion-profile}
        mkdir -p "$profile_dir" ;;
    *) echo "measure_motion: PROFILE is syscalls or callgrind" >&2; exit 1 ;;
esac

# shellcheck source=bench/lib/bench.sh
source "$root/bench/lib/bench.sh"
require_programs measure_motion "(build it first: cmake --build --preset release)" \
    "$after" ${before:+"$before"}
if [ -z "$mtpaint" ] || [ ! -x "$mtpaint" ]; then
    echo "measure_motion: mtpaint is not installed (apt-get install mtpaint)" >&2
    exit 1
fi
require_file measure_motion "$root/data/palettes.json"

start_bench_xvfb measure_motion pindle-motion

PYTHONPATH="$root/bench/lib" python3 - "$root/data" "$work" "$display" "$runs" "$after" "$before" "$mtpaint" \
    "$profile" "$profile_dir" <<'PYTHON'
import ctypes
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

from bench_screen import Screen, program_env, start_program, stop, threads_cpu_ms

data, work, display = sys.argv[1:4]
runs = int(sys.argv[4])
after, before, mtpaint = sys.argv[5:8]
profile, profile_dir = sys.argv[8:10]

xtst = ctypes.CDLL("libXtst.so.6")
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                      ctypes.c_ulong]

screen = Screen(display, "measure_motion")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def move_pointer(x, y):
    xtst.XTestFakeMotionEvent(screen.connection, -1, int(round(x)), int(round(y)), 0)
    screen.flush()


def click_left():
    xtst.XTestFakeButtonEvent(screen.connection, 1, 1, 0)
    xtst.XTestFakeButtonEvent(screen.connection, 1, 0, 0)
    screen.flush()


def cpu(pid):
    """(ms on a CPU from the scheduler, utime + stime ticks), all threads."""
    milliseconds = threads_cpu_ms(pid)
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return milliseconds, int(fields[11]) + int(fields[12])


def cpu_since(pid, start):
    now = cpu(pid)
    return now[0] - start[0], now[1] - start[1]


# Off every window: the pointer waits here between the measurements.
AWAY = (1580, 980)


class Pindle:
    kind = "pindle"
    # Without a window manager the window sits at the screen's top-left corner
    # and the white 640 x 640 canvas covers about x 208..848, y 54..694 (one
    # picture pixel is 20 screen pixels there). The circle and the click stay
    # well inside it, and this 4 x 4 block turns white with the first frame.
    PROBE = (400, 300, 4)
    CENTRE = (527, 370)

    def __init__(self, name, path):
        self.name, self.path = name, path

    def start(self, number, env):
        folder = os.path.join(work, f"run{number}-{self.name}")
        shutil.copytree(data, os.path.join(folder, "data"))
        return folder, [self.path], env

    def ready(self):
        return screen.block_is(*self.PROBE, 0xFFFFFF)

    def gone(self):
        return not screen.block_is(*self.PROBE, 0xFFFFFF)

    def prepare(self):
        pass

    def painted(self):
        return screen.pixel(*self.CENTRE) != 0xFFFFFF


class MtPaint:
    kind = "mtpaint"
    # mtPaint 3.40 without a window manager: a 630 x 400 window at the screen's
    # top-left corner, with a new black 640 x 480 image seen through a scrolled
    # view at about x 92..610, y 98..362 (read off a screenshot). The menu bar
    # is GTK's grey (220, 218, 213) at (560, 5), and the pencil ("Paint") is the
    # first button of the second toolbar, at (17, 78).
    MENU_BAR = (560, 5, 2)
    MENU_GREY = 0xDCDAD5
    PENCIL = (17, 78)
    CENTRE = (350, 230)

    name = "mtpaint"

    def __init__(self, path):
        self.path = path

    def start(self, number, env):
        folder = os.path.join(work, f"run{number}-{self.name}")
        os.makedirs(folder)
        # A HOME of its own for each run: mtPaint writes its settings there
        # (~/.mtpaint) when it ends, and the next run must not see them.
        home = os.path.join(folder, "home")
        own = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        os.makedirs(own["XDG_CONFIG_HOME"])
        return folder, [self.path], own

    def ready(self):
        return screen.block_is(*self.MENU_BAR, self.MENU_GREY)

    def gone(self):
        return not screen.block_is(*self.MENU_BAR, self.MENU_GREY)

    def prepare(self):
        move_pointer(*self.PENCIL)
        time.sleep(0.3)
        click_left()
        time.sleep(0.3)
        move_pointer(*AWAY)

    def painted(self):
        return screen.pixel(*self.CENTRE) != 0x000000


base_env = program_env(work, display)

IDLE_SECONDS = 10
MOTION_SECONDS = 5
MOVES_PER_SECOND = 35
TURNS_PER_SECOND = 1
RADIUS = 100
TAIL_SECONDS = 0.5    # frames still owed for the last moves are counted too
CLICK_SECONDS = 1.0   # the click's frames, then back to sleep
QUIET_MS = 0.5        # settled: under this much CPU time in each of two 0.5 s windows
SETTLE_LIMIT = 20


def settle(pid):
    """Waits until the program uses (almost) no CPU; False if it never does."""
    time.sleep(2)  # the frames after the first load fonts and settle the layout
    deadline = time.monotonic() + SETTLE_LIMIT
    quiet = 0
    while time.monotonic() < deadline:
        start = cpu(pid)
        time.sleep(0.5)
        quiet = quiet + 1 if cpu_since(pid, start)[0] < QUIET_MS else 0
        if quiet == 2:
            return True
    return False


def motion(pid, centre):
    cx, cy = centre
    move_pointer(cx + RADIUS, cy)
    time.sleep(1)  # entering the window and the first hover are not motion
    start_cpu = cpu(pid)
    start = time.monotonic()
    moves = MOTION_SECONDS * MOVES_PER_SECOND
    late = 0
    for k in range(1, moves + 1):
        due = start + k / MOVES_PER_SECOND
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        elif wait < -0.5 / MOVES_PER_SECOND:
            late += 1
        angle = 2 * math.pi * TURNS_PER_SECOND * k / MOVES_PER_SECOND
        move_pointer(cx + RADIUS * math.cos(angle), cy + RADIUS * math.sin(angle))
    time.sleep(TAIL_SECONDS)
    used = cpu_since(pid, start_cpu)
    move_pointer(*AWAY)
    return used, late


def one_click(pid, centre):
    move_pointer(*centre)
    time.sleep(1)  # the hover frames are not the click's
    start = cpu(pid)
    click_left()
    time.sleep(CLICK_SECONDS)
    used = cpu_since(pid, start)
    move_pointer(*AWAY)
    return used


def one_run(editor, number, measure=True):
    folder, command, env = editor.start(number, base_env)
    if not editor.gone():
        sys.exit(f"measure_motion: the screen already shows a {editor.kind} window")
    move_pointer(*AWAY)
    program = start_program(command, folder, env)
    try:
        begun = time.monotonic()
        while not editor.ready():
            if program.poll() is not None:
                sys.exit(f"measure_motion: {editor.name} ended with status "
                         f"{program.returncode} (see {folder})")
            if time.monotonic() - begun > 60:
                sys.exit(f"measure_motion: no window from {editor.name} within 60 s")
            time.sleep(0.01)
        editor.prepare()
        settled = settle(program.pid)
        result = None
        if measure:
            start = cpu(program.pid)
            time.sleep(IDLE_SECONDS)
            idle = cpu_since(program.pid, start)
            moving, late = motion(program.pid, editor.CENTRE)
            clicked = one_click(program.pid, editor.CENTRE)
            time.sleep(0.3)
            result = {"idle": idle, "motion": moving, "click": clicked, "late": late,
                      "painted": editor.painted(), "settled": settled}
    finally:
        stop(program)
    # The next run must not see this run's window.
    while not editor.gone():
        time.sleep(0.01)
    return result


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


PROFILE_MOVES = {"syscalls": 100, "callgrind": 20}


def profiled_motion(pid, centre, moves, per_second):
    cx, cy = centre
    start = time.monotonic()
    for k in range(1, moves + 1):
        wait = start + k / per_second - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        angle = 2 * math.pi * TURNS_PER_SECOND * k / MOVES_PER_SECOND
        move_pointer(cx + RADIUS * math.cos(angle), cy + RADIUS * math.sin(angle))
    time.sleep(TAIL_SECONDS * (1 if per_second == MOVES_PER_SECOND else 10))


def syscalls_run(editor):
    """System calls per move, counted by strace attached for the motion only."""
    folder, command, env = editor.start(0, base_env)
    out_file = os.path.join(folder, "strace.txt")
    move_pointer(*AWAY)
    program = start_program(command, folder, env)
    try:
        while not editor.ready():
            time.sleep(0.01)
        editor.prepare()
        settle(program.pid)
        cx, cy = editor.CENTRE
        move_pointer(cx + RADIUS, cy)
        time.sleep(1)
        tracer = subprocess.Popen(["strace", "-c", "-f", "-qq", "-o", out_file,
                                   "-p", str(program.pid)], stderr=subprocess.DEVNULL)
        time.sleep(1)  # attached to every thread
        profiled_motion(program.pid, editor.CENTRE, PROFILE_MOVES["syscalls"],
                        MOVES_PER_SECOND)
        tracer.send_signal(signal.SIGINT)
        tracer.wait()
        move_pointer(*AWAY)
    finally:
        stop(program)
    while not editor.gone():
        time.sleep(0.01)
    calls = {}
    with open(out_file) as table:
        for line in table:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    return calls


def callgrind_run(editor):
    folder, command, env = editor.start(0, base_env)
    out_file = os.path.join(profile_dir, f"callgrind.{editor.name}")
    for old in os.listdir(profile_dir):
        if old.startswith(f"callgrind.{editor.name}"):
            os.remove(os.path.join(profile_dir, old))
    command = ["valgrind", "--tool=callgrind", "--instr-atstart=no",
               f"--callgrind-out-file={out_file}"] + command
    move_pointer(*AWAY)
    program = start_program(command, folder, env)
    try:
        begun = time.monotonic()
        while not editor.ready():
            if time.monotonic() - begun > 300:
                sys.exit(f"measure_motion: no window from {editor.name} under valgrind")
            time.sleep(0.1)
        time.sleep(10)  # the first frames, slow under valgrind
        cx, cy = editor.CENTRE
        move_pointer(cx + RADIUS, cy)
        time.sleep(5)

        def control(*args):
            subprocess.run(["callgrind_control", *args, str(program.pid)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        control("-i", "on")
        control("-z")
        profiled_motion(program.pid, editor.CENTRE, PROFILE_MOVES["callgrind"], 2)
        control("-d", "motion")
        control("-i", "off")
        move_pointer(*AWAY)
    finally:
        stop(program)
    while not editor.gone():
        time.sleep(0.01)
    dumps = [f for f in os.listdir(profile_dir) if f.startswith(f"callgrind.{editor.name}.")]
    return os.path.join(profile_dir, max(dumps, key=lambda f: int(f.rsplit(".", 1)[1])))


editors = []
if before:
    editors.append(Pindle("pindle-before", before))
editors.append(Pindle("pindle-after", after))
editors.append(MtPaint(mtpaint))

if profile == "syscalls":
    moves = PROFILE_MOVES["syscalls"]
    print(f"display {display}, load average {loadavg()}; system calls per move over {moves} "
          f"moves, {MOVES_PER_SECOND} a second (strace -c -f)", flush=True)
    counted = {editor.name: syscalls_run(editor) for editor in editors}
    names = sorted({name for calls in counted.values() for name in calls},
                   key=lambda name: -max(calls.get(name, 0) for calls in counted.values()))
    print(f"{'call':<16}" + "".join(f"{editor.name:>15}" for editor in editors))
    for name in names[:12] + ["all"]:
        row = [sum(calls.values()) if name == "all" else calls.get(name, 0)
               for calls in (counted[editor.name] for editor in editors)]
        print(f"{name:<16}" + "".join(f"{count / moves:15.1f}" for count in row))
    sys.exit(0)
if profile == "callgrind":
    import callgrind_summary
    moves = PROFILE_MOVES["callgrind"]
    print(f"display {display}, load average {loadavg()}; callgrind over {moves} moves, "
          f"2 a second; dumps in {profile_dir}", flush=True)
    for editor in editors[:-1]:
        dump = callgrind_run(editor)
        print(f"\n{editor.name} ({dump}):")
        for row in callgrind_summary.summary(dump, moves):
            print(f"    {row}")
    sys.exit(0)

print(f"display {display}, {os.cpu_count()} CPUs, load average {loadavg()}")
print(f"motion: {MOTION_SECONDS} s, {MOVES_PER_SECOND} moves/s on a circle of radius {RADIUS} px, "
      f"{TURNS_PER_SECOND} turn/s, plus {TAIL_SECONDS} s after the last move; "
      f"idle: {IDLE_SECONDS} s; click: {CLICK_SECONDS} s from the press", flush=True)
for editor in editors:
    one_run(editor, 0, measure=False)  # warm-up: Mesa's shader cache, fonts, page cache
print("warm-up starts done", flush=True)

results = {editor.name: [] for editor in editors}
for number in range(1, runs + 1):
    shift = (number - 1) % len(editors)
    for editor in editors[shift:] + editors[:shift]:
        r = one_run(editor, number)
        results[editor.name].append(r)
        notes = []
        if not r["settled"]:
            notes.append("never settled before the idle window")
        if r["late"]:
            notes.append(f"{r['late']} moves late")
        if not r["painted"]:
            notes.append("the click painted nothing")
        print(f"run {number} {editor.name:<13}: idle {r['idle'][0]:6.1f} ms {r['idle'][1]:3d} ticks"
              f" | motion {r['motion'][0]:7.1f} ms {r['motion'][1]:4d} ticks"
              f" | click {r['click'][0]:6.1f} ms {r['click'][1]:3d} ticks"
              f"{'  (' + '; '.join(notes) + ')' if notes else ''}", flush=True)


def stats(values):
    return statistics.median(values), min(values), max(values)


print(f"\nload average {loadavg()}")
print(f"{'':<14}{'figure':<30}{'median':>9}{'min':>9}{'max':>9}")
for editor in editors:
    rows = results[editor.name]
    for figure, label in (("idle", f"idle, {IDLE_SECONDS} s"),
                          ("motion", f"pointer motion, {MOTION_SECONDS} s"),
                          ("click", "one click")):
        for index, unit in ((0, "ms"), (1, "ticks")):
            median, low, high = stats([r[figure][index] for r in rows])
            digits = 1 if index == 0 else 0
            print(f"{editor.name:<14}{label + ' (' + unit + ')':<30}{median:9.{digits}f}"
                  f"{low:9.{digits}f}{high:9.{digits}f}")

reference = results["mtpaint"]
for editor in editors[:-1]:
    rows = results[editor.name]
    ratios = []
    for index, unit in ((0, "ms"), (1, "ticks")):
        mine = statistics.median(r["motion"][index] for r in rows)
        theirs = statistics.median(r["motion"][index] for r in reference)
        ratios.append(f"{mine / theirs:.2f} x" if theirs else f"{mine:g} against 0")
    print(f"pointer motion, {editor.name} / mtpaint (medians): {ratios[0]} in ms, "
          f"{ratios[1]} in ticks")
PYTHON
