# Shell pieces that the bench scripts share: free ports, processes that
# end with the script, a site's environment file and a brisel started on it.
#
# Sourced by bench/run.sh, soak.sh and publishing.sh, which define `die`
# and `say` (with their own prefix) and, before starting brisel, `server`
# (the program), `pin_server` (a taskset prefix, may be empty), `user` and
# `password`; `brisel_env` (extra VAR=value words) is optional.

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# Every process the script starts is stopped by its own id when it ends.
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Stops and reaps one of our processes, and forgets its id.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  forget "$1"
}
forget() {  # a process that was reaped: its id may be reused
  local kept=() pid
  for pid in "${started[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  started=("${kept[@]}")
}

# A plain-HTTP site on 127.0.0.1:PORT with its pictures in DIR/images,
# then any further VAR=value lines. wrk opens all its connections from one
# address, past the per-address limit; as a trusted proxy that sends no
# X-Forwarded-For it is exempt.
write_env() {  # site dir, port[, env file name[, VAR=value ...]]
  local dir=$1 port=$2 file=${3:-.env}
  shift $(( $# < 3 ? $# : 3 ))
  mkdir -p "$dir/images"
  {
    cat <<ENV
IMAGE_STORE='$dir/images'
HOST_ADDR=127.0.0.1
HOST_PORT=$port
SSL_MODE=OFF
CHAIN='$dir/unused-chain.pem'
KEY='$dir/unused-key.pem'
USERNAME=$user
PASSWORD=$password
TRUSTED_PROXIES=127.0.0.1
ENV
    local line
    for line in "$@"; do echo "$line"; done
  } >"$dir/$file"
}

# Starts brisel in a site dir, with none of the shell's variables that its
# environment file sets; its request log goes to $3. Sets $brisel_pid.
# The sites' pictures are filler bytes behind a JPEG header (delivery is
# what is measured), which the upload's metadata cleaning would refuse: they
# are stored as they come.
brisel_pid=""
start_brisel() {  # site dir, port, stdout file[, program, env file name]
  (cd "$1" && exec env -u USERNAME -u PASSWORD -u IMAGE_STORE -u HOST_PORT -u HOST_ADDR \
     -u SSL_MODE -u CHAIN -u KEY -u WEB_ROOT -u TRUSTED_PROXIES -u SITE_URL -u ANSWER_CACHE_BYTES \
     KEEP_PICTURE_METADATA=1 "${brisel_env[@]}" "${pin_server[@]}" "${4:-$server}" -embed -env "$1/${5:-.env}" \
     >"$3" 2>>"$1/stderr.log") &
  brisel_pid=$!
  started+=("$brisel_pid")
  local _
  for _ in $(seq 1 100); do
    kill -0 "$brisel_pid" 2>/dev/null || die "brisel stopped during start-up: $(tail -n 3 "$1/stderr.log")"
    listening "$2" && return 0
    sleep 0.1
  done
  die "brisel did not listen on port $2"
}
