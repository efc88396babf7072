# The two commands a newcomer needs: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = http_request json_binding request_binding config_load gzip_body
CONFIG     ?= etc/tolvaran.yaml
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
CONFIGURE   = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
# The service binary and the exporter module it loads for the OTLP exporters.
SERVICE_TARGETS = tolvaran tolvaran_exporter_module

.PHONY: all deps test-deps build run install test test-asan test-tsan fuzz bench load abuse clean

all: build

# What building and running the service need.
deps:
	@bash scripts/install-deps

# That, plus the tools of the tests, the fuzz build, the benchmarks and CI.
test-deps:
	@bash scripts/install-deps --test

# `build` and `install` install nothing: run `make deps` (or `make test-deps`
# for the tests and benchmarks) first on a new machine.
$(BUILD)/build.ninja:
	$(CONFIGURE)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only the service: a build tree that `run` creates leaves the tests and
# benchmarks out, so it needs none of their dependencies; an existing tree
# is used as it is configured.
run: deps
	@test -f $(BUILD)/CMakeCache.txt || $(CONFIGURE) -DTOLVARAN_TESTS=OFF -DTOLVARAN_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target $(SERVICE_TARGETS)
	./$(BUILD)/api/tolvaran -f $(CONFIG)

# The binary and the exporter module into $(PREFIX)/bin, the example
# configurations into $(PREFIX)/etc.
install:
	cmake --build $(BUILD) -j $(JOBS) --target $(SERVICE_TARGETS)
	cmake --install $(BUILD) --prefix $(PREFIX)

test: test-deps
	$(CONFIGURE) -DTOLVARAN_TESTS=ON -DTOLVARAN_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVARAN_SANITIZE=ON -DTOLVARAN_BENCH=OFF $(CMAKE_ARGS)

test-asan: test-deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Every child the tests start inherits TSAN_OPTIONS, so a race in the
# service binary under an e2e test fails that test as well.
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVARAN_TSAN=ON -DTOLVARAN_BENCH=OFF $(CMAKE_ARGS)

test-tsan: test-deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 history_size=7 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer with ASan/UBSan (clang): each target runs FUZZ_SECONDS (tests/fuzz/run.sh).
$(FUZZ_BUILD)/build.ninja:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTOLVARAN_FUZZ=ON -DTOLVARAN_TESTS=OFF -DTOLVARAN_BENCH=OFF $(CMAKE_ARGS)

fuzz: test-deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS:%=%_fuzz)
	bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

# Load benchmark beside nginx and the idle keep-alive check (bench/README.md).
load: build
	TOLVARAN_BIN=$(BUILD)/api/tolvaran bash bench/load/load.sh all

# Hostile clients against the service: memory and a steady client's latency (bench/README.md).
abuse: build
	TOLVARAN_BIN=$(BUILD)/api/tolvaran bash bench/abuse/abuse.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
