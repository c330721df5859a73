#!/usr/bin/env bash
# Runs brisel with data/ (git-ignored) as its working directory.
#
# The first run makes data/: an environment file with every required
# variable, the image directory, and an administrator "admin" whose random
# password is shown once and stored only as a SHA-512-crypt hash. It then
# starts the server, gives the site its side menu, menu icon and navigation
# icons and the admin panel's buttons through brisel-ctl, and keeps serving.
# Later runs reuse data/.
#
# Usage: scripts/run.sh <build dir>   (make run)
# BRISEL_RUN_PORT sets the port: written into data/.env on the first run
# (default 8080), and used instead of the file's on any later run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
server="$build/brisel"
ctl="$build/brisel-ctl"
data="$root/data"
port="${BRISEL_RUN_PORT:-8080}"

die() { echo "run: $*" >&2; exit 1; }

# USERNAME is often set by login shells; the environment file never
# overrides a variable that is present, so keep the shell's out of it.
run_server() { cd "$data" && exec env -u USERNAME -u PASSWORD "$@" "$server" -embed; }

# The plain value of NAME in data/.env (quotes dropped), for the banner only.
file_value() {
  sed -n "s/^[[:space:]]*\(export[[:space:]]\{1,\}\)\{0,1\}$1[[:space:]]*[=:][[:space:]]*//p" "$data/.env" |
    tail -n 1 | sed "s/^['\"]//; s/['\"][[:space:]]*\(#.*\)\{0,1\}$//; s/[[:space:]]\{1,\}#.*$//"
}

site_url() {
  local addr="${HOST_ADDR:-$(file_value HOST_ADDR)}" p="${HOST_PORT:-$(file_value HOST_PORT)}"
  local scheme=http
  [ "${SSL_MODE:-$(file_value SSL_MODE)}" = "ON" ] && scheme=https
  # The session cookie is for the build's domain (localhost by default), so
  # a browser must reach a loopback server by that name to log in.
  case "$addr" in 127.0.0.1 | ::1 | "") addr=localhost ;; esac
  echo "$scheme://$addr:$p/"
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

[ -x "$server" ] || die "$server is missing; build it first (make build)"

if [ -f "$data/.env" ]; then
  # A variable present in the environment wins over the file's.
  if [ -n "${BRISEL_RUN_PORT:-}" ]; then export HOST_PORT="$BRISEL_RUN_PORT"; fi
  echo "brisel: serving $(site_url)  (Ctrl-C stops)"
  run_server
fi

# --- first run -------------------------------------------------------------
[ -e "$data" ] && die "data/ exists but holds no .env; move it away to start afresh"
[ -x "$ctl" ] || die "$ctl is missing; build it first (make build)"
listening "$port" && die "port $port is already in use; set BRISEL_RUN_PORT to another port"

pid=""
set_up=0
# Until the password has been shown, a half-made data/ is useless: remove it.
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ "$set_up" = 0 ]; then rm -rf "$data"; fi
}
abandon() {
  echo "run: $*; removing data/ so the next run starts afresh" >&2
  exit 1
}

password="$(head -c 512 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9' | cut -c 1-20)"
[ "${#password}" -eq 20 ] || die "could not draw a random password"
hash="$(printf '%s' "$password" | openssl passwd -6 -stdin)"
case "$hash" in '$6$'*) ;; *) die "openssl passwd -6 failed" ;; esac

trap cleanup EXIT
trap 'abandon "interrupted"' INT TERM
mkdir -p "$data/images"
(
  umask 077
  cat >"$data/.env" <<ENV
# brisel's environment, written by scripts/run.sh on its first run.
IMAGE_STORE='$data/images'
HOST_ADDR=127.0.0.1
HOST_PORT=$port
SSL_MODE=OFF
# Used only with SSL_MODE=ON: PEM files of the certificate chain and its key.
CHAIN='$data/tls/chain.pem'
KEY='$data/tls/key.pem'
USERNAME=admin
# A SHA-512-crypt hash (openssl passwd -6); single quotes keep its "\$" signs literal.
PASSWORD='$hash'
ENV
)

# On the first run the file alone decides, so the seeding below reaches it.
run_server -u IMAGE_STORE -u HOST_ADDR -u HOST_PORT -u SSL_MODE -u CHAIN -u KEY &
pid=$!

for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || abandon "brisel stopped during start-up"
  listening "$port" && break
  sleep 0.1
done
listening "$port" || abandon "brisel did not answer on port $port"

address="http://127.0.0.1:$port"
cookie="$(cd "$root" && BRISEL_USERNAME=admin BRISEL_PASSWORD="$password" \
  "$ctl" -cmd auth -address "$address")" || abandon "brisel-ctl could not log in"

furnish() {
  local out
  out="$(cd "$root" && "$ctl" "$@" -cookie "$cookie" -address "$address" 2>&1)" ||
    abandon "brisel-ctl $* failed: $out"
}
furnish -cmd menu -text Blog -redirect /blog
furnish -cmd menu -text Creative -redirect /creative
furnish -cmd menu -text "Digital art" -redirect /digital
furnish -cmd menu -text Login -redirect /login
furnish -cmd asset -png seed/menu.png
furnish -cmd nav -png seed/icons/home.png -redirect /
furnish -cmd nav -png seed/icons/art.png -redirect /digital
furnish -cmd nav -png seed/icons/mail.png -redirect mailto:admin@localhost
furnish -cmd admin -col posts -text "New post" -redirect /admin/posts
furnish -cmd admin -col posts -text "All posts" -redirect /admin/posts/all
furnish -cmd admin -col pictures -text "Upload image" -redirect /admin/upload
furnish -cmd admin -col session -text "Log out" -redirect /admin/logout

set_up=1
trap 'exit 130' INT TERM
cat <<BANNER

  brisel is set up in data/. Administrator login (shown only this once):
    user name: admin
    password:  $password
  data/.env keeps only its hash; to change it see README.md.

brisel: serving http://localhost:$port/  (Ctrl-C stops)
BANNER

set +e
wait "$pid"
status=$?
exit "$status"
