#!/usr/bin/env bash
# The publishing routes (/feed.xml, /sitemap.xml, /robots.txt) against the
# listing of the same posts (/blog), in one run and on one server.
#
# Two sites, each with N blog posts (PUBLISHING_POSTS, default 20, the
# feed's size): one of the bench's long post (bench/post.md, 20 KB of
# Markdown), one of a short paragraph. Each site is served twice: with the
# answer cache off (ANSWER_CACHE_BYTES=0, what each route itself costs) and
# on (the default). wrk loads every route in turn, the order rotating over
# the rounds; each route's req/s is divided by /blog's in the same round,
# and the median of those ratios is quoted.
# brisel runs on cores 0-3 and wrk on 4-7 when the machine has 8 or more.
# The table replaces the publishing section of bench/RESULTS.md (below the
# notes marker, which bench/run.sh keeps).
#
# Usage: bench/publishing.sh [build dir]   (a Release build: make bench)
#   BENCH_QUICK=1   2 s runs, 1 round, table to the work dir only
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
server="$build/brisel"
work="$build/bench-publishing"
quick="${BENCH_QUICK:-0}"
if [ "$quick" = 1 ]; then duration=2s rounds=1; else duration=5s rounds=3; fi
posts="${PUBLISHING_POSTS:-20}"
conns=64
user=bench
password=bench-password-8f2c
routes=(/blog /feed.xml /sitemap.xml /robots.txt)

die() { echo "publishing bench: $*" >&2; exit 1; }
say() { echo "publishing bench: $*" >&2; }
for tool in wrk curl python3; do command -v "$tool" >/dev/null || die "$tool is missing"; done
[ -x "$server" ] || die "$server is missing; build it first (make bench)"

pin_server=() pin_wrk=()
if [ "$(nproc)" -ge 8 ] && command -v taskset >/dev/null; then
  pin_server=(taskset -c 0-3) pin_wrk=(taskset -c 4-7)
fi

. "$root/bench/lib.sh"

rm -rf "$work"
mkdir -p "$work"

# The page cache off (ANSWER_CACHE_BYTES=0) or at its default.
site_env() {  # dir, port, nocache|cache
  local cache=()
  [ "$3" = cache ] || cache=(ANSWER_CACHE_BYTES=0)
  write_env "$1" "$2" .env SITE_URL=https://example.org "${cache[@]}"
}

fill_site() {  # port, body file
  python3 - "$1" "$2" "$posts" "$user" "$password" "$root/bench" <<'PY'
import sys
sys.path.insert(0, sys.argv[6])
from build_site import Site
port, body_file, count, user, password = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
site = Site("127.0.0.1", int(port))
site.login(user, password)
body = open(body_file, encoding="utf-8").read()
for i in range(count):
    site.post_json("/admin/posts", {"title": f"Post {i + 1}", "created": f"2024-01-{i % 28 + 1:02d} 10:00:00 +0000 UTC",
                                    "body": body, "category": "blog"})
PY
}

