# Two commands: `make run` builds and starts the editor, `make test` builds and
# runs every test. Both install what is missing first (scripts/setup.sh).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: run test build setup asan-test fuzz bench clean install uninstall windows windows-test dist

setup:
	@bash scripts/setup.sh

build: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	./build/pindle

# The package tests need the release files, so dist comes first.
test: build dist
	ctest --preset release -j $(JOBS)
	$(MAKE) --no-print-directory asan-test
	$(MAKE) --no-print-directory fuzz
	$(WINE_SMOKE_TEST)

asan-test: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS) --target editor_tests files_tests ui_tests platform_tests text_tests
	ctest --preset asan -j $(JOBS)

fuzz: setup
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
# Windows cross build and pindle_<version>_amd64.deb, both made by CPack.
dist: windows
	cmake --preset dist
	cmake --build --preset dist -j $(JOBS)
	cd build-dist && cpack -B package
	cd build-windows && cpack -B package
	rm -rf dist
	mkdir -p dist
	cp build-windows/package/pindle-*-windows-x64.zip build-dist/package/pindle_*.deb dist/

bench: build
	./build/bench/pindle_bench

# Installs the program with its data/ folder, a desktop entry, the icon, the
# AppStream metadata and the manual page.
install: build
	cmake --preset release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build --preset release -j $(JOBS)
	cmake --install build

uninstall:
	@if [ -f build/install_manifest.txt ]; then xargs -d '\n' rm -fv < build/install_manifest.txt; \
	    sed -n 's|/pindle/data/.*|/pindle/data|p' build/install_manifest.txt | sort -u | xargs -r rmdir -p --ignore-fail-on-non-empty; fi

clean:
	rm -rf build build-debug build-asan build-windows build-dist dist
