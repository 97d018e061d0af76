#!/usr/bin/env python3
"""The bundle and update-server tools as a tester runs them: a mistake in the command line gives one
line on standard error and a failing exit status, never a traceback, and leaves no bundle behind.

  update_tools_test.py SOURCE_DIR WORK_DIR"""
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import unittest

SOURCE, WORK = sys.argv[1], sys.argv[2]
MAKE_BUNDLE = os.path.join(SOURCE, "tools", "make-bundle")
UPDATE_SERVER = os.path.join(SOURCE, "tools", "update-server")


def run(*command):
    return subprocess.run([sys.executable, *command], capture_output=True, text=True, timeout=60)


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(WORK, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.stage = self.file("stage.bin", b"a stage program")

    def file(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_one_line_refusal(self, done, mention):
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertNotIn("Traceback", done.stderr)
        lines = done.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertIn(mention, lines[0])


class MakeBundleTest(ToolTest):
    def test_a_missing_input_is_named_and_leaves_no_bundle(self):
        existing = self.file("existing.tar", b"an older bundle")
        not_a_key = self.file("not_a_key.pem", b"no key in here")
        cases = [
            ("stage", ["--stage", os.path.join(self.folder, "none.bin")], "--stage"),
            ("firmware", ["--stage", self.stage, "--dfu", os.path.join(self.folder, "none.bin")], "--dfu"),
            ("resources", ["--stage", self.stage, "--resources", self.folder + "/none.tar"], "--resources"),
            ("extra file", ["--stage", self.stage, "--extra", self.folder + "/none.txt"], "--extra"),
            ("key file", ["--stage", self.stage, "--key", self.folder + "/none.pem"], "--key"),
            ("unusable key", ["--stage", self.stage, "--key", not_a_key], not_a_key),
        ]
        for what, options, mention in cases:
            for out in (os.path.join(self.folder, "bundle.tar"), existing):
                with self.subTest(what=what, out=os.path.basename(out)):
                    done = run(MAKE_BUNDLE, "--out", out, *options)
                    self.assert_one_line_refusal(done, mention)
                    if out == existing:
                        with open(existing, "rb") as f:
                            self.assertEqual(f.read(), b"an older bundle")
                    else:
                        self.assertFalse(os.path.exists(out))
                    self.assertEqual(sorted(n for n in os.listdir(self.folder) if n.startswith(".")), [])

    def test_a_missing_output_folder_is_created(self):
        out = os.path.join(self.folder, "bundles", "new", "bundle.tar")
        done = run(MAKE_BUNDLE, "--out", out, "--stage", self.stage)
        self.assertEqual(done.returncode, 0, done.stderr)
        with tarfile.open(out) as tar:
            self.assertEqual(sorted(tar.getnames()), ["stage.bin", "update.json", "update.json.sig"])


class UpdateServerTest(ToolTest):
    def test_a_busy_port_is_one_line_and_a_failing_status(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            done = run(UPDATE_SERVER, "--folder", self.folder, "--port", str(port))
        self.assert_one_line_refusal(done, "127.0.0.1:%d" % port)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
