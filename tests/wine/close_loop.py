#!/usr/bin/env python3
"""Starts and closes Pindle's Windows program under Wine again and again, in
one private Xvfb and Wine prefix, and checks that every run ends with status
0 and nothing on standard error.

A fault in the program's teardown shows only now and then (Wine prints
"Unhandled page fault ..." on standard error while the exit status stays 0),
so one run of the smoke test says little; this loop says how often.

usage: close_loop.py [--runs N] [--save-every K] [--winedebug CHANNELS]
                     [--keep DIR] [--names]
                     <pindle-VERSION-windows-x64.zip> [<pindle.exe>]

With a second argument that .exe replaces the one of the zip. Every K-th run
saves the picture through File > Save and the Windows save dialog before the
window is closed (0: never). With Wine's trace channels on (--winedebug,
e.g. +loaddll,+thread to see which library's thread faults) only a
"wine: Unhandled ..." line on standard error counts as a failure. The
standard error of a failing run is kept in DIR (default: the current folder)
as close-loop-<run>.txt. With --names the test fonts are installed in the
prefix and every run shows palette names in several scripts (those of the
smoke test, and Arabic, Devanagari, Thai and Chinese ones that only the
system's font fallback finds), so the teardown has faces, the font index and
DirectWrite objects to release.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smoke_test  # noqa: E402
from smoke_test import (NAMED_PALETTES, TITLE, Session, install_test_fonts,  # noqa: E402
                        open_save_dialog, poll)

MORE_NAMES = ["سماء زرقاء", "नीला आकाश", "ท้องฟ้าสีคราม", "蓝色的天空", "👩🏽‍🎨 🇳🇴"]


def write_named_palettes(folder):
    names = [name for _, name, _ in NAMED_PALETTES] + MORE_NAMES
    palettes = {"palettes": [{"name": name, "palette": ["#%06X" % (0x102030 + 7919 * i)]}
                             for i, name in enumerate(names)]}
    with open(os.path.join(folder, "data", "palettes.json"), "w", encoding="utf-8") as f:
        json.dump(palettes, f, ensure_ascii=False)


def save_once(session, window, geometry, run):
    dialog = open_save_dialog(session, window, geometry)
    if dialog is None:
        return "no save dialog"
    target = os.path.join(session.temp, "saved", f"picture-{run}")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    wine_path = session.run(["winepath", "-w", target]).stdout.decode().strip()
    session.keys(dialog, "End", "shift+Home")
    session.type(dialog, wine_path)
    session.keys(dialog, "Return")
    if not poll(lambda: os.path.isfile(target + ".png"), timeout=30):
        return "nothing saved"
    poll(lambda: not session.windows_of_dialog(dialog), timeout=10)
    time.sleep(0.5)
    return None


def one_run(session, folder, run, save, tracing):
    session.launch(folder)
    found = poll(lambda: session.windows(f"^{TITLE}$"), timeout=60)
    if not found:
        return "no window"
    window = found[0]
    geometry = session.geometry(window)
    time.sleep(1.0)  # the first frames, palette names included
    if save:
        problem = save_once(session, window, geometry, run)
        if problem:
            return problem
    session.keys(window, "alt+F4")
    try:
        status = session.program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        return "still running 30 s after the close"
    if status != 0:
        return f"status {status}"
    err = session.stderr_bytes()
    if tracing:
        # Wine's trace fills standard error; only a fault counts then.
        lines = [line for line in err.splitlines() if line.startswith(b"wine: Unhandled")]
        return ("standard error: " + lines[0].decode("utf-8", "replace")) if lines else None
    if err:
        return "standard error: " + err.decode("utf-8", "replace")[:300]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--save-every", type=int, default=0)
    parser.add_argument("--winedebug", default="-all")
    parser.add_argument("--keep", default=".")
    parser.add_argument("--names", action="store_true")
    parser.add_argument("package")
    parser.add_argument("exe", nargs="?")
    args = parser.parse_args()

    session = Session(os.path.abspath(args.package), None)
    session.env["WINEDEBUG"] = args.winedebug
    failures = 0
    done = 0
    started = time.monotonic()
    try:
        folder = session.unpack()
        if args.exe:
            shutil.copy(args.exe, os.path.join(folder, "pindle.exe"))
        session.start_display()
        session.boot_wine()
        if args.names:
            install_test_fonts(session)
            write_named_palettes(folder)
        for run in range(1, args.runs + 1):
            save = args.save_every > 0 and run % args.save_every == 0
            problem = one_run(session, folder, run, save, args.winedebug != "-all")
            done += 1
            if problem:
                failures += 1
                kept = os.path.join(args.keep, f"close-loop-{run}.txt")
                shutil.copy(session.err_path, kept)
                print(f"run {run}{' (save)' if save else ''}: FAIL: {problem.strip()} "
                      f"[{kept}]", flush=True)
                if session.program.poll() is None:
                    session.program.kill()
                    session.program.wait()
            elif run % 10 == 0:
                print(f"run {run}: {failures} failed so far, "
                      f"{time.monotonic() - started:.0f} s", flush=True)
    except smoke_test.Stop as stop:
        print(f"stopped: {stop}", flush=True)
    finally:
        session.close()
    print(f"close loop: {failures} of {done} runs failed in {time.monotonic() - started:.0f} s")
    return 1 if failures or done < args.runs else 0


if __name__ == "__main__":
    sys.exit(main())
