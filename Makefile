# The two set-up commands: `make test` and `make run`. Both install what is missing first.
# Every test run goes through scripts/no-leftovers: it fails when a process
# started by the tests (a peer) is still alive after them, and ends it.
.PHONY: deps build test run package install asan test-asan tsan test-tsan fuzz fuzz-check clean

deps:
	bash scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release

test: build
	python3 scripts/no-leftovers ctest --preset release

run: build
	bash scripts/run

# One Debian package of the release build, in build/package/ (CPack's DEB generator).
package: build
	cmake --build --preset release --target package

# The program, its desktop entry, icons and AppStream data under PREFIX (default
# /usr/local), below DESTDIR when given: make install PREFIX=/usr DESTDIR=/tmp/stage
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)" --component app

asan: deps
	cmake --preset asan
	cmake --build --preset asan

test-asan: asan
	python3 scripts/no-leftovers ctest --preset asan

# The tests labelled `threads` (runtime, state, scans, polling) under ThreadSanitizer;
# the tree builds only their binaries.
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan

test-tsan: tsan
	python3 scripts/no-leftovers ctest --preset tsan

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz

# Every fuzz target over its seed corpus once (a regression run of seconds),
# and the map of targets to the readers their seeds run (fuzz/README.md).
fuzz-check: fuzz
	bash scripts/fuzz --check

clean:
	rm -rf build build-asan build-tsan build-fuzz
