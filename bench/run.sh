#!/usr/bin/env bash
# brisel against nginx on loopback, with the same bytes on both sides.
#
# 1. md_bench times our Markdown renderer against md4c-html.
# 2. Two fixed sites are built through brisel's own HTTP interface
#    (bench/build_site.py): one with 200 gallery pictures of 1 MB, one with
#    200 of 10 KB. Everything else is the same.
# 3. brisel is restarted on the first site; its idle VmRSS is read before
#    any request. The bodies it answers for five URLs are saved, and nginx
#    serves exactly those bytes, with the same Content-Type, from a private
#    config on another port.
#    A third site holds the growth listings: 10,000 posts in /blog and
#    1,000 in /creative, written straight into its database.
# 4. wrk loads each URL at 64 and 256 connections, alternating the servers
#    over the rounds; /digital also runs against the 10 KB site. brisel's
#    VmHWM is reset before each URL and read after it. Both servers run
#    on the same pinned cores (BENCH_SERVER_CPUS), wrk on others
#    (BENCH_WRK_CPUS). "revalidate" is GET / with the server's own ETag in
#    If-None-Match: a 304 on both sides.
# 5. bench/lighthouse_perf.mjs scores the public pages of a site with 200
#    decodable pictures (BENCH_LIGHTHOUSE=0 skips it).
# 6. bench/soak.sh: 10 minutes of readers and a writer on a site of its own
#    (BENCH_SOAK=0 skips it, BENCH_SOAK=1 runs it with a BENCH_URLS subset).
# 7. bench/report.py prints the figure table and writes it to the results
#    file (bench/RESULTS.md), keeping the notes under its marker line.
#
# Usage: bench/run.sh [build dir]         (make bench builds it first)
#   BENCH_QUICK=1          2 s runs, 1 round, a 30 s soak: a smoke test of this script;
#                          its table (like that of a BENCH_URLS subset)
#                          goes to the work dir, not bench/
#   BENCH_RESULTS=FILE     where the table goes
#   BENCH_RSS_LIMIT_MIB    brisel is stopped if its RSS passes this (3072)
#   BENCH_URLS="home ..."  a subset of: home blog post digital css image asset
#                          asset_first revalidate growth1k growth10k
#   BENCH_DURATION, BENCH_ROUNDS   length of each wrk run (10s) and rounds (3)
#   BENCH_SOAK=0|1         skip the soak, or run it with a BENCH_URLS subset;
#                          SOAK_* variables pass through (bench/soak.sh)
#   BENCH_SERVER_CPUS, BENCH_WRK_CPUS   taskset lists (0-3 and 4-7)
#   BENCH_LIGHTHOUSE=0     no Lighthouse run
#   BENCH_BRISEL_ENV="A=1 B=2"  extra environment for brisel alone, for
#                          experiments (e.g. LD_PRELOAD of another malloc)
#   BENCH_BASELINE=BINARY  another brisel build (an older commit, say) that
#                          serves the same sites on its own ports and runs
#                          every URL in the same rounds: the report then
#                          compares both builds' ratios to nginx
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
server="$build/brisel"
md_bench="$build/bench/md_bench"
work="$build/bench-run"

quick="${BENCH_QUICK:-0}"
if [ "$quick" = 1 ]; then duration=2s rounds=1 md_reps=2; else duration=10s rounds=3 md_reps=10; fi
duration="${BENCH_DURATION:-$duration}"
rounds="${BENCH_ROUNDS:-$rounds}"
server_cpus="${BENCH_SERVER_CPUS:-0-3}"
wrk_cpus="${BENCH_WRK_CPUS:-4-7}"
pin_server=(taskset -c "$server_cpus")
pin_wrk=(taskset -c "$wrk_cpus")
results="${BENCH_RESULTS:-}"
if [ -z "$results" ]; then  # only a full run of every URL replaces bench/RESULTS.md
  if [ "$quick" = 1 ] || [ -n "${BENCH_URLS:-}" ]; then results="$work/RESULTS.md"; else results="$root/bench/RESULTS.md"; fi
fi
conns=(64 256)
rss_limit_kb=$(( ${BENCH_RSS_LIMIT_MIB:-3072} * 1024 ))
read -r -a url_keys <<<"${BENCH_URLS:-home blog post digital css image asset asset_first revalidate growth1k growth10k}"
read -r -a brisel_env <<<"${BENCH_BRISEL_ENV:-}"
baseline="${BENCH_BASELINE:-}"
user=bench
password=bench-password-8f2c

