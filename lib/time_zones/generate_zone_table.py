#!/usr/bin/env python3
"""Writes the device's time-zone table from the machine's tzdata.

For every zone of zones.txt it reads the TZif file of its tzdata zone (RFC 8536, version 2 or
later: the 64-bit data and the POSIX TZ footer), lists every change of offset or abbreviation from
2000-01-01 to 2100-01-01 UTC (the file's own transitions, then the footer's rule for the years the
file leaves to it), and keeps the footer's rule as the closing rule for the years after.

    generate_zone_table.py ZONES_TXT ZONEINFO_DIR OUTPUT_CPP

Stops (and the build with it) when a listed zone is missing, a file cannot be read, or a rule has a
form the device's engine does not apply.
"""
import os
import re
import struct
import sys

EPOCH_2000 = 946684800
HORIZON = 4102444800  # 2100-01-01 00:00:00 UTC


class TableError(Exception):
    pass


def days_from_civil(year, month, day):
    year -= month <= 2
    era = (year if year >= 0 else year - 399) // 400
    yoe = year - era * 400
    doy = (153 * (month + (-3 if month > 2 else 9)) + 2) // 5 + day - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def is_leap(year):
    return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)


def days_in_month(year, month):
    return [31, 29 if is_leap(year) else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1]


# --- TZif -------------------------------------------------------------------------------------

