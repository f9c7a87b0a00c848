#!/usr/bin/python3
"""Runs the in-process Win32 tests (a GoogleTest exe) under Wine on a private Xvfb.

    run_win32_tests.py EXE FILTER       (FILTER as for --gtest_filter, "Canvas*")

The exe runs in a fresh run folder, DRAVO_BUILD/win32-runs/FILTER/, which is
also its working folder and is kept afterwards (with the output in
DRAVO_BUILD/win32-runs/FILTER.log):

    RUN/EXE                       the test exe
    RUN/<each file of DRAVO_BUILD/bin>
                                  beside it, as beside the program: Dravo.exe
                                  and the shipped plug-ins (ifPNG.SPi, ...)
    RUN/standins/<sub>/...        every .dll and .spi under DRAVO_BUILD/standins,
                                  in its own sub-folder (standins/wintab/
                                  Wintab32.dll, standins/plugins/*.spi), so that
                                  a test copies beside the exe only what it wants

The environment is the caller's plus WINEPREFIX=DRAVO_PREFIX, WINEDEBUG=-all,
LC_ALL=ja_JP.UTF-8 (code page 932), DISPLAY (the private Xvfb, 1280x1024x24)
and DRAVO_RUN, the run folder as a Windows path (Z:\\...), for tests to build
paths from.

Exit code: the exe's, and 1 as well when gtest reports that no test ran for
the filter (so a misnamed suite cannot pass) or printed no summary (a crash;
the prefix shows no crash dialog, so Wine prints the backtrace). An exe still
running after TIME_LIMIT seconds is killed, after a screenshot of its display
(DRAVO_BUILD/win32-runs/FILTER-timeout.png). Output is printed without the
CRs Wine adds. Every Wine process of the prefix and the Xvfb are ended at
the end, whatever happened.
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dravo  # noqa: E402

TIME_LIMIT = 540  # seconds; ctest's limit is 600, so the clean-up still runs
RAN_LINE = re.compile(r"^\[=+\] (\d+) tests? from (\d+) test (suites?|cases?) ran")


def make_run_folder(exe, test_filter):
    """Makes the fresh run folder with the exe, bin/* and the stand-ins; returns it."""
    build = dravo.build_dir()
    name = re.sub(r"[^A-Za-z0-9._-]+", "_", test_filter).strip("_") or "all"
    run = os.path.join(build, "win32-runs", name)
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    shutil.copy2(exe, run)
    bin_dir = os.path.join(build, "bin")
    if os.path.isdir(bin_dir):
        for entry in sorted(os.listdir(bin_dir)):
            path = os.path.join(bin_dir, entry)
            if os.path.isfile(path):
                shutil.copy2(path, run)
    standins = os.path.join(build, "standins")
    for top, _, files in os.walk(standins):
        for entry in sorted(files):
            if entry.lower().endswith((".dll", ".spi")):
                target = os.path.join(run, "standins", os.path.relpath(top, standins))
                os.makedirs(target, exist_ok=True)
                shutil.copy2(os.path.join(top, entry), target)
    return run


def follow(proc, path, deadline, env):
    """Yields the lines (CR-free) that proc writes to the file at path, as they
    come, until proc has ended and everything it wrote was read. At deadline
    (monotonic) it takes a screenshot of the display and kills proc."""
    pending = b""
    with open(path, "rb") as reader:
        while True:
            if proc.poll() is None and time.monotonic() > deadline:
                shot = os.path.splitext(path)[0] + "-timeout.png"
                subprocess.run(["import", "-window", "root", shot], env=env)
                yield "run_win32_tests: killed after %d s; screen: %s\n" % (TIME_LIMIT, shot)
                proc.kill()
            ended = proc.poll() is not None
            pending += reader.read()
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                yield dravo.strip_cr(raw.decode("utf-8", "replace")) + "\n"
            if ended:
                if pending:
                    yield dravo.strip_cr(pending.decode("utf-8", "replace")) + "\n"
                return
            time.sleep(0.05)


def run_tests(exe, test_filter):
    """Runs the exe under Wine on its own Xvfb; returns the exit code to report."""
    run = make_run_folder(exe, test_filter)
    prefix = dravo.ensure_prefix()
    xvfb, display = dravo.start_xvfb()
    env = dravo.wine_environment(prefix, display, {"DRAVO_RUN": dravo.wine_path(run)})
    try:
        dravo.stop_wine(env)  # a server left by a killed run holds a dead display
        argv = ["wine", os.path.join(run, os.path.basename(exe)), "--gtest_filter=" + test_filter]
        print("run folder: %s, display %s" % (run, display), flush=True)
        # Output goes through a file: Wine's system processes inherit the
        # exe's handles and would hold a pipe open after it ended.
        log_path = run + ".log"  # beside the run folder, so the tests see only their files
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(argv, cwd=run, env=env, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT)
        ran = None
        for line in follow(proc, log_path, time.monotonic() + TIME_LIMIT, env):
            sys.stdout.write(line)
            sys.stdout.flush()
            match = RAN_LINE.match(line)
            if match:
                ran = int(match.group(1))
        code = proc.returncode
    finally:
        dravo.stop_wine(env)
        dravo.stop_process(xvfb)
    if ran is None:
        print("run_win32_tests: gtest printed no summary (exit code %d)" % code)
        return code if code != 0 else 1
    if ran == 0:
        print("run_win32_tests: no test matched the filter %s" % test_filter)
        return 1
    return code


def main(argv):
    """Script entry: run_win32_tests.py EXE FILTER."""
    if len(argv) != 3:
        print("usage: run_win32_tests.py EXE FILTER", file=sys.stderr)
        return 2
    dravo.raise_on_sigterm()
    return run_tests(os.path.abspath(argv[1]), argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
