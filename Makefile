# netlamp: the README's two commands. `make run` runs the firmware on the virtual board; `make test` runs every test.
SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
.NOTPARALLEL:
.DEFAULT_GOAL := help

# All cores for the builds. An ASan build takes about 1.5 GB per compile job, so its job count
# is also held to what the free memory allows.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MEM_AVAILABLE_GB := $(shell awk '/^MemAvailable:/ { print int($$2 / 1048576) }' /proc/meminfo 2>/dev/null)
ASAN_JOBS ?= $(shell j=$$(( $(or $(MEM_AVAILABLE_GB),4) * 2 / 3 )); \
                     [ $$j -lt 1 ] && j=1; [ $$j -gt $(JOBS) ] && j=$(JOBS); echo $$j)

# Seconds of each fuzz harness's run in `make fuzz` (`make test` runs each for 20, two at a time on two cores).
FUZZ_SECONDS ?= 300

SIM := build/host/netlamp-sim
SIM_ARGS ?= --web-port 8090

# make install: where netlamp-sim, its image and its documentation go (bin/, share/netlamp/, share/doc/netlamp/).
PREFIX ?= /usr/local

# make debug: the port of netlamp-sim's GDB server, the command that runs it and the GDB
# command its banner prints (docs/debugging.md).
GDB_PORT ?= 3333
DEBUG_SIM = $(SIM) --gdb $(GDB_PORT) $(SIM_ARGS)
DEBUG_GDB = gdb-multiarch build/arm/netlamp.elf -x sim/gdb/netlamp.gdb -ex 'target extended-remote 127.0.0.1:$(GDB_PORT)'

# make bench: the benches run pinned to one core (the last, unless BENCH_CPU says), so their
# wall-clock figures do not depend on how the scheduler spreads the threads.
BENCH_CPU ?= $(shell echo $$(( $$(nproc 2>/dev/null || echo 1) - 1 )))
BENCH_OUT := build/bench
BENCH_PIN := taskset -c $(BENCH_CPU)

# make soak: hours of wall time of the soak's traffic (default three minutes).
HOURS ?= 0.05

.PHONY: help setup run test image host host-asan lint bench soak fuzz-build fuzz flash monitor debug install package sim-and-image clean

help:
	@echo "make run     set up, build the image and the virtual board, run the firmware on it ($(SIM) $(SIM_ARGS))"
	@echo "make test    set up, build the image, host, host-asan and fuzz presets, run every test (the fuzz harnesses 20 s each), then make lint"
	@echo "make lint    cppcheck and clang-tidy over Core/, Drivers/ and sim/ (tools/lint; checks in .clang-tidy)"
	@echo "make bench   build what the benches need, run them on CPU $(BENCH_CPU), print every figure beside its budget or aim"
	@echo "make soak    the ARM image at full speed under the soak's requests and bursts of 5 concurrent clients for HOURS of wall time (now $(HOURS)); answers, waits, memory"
	@echo "make image   build the firmware image only (build/arm/netlamp.elf, .bin, .hex, .map, main.o)"
	@echo "make fuzz    build the fuzz harnesses (preset fuzz, clang) and run each for FUZZ_SECONDS (now $(FUZZ_SECONDS))"
	@echo "make flash   build the image and write it to a NUCLEO-L053R8 on USB"
	@echo "make monitor the console of a NUCLEO-L053R8 on USB in this terminal (PORT=/dev/... to choose the port)"
	@echo "make debug   run the image on the virtual board held for GDB on 127.0.0.1:$(GDB_PORT), and print the GDB command"
	@echo "make install PREFIX=DIR  install netlamp-sim, the image and the docs under DIR (now $(PREFIX))"
	@echo "make package build the Debian package of netlamp-sim (build/host/netlamp-sim_<version>_<arch>.deb)"
	@echo "make clean   remove build/"

setup:
	@echo "== set-up: packages"
	tools/setup

image: setup
	@echo "== firmware image (preset arm)"
	cmake --preset arm
	cmake --build --preset arm -j $(JOBS)

host: setup
	@echo "== virtual board, firmware for the host, tests (preset host)"
	cmake --preset host
	cmake --build --preset host -j $(JOBS)

host-asan: setup
	@echo "== the same under AddressSanitizer and UndefinedBehaviorSanitizer (preset host-asan, $(ASAN_JOBS) jobs)"
	cmake --preset host-asan
	cmake --build --preset host-asan -j $(ASAN_JOBS)

# Static analysis: the host build's compile database for Core/, Drivers/ and sim/, the ARM build's
# for the sources only the image compiles; configuring both presets makes them.
LINT := tools/lint -j $(JOBS)

fuzz-build: setup
	@echo "== fuzz harnesses (preset fuzz: clang, libFuzzer, ASan, UBSan; $(ASAN_JOBS) jobs)"
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(ASAN_JOBS)

# Each harness's findings and the corpus it grew are kept in build/fuzz/fuzz-work/<harness>/;
# -V shows each run's progress (every 30 s) as it comes.
fuzz: fuzz-build
	@echo "== fuzzing: each harness for $(FUZZ_SECONDS) s"
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz -j $(JOBS) --timeout $$(( $(FUZZ_SECONDS) + 120 )) -V

test: image host host-asan fuzz-build
	@echo "== tests: image checks (arm)"
	ctest --preset arm
	@echo "== tests: host"
	ctest --preset host -j $(JOBS)
	@echo "== tests: host-asan"
	ctest --preset host-asan -j $(JOBS)
	@echo "== tests: fuzz harnesses, a short run of each"
	ctest --preset fuzz -j $(JOBS)
	@echo "== all tests passed"
	@echo "== static analysis (make lint)"
	$(LINT)

