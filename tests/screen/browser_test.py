"""The device's web page in Debian's chromium, headless, driven over the DevTools protocol: opened
through the forward at 127.0.0.1 and at localhost, it draws frames of both displays; its canvases
equal the display models' pictures at the same device moment; its keys press the device's
buttons; when the device goes away it says so. It also writes a screenshot of the page.

usage: browser_test.py SIM_BINARY WORK_DIR [SCREENSHOT_PNG]"""
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from device import Device, WebSocket, back_grey, front_rgb, png_pixels

BINARY, WORK = sys.argv[1], sys.argv[2]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STAGE = os.path.join(os.path.dirname(BINARY), "stage", "orvex_stage")
SCREENSHOT = sys.argv[3] if len(sys.argv) > 3 else os.path.join(WORK, "web-page.png")
SCREENSHOT_MS = 12000

# Samples the canvases at pixel centres: the front's LED centres as red, green, blue (unlit LEDs
# as black), the back's pixels as grey.
SAMPLE = """(() => {
  const front = document.getElementById('front').getContext('2d').getImageData(0, 0, 720, 160).data;
  const back = document.getElementById('back').getContext('2d').getImageData(0, 0, 640, 320).data;
  const f = [], b = [];
  for (let y = 0; y < 16; y++) for (let x = 0; x < 72; x++) {
    const q = ((y * 10 + 5) * 720 + x * 10 + 5) * 4;
    const unlit = front[q] === 0x20 && front[q + 1] === 0x20 && front[q + 2] === 0x22;
    f.push(unlit ? 0 : front[q], unlit ? 0 : front[q + 1], unlit ? 0 : front[q + 2]);
  }
  for (let y = 0; y < 80; y++) for (let x = 0; x < 160; x++) b.push(back[((y * 4 + 2) * 640 + x * 4 + 2) * 4]);
  return JSON.stringify({front: f, back: b});
})()"""


class Browser:
    def __init__(self, profile):
        arguments = ["chromium", "--headless=new", "--remote-debugging-port=0", "--user-data-dir=" + profile,
                     "--no-first-run", "--disable-gpu", "--window-size=900,1100", "about:blank"]
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")  # chromium refuses to run its sandbox as root
        self.process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        port = None
        deadline = time.time() + 60
        while port is None and time.time() < deadline:
            line = self.process.stderr.readline()
            match = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", line)
            if match:
                port = int(match.group(1))
        assert port, "chromium did not start"
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=20) as reply:
            page = next(t for t in json.load(reply) if t["type"] == "page")
        self.socket = WebSocket(port, path=page["webSocketDebuggerUrl"].split(str(port), 1)[1])
        assert self.socket.status == 101, self.socket.head
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            opcode, payload = self.socket.frame()
            if opcode != 1:
                continue
            message = json.loads(payload)
            if message.get("id") == self.next_id:
                assert "error" not in message, message
                return message["result"]

    def evaluate(self, expression):
        return self.call("Runtime.evaluate", expression=expression, returnByValue=True)["result"].get("value")

    def wait_for(self, expression, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.2)
        raise AssertionError("the page never had " + expression)

    def close(self):
        self.socket.close()
        self.process.terminate()
        self.process.wait(20)
        self.process.stderr.close()


