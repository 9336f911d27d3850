# The set-up commands: `make run`, `make test` and `make test-quick`. Each
# installs what is missing (scripts/install-deps), configures once and builds
# incrementally.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_JOBS ?= $(JOBS)

.PHONY: all deps configure build run test test-quick bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Korvane is a windowed program: without a display it can only say so.
NO_DISPLAY = Korvane needs a graphical session: no display found (DISPLAY and WAYLAND_DISPLAY are not set).
run: build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY$$QT_QPA_PLATFORM" ]; then echo "$(NO_DISPLAY)" >&2; exit 1; fi
	exec $(BUILD_DIR)/bin/Korvane

# The run ends with the tests that skipped and why, whatever its outcome.
test: build
	@status=0; cd $(BUILD_DIR) && ctest --output-on-failure -j $(CTEST_JOBS) || status=$$?; \
	cd $(CURDIR) && scripts/skipped-tests $(BUILD_DIR); exit $$status

# Only the tests without the label `live`: no child processes or programs, no
# display server, session bus or network socket of their own.
test-quick: build
	@status=0; cd $(BUILD_DIR) && ctest --output-on-failure -j $(CTEST_JOBS) -LE live || status=$$?; \
	cd $(CURDIR) && scripts/skipped-tests $(BUILD_DIR); exit $$status

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

clean:
	rm -rf $(BUILD_DIR)