lint: setup
	@echo "== static analysis: configure host and arm for their compile databases"
	cmake --preset host >/dev/null
	cmake --preset arm >/dev/null
	$(LINT)

bench: image
	@echo "== bench: building the benches (preset host)"
	cmake --preset host
	cmake --build --preset host -j $(JOBS) --target netlamp-bench-arm netlamp-bench-host netlamp-bench-soak \
	  netlamp-bench-compute
	@mkdir -p $(BENCH_OUT)
	@echo "== bench: flash and static RAM (bench/size_report)"
	cmake --build --preset arm --target size_figures | tee $(BENCH_OUT)/size.txt
	@echo "== bench: the ARM image, bring-up, ten requests, an idle minute (netlamp-bench-arm, CPU $(BENCH_CPU))"
	$(BENCH_PIN) build/host/netlamp-bench-arm | tee $(BENCH_OUT)/arm.txt
	@echo "== bench: the host build, bring-up and an idle minute (netlamp-bench-host, CPU $(BENCH_CPU))"
	$(BENCH_PIN) build/host/netlamp-bench-host | tee $(BENCH_OUT)/host.txt
	@echo "== bench: CPU-bound loops on the ARM back end and on qemu-system-arm -M microbit (netlamp-bench-compute, CPU $(BENCH_CPU))"
	$(BENCH_PIN) build/host/netlamp-bench-compute | tee $(BENCH_OUT)/compute.txt
	@echo "== bench: 100 requests of the soak's mix on the ARM image (netlamp-bench-soak, CPU $(BENCH_CPU))"
	$(BENCH_PIN) build/host/netlamp-bench-soak --requests 100 --every 50 | tee $(BENCH_OUT)/soak.txt
	@echo "== bench: every figure (also in $(BENCH_OUT)/)"
	@grep -h '^FIGURE' $(BENCH_OUT)/size.txt $(BENCH_OUT)/arm.txt $(BENCH_OUT)/host.txt $(BENCH_OUT)/compute.txt \
	  $(BENCH_OUT)/soak.txt | sed 's/^FIGURE /  /'
	@missed=$$(grep -h '^FIGURE' $(BENCH_OUT)/*.txt | grep -c 'MISSED$$' || true); \
	  if [ "$$missed" -gt 0 ]; then echo "== bench: $$missed figure(s) MISSED their budget or aim"; \
	  else echo "== bench: every figure within its budget or aim"; fi

# The soak's idle-paced mix (curl, browser, garbage) with a burst of 5 clients asking at once
# after every 100 requests, in-process on the ARM image; fails when an idle-paced request is not
# answered right. Progress every 100 requests; at the end answers, longest waits, resident memory.
soak: image
	@echo "== soak: building netlamp-bench-soak (preset host)"
	cmake --preset host
	cmake --build --preset host -j $(JOBS) --target netlamp-bench-soak
	@echo "== soak: $(HOURS) h of wall time (HOURS=N to change)"
	build/host/netlamp-bench-soak --hours $(HOURS) --every 100 --burst 5

run: image
	@echo "== virtual board (preset host)"
	cmake --preset host
	@if ! cmake --build --preset host -j $(JOBS) --target netlamp-sim; then \
	  echo "run: could not build netlamp-sim (see above); the image in build/arm is built" >&2; exit 1; fi
	@echo "== $(SIM) $(SIM_ARGS)   (Ctrl-C stops it)"
	$(SIM) $(SIM_ARGS)

flash: image
	cmake --build --preset arm --target flash

monitor:
	$(if $(PORT),PORT='$(PORT)') tools/monitor

# The virtual board held at the reset vector for GDB; with a NUCLEO on USB (ST's vendor id 0483),
# also the lines that debug the real board through openocd or st-util.
debug: image
	@echo "== virtual board (preset host)"
	cmake --preset host
	@if ! cmake --build --preset host -j $(JOBS) --target netlamp-sim; then \
	  echo "debug: could not build netlamp-sim (see above); the image in build/arm is built" >&2; exit 1; fi
	@if grep -qs '^0483$$' /sys/bus/usb/devices/*/idVendor; then \
	  echo "== an ST-LINK is attached: to debug the real board instead, run one of"; \
	  if command -v openocd >/dev/null 2>&1; then \
	    echo "   openocd -f interface/stlink.cfg -f target/stm32l0.cfg      (then, in another terminal:)"; \
	    echo "   gdb-multiarch build/arm/netlamp.elf -ex 'target extended-remote 127.0.0.1:3333'"; fi; \
	  if command -v st-util >/dev/null 2>&1; then \
	    echo "   st-util      (then, in another terminal:)"; \
	    echo "   gdb-multiarch build/arm/netlamp.elf -ex 'target extended-remote 127.0.0.1:4242'"; fi; \
	  if ! command -v openocd >/dev/null 2>&1 && ! command -v st-util >/dev/null 2>&1; then \
	    echo "   (install openocd or stlink-tools first: sudo apt-get install openocd)"; fi; \
	fi
	@echo "== $(DEBUG_SIM)   (Ctrl-C stops it). In another terminal (or F5 in VS Code, .vscode/launch.json):"
	@echo "   $(DEBUG_GDB)"
	$(DEBUG_SIM)

# netlamp-sim and the image it runs, built first.
sim-and-image: image
	cmake --preset host
	cmake --build --preset host -j $(JOBS) --target netlamp-sim

install: sim-and-image
	@echo "== install into $(PREFIX)"
	cmake --install build/host --prefix '$(PREFIX)'

package: sim-and-image
	@echo "== Debian package (CPack)"
	cd build/host && cpack -G DEB
	@ls build/host/*.deb

clean:
	rm -rf build
