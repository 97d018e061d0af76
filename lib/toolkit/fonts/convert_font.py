#!/usr/bin/env python3
"""Converts a BDF bitmap font into a toolkit font (a C++ source with 1-bit glyph bitmaps).

Run at build time on the BDF text that pcf2bdf makes of a font that a Debian package installs.
Only the code points asked for are kept; a code point the source lacks is left out, so the
toolkit's fallback handles it when drawing.

Options shape the source into the face the firmware wants:
  --condense   the advance becomes the glyph's inked width plus one column (narrow numerals);
  --embolden   every row is OR-ed with itself one column to the right (a bold face one wider);
  --glyphs     a file of glyphs drawn for the device (drawn_glyphs.txt) that replace or add to the
               source's, before the shaping.
"""
import argparse
import sys


def parse_ranges(text):
    codes = set()
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part[1:]:
            low, high = part.split("-", 1)
            codes.update(range(int(low, 0), int(high, 0) + 1))
        else:
            codes.add(int(part, 0))
    return codes


def parse_bdf(lines):
    font = {"glyphs": {}}
    glyph = None
    in_bitmap = False
    for raw in lines:
        words = raw.split()
        if not words:
            continue
        key = words[0]
        if glyph is None:
            if key == "FONT_ASCENT":
                font["ascent"] = int(words[1])
            elif key == "FONT_DESCENT":
                font["descent"] = int(words[1])
            elif key == "STARTCHAR":
                glyph = {"rows": []}
            continue
        if in_bitmap:
            if key == "ENDCHAR":
                if glyph.get("code", -1) >= 0:
                    font["glyphs"][glyph["code"]] = glyph
                glyph = None
                in_bitmap = False
            else:
                glyph["rows"].append(int(key, 16) << (32 - 4 * len(key)) & 0xFFFFFFFF)
            continue
        if key == "ENCODING":
            glyph["code"] = int(words[1])
        elif key == "DWIDTH":
            glyph["advance"] = int(words[1])
        elif key == "BBX":
            glyph["box"] = tuple(int(w) for w in words[1:5])
        elif key == "BITMAP":
            in_bitmap = True
    if "ascent" not in font or "descent" not in font:
        sys.exit("convert_font: the source has no FONT_ASCENT or FONT_DESCENT")
    return font


def read_drawn_glyphs(path, source_stem, height, descent, is_text_font, is_bold):
    """The glyphs of `path` drawn for the source font `source_stem`, as parse_bdf gives them."""
    glyphs, current, in_font = {}, None, False
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.strip()
        if not line or line.startswith("#") and current is None:
            continue
        words = line.split()
        if words[0] == "font":
            in_font, current = words[1] == source_stem, None
            continue
        if words[0] == "glyph":
            current = None
            if not in_font or ("text" in words and not is_text_font) or ("bold" in words and not is_bold):
                continue
            code = int(words[1], 0)
            if code in glyphs and glyphs[code]["bold"] and "bold" not in words:
                continue
            advance = int(words[words.index("advance") + 1]) if "advance" in words else None
            current = {"code": code, "advance": advance, "cells": [], "bold": "bold" in words}
            glyphs[code] = current
            continue
        if current is None:
            continue
        if set(line) - set("#.") or len(current["cells"]) >= height:
            sys.exit(f"convert_font: {path}:{number}: a glyph row of '#' and '.', {height} rows a glyph")
        current["cells"].append(line)
    shaped = {}
    for code, glyph in glyphs.items():
        if len(glyph["cells"]) != height:
            sys.exit(f"convert_font: {path}: glyph 0x{code:X} has {len(glyph['cells'])} rows, not {height}")
        width = max(len(row) for row in glyph["cells"])
        rows = [sum(1 << (31 - x) for x, cell in enumerate(row) if cell == "#") for row in glyph["cells"]]
        shaped[code] = {"code": code, "advance": glyph["advance"] or width, "box": (width, height, 0, -descent),
                        "rows": rows, "as_is": glyph["bold"]}
    return shaped


def pixel(row, x):
    return (row >> (31 - x)) & 1