die() { echo "bench: $*" >&2; exit 1; }
say() { echo "bench: $*" >&2; }

for tool in wrk nginx curl python3 taskset; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/deps.sh bench installs it)"
done
[ -x "$server" ] || die "$server is missing; build it first (make bench)"
[ -x "$md_bench" ] || die "$md_bench is missing; configure with -DBRISEL_BENCH=ON"
[ -z "$baseline" ] || [ -x "$baseline" ] || die "BENCH_BASELINE $baseline is not a program"

. "$root/bench/lib.sh"

# Stops a brisel whose RSS passes the limit, and leaves its RSS in $2.
watchdog() {  # pid, flag file
  while kill -0 "$1" 2>/dev/null; do
    local rss
    rss=$(status_kb "$1" VmRSS)
    if [ "${rss:-0}" -gt "$rss_limit_kb" ]; then
      echo "$rss" >"$2"
      kill "$1" 2>/dev/null || true
      return
    fi
    sleep 0.2
  done
}

rm -rf "$work"
mkdir -p "$work/runs" "$work/www" "$work/nginx/tmp"
: >"$work/notes.txt"

# --- 1. Markdown ---------------------------------------------------------------
say "md_bench ($md_reps repetitions)"
"$md_bench" --benchmark_repetitions="$md_reps" --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true \
  --benchmark_out="$work/md_bench.json" --benchmark_out_format=json >"$work/md_bench.txt" 2>&1

# --- 2. the two sites ------------------------------------------------------------
build_site() {  # site dir, image size
  local port
  port=$(free_port)
  write_env "$1" "$port"
  start_brisel "$1" "$port" "$1/build.log"
  local pid=$brisel_pid
  python3 "$root/bench/build_site.py" --port "$port" --user "$user" --password "$password" \
    --post "$root/bench/post.md" --menu-png "$root/seed/menu.png" \
    --images 200 --image-size "$2" >"$1/site.json"
  stop "$pid"
}
say "building the 1 MB site"
build_site "$work/site-1mb" $((1024 * 1024))
say "building the 10 KB site"
build_site "$work/site-10kb" $((10 * 1024))
post_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["post_id"])' "$work/site-1mb/site.json")
last_asset=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["last_asset"])' "$work/site-1mb/site.json")
first_asset=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["first_asset"])' "$work/site-1mb/site.json")
image_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["image_id"])' "$work/site-1mb/site.json")

# The growth site: the 1 MB site's furniture, and many posts written
# straight into the database (the pictures stay with the 1 MB site).
say "building the growth site"
mkdir -p "$work/site-growth"
cp "$work/site-1mb/sqlite.db" "$work/site-growth/sqlite.db"
python3 - "$work/site-growth/sqlite.db" <<'PY'
import sqlite3, sys, uuid, random
db = sqlite3.connect(sys.argv[1])
rng = random.Random(7)
words = "small site home server page garden notes winter light paper river stone".split()
def text(n):
    return " ".join(rng.choice(words) for _ in range(n))
rows = []
for category, count in (("blog", 10000), ("creative", 1000)):
    for i in range(count):
        rows.append((str(uuid.UUID(int=rng.getrandbits(128), version=4)), f"Growth post {i}",
                     "2024-01-02 10:00:00 +0000 UTC", text(150), category, text(120)))
db.executemany("INSERT INTO posts (id, title, created, body, category, sample) VALUES (?, ?, ?, ?, ?, ?)", rows)
db.commit()
PY

declare -A url_path=(
  [home]="/"
  [blog]="/blog"
  [post]="/writing/$post_id"
  [css]="/api/v1/cdn/bootstrap.min.css"
  [image]="/api/v1/images/$image_id"
  [asset]="/api/v1/assets/$last_asset"
  [asset_first]="/api/v1/assets/$first_asset"
  [digital]="/digital"
  [revalidate]="/"
  [growth1k]="/creative"
  [growth10k]="/blog"
)

