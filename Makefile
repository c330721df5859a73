# brisel: build, run and test. Every target first installs what is missing.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BENCH_DIR ?= build-bench
BENCH_JOBS ?= 6

.PHONY: all build run test bench fuzz deps clean

all: build

build:
	@scripts/deps.sh build
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD_DIR)

test:
	@scripts/deps.sh test
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j 4

# Release build in $(BENCH_DIR), then bench/run.sh (BENCH_QUICK=1 for a smoke run).
bench:
	@scripts/deps.sh bench
	@cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DBRISEL_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_DIR) -j $(BENCH_JOBS) --target brisel md_bench
	@bench/run.sh $(BENCH_DIR)

clean:
	rm -rf $(BUILD_DIR)
