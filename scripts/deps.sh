#!/usr/bin/env bash
# Installs what the project needs and is missing; idempotent and quick when
# everything is present. Usage: scripts/deps.sh [build|test|bench|fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
profile="${1:-build}"

pkgs=(g++ cmake make pkg-config ca-certificates openssl
      libsqlite3-dev libboost1.81-dev
      libctemplate-dev libmd4c-dev nlohmann-json3-dev libcurl4-openssl-dev
      libssl-dev libcrypt-dev zlib1g-dev libbrotli-dev libvips-dev)
case "$profile" in
  # clang and its libFuzzer runtime: the test run builds the fuzz targets too.
  test) pkgs+=(libgtest-dev libgmock-dev chromium fonts-liberation sqlite3 libfaketime nginx-light default-jre-headless python3-feedparser libxml2-utils
               python3-pil libimage-exiftool-perl clang-format-14 clang libclang-rt-14-dev
               pebble) ;;
  bench) pkgs+=(wrk nginx-light libbenchmark-dev libmd4c-html0-dev) ;;
  fuzz) pkgs+=(clang libclang-rt-14-dev) ;;
esac

# Node.js may come from elsewhere than Debian (it brings npm with it).
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)

missing=()
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${pkgs[@]}" 2>/dev/null || true)
for p in "${pkgs[@]}"; do
  grep -qx "$p installed" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# node_modules is current when it was installed from this very lockfile
# (compared by content: a fresh checkout has new file times). A failed
# `npm ci` empties node_modules, so it runs only when needed.
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.brisel-lock-sha256
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  echo "deps: npm ci"
  # No install scripts: the packages need none, and one of them would
  # fetch a Java runtime of its own where Debian's is missing.
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > "$stamp"
fi
