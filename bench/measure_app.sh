#!/usr/bin/env bash
# Start-up and idle figures of the real program, under an X server of its own:
#   - time from starting the program to its first frame on screen,
#   - peak resident memory (VmHWM) once it has started,
#   - CPU time it uses while idle for 10 s,
#   - CPU time one painted click on the canvas costs,
# side by side with a floor: build/bench/bare_window, a bare GLFW window that
# clears and swaps once and then waits for events. The runs alternate between
# the two programs so both see the same machine.
# Builds nothing: expects build/pindle (or $PINDLE_EXE) and build/bench/bare_window
# (or $BARE_EXE).
#
#   bench/measure_app.sh [runs]      default 7 runs of each, plus one cold run before them
#
# Each run starts in a fresh working folder with a copy of data/. HOME is shared
# by the runs, so only the first, cold run fills Mesa's shader cache; it is
# reported on its own and kept out of the statistics.
#
# Needs Xvfb and python3 (standard library only: it reads the screen through
# libX11 with ctypes, because ImageMagick's import takes about half a second
# per capture, far too coarse for a start-up time).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
exe=${PINDLE_EXE:-$root/build/pindle}
bare=${BARE_EXE:-$root/build/bench/bare_window}
runs=${1:-7}

# shellcheck source=bench/lib/bench.sh
source "$root/bench/lib/bench.sh"
require_programs measure_app "(build it first: cmake --build --preset release)" "$exe" "$bare"
require_file measure_app "$root/data/palettes.json"

start_bench_xvfb measure_app pindle-measure

PYTHONPATH="$root/bench/lib" python3 - "$exe" "$root/data" "$work" "$display" "$runs" "$bare" <<'PYTHON'
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

from bench_screen import Screen, program_env

exe, data, work, display = sys.argv[1:5]
runs = int(sys.argv[5])
bare = sys.argv[6]

screen = Screen(display, "measure_app")

# Without a window manager the window sits at the screen's top-left corner,
# and this 4 x 4 block lies inside the white canvas whatever the panel widths.
PROBE_X, PROBE_Y, PROBE_SIDE = 400, 300, 4


def probe_is_white():
    return screen.block_is(PROBE_X, PROBE_Y, PROBE_SIDE, 0xFFFFFF)


def cpu_ms(pid):
    # Time on a CPU in nanoseconds, from the scheduler: finer than clock ticks.
    with open(f"/proc/{pid}/schedstat") as schedstat:
        return int(schedstat.read().split()[0]) / 1e6


def peak_resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


env = program_env(work, display)
IDLE_SECONDS = 10


# A picture pixel well inside the canvas; a click there paints it.
CLICK_X, CLICK_Y = 420, 320


def click_cpu_ms(pid):
    before = cpu_ms(pid)
    subprocess.run(["xdotool", "mousemove", str(CLICK_X), str(CLICK_Y), "click", "1"],
                   env=env, check=True)
    time.sleep(1.0)  # the click's frames, then back to sleep
    return cpu_ms(pid) - before


def one_run(program_path, number, click):
    folder = os.path.join(work, f"run{number}-{os.path.basename(program_path)}")
    shutil.copytree(data, os.path.join(folder, "data"))
    if probe_is_white():
        sys.exit("measure_app: the screen is already white where the canvas is looked for")
    with open(os.path.join(folder, "stdout.txt"), "w") as out, \
         open(os.path.join(folder, "stderr.txt"), "w") as err:
        start = time.monotonic()
        program = subprocess.Popen([program_path], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err)
        try:
            while not probe_is_white():
                if program.poll() is not None:
                    sys.exit(f"measure_app: the program ended with status {program.returncode}")
                if time.monotonic() - start > 60:
                    sys.exit("measure_app: no first frame within 60 s")
                time.sleep(0.002)
            first_frame_ms = (time.monotonic() - start) * 1000
            # The frames after the first load fonts and settle the layout.
            time.sleep(2)
            peak_kib = peak_resident_kib(program.pid)
            before = cpu_ms(program.pid)
            time.sleep(IDLE_SECONDS)
            idle_ms = cpu_ms(program.pid) - before
            painted_ms = click_cpu_ms(program.pid) if click else float("nan")
        finally:
            program.send_signal(signal.SIGTERM)
            program.wait()
    # The next run must not see this run's canvas.
    while probe_is_white():
        time.sleep(0.01)
    return first_frame_ms, peak_kib, idle_ms, painted_ms


for path, click in ((exe, True), (bare, False)):
    cold = one_run(path, 0, click)
    print(f"{os.path.basename(path)} cold run (empty shader cache): first frame {cold[0]:.0f} ms, "
          f"VmHWM {cold[1] / 1024:.1f} MiB, idle CPU {cold[2]:.1f} ms over {IDLE_SECONDS} s")
results = {exe: [], bare: []}
for number in range(1, runs + 1):
    for path, click in ((exe, True), (bare, False)):
        result = one_run(path, number, click)
        results[path].append(result)
        print(f"run {number} {os.path.basename(path)}: first frame {result[0]:.0f} ms, "
              f"VmHWM {result[1] / 1024:.1f} MiB, idle CPU {result[2]:.1f} ms over "
              f"{IDLE_SECONDS} s, one click {result[3]:.1f} ms", flush=True)


def summary(name, values, unit, digits):
    print(f"  {name:<32} median {statistics.median(values):.{digits}f} {unit}, "
          f"min {min(values):.{digits}f}, max {max(values):.{digits}f}  ({len(values)} runs)")


for path in (exe, bare):
    rows = results[path]
    print(f"\n{os.path.basename(path)}")
    summary("start to first frame", [r[0] for r in rows], "ms", 0)
    summary("peak resident memory (VmHWM)", [r[1] / 1024 for r in rows], "MiB", 1)
    summary(f"CPU while idle over {IDLE_SECONDS} s", [r[2] for r in rows], "ms", 1)
    if path == exe:
        summary("CPU of one painted click", [r[3] for r in rows], "ms", 1)

first = statistics.median(r[0] for r in results[exe]) / statistics.median(r[0] for r in results[bare])
memory = (statistics.median(r[1] for r in results[exe]) -
          statistics.median(r[1] for r in results[bare])) / 1024
print(f"\nfirst frame: {first:.2f} x the bare window's; VmHWM: {memory:+.1f} MiB over it")
PYTHON
