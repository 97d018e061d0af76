#!/usr/bin/env python3
"""The device's hand-drawn pictures: every picture here is a grid of characters, one character a
pixel, drawn and checked at 1x on the display it is meant for (docs/look.md has the rules).

Running it writes the PNG and GIF sources into assets/apps_assets/ (always: these files are made
from this script, edit the grids, not the files). tools/draw_assets.py keeps the geometric motifs.

Usage: tools/pixel_art.py
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import draw_assets  # noqa: E402  (its PNG and GIF writers)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "apps_assets")

# One palette for every grid. Front colours are what the LEDs show after gamma (docs/look.md).
PALETTE = {
    ".": (0, 0, 0, 0),
    "W": (255, 255, 255, 255), "w": (150, 150, 150, 255), "d": (70, 70, 70, 255),
    "R": (255, 40, 50, 255), "r": (120, 10, 20, 255),        # work: busy
    "G": (20, 230, 110, 255), "g": (5, 100, 45, 255),        # rest: on a break
    "A": (255, 170, 0, 255), "a": (120, 70, 0, 255),         # pause
    "B": (60, 120, 255, 255), "b": (20, 40, 120, 255),       # the custom slot
    "V": (170, 90, 255, 255), "Y": (255, 230, 60, 255),      # confetti
    "K": (0, 0, 0, 255),                                     # opaque black
    "C": (0, 184, 217, 255),                                 # connected
    "#": (255, 255, 255, 255),                               # outline: white
}


class Grid:
    """A picture as rows of palette characters."""

    def __init__(self, width, height, rows=None):
        self.width, self.height = width, height
        self.cells = [["."] * width for _ in range(height)]
        if rows:
            self.stamp(0, 0, rows)

    def stamp(self, x0, y0, rows, colour=None):
        """Draws `rows` with its top left at (x0, y0); '.' leaves what is under it."""
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch != "." and 0 <= x0 + dx < self.width and 0 <= y0 + dy < self.height:
                    self.cells[y0 + dy][x0 + dx] = colour or ch

    def copy(self):
        other = Grid(self.width, self.height)
        other.cells = [list(row) for row in self.cells]
        return other

    def canvas(self):
        canvas = draw_assets.Canvas(self.width, self.height)
        canvas.pixels = [PALETTE[ch] for row in self.cells for ch in row]
        return canvas


def art(text):
    """A drawing written as an indented block of rows."""
    return [line.strip() for line in text.strip("\n").splitlines()]


# ---- Letters: 5 x 7 capitals for the front, 3 x 5 for the back's headers ----------------------

LETTERS_5X7 = {
    "B": art("""
        ####.
        #...#
        #...#
        ####.
        #...#
        #...#
        ####."""),
    "U": art("""
        #...#
        #...#
        #...#
        #...#
        #...#
        #...#
        .###."""),
    "S": art("""
        .####
        #....
        #....
        .###.
        ....#
        ....#
        ####."""),
    "Y": art("""
        #...#
        #...#
        .#.#.
        ..#..
        ..#..
        ..#..
        ..#.."""),
    "R": art("""
        ####.
        #...#
        #...#
        ####.
        #.#..
        #..#.
        #...#"""),
    "E": art("""
        #####
        #....
        #....
        ####.
        #....
        #....
        #####"""),
    "A": art("""
        .###.
        #...#
        #...#
        #####
        #...#
        #...#
        #...#"""),
    "K": art("""
        #...#
        #..#.
        #.#..
        ##...
        #.#..
        #..#.
        #...#"""),
    "V": art("""
        #...#
        #...#
        #...#
        #...#
        .#.#.
        .#.#.
        ..#.."""),
    "O": art("""
        .###.
        #...#
        #...#
        #...#
        #...#
        #...#
        .###."""),
}

# 4 x 5 capitals, for a name that 5 x 7 letters make too long for its picture.
LETTERS_4X5 = {
    "C": art(".###|#...|#...|#...|.###".replace("|", "\n")),
    "U": art("#..#|#..#|#..#|#..#|.##.".replace("|", "\n")),
    "S": art(".###|#...|.##.|...#|###.".replace("|", "\n")),
    "T": art("###|.#.|.#.|.#.|.#.".replace("|", "\n")),
    "O": art(".##.|#..#|#..#|#..#|.##.".replace("|", "\n")),
    "M": art("#...#|##.##|#.#.#|#...#|#...#".replace("|", "\n")),
    "K": art("#..#|#.#.|##..|#.#.|#..#".replace("|", "\n")),
    "E": art("###|#..|##.|#..|###".replace("|", "\n")),
    "P": art("###.|#..#|###.|#...|#...".replace("|", "\n")),
}

LETTERS_3X5 = {
    "K": art("#.#|#.#|##.|#.#|#.#".replace("|", "\n")),
    "U": art("#.#|#.#|#.#|#.#|###".replace("|", "\n")),
    "V": art("#.#|#.#|#.#|#.#|.#.".replace("|", "\n")),
    "O": art(".#.|#.#|#.#|#.#|.#.".replace("|", "\n")),
    "C": art(".##|#..|#..|#..|.##".replace("|", "\n")),
    "S": art(".##|#..|.#.|..#|##.".replace("|", "\n")),
    "T": art("###|.#.|.#.|.#.|.#.".replace("|", "\n")),
    "M": art("#...#|##.##|#.#.#|#...#|#...#".replace("|", "\n")),
    "Y": art("#.#|#.#|.#.|.#.|.#.".replace("|", "\n")),
}


def write_word(grid, x, y, word, letters, colour, gap=1):
    for ch in word:
        glyph = letters[ch]
        grid.stamp(x, y, glyph, colour)
        x += len(glyph[0]) + gap
    return x


def word_width(word, letters, gap=1):
    return sum(len(letters[ch][0]) + gap for ch in word) - gap


# ---- The two slots: a tomato-red dial for the first, a blue slider for the custom one ---------

# The first slot's dial, its hand at twelve, three, six and nine o'clock (drawn each).
DIAL_FRAMES = [art(text) for text in ("""
    ...RRRRR...
    ..R.....R..
    .R...W...R.
    R....W....R
    R....W....R
    R....W....R
    R.........R
    R.........R
    .R.......R.
    ..R.....R..
    ...RRRRR...""", """
    ...RRRRR...
    ..R.....R..
    .R.......R.
    R.........R
    R.........R
    R....WWWW.R
    R.........R
    R.........R
    .R.......R.
    ..R.....R..
    ...RRRRR...""", """
    ...RRRRR...
    ..R.....R..
    .R.......R.
    R.........R
    R.........R
    R....W....R
    R....W....R
    R....W....R
    .R...W...R.
    ..R.....R..
    ...RRRRR...""", """
    ...RRRRR...
    ..R.....R..
    .R.......R.
    R.........R
    R.........R
    R.WWWW....R
    R.........R
    R.........R
    .R.......R.
    ..R.....R..
    ...RRRRR...""")]