def shape_glyph(glyph, condense, embolden):
    width, height, offset_x, offset_y = glyph["box"]
    rows = [[pixel(row, x) for x in range(width)] for row in glyph["rows"][:height]]
    advance = glyph["advance"]
    if embolden and not glyph.get("as_is"):
        rows = [[bits[x] | (bits[x - 1] if x > 0 else 0) for x in range(width)] + [bits[-1] if width else 0]
                for bits in rows]
        width += 1
        advance += 1
    if condense:
        inked = [x for x in range(width) if any(bits[x] for bits in rows)]
        if inked:
            first, last = inked[0], inked[-1]
            rows = [bits[first:last + 1] for bits in rows]
            offset_x = 0
            width = last - first + 1
            advance = width + 1
        else:
            advance = max(1, advance // 2)
    # Trim empty rows at the top and bottom: glyphs then cost only their ink.
    while rows and not any(rows[0]):
        rows.pop(0)
        height -= 1
    while rows and not any(rows[-1]):
        rows.pop()
        height -= 1
        offset_y += 1
    if not rows:
        width = height = 0
    return {"advance": advance, "width": width, "height": height, "offset_x": offset_x,
            "offset_y": offset_y, "rows": rows}


def pack(rows):
    bits = [bit for row in rows for bit in row]
    data = []
    for start in range(0, len(bits), 8):
        chunk = bits[start:start + 8] + [0] * (8 - len(bits[start:start + 8]))
        data.append(sum(bit << (7 - i) for i, bit in enumerate(chunk)))
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bdf", required=True)
    parser.add_argument("--name", required=True, help="C++ name of the font object")
    parser.add_argument("--codes", required=True, help="code points: 0x20-0x7E,0x221E,...")
    parser.add_argument("--condense", action="store_true")
    parser.add_argument("--embolden", action="store_true")
    parser.add_argument("--glyphs", help="glyphs drawn for the device (drawn_glyphs.txt)")
    parser.add_argument("--source", required=True, help="where the font comes from (comment)")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    with open(args.bdf, encoding="latin-1") as source:
        font = parse_bdf(source)
    wanted = sorted(parse_ranges(args.codes))
    if args.glyphs:
        stem = args.bdf.rsplit("/", 1)[-1].rsplit(".", 1)[0]
        font["glyphs"].update(read_drawn_glyphs(args.glyphs, stem, font["ascent"] + font["descent"],
                                                font["descent"], ord("A") in wanted, args.embolden))
    glyphs = []
    bitmap = []
    for code in wanted:
        if code not in font["glyphs"]:
            continue
        shaped = shape_glyph(font["glyphs"][code], args.condense, args.embolden)
        shaped["code"] = code
        shaped["bitmap_index"] = len(bitmap)
        bitmap.extend(pack(shaped["rows"]))
        glyphs.append(shaped)
    if not glyphs:
        sys.exit("convert_font: none of the asked code points is in " + args.bdf)

    line_height = font["ascent"] + font["descent"]
    out = []
    out.append("// Generated by lib/toolkit/fonts/convert_font.py at build time: do not edit.")
    out.append(f"// Source: {args.source}")
    out.append('#include "toolkit/font.h"')
    out.append("")
    out.append("namespace {")
    out.append("const uint8_t kBitmap[] = {")
    for start in range(0, len(bitmap), 16):
        out.append("    " + ", ".join(f"0x{b:02X}" for b in bitmap[start:start + 16]) + ",")
    if not bitmap:
        out.append("    0,")
    out.append("};")
    out.append("const TkGlyph kGlyphs[] = {")
    for g in glyphs:
        out.append(f"    {{0x{g['code']:04X}, {g['bitmap_index']}, {g['advance']}, {g['width']}, {g['height']}, "
                   f"{g['offset_x']}, {g['offset_y']}}},")
    out.append("};")
    out.append("}  // namespace")
    out.append("")
    out.append(f"extern const TkFont {args.name} = {{")
    out.append(f'    "{args.name}", {line_height}, {font["descent"]}, kGlyphs, {len(glyphs)}, kBitmap, nullptr,')
    out.append("};")
    with open(args.out, "w", encoding="utf-8") as sink:
        sink.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
