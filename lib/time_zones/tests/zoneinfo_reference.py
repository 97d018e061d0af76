#!/usr/bin/env python3
"""Python's zoneinfo view of the device's zones, for the engine's test to compare against.

    zoneinfo_reference.py ZONES_TXT

Prints, for every zone of ZONES_TXT and every change of offset or abbreviation from 2000 to the
end of 2102 (found by a daily scan and bisection), a line
    T <name> <utc seconds> <offset minutes before> <abbreviation before> <offset minutes at> <abbreviation at>
and, for the middle of every stretch between changes, a line
    S <name> <utc seconds> <offset minutes> <abbreviation>
Fields are separated by tabs.
"""
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

START = 946684800  # 2000-01-01
END = 4197139200   # 2103-01-01
DAY = 86400


def state(tz, t):
    local = datetime.fromtimestamp(t, tz)
    return int(local.utcoffset().total_seconds()) // 60, local.tzname()


def main():
    zones = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, key = line.rpartition("=")
                zones.append((name.strip(), key.strip()))
    out = []
    for name, key in zones:
        tz = ZoneInfo(key)
        changes = []
        t, current = START, state(tz, START)
        while t < END:
            step = min(DAY, END - t)
            after = state(tz, t + step)
            if after != current:
                low, high = t, t + step  # state(low) == current, state(high) != current
                while high - low > 1:
                    middle = (low + high) // 2
                    if state(tz, middle) == current:
                        low = middle
                    else:
                        high = middle
                new = state(tz, high)
                changes.append((high, current, new))
                current, t = new, high
            else:
                t += step
        bounds = [START] + [c[0] for c in changes] + [END]
        for at, before, new in changes:
            out.append(f"T\t{name}\t{at}\t{before[0]}\t{before[1]}\t{new[0]}\t{new[1]}")
        for low, high in zip(bounds, bounds[1:]):
            middle = (low + high) // 2
            offset, abbreviation = state(tz, middle)
            out.append(f"S\t{name}\t{middle}\t{offset}\t{abbreviation}")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
