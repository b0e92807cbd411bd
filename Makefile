# The two commands a new user runs: `make run` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
ASAN_APP_BUILD ?= build-asan-app
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test test-unit test-ui test-e2e test-sanitize test-sanitize-app fuzz rovaline bench bench-relay bench-modbus bench-desktop bench-startup-profile bench-relay-profile bench-terminal-viewer bench-terminal bench-ota-decode install clean

all: build

# Quick when everything is installed already.
setup:
	@scripts/setup

# The fixed part of the firmware-transfer key of a deployment (24 hex digits, from the device
# firmware): `make run OVTOOLS_OTA_KEY_PREFIX=...`. Without it upgrades refuse to start. The test
# targets build with the test value that the simulated device shares.
OVTOOLS_OTA_KEY_PREFIX ?=
test test-unit test-e2e: OVTOOLS_OTA_KEY_PREFIX = $(shell cat tests/fixtures/ota/test-key-prefix)

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$${CMAKE_BUILD_TYPE:-RelWithDebInfo} -DOVTOOLS_OTA_KEY_PREFIX="$(OVTOOLS_OTA_KEY_PREFIX)" >/dev/null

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

# The program under the same sanitizers in $(ASAN_APP_BUILD), driven by end-to-end files: a few by
# default, `E2E="e2e/a.test.ts ..."` for others.
test-sanitize-app: setup
	@scripts/test-sanitize-app $(ASAN_APP_BUILD) $(JOBS) $(E2E)

# Each fuzz target of fuzz/ for FUZZ_SECONDS under the sanitizers, in $(FUZZ_BUILD), from its seed
# corpus; `make fuzz FUZZ_SECONDS=300 FUZZ=bounded_json` runs one target longer.
fuzz: setup
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS) $(FUZZ)

# Regenerates the test-harness data under ui/rovaline/ from the field registry and the tables in
# ui/harness/; commit what it writes (a front-end test fails while the committed files are stale).
rovaline: setup
	@cd ui && node harness/write.mjs

# The program, stripped, with its menu entry, icon and metainfo under PREFIX (default /usr/local).
install: build
	@cmake --install $(BUILD) --strip --prefix $${PREFIX:-/usr/local}

# The same as a Debian package, $(BUILD)/ovtools_<version>_amd64.deb.
.PHONY: package
package: build
	@cd $(BUILD) && cpack --config CPackConfig.cmake

# Speed and memory beside reference programs, each printing its ratios; not part of `make test`.
bench: bench-relay bench-desktop

# The call relay in process beside a cpp-httplib server doing the same checks.
bench-relay: build
	@$(BUILD)/bench/relay/relay_bench

# The Modbus TCP server in process beside a libmodbus server on the same mapping.
bench-modbus: build
	@$(BUILD)/bench/modbus_tcp/modbus_tcp_bench

# Start-up and memory beside Chromium --app on the same bundle, the relay and the Modbus TCP server
# through the program, the firmware decoder in its page and the serial terminal beside picocom
# (Xvfb, WebKitWebDriver; one benchmark at a time).
bench-desktop: build
	@ln -sfn ../../tests/node_modules bench/desktop/node_modules
	@cd bench/desktop && OVTOOLS_BUILD=$(BUILD) ../../tests/node_modules/.bin/vitest run --config vitest.config.mts $(BENCH)

# Where a later start spends its time, process by process (perf on every CPU; root).
bench-startup-profile: build
	@ln -sfn ../../tests/node_modules bench/desktop/node_modules
	@cd bench/desktop && BENCH_PROFILE=1 OVTOOLS_BUILD=$(BUILD) ../../tests/node_modules/.bin/vitest run --config vitest.config.mts startup.profile

# The relay through the program under perf (bench/desktop/relay.profile.ts says what it writes);
# BENCH=relay_pair times two builds' relays in turn (bench/desktop/relay_pair.profile.ts).
bench-relay-profile: build
	@ln -sfn ../../tests/node_modules bench/desktop/node_modules
	@cd bench/desktop && BENCH_PROFILE=1 OVTOOLS_BUILD=$(BUILD) ../../tests/node_modules/.bin/vitest run --config vitest.config.mts $(or $(BENCH),relay).profile

# The serial terminal page's CPU beside picocom in xterm on the same stream (one of the files that
# bench-desktop runs, so part of `make bench`).
bench-terminal: build
	@$(MAKE) --no-print-directory bench-desktop BENCH=terminal.run.ts

# Frame and append times of the serial terminal's canvas viewer in headless Chromium.
bench-terminal-viewer: setup
	@node bench/terminal_viewer/run.mjs

# Decode throughput of the page's firmware package decoder in Node beside liblzma, on a 256 KiB
# image (bench-desktop runs it in the program's page as well).
bench-ota-decode: setup
	@node bench/ota_decode/run.mjs

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) ui/dist
