#!/usr/bin/env python3
"""netlamp: checks the firmware object of the host build before the virtual board links it.

The host back end starts every run from reset by restoring the sections netlamp_data and
netlamp_bss (the firmware's .data and .bss, renamed) and running netlamp_init_array (its
.init_array, renamed) after them, as Reset_Handler does on the chip. State anywhere else would
survive from one run to the next without a word, so this fails the build when the object has:
  - a writable allocated section other than those three (.data.x or .bss.x from -fdata-sections,
    .data.rel.* from a position-independent build, .tdata/.tbss from thread_local, .ctors, ...);
  - constructors of a priority of their own (.init_array.N with N of 101 or more): the firmware
    has only the default one, which runs after the reset; 0 to 100 belong to the compiler's
    runtime (the sanitizers'), which the host's start-up runs once;
  - a static with a destructor (a reference to __cxa_atexit or atexit): it would be registered
    again at every reset.
The coverage counters of the fuzz build (__sancov_* sections, from -fsanitize=fuzzer-no-link)
are writable too, but they are the fuzzer's, not the firmware's: libFuzzer clears them before
each input, and finds them by their section names, which must stay as they are.
On success the checked object is moved to the output path; on failure nothing is left there.
"""
import argparse
import os
import re
import subprocess
import sys

RESET_SECTIONS = {"netlamp_data", "netlamp_bss", "netlamp_init_array"}
RUNTIME_TABLE = re.compile(r"^\.(init|fini)_array\.(\d+)$")
COVERAGE_SECTION_PREFIX = "__sancov_"
DESTRUCTOR_REGISTRATION = {"__cxa_atexit", "atexit"}


def run(cmd):
    try:
        return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    except FileNotFoundError:
        sys.exit(f"check_host_firmware: {cmd[0]} not found: install binutils (tools/setup does)")
    except subprocess.CalledProcessError as e:
        sys.exit(f"check_host_firmware: {' '.join(cmd)} failed: {e.stderr.strip()}")


def writable_sections(readelf, obj):
    """Names of the non-empty sections with both the W and the A flag, from `readelf -SW`."""
    names = []
    for line in run([readelf, "-SW", obj]).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S*)", line)
        if m and int(m.group(2), 16) > 0 and "W" in m.group(3) and "A" in m.group(3):
            names.append(m.group(1))
    return names


def problems(readelf, nm, obj):
    found = []
    for name in writable_sections(readelf, obj):
        if name in RESET_SECTIONS or name.startswith(COVERAGE_SECTION_PREFIX):
            continue
        table = RUNTIME_TABLE.match(name)
        if table and int(table.group(2)) <= 100:
            continue
        if table:
            found.append(f"section {name}: a constructor or destructor with a priority of its own; give it "
                         "none (the reset runs the default ones after the statics are set up)")
        else:
            found.append(f"section {name}: writable data outside .data and .bss, which the reset between runs "
                         "would not restore; build the firmware without -fdata-sections, PIE or thread_local")
    undefined = {line.split()[-1] for line in run([nm, "-u", obj]).splitlines() if line.strip()}
    for name in sorted(undefined & DESTRUCTOR_REGISTRATION):
        found.append(f"a reference to {name}: a static with a destructor, registered again at every reset; "
                     "give the firmware's statics trivial destructors")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--output", help="move the object here once it passes")
    parser.add_argument("object")
    args = parser.parse_args()
    found = problems(args.readelf, args.nm, args.object)
    if found:
        if args.output and os.path.exists(args.output):
            os.remove(args.output)
        for p in found:
            print(f"check_host_firmware: {args.object}: {p}", file=sys.stderr)
        sys.exit(1)
    if args.output:
        os.replace(args.object, args.output)


if __name__ == "__main__":
    main()
