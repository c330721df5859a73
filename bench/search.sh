#!/usr/bin/env bash
# Search (/search?q=) on sites of 10 to 10,000 posts, against the listing
# of 10 posts (/blog), in one run.
#
# Each site's posts are written straight into its database (as an old
# site's would be), so the server builds the search index in the
# background when it starts; the run waits until nothing is left to index.
# The posts are 150-300 words drawn from a fixed vocabulary with a few
# words of known frequency: "lantern" in 1 post of 100, "harbour" in 1 of
# 10, "river" in nearly every post. Five searches run on every site: the
# rare word, the word of 1 in 10, the common word, two words together and
# the prefix "harb". Each search is loaded twice: with one connection
# (latency: wrk's median) and with 64 (req/s), beside /blog of the 10-post
# site in the same round. Every site is served twice: with the search
# cache at its default (a repeated search is answered from memory) and
# with SEARCH_CACHE_BYTES=0 (every search runs the query and renders).
# brisel runs on cores 0-3 and wrk on 4-7 (BENCH_SERVER_CPUS, BENCH_WRK_CPUS).
# The table replaces the search section of bench/RESULTS.md.
#
# Usage: bench/search.sh [build dir]   (a Release build: make bench)
#   BENCH_QUICK=1   2 s runs, 1 round, table to the work dir only
#   BENCH_DURATION, BENCH_ROUNDS   length of each wrk run (5s) and rounds (3)
#   SEARCH_SIZES="10 100 1000 10000"
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
server="$build/brisel"
work="$build/bench-search"
quick="${BENCH_QUICK:-0}"
if [ "$quick" = 1 ]; then duration=2s rounds=1; else duration=5s rounds=3; fi
duration="${BENCH_DURATION:-$duration}"
rounds="${BENCH_ROUNDS:-$rounds}"
read -r -a sizes <<<"${SEARCH_SIZES:-10 100 1000 10000}"
user=bench
password=bench-password-8f2c
pin_server=(taskset -c "${BENCH_SERVER_CPUS:-0-3}")
pin_wrk=(taskset -c "${BENCH_WRK_CPUS:-4-7}")
declare -A query=(
  [rare]="lantern"
  [tenth]="harbour"
  [common]="river"
  [two]="harbour+river"
  [prefix]="harb"
)
searches=(rare tenth common two prefix)

die() { echo "search bench: $*" >&2; exit 1; }
say() { echo "search bench: $*" >&2; }
for tool in wrk curl python3 taskset; do command -v "$tool" >/dev/null || die "$tool is missing"; done
[ -x "$server" ] || die "$server is missing; build it first (make bench)"

. "$root/bench/lib.sh"

rm -rf "$work"
mkdir -p "$work"

# A site of $2 posts in $1/sqlite.db: an old site's database, with the
# posts table alone and no search index.
make_site() {  # dir, posts
  mkdir -p "$1"
  python3 - "$1/sqlite.db" "$2" <<'PY'
import random, sqlite3, sys, uuid
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE posts (row INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, title TEXT NOT NULL, "
           "created TEXT NOT NULL, body TEXT NOT NULL, category TEXT NOT NULL, sample TEXT NOT NULL)")
count = int(sys.argv[2])
rng = random.Random(11)
letters = "abcdefghijklmnopqrstuvwxyz"
vocab = ["".join(rng.choice(letters) for _ in range(rng.randint(3, 10))) for _ in range(4000)]
weights = [1.0 / (i + 1) for i in range(len(vocab))]  # Zipf-like
rows = []
for i in range(count):
    words = rng.choices(vocab, weights, k=rng.randint(150, 300))
    words.insert(rng.randrange(len(words)), "river")
    if i % 10 == 3:
        words.insert(rng.randrange(len(words)), "harbour")
    if i % 100 == 7:
        words.insert(rng.randrange(len(words)), "lantern")
    body = "\n\n".join(" ".join(words[j:j + 40]) for j in range(0, len(words), 40))
    body = "## Notes\n\n" + body.replace(words[5], f"**{words[5]}**", 1)
    rows.append((str(uuid.UUID(int=rng.getrandbits(128), version=4)), f"Post {i}",
                 "2024-01-02 10:00:00 +0000 UTC", body, "blog", body[:256]))
db.executemany("INSERT INTO posts (id, title, created, body, category, sample) VALUES (?, ?, ?, ?, ?, ?)", rows)
db.commit()
PY
}

stale() {  # dir: rows the server has still to index ("none" before it made the index)
  python3 -c 'import sqlite3, sys
try: print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM post_search_stale").fetchone()[0])
except sqlite3.Error: print("none")' "$1/sqlite.db"
}

declare -A port_of pid_of index_seconds
for n in "${sizes[@]}"; do
  dir="$work/site-$n"
  say "building the site of $n posts"
  make_site "$dir" "$n"
  port=$(free_port)
  write_env "$dir" "$port" .env.off SEARCH_CACHE_BYTES=0
  start=$(date +%s.%N)
  start_brisel "$dir" "$port" /dev/null "$server" .env.off
  for _ in $(seq 1 600); do
    [ "$(stale "$dir")" = 0 ] && break
    sleep 0.1
  done
  [ "$(stale "$dir")" = 0 ] || die "the site of $n posts was not indexed within a minute"
  index_seconds[$n]=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$start" "$(date +%s.%N)")
  port_of[$n,off]=$port
  pid_of[$n,off]=$brisel_pid
  port=$(free_port)
  write_env "$dir" "$port" .env.on
  start_brisel "$dir" "$port" /dev/null "$server" .env.on
  port_of[$n,on]=$port
  pid_of[$n,on]=$brisel_pid
  for mode in on off; do
    for s in "${searches[@]}"; do
      code=$(curl -sS -o "$work/body-$n-$s" -w '%{http_code}' "http://127.0.0.1:${port_of[$n,$mode]}/search?q=${query[$s]}")
      [ "$code" = 200 ] || die "search $s on $n posts answered $code"
    done
  done
