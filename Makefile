# The two commands a new user runs: `make run` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test test-unit test-ui test-e2e test-sanitize rovaline bench-terminal-viewer bench-ota-decode clean

all: build

# Quick when everything is installed already.
setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run $(BUILD)

test: build
	@scripts/test $(BUILD)

test-unit: build
	@scripts/test $(BUILD) unit

test-ui: setup
	@scripts/test $(BUILD) ui

test-e2e: build
	@scripts/test $(BUILD) e2e

# The C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, in $(ASAN_BUILD).
test-sanitize: setup
	@scripts/test-sanitize $(ASAN_BUILD) $(JOBS)

# Regenerates the test-harness data under ui/rovaline/ from the field registry and the tables in
# ui/harness/; commit what it writes (a front-end test fails while the committed files are stale).
rovaline: setup
	@cd ui && node harness/write.mjs

# Frame and append times of the serial terminal's canvas viewer in headless Chromium.
bench-terminal-viewer: setup
	@node bench/terminal_viewer/run.mjs

# Decode throughput of the page's firmware package decoder beside liblzma, on a 120 KiB image.
bench-ota-decode: setup
	@node bench/ota_decode/run.mjs

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) ui/dist
