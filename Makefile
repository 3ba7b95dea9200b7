# Two commands: `make run` builds and starts the editor, `make test` builds and
# runs every test. Each installs what is missing first: `make run` what
# building and running the editor needs (scripts/setup.sh), `make test` the
# test tools besides (scripts/setup.sh --test) and, for the Windows program
# and its test under Wine, scripts/setup_windows.sh.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

# The steps of a target run one after the other (each setup runs apt, and the
# package tests need the packages first); the compiles within a step use
# $(JOBS) cores.
.NOTPARALLEL:

.PHONY: run test build setup setup-test asan-test fuzz bench clean install uninstall windows windows-test dist

setup:
	@bash scripts/setup.sh

setup-test:
	@bash scripts/setup.sh --test

build: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# The program alone; `make test` builds the tests.
run: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target pindle
	./build/pindle

# The package tests need the release files, so dist comes first. The tests
# run build/pindle, and the .deb holds that same file, stripped.
test: setup-test dist
	ctest --preset release -j $(JOBS)
	$(MAKE) --no-print-directory asan-test
	$(MAKE) --no-print-directory fuzz
	$(WINE_SMOKE_TEST)

asan-test: setup-test
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS) --target editor_tests files_tests ui_tests platform_tests text_tests
	ctest --preset asan -j $(JOBS)

fuzz: setup-test
	@if [ -x scripts/run_fuzz.sh ]; then bash scripts/run_fuzz.sh; fi

# The Windows program, cross-built with MinGW-w64 into build-windows/pindle.exe
# (scripts/setup_windows.sh builds its libraries into .deps/windows/), and its
# smoke test under Wine in a private Xvfb, run from the unpacked release zip,
# with the Windows unit tests (build-windows/tests/*.exe) run in its prefix
# first; screenshots go to build-windows/wine-screenshots/.
windows: setup
	@bash scripts/setup_windows.sh
	cmake --preset windows-cross
	cmake --build --preset windows-cross -j $(JOBS)

WINE_SMOKE_TEST = python3 tests/wine/smoke_test.py --unit-tests build-windows/tests/files_win32_tests.exe \
	dist/pindle-*-windows-x64.zip build-windows/wine-screenshots

windows-test: dist
	$(WINE_SMOKE_TEST)

# The release files, in dist/: pindle-<version>-windows-x64.zip from the
# Windows cross build and pindle_<version>_amd64.deb from the release build,
# both made by CPack.
dist: build windows
	cd build && cpack -B package
	cd build-windows && cpack -B package
	rm -rf dist
	mkdir -p dist
	cp build-windows/package/pindle-*-windows-x64.zip build/package/pindle_*.deb dist/

bench: setup-test build
	./build/bench/pindle_bench

# Installs the program with its data/ folder, a desktop entry, the icon, the
# AppStream metadata and the manual page: the release build, under PREFIX.
install: build
	cmake --install build --prefix $(PREFIX)

uninstall:
	@if [ -f build/install_manifest.txt ]; then xargs -d '\n' rm -fv < build/install_manifest.txt; \
	    sed -n 's|/pindle/data/.*|/pindle/data|p' build/install_manifest.txt | sort -u | xargs -r rmdir -p --ignore-fail-on-non-empty; fi

clean:
	rm -rf build build-debug build-asan build-windows dist
