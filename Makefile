# Drives the Win32 cross build (build/win32), the host build of tests and tools (build/host,
# with ASan and UBSan), a host build without sanitizers for valgrind (build/host-plain) and the
# optimised build of the tool users run (build/release: pack_image, and the benchmark's folder
# generator).
# Every target first installs what is missing (scripts/install-deps.sh; quiet when all is there).

SHELL := /bin/bash
BUILD_DIR := build
WIN32_DIR := $(BUILD_DIR)/win32
HOST_DIR := $(BUILD_DIR)/host
PLAIN_DIR := $(BUILD_DIR)/host-plain
RELEASE_DIR := $(BUILD_DIR)/release
JOBS ?= $(shell nproc)
# Most of the Wine cases' time is spent waiting on the launcher's own pauses, so even a small
# machine runs at least eight tests at once.
TEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 8 ? 8 : n )))
LAUNCHER := $(WIN32_DIR)/src/app/launcher.exe
PACK_TOOL := $(RELEASE_DIR)/tools/pack_image

# Configure once (Ninja), then build; CMake's configure chatter goes to a log. Two makes at once
# take turns on each build folder (its .lock beside it) instead of building over each other.
BUILD = @flock $(1).lock sh -c 'test -f $(1)/build.ninja || { cmake -S . -B $(1) -G Ninja \
	  -Wno-dev $(2) >$(1).configure.log 2>&1 || { cat $(1).configure.log; exit 1; }; }; \
	  cmake --build $(1) -j $(JOBS) $(3)'

.PHONY: all deps win32 host plain release test image demo bench fuzz clean

all: win32 host

deps:
	@scripts/install-deps.sh

win32: deps
	@mkdir -p $(BUILD_DIR)
	$(call BUILD,$(WIN32_DIR),-DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
	  -DCMAKE_BUILD_TYPE=MinSizeRel)

host: deps
	@mkdir -p $(BUILD_DIR)
	$(call BUILD,$(HOST_DIR),-DCMAKE_BUILD_TYPE=Debug \
	  -DWIN32_BUILD_DIR=$(abspath $(WIN32_DIR)) -DPLAIN_BUILD_DIR=$(abspath $(PLAIN_DIR)))

# Only the test program that valgrind runs.
plain: deps
	@mkdir -p $(BUILD_DIR)
	$(call BUILD,$(PLAIN_DIR),-DCMAKE_BUILD_TYPE=Debug -DHOST_SANITIZE=OFF,--target app_whole_run_tests)

# pack_image as users run it: optimised, no sanitizers (the tests keep theirs in build/host).
release: deps
	@mkdir -p $(BUILD_DIR)
	$(call BUILD,$(RELEASE_DIR),-DCMAKE_BUILD_TYPE=Release -DHOST_SANITIZE=OFF,--target pack_image write_release_folder)

# The three builds at once: they share nothing but the machine.
test: deps
	@$(MAKE) --no-print-directory -j3 win32 host plain
	@ctest --test-dir $(HOST_DIR) --output-on-failure -j $(TEST_JOBS) | \
	  grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed )'; \
	  exit $${PIPESTATUS[0]}

# make image PACKAGE=DIR OUT=FILE [TABLE=FILE] [SIGN_KEY=FILE SIGN_CERT=FILE]: checks the table
# (TABLE's, or the built-in one), packs DIR with a launcher of that table (built for TABLE, or the
# default one), signs the image when a key is given, verifies it against DIR, puts it under OUT
# only then and prints one summary line (scripts/make-image.sh). The script takes its lock on
# OUT's folder first and then brings IMAGE_BUILDS up to date, their output in a log. The paths
# reach the script as written: $(value ...) keeps make from expanding a $ in them, and the
# environment carries them past the shell's quoting.
IMAGE_BUILDS = release $(if $(value TABLE),,win32)
image: export MAKE_IMAGE_PACKAGE := $(value PACKAGE)
image: export MAKE_IMAGE_OUT := $(value OUT)
image: export MAKE_IMAGE_TABLE := $(value TABLE)
image: export MAKE_IMAGE_SIGN_KEY := $(value SIGN_KEY)
image: export MAKE_IMAGE_SIGN_CERT := $(value SIGN_CERT)
image: deps
	@PACKAGE="$$MAKE_IMAGE_PACKAGE" OUT="$$MAKE_IMAGE_OUT" TABLE="$$MAKE_IMAGE_TABLE" \
	  SIGN_KEY="$$MAKE_IMAGE_SIGN_KEY" SIGN_CERT="$$MAKE_IMAGE_SIGN_CERT" \
	  BUILDS="$(IMAGE_BUILDS)" MAKE_COMMAND="$(MAKE)" \
	  BUILD_DIR=$(BUILD_DIR) PACK_TOOL=$(PACK_TOOL) LAUNCHER=$(LAUNCHER) \
	  JOBS=$(JOBS) scripts/make-image.sh

demo: win32 host
	@scripts/demo.sh

# Figures, not pass or fail: Release host build and Wine timings (not part of make test).
bench: win32 host release
	@scripts/bench.sh
	@RELEASE_DIR=$(RELEASE_DIR) scripts/wine-timing.sh

# A bounded libFuzzer run (scripts/fuzz.sh).
fuzz: deps
	@scripts/fuzz.sh

clean:
	rm -rf $(BUILD_DIR)
