#!/usr/bin/env bash
# New TLS connections per second, full and resumed from a session ticket:
# brisel against nginx with the same P-256 certificate, both with session
# tickets and no session cache, both pinned to the same cores.
#
# Each measurement runs BENCH_CLIENTS `openssl s_time` clients at once (on
# other cores) for BENCH_DURATION seconds: `-new` makes a full handshake per
# connection, `-reuse` resumes the first connection's session in every
# later one. Every connection fetches /robots.txt from brisel and the same
# bytes from nginx, so that TLS 1.3 tickets (sent after the handshake) are
# read. The servers alternate over BENCH_ROUNDS rounds; the median of the
# per-round ratios is reported, and appended to bench/RESULTS.md unless
# BENCH_RESULTS names another file.
#
# Usage: bench/tls_handshakes.sh [build dir]
#   BENCH_SERVER_CPUS, BENCH_CLIENT_CPUS   taskset lists (0-3 and 4-11)
#   BENCH_DURATION (5), BENCH_ROUNDS (3), BENCH_CLIENTS (8)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
server="$build/brisel"
say() { echo "tls-bench: $*" >&2; }
die() { say "$*"; exit 1; }
source bench/lib.sh
user=admin password=unused
for tool in nginx openssl taskset curl python3; do
  command -v "$tool" >/dev/null || die "needs $tool"
done
[ -x "$server" ] || die "no $server (build first)"

server_cpus=${BENCH_SERVER_CPUS:-0-3}
client_cpus=${BENCH_CLIENT_CPUS:-4-11}
duration=${BENCH_DURATION:-5}
rounds=${BENCH_ROUNDS:-3}
clients=${BENCH_CLIENTS:-8}
results=${BENCH_RESULTS:-bench/RESULTS.md}
pin_server=(taskset -c "$server_cpus")
workers=$(taskset -c "$server_cpus" nproc)

work=$(mktemp -d)
trap 'cleanup; rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
  -out "$work/chain.pem" -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  2>/dev/null

port_b=$(free_port)
write_env "$work/site" "$port_b" .env "SSL_MODE=ON" "CHAIN='$work/chain.pem'" "KEY='$work/key.pem'"
sed -i '/^SSL_MODE=OFF$/d; /unused-/d' "$work/site/.env"
start_brisel "$work/site" "$port_b" /dev/null
curl -sSk -o "$work/robots.txt" "https://127.0.0.1:$port_b/robots.txt" || die "brisel serves no robots.txt"

port_n=$(free_port)
mkdir -p "$work/nginx/tmp" "$work/www"
cp "$work/robots.txt" "$work/www/robots.txt"
{
  [ "$(id -u)" -eq 0 ] && echo "user root root;"
  cat <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  types { }
  server {
    listen 127.0.0.1:$port_n ssl;
    ssl_certificate $work/chain.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_tickets on;
    ssl_session_cache off;
    root $work/www;
    location = /robots.txt { default_type "text/plain; charset=utf-8"; }
  }
}
CONF
} >"$work/nginx/nginx.conf"
"${pin_server[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>>"$work/nginx/error.log" &
started+=("$!")
for _ in $(seq 1 50); do listening "$port_n" && break; sleep 0.1; done
listening "$port_n" || die "nginx did not listen: $(tail -n 3 "$work/nginx/error.log")"

# Connections per second of `clients` s_time runs at once: port, -new|-reuse.
rate() {
  local port=$1 mode=$2 i
  for i in $(seq 1 "$clients"); do
    taskset -c "$client_cpus" openssl s_time -connect "127.0.0.1:$port" "$mode" -time "$duration" \
      -www /robots.txt >"$work/s_time.$i" 2>&1 &
  done
  wait_clients
  # "N connections in T real seconds" for the timed part of each run.
  awk '/connections in [0-9.]+ real seconds/ { n += $1; t += $4; k++ } END { if (k && t) printf "%.0f\n", n / (t / k); else print 0 }' \
    "$work"/s_time.*
}
wait_clients() {
  local pid
  for pid in $(jobs -p); do
    case " ${started[*]} " in *" $pid "*) ;; *) wait "$pid" || true ;; esac
  done
}

declare -A ratios
for mode in -new -reuse; do ratios[$mode]=""; done
table=""
for round in $(seq 1 "$rounds"); do
  for mode in -new -reuse; do
    b=$(rate "$port_b" "$mode")
    n=$(rate "$port_n" "$mode")
    [ "$n" -gt 0 ] || die "nginx made no connections with $mode: $(cat "$work/s_time.1")"
    [ "$b" -gt 0 ] || die "brisel made no connections with $mode: $(cat "$work/s_time.1")"
    r=$(python3 -c "print(f'{$b / $n:.2f}')")
    ratios[$mode]+="$r "
    say "round $round $mode: brisel $b/s, nginx $n/s, ratio $r"
    table+="| $round | ${mode#-} | $b | $n | $r |"$'\n'
  done
done
median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" $1; }
summary="full $(median "${ratios[-new]}")x, resumed $(median "${ratios[-reuse]}")x"
say "median ratios: $summary"
{
  echo
  echo "## Notes: TLS handshakes per second ($(date -u +%Y-%m-%d), $(git rev-parse --short HEAD))"
  echo
  echo "Servers on cores $server_cpus ($workers workers each), $clients s_time clients on $client_cpus,"
  echo "${duration} s per run; nginx 1.22 with session tickets on and its session cache off."
  echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo
  echo "| round | handshake | brisel conn/s | nginx conn/s | ratio |"
  echo "|---|---|---|---|---|"
  printf '%s' "$table"
  echo
  echo "Median ratio to nginx: $summary."
} >>"$results"
