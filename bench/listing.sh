#!/usr/bin/env bash
# Paged listings (/blog?page=N, LISTING_PAGE_SIZE=10) on sites of 10 to
# 10,000 posts, in one run.
#
# Each site's posts are written straight into its database (an old site's
# posts table, which the server migrates at start-up). Every answer is
# built afresh (ANSWER_CACHE_BYTES=0), so the figures are the cost of a
# page itself, not of the kept answer. Two pages per site: the first, and
# the last (the deepest offset). Each is loaded with one connection
# (latency: wrk's median) and with 64 (req/s); "÷ 10 posts" is a page's
# req/s over the first page of the 10-post site in the same round.
# brisel runs on cores 0-3 and wrk on 4-7 (BENCH_SERVER_CPUS, BENCH_WRK_CPUS).
# The table replaces the listing section of bench/RESULTS.md.
#
# Usage: bench/listing.sh [build dir]   (an optimised build: make bench)
#   BENCH_QUICK=1   2 s runs, 1 round, table to the work dir only
#   BENCH_DURATION, BENCH_ROUNDS   length of each wrk run (3s) and rounds (2)
#   LISTING_SIZES="10 100 1000 10000"
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
server="$build/brisel"
work="$build/bench-listing"
quick="${BENCH_QUICK:-0}"
if [ "$quick" = 1 ]; then duration=2s rounds=1; else duration=3s rounds=2; fi
duration="${BENCH_DURATION:-$duration}"
rounds="${BENCH_ROUNDS:-$rounds}"
read -r -a sizes <<<"${LISTING_SIZES:-10 100 1000 10000}"
user=bench
password=bench-password-3d9a
pin_server=(taskset -c "${BENCH_SERVER_CPUS:-0-3}")
pin_wrk=(taskset -c "${BENCH_WRK_CPUS:-4-7}")
page_size=10

die() { echo "listing bench: $*" >&2; exit 1; }
say() { echo "listing bench: $*" >&2; }
for tool in wrk curl python3 taskset; do command -v "$tool" >/dev/null || die "$tool is missing"; done
[ -x "$server" ] || die "$server is missing; build it first (make bench)"

. "$root/bench/lib.sh"

rm -rf "$work"
mkdir -p "$work"

make_site() {  # dir, posts
  mkdir -p "$1"
  python3 - "$1/sqlite.db" "$2" <<'PY'
import random, sqlite3, sys, uuid
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE posts (row INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, title TEXT NOT NULL, "
           "created TEXT NOT NULL, body TEXT NOT NULL, category TEXT NOT NULL, sample TEXT NOT NULL)")
rng = random.Random(5)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 9))) for _ in range(2000)]
rows = []
for i in range(int(sys.argv[2])):
    body = "## Notes\n\n" + " ".join(rng.choices(words, k=rng.randint(150, 300)))
    rows.append((str(uuid.UUID(int=rng.getrandbits(128), version=4)), f"Post {i}",
                 "2024-01-02 10:00:00 +0000 UTC", body, "blog", body[:256]))
db.executemany("INSERT INTO posts (id, title, created, body, category, sample) VALUES (?, ?, ?, ?, ?, ?)", rows)
db.commit()
PY
}

