#!/usr/bin/env python3
"""netlamp: links the image plus extra zeroed statics, to show the heap and stack reserves hold.

The image's own objects are linked again, exactly as the image is, with one more object holding
a zeroed array sized from the room the image leaves:
  fits       16 bytes less than the room: must link, and the reserves still fit above _end;
  overflows  16 bytes more than the room: must fail with the linker's RAM overflow message,
             although the static data alone would still fit in the 8 KB by far.
"""
import argparse
import os
import re
import subprocess
import sys

MARGIN = 16
PAD_SYMBOL = "netlamp_ram_pad"
OVERFLOW = re.compile(r"section `\._user_heap_stack' will not fit in region `RAM'")
OVERFLOWED_BY = re.compile(r"region `RAM' overflowed by (\d+) bytes")


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def read_inputs(path):
    cxx, flags, objects = None, [], []
    with open(path) as f:
        for line in f:
            kind, _, value = line.rstrip("\n").partition(" ")
            if kind == "cxx":
                cxx = value
            elif kind == "flag":
                flags.append(value)
            elif kind == "object":
                objects.append(value)
    if not cxx or not objects:
        fail(f"{path} names no compiler or no objects: configure the arm preset again")
    return cxx, flags, objects


def symbols(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    result = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            result[parts[2]] = int(parts[0], 16)
    return result


def room_left(syms):
    """Bytes of static data that can still be added before the reserves stop fitting."""
    return syms["_estack"] - syms["_Min_Heap_Size"] - syms["_Min_Stack_Size"] - syms["_end"]


def build_pad(cxx, flags, work, size):
    source = os.path.join(work, "pad.s")
    with open(source, "w") as f:
        f.write(f'  .section .bss.{PAD_SYMBOL},"aw",%nobits\n  .global {PAD_SYMBOL}\n'
                f"  .balign 8\n{PAD_SYMBOL}:\n  .space {size}\n")
    obj = os.path.join(work, "pad.o")
    cpu = [f for f in flags if f.startswith(("-mcpu", "-mthumb"))]
    subprocess.run([cxx, *cpu, "-c", source, "-o", obj], check=True)
    return obj


def link(cxx, flags, objects, pad, out):
    cmd = [cxx, *flags, *objects, pad, f"-Wl,--undefined={PAD_SYMBOL}", "-o", out]
    done = subprocess.run(cmd, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--case", choices=["fits", "overflows"], required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if not os.path.exists(args.elf):
        fail(f"{args.elf} does not exist: build the image first (cmake --build --preset arm)")
    os.makedirs(args.work, exist_ok=True)
    cxx, flags, objects = read_inputs(args.inputs)
    image = symbols(args.nm, args.elf)
    room = room_left(image)
    pad = (room - MARGIN if args.case == "fits" else room + MARGIN) // 8 * 8
    if pad <= 0:
        fail(f"the image itself leaves only {room} bytes of RAM above its heap and stack reserves")
    print(f"image: _end = {image['_end']:#x}, room above the reserves {room} bytes; "
          f"adding {pad} zeroed bytes")
    out = os.path.join(args.work, "padded.elf")
    rc, log = link(cxx, flags, objects, build_pad(cxx, flags, args.work, pad), out)
    print(log.strip())
    if args.case == "fits":
        check_fits(rc, args.nm, out, image, pad)
    else:
        check_overflows(rc, log, image, pad)
    print("PASS")


def check_fits(rc, nm, out, image, pad):
    if rc != 0:
        fail(f"a link with {pad} more bytes, {MARGIN} below the limit, must succeed")
    padded = symbols(nm, out)
    if padded.get(PAD_SYMBOL, 0) < 0x20000000 or padded["_end"] < image["_end"] + pad:
        fail(f"the {pad}-byte array did not land in RAM below _end: the test proves nothing")
    if room_left(padded) < 0:
        fail(f"linked although the reserves overrun RAM by {-room_left(padded)} bytes")


def check_overflows(rc, log, image, pad):
    if rc == 0:
        fail(f"linked with {pad} more bytes of statics although heap + stack no longer fit in 8 KB")
    if not OVERFLOW.search(log) or not OVERFLOWED_BY.search(log):
        fail("the link failed, but not with the RAM overflow of ._user_heap_stack")
    over = int(OVERFLOWED_BY.search(log).group(1))
    static_end = image["_end"] + pad
    if static_end >= image["_estack"] or over > 2 * MARGIN:
        fail(f"overflowed by {over} bytes, static data ending at {static_end:#x}: "
             "expected a small overflow caused by the reserves alone")
    print(f"refused as it must: the static data would end at {static_end:#x}, inside RAM, "
          f"but the reserves overflow it by {over} bytes")


if __name__ == "__main__":
    main()
