# Build contract: make build | make test | make demo (see ARCHITECTURE.md).
JOBS ?= 2
MAKEFLAGS += --no-print-directory
CMAKE_QUIET = -Wno-dev --log-level=WARNING

.PHONY: build deps test demo bench bench-pak fuzz screenshots clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release $(CMAKE_QUIET) >/dev/null
	@cmake --build build/native -j$(JOBS)
	@cmake -S . -B build/i686 -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake $(CMAKE_QUIET) >/dev/null
	@cmake --build build/i686 -j$(JOBS)
	@cmake -S . -B build/x86_64 -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64.cmake $(CMAKE_QUIET) >/dev/null
	@cmake --build build/x86_64 -j$(JOBS)
	@ls -l build/bin/mkinstaller build/bin/install-i686.exe build/bin/install-x86_64.exe | awk '{print $$5, $$9}'

test: build
	@bash scripts/run-tests.sh

demo: build
	@bash scripts/demo.sh $(DEMO_FLAGS)

bench-pak: build
	@bash scripts/bench-pak.sh

# RUNS=n rounds (default 5) of gzip -dc, our silent installation and NSIS's, side by side under Wine.
bench: build
	@cmake --build build/x86_64 --target bench_install -j$(JOBS)
	@bash bench/bench-install.sh $(or $(RUNS),5)

# make fuzz: every fuzz target (tests/fuzz) for FUZZ_SECONDS seconds each; make test runs them briefly.
FUZZ_SECONDS ?= 300
fuzz: build
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh

clean:
	rm -rf build

screenshots: build
	@bash scripts/screenshots.sh
