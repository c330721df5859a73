#!/usr/bin/env bash
# A long run of readers and a writer at once: does brisel stay the same?
#
# 1. A small fixed site is built through brisel's HTTP interface
#    (bench/build_site.py; fewer pictures and assets than bench/run.sh's).
# 2. brisel is restarted on it. For SOAK_DURATION, at the same time:
#    - readers: wrk at SOAK_CONNS connections over the public pages (/,
#      /blog, /creative, /digital, the long post, the feed; every other
#      request asks for gzip or brotli; bench/soak.lua rotates them), in
#      consecutive slices of SOAK_SLICE, so each slice has its throughput;
#    - a writer (bench/soak_writer.py): SOAK_WRITES_PER_SEC writes through
#      the admin interface with a session cookie, each answer checked;
#    - brisel's CPU time per slice, hence its CPU time per request: on a
#      shared machine a steadier sign of a growing cost than req/s;
#    - brisel's VmRSS, RssAnon, threads, open files and the database's
#      size (with its write-ahead log) every SOAK_SAMPLE seconds.
# 3. bench/soak_summary.py writes the figures (errors, throughput of the
#    first slices against the last, RSS after SOAK_WARMUP against the end)
#    to soak.json in the work dir and prints them. bench/report.py reads it
#    when bench/run.sh calls this script with its own work dir.
#
# Usage: bench/soak.sh [build dir]   (the Release build of make bench)
#   SOAK_DURATION (10m), SOAK_SLICE (30s), SOAK_WARMUP (2m), SOAK_CONNS (64),
#   SOAK_WRITES_PER_SEC (3), SOAK_SAMPLE (5)
#   BENCH_QUICK=1         30 s in 10 s slices, 10 s warm-up: a smoke test
#   SOAK_WORK=DIR         where the site and the outputs go (BUILD/bench-soak)
#   BENCH_SERVER_CPUS, BENCH_WRK_CPUS   taskset lists (0-3 and 4-7); the
#                         writer runs on wrk's cores
#   BENCH_BRISEL_ENV="A=1 B=2"   extra environment for brisel
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
server="$build/brisel"
work="${SOAK_WORK:-$build/bench-soak}"

quick="${BENCH_QUICK:-0}"
if [ "$quick" = 1 ]; then duration=30s slice=10s warmup=10s; else duration=10m slice=30s warmup=2m; fi
duration="${SOAK_DURATION:-$duration}"
slice="${SOAK_SLICE:-$slice}"
warmup="${SOAK_WARMUP:-$warmup}"
conns="${SOAK_CONNS:-64}"
rate="${SOAK_WRITES_PER_SEC:-3}"
sample_every="${SOAK_SAMPLE:-5}"
server_cpus="${BENCH_SERVER_CPUS:-0-3}"
wrk_cpus="${BENCH_WRK_CPUS:-4-7}"
pin_server=(taskset -c "$server_cpus")
pin_wrk=(taskset -c "$wrk_cpus")
read -r -a brisel_env <<<"${BENCH_BRISEL_ENV:-}"
user=bench
password=bench-password-8f2c

die() { echo "soak: $*" >&2; exit 1; }
say() { echo "soak: $*" >&2; }

seconds() {  # 90, 90s, 10m, 1h
  case "$1" in
    *h) echo $(( ${1%h} * 3600 )) ;;
    *m) echo $(( ${1%m} * 60 )) ;;
    *s) echo "${1%s}" ;;
    *) echo "$1" ;;
  esac
}
total_s=$(seconds "$duration")
slice_s=$(seconds "$slice")
warmup_s=$(seconds "$warmup")
[ "$total_s" -gt 0 ] && [ "$slice_s" -gt 0 ] || die "SOAK_DURATION and SOAK_SLICE must be positive"
slices=$(( (total_s + slice_s - 1) / slice_s ))

for tool in wrk curl python3 taskset; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/deps.sh bench installs it)"
done
[ -x "$server" ] || die "$server is missing; build it first (make bench)"

. "$root/bench/lib.sh"

rm -rf "$work"
mkdir -p "$work/slices" "$work/site"
site="$work/site"

# --- 1. the site -------------------------------------------------------------------
say "building the site"
port=$(free_port)
write_env "$site" "$port"
start_brisel "$site" "$port" "$site/build.log"
"${pin_wrk[@]}" python3 "$root/bench/build_site.py" --port "$port" --user "$user" --password "$password" \
  --post "$root/bench/post.md" --menu-png "$root/seed/menu.png" \
  --images 40 --image-size $((64 * 1024)) --assets 50 --asset-size $((8 * 1024)) >"$site/site.json"
stop "$brisel_pid"
post_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["post_id"])' "$site/site.json")

