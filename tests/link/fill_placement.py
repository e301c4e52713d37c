#!/usr/bin/env python3
"""Linker scripts that place the display fill (LCD_FillPixels) at two places in flash, for the test
that its virtual time does not depend on where it lies: `first` at the start of a 1 KB page (no page
boundary inside it), `split` with a page boundary 12 bytes before its end, inside the transmit loop
the function ends with (the engine translates code up to page boundaries, so the loop is split).
The scripts are the image's own with the fill's section put first in .text at that place."""
import argparse
import pathlib
import subprocess
import sys

PAGE = 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--elf", required=True, help="the linked image, for the fill's size")
    ap.add_argument("--nm", required=True)
    ap.add_argument("--script", required=True, help="the image's linker script")
    ap.add_argument("--out-dir", required=True)
    a = ap.parse_args()
    size = None
    for line in subprocess.run([a.nm, "-S", a.elf], check=True, capture_output=True, text=True).stdout.splitlines():
        f = line.split()
        if len(f) == 4 and f[3] == "LCD_FillPixels":
            size = int(f[1], 16)
    if size is None or size + 12 > PAGE:
        sys.exit(f"fill_placement.py: no LCD_FillPixels of under {PAGE} bytes in {a.elf}; "
                 "the placement test needs the display fill as a function of its own")
    text = pathlib.Path(a.script).read_text()
    anchor = "    *(.text .text.*)\n"
    if text.count(anchor) != 1:
        sys.exit(f"fill_placement.py: {a.script} has no single line '{anchor.strip()}' to put the fill before")
    out = pathlib.Path(a.out_dir)
    out.mkdir(parents=True, exist_ok=True)
    for name, offset in (("first", 0), ("split", PAGE - (size - 12))):
        placed = f"    . = ALIGN({PAGE}) + {offset};\n    *(.text.LCD_FillPixels)\n" + anchor
        (out / f"fill_{name}.ld").write_text(text.replace(anchor, placed))


if __name__ == "__main__":
    main()
