#!/usr/bin/env bash
# Makes a consistent copy of a site, also while brisel is serving it.
#
# Usage: scripts/backup.sh SITE_DIR BACKUP_DIR [IMAGE_DIR]
#   SITE_DIR   the server's working directory, which holds sqlite.db
#   BACKUP_DIR made by the script; must not exist yet
#   IMAGE_DIR  the image directory (IMAGE_STORE); default SITE_DIR/images
#
# The database is copied with SQLite's online backup API (sqlite3's .backup),
# which sees one committed state even while the server writes. The pictures
# are copied afterwards: the server writes a picture's file before the row
# that names it, so every picture the copied database knows is there (files
# of pictures added meanwhile may come along too; they do no harm).
# Needs the sqlite3 command-line program.
set -euo pipefail

die() { echo "backup: $*" >&2; exit 1; }

[ $# -ge 2 ] && [ $# -le 3 ] || die "usage: $0 SITE_DIR BACKUP_DIR [IMAGE_DIR]"
site="$1"
out="$2"
images="${3:-$site/images}"
db="$site/sqlite.db"

command -v sqlite3 >/dev/null || die "sqlite3 is not installed (apt-get install sqlite3)"
[ -f "$db" ] || die "$db does not exist"
[ -d "$images" ] || die "image directory $images does not exist"
[ -e "$out" ] && die "$out exists already; name a new directory"
case "$out" in *"'"*) die "the backup directory's name must not contain a single quote" ;; esac

mkdir -p "$out/images"
# Wait up to 10 s for a writer, then copy page by page.
sqlite3 -bail "$db" ".timeout 10000" ".backup '$out/sqlite.db'" || die "copying $db failed"
check="$(sqlite3 "$out/sqlite.db" "PRAGMA integrity_check;")"
[ "$check" = "ok" ] || die "the copy of $db fails its integrity check: $check"
# Staged uploads (.upload-*) and half-made thumbnails (*.tmp-*) belong to
# no row yet, and the server renames them into place at any moment: they
# are left out, and a file that goes while the copy runs is no error.
( cd "$images" && find . -maxdepth 1 -type f ! -name '.upload-*' ! -name '*.tmp-*' -print0 ) |
  while IFS= read -r -d '' f; do
    cp -p -- "$images/$f" "$out/images/$f" 2>/dev/null || [ ! -e "$images/$f" ] ||
      die "copying $images/${f#./} failed"
  done
echo "backup: $db and $images copied to $out"