done
blog_url="http://127.0.0.1:${port_of[${sizes[0]},on]}/blog"
[ "$(curl -sS -o /dev/null -w '%{http_code}' "$blog_url")" = 200 ] || die "/blog did not answer 200"

for r in $(seq 1 "$rounds"); do
  say "round $r/$rounds: /blog"
  "${pin_wrk[@]}" wrk -t4 -c64 -d"$duration" --timeout 5s "$blog_url" >"$work/r${r}_blog.txt" 2>&1 || true
  for n in "${sizes[@]}"; do
    for mode in off on; do
      for s in "${searches[@]}"; do
        url="http://127.0.0.1:${port_of[$n,$mode]}/search?q=${query[$s]}"
        say "round $r/$rounds: $n posts, search cache $mode, $s"
        "${pin_wrk[@]}" wrk -t1 -c1 -d"$duration" --latency "$url" >"$work/r${r}_${n}_${mode}_${s}_c1.txt" 2>&1 || true
        "${pin_wrk[@]}" wrk -t4 -c64 -d"$duration" --timeout 5s "$url" >"$work/r${r}_${n}_${mode}_${s}_c64.txt" 2>&1 || true
      done
    done
  done
done
for n in "${sizes[@]}"; do stop "${pid_of[$n,on]}"; stop "${pid_of[$n,off]}"; done

results="$root/bench/RESULTS.md"
[ "$quick" = 1 ] && results="$work/RESULTS.md"
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit+=" (with local changes)"
INDEXED=$(for n in "${!index_seconds[@]}"; do echo "$n=${index_seconds[$n]}"; done) \
python3 - "$work" "$results" "$rounds" "$duration" "$commit" "${sizes[*]}" <<'PY'
import os, re, statistics, sys, time
work, results, rounds, duration, commit, sizes = sys.argv[1:7]
rounds, sizes = int(rounds), sizes.split()
indexed = dict(l.split("=", 1) for l in os.environ["INDEXED"].split("\n") if l)
searches = [("rare", "lantern", "1 in 100"), ("tenth", "harbour", "1 in 10"), ("common", "river", "every post"),
            ("two", "harbour river", "1 in 10"), ("prefix", "harb", "1 in 10")]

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
    if not m:
        return None
    return float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]

def med(values):
    values = [v for v in values if v]
    return statistics.median(values) if values else 0

blog = [rps(f"r{r}_blog.txt") for r in range(1, rounds + 1)]
lines = ["<!-- search: begin -->", "## Search from 10 to 10,000 posts", "",
         f"Run {time.strftime('%Y-%m-%d %H:%M %Z')} on commit `{commit}` by `bench/search.sh`: wrk `-t1 -c1` "
         f"(latency, wrk's median) and `-t4 -c64` (req/s), `-d{duration}`, {rounds} round(s); load average "
         f"{' '.join(f'{x:.1f}' for x in os.getloadavg())} on {os.cpu_count()} cores, brisel pinned to cores 0-3 "
         "and wrk to 4-7. The posts (150-300 words each) were written straight into the database, and the server "
         "indexed them in the background at start-up; \"indexed in\" is from the start to the last row indexed. "
         "÷ /blog = search req/s ÷ req/s of /blog with 10 posts in the same round, median over rounds. "
         f"/blog of 10 posts: {med(blog):.0f} req/s at 64 connections.", "",
         "| posts | indexed in | search cache | search | found in | median at 1 conn | ≤ 5 ms | req/s at 64 "
         "| ÷ /blog | ≥ 0.5 |",
         "|---:|---:|---|---|---|---:|:---:|---:|---:|:---:|"]
for n in sizes:
  for mode in ("off", "on"):
    for key, words, share in searches:
        lat = med([median_ms(f"r{r}_{n}_{mode}_{key}_c1.txt") for r in range(1, rounds + 1)])
        values = [rps(f"r{r}_{n}_{mode}_{key}_c64.txt") for r in range(1, rounds + 1)]
        ratio = med([v / b for v, b in zip(values, blog) if v and b])
        lines.append(f"| {int(n):,} | {indexed.get(n, '?')} s | {mode} | `{words}` | {share} | {lat:.2f} ms | "
                     f"{'yes' if 0 < lat <= 5 else '**no**'} | {med(values):.0f} | {ratio:.2f} | "
                     f"{'yes' if ratio >= 0.5 else '**no**'} |")
lines += ["", "<!-- search: end -->"]
section = "\n".join(lines) + "\n"
old = open(results).read() if os.path.exists(results) else ""
if "<!-- search: begin -->" in old:
    a = old.index("<!-- search: begin -->")
    b = old.index("<!-- search: end -->") + len("<!-- search: end -->\n")
    new = old[:a] + section + old[b:]
else:
    new = old.rstrip("\n") + "\n\n" + section
open(results, "w").write(new)
print(section)
PY
say "table written to $results"
