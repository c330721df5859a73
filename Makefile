# brisel: build, run and test. Every target first installs what is missing.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BENCH_DIR ?= build-bench
BENCH_JOBS ?= 6
# What scripts/deps.sh installs before a build; `make test` asks for more.
DEPS_PROFILE ?= build

.PHONY: all build run test bench fuzz asan deps clean

all: build

# Installs what building and testing need, and nothing else.
deps:
	@scripts/deps.sh test

build:
	@scripts/deps.sh $(DEPS_PROFILE)
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the programs (brisel builds brisel-pictures too): the test programs are for `make test`.
run:
	@scripts/deps.sh build
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target brisel brisel-ctl
	@scripts/run.sh $(BUILD_DIR)

# The test dependencies (GoogleTest, Chromium, ...) are installed by the
# build step, which then configures the suites too.
test: DEPS_PROFILE = test
test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j 4

# Release build in $(BENCH_DIR), then bench/run.sh (BENCH_QUICK=1 for a smoke run).
bench:
	@scripts/deps.sh bench
	@cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DBRISEL_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_DIR) -j $(BENCH_JOBS) --target brisel md_bench
	@bench/run.sh $(BENCH_DIR)

# The unit suites once more, built with ASan and UBSan in build-asan.
# Not part of `make test`: a second full build costs more than the suites.
ASAN_DIR ?= build-asan
asan:
	@scripts/deps.sh test
	@cmake -S . -B $(ASAN_DIR) -DBRISEL_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j 4 -E '^(integration|cmd|browser)$$'

# libFuzzer targets under ASan/UBSan, built with clang in build-fuzz.
fuzz:
	@scripts/deps.sh fuzz
	@JOBS=$(JOBS) fuzz/run.sh

clean:
	rm -rf $(BUILD_DIR)
