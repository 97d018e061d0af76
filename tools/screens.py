#!/usr/bin/env python3
"""Every screen of the device as its display models show it, made again by one command.

Each screen is a run of the simulator in virtual time from a new data folder: a few keys, then
`--screenshot-at` writes the front (as the LEDs look, and as its pixels), the back and the status
lights. The same runs feed three things:

  tools/screens.py page      docs/screens.md and its pictures in docs/screens/ (and the pictures
                             of the README and docs/kuvo-app.md)
  tools/screens.py check     the golden-image test: the key screens' pixels against
                             tests/golden_screens/; a difference writes NAME-actual.png,
                             NAME-expected.png and NAME-difference.png into --out and fails
  tools/screens.py accept    takes the key screens as they are now as the new goldens (after an
                             intended change: look at them before committing)

Options: --sim PATH (default build/release/targets/sim/orvex_sim), --golden DIR, --out DIR,
--only NAME (repeatable: only those key screens).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pictures  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
START = "1000:switch 0, 1500:click start"  # the power-on greeting leaves for the timer's start
RUN = START + ", 2500:click ok"            # Start: the overview, then the first work interval
SETTINGS = START + ", 2500:switch 4, 3500:click ok"  # the settings menu's list


def settings_entry(position, *after):
    """Keys to the settings entry at `position` of the menu, then `after` (key actions 700 ms apart)."""
    keys, at = SETTINGS, 4000
    for _ in range(position):
        keys += ", %d:wheel 1" % at
        at += 150
    at += 350
    for action in ("click ok",) + after:
        keys += ", %d:%s" % (at, action)
        at += 700
    return keys, at + 800


class Screen:
    def __init__(self, name, title, at_ms, keys="", options=(), golden=False):
        self.name, self.title, self.at_ms, self.keys = name, title, at_ms, keys
        self.options, self.golden = list(options), golden


SCREENS = [
    Screen("power-on", "Power-on: a new device greets its owner until Start", 1500),
    Screen("start", "Timer, first slot: Start and Setup", 3200, START, golden=True),
    Screen("start-custom", "Timer, custom slot: its own mark and name", 3200, "1000:switch 1, 1500:click start",
           golden=True),
    Screen("overview", "Overview of an interval run: work and rest lengths", 3600, RUN),
    Screen("work", "Work interval running: busy, minutes left", 7000, RUN, golden=True),
    Screen("pause", "Work interval paused", 9000, RUN + ", 7500:click start", golden=True),
    Screen("rest", "Break running", 9500, RUN + ", 7500:click ok", golden=True),
    Screen("progress", "A work interval ran out: the count of work intervals done", 1206500, RUN),
    Screen("next", "The coming break waits for Start", 1212000, RUN),
    Screen("open-work", "Custom slot: open-ended work, no countdown", 5000,
           "1000:switch 1, 1500:click start, 3000:click ok"),
    Screen("ending", "The run ends early: the summary of its cycles", 13000,
           RUN + ", 7500:click ok, 8500:click ok, 9500:click ok, 10500:click ok, 11500:click ok"),
    Screen("done", "Done: the count of cycles and \"Well done!\"", 19000,
           RUN + ", 7500:click ok, 8500:click ok, 9500:click ok, 10500:click ok, 11500:click ok",
           golden=True),
    Screen("setup", "Setup of the first slot", 4000, START + ", 2600:wheel 1, 3000:click ok"),
    Screen("apps-menu", "Applications menu and status bar", 3300, START + ", 2500:switch 3", golden=True),
    Screen("settings", "Settings: the title", 3300, START + ", 2500:switch 4"),
    Screen("settings-menu", "Settings menu: the entries with their icons and values", 4500, SETTINGS, golden=True),
]


def settings_screen(name, title, position, *after, golden=False, options=()):
    keys, at = settings_entry(position, *after)
    SCREENS.append(Screen(name, title, at, keys, options, golden=golden))


HOME_WIFI = ["--wifi-ap", "Home:wpa2:secret123:-50",
             "--setting", 'wifi.credentials={"ssid":"Home","passphrase":"secret123","security":"wpa2"}']


settings_screen("settings-wifi", "Wi-Fi settings without a network: how to connect one, and the help page's QR code", 1,
                golden=True)
settings_screen("settings-wifi-connected", "Wi-Fi settings on a network", 1, options=HOME_WIFI)
settings_screen("settings-bluetooth", "Bluetooth, Account, Smart home: not in this firmware yet", 0, golden=True)
settings_screen("settings-sound", "Sound settings: the volume slider", 4, golden=True)
settings_screen("settings-brightness", "Brightness settings: automatic", 5, golden=True)
settings_screen("settings-brightness-manual", "Brightness settings: manual with its level", 5, "click ok", "wheel -1",
                "click ok")
settings_screen("settings-time", "Time settings: zone and format", 6, golden=True)
settings_screen("settings-time-zone", "Time settings: the zones with their offsets today", 6, "click ok")
settings_screen("settings-firmware", "Firmware settings: check for an update", 7, golden=True)
settings_screen("settings-firmware-check-failed", "Firmware settings: a check that failed", 7, "click ok")
settings_screen("settings-system", "System settings", 8, golden=True)
settings_screen("settings-system-info", "System settings: battery and USB", 8, "click ok", "wheel 1", "wheel 1",
                "click ok")
settings_screen("settings-system-shutdown", "System settings: shut down waits for the USB cable", 8, "click ok",
                "click ok", "click ok")
settings_screen("settings-dev-mode", "System settings: developer mode", 8, "wheel 1", "click ok", "click ok", "wheel 1",
                "click ok")
settings_screen("settings-about", "About: the general page", 9, "click ok", golden=True)
settings_screen("settings-debug-apps", "Debug apps: listed once developer mode is on", 8, "wheel 1", "click ok", "click ok",
                "wheel 1", "click ok", "click back", "click back", "wheel 1", "wheel 1", "click ok", golden=True)
settings_screen("debug-input-test", "Input Test, a debug application: the key events as the applications see them", 8,
                "wheel 1", "click ok", "click ok", "wheel 1", "click ok", "click back", "click back", "wheel 1", "wheel 1",
                "click ok", "click ok", "wheel 1", "click start")


# Pictures of other pages that the same runs make: (screen, picture kind) -> file in docs/.
DOC_PICTURES = {
    ("power-on", "front-leds"): "power-on-front.png", ("power-on", "back"): "power-on-back.png",
    ("apps-menu", "front-leds"): "apps-menu-front.png", ("apps-menu", "back"): "apps-menu-back.png",
    ("work", "front-leds"): "kuvo-run-front.png", ("work", "back"): "kuvo-run-back.png",
    ("pause", "front-leds"): "kuvo-pause-front.png", ("pause", "back"): "kuvo-pause-back.png",
    ("done", "front-leds"): "kuvo-end-front.png", ("done", "back"): "kuvo-end-back.png",
    ("settings-menu", "front-leds"): "settings-menu-front.png", ("settings-menu", "back"): "settings-menu-back.png",
    ("settings-sound", "front-leds"): "settings-sound-front.png", ("settings-sound", "back"): "settings-sound-back.png",
    ("settings-system-info", "back"): "settings-system-info-back.png",
    ("settings-time-zone", "back"): "settings-time-zone-back.png",
    ("settings-about", "back"): "settings-about-back.png",
}


def run_screen(sim, screen, folder):
    """Runs the simulator for `screen`; returns {kind: path} of its pictures."""
    data = os.path.join(folder, "data")
    frames = os.path.join(folder, "frames")
    os.makedirs(frames, exist_ok=True)
    command = [sim, "--data", data, "--time", "virtual", "--frames", frames, "--frames-keep", "1",
               "--screenshot-at", str(screen.at_ms), "--stop-after", str(screen.at_ms + 100)] + screen.options
    if screen.keys:
        command += ["--keys", screen.keys]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if result.returncode != 0:
        raise SystemExit("%s: the simulator ended with %d:\n%s" % (screen.name, result.returncode,
                                                                   result.stderr.decode()[-2000:]))
    stem = os.path.join(frames, "screenshot-%08d" % screen.at_ms)
    pictures_of = {kind: "%s-%s.png" % (stem, kind) for kind in ("front", "front-leds", "back", "lights")}
    for kind, path in pictures_of.items():
        if not os.path.exists(path):
            raise SystemExit("%s: no %s picture at %s" % (screen.name, kind, path))
    return pictures_of


def difference(expected, actual):
    """The pixels that differ, in red on a dimmed copy of the expected picture; and their count."""
    width, height, want = expected
    _, _, got = actual
    out, count = [], 0
    for a, b in zip(want, got):
        if a[:3] != b[:3]:
            out.append((255, 0, 0, 255))
            count += 1
        else:
            out.append((a[0] // 4, a[1] // 4, a[2] // 4, 255))
    return (width, height, out), count


def compare(name, expected_path, actual_path, out):
    """Compares two pictures pixel for pixel; on a difference writes the three pictures to `out`."""
    if not os.path.exists(expected_path):
        return "%s: no golden picture %s (tools/screens.py accept makes it)" % (name, expected_path)
    expected, actual = pictures.read_png(expected_path), pictures.read_png(actual_path)
    if expected[:2] != actual[:2]:
        problem = "%s: %dx%d, the golden is %dx%d" % (name, actual[0], actual[1], expected[0], expected[1])
    else:
        diff, count = difference(expected, actual)
        if count == 0:
            return None
        problem = "%s: %d pixels differ" % (name, count)
        pictures.write_png(os.path.join(out, name + "-difference.png"), *diff)
    os.makedirs(out, exist_ok=True)
    shutil.copy(actual_path, os.path.join(out, name + "-actual.png"))
    shutil.copy(expected_path, os.path.join(out, name + "-expected.png"))
    return problem


def golden_pairs(screen):
    return [("%s-front" % screen.name, "front"), ("%s-back" % screen.name, "back")]


def key_screens(args):
    return [s for s in SCREENS if s.golden and (not args.only or s.name in args.only)]


def check(args):
    problems = []
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for screen in key_screens(args):
            shots = run_screen(args.sim, screen, os.path.join(work, screen.name))
            for name, kind in golden_pairs(screen):
                problem = compare(name, os.path.join(args.golden, name + ".png"), shots[kind], args.out)
                if problem:
                    problems.append(problem)
    for problem in problems:
        print("FAIL " + problem)
    if problems:
        print("The actual, expected and difference pictures are in %s; after an intended change, "
              "tools/screens.py accept takes the new pictures." % args.out)
        return 1
    print("all %d key screens equal their goldens" % len(key_screens(args)))
    return 0


def accept(args):
    os.makedirs(args.golden, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for screen in key_screens(args):
            shots = run_screen(args.sim, screen, os.path.join(work, screen.name))
            for name, kind in golden_pairs(screen):
                shutil.copy(shots[kind], os.path.join(args.golden, name + ".png"))
                print("accepted " + name)
    return 0


def magnified(path, scale, target):
    width, height, pixels = pictures.read_png(path)
    sheet = pictures.Sheet(width * scale, height * scale)
    sheet.paste(0, 0, width, height, pixels, scale)
    sheet.save(target)


def page(args):
    docs = os.path.join(ROOT, "docs")
    folder = os.path.join(docs, "screens")
    os.makedirs(folder, exist_ok=True)
    lines = ["# Screens", "",
             "Every screen of the device as the display models show it: the front LED matrix as its",
             "LEDs look, the back panel at 3x and the status lights. Made by `tools/screens.py page`",
             "from `--screenshot-at` runs in virtual time (the keys of each run are given), so the page",
             "is made again after any change. The art direction is in [look.md](look.md).", ""]
    with tempfile.TemporaryDirectory() as work:
        for screen in SCREENS:
            shots = run_screen(args.sim, screen, os.path.join(work, screen.name))
            shutil.copy(shots["front-leds"], os.path.join(folder, screen.name + "-front.png"))
            magnified(shots["back"], 3, os.path.join(folder, screen.name + "-back.png"))
            shutil.copy(shots["lights"], os.path.join(folder, screen.name + "-lights.png"))
            for (name, kind), target in DOC_PICTURES.items():
                if name == screen.name:
                    shutil.copy(shots[kind], os.path.join(docs, target))
            run = " ".join(screen.options + (["--keys \"%s\"" % screen.keys] if screen.keys else []))
            lines += ["## " + screen.title, "",
                      "`--time virtual %s --screenshot-at %d`" % (run, screen.at_ms), "",
                      "![%s, front](screens/%s-front.png)" % (screen.name, screen.name), "",
                      "![%s, back](screens/%s-back.png) ![%s, lights](screens/%s-lights.png)"
                      % (screen.name, screen.name, screen.name, screen.name), ""]
            print("drew " + screen.name)
    with open(os.path.join(docs, "screens.md"), "w") as out:
        out.write("\n".join(lines))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["page", "check", "accept"])
    parser.add_argument("--sim", default=os.path.join(ROOT, "build", "release", "targets", "sim", "orvex_sim"))
    parser.add_argument("--golden", default=os.path.join(ROOT, "tests", "golden_screens"))
    parser.add_argument("--only", action="append", help="a key screen's name (repeatable): only those")
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "orvex-screens"))
    args = parser.parse_args()
    return {"page": page, "check": check, "accept": accept}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
