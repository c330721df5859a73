#!/usr/bin/env bash
# Fails, naming each file, when a tracked C++ file (.cc, .h) is not laid out
# as clang-format 14 and .clang-format lay it out. The version is pinned:
# another major version formats differently, and the check would flap.
# To fix what it names: clang-format-14 -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format="${CLANG_FORMAT:-clang-format-14}"
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "check-format: $clang_format not found (scripts/deps.sh test installs clang-format-14)" >&2
  exit 2
fi
version=$("$clang_format" --version)
major=$(sed -n 's/.*clang-format version \([0-9][0-9]*\)\..*/\1/p' <<<"$version")
if [ "$major" != 14 ]; then
  echo "check-format: clang-format 14 is required; $clang_format is: $version" >&2
  exit 2
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cc' '*.h')
else
  mapfile -t files < <(find src cmd tests fuzz bench -name '*.cc' -o -name '*.h' | sort)
fi

# clang-format names each file it would change in a line of its own
# ("FILE:LINE:COL: error: code should be clang-formatted"), followed by the
# line itself; several files per run, a few runs at once. Any other error
# (an unreadable .clang-format, a missing file) fails the check as well.
report=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 32 -P "${FORMAT_JOBS:-4}" "$clang_format" --style=file --dry-run --Werror 2>&1 >/dev/null || true)
violation='^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*'
mapfile -t unformatted < <(sed -n "s/$violation/\\1/p" <<<"$report" | sort -u)
others=$(grep -E '^([^ ]+:[0-9]+:[0-9]+: error: |error: |Error reading |Invalid )' <<<"$report" |
  grep -v "error: code should be clang-formatted" | sort -u | head -n 5 || true)
if [ -n "$others" ]; then
  echo "check-format: $clang_format failed:" >&2
  echo "$others" >&2
  exit 2
fi

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} of ${#files[@]} C++ files are not formatted with clang-format 14:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "fix with: $clang_format -i FILE..." >&2
  exit 1
fi
echo "check-format: ${#files[@]} C++ files formatted"
