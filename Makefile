# Every target installs what is missing first, so each works on a fresh Debian machine.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)

# CMake's build runs makes of its own below this one; each would print "Entering directory" and
# "Leaving directory" around its work.
MAKEFLAGS += --no-print-directory

.PHONY: deps build test test-asan test-tsan demo gui bench fuzz clean windows test-windows install package test-package

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRUM_DEMO_ONLY=OFF
	cmake --build $(BUILD) -j$(JOBS)

# Every test runs once: one that fails has found something. Tests that wait for a virtual
# board's answer within the bridge's time-out are scheduled so that nothing starves them
# (tests/CMakeLists.txt).
test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DOSTRUM_SANITIZE=ON
	cmake --build $(BUILD_ASAN) -j$(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j$(JOBS)

# ThreadSanitizer over the serial class and the virtual board: their tests and what they run.
TSAN_TARGETS = serial_tests serial_poll_failure_tests sim_tests sim_program_tests ostrum-board-sim
test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRUM_TSAN=ON
	cmake --build $(BUILD_TSAN) -j$(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD_TSAN) && ctest --output-on-failure -j$(JOBS) -L '^(serial|sim)$$'

# Installs into $(DESTDIR)$(PREFIX) (default /usr/local).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, in $(BUILD)/: sudo apt install ./$(BUILD)/ostrum_<version>_<arch>.deb
package: build
	cd $(BUILD) && cpack -G DEB

# The package unpacked and run, its desktop entry validated, lintian on it.
test-package: package
	tests/package/check-package $(BUILD)

# Builds only the two programs the demo runs, not the window or the tests, so it installs only
# their compiler, CMake and libraries (the demo set of scripts/install-deps).
demo:
	@scripts/install-deps demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRUM_DEMO_ONLY=ON
	cmake --build $(BUILD) -j$(JOBS) --target ostrum-flash ostrum-board-sim
	BUILD=$(BUILD) scripts/demo

gui: build
	scripts/gui

bench: build
	bench/run

fuzz: deps
	scripts/fuzz

# The Windows programs, cross-built with mingw-w64 (the first run builds a static wxMSW into
# ~/.cache/ostrum/), and their tests under Wine against the virtual board as a COM port.
windows:
	scripts/build-windows

test-windows: windows
	BUILD=$(BUILD) scripts/test-windows

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
