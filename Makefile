# The two commands: `make run` starts Kestrane, `make test` passes every test. `make windows`
# cross-builds for Windows into build-win32/ and build-win64/; `make windows-run` starts the 64-bit
# program under Wine; `make windows-test32` sets up the emulation the 32-bit one runs under here (root)
# and runs its tests.
BUILD ?= build
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

.PHONY: run test build deps bench windows windows-run windows-test32 clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/bench.sh $(BUILD)

windows: deps
	@bash scripts/build-windows.sh $(JOBS)

windows-run: windows
	@bash scripts/windows-run.sh

windows-test32: windows
	@bash scripts/install-deps.sh --emulation
	@bash scripts/test-windows.sh 32

# Installs under PREFIX (DESTDIR for a staging folder); needs root for the default /usr/local.
.PHONY: install uninstall package
PREFIX ?= /usr/local

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last `make install` from this build folder put in place.
uninstall:
	@cmake --build $(BUILD) --target uninstall

# The Debian package, kestrane_<version>_<arch>.deb in the build folder.
package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-win32 build-win64
