#!/usr/bin/env python3
"""Prints the word-class table of src/layer/text/WordClass.cpp from Python's Unicode database.

A character is of a word when it is a letter, a digit or a combining mark (general categories L, N,
M) or '_'; Japanese characters make words of their own script. Unassigned code points take the
class of the code point before them, which keeps the table short. Run it with a Python whose
unicodedata.unidata_version is the version the table names, and paste its output over the table.
"""
import unicodedata

# Hiragana, Katakana and Han, as Unicode's Scripts.txt gives them (the prolonged sound mark U+30FC,
# of no script of its own, goes with Katakana).
SCRIPTS = {
    "Hiragana": "3041-3096 309D-309F 1B001-1B11F 1B150-1B152 1F200",
    "Katakana": "30A1-30FA 30FC 30FD-30FF 31F0-31FF 32D0-32FE 3300-3357 FF66-FF6F FF71-FF9D 1AFF0-1AFF3 "
                "1AFF5-1AFFB 1AFFD-1AFFE 1B000 1B120-1B122 1B164-1B167",
    "Han": "2E80-2E99 2E9B-2EF3 2F00-2FD5 3005 3007 3021-3029 3038-303B 3400-4DBF 4E00-9FFF F900-FA6D "
           "FA70-FAD9 16FE2-16FE3 16FF0-16FF1 20000-2A6DF 2A700-2B738 2B740-2B81D 2B820-2CEA1 2CEB0-2EBE0 "
           "2F800-2FA1D 30000-3134A",
}


def script_of():
    table = {}
    for name, ranges in SCRIPTS.items():
        for r in ranges.split():
            first, _, last = r.partition("-")
            for c in range(int(first, 16), int(last or first, 16) + 1):
                table[c] = name
    return table


def main():
    scripts = script_of()
    runs = []
    previous = "Other"
    for c in range(0x110000):
        category = unicodedata.category(chr(c))
        if c in scripts:
            cls = scripts[c]
        elif category in ("Cn", "Cs"):
            cls = previous
        elif category[0] in "LNM" or c == 0x5F:
            cls = "Word"
        else:
            cls = "Other"
        if not runs or runs[-1][2] != cls:
            runs.append([c, c, cls])
        runs[-1][1] = c
        previous = cls
    kept = [f"{{0x{first:X}, 0x{last:X}, WordClass::{cls}}}," for first, last, cls in runs if cls != "Other"]
    print(f"// Unicode {unicodedata.unidata_version}, {len(kept)} ranges.")
    for i in range(0, len(kept), 3):
        print("    " + " ".join(kept[i:i + 3]))


main()
