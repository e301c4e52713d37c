#!/usr/bin/env python3
"""netlamp: checks the linked image's memory layout, symbols, vector table and what it is made of, and the main object."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

FLASH_ORIGIN, RAM_ORIGIN, RAM_END = 0x08000000, 0x20000000, 0x20002000
FLASH_ORDER = [".isr_vector", ".text", ".rodata", ".ARM.extab", ".ARM", ".preinit_array",
               ".init_array", ".fini_array", ".data"]
# Words 1..47 of the vector table; None where the word is reserved and must be 0.
VECTORS = (["Reset_Handler", "NMI_Handler", "HardFault_Handler"] + [None] * 7 +
           ["SVC_Handler", None, None, "PendSV_Handler", "SysTick_Handler",
            "WWDG_IRQHandler", "PVD_IRQHandler", "RTC_IRQHandler", "FLASH_IRQHandler",
            "RCC_CRS_IRQHandler", "EXTI0_1_IRQHandler", "EXTI2_3_IRQHandler", "EXTI4_15_IRQHandler",
            "TSC_IRQHandler", "DMA1_Channel1_IRQHandler", "DMA1_Channel2_3_IRQHandler",
            "DMA1_Channel4_5_6_7_IRQHandler", "ADC1_COMP_IRQHandler", "LPTIM1_IRQHandler", None,
            "TIM2_IRQHandler", None, "TIM6_DAC_IRQHandler", None, None, "TIM21_IRQHandler", None,
            "TIM22_IRQHandler", "I2C1_IRQHandler", "I2C2_IRQHandler", "SPI1_IRQHandler",
            "SPI2_IRQHandler", "USART1_IRQHandler", "USART2_IRQHandler", "RNG_LPUART1_IRQHandler",
            "LCD_IRQHandler", "USB_IRQHandler"])
# These return to the interrupted code, so Default_Handler's endless loop must not stand in:
# the core's, and the module link's receive interrupt.
MUST_RETURN = ["SVC_Handler", "PendSV_Handler", "SysTick_Handler", "USART1_IRQHandler"]

failures = []


def expect(ok, message):
    if not ok:
        failures.append(message)


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def sections(objdump, elf):
    """Name -> (size, vma, lma) from `objdump -h`."""
    result = {}
    for line in run(objdump, "-h", elf).splitlines():
        parts = line.split()
        if len(parts) >= 7 and parts[0].isdigit():
            result[parts[1]] = (int(parts[2], 16), int(parts[3], 16), int(parts[4], 16))
    return result


def symbols(nm, path):
    result = {}
    for line in run(nm, path).splitlines():
        parts = line.split()
        if len(parts) == 3:
            result[parts[2]] = (int(parts[0], 16), parts[1])
    return result


def check_layout(secs, syms):
    value = {name: v for name, (v, _) in syms.items()}
    vec = secs.get(".isr_vector", (0, 0, 0))
    expect(vec[:2] == (192, FLASH_ORIGIN), f".isr_vector must be 192 bytes at 0x08000000, is {vec}")
    present = [n for n in FLASH_ORDER if n in secs and secs[n][0] > 0]
    lmas = [secs[n][2] for n in present]
    expect(lmas == sorted(lmas), f"flash order must be {FLASH_ORDER}, is by address {present}")
    size, vma, lma = secs[".data"]
    expect(vma == RAM_ORIGIN == value["_sdata"],
           f".data and _sdata must start RAM at 0x20000000, are {vma:#x} and {value['_sdata']:#x}")
    expect(value["_sidata"] == lma, f"_sidata {value['_sidata']:#x} must be .data's flash image {lma:#x}")
    expect(value["_edata"] == vma + size, "_edata must end .data")
    bss_size, bss_vma, _ = secs[".bss"]
    expect(value["_sbss"] == bss_vma and value["_ebss"] == bss_vma + bss_size, "_sbss/_ebss must bound .bss")
    for name in ["_sidata", "_sdata", "_edata", "_sbss", "_ebss"]:
        expect(value[name] % 4 == 0, f"{name} {value[name]:#x} must be word aligned")
    expect(value["_end"] % 8 == 0 and value["_end"] >= value["_ebss"], "_end must be _ebss rounded up to 8")
    expect(value.get("end") == value["_end"], "end must equal _end")
    expect(value["_estack"] == RAM_END, f"_estack must be 0x20002000, is {value['_estack']:#x}")
    expect(value["_Min_Heap_Size"] == 0x200 and value["_Min_Stack_Size"] == 0x400,
           "_Min_Heap_Size must be 0x200 and _Min_Stack_Size 0x400")
    expect(value["_end"] + 0x600 <= RAM_END, "static data plus the reserves must fit in RAM")


def check_vectors(words, syms):
    expect(len(words) == 48, f"vector table must be 48 words, is {len(words)}")
    expect(words[0] == RAM_END, f"word 0 must be _estack 0x20002000, is {words[0]:#x}")
    default = syms["Default_Handler"][0]
    for index, name in enumerate(VECTORS, start=1):
        if index >= len(words):
            break
        if name is None:
            expect(words[index] == 0, f"word {index} is reserved and must be 0, is {words[index]:#x}")
            continue
        expect(name in syms, f"{name} missing from the image")
        if name in syms:
            expect(words[index] == syms[name][0] | 1, f"word {index} must be {name} (Thumb address)")
    for name in MUST_RETURN:
        expect(name in syms and syms[name][0] != default, f"{name} must be defined, not Default_Handler")
    for name in VECTORS[15:]:  # words 16..47, the device interrupts
        if name and name not in MUST_RETURN:
            expect(syms.get(name, (0,))[0] == default, f"{name} must lead to Default_Handler")


def check_binary(binary, secs, words):
    size, _, lma = secs[".data"]
    with open(binary, "rb") as f:
        data = f.read()
    expect(len(data) == lma + size - FLASH_ORIGIN,
           f"netlamp.bin is {len(data)} bytes, the flash image ends at {lma + size:#x}")
    expect(list(struct.unpack("<48I", data[:192])) == words, "netlamp.bin must begin with the vector table")


def check_segments(readelf, elf):
    for line in run(readelf, "-lW", elf).splitlines():
        parts = line.split()
        if parts and parts[0] == "LOAD":
            flags = "".join(parts[6:-1])
            expect(not ("W" in flags and "E" in flags), f"a LOAD segment is writable and executable: {line.strip()}")


def check_no_library_code(map_path):
    """The image brings its own start-up, memory, string and division routines: nothing that takes
    room in it may come from an archive (the C library, libgcc)."""
    with open(map_path) as f:
        text = f.read()
    _, _, placed = text.partition("Linker script and memory map")
    expect(placed, f"{map_path} has no memory map")
    for line in placed.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[0].startswith(".") and ".a(" in parts[3]:
            address, size = int(parts[1], 16), int(parts[2], 16)
            expect(address == 0 or size == 0, f"{parts[0]} of {os.path.basename(parts[3])} is in the image "
                                             f"({size} bytes): write the routine in Drivers/Runtime")


def check_main_object(readelf, nm, path):
    expect("REL (Relocatable file)" in run(readelf, "-h", path), f"{path} must be a relocatable object")
    expect(symbols(nm, path).get("main", (0, ""))[1] == "T", f"{path} must define main")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ["elf", "bin", "map", "main-obj", "readelf", "nm", "objcopy", "objdump"]:
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    for path in [args.elf, args.bin, args.map, args.main_obj]:
        if not os.path.exists(path):
            sys.exit(f"FAIL: {path} does not exist: build the image first (cmake --build --preset arm)")
    secs, syms = sections(args.objdump, args.elf), symbols(args.nm, args.elf)
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "vectors.bin")
        run(args.objcopy, "-O", "binary", "-j", ".isr_vector", args.elf, raw)
        with open(raw, "rb") as f:
            table = f.read()
    words = list(struct.unpack(f"<{len(table) // 4}I", table))
    check_layout(secs, syms)
    check_vectors(words, syms)
    check_binary(args.bin, secs, words)
    check_segments(args.readelf, args.elf)
    check_no_library_code(args.map)
    check_main_object(args.readelf, args.nm, args.main_obj)
    entry = run(args.readelf, "-h", args.elf)
    expect(f"0x{syms['Reset_Handler'][0] | 1:x}" in entry, "the ELF entry point must be Reset_Handler")
    for message in failures:
        print(f"FAIL: {message}")
    print("PASS" if not failures else f"{len(failures)} check(s) failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
