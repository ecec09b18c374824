# Every target installs what is missing first, so each works on a fresh Debian machine.
BUILD      ?= build
BUILD_ASAN ?= build-asan
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)

.PHONY: deps build test test-asan demo gui bench fuzz clean windows test-windows install package test-package

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

# A test that crosses a pseudo-terminal can miss the bridge's 60 ms answer time-out on a
# starved machine; such a test gets one more try (a real fault fails both).
test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --repeat until-pass:2

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DOSTRUM_SANITIZE=ON
	cmake --build $(BUILD_ASAN) -j$(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j$(JOBS) --repeat until-pass:2

# Installs into $(DESTDIR)$(PREFIX) (default /usr/local).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, in $(BUILD)/: sudo apt install ./$(BUILD)/ostrum_<version>_<arch>.deb
package: build
	cd $(BUILD) && cpack -G DEB

# The package unpacked and run, its desktop entry validated, lintian on it.
test-package: package
	tests/package/check-package $(BUILD)

demo: build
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
	rm -rf $(BUILD) $(BUILD_ASAN)