declare -A port_of last_of
pids=()
for n in "${sizes[@]}"; do
  dir="$work/site-$n"
  say "building the site of $n posts"
  make_site "$dir" "$n"
  port=$(free_port)
  write_env "$dir" "$port" .env LISTING_PAGE_SIZE=$page_size ANSWER_CACHE_BYTES=0
  start_brisel "$dir" "$port" /dev/null
  pids+=("$brisel_pid")
  port_of[$n]=$port
  last_of[$n]=$(( (n + page_size - 1) / page_size ))
  for page in 1 "${last_of[$n]}"; do
    code=$(curl -sS -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/blog?page=$page")
    [ "$code" = 200 ] || die "page $page of $n posts answered $code"
  done
done

for r in $(seq 1 "$rounds"); do
  for n in "${sizes[@]}"; do
    for which in first last; do
      page=1
      [ "$which" = last ] && page=${last_of[$n]}
      url="http://127.0.0.1:${port_of[$n]}/blog?page=$page"
      say "round $r/$rounds: $n posts, $which page ($page)"
      "${pin_wrk[@]}" wrk -t1 -c1 -d"$duration" --latency "$url" >"$work/r${r}_${n}_${which}_c1.txt" 2>&1 || true
      "${pin_wrk[@]}" wrk -t4 -c64 -d"$duration" --timeout 5s "$url" >"$work/r${r}_${n}_${which}_c64.txt" 2>&1 || true
    done
  done
done
for pid in "${pids[@]}"; do stop "$pid"; done

results="$root/bench/RESULTS.md"
[ "$quick" = 1 ] && results="$work/RESULTS.md"
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit+=" (with local changes)"
LAST=$(for n in "${!last_of[@]}"; do echo "$n=${last_of[$n]}"; done) \
python3 - "$work" "$results" "$rounds" "$duration" "$commit" "${sizes[*]}" <<'PY'
import os, re, statistics, sys, time
work, results, rounds, duration, commit, sizes = sys.argv[1:7]
rounds, sizes = int(rounds), sizes.split()
last = dict(l.split("=", 1) for l in os.environ["LAST"].split("\n") if l)

def read(name):
    try:
        return open(os.path.join(work, name)).read()
    except OSError:
        return ""

def rps(name):
    m = re.search(r"Requests/sec:\s*([\d.]+)", read(name))
    return float(m.group(1)) if m else None

def median_ms(name):
    m = re.search(r"^\s*50%\s+([\d.]+)(us|ms|s)\b", read(name), re.M)
    return float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)] if m else None

def med(values):
    values = [v for v in values if v]
    return statistics.median(values) if values else 0

base = [rps(f"r{r}_{sizes[0]}_first_c64.txt") for r in range(1, rounds + 1)]
lines = ["<!-- listing: begin -->", "## Paged listings from 10 to 10,000 posts", "",
         f"Run {time.strftime('%Y-%m-%d %H:%M %Z')} on commit `{commit}` by `bench/listing.sh`: "
         f"`LISTING_PAGE_SIZE=10`, every answer built afresh (`ANSWER_CACHE_BYTES=0`); wrk `-t1 -c1` (latency, "
         f"wrk's median) and `-t4 -c64` (req/s), `-d{duration}`, {rounds} round(s); load average "
         f"{' '.join(f'{x:.1f}' for x in os.getloadavg())} on {os.cpu_count()} cores, brisel pinned to cores 0-3 "
         "and wrk to 4-7. ÷ 10 posts = req/s ÷ req/s of the first page of the 10-post site in the same round, "
         "median over rounds.", "",
         "| posts | page | median at 1 conn | req/s at 64 | ÷ 10 posts |", "|---:|---|---:|---:|---:|"]
for n in sizes:
    for which in ("first", "last"):
        page = 1 if which == "first" else last.get(n, "?")
        lat = med([median_ms(f"r{r}_{n}_{which}_c1.txt") for r in range(1, rounds + 1)])
        values = [rps(f"r{r}_{n}_{which}_c64.txt") for r in range(1, rounds + 1)]
        ratio = med([v / b for v, b in zip(values, base) if v and b])
        lines.append(f"| {int(n):,} | {which} (`?page={page}`) | {lat:.2f} ms | {med(values):.0f} | {ratio:.2f} |")
lines += ["", "<!-- listing: end -->"]
section = "\n".join(lines) + "\n"
old = open(results).read() if os.path.exists(results) else ""
if "<!-- listing: begin -->" in old:
    a = old.index("<!-- listing: begin -->")
    b = old.index("<!-- listing: end -->") + len("<!-- listing: end -->\n")
    new = old[:a] + section + old[b:]
else:
    new = old.rstrip("\n") + "\n\n" + section
open(results, "w").write(new)
print(section)
PY
say "table written to $results"