# --- 3. servers and bodies -------------------------------------------------------
port_a=$(free_port)
write_env "$work/site-1mb" "$port_a"
start_brisel "$work/site-1mb" "$port_a" /dev/null
pid_a=$brisel_pid
sleep 1
idle_rss_kb=$(status_kb "$pid_a" VmRSS)
idle_anon_kb=$(status_kb "$pid_a" RssAnon)
idle_pss_kb=$(awk '$1 == "Pss:" { print $2 }' "/proc/$pid_a/smaps_rollup" 2>/dev/null || echo 0)
port_g=$(free_port)
write_env "$work/site-growth" "$port_g"
start_brisel "$work/site-growth" "$port_g" /dev/null
pid_g=$brisel_pid
is_growth() { case "$1" in growth*) return 0 ;; *) return 1 ;; esac; }
brisel_port_of() { if is_growth "$1"; then echo "$port_g"; else echo "$port_a"; fi; }
say "brisel idle: VmRSS $idle_rss_kb kB (RssAnon $idle_anon_kb kB, Pss $idle_pss_kb kB)"
declare -A content_type
for key in "${url_keys[@]}"; do
  out=$(curl -sS -o "$work/www/$key" -w '%{http_code} %{content_type}' "http://127.0.0.1:$(brisel_port_of "$key")${url_path[$key]}")
  [ "${out%% *}" = 200 ] || die "brisel answered ${url_path[$key]} with $out"
  content_type[$key]="${out#* }"
  say "$key: ${url_path[$key]} $(stat -c %s "$work/www/$key") bytes, ${content_type[$key]}"
done

port_n=$(free_port)
{
  [ "$(id -u)" -eq 0 ] && echo "user root root;"
  cat <<CONF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  types { }
  server {
    listen 127.0.0.1:$port_n;
    root $work/www;
CONF
  for key in "${url_keys[@]}"; do
    echo "    location = /$key { default_type \"${content_type[$key]}\"; try_files /$key =404; }"
  done
  echo "    location / { return 404; }"
  echo "  }"
  echo "}"
} >"$work/nginx/nginx.conf"
"${pin_server[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>>"$work/nginx/error.log" &
pid_n=$!
started+=("$pid_n")
for _ in $(seq 1 50); do listening "$port_n" && break; sleep 0.1; done
listening "$port_n" || die "nginx did not listen: $(tail -n 3 "$work/nginx/error.log")"
for key in "${url_keys[@]}"; do
  out=$(curl -sS -o "$work/check" -w '%{http_code} %{content_type}' "http://127.0.0.1:$port_n/$key")
  [ "$out" = "200 ${content_type[$key]}" ] || die "nginx answered ${url_path[$key]} with $out"
  cmp -s "$work/check" "$work/www/$key" || die "nginx's body for ${url_path[$key]} differs from brisel's"
done

if [ -n "$baseline" ]; then  # the other build, on the same two sites
  port_ba=$(free_port) port_bg=$(free_port)
  write_env "$work/site-1mb" "$port_ba" .env.baseline
  write_env "$work/site-growth" "$port_bg" .env.baseline
  start_brisel "$work/site-1mb" "$port_ba" /dev/null "$baseline" .env.baseline
  start_brisel "$work/site-growth" "$port_bg" /dev/null "$baseline" .env.baseline
  for key in "${url_keys[@]}"; do
    if is_growth "$key"; then p=$port_bg; else p=$port_ba; fi
    curl -sS -o "$work/check" "http://127.0.0.1:$p${url_path[$key]}"
    cmp -s "$work/check" "$work/www/$key" ||
      echo "the baseline build's body for ${url_path[$key]} differs from brisel's ($(stat -c %s "$work/check") bytes)" >>"$work/notes.txt"
  done
fi

# Validators for the 304 runs: each server's own ETag of the same body.
declare -A etag_of
case " ${url_keys[*]} " in *" revalidate "*) with_etags=1 ;; *) with_etags=0 ;; esac
[ "$with_etags" = 0 ] || {
etag_of[brisel]=$(curl -sS -o /dev/null -D - "http://127.0.0.1:$port_a/" | awk 'tolower($1) == "etag:" { print $2 }' | tr -d '\r')
[ -z "$baseline" ] || etag_of[baseline]=$(curl -sS -o /dev/null -D - "http://127.0.0.1:$port_ba/" | awk 'tolower($1) == "etag:" { print $2 }' | tr -d '\r')
etag_of[nginx]=$(curl -sS -o /dev/null -D - "http://127.0.0.1:$port_n/revalidate" | awk 'tolower($1) == "etag:" { print $2 }' | tr -d '\r')
for s in brisel nginx; do
  [ -n "${etag_of[$s]}" ] || die "$s gave no ETag for the home page"
done
for s in brisel nginx; do
  if [ "$s" = brisel ]; then u="http://127.0.0.1:$port_a/"; else u="http://127.0.0.1:$port_n/revalidate"; fi
  out=$(curl -sS -o /dev/null -w '%{http_code}' -H "If-None-Match: ${etag_of[$s]}" "$u")
  [ "$out" = 304 ] || die "$s answered a matching If-None-Match with $out"
done
}

