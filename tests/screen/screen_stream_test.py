"""Both displays from the host through the forward: single frames as base64 and PNG equal to the
display models' pictures, the stream's replies and client cap, dual mode, a client that leaves
without choosing a display, and the heartbeat (a silent client closed, an idle one kept idle).

usage: screen_stream_test.py SIM_BINARY WORK_DIR"""
import glob
import os
import shutil
import sys
import threading
import time
import unittest
import urllib.error

from device import BACK, FRONT, Device, WebSocket, back_grey, front_rgb, png_pixels, rle_decode

BINARY, WORK = sys.argv[1], sys.argv[2]
SCREENSHOT_MS = 6000


class ScreenStream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        cls.frames = os.path.join(WORK, "frames")
        os.makedirs(cls.frames)
        # The applications menu stands still, so the models' pictures stay those of the API.
        cls.device = Device(BINARY, WORK, "--keys", "1000:switch 0, 1500:click start, 2500:switch 3",
                            "--screenshot-at", str(SCREENSHOT_MS), "--frames", cls.frames, "--frames-keep", "1")

    @classmethod
    def tearDownClass(cls):
        cls.device.stop()

    def wait_for_log(self, text, count=1, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.device.log().count(text) >= count:
                return
            time.sleep(0.1)
        self.fail("no %d of %r in the log:\n%s" % (count, text, self.device.log()[-3000:]))

    def open_clients(self, n, **options):
        clients = [WebSocket(self.device.port, **options) for _ in range(n)]
        for client in clients:
            self.assertEqual(client.status, 101, client.head)
        return clients

    def close_all(self, clients):
        stopped = self.device.log().count("Frame thread stopped")
        for client in clients:
            client.close()
        self.wait_for_log("Frame thread stopped", stopped + 1)

    def assert_same_picture_at_brightness(self, frame, leds):
        """The LED matrix and the panel show the frame dimmed: each value of the frame becomes one LED value,
        black stays black, and brighter stays brighter."""
        shown = {}
        for value, led in zip(frame, leds):
            shown.setdefault(value, set()).add(led)
        self.assertTrue(all(len(leds_of) == 1 for leds_of in shown.values()), shown)
        self.assertEqual(shown.get(0, {0}), {0})
        levels = sorted((value, leds_of.pop()) for value, leds_of in shown.items())
        self.assertEqual([led for _, led in levels], sorted(led for _, led in levels))
        self.assertGreater(len(levels), 1, "the display shows the menu")

    def test_single_frames_are_the_models_pictures(self):
        paths = {}
        deadline = time.time() + 60
        while len(paths) < 2 and time.time() < deadline:
            for name in ("front", "back"):
                found = glob.glob(os.path.join(self.frames, "screenshot-*%d-%s.png" % (SCREENSHOT_MS, name)))
                if found:
                    paths[name] = found[0]
            time.sleep(0.2)
        self.assertEqual(len(paths), 2, os.listdir(self.frames))
        time.sleep(0.5)  # the files are complete
        status, headers, body = self.device.get("/api/screen?display=0")
        self.assertEqual((status, headers["Content-Type"]), (200, "image/bmp"))
        self.assertTrue(body.endswith(b"\r\n"))
        front = __import__("base64").b64decode(body[:-2])
        self.assertEqual(len(front), FRONT[0] * FRONT[1] * 3)
        status, headers, body = self.device.get("/api/screen?display=1")
        back = __import__("base64").b64decode(body[:-2])
        self.assertEqual(len(back), BACK[0] * BACK[1] // 2)

        with open(paths["front"], "rb") as f:
            width, height, colour, leds = png_pixels(f.read())
        self.assertEqual((width, height, colour), (72, 16, 2))
        self.assert_same_picture_at_brightness(front_rgb(front), leds)
        with open(paths["back"], "rb") as f:
            width, height, colour, model = png_pixels(f.read())
        self.assertEqual((width, height, colour), (160, 80, 0))
        self.assert_same_picture_at_brightness(back_grey(back), model)

        status, headers, body = self.device.get("/api/screen?display=0&format=png")
        self.assertEqual((status, headers["Content-Type"]), (200, "image/png"))
        self.assertEqual(png_pixels(body), (72, 16, 2, front_rgb(front)))
        status, headers, body = self.device.get("/api/screen?display=1&format=png")
        width, height, colour, grey = png_pixels(body)
        self.assertEqual((width, height, colour), (160, 80, 0))
        self.assertEqual(bytes(v >> 4 for v in grey), back_grey(back))

    def test_the_page_goes_out_gzip_compressed(self):
        status, headers, body = self.device.get("/", {"Accept-Encoding": "gzip"})
        self.assertEqual((status, headers["Content-Encoding"]), (200, "gzip"))
        page = __import__("gzip").decompress(body)
        self.assertIn(b"/api/screen/ws", page)
        self.assertLess(len(body), 60 * 1024)

    def test_wrong_display_and_method_are_refused(self):
        for query in ("display=2", "display=01", "display=", ""):
            with self.assertRaises(urllib.error.HTTPError) as refusal:
                self.device.get("/api/screen?" + query)
            self.assertEqual(refusal.exception.code, 400, query)
            self.assertIn(b"Wrong display", refusal.exception.read())
        request = __import__("urllib.request").request.Request(
            "http://127.0.0.1:%d/api/screen?display=0" % self.device.port, data=b"", method="POST")
        with self.assertRaises(urllib.error.HTTPError) as refusal:
            __import__("urllib.request").request.urlopen(request, timeout=20)
        self.assertEqual(refusal.exception.code, 405)

    def test_replies_and_a_fifth_client(self):
        clients = self.open_clients(4)
        fifth = WebSocket(self.device.port)
        self.assertEqual(fifth.status, 400)
        self.assertIn(b"Exceed max clients count", fifth.body)
        fifth.close()
        # A page of another site gets the access rule, which refuses it by default.
        foreign = WebSocket(self.device.port, extra_headers="Origin: http://example.test\r\n")
        self.assertEqual(foreign.status, 403, foreign.head)
        foreign.close()
        client = clients[0]
        for message, reply in (('{"display":5}', "Wrong display value"), ("junk", "Wrong display value"),
                               ("{}", "Wrong display value"), ('{"display":0}', "Start streaming..."),
                               ('{"display":0}', "Same screen ignore"), ('{"display":1}', "Change screen")):
            client.send(message)
            self.assertEqual(client.text(), reply, message)
        opcode, frame = client.frame()
        while opcode != 2:
            opcode, frame = client.frame()
        self.assertEqual(len(rle_decode(frame, 2)), BACK[0] * BACK[1] // 2)
        self.close_all(clients)

    def test_dual_mode_sends_each_client_its_display_every_200_ms(self):
        front, back = self.open_clients(2)
        front.send('{"display":0}')
        back.send('{"display":1}')
        self.assertEqual(front.text(), "Start streaming...")
        self.assertEqual(back.text(), "Start streaming...")
        counts, sizes = {}, {}

        def stream(name, client, block):
            counts[name], sizes[name] = 0, set()
            end = time.time() + 10
            while time.time() < end:
                opcode, payload = client.frame()
                if opcode == 2:
                    counts[name] += 1
                    sizes[name].add(len(rle_decode(payload, block)))

        threads = [threading.Thread(target=stream, args=("front", front, 3)),
                   threading.Thread(target=stream, args=("back", back, 2))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(sizes, {"front": {3456}, "back": {6400}})
        # One capture each 100 ms, alternating: about 50 frames of each display in 10 s.
        for name in counts:
            self.assertTrue(35 <= counts[name] <= 60, counts)
        self.close_all([front, back])

    def test_a_client_that_never_chooses_leaves_the_counts_right(self):
        client, = self.open_clients(1)
        self.wait_for_log("Frame thread started", self.device.log().count("Frame thread stopped") + 1)
        self.close_all([client])
        self.assertRegex(self.device.log(), r"Stream client \d+ left, 0 in all")
        # The next client streams as the first did.
        again, = self.open_clients(1)
        again.send('{"display":0}')
        self.assertEqual(again.text(), "Start streaming...")
        opcode, frame = again.frame()
        self.assertEqual((opcode, len(rle_decode(frame, 3))), (2, 3456))
        self.close_all([again])

    def test_heartbeat_closes_a_silent_client_and_keeps_an_idle_one_idle(self):
        silent, = self.open_clients(1, answer_pings=False)
        idle, = self.open_clients(1)
        opened = time.time()
        silent.send('{"display":0}')
        self.assertEqual(silent.text(), "Start streaming...")
        result = {}

        def until_closed():
            try:
                while True:
                    silent.frame()
            except (ConnectionError, OSError):
                result["closed_after"] = time.time() - opened

        watcher = threading.Thread(target=until_closed)
        watcher.start()
        opcode, _ = idle.frame()  # the heartbeat's ping, answered
        self.assertEqual(opcode, 9)
        time.sleep(0.5)
        idle.send('{"display":1}')
        self.assertEqual(idle.text(), "Start streaming...")
        watcher.join(40)
        self.assertTrue(15 <= result.get("closed_after", 0) <= 25, result)
        self.close_all([idle])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