# The custom slot's mark: three sliders set by hand, a knob moving on the middle one.
SLIDER_FRAMES = [art(text) for text in ("""
    ...........
    .bbBBbbbbb.
    ...BB......
    ...........
    .bbbbbbBBb.
    .......BB..
    ...........
    .bbbbBBbbb.
    .....BB....
    ...........
    ...........""", """
    ...........
    .bbBBbbbbb.
    ...BB......
    ...........
    .bbbbbBBbb.
    ......BB...
    ...........
    .bbbbBBbbb.
    .....BB....
    ...........
    ...........""", """
    ...........
    .bbBBbbbbb.
    ...BB......
    ...........
    .bbbbBBbbb.
    .....BB....
    ...........
    .bbbbBBbbb.
    .....BB....
    ...........
    ...........""", """
    ...........
    .bbBBbbbbb.
    ...BB......
    ...........
    .bbbbbBBbb.
    ......BB...
    ...........
    .bbbbBBbbb.
    .....BB....
    ...........
    ...........""")]


def start_logo(mark_frames, word, letters, word_x, word_y, word_colour):
    """The front's 41 x 16 start logo: the slot's mark, then its name; the first four frames
    bring the name in, a part at a time, the last four (the "idle" section) move the mark."""
    frames = []
    for step in range(4):
        grid = Grid(41, 16)
        grid.stamp(0, 2, mark_frames[0])
        write_word(grid, word_x, word_y, word[:(step + 1) * len(word) // 4], letters, word_colour)
        frames.append(grid)
    for mark in mark_frames:
        grid = Grid(41, 16)
        grid.stamp(0, 2, mark)
        write_word(grid, word_x, word_y, word, letters, word_colour)
        frames.append(grid)
    return frames


def header(mark, word):
    """The back's 41 x 16 header: the slot's mark in white and its name."""
    grid = Grid(41, 16)
    grid.stamp(0, 2, mark, "W")
    write_word(grid, 13, 6, word, LETTERS_3X5, "W")
    return grid


# ---- Front indicators: what the room reads from across it ---------------------------------------

def indicator(word, edge):
    """41 x 16: a 1-pixel frame in the state's colour around its word in white; the progress fill
    grows behind the word."""
    grid = Grid(41, 16)
    grid.stamp(0, 0, ["." + edge * 39 + "."])
    grid.stamp(0, 15, ["." + edge * 39 + "."])
    for y in range(1, 15):
        grid.stamp(0, y, [edge])
        grid.stamp(40, y, [edge])
    width = word_width(word, LETTERS_5X7)
    write_word(grid, (41 - width) // 2, 4, word, LETTERS_5X7, "W")
    return grid


PAUSE_5X5 = art("""
    AA.AA
    AA.AA
    AA.AA
    AA.AA
    AA.AA""")

# The arrow before the coming interval's name: it points at it and nudges towards it.
ARROW_5X5 = art("""
    ..#..
    ...#.
    #####
    ...#.
    ..#..""")


def arrow_frames(colour):
    frames = []
    for dx in (0, 0, 0, 0, 0, 1, 1, 0):
        grid = Grid(5, 5)
        grid.stamp(dx - (1 if dx else 0), 0, ARROW_5X5, colour)
        frames.append(grid)
    return frames


def transition_pause():
    """72 x 16 additive mask as the pause lands: an amber frame closes in to the edge and stays
    there, dimmer, while the run is paused (the mask plays once and holds its last frame)."""
    frames = []
    for inset, colour in ((3, "a"), (2, "A"), (1, "A"), (0, "A"), (0, "A"), (0, "a")):
        grid = Grid(72, 16)
        for x in range(inset, 72 - inset):
            grid.stamp(x, inset, [colour])
            grid.stamp(x, 15 - inset, [colour])
        for y in range(inset, 16 - inset):
            grid.stamp(inset, y, [colour])
            grid.stamp(71 - inset, y, [colour])
        frames.append(grid)
    return frames


def open_to_countdown():
    """72 x 16, 17 frames at 25 fps: the open work frame (the whole width) draws itself again as the
    countdown's 41-pixel indicator; everything stays in the 41 columns left of the countdown."""
    target = indicator("BUSY", "R")
    frames = []
    for step in range(17):
        grid = Grid(72, 16)
        reach = min(41, 3 + step * 3)  # the frame's edges run right from the left edge
        for y in range(16):
            for x in range(reach):
                ch = target.cells[y][x]
                if ch == "R" or (ch == "W" and step >= 8):
                    grid.cells[y][x] = ch if step >= 12 or ch == "R" else "w"
        frames.append(grid)
    return frames


def overview():
    """72 x 16 behind the overview's "WORK" and "REST" columns: only the outer columns light, so
    the texts stay clear; a red edge grows on the work side, then a green one on the rest side."""
    frames = []
    for step in range(10):
        grid = Grid(72, 16)
        work = min(8, step + 1)
        rest = max(0, min(8, step - 1))
        for y in range(8 - work, 8 + work):
            grid.stamp(0, y, ["R" if abs(y - 7.5) < work - 1 else "r"])
        for y in range(8 - rest, 8 + rest):
            grid.stamp(71, y, ["G" if abs(y - 7.5) < rest - 1 else "g"])
        frames.append(grid)
    return frames


def open_work():
    """72 x 16, open-ended work: the red frame around "BUSY", with a bright run of four pixels
    going round it (no end, no countdown)."""
    base = Grid(72, 16)
    for x in range(1, 71):
        base.stamp(x, 0, ["r"])
        base.stamp(x, 15, ["r"])
    for y in range(1, 15):
        base.stamp(0, y, ["r"])
        base.stamp(71, y, ["r"])
    write_word(base, (72 - word_width("BUSY", LETTERS_5X7)) // 2, 4, "BUSY", LETTERS_5X7, "W")
    ring = [(x, 0) for x in range(1, 71)] + [(71, y) for y in range(1, 15)] + \
           [(x, 15) for x in range(70, 0, -1)] + [(0, y) for y in range(14, 0, -1)]
    frames = []
    for step in range(20):
        grid = base.copy()
        head = step * len(ring) // 20
        for k in range(4):
            x, y = ring[(head - k) % len(ring)]
            grid.stamp(x, y, ["R"])
        frames.append(grid)
    return frames


def keep_out():
    """The custom slot's own theme, 41 x 16: red and white warning stripes above and below
    "KEEP OUT"."""
    grid = Grid(41, 16)
    for y in (0, 1, 2, 13, 14, 15):
        for x in range(41):
            grid.stamp(x, y, ["R" if (x + y) // 3 % 2 == 0 else "W"])
    x = write_word(grid, 2, 5, "KEEP", LETTERS_4X5, "W")
    write_word(grid, x + 3, 5, "OUT", LETTERS_4X5, "W")
    return grid


# The sunset theme: the sun half under the sea, its path on the water.
SUNSET = art("""
    .........................................
    ...................A.....................
    ..........A................A.............
    .....................Y...................
    ..............A....YYYYY....A............
    .................YYYYYYYYY...............
    ........A.......YYYYYYYYYYY......A.......
    ...............YYYYYYYYYYYYY.............
    aaaaaaaaaaaaaaaRRRRRRRRRRRRRaaaaaaaaaaaaa
    ..................AAAAAAA................
    ......r..............................r...
    ...................AAAAA.................
    ..........r....................r.........
    ....................AAA..................
    ...............r.........r...............
    .....................A...................""")


def ending():
    """72 x 16, after the summary: a red frame opens from the middle to the edges, then "DONE"
    stands in it and the frame flashes twice (the last four frames are the "idle" section)."""
    frames = []
    for half_width, half_height in ((4, 2), (12, 4), (24, 6), (35, 7)):
        grid = Grid(72, 16)
        x0, x1, y0, y1 = 36 - half_width, 35 + half_width, 8 - half_height - 1, 7 + half_height + 1
        for x in range(x0, x1 + 1):
            grid.stamp(x, max(0, y0), ["R"])
            grid.stamp(x, min(15, y1), ["R"])
        for y in range(max(0, y0), min(15, y1) + 1):
            grid.stamp(x0, y, ["R"])
            grid.stamp(x1, y, ["R"])
        frames.append(grid)
    done = Grid(72, 16)
    write_word(done, (72 - word_width("DONE", LETTERS_5X7_DONE)) // 2, 4, "DONE", LETTERS_5X7_DONE, "W")
    for edge in ("R", "r", "R", "R"):
        grid = done.copy()
        for x in range(1, 71):
            grid.stamp(x, 0, [edge])
            grid.stamp(x, 15, [edge])
        for y in range(1, 15):
            grid.stamp(0, y, [edge])
            grid.stamp(71, y, [edge])
        frames.append(grid)
    return frames


LETTERS_5X7_DONE = dict(LETTERS_5X7, D=art("""
    ####.
    #...#
    #...#
    #...#
    #...#
    #...#
    ####."""), N=art("""
    #...#
    ##..#
    #.#.#
    #.#.#
    #..##
    #...#
    #...#"""))

# Confetti: each piece is (column, first row, colour, shape), falling one row a frame and swaying
# by the column offsets of its shape's path; they keep to the sides, clear of the count and
# "Well done!" in the middle.
CONFETTI = [(2, -2, "R", "-"), (6, -8, "Y", "|"), (9, -4, "G", "/"), (4, -13, "B", "-"),
            (64, -1, "V", "|"), (68, -6, "R", "/"), (61, -10, "Y", "-"), (66, -14, "G", "|"),
            (14, -6, "A", "."), (57, -3, "A", "."), (30, -16, "V", "."), (42, -12, "B", ".")]
CONFETTI_SHAPES = {"-": ["##"], "|": ["#", "#"], "/": [".#", "#."], ".": ["#"]}
SWAY = (0, 0, 1, 1, 0, 0, -1, -1)


def confetti():
    frames = []
    for step in range(24):
        grid = Grid(72, 16)
        for x, y, colour, shape in CONFETTI:
            row = (y + step) % 32 - 8
            if shape == "." and 4 <= row <= 11:
                continue  # the middle pieces pass behind the texts' rows
            grid.stamp(x + SWAY[(step + x) % 8], row, CONFETTI_SHAPES[shape], colour)
        frames.append(grid)
    return frames


# Work's particles: three embers rising in the frame's free rows; a break's: bubbles.
EMBER_PATHS = [(5, "r"), (20, "R"), (34, "r")]


def particles(colour_pairs, rows_up):
    frames = []
    for step in range(10):
        grid = Grid(41, 16)
        for i, (x, colour) in enumerate(colour_pairs):
            y = 14 - (step + i * 3) % 10 if rows_up else 1 + (step + i * 3) % 10
            if 3 <= y <= 11:
                continue  # never over the state's word
            grid.stamp(x + (step + i) % 2, y, [colour])
        frames.append(grid)
    return frames


def wave_invitation():
    """72 x 16, added over the Next prompt: a soft diagonal shine crosses the words every cycle
    (frame 0, the "idle" picture, is dark)."""
    frames = [Grid(72, 16)]
    for step in range(18):
        grid = Grid(72, 16)
        x0 = -8 + step * 5
        for y in range(1, 12):
            for dx, colour in ((0, "d"), (1, "w"), (2, "d")):
                grid.stamp(x0 + dx + (11 - y) // 2, y, [colour])
        frames.append(grid)
    frames.append(Grid(72, 16))
    return frames


def turn_off():
    """72 x 16, switching off (25 fps): the picture closes to a line, the line to a point, the point
    goes; the line holds long enough to be seen."""
    frames = []
    steps = [(7, 36, "w")] * 3 + [(4, 36, "w")] * 2 + [(1, 36, "W")] * 2 + [(0, 36, "W")] * 2 + \
        [(0, 24, "W"), (0, 12, "W"), (0, 4, "W"), (0, 1, "W"), (0, 0, "w"), (0, 0, "d")]
    for half_height, half_width, colour in steps:
        grid = Grid(72, 16)
        for y in range(8 - half_height - 1 if half_height else 7, 8 + half_height + (1 if half_height else 1)):
            for x in range(36 - half_width - (0 if half_width else 1), 36 + half_width):
                grid.stamp(x, y, [colour])
        frames.append(grid)
    frames.append(Grid(72, 16))
    return frames


# ---- Icons of the menus, settings and status bar: white on the back (gray levels), white or the
# meaning's colour on the front ------------------------------------------------------------------

ICON_ART = {
    "wifi_12": """
        ............
        ....####....
        ..##....##..
        .#........#.
        #...####...#
        ..##....##..
        .#........#.
        ....####....
        ...#....#...
        .....##.....
        .....##.....
        ............""",
    "wifi_11": """
        ...........
        ...#####...
        .##.....##.
        #..#####..#
        .##.....##.
        #..#####..#
        ..#.....#..
        ....###....
        ...#...#...
        .....#.....
        .....#.....""",
    "wifi_error_11": """
        ...........
        ...#####...
        .##.....##.
        #.........#
        ....###....
        ...#...#...
        ...........
        ...#...#...
        ....#.#....
        .....#.....
        ....#.#....""",
    "wifi_8": """
        .######.
        #......#
        ..####..
        .#....#.
        ...##...
        ..#..#..
        ........
        ...##...""",
    "wifi_7": """
        .#####.
        #.....#
        ..###..
        .#...#.
        .......
        ...#...
        .......""",
    "ble_11": """
        .....#.....
        .....##....
        .....#.#...
        ..#..#..#..
        ...#.#.#...
        ....###....
        ...#.#.#...
        ..#..#..#..
        .....#.#...
        .....##....
        .....#.....""",
    "ble_8": """
        ...#....
        ...##...
        .#.#.#..
        ..###...
        ..###...
        .#.#.#..
        ...##...
        ...#....""",
    "account_11": """
        ....###....
        ...#...#...
        ...#...#...
        ...#...#...
        ....###....
        ...........
        ..#######..
        .#.......#.
        #.........#
        #.........#
        ###########""",
    "account_8": """
        ..####..
        ..#..#..
        ..#..#..
        ..####..
        ........
        .######.
        #......#
        ########""",
    "house_11": """
        .....#.....
        ....#.#....
        ...#...#...
        ..#.....#..
        .#.......#.
        #.........#
        .#.......#.
        .#..###..#.
        .#..#.#..#.
        .#..#.#..#.
        .#########.""",
    "house_8": """
        ...##...
        ..#..#..
        .#....#.
        #......#
        .#....#.
        .#.##.#.
        .#.##.#.
        .######.""",
    "clock_11": """
        ...#####...
        ..#.....#..
        .#...#...#.
        #....#....#
        #....#....#
        #....###..#
        #.........#
        #.........#
        .#.......#.
        ..#.....#..
        ...#####...""",
    "clock_8": """
        ..####..
        .#....#.
        #..#...#
        #..#...#
        #..##..#
        #......#
        .#....#.
        ..####..""",
    "speaker_11": """
        ....#......
        ...##...#..
        ..#.#....#.
        ###.#..#..#
        #...#...#.#
        #...#...#.#
        #...#...#.#
        ###.#..#..#
        ..#.#....#.
        ...##...#..
        ....#......""",
    "speaker_50_11": """
        ....#......
        ...##......
        ..#.#......
        ###.#..#...
        #...#...#..
        #...#...#..
        #...#...#..
        ###.#..#...
        ..#.#......
        ...##......
        ....#......""",
    "speaker_mute_11": """
        ....#......
        ...##......
        ..#.#......
        ###.#.#...#
        #...#..#.#.
        #...#...#..
        #...#..#.#.
        ###.#.#...#
        ..#.#......
        ...##......
        ....#......""",
    "speaker_8": """
        ...#....
        ..##..#.
        ####.#.#
        #..#.#.#
        #..#.#.#
        ####.#.#
        ..##..#.
        ...#....""",
    "speaker_50_8": """
        ...#....
        ..##....
        ####.#..
        #..#..#.
        #..#..#.
        ####.#..
        ..##....
        ...#....""",
    "speaker_mute_8": """
        ...#....
        ..##....
        ####....
        #..#.#.#
        #..#..#.
        ####.#.#
        ..##....
        ...#....""",
    "sun_11": """
        .....#.....
        .#...#...#.
        ..#.....#..
        ....###....
        ...#...#...
        ##.#...#.##
        ...#...#...
        ....###....
        ..#.....#..
        .#...#...#.
        .....#.....""",
    "sun_8": """
        ...#....
        .#...#..
        ..###...
        #.###.#.
        ..###...
        .#...#..
        ...#....
        ........""",
    "chip_11": """
        ..#.#.#.#..
        .#########.
        ##.......##
        .#.......#.
        ##..###..##
        .#..#.#..#.
        ##..###..##
        .#.......#.
        ##.......##
        .#########.
        ..#.#.#.#..""",
    "chip_8": """
        .#.##.#.
        .######.
        ##....##
        .#.##.#.
        ##.##.##
        .#....#.
        .######.
        .#.##.#.""",
    "info_11": """
        ...#####...
        ..#.....#..
        .#...#...#.
        #.........#
        #....#....#
        #....#....#
        #....#....#
        #....#....#
        .#...#...#.
        ..#.....#..
        ...#####...""",
    "info_8": """
        ..####..
        .#.##.#.
        #......#
        #..##..#
        #..##..#
        #..##..#
        .#....#.
        ..####..""",
    "bug_11": """
        ..#.....#..
        ...#...#...
        ....###....
        ...#####...
        #.#..#..#.#
        .##..#..##.
        ..#..#..#..
        .##..#..##.
        #.#..#..#.#
        ...#####...
        ...........""",
    "bug_8": """
        .#....#.
        ..#..#..
        ..####..
        ##.##.##
        .#.##.#.
        ##.##.##
        ..####..
        ........""",
    "gear_11": """
        .....#.....
        ..#.###.#..
        ..#######..
        .###...###.
        ..##...##..
        ####...####
        ..##...##..
        .###...###.
        ..#######..
        ..#.###.#..
        .....#.....""",
    "gear_8": """
        ...##...
        .######.
        .##..##.
        ###..###
        ###..###
        .##..##.
        .######.
        ...##...""",
    "check_11": """
        ...........
        ..........#
        .........##
        ........##.
        .......##..
        #.....##...
        ##...##....
        .##.##.....
        ..###......
        ...#.......
        ...........""",
    "check_8": """
        ........
        .......#
        ......##
        #....##.
        ##..##..
        .####...
        ..##....
        ........""",
    "error_11": """
        ...#####...
        ..#.....#..
        .#.......#.
        #..#...#..#
        #...#.#...#
        #....#....#
        #...#.#...#
        #..#...#..#
        .#.......#.
        ..#.....#..
        ...#####...""",
    "error_8": """
        ..####..
        .#....#.
        #.#..#.#
        #..##..#
        #..##..#
        #.#..#.#
        .#....#.
        ..####..""",
    "warning_8": """
        ...##...
        ...##...
        ..#..#..
        ..#..#..
        .#.##.#.
        .#....#.
        #..##..#
        ########""",
    "lock_11": """
        ...#####...
        ..#.....#..
        ..#.....#..
        ..#.....#..
        ###########
        #.........#
        #...###...#
        #...###...#
        #....#....#
        #.........#
        ###########""",    "battery_outline": """
        ..####..
        ########
        #......#
        #......#
        #......#
        #......#
        #......#
        #......#
        #......#
        #......#
        #......#
        #......#
        #......#
        #......#
        #......#
        #......#
        #......#
        ########""",
    "bolt": """
        ...#
        ..#.
        .##.
        ####
        .##.
        .#..
        #...""",
    "exclamation": """
        ##
        ##
        ##
        ##
        ##
        ##
        ..
        ##
        ##""",
    "usb_plug": """
        .######.
        .#....#.
        .#.##.#.
        .#....#.
        ########
        #......#
        #......#
        #......#
        .#....#.
        ..####..
        ...##...
        ...##...""",
    "wifi_connecting_8": """
        .wwwwww.
        w......w
        ..####..
        .#....#.
        ...##...
        ..#..#..
        ........
        ...##...""",
    "wifi_disconnected_8": """
        .wwwwww.
        w......w
        ..wwww..
        .w....w.
        ...ww...
        ..w..w..
        ........
        ...ww...""",
    "ble_connecting_8": """
        ...#....
        ...##...
        .#.#.#..
        ..###..#
        ..###..#
        .#.#.#..
        ...##...
        ...#....""",
    "ble_disconnected_8": """
        ...w....
        ...ww...
        .w.w.w..
        ..www...
        ..www...
        .w.w.w..
        ...ww...
        ...w....""",
    "gear_18": """
        .......####.......
        .......#..#.......
        ..###.##..##.###..
        ..#..#......#..#..
        ..#............#..
        ...#...####...#...
        ..#...#....#...#..
        ###..#......#..###
        #....#......#....#
        #....#......#....#
        ###..#......#..###
        ..#...#....#...#..
        ...#...####...#...
        ..#............#..
        ..#..#......#..#..
        ..###.##..##.###..
        .......#..#.......
        .......####.......""",
    "tiles_18": """
        .######...######..
        #......#.#......#.
        #......#.#......#.
        #......#.#......#.
        #......#.#......#.
        #......#.#......#.
        #......#.#......#.
        .######...######..
        ..................
        .######...######..
        #......#.#......#.
        #......#.#......#.
        #......#.#......#.
        #......#.#......#.
        #......#.#......#.
        #......#.#......#.
        .######...######..
        ..................""",
    "hourglass_11": """
        ###########
        .#.......#.
        ..#.###.#..
        ...#.#.#...
        ....#.#....
        .....#.....
        ....#.#....
        ...#.#.#...
        ..#..#..#..
        .#.#####.#.
        ###########""",
    "palette_11": """
        ..######...
        .#......#..
        #.##.##..#.
        #.##.##...#
        #.........#
        #.##....##.
        #.##...#...
        #......#...
        .#......##.
        ..#.......#
        ...#######.""",
    "cross_7": """
        #.....#
        .#...#.
        ..#.#..
        ...#...
        ..#.#..
        .#...#.
        #.....#""",
    "cross_10x11": """
        #........#
        .#......#.
        ..#....#..
        ...#..#...
        ....##....
        ....##....
        ...#..#...
        ..#....#..
        .#......#.
        #........#
        ..........""",
    "info_7": """
        ...#...
        .......
        ..##...
        ...#...
        ...#...
        ...#...
        ..###..""",
    "download_12": """
        .....##.....
        .....##.....
        .....##.....
        .....##.....
        ..#..##..#..
        ...#.##.#...
        ....####....
        .....##.....
        #..........#
        #..........#
        #..........#
        ############""",
    "spinner_7": """
        ..WWW..
        .w...W.
        w.....W
        w.....w
        w.....w
        .w...w.
        ..www..""",
    "calendar_13x14": """
        ...W.....W...
        RRRWRRRRRWRRR
        RRRRRRRRRRRRR
        RRRRRRRRRRRRR
        #...........#
        #.#.#.#.#.#.#
        #...........#
        #.#.#.#.#.#.#
        #...........#
        #.#.#.#.#.#.#
        #...........#
        #.#.#.#.#...#
        #...........#
        #############""",
    "matter_14": """
        ......##......
        .....#..#.....
        ....#....#....
        ...#......#...
        ..#........#..
        .#..........#.
        #............#
        .#....##....#.
        .#....##....#.
        .#...#..#...#.
        .#.##....##.#.
        .#.########.#.
        .#..........#.
        .############.""",
    "ble_pairing_11": """
        .....#.....
        .....##....
        .....#.#...
        ..#..#..#..
        ...#.#.#...
        #...###...#
        ...#.#.#...
        ..#..#..#..
        .....#.#...
        .....##....
        .....#.....""",
}

# (folder, file name, drawing, colour)
ICONS = [
    ("settings/images", "wifi_back_12x12", "wifi_12", "W"),
    ("settings/images", "wifi_front_7x7", "wifi_7", "W"),
    ("status_bar/images", "wifi_8x8", "wifi_8", "W"),
    ("wifi_settings/images", "wifi_front_gray_8x8", "wifi_8", "w"),
    ("wifi_settings/images", "wifi_front_ok_8x8", "wifi_8", "C"),
    ("wifi_settings/images", "wifi_front_error_8x8", "wifi_8", "R"),
    ("wifi_settings/images", "wifi_back_11x11", "wifi_11", "W"),
    ("wifi_settings/images", "wifi_back_ok_11x11", "wifi_11", "W"),
    ("wifi_settings/images", "wifi_back_error_11x11", "wifi_error_11", "W"),
    ("ble_settings/images", "ble_back_11x11", "ble_11", "W"),
    ("ble_settings/images", "ble_back_white_11x11", "ble_11", "W"),
    ("ble_settings/images", "ble_front_8x8", "ble_8", "B"),
    ("ble_settings/images", "ble_front_gray_8x8", "ble_8", "w"),
    ("status_bar/images", "ble_8x8", "ble_8", "W"),
    ("account_settings/images", "account_back_11x11", "account_11", "W"),
    ("account_settings/images", "account_front_gray_8x8", "account_8", "w"),
    ("account_settings/images", "account_front_ok_8x8", "account_8", "G"),
    ("matter_settings/images", "house_back_11x11", "house_11", "W"),
    ("matter_settings/images", "house_front_8x8", "house_8", "W"),
    ("kuvo/images", "smart_home_11x11", "house_11", "W"),
    ("kuvo/images", "smart_home_8x8", "house_8", "W"),
    ("time_settings/images", "clock_back_11x11", "clock_11", "W"),
    ("time_settings/images", "clock_front_8x8", "clock_8", "W"),
    ("apps_menu/images", "clock_back_11x11", "clock_11", "W"),
    ("apps_menu/images", "clock_front_8x8", "clock_8", "W"),
    ("sound_settings/images", "speaker_back_100_11x11", "speaker_11", "W"),
    ("sound_settings/images", "speaker_back_50_11x11", "speaker_50_11", "W"),
    ("sound_settings/images", "speaker_back_mute_11x11", "speaker_mute_11", "W"),
    ("sound_settings/images", "speaker_front_8x8", "speaker_8", "W"),
    ("sound_settings/images", "speaker_front_100_8x8", "speaker_8", "W"),
    ("sound_settings/images", "speaker_front_50_8x8", "speaker_50_8", "W"),
    ("sound_settings/images", "speaker_front_mute_8x8", "speaker_mute_8", "W"),
    ("status_bar/images", "sound_on_8x8", "speaker_8", "W"),
    ("status_bar/images", "sound_off_8x8", "speaker_mute_8", "W"),
    ("brightness_settings/images", "sun_back_11x11", "sun_11", "W"),
    ("brightness_settings/images", "sun_front_8x8", "sun_8", "Y"),
    ("firmware/images", "microchip_back_11x11", "chip_11", "W"),
    ("firmware/images", "microchip_front_8x8", "chip_8", "W"),
    ("about/images", "info_back_11x11", "info_11", "W"),
    ("about/images", "info_front_8x8", "info_8", "W"),
    ("debug_app_list/images", "debug_back_11x11", "bug_11", "W"),
    ("debug_app_list/images", "debug_front_8x8", "bug_8", "W"),
    ("system_settings/images", "system_settings_back_11x11", "gear_11", "W"),
    ("system_settings/images", "system_settings_front_8x8", "gear_8", "W"),
    ("firmware/images", "checkmark_back_11x11", "check_11", "W"),
    ("firmware/images", "checkmark_front_8x8", "check_8", "G"),
    ("firmware/images", "error_back_11x11", "error_11", "W"),
    ("settings/images", "error_back_11x11", "error_11", "W"),
    ("firmware/images", "error_front_8x8", "error_8", "R"),
    ("settings/images", "warning_front_8x8", "warning_8", "A"),
    ("account_settings/images", "lock_back_11x11", "lock_11", "W"),
    ("status_bar/images", "battery_8x18", "battery_outline", "W"),
    ("status_bar/images", "battery_charging_4x7", "bolt", "w"),
    ("status_bar/images", "battery_error_2x9", "exclamation", "W"),
    ("status_bar/images", "usb_8x12", "usb_plug", "W"),
    ("status_bar/images", "wifi_connecting_8x8", "wifi_connecting_8", None),
    ("status_bar/images", "wifi_disconnected_8x8", "wifi_disconnected_8", None),
    ("status_bar/images", "ble_connecting_8x8", "ble_connecting_8", "W"),
    ("status_bar/images", "ble_disconnected_8x8", "ble_disconnected_8", None),
    ("settings/images", "settings_back_18x18", "gear_18", "W"),
    ("apps_menu/images", "apps_menu_back_18x18", "tiles_18", "W"),
    ("kuvo/images", "hourglass_11x11", "hourglass_11", "W"),
    ("kuvo/images", "palette_11x11", "palette_11", "W"),
    ("settings/images", "cross_front_7x7", "cross_7", "W"),
    ("settings/images", "cross_back_10x11", "cross_10x11", "W"),
    ("settings/images", "info_front_7x7", "info_7", "W"),
    ("firmware/images", "download_12x12", "download_12", "W"),
    ("settings/images", "spinner_front_7x7", "spinner_7", None),
    ("clock/images", "calendar_13x14", "calendar_13x14", None),
    ("matter_settings/images", "matter_back_14x14", "matter_14", "W"),
    ("ble_settings/images", "ble_back_pairing_11x11", "ble_pairing_11", "W"),
]


def icon(file_name, drawing, colour):
    rows = art(ICON_ART[drawing])
    width, height = (int(v) for v in file_name.rsplit("_", 1)[1].split("x"))
    if any(len(row) != width for row in rows) or len(rows) != height:
        raise SystemExit("%s: the drawing %s is not %dx%d" % (file_name, drawing, width, height))
    grid = Grid(width, height)
    grid.stamp(0, 0, rows, colour)
    return grid


# The Setup menu's front icons, 8 frames each: the hourglass runs out and turns; the palette's
# paint spots come in, then light one at a time (the "idle" section).
HOURGLASS_FRAMES = [art(text) for text in ("""
    ########
    .#AAAA#.
    ..#AA#..
    ...##...
    ...##...
    ..#..#..
    .#....#.
    ########""", """
    ########
    .#.AA.#.
    ..#AA#..
    ...##...
    ...A#...
    ..#..#..
    .#.AA.#.
    ########""", """
    ########
    .#....#.
    ..#AA#..
    ...##...
    ...A#...
    ..#AA#..
    .#AAAA#.
    ########""", """
    ########
    .#....#.
    ..#..#..
    ...##...
    ...##...
    ..#AA#..
    .#AAAA#.
    ########""")]
HOURGLASS_TURN = [art(text) for text in ("""
    ........
    #......#
    ##....##
    #A#..#.#
    #A#..#.#
    ##....##
    #......#
    ........""", """
    ........
    ........
    ########
    .#....#.
    ..#AA#..
    .#AAAA#.
    ########
    ........""")]

PALETTE_BASE = art("""
    ..####..
    .#....#.
    #......#
    #.....#.
    #....#..
    #.....#.
    .#....#.
    ..####..""")
PALETTE_SPOTS = [(2, 2, "R"), (5, 2, "G"), (2, 4, "B"), (3, 6, "Y")]


def timer_icon():
    return [Grid(8, 8, rows) for rows in HOURGLASS_FRAMES + HOURGLASS_TURN + HOURGLASS_FRAMES[:2]]


def theme_icon():
    frames = []
    for step in range(8):
        grid = Grid(8, 8, PALETTE_BASE)
        for i, (x, y, colour) in enumerate(PALETTE_SPOTS):
            grid.stamp(x, y, [colour if step < 4 or (step - 4) == i else "d"])
        frames.append(grid)
    return frames


# The aurora theme, 72 x 16 at 12 frames a second: a green curtain with a violet hem over a few
# fixed stars, its folds moving along by the ripple table.
AURORA_HEIGHTS = [6, 6, 7, 7, 8, 9, 9, 10, 10, 10, 9, 8, 8, 7, 7, 7, 8, 9, 10, 11, 11, 11, 10, 9,
                  8, 7, 6, 6, 6, 7, 8, 8, 9, 9, 10, 10, 11, 11, 10, 10, 9, 8, 7, 6, 5, 5, 6, 7,
                  8, 9, 10, 10, 10, 9, 9, 8, 8, 8, 9, 10, 11, 11, 10, 9, 8, 7, 7, 6, 6, 7, 7, 6]
AURORA_RIPPLE = [0, 1, 1, 0, 0, -1, -1, 0]
AURORA_STARS = [(3, 1), (17, 0), (29, 2), (44, 1), (58, 0), (67, 2), (11, 14), (52, 15)]


def aurora():
    frames = []
    for step in range(10):
        grid = Grid(72, 16)
        for x, y in AURORA_STARS:
            grid.stamp(x, y, ["w"])
        for x in range(72):
            top = 2 + AURORA_RIPPLE[(x // 3 + step) % 8]
            bottom = top + AURORA_HEIGHTS[(x + step) % 72] - 1
            grid.stamp(x, top, ["V"])
            for y in range(top + 1, min(bottom, 15) + 1):
                grid.stamp(x, y, ["G" if y < top + 3 else "g"])
        frames.append(grid)
    return frames


# The power-on greeting on the front, looping while a new device waits for Start: "HELLO" and a
# hand that waves (the amber light running under the word shows that it waits for a press).
HAND_FRAMES = [art(text) for text in ("""
    ..A.A..
    A.A.A.A
    A.A.A.A
    AAAAAAA
    .AAAAAA
    ..AAAA.
    ..AAA..""", """
    ...A.A.
    .A.A.A.A
    .A.A.A.A
    AAAAAAA.
    .AAAAAA.
    ..AAAA..
    ..AAA...""")]
LETTERS_HELLO = dict(LETTERS_5X7, H=art("""
    #...#
    #...#
    #...#
    #####
    #...#
    #...#
    #...#"""), L=art("""
    #....
    #....
    #....
    #....
    #....
    #....
    #####"""))


LETTERS_PRESS = dict(LETTERS_5X7, P=art("""
    ####.
    #...#
    #...#
    ####.
    #....
    #....
    #...."""), T=art("""
    #####
    ..#..
    ..#..
    ..#..
    ..#..
    ..#..
    ..#.."""))

# The Start key as the back shows it: a round button with the play triangle.
START_KEY = art("""
    ......#######......
    ....##.......##....
    ...#...........#...
    ..#.............#..
    .#......#........#.
    .#......##.......#.
    #.......###.......#
    #.......####......#
    #.......#####.....#
    #.......####......#
    #.......###.......#
    .#......##.......#.
    .#......#........#.
    ..#.............#..
    ...#...........#...
    ....##.......##....
    ......#######......""")


def doubled(rows):
    return [row.replace(".", "..").replace("#", "##") for row in rows for _ in (0, 1)]


def power_on_back():
    """148 x 80, looping while a new device waits: "PRESS START" at twice the 5 x 7 letters over
    the Start key, whose ring of light grows out of it and fades."""
    letters = {ch: doubled(rows) for ch, rows in LETTERS_PRESS.items()}
    frames = []
    for step in range(10):
        grid = Grid(148, 80)
        for word, y in (("PRESS", 4), ("START", 22)):
            write_word(grid, (148 - word_width(word, letters, 2)) // 2, y, word, letters, "W", 2)
        grid.stamp(64, 50, START_KEY, "W")
        radius = 10 + step
        colour = ("w", "w", "d", "d", "d")[min(4, step // 2)]
        for angle in range(0, 360, 4):
            x = 73 + round(radius * math.cos(math.radians(angle)))
            y = 58 + round(radius * math.sin(math.radians(angle)))
            if 0 <= y < 80 and (x < 62 or x > 84 or y < 48 or y > 68):
                grid.stamp(x, y, [colour])
        frames.append(grid)
    return frames


def power_on_front():
    frames = []
    for step in range(10):
        grid = Grid(72, 16)
        write_word(grid, 12, 3, "HELLO", LETTERS_HELLO, "W")
        grid.stamp(50, 3, HAND_FRAMES[(step // 2) % 2])
        for k in range(3):
            grid.stamp(12 + (step * 3 + k) % 29, 12, ["A" if k == 1 else "a"])
        frames.append(grid)
    return frames


# The applications menu's front icon, 13 x 13: four tiles in the device's colours. Sections: enter
# (the tiles come one by one), steady (each fills in turn), background (all dim), exit (they go).
TILE = art("""
    .####.
    #....#
    #....#
    #....#
    #....#
    .####.""")
TILE_FILL = art("""
    ......
    .####.
    .####.
    .####.
    .####.
    ......""")
TILES = [(0, 0, "R"), (7, 0, "G"), (0, 7, "B"), (7, 7, "A")]


def apps_menu_icon():
    def frame(shown, filled=None, colour=None):
        grid = Grid(13, 13)
        for i, (x, y, tile_colour) in enumerate(TILES):
            if i in shown:
                grid.stamp(x, y, TILE, colour or tile_colour)
                if i == filled:
                    grid.stamp(x, y, TILE_FILL, tile_colour)
        return grid
    enter = [frame(range(k + 1)) for k in range(4)]
    steady = [frame(range(4), filled=k) for k in range(4)]
    background = [frame(range(4), colour="d")] * 4
    leave = [frame(range(k + 1, 4)) for k in range(4)]
    return enter + steady + background + leave


# The spinners: a ring of eight segments (digits 0 to 7, clockwise from twelve); the lit head goes
# round with a dimmer tail, the rest of the ring stays dark on the back and off on the front.
SPINNER_RING_16 = art("""
    ......7700......
    ....77....00....
    ...7........0...
    ..6..........1..
    .6............1.
    .6............1.
    6..............1
    6..............1
    5..............2
    5..............2
    .5............2.
    .5............2.
    ..5..........2..
    ...4........3...
    ....44....33....
    ......4433......""")
SPINNER_RING_8 = art("""
    ...00...
    .7....1.
    7......1
    6......2
    6......2
    5......3
    .5....3.
    ...44...""")


def spinner(ring, rest):
    frames = []
    for step in range(8):
        grid = Grid(len(ring[0]), len(ring))
        for y, row in enumerate(ring):
            for x, ch in enumerate(row):
                if ch.isdigit():
                    behind = (step - int(ch)) % 8
                    colour = "W" if behind == 0 else "w" if behind == 1 else rest
                    if colour:
                        grid.stamp(x, y, [colour])
        frames.append(grid)
    return frames


# Pairing on the front: the blue rune, a signal beside it that comes and goes.
def ble_pairing():
    frames = []
    for signal in (None, "b", "B", "B", "b", None, None, None):
        grid = Grid(8, 8)
        grid.stamp(0, 0, art(ICON_ART["ble_8"]), "B")
        if signal:
            grid.stamp(7, 3, ["#", "#"], signal)
        frames.append(grid)
    return frames


# The settings' front gear, 13 x 13: it is put together (the hub, the teeth, then whole), then
# rests with its hub's centre blinking slowly (the "idle" section).
GEAR_13 = art("""
    .....###.....
    .##..#.#..##.
    .#.##...##.#.
    .##.......##.
    ..#..###..#..
    ###.#...#.###
    #...#...#...#
    ###.#...#.###
    ..#..###..#..
    .##.......##.
    .#.##...##.#.
    .##..#.#..##.
    .....###.....""")


def settings_front():
    hub = Grid(13, 13)
    for y in range(4, 9):
        for x in range(4, 9):
            if GEAR_13[y][x] == "#":
                hub.stamp(x, y, ["W"])
    dim = Grid(13, 13)
    dim.stamp(0, 0, GEAR_13, "w")
    dim.stamp(0, 0, ["".join(row) for row in hub.cells])
    whole = Grid(13, 13)
    whole.stamp(0, 0, GEAR_13, "W")
    lit = whole.copy()
    lit.stamp(6, 6, ["W"])
    # Leaving, the gear comes apart the way it assembled.
    return [hub, dim, whole, whole, whole, whole, lit, lit, whole, dim, hub, Grid(13, 13)]


# The start screen's menu, 31 x 16: "START" and "SETUP" one above the other, the shown one in the
# middle with a small triangle blinking towards the other; a move slides them by the full height,
# easing in and out ("item-N" loops, "transition-A-to-B" plays once).
LETTERS_MENU = dict(LETTERS_PRESS)
MENU_WORDS = ["START", "SETUP"]
MENU_HINTS = [(14, 13, ["###", ".#."]), (14, 1, [".#.", "###"])]


def start_menu():
    def frame(shift, hint=None):
        grid = Grid(31, 16)
        for k, word in enumerate(MENU_WORDS):
            write_word(grid, 1, 4 + k * 16 - shift, word, LETTERS_MENU, "W")
        if hint is not None:
            x, y, rows = MENU_HINTS[hint]
            grid.stamp(x, y, rows, "w")
        return grid
    frames = [frame(0, 0), frame(0), frame(16, 1), frame(16)]
    frames += [frame(shift) for shift in (3, 8, 13)]
    frames += [frame(shift) for shift in (13, 8, 3)]
    return frames


# ---- Writing ------------------------------------------------------------------------------------

def save_png(folder, name, grid):
    path = os.path.join(ROOT, folder, name + ".png")
    draw_assets.write_png(path, grid.canvas())


RECOVERY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "recovery")


def save_gif(folder, name, frames, fps, sections=None):
    save_gif_at(os.path.join(ROOT, folder), name, frames, fps, sections)


def save_gif_at(folder, name, frames, fps, sections=None):
    path = os.path.join(folder, name + ".gif")
    draw_assets.write_gif(path, [g.canvas() for g in frames], [1000 // fps] * len(frames))
    with open(os.path.join(folder, name + ".sections"), "w") as out:
        out.write("fps %d\n" % fps)
        for section in sections or []:
            out.write("section %s\n" % section)


def main():
    save_gif("kuvo/animations", "start_logo_kuvo_41x16", start_logo(DIAL_FRAMES, "KUVO", LETTERS_5X7, 14, 4, "W"),
             10, ["idle 4 7"])
    save_gif("kuvo/animations", "start_logo_custom_41x16",
             start_logo(SLIDER_FRAMES, "CUSTOM", LETTERS_4X5, 11, 5, "B"), 10, ["idle 4 7"])
    save_gif("kuvo/animations", "overview_72x16", overview(), 10)
    save_gif("kuvo/animations", "indicator_kuvo_72x16", open_work(), 10)
    save_png("kuvo/themes/keep_out", "keep_out_indicator_41x16", keep_out())
    save_gif("kuvo/animations", "kuvo_ending_72x16", ending(), 10, ["idle 4 7"])
    save_gif("kuvo/animations", "finished_confetti_72x16", confetti(), 12)
    save_gif("kuvo/animations", "particles_kuvo_41x16", particles(EMBER_PATHS, True), 12)
    save_gif("kuvo/animations", "particles_rest_41x16", particles([(6, "g"), (21, "G"), (33, "g")], True), 12)
    save_gif("shared/animations", "wave_invitation_72x16", wave_invitation(), 12, ["idle 0 0"])
    save_gif("soft_off/animations", "turn_off_72x16", turn_off(), 25)
    for folder, name, drawing, colour in ICONS:
        save_png(folder, name, icon(name, drawing, colour))
    save_gif("kuvo/animations", "timer_icon_8x8", timer_icon(), 10, ["idle 4 7"])
    save_gif("kuvo/animations", "theme_icon_8x8", theme_icon(), 10, ["idle 4 7"])
    save_gif("kuvo/themes/aurora", "aurora_particles_72x16", aurora(), 12)
    save_gif_at(os.path.join(RECOVERY, "resources", "power_on", "animations"), "front_power_on_72x16",
                power_on_front(), 10, ["loop 0 9"])
    save_gif_at(os.path.join(RECOVERY, "resources", "power_on", "animations"), "back_power_on_148x80",
                power_on_back(), 10, ["loop 0 9"])
    save_gif("apps_menu/animations", "apps_menu_front_13x13", apps_menu_icon(), 10,
             ["enter 0 3", "steady 4 7", "background 8 11", "exit 12 15"])
    save_png("kuvo/themes/sunset", "sunset_indicator_41x16", Grid(41, 16, SUNSET))
    save_png("kuvo/images", "header_kuvo_41x16", header(DIAL_FRAMES[0], "KUVO"))
    save_png("kuvo/images", "header_custom_41x16", header(SLIDER_FRAMES[0], "CUSTOM"))
    save_png("kuvo/images", "indicator_kuvo_41x16", indicator("BUSY", "R"))
    save_png("kuvo/images", "indicator_rest_41x16", indicator("BREAK", "G"))
    save_png("kuvo/images", "pause_5x5", Grid(5, 5, PAUSE_5X5))
    save_gif("kuvo/animations", "arrow_red_5x5", arrow_frames("R"), 10, ["idle 4 7"])
    save_gif("kuvo/animations", "arrow_green_5x5", arrow_frames("G"), 10, ["idle 4 7"])
    save_gif("kuvo/animations", "transition_pause_72x16", transition_pause(), 25)
    save_gif("kuvo/animations", "indicator_kuvo_transition_72x16", open_to_countdown(), 25)
    save_gif("shared/animations", "spinner_back_16x16", spinner(SPINNER_RING_16, "d"), 10)
    save_gif("shared/animations", "spinner_front_8x8", spinner(SPINNER_RING_8, None), 10)
    save_png("settings/images", "spinner_back_16x16", spinner(SPINNER_RING_16, "d")[0])
    save_gif("ble_settings/animations", "ble_pairing_8x8", ble_pairing(), 10)
    save_gif("settings/animations", "settings_front_13x13", settings_front(), 10,
             ["enter 0 3", "steady 4 7", "idle 4 7", "exit 8 11"])
    save_gif("shared/animations", "start_menu_31x16", start_menu(), 10,
             ["item-0 0 1", "item-1 2 3", "transition-0-to-1 4 6", "transition-1-to-0 7 9"])


if __name__ == "__main__":
    main()