# --- 2. load -------------------------------------------------------------------------
port=$(free_port)
write_env "$site" "$port"
log_lines=$(wc -l <"$site/stderr.log" 2>/dev/null || echo 0)
start_brisel "$site" "$port" /dev/null
pid=$brisel_pid
base="http://127.0.0.1:$port"
sleep 1
idle_kb=$(status_kb "$pid" VmRSS)
paths=(/ /blog /creative /digital "/writing/$post_id" /feed.xml)
for p in "${paths[@]}"; do
  code=$(curl -sS -o /dev/null -w '%{http_code}' "$base$p")
  [ "$code" = 200 ] || die "brisel answered $p with $code"
done
{
  echo "-- Written by bench/soak.sh: the readers' paths, each with and without compression."
  printf 'paths = {'
  for p in "${paths[@]}"; do printf '"%s", ' "$p"; done
  echo '}'
  cat "$root/bench/soak.lua"
} >"$work/readers.lua"

say "brisel pid $pid on cores $server_cpus, idle VmRSS $idle_kb kB; $slices slice(s) of ${slice_s}s, $rate writes/s"

# RSS and friends, every few seconds, until brisel or this script ends.
# Times are counted from here; the writer and the readers start just after.
t0=$(date +%s.%N)
elapsed() { awk -v a="$(date +%s.%N)" -v b="$t0" 'BEGIN { printf "%.1f", a - b }'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0; }  # user + system
(
  while kill -0 "$pid" 2>/dev/null; do
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    db=$(( $(stat -c %s "$site/sqlite.db" 2>/dev/null || echo 0) + $(stat -c %s "$site/sqlite.db-wal" 2>/dev/null || echo 0) ))
    echo "$(elapsed) $(status_kb "$pid" VmRSS) $(status_kb "$pid" RssAnon) $(status_kb "$pid" Threads) $fds $(( db / 1024 ))"
    sleep "$sample_every"
  done
) >"$work/rss.txt" &
started+=("$!")

"${pin_wrk[@]}" python3 "$root/bench/soak_writer.py" --port "$port" --user "$user" --password "$password" \
  --duration "$total_s" --rate "$rate" --out "$work/writer.json" --ready "$work/writer.ready" 2>"$work/writer.log" &
writer=$!
started+=("$writer")
for _ in $(seq 1 600); do  # its own posts first, so the site has its lasting size from the start
  [ -e "$work/writer.ready" ] && break
  kill -0 "$writer" 2>/dev/null || die "the writer stopped: $(tail -n 2 "$work/writer.log")"
  sleep 0.1
done
[ -e "$work/writer.ready" ] || die "the writer did not start within 60 s"

for i in $(seq 1 "$slices"); do
  left=$(( total_s - (i - 1) * slice_s ))
  d=$(( left < slice_s ? left : slice_s ))
  file=$(printf '%s/slices/%03d.txt' "$work" "$i")
  echo "# start $(elapsed) cpu $(cpu_ticks) load $(cut -d ' ' -f 1 /proc/loadavg)" >"$file"
  "${pin_wrk[@]}" wrk -t4 -c"$conns" -d"${d}s" --timeout 5s --latency -s "$work/readers.lua" "$base/" >>"$file" 2>&1 || true
  echo "# end $(elapsed) cpu $(cpu_ticks)" >>"$file"
  kill -0 "$pid" 2>/dev/null || { echo "brisel stopped during slice $i" >>"$work/notes.txt"; break; }
  say "slice $i/$slices: $(awk '/Requests\/sec/ { print $2 " req/s" }' "$file")"
done

writer_status=0
wait "$writer" || writer_status=$?
forget "$writer"
[ "$writer_status" = 0 ] || echo "the writer stopped with status $writer_status: $(tail -n 2 "$work/writer.log")" >>"$work/notes.txt"
alive=1
kill -0 "$pid" 2>/dev/null || alive=0
sleep 0.2
final_kb=$(status_kb "$pid" VmRSS)
logged_errors=$(tail -n +"$((log_lines + 1))" "$site/stderr.log" | grep -c -i 'error' || true)

# --- 3. figures ------------------------------------------------------------------------
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit+=" (with local changes)"
python3 "$root/bench/soak_summary.py" "$work" \
  --duration "$duration" --slice "$slice_s" --warmup "$warmup_s" --conns "$conns" --rate "$rate" \
  --idle-kb "$idle_kb" --final-kb "${final_kb:-0}" --alive "$alive" --logged-errors "$logged_errors" \
  --commit "$commit" --clock-ticks "$(getconf CLK_TCK)" --server-cpus "$server_cpus" --wrk-cpus "$wrk_cpus" --paths "${paths[*]}"
