# Human entry points. Both builds live under build/ (CMake presets).
#   make run    build morva.exe and start it under Wine: the settings dialog, or
#               ARGS="..." as its command line
#   make test   build both trees and run every test
#   make bench  build the benchmarks natively and print their figures, then
#               the display throughput of morva.exe under Wine
#   make fuzz   build the libFuzzer targets (clang) and fuzz each for FUZZ_SECONDS

JOBS ?= $(shell nproc)
NATIVE := build/native
WIN32 := build/win32
BENCH := build/bench

.PHONY: all setup native win32 test test-native test-win32 run bench fuzz clean

all: native win32

setup:
	@scripts/setup.sh

$(NATIVE)/build.ninja: | setup
	cmake --preset native >/dev/null

$(WIN32)/build.ninja: | setup
	cmake --preset win32 >/dev/null

native: setup $(NATIVE)/build.ninja
	cmake --build $(NATIVE) -j $(JOBS)

win32: setup $(WIN32)/build.ninja
	cmake --build $(WIN32) -j $(JOBS)

test: test-native test-win32

test-native: native
	scripts/test-servers.sh ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

test-win32: win32
	scripts/test-servers.sh ctest --test-dir $(WIN32) --output-on-failure -j $(JOBS)

run: setup $(WIN32)/build.ninja
	cmake --build $(WIN32) -j $(JOBS) --target morva
	scripts/run-morva.sh $(ARGS)

bench: setup
	cmake --preset bench >/dev/null
	cmake --build $(BENCH) -j $(JOBS)
	scripts/run-bench.sh $(BENCH)
	bench/display_throughput.sh
	bench/pubkey_win32.sh
	bench/nist_ecc_win32.sh
	bench/sntrup761_win32.sh

FUZZ_SECONDS ?= 60
fuzz: setup
	scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build
