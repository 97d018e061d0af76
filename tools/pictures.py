"""Reading, writing and laying out the small pictures of the device (PNG and GIF), with the
standard library only, for the contact sheet, the screens page and the golden-image checks.

A picture is (width, height, pixels) with pixels a list of (r, g, b, a) tuples, row by row.
"""
import struct
import zlib


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def png_rows(data, name="picture"):
    """The unfiltered rows of a non-interlaced 8-bit PNG: (width, height, colour type, palette,
    transparency, rows), each row the pixels' bytes as the colour type lays them out."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG file" % name)
    pos, idat, palette, alpha = 8, b"", None, None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace:
                raise ValueError("%s: only 8-bit non-interlaced PNG files are read" % name)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            alpha = body
        elif kind == b"IDAT":
            idat += body
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                line[i] = (line[i] + _paeth(left, up, corner)) & 255
        rows.append(line)
        previous = line
    return width, height, colour, palette, alpha, rows


def read_png(path):
    """Decodes a non-interlaced 8-bit PNG (gray, gray+alpha, RGB, RGBA or palette)."""
    with open(path, "rb") as f:
        width, height, colour, palette, alpha, rows = png_rows(f.read(), path)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    pixels = []
    for line in rows:
        for x in range(width):
            p = line[x * channels:(x + 1) * channels]
            if colour == 0:
                pixels.append((p[0], p[0], p[0], 255))
            elif colour == 4:
                pixels.append((p[0], p[0], p[0], p[1]))
            elif colour == 2:
                pixels.append((p[0], p[1], p[2], 255))
            elif colour == 6:
                pixels.append(tuple(p))
            else:
                a = alpha[p[0]] if alpha is not None and p[0] < len(alpha) else 255
                pixels.append(palette[p[0]] + (a,))
    return width, height, pixels


def write_png(path, width, height, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for r, g, b, a in pixels[y * width:(y + 1) * width]:
            raw += bytes((r, g, b, a))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def _lzw_decode(data, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    size, table, out, previous = min_size + 1, None, [], None
    bits, count, pos = 0, 0, 0

    def reset():
        return [[i] for i in range(clear)] + [[], []]
    table = reset()
    while True:
        while count < size and pos < len(data):
            bits |= data[pos] << count
            count += 8
            pos += 1
        if count < size:
            break
        code = bits & ((1 << size) - 1)
        bits >>= size
        count -= size
        if code == clear:
            table, size, previous = reset(), min_size + 1, None
            continue
        if code == end:
            break
        if previous is None:
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            table.append(previous + entry[:1])
        else:
            entry = previous + previous[:1]
            table.append(entry)
        out.extend(entry)
        previous = entry
        if len(table) == (1 << size) and size < 12:
            size += 1
    return out


def read_gif(path):
    """Decodes a GIF into its frames: (width, height, [(pixels, delay_ms), ...]), each frame the
    whole picture after that frame was drawn."""
    data = open(path, "rb").read()
    if data[:3] != b"GIF":
        raise ValueError("%s: not a GIF file" % path)
    width, height, flags = struct.unpack("<HHB", data[6:11])
    pos, global_table = 13, []
    if flags & 0x80:
        n = 2 << (flags & 7)
        global_table = [tuple(data[pos + 3 * i:pos + 3 * i + 3]) for i in range(n)]
        pos += 3 * n
    canvas = [(0, 0, 0, 0)] * (width * height)
    frames, delay, transparent = [], 0, None
    while pos < len(data):
        kind = data[pos]
        pos += 1
        if kind == 0x3B:
            break
        if kind == 0x21:
            label = data[pos]
            pos += 1
            if label == 0xF9:
                packed, delay_cs, index = struct.unpack("<BHB", data[pos + 1:pos + 5])
                delay, transparent = delay_cs * 10, index if packed & 1 else None
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
            continue
        left, top, w, h, packed = struct.unpack("<HHHHB", data[pos:pos + 9])
        pos += 9
        table = global_table
        if packed & 0x80:
            n = 2 << (packed & 7)
            table = [tuple(data[pos + 3 * i:pos + 3 * i + 3]) for i in range(n)]
            pos += 3 * n
        min_size = data[pos]
        pos += 1
        body = bytearray()
        while data[pos]:
            body += data[pos + 1:pos + 1 + data[pos]]
            pos += data[pos] + 1
        pos += 1
        indices = _lzw_decode(bytes(body), min_size)
        canvas = list(canvas)
        for i, index in enumerate(indices[:w * h]):
            if index == transparent:
                continue
            x, y = left + i % w, top + i // w
            if x < width and y < height:
                canvas[y * width + x] = table[index] + (255,)
        frames.append((canvas, delay))
    return width, height, frames


class Sheet:
    """A picture that others are pasted into, magnified, with captions in a tiny built-in font."""

    def __init__(self, width, height, background=(24, 24, 28, 255)):
        self.width, self.height = width, height
        self.pixels = [background] * (width * height)

    def paste(self, x0, y0, width, height, pixels, scale=1, matte=(0, 0, 0, 255)):
        for y in range(height * scale):
            for x in range(width * scale):
                r, g, b, a = pixels[(y // scale) * width + x // scale]
                mr, mg, mb, _ = matte
                colour = ((r * a + mr * (255 - a)) // 255, (g * a + mg * (255 - a)) // 255,
                          (b * a + mb * (255 - a)) // 255, 255)
                if 0 <= x0 + x < self.width and 0 <= y0 + y < self.height:
                    self.pixels[(y0 + y) * self.width + x0 + x] = colour

    def text(self, x, y, text, colour=(230, 230, 230, 255)):
        for ch in text:
            rows = CAPTION_FONT.get(ch.lower(), CAPTION_FONT["?"])
            for dy, row in enumerate(rows):
                for dx, cell in enumerate(row):
                    if cell == "#" and 0 <= x + dx < self.width and 0 <= y + dy < self.height:
                        self.pixels[(y + dy) * self.width + x + dx] = colour
            x += 4

    def save(self, path):
        write_png(path, self.width, self.height, self.pixels)


# 3 x 5 caption letters (lower case stands for both cases).
_CAPTION_ROWS = {
    "a": ".#.|#.#|###|#.#|#.#", "b": "##.|#.#|##.|#.#|##.", "c": ".##|#..|#..|#..|.##",
    "d": "##.|#.#|#.#|#.#|##.", "e": "###|#..|##.|#..|###", "f": "###|#..|##.|#..|#..",
    "g": ".##|#..|#.#|#.#|.##", "h": "#.#|#.#|###|#.#|#.#", "i": "###|.#.|.#.|.#.|###",
    "j": "..#|..#|..#|#.#|.#.", "k": "#.#|#.#|##.|#.#|#.#", "l": "#..|#..|#..|#..|###",
    "m": "#.#|###|###|#.#|#.#", "n": "##.|#.#|#.#|#.#|#.#", "o": ".#.|#.#|#.#|#.#|.#.",
    "p": "##.|#.#|##.|#..|#..", "q": ".#.|#.#|#.#|##.|.##", "r": "##.|#.#|##.|#.#|#.#",
    "s": ".##|#..|.#.|..#|##.", "t": "###|.#.|.#.|.#.|.#.", "u": "#.#|#.#|#.#|#.#|###",
    "v": "#.#|#.#|#.#|#.#|.#.", "w": "#.#|#.#|###|###|#.#", "x": "#.#|#.#|.#.|#.#|#.#",
    "y": "#.#|#.#|.#.|.#.|.#.", "z": "###|..#|.#.|#..|###", "0": "###|#.#|#.#|#.#|###",
    "1": ".#.|##.|.#.|.#.|###", "2": "##.|..#|.#.|#..|###", "3": "##.|..#|.#.|..#|##.",
    "4": "#.#|#.#|###|..#|..#", "5": "###|#..|##.|..#|##.", "6": ".##|#..|###|#.#|###",
    "7": "###|..#|.#.|.#.|.#.", "8": "###|#.#|###|#.#|###", "9": "###|#.#|###|..#|##.",
    "_": "...|...|...|...|###", "-": "...|...|###|...|...", ".": "...|...|...|...|.#.",
    "/": "..#|..#|.#.|#..|#..", " ": "...|...|...|...|...", "?": "##.|..#|.#.|...|.#.",
    ":": "...|.#.|...|.#.|...", "(": ".#.|#..|#..|#..|.#.", ")": ".#.|..#|..#|..#|.#.",
    "#": "#.#|###|#.#|###|#.#", "x": "#.#|#.#|.#.|#.#|#.#",
}
CAPTION_FONT = {k: v.split("|") for k, v in _CAPTION_ROWS.items()}