def read_tzif(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"TZif":
        raise TableError(f"{path}: not a TZif file")
    version = data[4:5]
    if version not in (b"2", b"3", b"4"):
        raise TableError(f"{path}: TZif version {version!r} has no 64-bit data")

    def header(at):
        return struct.unpack(">6l", data[at + 20:at + 44])

    isut, isstd, leap, timecnt, typecnt, charcnt = header(0)
    skip = 44 + timecnt * 5 + typecnt * 6 + charcnt + leap * 8 + isstd + isut
    isut, isstd, leap, timecnt, typecnt, charcnt = header(skip)
    at = skip + 44
    times = list(struct.unpack(f">{timecnt}q", data[at:at + timecnt * 8]))
    at += timecnt * 8
    indices = list(data[at:at + timecnt])
    at += timecnt
    types = []
    for i in range(typecnt):
        utoff, isdst, abbrind = struct.unpack(">lBB", data[at + i * 6:at + i * 6 + 6])
        types.append((utoff, isdst, abbrind))
    at += typecnt * 6
    chars = data[at:at + charcnt]
    at += charcnt + leap * 12 + isstd + isut
    footer = data[at:].split(b"\n")
    if len(footer) < 2:
        raise TableError(f"{path}: no TZ footer")

    def abbr(index):
        return chars[index:chars.index(b"\0", index)].decode("ascii")

    periods = [(utoff, abbr(abbrind)) for utoff, _, abbrind in types]
    return [(t, periods[i]) for t, i in zip(times, indices)], periods[0], footer[1].decode("ascii")


# --- POSIX TZ footer --------------------------------------------------------------------------

def parse_offset(text, at, signed=True):
    m = re.compile(r"([+-]?)(\d{1,3})(?::(\d{1,2}))?(?::(\d{1,2}))?").match(text, at)
    if not m or (not signed and m.group(1)):
        raise TableError(f"bad time in TZ string {text!r}")
    seconds = int(m.group(2)) * 3600 + int(m.group(3) or 0) * 60 + int(m.group(4) or 0)
    return (-seconds if m.group(1) == "-" else seconds), m.end()


def parse_name(text, at):
    if text[at:at + 1] == "<":
        end = text.index(">", at)
        return text[at + 1:end], end + 1
    m = re.compile(r"[A-Za-z]{3,}").match(text, at)
    if not m:
        raise TableError(f"bad zone name in TZ string {text!r}")
    return m.group(0), m.end()


def parse_rule_date(text, at):
    m = re.compile(r",M(\d{1,2})\.(\d)\.(\d)").match(text, at)
    if not m:
        raise TableError(f"TZ string {text!r}: only Mm.w.d rules are supported")
    month, week, weekday = int(m.group(1)), int(m.group(2)), int(m.group(3))
    at = m.end()
    time = 7200
    if text[at:at + 1] == "/":
        time, at = parse_offset(text, at + 1)
    return (month, week, weekday, time), at


def parse_footer(text):
    """(std, dst, start, end): std and dst are (utoff, abbr); dst, start and end are None without
    daylight saving."""
    std_name, at = parse_name(text, 0)
    offset, at = parse_offset(text, at)
    std = (-offset, std_name)
    if at == len(text):
        return std, None, None, None
    dst_name, at = parse_name(text, at)
    dst_utoff = std[0] + 3600
    if at < len(text) and text[at] != ",":
        offset, at = parse_offset(text, at)
        dst_utoff = -offset
    dst = (dst_utoff, dst_name)
    if at == len(text):
        raise TableError(f"TZ string {text!r}: daylight saving without rules")
    start, at = parse_rule_date(text, at)
    end, at = parse_rule_date(text, at)
    if at != len(text):
        raise TableError(f"TZ string {text!r}: unexpected text")
    return std, dst, start, end


def rule_day(year, rule):
    month, week, weekday, _ = rule
    first = days_from_civil(year, month, 1)
    first_weekday = (first + 4) % 7  # 1970-01-01 was a Thursday; 0 = Sunday
    day = 1 + (weekday - first_weekday) % 7 + (week - 1) * 7
    while day > days_in_month(year, month):
        day -= 7
    return first + day - 1


def footer_transitions(footer, year):
    """The footer's two changes of `year` as (UTC seconds, period), in time order."""
    std, dst, start, end = footer
    if dst is None:
        return []
    begin = rule_day(year, start) * 86400 + start[3] - std[0]
    finish = rule_day(year, end) * 86400 + end[3] - dst[0]
    return sorted([(begin, dst), (finish, std)])


# --- One zone ---------------------------------------------------------------------------------

def zone_timeline(path):
    """(initial period at 2000, [(UTC seconds, period)] of 2000 to 2099, footer)."""
    transitions, first_period, footer_text = read_tzif(path)
    footer = parse_footer(footer_text)
    last = transitions[-1][0] if transitions else None
    # A year early is harmless: only changes after the file's last one are taken from the rule.
    start_year = 1999 if last is None else max(1999, 1970 + int(last // 31556952) - 1)
    timeline = list(transitions)
    for year in range(start_year, 2101):
        for at, period in footer_transitions(footer, year):
            if last is None or at > last:
                timeline.append((at, period))
    timeline.sort(key=lambda item: item[0])
    initial = first_period if transitions else footer[0]
    for at, period in timeline:
        if at <= EPOCH_2000:
            initial = period
    kept = []
    current = initial
    for at, period in timeline:
        if EPOCH_2000 < at < HORIZON and period != current:
            kept.append((at, period))
            current = period
    for utoff, _ in [initial] + [p for _, p in kept] + [footer[0]] + ([footer[1]] if footer[1] else []):
        if utoff % 60:
            raise TableError(f"{path}: offset {utoff} s is not whole minutes")
    return initial, kept, footer


def abbreviation_pattern(abbreviations):
    """A pattern with "%s" and the letter of each abbreviation ("CE%sT": "" and "S")."""
    names = sorted(set(abbreviations))
    if len(names) == 1:
        return names[0], {names[0]: ""}
    if not all(name.isalpha() for name in names):
        return "%s", {name: name for name in names}
    prefix = os.path.commonprefix(names)
    rest = [name[len(prefix):] for name in names]
    suffix = os.path.commonprefix([name[::-1] for name in rest])[::-1]
    if not prefix and not suffix:
        return "%s", {name: name for name in names}
    return prefix + "%s" + suffix, {name: name[len(prefix):len(name) - len(suffix)] for name in names}


# --- Output -----------------------------------------------------------------------------------

def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def tzdata_version(zoneinfo):
    try:
        with open(os.path.join(zoneinfo, "tzdata.zi"), encoding="ascii") as f:
            m = re.match(r"# version (\S+)", f.readline())
            if m:
                return m.group(1)
    except OSError:
        pass
    raise TableError(f"{zoneinfo}: no tzdata version (tzdata.zi)")


def read_zone_list(path):
    zones = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, sep, zone = line.rpartition("=")
            if not sep or not name.strip() or not zone.strip():
                raise TableError(f"{path}:{number}: expected NAME = AREA/CITY")
            zones.append((name.strip(), zone.strip()))
    names = [name for name, _ in zones]
    if len(set(names)) != len(names):
        raise TableError(f"{path}: a name is listed twice")
    return sorted(zones, key=lambda item: item[0].encode())


def generate(zones_txt, zoneinfo, output):
    zones = read_zone_list(zones_txt)
    rule_sets = {}  # tzdata zone -> its data
    periods, period_index = [], {}
    letters, letter_index = [], {}
    times, transition_periods = [], []

    def letter_of(text):
        if text not in letter_index:
            letter_index[text] = len(letters)
            letters.append(text)
        return letter_index[text]

    def period_of(period, pattern_letters):
        key = (period[0] // 60, letter_of(pattern_letters[period[1]]))
        if key not in period_index:
            period_index[key] = len(periods)
            periods.append(key)
        return period_index[key]

    for _, tz in zones:
        if tz in rule_sets:
            continue
        path = os.path.join(zoneinfo, tz)
        if not os.path.isfile(path):
            raise TableError(f"zone {tz} is missing from tzdata ({path})")
        initial, kept, footer = zone_timeline(path)
        std, dst, start, end = footer
        used = [initial[1]] + [p[1] for _, p in kept] + [std[1]] + ([dst[1]] if dst else [])
        pattern, pattern_letters = abbreviation_pattern(used)
        first = len(times)
        for at, period in kept:
            times.append(at - EPOCH_2000)
            transition_periods.append(period_of(period, pattern_letters))
        rule_sets[tz] = {
            "index": len(rule_sets), "pattern": pattern, "first": first, "count": len(kept),
            "initial": period_of(initial, pattern_letters), "std": period_of(std, pattern_letters),
            "dst": period_of(dst, pattern_letters) if dst else period_of(std, pattern_letters),
            "start": start or (0, 0, 0, 0), "end": end or (0, 0, 0, 0), "std_minutes": std[0] // 60,
        }

    out = []
    out.append("// Generated by lib/time_zones/generate_zone_table.py from the machine's tzdata; do not edit.")
    out.append('#include "time_zones/utz_table.h"\n')
    out.append(f"const char kUtzTzdataVersion[] = {c_string(tzdata_version(zoneinfo))};\n")
    out.append(f"const char* const kUtzLetters[{len(letters)}] = {{")
    out.extend(f"    {c_string(text)}," for text in letters)
    out.append("};\n")
    out.append(f"const UtzPeriod kUtzPeriods[{len(periods)}] = {{")
    out.extend(f"    {{{minutes}, {letter}}}," for minutes, letter in periods)
    out.append("};\n")
    out.append(f"const uint32_t kUtzTransitionTimes[{max(len(times), 1)}] = {{")
    for i in range(0, len(times), 8):
        out.append("    " + " ".join(f"{t}u," for t in times[i:i + 8]))
    out.append("};\n")
    out.append(f"const uint16_t kUtzTransitionPeriods[{max(len(times), 1)}] = {{")
    for i in range(0, len(transition_periods), 16):
        out.append("    " + " ".join(f"{p}," for p in transition_periods[i:i + 16]))
    out.append("};\n")
    ordered = sorted(rule_sets.items(), key=lambda item: item[1]["index"])
    out.append(f"const UtzRules kUtzRules[{len(ordered)}] = {{")
    for tz, r in ordered:
        s, e = r["start"], r["end"]
        out.append(f"    {{{r['first']}, {r['count']}, {r['initial']}, {r['std']}, {r['dst']}, "
                   f"{{{s[0]}, {s[1]}, {s[2]}, {s[3]}}}, {{{e[0]}, {e[1]}, {e[2]}, {e[3]}}}}},  // {tz}")
    out.append("};\n")
    out.append(f"const UtzTableZone kUtzZones[{len(zones)}] = {{")
    for name, tz in zones:
        r = rule_sets[tz]
        out.append(f"    {{{c_string(name)}, {c_string(r['pattern'])}, {r['std_minutes']}, &kUtzRules[{r['index']}]}},"
                   f"  // {tz}")
    out.append("};")
    out.append(f"const size_t kUtzZoneCount = {len(zones)};")
    out.append(f"const size_t kUtzTableBytes = sizeof(kUtzLetters) + sizeof(kUtzPeriods) + sizeof(kUtzTransitionTimes) +")
    out.append(f"                              sizeof(kUtzTransitionPeriods) + sizeof(kUtzRules) + sizeof(kUtzZones) +")
    out.append(f"                              {sum(len(t) + 1 for t in letters) + sum(len(n) + len(rule_sets[z]['pattern']) + 2 for n, z in zones)};")
    text = "\n".join(out) + "\n"
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, output)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        generate(sys.argv[1], sys.argv[2], sys.argv[3])
    except (TableError, OSError, ValueError) as error:
        print(f"generate_zone_table: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
