#!/usr/bin/python3
"""Writes terminal/unicode_tables.cpp from the Unicode Character Database.

Usage: scripts/gen_unicode_tables.py [UCD directory] > terminal/unicode_tables.cpp
The directory defaults to /usr/share/unicode (Debian's unicode-data package).

Tables written (all sorted, disjoint ranges searched by bisection):
  bidi classes   extracted/DerivedBidiClass.txt; ON ranges are left out (ON
                 is the default), the isolate classes LRI, RLI, FSI and PDI,
                 which the reordering does not know, count as ON;
  mirror pairs   BidiMirroring.txt;
  zero width     General_Category Mn, Me and Cf (except U+00AD, which is
                 shown), and the Hangul medial vowels and final consonants
                 U+1160..U+11FF and U+D7B0..U+D7FF, which join the syllable;
  wide           East_Asian_Width W and F (extracted/DerivedEastAsianWidth.txt,
                 whose defaults make unassigned CJK blocks wide too);
  ambiguous      East_Asian_Width A, less the zero-width characters.
"""
import os
import re
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"

BIDI_NUMBERS = {"L": 0, "LRE": 1, "LRO": 2, "R": 3, "AL": 4, "RLE": 5, "RLO": 6,
                "PDF": 7, "EN": 8, "ES": 9, "ET": 10, "AN": 11, "CS": 12,
                "NSM": 13, "BN": 14, "B": 15, "S": 16, "WS": 17, "ON": 18,
                "LRI": 18, "RLI": 18, "FSI": 18, "PDI": 18}


def read_property(path):
    """Yields (first, last, value) for each data line of a UCD property file."""
    with open(os.path.join(UCD, path), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            cps = fields[0].split("..")
            first = int(cps[0], 16)
            last = int(cps[-1], 16)
            yield first, last, fields[1]


def merge(ranges):
    """Sorts (first, last) ranges and joins overlapping or adjacent ones."""
    out = []
    for first, last in sorted(tuple(r) for r in ranges):
        if out and first <= out[-1][1] + 1:
            out[-1][1] = max(out[-1][1], last)
        else:
            out.append([first, last])
    return out


def subtract(ranges, holes):
    """The code points of `ranges` that are in none of `holes` (both merged)."""
    hole_set = set()
    for a, b in holes:
        hole_set.update(range(a, b + 1))
    points = [c for a, b in ranges for c in range(a, b + 1) if c not in hole_set]
    return merge([(c, c) for c in points])


def general_category_ranges(cats):
    """Ranges of UnicodeData.txt whose category is in cats (ranges honoured)."""
    out = []
    pending = None
    with open(os.path.join(UCD, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            cp = int(fields[0], 16)
            name, cat = fields[1], fields[2]
            if name.endswith(", First>"):
                pending = cp
                continue
            first = pending if name.endswith(", Last>") else cp
            pending = None
            if cat in cats:
                out.append((first, cp))
    return merge(out)


def bidi_ranges():
    cls = {}
    for first, last, value in read_property("extracted/DerivedBidiClass.txt"):
        number = BIDI_NUMBERS[value]
        for c in range(first, last + 1):
            cls[c] = number
    out = []
    for c in sorted(cls):
        number = cls[c]
        if number == BIDI_NUMBERS["ON"]:
            continue
        if out and out[-1][1] == c - 1 and out[-1][2] == number:
            out[-1][1] = c
        else:
            out.append([c, c, number])
    return out


def mirror_pairs():
    pairs = {}
    with open(os.path.join(UCD, "BidiMirroring.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            a, b = [int(x.strip(), 16) for x in line.split(";")]
            pairs[a] = b
    return sorted(pairs.items())


def eaw_ranges(values):
    return merge([(a, b) for a, b, v in read_property("extracted/DerivedEastAsianWidth.txt")
                  if v in values])


def write_ranges(name, ranges):
    print(f"const UnicodeRange {name}[] = {{")
    for i in range(0, len(ranges), 4):
        row = ranges[i:i + 4]
        print("    " + " ".join(f"{{0x{a:04X}, 0x{b:04X}}}," for a, b in row))
    print("};")
    print(f"const int {name}_count = {len(ranges)};")
    print()


def main():
    with open(os.path.join(UCD, "ReadMe.txt"), encoding="utf-8") as f:
        m = re.search(r"Date: (\S+)", f.read())
    edition = m.group(1) if m else "unknown"

    zero = merge(general_category_ranges({"Mn", "Me", "Cf"}) +
                 [(0x1160, 0x11FF), (0xD7B0, 0xD7FF)])
    zero = subtract(zero, [(0x00AD, 0x00AD)])
    wide = eaw_ranges({"W", "F"})
    ambiguous = subtract(eaw_ranges({"A"}), zero)
    bidi = bidi_ranges()
    mirrors = mirror_pairs()

    print("// Generated by scripts/gen_unicode_tables.py from the Unicode Character")
    print(f"// Database of {edition}. Do not edit; run the script again instead.")
    print('#include "terminal/unicode_tables.h"')
    print()
    write_ranges("unicode_zero_width", zero)
    write_ranges("unicode_wide", wide)
    write_ranges("unicode_ambiguous", ambiguous)
    print("const BidiRange unicode_bidi_ranges[] = {")
    for i in range(0, len(bidi), 3):
        row = bidi[i:i + 3]
        print("    " + " ".join(f"{{0x{a:04X}, 0x{b:04X}, {n}}}," for a, b, n in row))
    print("};")
    print(f"const int unicode_bidi_ranges_count = {len(bidi)};")
    print()
    print("const MirrorPair unicode_mirror_pairs[] = {")
    for i in range(0, len(mirrors), 6):
        row = mirrors[i:i + 6]
        print("    " + " ".join(f"{{0x{a:04X}, 0x{b:04X}}}," for a, b in row))
    print("};")
    print(f"const int unicode_mirror_pairs_count = {len(mirrors)};")


main()
