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
NPROC := $(shell nproc)
JOBS ?= $(NPROC)
# Most of the Wine cases' time is spent waiting on the launcher's own pauses, so even a small
# machine runs at least eight tests at once.
TEST_JOBS ?= $(shell n=$(NPROC); echo $$(( n < 8 ? 8 : n )))
LAUNCHER := $(WIN32_DIR)/src/app/launcher.exe
PACK_TOOL := $(RELEASE_DIR)/tools/pack_image

# Configure once (Ninja), then build; CMake's configure chatter goes to a log. Two makes at once
# take turns on each build folder (its .lock beside it) instead of building over each other.
BUILD = @flock $(1).lock sh -c 'test -f $(1)/build.ninja || { cmake -S . -B $(1) -G Ninja \
	  -Wno-dev $(2) >$(1).configure.log 2>&1 || { cat $(1).configure.log; exit 1; }; }; \
	  cmake --build $(1) -j $(JOBS) $(3)'

.PHONY: all help deps win32 host plain release test image demo bench fuzz clean

all: win32 host

help:
	@echo 'make demo       build, pack a demo package and run it under Wine on a virtual display'
	@echo 'make test       build everything and run every test, host and Wine'
	@echo 'make image PACKAGE=DIR OUT=FILE [TABLE=FILE] [SIGN_KEY=FILE SIGN_CERT=FILE]'
	@echo '                pack the package files of DIR into the package image FILE, sign it,'
	@echo '                verify it and only then put it in place; one line with its SHA-256;'
	@echo '                TABLE: the table file of another release, for a launcher built with it;'
	@echo '                SIGN_KEY, SIGN_CERT: the key and certificate osslsigncode signs with'
	@echo 'make all        the Win32 build and the host build (the default target)'
	@echo 'make win32      the launcher and the Win32 test programs ($(WIN32_DIR))'
	@echo 'make host       host tests and tools, with ASan and UBSan ($(HOST_DIR))'
	@echo 'make plain      the whole-run test without sanitizers, for valgrind ($(PLAIN_DIR))'
	@echo 'make release    pack_image as users run it, optimised ($(PACK_TOOL))'
	@echo 'make bench      figures of the extraction, on the host and under Wine (not pass or fail)'
	@echo 'make fuzz       a bounded libFuzzer run of every reader of untrusted bytes'
	@echo '                (FUZZ_SECONDS=N, default 480)'
	@echo 'make deps       install what is missing (every target does this first)'
	@echo 'make clean      remove the build folder ($(BUILD_DIR))'
	@echo 'make help       this text'
	@echo
	@echo 'Variables, given after the target (make test BUILD_DIR=/tmp/b JOBS=6):'
	@echo '  BUILD_DIR=DIR  the folder of every build and output (default build)'
	@echo '  JOBS=N         build jobs, and fuzzing processes (default: one per core, $(NPROC) here)'
	@echo '  TEST_JOBS=N    tests at once (default: one per core and at least 8)'
	@echo '  PACKAGE, OUT, TABLE  the package folder, the image and the table file of make image'
	@echo '  SIGN_KEY, SIGN_CERT  the signing key and certificate of make image (both or neither)'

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
# environment carries them past the shell's quoting. Make exports a variable of its command line
# into every recipe's environment, expanding it to do so (a "$(shell ...)" in a name would run),
# so the five are never exported themselves, here or in the make the script runs.
unexport PACKAGE OUT TABLE SIGN_KEY SIGN_CERT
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

# Figures, not pass or fail: Release host build, packing and Wine timings (not part of make
# test).
bench: win32 host release
	@BENCH_BUILD_DIR=$(BUILD_DIR)/bench BENCH_PROGRAM=$(LAUNCHER) JOBS=$(JOBS) scripts/bench.sh
	@BUILD_DIR=$(BUILD_DIR) WIN32_DIR=$(WIN32_DIR) RELEASE_DIR=$(RELEASE_DIR) \
	  OUT_DIR=$(BUILD_DIR)/pack-timing scripts/pack-timing.sh
	@BUILD_DIR=$(BUILD_DIR) HOST_DIR=$(HOST_DIR) WIN32_DIR=$(WIN32_DIR) RELEASE_DIR=$(RELEASE_DIR) \
	  OUT_DIR=$(BUILD_DIR)/wine-timing scripts/wine-timing.sh

# A bounded libFuzzer run (scripts/fuzz.sh), FUZZ_SECONDS long; the launcher seeds it if built.
fuzz: deps
	@scripts/fuzz.sh --build-dir $(BUILD_DIR)/fuzz --launcher $(LAUNCHER) --jobs $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
