#!/usr/bin/python3
"""Makes a Wine prefix once; later calls reuse it.

    DRAVO_PREFIX=DIR prepare_prefix.py      (or: prepare_prefix.py DIR)

Every prefix is 32-bit (WINEARCH=win32): the program, its tablet library,
its plug-ins and the test exes are 32-bit, and such a prefix holds only
Wine's 32-bit DLLs, half the size and boot time of a 64-bit one. A prefix gets:
- `wineboot --init` (no display; Mono and Gecko are not installed);
- the .ttf fonts of Debian's fonts-wine in drive_c/windows/Fonts (without
  them Wine 8 draws its caption buttons as letters);
- HKCU\\Software\\Wine\\WineDbg ShowCrashDialog=0: a crashing exe prints its
  backtrace and ends, instead of waiting for a click on Wine's crash dialog;
- the virtual desktops of its layout (LAYOUTS):
  "desktops" (the tests' default): HKCU\\Software\\Wine\\Explorer
      Desktop=Default, and under ...\\Explorer\\Desktops Default=1280x1024 and
      Small=500x600 (a second, smaller screen, for a program started there
      with lpDesktop "Small"); every process of the prefix is in Default;
  "root" (tests under a window manager): none; windows are X windows;
  "start" (the start command's one prefix, ~/.local/share/dravo): no
      Desktop value, so a program started as usual runs on the user's
      display as X windows of its own; Desktops Demo=1280x1024, the
      screen of the no-display demo, which starts the program with
      lpDesktop "Demo" (only processes started on that desktop see it).

A marker file, written last, says the prefix is complete and for which Wine
version and layout; a prefix without a matching marker is made anew. A lock
file beside the prefix (DIR.lock, fcntl) keeps two callers from making it
at once. Every Wine process of the prefix has ended when this returns.
"""

import fcntl
import glob
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dravo  # noqa: E402

FONTS = "/usr/share/wine/fonts"
MARKER = "dravo-prefix-ready"
# Layout name: (WINEARCH, the Explorer "Desktop" value or None, the
# desktops' sizes).
LAYOUTS = {
    "desktops": ("win32", "Default", [("Default", "1280x1024"), ("Small", "500x600")]),
    "root": ("win32", None, []),
    "start": ("win32", None, [("Demo", "1280x1024")]),
}


def layout_text(layout):
    """Returns the marker's description of a layout."""
    arch, default, desktops = LAYOUTS[layout]
    return "3: %s; fonts-wine ttf; no crash dialog; desktop %s; desktops %s" % (
        arch, default or "none", " ".join("%s=%s" % d for d in desktops) or "none")


def wine_version():
    """Returns `wine --version`, so a Wine upgrade makes a new prefix."""
    done = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, check=True)
    return done.stdout.decode().strip()


def marker_text(layout):
    """Returns what the marker of a complete prefix holds."""
    return "%s\n%s\n" % (wine_version(), layout_text(layout))


def is_ready(prefix, layout):
    """Returns True when prefix was completed with this Wine and this layout."""
    try:
        with open(os.path.join(prefix, MARKER), encoding="utf-8") as f:
            return f.read() == marker_text(layout)
    except OSError:
        return False


def run_wine(argv, env, timeout=240):
    """Runs a Wine command; raises with its output when it fails."""
    done = dravo.run_captured(argv, env, timeout)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (" ".join(argv), done.returncode, done.stdout,
                                                     done.stderr))


def boot_prefix(prefix, env):
    """Runs `wineboot --init` for a new prefix. A first boot can fail under
    load (kernel32.dll not loaded, status c0000135) and leave a half-made
    prefix: that one is removed and the boot tried once more; a second
    failure raises with both outputs."""
    failures = []
    for _ in range(2):
        os.makedirs(prefix, exist_ok=True)
        try:
            run_wine(["wineboot", "--init"], env)
            return
        except RuntimeError as e:
            failures.append(str(e))
            dravo.stop_wine(env)
            shutil.rmtree(prefix, ignore_errors=True)
    raise RuntimeError("wineboot --init failed twice for %s:\nfirst: %s\nsecond: %s"
                       % (prefix, failures[0], failures[1]))


def copy_fonts(prefix):
    """Copies the .ttf files of fonts-wine into the prefix's Fonts folder."""
    fonts = sorted(glob.glob(os.path.join(FONTS, "*.ttf")))
    if not fonts:
        raise RuntimeError("no .ttf in %s: install fonts-wine" % FONTS)
    target = os.path.join(prefix, "drive_c", "windows", "Fonts")
    os.makedirs(target, exist_ok=True)
    for font in fonts:
        shutil.copy2(font, target)
    return len(fonts)


def set_registry(env, layout):
    """Writes the crash setting and the layout's virtual desktops into HKCU."""
    run_wine(["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog",
              "/t", "REG_DWORD", "/d", "0", "/f"], env)
    _, default, desktops = LAYOUTS[layout]
    if default is not None:
        run_wine(["wine", "reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop",
                  "/d", default, "/f"], env)
    for name, size in desktops:
        run_wine(["wine", "reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", name,
                  "/d", size, "/f"], env)


def wait_wineserver(env, timeout=60):
    """Waits for the wineserver to end by itself, which saves the registry;
    kills it when it does not end in time."""
    try:
        subprocess.run(["wineserver", "-w"], env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        dravo.stop_wine(env)


def check_registry(prefix, layout):
    """Raises unless user.reg on disk holds the layout's settings."""
    with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    arch, default, desktops = LAYOUTS[layout]
    wanted = ['"%s"="%s"' % pair for pair in desktops]
    wanted.append('"ShowCrashDialog"=dword:00000000')
    if default is not None:
        wanted.append('"Desktop"="%s"' % default)
    for entry in wanted:
        if entry not in text:
            raise RuntimeError("user.reg of %s lacks %s" % (prefix, entry))
    if "#arch=%s" % arch not in text:
        raise RuntimeError("%s is not a %s prefix" % (prefix, arch))


def make_prefix(prefix, layout):
    """Makes the prefix from nothing; writes the marker last."""
    # Wine reads WINEARCH only when it makes a prefix; later runs see the
    # prefix's own.
    env = dravo.wine_environment(prefix, None, {"WINEDLLOVERRIDES": "mscoree,mshtml=",
                                                "WINEARCH": LAYOUTS[layout][0]})
    dravo.stop_wine(env)
    shutil.rmtree(prefix, ignore_errors=True)
    started = time.monotonic()
    boot_prefix(prefix, env)
    print("wineboot --init: %.1f s" % (time.monotonic() - started), flush=True)
    print("fonts copied: %d" % copy_fonts(prefix))
    set_registry(env, layout)
    wait_wineserver(env)
    check_registry(prefix, layout)
    with open(os.path.join(prefix, MARKER), "w", encoding="utf-8") as f:
        f.write(marker_text(layout))
    print("prefix ready: %s (%.1f s)" % (prefix, time.monotonic() - started), flush=True)


def prepare(prefix, desktops=True, layout=None):
    """Makes the prefix unless it is ready; returns True when it made it.
    The layout is "desktops", or "root" with desktops=False, unless named."""
    layout = layout or ("desktops" if desktops else "root")
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if is_ready(prefix, layout):
            return False
        make_prefix(prefix, layout)
        return True


def main(argv):
    """Script entry: makes or reuses the prefix; exit code 0 when it is ready."""
    prefix = os.path.abspath(argv[1] if len(argv) > 1 else dravo.prefix_dir())
    if not prepare(prefix):
        print("prefix ready, reused: %s" % prefix)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
