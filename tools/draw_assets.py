#!/usr/bin/env python3
"""Draws the first versions of the device's pictures, animations and sounds into assets/.

The files it writes (PNG, GIF with a .sections file, WAV) are the editable sources of the asset
bundle; once a file exists this script leaves it alone (--overwrite redraws everything), so a
picture improved by hand is never lost. Each asset is drawn from a motif chosen by its name
(hourglass, pause, check, wifi, ...) at the size its name gives, in the device's colours.

The pictures drawn by hand (tools/pixel_art.py) are written after these, so they always win.

Usage: tools/draw_assets.py [--overwrite]
"""
import math
import os
import re
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "apps_assets")

WHITE = (255, 255, 255, 255)
GRAY = (120, 120, 120, 255)
RED = (230, 40, 40, 255)
GREEN = (40, 200, 90, 255)
BLUE = (40, 110, 240, 255)
ORANGE = (250, 150, 30, 255)
YELLOW = (250, 220, 40, 255)
CLEAR = (0, 0, 0, 0)


class Canvas:
    def __init__(self, width, height, fill=CLEAR):
        self.width, self.height = width, height
        self.pixels = [fill] * (width * height)

    def set(self, x, y, colour):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = colour

    def rect(self, x0, y0, x1, y1, colour, fill=True):
        for y in range(int(y0), int(y1) + 1):
            for x in range(int(x0), int(x1) + 1):
                if fill or x in (int(x0), int(x1)) or y in (int(y0), int(y1)):
                    self.set(x, y, colour)

    def line(self, x0, y0, x1, y1, colour):
        steps = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
        for i in range(steps + 1):
            t = i / steps
            self.set(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, colour)

    def circle(self, cx, cy, r, colour, fill=False):
        for y in range(self.height):
            for x in range(self.width):
                d = math.hypot(x - cx, y - cy)
                if (fill and d <= r + 0.3) or (not fill and abs(d - r) < 0.6):
                    self.set(x, y, colour)


# ---- Motifs: each draws into a canvas of the asset's size ---------------------------------------

def m_hourglass(c, col):
    w, h = c.width - 1, c.height - 1
    c.line(0, 0, w, 0, col); c.line(0, h, w, h, col)
    c.line(1, 1, w / 2, h / 2, col); c.line(w - 1, 1, w / 2, h / 2, col)
    c.line(w / 2, h / 2, 1, h - 1, col); c.line(w / 2, h / 2, w - 1, h - 1, col)
    c.rect(w / 2 - 1, h - 2, w / 2 + 1, h - 1, ORANGE)