# What the home page weighs with its style sheets and scripts, as sent
# without compression and with gzip.
python3 - "http://127.0.0.1:$port_a" >"$work/weight.json" <<'PY'
import json, re, sys, urllib.request
base = sys.argv[1]
def size(path, coding):
    req = urllib.request.Request(base + path, headers={"Accept-Encoding": coding} if coding else {})
    with urllib.request.urlopen(req) as r:
        return len(r.read())
home = urllib.request.urlopen(base + "/").read().decode()
paths = ["/"] + sorted(set(re.findall(r'(?:href|src)="(/api/v1/cdn/[^"]+\.(?:css|js)[^"]*)"', home)))
print(json.dumps({"paths": paths, "identity": sum(size(p, "") for p in paths),
                  "gzip": sum(size(p, "gzip") for p in paths), "br": sum(size(p, "br") for p in paths)}))
PY

port_b=$(free_port)
write_env "$work/site-10kb" "$port_b"
start_brisel "$work/site-10kb" "$port_b" /dev/null
pid_b=$brisel_pid
out=$(curl -sS -o "$work/check" -w '%{http_code}' "http://127.0.0.1:$port_b/digital")
[ "$out" = 200 ] || die "the 10 KB site answered /digital with $out"
[ "$(stat -c %s "$work/check")" = "$(stat -c %s "$work/www/digital")" ] ||
  say "note: the two sites' /digital bodies differ in length"

watchdog "$pid_a" "$work/abort.a" & started+=("$!")
watchdog "$pid_b" "$work/abort.b" & started+=("$!")

# A brisel stopped by the watchdog (or by a crash) is noted and restarted.
ensure_alive() {  # a|b, key
  local which=$1 pid port site
  if [ "$which" = a ]; then pid=$pid_a port=$port_a site="$work/site-1mb"; else pid=$pid_b port=$port_b site="$work/site-10kb"; fi
  kill -0 "$pid" 2>/dev/null && return 0
  local status=0
  wait "$pid" 2>/dev/null || status=$?
  forget "$pid"
  echo "brisel ($(basename "$site")) stopped during $2 (exit status $status) and was restarted" >>"$work/notes.txt"
  start_brisel "$site" "$port" /dev/null
  if [ "$which" = a ]; then pid_a=$brisel_pid; else pid_b=$brisel_pid; fi
  watchdog "$brisel_pid" "$work/abort.$which" & started+=("$!")
}

# --- 4. load --------------------------------------------------------------------
url_of() {  # server, key
  case "$1" in
    brisel) echo "http://127.0.0.1:$(brisel_port_of "$2")${url_path[$2]}" ;;
    nginx) echo "http://127.0.0.1:$port_n/$2" ;;
    brisel10k) echo "http://127.0.0.1:$port_b${url_path[$2]}" ;;
    baseline) if is_growth "$2"; then echo "http://127.0.0.1:$port_bg${url_path[$2]}"; else echo "http://127.0.0.1:$port_ba${url_path[$2]}"; fi ;;
  esac
}
which_of() {  # server, key
  case "$1" in brisel) is_growth "$2" && echo "" || echo a ;; brisel10k) echo b ;; *) echo "" ;; esac
}
# The If-None-Match of the 304 runs.
wrk_headers() {  # server, key
  if [ "$2" = revalidate ]; then echo "If-None-Match: ${etag_of[$1]}"; fi
}
run_wrk() {  # server, key, conns, duration, output
  local header
  header=$(wrk_headers "$1" "$2")
  if [ -n "$header" ]; then
    "${pin_wrk[@]}" wrk -t4 -c"$3" -d"$4" --timeout 5s --latency -H "$header" "$(url_of "$1" "$2")" >"$5" 2>&1 || true
  else
    "${pin_wrk[@]}" wrk -t4 -c"$3" -d"$4" --timeout 5s --latency "$(url_of "$1" "$2")" >"$5" 2>&1 || true
  fi
}

