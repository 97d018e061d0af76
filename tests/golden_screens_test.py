#!/usr/bin/env python3
"""The golden-image check catches one changed pixel: a copy of the goldens with one pixel of the
running timer's front changed fails, names the screen and leaves the actual, expected and
difference pictures; the unchanged copy passes."""
import os
import shutil
import subprocess
import sys
import tempfile

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
sys.path.insert(0, TOOLS)
import pictures  # noqa: E402


def main():
    sim, golden = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "golden")
        shutil.copytree(golden, copy)
        out = os.path.join(work, "out")
        check = [sys.executable, os.path.join(TOOLS, "screens.py"), "check", "--sim", sim, "--golden", copy,
                 "--out", out, "--only", "work"]
        unchanged = subprocess.run(check, stdout=subprocess.PIPE, text=True)
        assert unchanged.returncode == 0, unchanged.stdout
        path = os.path.join(copy, "work-front.png")
        width, height, pixels = pictures.read_png(path)
        r, g, b, a = pixels[5 * width + 60]
        pixels[5 * width + 60] = (255 - r, g, b, a)
        pictures.write_png(path, width, height, pixels)
        changed = subprocess.run(check, stdout=subprocess.PIPE, text=True)
        assert changed.returncode == 1, changed.stdout
        assert "work-front: 1 pixels differ" in changed.stdout, changed.stdout
        for kind in ("actual", "expected", "difference"):
            assert os.path.exists(os.path.join(out, "work-front-%s.png" % kind)), kind
        assert not os.path.exists(os.path.join(out, "work-back-actual.png")), "the back did not change"
    print("one changed pixel fails the check")


if __name__ == "__main__":
    main()