def m_pause(c, col):
    bar = max(1, c.width // 3)
    c.rect(0, 0, bar - 1, c.height - 1, col); c.rect(c.width - bar, 0, c.width - 1, c.height - 1, col)


def m_check(c, col):
    w, h = c.width - 1, c.height - 1
    c.line(0, h * 0.55, w * 0.38, h, col); c.line(w * 0.38, h, w, 0, col)


def m_cross(c, col):
    w, h = c.width - 1, c.height - 1
    c.line(0, 0, w, h, col); c.line(0, h, w, 0, col)


def m_circle_mark(mark):
    def draw(c, col):
        r = min(c.width, c.height) / 2 - 0.5
        cx, cy = (c.width - 1) / 2, (c.height - 1) / 2
        c.circle(cx, cy, r, col)
        if mark == "!":
            c.line(cx, cy - r * 0.55, cx, cy + r * 0.1, col); c.set(cx, cy + r * 0.5, col)
        else:
            c.set(cx, cy - r * 0.5, col); c.line(cx, cy - r * 0.1, cx, cy + r * 0.55, col)
    return draw


def m_warning(c, col):
    w, h = c.width - 1, c.height - 1
    c.line(w / 2, 0, 0, h, col); c.line(w / 2, 0, w, h, col); c.line(0, h, w, h, col)
    c.line(w / 2, h * 0.35, w / 2, h * 0.65, col); c.set(w / 2, h * 0.85, col)


def m_wifi(c, col):
    cx, cy = (c.width - 1) / 2, c.height - 1
    for r in (c.height * 0.35, c.height * 0.65, c.height * 0.95):
        for a in range(-50, 51, 5):
            c.set(cx + r * math.sin(math.radians(a)), cy - r * math.cos(math.radians(a)), col)
    c.set(cx, cy, col)


def m_ble(c, col):
    w, h = c.width - 1, c.height - 1
    x = w / 2
    c.line(x, 0, x, h, col); c.line(x, 0, w * 0.85, h * 0.25, col); c.line(w * 0.85, h * 0.25, w * 0.15, h * 0.75, col)
    c.line(x, h, w * 0.85, h * 0.75, col); c.line(w * 0.85, h * 0.75, w * 0.15, h * 0.25, col)


def m_clock(c, col):
    cx, cy = (c.width - 1) / 2, (c.height - 1) / 2
    r = min(c.width, c.height) / 2 - 0.5
    c.circle(cx, cy, r, col); c.line(cx, cy, cx, cy - r * 0.7, col); c.line(cx, cy, cx + r * 0.5, cy, col)


def m_gear(c, col):
    cx, cy = (c.width - 1) / 2, (c.height - 1) / 2
    r = min(c.width, c.height) / 2 - 0.5
    c.circle(cx, cy, r * 0.6, col)
    for a in range(0, 360, 45):
        c.line(cx + r * 0.6 * math.cos(math.radians(a)), cy + r * 0.6 * math.sin(math.radians(a)),
               cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a)), col)


def m_speaker(level):
    def draw(c, col):
        h = c.height - 1
        c.rect(0, h * 0.35, c.width * 0.25, h * 0.65, col)
        c.line(c.width * 0.25, h * 0.35, c.width * 0.5, 0, col); c.line(c.width * 0.25, h * 0.65, c.width * 0.5, h, col)
        c.line(c.width * 0.5, 0, c.width * 0.5, h, col)
        if level == "mute":
            c.line(c.width * 0.65, h * 0.3, c.width - 1, h * 0.7, RED); c.line(c.width * 0.65, h * 0.7, c.width - 1, h * 0.3, RED)
        else:
            c.line(c.width * 0.7, h * 0.3, c.width * 0.7, h * 0.7, col)
            if level == "100":
                c.line(c.width - 1, h * 0.1, c.width - 1, h * 0.9, col)
    return draw


def m_sun(c, col):
    cx, cy = (c.width - 1) / 2, (c.height - 1) / 2
    r = min(c.width, c.height) / 2
    c.circle(cx, cy, r * 0.35, YELLOW, fill=True)
    for a in range(0, 360, 45):
        c.set(cx + r * 0.85 * math.cos(math.radians(a)), cy + r * 0.85 * math.sin(math.radians(a)), YELLOW)


def m_house(c, col):
    w, h = c.width - 1, c.height - 1
    c.line(0, h * 0.45, w / 2, 0, col); c.line(w / 2, 0, w, h * 0.45, col)
    c.rect(w * 0.15, h * 0.45, w * 0.85, h, col, fill=False); c.rect(w * 0.42, h * 0.7, w * 0.58, h, col)


def m_lock(c, col):
    w, h = c.width - 1, c.height - 1
    c.rect(0, h * 0.45, w, h, col); c.rect(w * 0.2, 0, w * 0.8, h * 0.45, col, fill=False)


def m_person(c, col):
    cx = (c.width - 1) / 2
    c.circle(cx, c.height * 0.28, c.height * 0.22, col, fill=True)
    c.circle(cx, c.height * 1.05, c.height * 0.5, col)


def m_battery(c, col):
    w, h = c.width - 1, c.height - 1
    if w > h:
        c.rect(0, 0, w - 1, h, col, fill=False); c.rect(w, h * 0.3, w, h * 0.7, col); c.rect(1, 1, w * 0.6, h - 1, GREEN)
    else:
        c.rect(0, 1, w, h, col, fill=False); c.rect(w * 0.3, 0, w * 0.7, 0, col); c.rect(1, h * 0.4, w - 1, h - 1, GREEN)


