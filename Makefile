# Drives the Win32 cross build (build/win32) and the host build of tests and tools (build/host).
# Every target first installs what is missing (scripts/install-deps.sh; quiet when all is there).

BUILD_DIR := build
WIN32_DIR := $(BUILD_DIR)/win32
HOST_DIR := $(BUILD_DIR)/host
JOBS ?= $(shell nproc)
LAUNCHER := $(WIN32_DIR)/src/app/launcher.exe
PACK_TOOL := $(HOST_DIR)/tools/pack_image

.PHONY: all deps win32 host test image demo bench fuzz clean

all: win32 host

deps:
	@scripts/install-deps.sh

win32: deps
	@cmake -S . -B $(WIN32_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
	  -DCMAKE_BUILD_TYPE=MinSizeRel -Wno-dev >/dev/null
	@cmake --build $(WIN32_DIR) -j $(JOBS)

host: deps
	@cmake -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=Debug \
	  -DWIN32_BUILD_DIR=$(abspath $(WIN32_DIR)) >/dev/null
	@cmake --build $(HOST_DIR) -j $(JOBS)

test: win32 host
	@ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

# make image PACKAGE=DIR OUT=FILE
image: win32 host
	@test -n "$(PACKAGE)" -a -n "$(OUT)" || \
	  { echo "usage: make image PACKAGE=<folder of the 15 package files> OUT=<package image>"; exit 2; }
	@$(PACK_TOOL) pack --program $(LAUNCHER) --package "$(PACKAGE)" --out "$(OUT)"

demo: win32 host
	@scripts/demo.sh

# Figures, not pass or fail: Release host build and Wine timings (not part of make test).
bench: win32 host
	@scripts/bench.sh
	@scripts/wine-timing.sh

# A bounded libFuzzer run of the extraction (FUZZ_SECONDS, default 120).
fuzz: deps
	@scripts/fuzz.sh

clean:
	rm -rf $(BUILD_DIR)
