#!/usr/bin/env bash
# Start-up with palette names of many letters, side by side for two builds of
# the program (say, before and after a change), under an X server of its own:
#   - spawn to the first frame on screen (the menu bar drawn),
#   - spawn to the first frame that shows every name as it finally stays (the
#     left panel below the saved colours no longer changes),
#   - spawn to the effect of a click on "Add to Palette" sent as soon as the
#     first frame is on screen (a second saved-colour swatch),
# for three palette files: the shipped data/palettes.json, 40 names of 500
# distinct CJK ideographs each (20000 letters), and 4000 distinct letters of
# many scripts in 40 names. Runs alternate between the programs so both see
# the same machine; the load average is printed with each run.
#
#   bench/measure_names.sh OLD_EXE NEW_EXE [runs] [sets]
#       runs: of each program per palette file, default 3, plus a warm-up run
#       sets: comma-separated, of shipped, cjk-20000, scripts-4000 (default all)
#
# Builds nothing. Needs Xvfb, xdotool and python3 (standard library only).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
old=${1:?usage: measure_names.sh OLD_EXE NEW_EXE [runs]}
new=${2:?usage: measure_names.sh OLD_EXE NEW_EXE [runs]}
runs=${3:-3}
sets=${4:-shipped,cjk-20000,scripts-4000}
# shellcheck source=bench/lib/bench.sh
source "$root/bench/lib/bench.sh"
require_programs measure_names "" "$old" "$new"

start_bench_xvfb measure_names pindle-names

PYTHONPATH="$root/bench/lib" python3 - "$old" "$new" "$root/data" "$work" "$display" "$runs" "$sets" <<'PYTHON'
import hashlib
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

from bench_screen import Screen, program_env, region_bytes

old, new, data, work, display = sys.argv[1:6]
runs = int(sys.argv[6])
sets = sys.argv[7].split(",")
screen = Screen(display, "measure_names")
env = program_env(work, display)

# Without a window manager the window sits at the screen's top-left corner.
MENU_BAR = (640, 6, 0x242424)   # a pixel of the menu bar, right of the menus
ADD_BUTTON = (40, 96)            # "Add to Palette" at 100 %
SAVED_ROW = 126                  # top of the saved-colour swatches
SECOND_SWATCH = (40, SAVED_ROW + 6)
NAMES_TOP = SAVED_ROW + 26       # the palettes start below the saved colours
NAMES_WIDTH, NAMES_HEIGHT = 1280, 720 - NAMES_TOP