def m_bolt(c, col):
    w, h = c.width - 1, c.height - 1
    c.line(w * 0.7, 0, w * 0.2, h * 0.55, YELLOW); c.line(w * 0.2, h * 0.55, w * 0.8, h * 0.45, YELLOW)
    c.line(w * 0.8, h * 0.45, w * 0.3, h, YELLOW)


def m_download(c, col):
    w, h = c.width - 1, c.height - 1
    c.line(w / 2, 0, w / 2, h * 0.7, col); c.line(w * 0.2, h * 0.4, w / 2, h * 0.7, col)
    c.line(w * 0.8, h * 0.4, w / 2, h * 0.7, col); c.line(0, h, w, h, col)


def m_chip(c, col):
    w, h = c.width - 1, c.height - 1
    c.rect(w * 0.2, h * 0.2, w * 0.8, h * 0.8, col, fill=False)
    for i in range(2, c.width - 2, 2):
        c.set(i, 0, col); c.set(i, h, col)


def m_calendar(c, col):
    w, h = c.width - 1, c.height - 1
    c.rect(0, 1, w, h, col, fill=False); c.rect(0, 1, w, 3, RED)
    for y in range(5, h, 3):
        for x in range(2, w, 3):
            c.set(x, y, col)


def m_palette(c, col):
    cx, cy = (c.width - 1) / 2, (c.height - 1) / 2
    c.circle(cx, cy, min(c.width, c.height) / 2 - 0.5, col)
    for (dx, dy), colour in zip(((-2, -2), (1, -3), (3, 0), (-3, 1)), (RED, GREEN, BLUE, YELLOW)):
        c.set(cx + dx, cy + dy, colour)


def m_play(c, col):
    w, h = c.width - 1, c.height - 1
    for x in range(c.width):
        span = (h / 2) * (1 - x / max(1, w))
        c.line(x, h / 2 - span, x, h / 2 + span, col)


def m_arrow(colour):
    def draw(c, col):
        w, h = c.width - 1, c.height - 1
        c.line(w / 2, 0, w / 2, h, colour); c.line(0, h / 2, w / 2, 0, colour); c.line(w, h / 2, w / 2, 0, colour)
    return draw


def m_bug(c, col):
    cx, cy = (c.width - 1) / 2, (c.height - 1) / 2
    c.circle(cx, cy + 0.5, min(c.width, c.height) / 2 - 1.5, col, fill=True)
    for dy in (-1, 1, 3):
        c.set(0, cy + dy, col); c.set(c.width - 1, cy + dy, col)


def m_grid(c, col):
    for y in range(0, c.height, 3):
        for x in range(0, c.width, 3):
            c.rect(x, y, x + 1, y + 1, col)


def m_tick_red(c, col):
    m_check(c, RED)


def m_text_block(c, col):
    for y in range(1, c.height - 1, 3):
        c.line(1, y, c.width - 2 - (y % 4), y, col)


MOTIFS = [
    ("hourglass", m_hourglass), ("pause", m_pause), ("tick_red", m_tick_red), ("checkmark", m_check),
    ("cross", m_cross), ("error", m_circle_mark("!")), ("info", m_circle_mark("i")), ("warning", m_warning),
    ("wifi", m_wifi), ("ble", m_ble), ("clock", m_clock), ("settings", m_gear), ("system_settings", m_gear),
    ("speaker_back_100", m_speaker("100")), ("speaker_front_100", m_speaker("100")), ("speaker_back_50", m_speaker("50")),
    ("speaker_front_50", m_speaker("50")), ("mute", m_speaker("mute")), ("sound_off", m_speaker("mute")),
    ("sound_on", m_speaker("100")), ("speaker", m_speaker("100")), ("sun", m_sun), ("house", m_house),
    ("smart_home", m_house), ("matter", m_house), ("lock", m_lock), ("account", m_person), ("battery_charging", m_bolt),
    ("charging", m_bolt), ("battery_error", m_circle_mark("!")), ("battery", m_battery), ("download", m_download),
    ("microchip", m_chip), ("calendar", m_calendar), ("palette", m_palette), ("start", m_play), ("setup", m_gear),
    ("apps_menu", m_grid), ("arrow_green", m_arrow(GREEN)), ("arrow_red", m_arrow(RED)), ("debug", m_bug),
    ("usb", m_chip), ("spinner", m_clock), ("header", m_text_block), ("indicator", m_text_block),
    ("active_indicator", m_text_block), ("low_battery", m_battery),
]