class UpdateServer:
    """tools/update-server offering version 9.9.9: a signed bundle whose firmware is a small file."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.firmware = os.path.join(folder, "orvex_fw.bin")
        with open(self.firmware, "w") as f:
            f.write("the firmware the page installed\n")
        subprocess.run([os.path.join(ROOT, "tools", "make-bundle"), "--out", os.path.join(folder, "bundle.tar"),
                        "--stage", STAGE, "--dfu", self.firmware], check=True, stdout=subprocess.DEVNULL)
        self.process = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "update-server"), "--folder", folder,
                                         "--port", "0", "--quiet", "--offer", "9.9.9=bundle.tar", "--changelog",
                                         "Calmer colours", "--base-url", "http://10.0.4.21:8070"],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(re.search(r"127\.0\.0\.1:(\d+)", self.process.stdout.readline()).group(1))

    def stop(self):
        self.process.terminate()
        self.process.wait(20)
        self.process.stdout.close()


class WebPage(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(WORK, ignore_errors=True)
        self.frames = os.path.join(WORK, "frames")
        os.makedirs(self.frames)
        self.updates = UpdateServer(os.path.join(WORK, "updates"))
        # The applications menu stands still once shown, so the page, the API and the models agree.
        self.device = Device(BINARY, WORK, "--keys", "1000:switch 0, 1500:click start, 2500:switch 3",
                             "--screenshot-at", str(SCREENSHOT_MS), "--frames", self.frames, "--frames-keep", "1",
                             "--host-service", "8070=%d" % self.updates.port,
                             "--setting", "updater.check_url=http://10.0.4.21:8070/directory.json")
        self.profile = tempfile.mkdtemp(prefix="orvex-chromium-")
        self.browser = Browser(self.profile)

    def tearDown(self):
        self.browser.close()
        self.device.stop()
        self.updates.stop()
        shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, host):
        self.browser.call("Page.navigate", url="http://%s:%d/" % (host, self.device.port))
        self.browser.wait_for("document.getElementById('front').dataset.frames > 3 && "
                              "document.getElementById('back').dataset.frames > 3")

    def assert_same_picture_at_brightness(self, shown_by_page, model, what):
        """The model shows the frame dimmed: each page value is one model value, black stays
        black, and brighter stays brighter."""
        pairs = {}
        for page, led in zip(shown_by_page, model):
            pairs.setdefault(page, set()).add(led)
        self.assertTrue(all(len(v) == 1 for v in pairs.values()), (what, pairs))
        self.assertEqual(pairs.get(0, {0}), {0}, what)
        levels = sorted((k, v.pop()) for k, v in pairs.items())
        self.assertEqual([m for _, m in levels], sorted(m for _, m in levels), what)
        self.assertGreater(len(levels), 1, what)

    def test_the_page_shows_both_displays_as_the_models_do(self):
        self.open("localhost")
        self.assertIn("connected", self.browser.evaluate("document.getElementById('link').textContent"))
        self.open("127.0.0.1")
        paths = []
        deadline = time.time() + 60
        while len(paths) < 2 and time.time() < deadline:
            paths = sorted(glob.glob(os.path.join(self.frames, "screenshot-*%d-[fb]*[tk].png" % SCREENSHOT_MS)))
            time.sleep(0.2)
        self.assertEqual(len(paths), 2, os.listdir(self.frames))
        time.sleep(1)  # a few frames after that moment: the menu has not moved
        page = json.loads(self.browser.evaluate(SAMPLE))
        with open(paths[0], "rb") as back_file, open(paths[1], "rb") as front_file:
            _, _, _, model_back = png_pixels(back_file.read())
            _, _, _, model_front = png_pixels(front_file.read())
        self.assert_same_picture_at_brightness(page["front"], model_front, "front")
        self.assert_same_picture_at_brightness(page["back"], model_back, "back")
        # And exactly what the API gives for the same picture.
        front = base64.b64decode(self.device.get("/api/screen?display=0")[2][:-2])
        back = base64.b64decode(self.device.get("/api/screen?display=1")[2][:-2])
        self.assertEqual(bytes(page["front"]), front_rgb(front))
        self.assertEqual(bytes(page["back"]), bytes(v * 17 for v in back_grey(back)))
        rate = self.browser.evaluate("document.getElementById('front-rate').textContent")
        self.assertRegex(rate, r"frames/s|no picture")

        # The input family takes the key: the page has nothing to say about it.
        self.browser.evaluate("document.getElementById('keys-note').textContent = 'pressing'")
        self.browser.evaluate("document.querySelector('button[data-key=ok]').click()")
        self.browser.wait_for("document.getElementById('keys-note').textContent === ''", 20)

        shot = self.browser.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        os.makedirs(os.path.dirname(os.path.abspath(SCREENSHOT)), exist_ok=True)
        with open(SCREENSHOT, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

        # The device goes away: the page says so and keeps trying.
        self.device.stop()
        self.browser.wait_for("document.getElementById('front-rate').textContent.startsWith('no picture')", 30)

    def test_a_button_held_on_the_page_goes_over_the_input_socket(self):
        self.open("127.0.0.1")
        socket_open = "keySocket !== null && keySocket.readyState === 1"
        self.browser.wait_for(socket_open, 20)
        # Held as a pointer holds it: a press, then a release 700 ms later, both over the socket,
        # which the device keeps open (it closes one that sends what it does not take).
        self.browser.evaluate("window.firstKeySocket = keySocket")
        ok = "document.querySelector('button[data-key=ok]')"
        self.browser.evaluate(ok + ".dispatchEvent(new PointerEvent('pointerdown'))")
        time.sleep(0.7)
        self.browser.evaluate(ok + ".dispatchEvent(new PointerEvent('pointerup'))")
        time.sleep(0.5)
        self.assertTrue(self.browser.evaluate(socket_open + " && keySocket === window.firstKeySocket"))
        self.assertEqual(self.browser.evaluate("document.getElementById('keys-note').textContent"), "")

    def test_the_panels_run_the_timer_set_the_zone_and_draw(self):
        self.open("127.0.0.1")
        state = "document.getElementById('timer-state').textContent"
        click = lambda id: self.browser.evaluate("document.getElementById('%s').click()" % id)
        self.browser.wait_for(state + " === 'Not running.'", 20)
        self.assertEqual(self.browser.evaluate("document.getElementById('zone').options.length"), 113)

        # The first slot's three work intervals: a newer snapshot starts, pauses and stops the run.
        click("timer-start")
        self.browser.wait_for(state + ".startsWith('Work 1 of 3, ')", 20)
        snapshot = json.loads(self.device.get("/api/kuvo/snapshot")[2])
        self.assertEqual(snapshot["snapshot"]["type"], "INTERVAL")
        self.assertFalse(snapshot["snapshot"]["is_paused"])
        click("timer-pause")
        self.browser.wait_for(state + ".endsWith(', paused.')", 20)
        self.assertTrue(json.loads(self.device.get("/api/kuvo/snapshot")[2])["snapshot"]["is_paused"])
        click("timer-stop")
        self.browser.wait_for(state + " === 'Not running.'", 20)

        # A zone chosen from the list is the device's.
        self.browser.evaluate("document.getElementById('zone').value = 'Berlin'")
        click("zone-set")
        self.browser.wait_for("document.getElementById('message').textContent === 'Zone set.'", 20)
        self.assertEqual(json.loads(self.device.get("/api/time/timezone")[2])["timezone"], "Berlin")

        # A text drawn from the page reaches the front display.
        self.browser.evaluate("document.getElementById('draw-text').value = 'HELLO'")
        click("draw")
        self.browser.wait_for("document.getElementById('message').textContent === 'Drawn.'", 20)
        deadline = time.time() + 20
        while time.time() < deadline and b"Starting Canvas" not in self.device.log().encode():
            time.sleep(0.2)
        self.assertIn("Starting Canvas", self.device.log())
        click("draw-clear")
        self.browser.wait_for("document.getElementById('message').textContent === 'Cleared.'", 20)

    def test_the_update_panel_checks_shows_the_change_log_and_installs(self):
        self.open("127.0.0.1")
        state = "document.getElementById('update-state').textContent"
        self.browser.wait_for(state + ".startsWith('Not checked yet')", 20)
        # The USB network may still come up at the first check: its failure shows, and a later one offers.
        offered = state + " === 'Version 9.9.9 is offered.'"
        for attempt in range(10):
            self.browser.evaluate("document.getElementById('update-check').click()")
            try:
                self.browser.wait_for(offered + " || " + state + " === 'The update server did not answer.'", 30)
            except AssertionError:
                continue
            if self.browser.evaluate(offered):
                break
            time.sleep(1)
        self.browser.wait_for(offered, 5)
        self.browser.wait_for("document.getElementById('update-changelog').textContent === 'Calmer colours'", 20)
        self.browser.evaluate("document.getElementById('update-install').click()")
        # The device downloads, checks and prepares the bundle, then restarts into update mode.
        deadline = time.time() + 60
        while self.device.process.poll() is None and time.time() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.device.process.poll(), 3, self.device.log())
        self.assertIn("Installing 9.9.9", self.browser.evaluate("document.getElementById('message').textContent"))
        # The next start runs the stage, which writes the bundle's firmware into the flash slot.
        card = os.path.join(WORK, "card")
        stage = subprocess.run([BINARY, "--data", card, "--time", "virtual", "--stop-after", "2000"],
                               capture_output=True, text=True)
        self.assertEqual(stage.returncode, 3, stage.stderr)
        with open(os.path.join(card, "flash", "orvex_sim")) as slot, open(self.updates.firmware) as firmware:
            self.assertEqual(slot.read(), firmware.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