cat >"$work/short.md" <<'MD'
A short note: the **router** was rebooted, and the [logs](https://example.org/logs) say why.
MD

declare -A bytes_of
for kind in long short; do
  dir="$work/site-$kind"
  port=$(free_port)
  site_env "$dir" "$port" nocache
  start_brisel "$dir" "$port" /dev/null
  if [ "$kind" = long ]; then fill_site "$port" "$root/bench/post.md"; else fill_site "$port" "$work/short.md"; fi
  for mode in nocache cache; do
    if [ "$mode" = cache ]; then
      stop "$brisel_pid"
      port=$(free_port)
      site_env "$dir" "$port" cache
      start_brisel "$dir" "$port" /dev/null
    fi
    for route in "${routes[@]}"; do
      code=$(curl -sS -o "$dir/body" -w '%{http_code}' "http://127.0.0.1:$port$route")
      [ "$code" = 200 ] || die "$route answered $code"
      bytes_of[$kind$route]=$(stat -c %s "$dir/body")
      wrk -t2 -c16 -d1s "http://127.0.0.1:$port$route" >/dev/null 2>&1 || true  # warm-up
    done
    for r in $(seq 1 "$rounds"); do
      order=("${routes[@]:$(( (r - 1) % ${#routes[@]} ))}" "${routes[@]:0:$(( (r - 1) % ${#routes[@]} ))}")
      for route in "${order[@]}"; do
        say "$kind posts, $mode, round $r/$rounds: $route"
        "${pin_wrk[@]}" wrk -t4 -c"$conns" -d"$duration" --timeout 5s "http://127.0.0.1:$port$route" \
          >"$work/${kind}_${mode}_r${r}_$(basename "$route").txt" 2>&1 || true
      done
    done
  done
  stop "$brisel_pid"
done

results="$root/bench/RESULTS.md"
[ "$quick" = 1 ] && results="$work/RESULTS.md"
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit+=" (with local changes)"
BYTES=$(for k in "${!bytes_of[@]}"; do echo "$k=${bytes_of[$k]}"; done) \
python3 - "$work" "$results" "$rounds" "$duration" "$posts" "$commit" "$conns" "${#pin_server[@]}" <<'PY'
import os, re, statistics, sys, time
work, results, rounds, duration, posts, commit, conns, pinned = sys.argv[1:9]
rounds = int(rounds)
size = dict(l.split("=", 1) for l in os.environ["BYTES"].split("\n") if l)

def rps(kind, mode, r, route):
    name = os.path.basename(route)
    try:
        text = open(os.path.join(work, f"{kind}_{mode}_r{r}_{name}.txt")).read()
    except OSError:
        return None
    m = re.search(r"Requests/sec:\s*([\d.]+)", text)
    return float(m.group(1)) if m else None

lines = ["<!-- publishing: begin -->", "## Publishing routes against the listing of the same posts", "",
         f"Run {time.strftime('%Y-%m-%d %H:%M %Z')} on commit `{commit}` by `bench/publishing.sh`: "
         f"{posts} blog posts per site, wrk `-t4 -c{conns} -d{duration}`, {rounds} round(s) rotating the order; "
         f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())} on {os.cpu_count()} cores"
         f"{', brisel pinned to cores 0-3 and wrk to 4-7' if pinned != '0' else ''}. "
         "Ratio = route req/s ÷ /blog req/s in the same round, median over rounds; ≥ 1.0 means the "
         "route costs no more than the listing. The last column weighs the ratio by body size: the "
         "feed carries every entry's rendered post, so with long posts its body is many times the listing's.", "",
         "| posts | answer cache | route | body bytes | req/s (median) | ÷ /blog | met | bytes/s ÷ /blog |",
         "|---|---|---|---:|---:|---:|:---:|---:|"]
for kind, label in (("long", "20 KB Markdown each"), ("short", "one short paragraph each")):
  for mode, mode_label in (("nocache", "off"), ("cache", "on")):
    for route in ("/blog", "/feed.xml", "/sitemap.xml", "/robots.txt"):
        values = [rps(kind, mode, r, route) for r in range(1, rounds + 1)]
        ratios = [v / b for v, b in zip(values, [rps(kind, mode, r, "/blog") for r in range(1, rounds + 1)]) if v and b]
        med = statistics.median([v for v in values if v]) if any(values) else 0
        ratio = statistics.median(ratios) if ratios else 0
        met = "" if route == "/blog" else ("yes" if ratio >= 1.0 else "**no**")
        per_byte = ""
        if route != "/blog" and size.get(kind + route) and size.get(kind + "/blog"):
            per_byte = f"{ratio * int(size[kind + route]) / int(size[kind + '/blog']):.2f}"
        lines.append(f"| {label} | {mode_label} | {route} | {size.get(kind + route, '?')} | {med:.0f} | "
                     f"{'' if route == '/blog' else f'{ratio:.2f}'} | {met} | {per_byte} |")
lines += ["", "<!-- publishing: end -->"]
section = "\n".join(lines) + "\n"
old = open(results).read() if os.path.exists(results) else ""
if "<!-- publishing: begin -->" in old:
    a = old.index("<!-- publishing: begin -->")
    b = old.index("<!-- publishing: end -->") + len("<!-- publishing: end -->\n")
    new = old[:a] + section + old[b:]
else:
    new = old.rstrip("\n") + "\n\n" + section
open(results, "w").write(new)
print(section)
PY
say "table written to $results"
