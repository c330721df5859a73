#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz and runs each one for a
# while. Findings land in build-fuzz/artifacts/<target>/; the seeds in
# fuzz/corpus/<target>/ are only read, new inputs go to build-fuzz/corpus/.
#   FUZZ_SECONDS  time per target (default 180)
#   FUZZ_PARALLEL targets run at once (default 3)
#   FUZZ_TARGETS  names to run (default: every target that builds)
# Exits 1 when any target found a crash, leak or timeout, or did not run.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
seconds="${FUZZ_SECONDS:-180}"
parallel="${FUZZ_PARALLEL:-3}"

CC=clang CXX=clang++ cmake -S fuzz -B "$out" >/dev/null
cmake --build "$out" -j "${JOBS:-6}"

targets="${FUZZ_TARGETS:-$(cat "$out/targets.txt")}"
rm -rf "$out/did-not-run"
mkdir -p "$out/did-not-run"
run_one() {
  local t="$1"
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  "$out/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" \
    "$out/corpus/$t" "fuzz/corpus/$t" >"$out/$t.log" 2>&1 || true
  local runs
  runs=$(grep -E '^stat::number_of_executed_units' "$out/$t.log" | awk '{print $2}')
  # A target that never got going (missing, or refused its seeds) fails
  # the run as a finding would.
  if [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
    touch "$out/did-not-run/$t"
    echo "fuzz: $t did not run:"; tail -5 "$out/$t.log"
    return
  fi
  echo "fuzz: $t: $runs runs, $(ls "$out/artifacts/$t" | wc -l) findings"
}
export -f run_one
export out seconds
printf '%s\n' $targets | xargs -P "$parallel" -I{} bash -c 'run_one {}'

found=$(find "$out/artifacts" -type f | wc -l)
idle=$(ls "$out/did-not-run" | wc -l)
if [ "$found" -gt 0 ]; then
  echo "fuzz: findings:"; find "$out/artifacts" -type f
fi
if [ "$found" -gt 0 ] || [ "$idle" -gt 0 ]; then exit 1; fi
