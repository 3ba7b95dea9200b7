#!/usr/bin/env bash
# Time from starting the program to its first frame on screen, side by side
# with Dear ImGui's own minimal GLFW + OpenGL 3 example (built from the same
# Dear ImGui sources and GLFW, demo window off: build/bench/
# imgui_example_glfw_opengl3) and, when given, an older build of Pindle, all
# under one X server of its own. The runs alternate between the programs in
# an order that rotates from run to run, so each sees the same machine.
# Builds nothing: expects build/pindle (or $PINDLE_EXE) and the example (or
# $IMGUI_EXAMPLE_EXE).
#
#   bench/measure_first_paint.sh [runs]    default 7 runs of each, after one warm-up start of each
#
#   PINDLE_EXE=...          Pindle to measure (default build/pindle)
#   PINDLE_BEFORE_EXE=...   an older build to measure beside it (left out when unset)
#   IMGUI_EXAMPLE_EXE=...   the example (default build/bench/imgui_example_glfw_opengl3)
#
# The first frame is seen by polling the screen every 2 ms with XGetImage
# (through libX11 from python3's ctypes): Pindle's white canvas at (400, 300),
# which its first frame shows with the whole window; the example's clear
# colour at (1000, 600). The example's first frame is only that colour: ImGui
# measures a new window in its first frame and shows it from the second on,
# and only then does the example draw anything, and pay for the software
# renderer's compiling its pipeline. So its first frame with content, its
# "Hello, world!" window at (80, 90), is timed too, and Pindle is compared
# with both.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
after=${PINDLE_EXE:-$root/build/pindle}
before=${PINDLE_BEFORE_EXE:-}
example=${IMGUI_EXAMPLE_EXE:-$root/build/bench/imgui_example_glfw_opengl3}
runs=${1:-7}
# The programs run in folders of their own.
after=$(realpath -- "$after")
before=${before:+$(realpath -- "$before")}
example=$(realpath -- "$example")

# shellcheck source=bench/lib/bench.sh
source "$root/bench/lib/bench.sh"
require_programs measure_first_paint \
    "(build it first: cmake --build --preset release --target pindle imgui_example_glfw_opengl3)" \
    "$after" ${before:+"$before"} "$example"
require_file measure_first_paint "$root/data/palettes.json"

start_bench_xvfb measure_first_paint pindle-first-paint

PYTHONPATH="$root/bench/lib" python3 - "$root/data" "$work" "$display" "$runs" "$after" "$before" \
    "$example" <<'PYTHON'
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

from bench_screen import Screen, program_env

data, work, display = sys.argv[1:4]
runs = int(sys.argv[4])
after, before, example = sys.argv[5:8]

screen = Screen(display, "measure_first_paint")
env = program_env(work, display)


class Program:
    def __init__(self, name, path, probe, colour, needs_data, content=None):
        self.name, self.path, self.probe, self.colour = name, path, probe, colour
        self.needs_data = needs_data
        # Where the first frame with content differs from the first frame.
        self.content = content

    def shown(self):
        return screen.block_is(*self.probe, self.colour)

    def content_shown(self):
        return self.content is None or not screen.block_is(*self.content, self.colour)


# The example clears to (0.45, 0.55, 0.60).
CLEAR = 0x738C99
programs = [Program("imgui-example", example, (1000, 600, 4), CLEAR, False, (80, 90, 4))]
if before:
    programs.append(Program("pindle-before", before, (400, 300, 4), 0xFFFFFF, True))
programs.append(Program("pindle-after", after, (400, 300, 4), 0xFFFFFF, True))


def one_run(program, number, warm_up=False):
    folder = os.path.join(work, f"run{number}-{program.name}")
    os.makedirs(folder)
    if program.needs_data:
        shutil.copytree(data, os.path.join(folder, "data"))
    if program.shown():
        sys.exit(f"measure_first_paint: the screen already shows {program.name}'s first frame")
    with open(os.path.join(folder, "stdout.txt"), "w") as out, \
         open(os.path.join(folder, "stderr.txt"), "w") as err:
        start = time.monotonic()
        process = subprocess.Popen([program.path], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err)
        try:
            times = []
            for seen in (program.shown, program.content_shown):
                while not seen():
                    if process.poll() is not None:
                        sys.exit(f"measure_first_paint: {program.name} ended with status "
                                 f"{process.returncode} (see {folder})")
                    if time.monotonic() - start > 60:
                        sys.exit(f"measure_first_paint: no first frame from {program.name} "
                                 "within 60 s")
                    time.sleep(0.002)
                times.append((time.monotonic() - start) * 1000)
            if warm_up:
                time.sleep(2)  # the caches the first frames fill are written
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait()
    # The next run must not see this run's window.
    while program.shown():
        time.sleep(0.01)
    return times


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


print(f"display {display}, {os.cpu_count()} CPUs, load average {loadavg()}", flush=True)
for program in programs:
    one_run(program, 0, warm_up=True)  # Mesa's shader cache, fonts, page cache
results = {program.name: [] for program in programs}
for number in range(1, runs + 1):
    shift = (number - 1) % len(programs)
    line = []
    for program in programs[shift:] + programs[:shift]:
        times = one_run(program, number)
        results[program.name].append(times)
        line.append(f"{program.name} {times[0]:.0f} ms" +
                    (f" (content {times[1]:.0f} ms)" if program.content else ""))
    print(f"run {number}: " + ", ".join(line), flush=True)


def stats(name, values):
    return (f"{name}: median {statistics.median(values):.0f} ms, min {min(values):.0f}, "
            f"max {max(values):.0f}")


print(f"\nload average {loadavg()}")
for program in programs:
    rows = results[program.name]
    print(f"{program.name:<14}" + stats("first frame", [r[0] for r in rows]) +
          (";  " + stats("first frame with content", [r[1] for r in rows]) if program.content
           else "") + f"  ({len(rows)} runs)")
first = statistics.median(r[0] for r in results["imgui-example"])
content = statistics.median(r[1] for r in results["imgui-example"])
for program in programs[1:]:
    mine = statistics.median(r[0] for r in results[program.name])
    print(f"{program.name}: {mine / first:.2f} x the example's first frame, "
          f"{mine / content:.2f} x its first frame with content (medians)")
PYTHON