def motif_for(name):
    for key, motif in MOTIFS:
        if key in name:
            return motif
    return m_text_block


def colour_for(name):
    if "_red" in name or "error" in name:
        return RED
    if "_green" in name or "_ok" in name or "checkmark" in name:
        return GREEN
    if "_gray" in name:
        return GRAY
    if "rest" in name:
        return BLUE
    return WHITE


# ---- Animations: frames drawn by kind -----------------------------------------------------------

def anim_frames(name, width, height):
    """Returns (frames, delays_ms, sections text)."""
    frames = []
    if "spinner" in name or "pairing" in name:
        for i in range(8):
            c = Canvas(width, height)
            cx, cy, r = (width - 1) / 2, (height - 1) / 2, min(width, height) / 2 - 0.5
            for k in range(3):
                a = math.radians((i + k) * 45)
                c.set(cx + r * math.cos(a), cy + r * math.sin(a), (255, 255, 255, 90 + 80 * k))
            frames.append(c)
        return frames, [100] * 8, "fps 10\n"
    if "mask" in name:
        return mask_frames(width, height)
    if "power_on" in name:
        return power_on_frames(width, height)
    if "apps_menu_front" in name:
        return title_icon_frames(name, width, height)
    if "start_menu" in name:
        return start_menu_frames(width, height)
    if name.startswith("transition_") and "oval" not in name:
        return sweep_frames(name, width, height)
    if "transition" in name or "turn_off" in name:
        steps = 12
        for i in range(steps):
            c = Canvas(width, height)
            edge = (i + 1) * width // steps
            c.rect(0, 0, edge - 1, height - 1, (255, 255, 255, 255) if "turn_off" not in name else (40, 40, 40, 255))
            frames.append(c)
        return frames, [40] * steps, "fps 25\n"
    if "confetti" in name or "particles" in name or "wave" in name:
        colours = [RED, GREEN, BLUE, YELLOW, ORANGE]
        for i in range(10):
            c = Canvas(width, height)
            for k in range(12):
                x = (k * 13 + i * 3) % width
                y = (k * 7 + i * (1 + k % 3)) % height
                c.set(x, y, colours[k % len(colours)])
            frames.append(c)
        return frames, [80] * 10, "fps 12\n"
    # Logos, indicators and icons: a gentle pulse, with an "idle" section for the calmer half.
    motif = motif_for(name)
    base = colour_for(name)
    for i in range(8):
        level = 0.55 + 0.45 * math.sin(i / 8 * 2 * math.pi) ** 2
        c = Canvas(width, height)
        colour = tuple(int(v * level) for v in base[:3]) + (255,)
        if width > 2 * height:
            c.rect(1, 1, width - 2, height - 2, colour, fill=False)
            c.rect(3, height // 2 - 1, 3 + int((width - 8) * (i + 1) / 8), height // 2, colour)
        else:
            motif(c, colour)
        frames.append(c)
    return frames, [100] * 8, "fps 10\nsection idle 4 7\n"


def mask_frames(width, height):
    """The desktop's wipe, multiplied over the next application: black hides, white shows. Each
    section ends on an all-white frame, so the picture is whole when the mask hides itself."""
    steps = 9
    frames = []
    for from_left in (True, False):
        for i in range(steps):
            c = Canvas(width, height, (0, 0, 0, 255))
            edge = (i + 1) * width // steps
            x0, x1 = (0, edge - 1) if from_left else (width - edge, width - 1)
            c.rect(x0, 0, x1, height - 1, WHITE)
            frames.append(c)
    sections = f"fps 25\nsection left_to_right 0 {steps - 1}\nsection right_to_left {steps} {2 * steps - 1}\n"
    return frames, [40] * (2 * steps), sections


# A 3x5 pixel font for the few words drawn into animations.
FONT_3X5 = {
    "A": "010101111101101", "E": "111100110100111", "H": "101101111101101", "L": "100100100100111",
    "O": "111101101101111", "P": "110101110100100", "R": "110101110101101", "S": "011100010001110",
    "T": "111010010010010", "U": "101101101101111", " ": "000000000000000", "!": "010010010000010",
}


def draw_text(c, x, y, text, colour, scale=1):
    for ch in text:
        bits = FONT_3X5[ch]
        for row in range(5):
            for col in range(3):
                if bits[row * 3 + col] == "1":
                    c.rect(x + col * scale, y + row * scale, x + col * scale + scale - 1, y + row * scale + scale - 1, colour)
        x += 4 * scale


def power_on_frames(width, height):
    """The unboxing screen: a greeting that breathes, and on the back the hint to press Start."""
    frames = []
    text, scale = ("HELLO!", 2) if height <= 16 else ("PRESS START", 2)
    text_width = (len(text) * 4 - 1) * scale
    for i in range(10):
        level = 0.45 + 0.55 * math.sin(i / 10 * math.pi) ** 2
        c = Canvas(width, height, (0, 0, 0, 255))
        colour = tuple(int(v * level) for v in (WHITE if height > 16 else ORANGE)[:3]) + (255,)
        draw_text(c, (width - text_width) // 2, (height - 5 * scale) // 2, text, colour, scale)
        for k in range(3):
            x = (i * 7 + k * width // 3) % width
            c.set(x, height - 2, colour)
        frames.append(c)
    return frames, [100] * 10, "fps 10\nsection loop 0 9\n"


def title_icon_frames(name, width, height):
    """A title card's icon: it lights up on entering, breathes, sparkles now and then, and dims
    on leaving."""
    motif, base = motif_for(name), colour_for(name)
    levels = {"enter": [0.2, 0.45, 0.7, 1.0], "steady": [1.0, 0.85, 0.7, 0.85],
              "background": [1.0, 0.5, 1.0, 0.5], "exit": [0.7, 0.45, 0.2, 0.0]}
    frames, sections, first = [], "fps 10\n", 0
    for section, values in levels.items():
        for level in values:
            c = Canvas(width, height)
            motif(c, tuple(int(v * level) for v in base[:3]) + (255,))
            frames.append(c)
        sections += f"section {section} {first} {first + len(values) - 1}\n"
        first += len(values)
    return frames, [100] * len(frames), sections


def sweep_frames(name, width, height):
    """A mask added over the screen: a band of light that crosses it and leaves it as it was (the
    last picture is black, which adds nothing)."""
    colour = RED if "red" in name or "kuvo" in name else GREEN if "green" in name or "rest" in name else WHITE
    steps, band = 10, width // 5
    frames = []
    for i in range(steps):
        c = Canvas(width, height, (0, 0, 0, 255))
        centre = (i + 1) * (width + 2 * band) // steps - band
        for x in range(max(0, centre - band), min(width, centre + band)):
            level = 1.0 - abs(x - centre) / band
            c.rect(x, 0, x, height - 1, tuple(int(v * level) for v in colour[:3]) + (255,))
        frames.append(c)
    frames.append(Canvas(width, height, (0, 0, 0, 255)))
    return frames, [40] * len(frames), "fps 25\n"


def start_menu_frames(width, height):
    """The start screen's animated menu: one looping section per option ("item-N") and a slide for
    each move between them ("transition-A-to-B"), as the animated menu module plays them."""
    words = ["START", "SETUP"]
    def frame(offsets, level):
        c = Canvas(width, height)
        colour = tuple(int(v * level) for v in WHITE[:3]) + (255,)
        for word, dy in zip(words, offsets):
            x = (width - (len(word) * 4 - 1)) // 2
            draw_text(c, x, (height - 5) // 2 + dy, word, colour)
        return c
    frames, sections, step = [], "fps 10\n", height // 2 + 3
    for index in range(len(words)):
        offsets = [(k - index) * step for k in range(len(words))]
        sections += f"section item-{index} {len(frames)} {len(frames) + 1}\n"
        frames += [frame(offsets, 1.0), frame(offsets, 0.7)]
    for a, b in ((0, 1), (1, 0)):
        sections += f"section transition-{a}-to-{b} {len(frames)} {len(frames) + 2}\n"
        for t in (1, 2, 3):
            shift = (a + (b - a) * t / 4) * step
            frames.append(frame([int(k * step - shift) for k in range(len(words))], 1.0))
    return frames, [100] * len(frames), sections


RECOVERY_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "recovery")
RECOVERY_ANIMATIONS = [("resources/power_on/animations", "front_power_on_72x16"),
                       ("resources/power_on/animations", "back_power_on_148x80")]


# ---- File writers -------------------------------------------------------------------------------

def write_png(path, canvas):
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in canvas.pixels[y * canvas.width:(y + 1) * canvas.width])
                   for y in range(canvas.height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def lzw_literal(indices):
    """GIF image data with 8-bit codes sent as literals (9-bit codes, a clear code every 250)."""
    clear, end = 256, 257
    codes = []
    for i, index in enumerate(indices):
        if i % 250 == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    bits, nbits, out = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 9
        while nbits >= 8:
            out.append(bits & 0xff)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xff)
    blocks = bytearray([8])
    for i in range(0, len(out), 255):
        blocks += bytes([len(out[i:i + 255])]) + out[i:i + 255]
    return bytes(blocks + b"\0")


def write_gif(path, frames, delays):
    palette = [(0, 0, 0)]
    def index_of(p):
        rgb = p[:3] if p[3] else (0, 0, 0)
        if rgb not in palette:
            palette.append(rgb)
        return palette.index(rgb)
    images = [[index_of(p) for p in f.pixels] for f in frames]
    if len(palette) > 256:
        raise SystemExit(path + ": more than 256 colours")
    table = b"".join(bytes(c) for c in palette) + b"\0" * (3 * (256 - len(palette)))
    width, height = frames[0].width, frames[0].height
    data = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + table
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for image, delay in zip(images, delays):
        data += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x04, delay // 10, 0, 0)
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + lzw_literal(image)
    data += b"\x3b"
    with open(path, "wb") as f:
        f.write(data)


def write_wav(path, samples):
    data = b"".join(struct.pack("<h", s) for s in samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 44100, 88200, 2, 16)
    with open(path, "wb") as f:
        f.write(header + b"data" + struct.pack("<I", len(data)) + data)


def tone(notes, volume=9000):
    """Notes as (frequency Hz, milliseconds); 0 Hz is a rest. Short fades avoid clicks."""
    samples = []
    for frequency, ms in notes:
        count = 44100 * ms // 1000
        for i in range(count):
            fade = min(1.0, i / 200, (count - i) / 200)
            value = math.sin(2 * math.pi * frequency * i / 44100) if frequency else 0
            samples.append(int(volume * fade * value))
    return samples


SOUNDS = {
    "kuvo/sounds/countdown_tick.wav": [(880, 60)],
    "kuvo/sounds/countdown_finish.wav": [(660, 120), (0, 40), (880, 120), (0, 40), (1320, 260)],
    "kuvo/sounds/session_completed.wav": [(523, 150), (659, 150), (784, 150), (1047, 400)],
    "sound_settings/sounds/volume_change.wav": [(1000, 50)],
}

# Images named by bare file names in their folder (the rest come from the full paths below).
EXTRA_IMAGES = {
    "status_bar/images": ["wifi_8x8", "wifi_connecting_8x8", "wifi_disconnected_8x8", "ble_8x8", "ble_connecting_8x8",
                          "ble_disconnected_8x8", "sound_on_8x8", "sound_off_8x8", "usb_8x12", "battery_8x18",
                          "battery_charging_4x7", "battery_error_2x9"],
    "sound_settings/images": ["speaker_front_100_8x8", "speaker_front_50_8x8", "speaker_front_mute_8x8",
                              "speaker_back_100_11x11", "speaker_back_50_11x11", "speaker_back_mute_11x11"],
    "ble_settings/images": ["ble_front_8x8", "ble_back_11x11", "ble_front_paired_8x8", "ble_back_pairing_11x11",
                            "ble_front_checkmark_8x8", "ble_back_paired_11x11", "ble_front_gray_8x8", "ble_back_white_11x11"],
    "kuvo/images": ["indicator_kuvo_41x16", "indicator_rest_41x16"],
    # The artwork of the two themes shipped beside the default one.
    "kuvo/themes/sunset": ["sunset_indicator_41x16"],
}
EXTRA_ANIMATIONS = {
    "kuvo/animations": ["particles_kuvo_41x16", "particles_rest_41x16", "transition_oval_72x16",
                        "transition_select_72x16", "transition_select_red_72x16", "transition_select_green_72x16",
                        "transition_done_kuvo_72x16", "transition_done_rest_72x16", "transition_flash_72x16"],
    "kuvo/themes/aurora": ["aurora_particles_72x16"],
}


def named_assets(spec_names):
    images, animations = [], []
    for path in spec_names:
        m = re.match(r"/ext/apps_assets/(.+)/(images|animations)/([a-z0-9_]+_\d+x\d+)\.(bin|anim)$", path)
        if m:
            (images if m.group(4) == "bin" else animations).append((m.group(1) + "/" + m.group(2), m.group(3)))
    for folder, names in EXTRA_IMAGES.items():
        images += [(folder, n) for n in names]
    for folder, names in EXTRA_ANIMATIONS.items():
        animations += [(folder, n) for n in names]
    return sorted(set(images)), sorted(set(animations))


def size_of(name):
    m = re.search(r"_(\d+)x(\d+)$", name)
    return int(m.group(1)), int(m.group(2))


def main():
    overwrite = "--overwrite" in sys.argv
    names_file = os.path.join(os.path.dirname(os.path.abspath(__file__)), "asset_names.txt")
    with open(names_file) as f:
        spec_names = [line.strip() for line in f if line.strip()]
    images, animations = named_assets(spec_names)
    written = 0
    def target(folder, file_name):
        path = os.path.join(ROOT, folder, file_name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path if overwrite or not os.path.exists(path) else None
    for folder, name in images:
        path = target(folder, name + ".png")
        if path:
            width, height = size_of(name)
            canvas = Canvas(width, height)
            motif_for(name)(canvas, colour_for(name))
            write_png(path, canvas)
            written += 1
    for folder, name in animations:
        path = target(folder, name + ".gif")
        if path:
            width, height = size_of(name)
            frames, delays, sections = anim_frames(name, width, height)
            write_gif(path, frames, delays)
            with open(path[:-4] + ".sections", "w") as f:
                f.write(sections)
            written += 1
    for folder, name in RECOVERY_ANIMATIONS:
        path = os.path.join(RECOVERY_ROOT, folder, name + ".gif")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if overwrite or not os.path.exists(path):
            width, height = size_of(name)
            frames, delays, sections = anim_frames(name, width, height)
            write_gif(path, frames, delays)
            with open(path[:-4] + ".sections", "w") as f:
                f.write(sections)
            written += 1
    for file_name, notes in SOUNDS.items():
        path = target(os.path.dirname(file_name), os.path.basename(file_name))
        if path:
            write_wav(path, tone(notes))
            written += 1
    # The hand-drawn pictures (tools/pixel_art.py) are drawn last, so a redraw never replaces them
    # with a motif.
    import pixel_art
    pixel_art.main()
    print(f"{written} asset sources written under {ROOT}, then the hand-drawn ones")


if __name__ == "__main__":
    main()