def palette_files():
    files = {"shipped": os.path.join(data, "palettes.json")}
    colours = ["#FF0000", "#00FF00", "#0000FF", "#FFFF00"]
    cjk = [{"name": "".join(chr(0x4E00 + n * 500 + i) for i in range(500)), "palette": colours}
           for n in range(40)]
    # Latin, Greek, Cyrillic, Hebrew, Arabic, Devanagari, Thai, Hangul and
    # CJK letters: 4000 distinct ones, 100 to a name.
    blocks = [(0x00C0, 0x024F), (0x0370, 0x03FF), (0x0400, 0x04FF), (0x05D0, 0x05EA),
              (0x0620, 0x064A), (0x0905, 0x0939), (0x0E01, 0x0E2E), (0xAC00, 0xB000),
              (0x4E00, 0x6000)]
    letters = []
    for first, last in blocks:
        letters += [chr(c) for c in range(first, last + 1)
                    if chr(c).isalpha()]
    letters = letters[:4000]
    many = [{"name": "".join(letters[n * 100:(n + 1) * 100]), "palette": colours}
            for n in range(40)]
    for name, palettes in (("cjk-20000", cjk), ("scripts-4000", many)):
        path = os.path.join(work, name + ".json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump({"palettes": palettes}, out, ensure_ascii=False)
        files[name] = path
    return files


def load():
    with open("/proc/loadavg") as loadavg:
        return loadavg.read().split()[0]


def cpu_ms(pid):
    with open(f"/proc/{pid}/schedstat") as schedstat:
        return int(schedstat.read().split()[0]) / 1e6


def one_run(program_path, palettes, label, number):
    folder = os.path.join(work, f"run-{label}-{number}-{os.path.basename(program_path)}")
    os.makedirs(os.path.join(folder, "data"))
    for name in os.listdir(data):
        if name.endswith(".png"):
            shutil.copy(os.path.join(data, name), os.path.join(folder, "data"))
    shutil.copy(palettes, os.path.join(folder, "data", "palettes.json"))
    if screen.pixel(*MENU_BAR[:2]) == MENU_BAR[2]:
        sys.exit("measure_names: a window is still on screen")
    seen = []  # (seconds since spawn, hash of the names' area)
    with open(os.path.join(folder, "stderr.txt"), "w") as err:
        start = time.monotonic()
        program = subprocess.Popen([program_path], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=err)
        try:
            while screen.pixel(*MENU_BAR[:2]) != MENU_BAR[2]:
                if program.poll() is not None:
                    sys.exit(f"measure_names: the program ended with status {program.returncode}")
                if time.monotonic() - start > 120:
                    sys.exit("measure_names: no first frame within 120 s")
                time.sleep(0.002)
            first_frame = time.monotonic() - start
            subprocess.Popen(["xdotool", "mousemove", str(ADD_BUTTON[0]), str(ADD_BUTTON[1]),
                              "click", "1"], env=env)
            clicked = None
            stable_since = None
            while True:
                now = time.monotonic() - start
                digest = hashlib.sha1(region_bytes(screen, 0, NAMES_TOP, NAMES_WIDTH,
                                                   NAMES_HEIGHT)).digest()
                if not seen or seen[-1][1] != digest:
                    seen.append((now, digest))
                    stable_since = now
                if clicked is None and screen.pixel(*SECOND_SWATCH) == 0x000000:
                    clicked = now
                # Settled: nothing changed for 3 s and the click is done.
                if clicked is not None and now - stable_since > 3.0:
                    break
                if now > 120:
                    sys.exit("measure_names: no settled frame within 120 s")
                time.sleep(0.005)
            cpu = cpu_ms(program.pid)
        finally:
            program.send_signal(signal.SIGTERM)
            program.wait()
    final = seen[-1][1]
    names_shown = next(t for t, digest in seen if digest == final)
    while screen.pixel(*MENU_BAR[:2]) == MENU_BAR[2]:
        time.sleep(0.01)
    return first_frame * 1000, names_shown * 1000, clicked * 1000, cpu


files = palette_files()
programs = (("old", old), ("new", new))
for label, palettes in files.items():
    if label not in sets:
        continue
    results = {name: [] for name, _ in programs}
    for number in range(runs + 1):
        for name, path in programs:
            result = one_run(path, palettes, label, number)
            # Run 0 fills caches (shaders, fonts): reported, not counted.
            kind = "warm-up" if number == 0 else f"run {number}"
            print(f"{label} {kind} {name}: first frame {result[0]:.0f} ms, names shown "
                  f"{result[1]:.0f} ms, click done {result[2]:.0f} ms, CPU {result[3]:.0f} ms "
                  f"(load {load()})", flush=True)
            if number > 0:
                results[name].append(result)
    print(f"\n{label}: medians of {runs} runs")
    for name, _ in programs:
        rows = results[name]
        print(f"  {name}: first frame {statistics.median(r[0] for r in rows):.0f} ms, "
              f"names shown {statistics.median(r[1] for r in rows):.0f} ms, "
              f"click done {statistics.median(r[2] for r in rows):.0f} ms, "
              f"CPU {statistics.median(r[3] for r in rows):.0f} ms")
    def ratio(column):
        return (statistics.median(r[column] for r in results["new"]) /
                statistics.median(r[column] for r in results["old"]))
    old_first = statistics.median(r[0] for r in results["old"])
    new_names = statistics.median(r[1] for r in results["new"])
    print(f"  new / old: first frame {ratio(0):.2f}, names shown {ratio(1):.2f}, "
          f"click done {ratio(2):.2f}; new names shown / old first frame "
          f"{new_names / old_first:.2f}\n", flush=True)
PYTHON
