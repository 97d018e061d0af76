"""The cloud's reach into a linked device, in real time against the stand-in cloud (tools/cloud):
HTTP requests carried over MQTT to the device's web server (a status read and a snapshot put, the
answer with its correlation data byte for byte, the bundle upload refused), and the front display
streamed as PNG files that show what the device's frame buffer shows.

usage: cloud_reach_test.py SIM_BINARY WORK_DIR"""
import base64
import json
import os
import re
import shutil
import sys
import threading
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "cloud"))
from device import Device, png_pixels  # noqa: E402
import cloud_reach  # noqa: E402
import standin_cloud  # noqa: E402

SERIAL = "3638333036345113003a0031"  # a blank part's serial, as the firmware prints it


def snapshot(card_id, timestamp_ms):
    return json.dumps({"snapshot": {
        "type": "INTERVAL", "card_id": card_id, "is_paused": False, "current_interval": 0,
        "current_interval_time_total_ms": 1500000, "current_interval_time_left_ms": 1500000,
        "interval_settings": {"interval_work_ms": 1500000, "interval_rest_ms": 300000,
                              "interval_work_cycles_count": 4, "is_autostart_enabled": True},
        "kuvo_bar_settings": {"theme": "kuvo", "show_work_phase_only": False, "trigger_smart_home": False}},
        "snapshot_timestamp_ms": timestamp_ms}, separators=(",", ":"))


class CloudReach(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = standin_cloud.Cloud(os.path.join(WORK, "cloud"))
        cls.cloud.add_device(SERIAL)
        cls.device = Device(SIM, os.path.join(WORK, "device"), "--time", "real", "--rtc", "2025-06-02T09:05:00Z",
                            "--keys", "1000:switch 0, 1500:click start",
                            *cls.cloud.simulator_options(tls=False))
        cls.reach = cloud_reach.CloudReach(cls.cloud)
        cls.wait_log(cls, "MQTT Connected", 1)
        request = urllib.request.Request("http://127.0.0.1:%d/api/account/link" % cls.device.port, data=b"",
                                         method="POST")
        with urllib.request.urlopen(request, timeout=20) as reply:
            code = json.loads(reply.read())["code"]
        event = cls.cloud.wait_event("otp", SERIAL, timeout=10)
        assert event and event[2] == code, (event, code)
        assert cls.cloud.phone_link(code) is not None
        cls.wait_log(cls, "MQTT Connected", 2)
        time.sleep(1)  # the session's subscriptions go out after the CONNACK

    @classmethod
    def tearDownClass(cls):
        cls.reach.close()
        cls.device.stop()
        cls.cloud.close()

    def wait_log(self, text, count, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.device.log().count(text) >= count:
                return
            time.sleep(0.2)
        raise AssertionError("%r not seen %d times\n%s" % (text, count, self.device.log()[-4000:]))

    def front_frame(self):
        _, _, frame = self.device.get("/api/screen?display=0")
        return cloud_reach.png_of_front_frame(base64.b64decode(frame[:-2]))

    def wait_still_front(self, timeout=30):
        """Until the front shows the same picture for a second (transitions and the link's own
        pictures are over)."""
        deadline = time.time() + timeout
        last, same_since = None, time.time()
        while time.time() < deadline:
            frame = self.front_frame()
            if frame != last:
                last, same_since = frame, time.time()
            elif time.time() - same_since >= 1.0:
                return
            time.sleep(0.1)
        raise AssertionError("the front display never stood still")

    def test_2_requests_are_answered_with_their_correlation_data(self):
        correlation = b"\x00id\xff\x00"
        answer = self.reach.request(SERIAL, cloud_reach.raw_request("GET", "/api/status"), correlation)
        self.assertIsNotNone(answer, self.device.log()[-3000:])
        payload, echoed = answer
        self.assertEqual(echoed, correlation)
        self.assertTrue(payload.startswith(b"HTTP/1.1 200 OK\r\n"), payload)
        head, _, body = payload.partition(b"\r\n\r\n")
        self.assertIn("battery_charge", json.loads(body)["power"])

        card = "2c5f39cb-3fa1-11d2-883f-0016d3cca428"
        payload, _ = self.reach.request(SERIAL, cloud_reach.raw_request("PUT", "/api/kuvo/snapshot",
                                                                        snapshot(card, 1748855170000)))
        self.assertTrue(payload.startswith(b"HTTP/1.1 200 OK\r\n"), payload)
        self.wait_log("Starting Kuvo", 1)
        status, _, body = self.device.get("/api/kuvo/snapshot")
        self.assertIn(card, body.decode())

        # A firmware upload never travels this way.
        payload, _ = self.reach.request(SERIAL, cloud_reach.raw_request("POST", "/api/update", "x"))
        self.assertEqual(payload, b"HTTP/1.1 422 Unprocessable Entity\r\n\r\n")

    def test_1_the_front_display_streams_as_it_shows(self):
        # A still picture to stream (the timer's and the menu's screens move faster than HTTP reads
        # follow): a word drawn by the drawing API. First, before the next test starts the timer.
        drawing = {"app_id": "stream", "elements": [{"id": "w", "type": "text", "text": "BUSY", "font": "big",
                                                     "align": "mid_left", "x": 1, "y": 8}]}
        request = urllib.request.Request("http://127.0.0.1:%d/api/display/draw" % self.device.port,
                                         data=json.dumps(drawing).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=20) as reply:
            self.assertEqual(reply.status, 200)
        self.wait_still_front()
        folder = os.path.join(WORK, "stream")
        shutil.rmtree(folder, ignore_errors=True)
        # What the device shows meanwhile, read over HTTP ten times a second.
        shown = set()
        streaming = threading.Event()
        streaming.set()

        def watch():
            while streaming.is_set():
                shown.add(self.front_frame())
                time.sleep(0.1)

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            written = self.reach.stream(SERIAL, 3, folder)
        finally:
            streaming.clear()
            watcher.join()
        # Two frames a second for three seconds, the first at once.
        self.assertGreaterEqual(len(written), 6, written)
        self.assertLessEqual(len(written), 8, written)
        self.assertLess(int(re.search(r"front-(\d+)", written[0]).group(1)), 1000)
        self.wait_log("Stop (timeout)", 1, timeout=5)
        self.assertEqual(len(shown), 1, "the drawing moved")
        for path in written:
            with open(path, "rb") as f:
                picture = f.read()
            self.assertEqual(png_pixels(picture)[:3], (72, 16, 2))
            self.assertIn(picture, shown, path)
        request = urllib.request.Request("http://127.0.0.1:%d/api/display/draw?app_id=stream" % self.device.port,
                                         method="DELETE")
        urllib.request.urlopen(request, timeout=20).close()


if __name__ == "__main__":
    SIM, WORK = sys.argv[1], sys.argv[2]
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    del sys.argv[1:]
    unittest.main(verbosity=2)