declare -A peak_kb
for key in "${url_keys[@]}"; do
  servers=(brisel nginx)
  [ "$key" = digital ] && servers+=(brisel10k)
  [ -z "$baseline" ] || servers+=(baseline)
  hwm_pid=$pid_a
  is_growth "$key" && hwm_pid=$pid_g
  echo 5 >"/proc/$hwm_pid/clear_refs" 2>/dev/null || echo "VmHWM could not be reset; peaks are cumulative" >>"$work/notes.txt"
  for s in "${servers[@]}"; do  # warm-up, not counted
    w=$(which_of "$s" "$key"); [ -z "$w" ] || ensure_alive "$w" "$key warm-up"
    run_wrk "$s" "$key" 64 1s /dev/null
  done
  for c in "${conns[@]}"; do
    for r in $(seq 1 "$rounds"); do
      order=("${servers[@]}")
      if [ $((r % 2)) = 0 ]; then order=(); for ((i = ${#servers[@]} - 1; i >= 0; i--)); do order+=("${servers[i]}"); done; fi
      for s in "${order[@]}"; do
        w=$(which_of "$s" "$key"); [ -z "$w" ] || ensure_alive "$w" "$key"
        file="$work/runs/${key}__c${c}__r${r}__${s}.txt"
        say "$key c=$c round $r/$rounds: $s"
        run_wrk "$s" "$key" "$c" "$duration" "$file"
        if [ -n "$w" ] && [ -f "$work/abort.$w" ]; then
          rss=$(cat "$work/abort.$w"); rm -f "$work/abort.$w"
          echo "ABORTED: brisel's VmRSS reached $rss kB (limit $rss_limit_kb kB) and it was stopped" >>"$file"
          [ "$w" = a ] && peak_kb[$key]=$(( rss > ${peak_kb[$key]:-0} ? rss : ${peak_kb[$key]:-0} ))
        fi
      done
    done
  done
  if kill -0 "$hwm_pid" 2>/dev/null; then
    hwm=$(status_kb "$hwm_pid" VmHWM)
    peak_kb[$key]=$(( hwm > ${peak_kb[$key]:-0} ? hwm : ${peak_kb[$key]:-0} ))
  fi
  is_growth "$key" || ensure_alive a "$key"
  [ "$key" != digital ] || ensure_alive b "$key"
  say "$key: brisel VmHWM ${peak_kb[$key]:-?} kB"
done

# --- 5. Lighthouse -----------------------------------------------------------------
# Performance of the four public pages of a site of its own with 200 decodable
# pictures (bench/lighthouse_perf.mjs builds it), brisel and chromium on the
# wrk cores. Skipped without node, chromium or the npm packages.
if [ "${BENCH_LIGHTHOUSE:-1}" = 1 ]; then
  if command -v node >/dev/null && { [ -n "${BRISEL_CHROMIUM:-}" ] || command -v chromium >/dev/null; } \
     && [ -f "$root/node_modules/lighthouse/cli/index.js" ]; then
    say "lighthouse (performance, mobile defaults)"
    lh_runs=3
    [ "$quick" = 1 ] && lh_runs=1
    BRISEL_BIN="$server" "${pin_wrk[@]}" node "$root/bench/lighthouse_perf.mjs" --runs "$lh_runs" \
      --json "$work/lighthouse.json" >"$work/lighthouse.txt" 2>"$work/lighthouse.log" \
      || [ -f "$work/lighthouse.json" ] || say "lighthouse failed: $(tail -n 3 "$work/lighthouse.log")"
  else
    say "lighthouse skipped: node, chromium or node_modules/lighthouse missing"
  fi
fi

# --- 6. the soak ------------------------------------------------------------------
# bench/soak.sh on its own site, once the servers above are stopped; its
# figures fill the soak's row of the targets. On by default for a run of
# every URL (10 minutes; 30 s with BENCH_QUICK=1), off for a subset.
soak="${BENCH_SOAK:-}"
if [ -z "$soak" ]; then if [ -n "${BENCH_URLS:-}" ]; then soak=0; else soak=1; fi; fi
if [ "$soak" = 1 ]; then
  cleanup
  started=()
  say "soak (bench/soak.sh)"
  if ! SOAK_WORK="$work/soak" BENCH_SERVER_CPUS="$server_cpus" BENCH_WRK_CPUS="$wrk_cpus" \
       "$root/bench/soak.sh" "$build" >"$work/soak.txt" 2>"$work/soak.log"; then
    echo "the soak did not finish: $(tail -n 2 "$work/soak.log" | tr '\n' ' ')" >>"$work/notes.txt"
  fi
fi

# --- 7. report --------------------------------------------------------------------
peaks_json="{"
for key in "${!peak_kb[@]}"; do peaks_json+="\"$key\": ${peak_kb[$key]},"; done
peaks_json="${peaks_json%,}}"
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit+=" (with local changes)"
BENCH_PEAKS="$peaks_json" BENCH_IDLE="$idle_rss_kb" BENCH_IDLE_ANON="$idle_anon_kb" BENCH_IDLE_PSS="$idle_pss_kb" BENCH_QUICK_FLAG="$quick" BENCH_DURATION="$duration" \
BENCH_ROUNDS="$rounds" BENCH_CONNS="${conns[*]}" BENCH_COMMIT="$commit" BENCH_WORK="$work" \
BENCH_POST_ID="$post_id" BENCH_LAST_ASSET="$last_asset" BENCH_BUILD="$build" \
BENCH_BASELINE_NAME="${BENCH_BASELINE_NAME:-$baseline}" BENCH_FIRST_ASSET="$first_asset" BENCH_IMAGE_ID="$image_id" BENCH_SERVER_CPUS="$server_cpus" BENCH_WRK_CPUS="$wrk_cpus" \
python3 - <<'PY'
import json, os, platform, subprocess, time
e = os.environ
cpu = "unknown"
for line in open("/proc/cpuinfo"):
    if line.startswith("model name"):
        cpu = line.split(":", 1)[1].strip()
        break
work = e["BENCH_WORK"]
d, c = e["BENCH_DURATION"], e["BENCH_CONNS"].split()
meta = {
    "quick": e["BENCH_QUICK_FLAG"] == "1",
    "duration": d, "rounds": int(e["BENCH_ROUNDS"]), "conns": [int(x) for x in c],
    "date": time.strftime("%Y-%m-%d %H:%M %Z"), "commit": e["BENCH_COMMIT"],
    "idle_rss_kb": int(e["BENCH_IDLE"] or 0), "idle_anon_kb": int(e["BENCH_IDLE_ANON"] or 0),
    "idle_pss_kb": int(e["BENCH_IDLE_PSS"] or 0), "peak_kb": json.loads(e["BENCH_PEAKS"]),
    "weight": json.load(open(os.path.join(work, "weight.json"))),
    "cpus": {"servers": e["BENCH_SERVER_CPUS"], "wrk": e["BENCH_WRK_CPUS"]},
    "notes": [l.strip() for l in open(os.path.join(work, "notes.txt")) if l.strip()],
    "machine": {"nproc": os.cpu_count(), "cpu": cpu, "kernel": platform.release(),
                "load": " ".join(f"{x:.1f}" for x in os.getloadavg())},
    "baseline": e.get("BENCH_BASELINE_NAME", ""),
    "commands": [
        "make bench   # = scripts/deps.sh bench; cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release "
        "-DBRISEL_BENCH=ON; cmake --build build-bench -j 6; bench/run.sh build-bench",
        "build-bench/bench/md_bench --benchmark_repetitions=10 --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true",
        "bench/build_site.py --port P --user bench --password ... --post bench/post.md "
        "--menu-png seed/menu.png --images 200 --image-size 1048576   # and 10240",
        "cd SITE && brisel -embed -env SITE/.env   # HOST_ADDR=127.0.0.1, SSL_MODE=OFF, IMAGE_STORE=SITE/images",
        f"taskset -c {e['BENCH_SERVER_CPUS']} brisel ...; taskset -c {e['BENCH_SERVER_CPUS']} nginx -p NGINX -c NGINX/nginx.conf"
        "   # nginx: access_log off; sendfile on; tcp_nodelay on; worker_processes 4",
        f"taskset -c {e['BENCH_WRK_CPUS']} wrk -t4 -c{{{','.join(c)}}} -d{d} --timeout 5s --latency http://127.0.0.1:PORT/URL"
        "   # revalidate: -H 'If-None-Match: <that server's ETag of />'",
        f"URLs: /, /blog, /writing/{e['BENCH_POST_ID']}, /digital, /api/v1/cdn/bootstrap.min.css, "
        f"/api/v1/images/{e['BENCH_IMAGE_ID']}, /api/v1/assets/{e['BENCH_LAST_ASSET']} (last of 1,000) and "
        f"{e['BENCH_FIRST_ASSET']} (first); growth site: /creative (1,000 posts), /blog (10,000 posts)",
        f"taskset -c {e['BENCH_WRK_CPUS']} node bench/lighthouse_perf.mjs --runs 3 --json WORK/lighthouse.json"
        "   # its own site: bench/build_site.py --pictures png --images 200 --assets 0",
    ],
}
json.dump(meta, open(os.path.join(work, "meta.json"), "w"), indent=1)
PY
python3 "$root/bench/report.py" "$work" "$results"
say "table written to $results"
