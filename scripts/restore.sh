#!/usr/bin/env bash
# Puts a copy made by scripts/backup.sh back in place. Stop brisel first.
#
# Usage: scripts/restore.sh BACKUP_DIR SITE_DIR [IMAGE_DIR]
#   BACKUP_DIR what backup.sh made
#   SITE_DIR   the server's working directory; its sqlite.db is replaced
#   IMAGE_DIR  the image directory (IMAGE_STORE); default SITE_DIR/images
#
# The database is replaced whole (any -journal file left by the old one is
# removed with it); the pictures are copied into IMAGE_DIR, and the rows
# that name them are pointed at it, so the site may move to another
# directory or machine. Files already in IMAGE_DIR stay.
# Needs the sqlite3 command-line program.
set -euo pipefail

die() { echo "restore: $*" >&2; exit 1; }

[ $# -ge 2 ] && [ $# -le 3 ] || die "usage: $0 BACKUP_DIR SITE_DIR [IMAGE_DIR]"
backup="$1"
site="$2"
images="${3:-$site/images}"

command -v sqlite3 >/dev/null || die "sqlite3 is not installed (apt-get install sqlite3)"
[ -f "$backup/sqlite.db" ] && [ -d "$backup/images" ] || die "$backup is not a backup (no sqlite.db and images/)"
check="$(sqlite3 "$backup/sqlite.db" "PRAGMA integrity_check;")"
[ "$check" = "ok" ] || die "$backup/sqlite.db fails its integrity check: $check"
mkdir -p "$site" "$images"
images="$(cd "$images" && pwd)"
case "$images" in *"'"*) die "the image directory's name must not contain a single quote" ;; esac

cp -a "$backup/images/." "$images/" || die "copying the pictures into $images failed"
cp "$backup/sqlite.db" "$site/sqlite.db.restoring"
sqlite3 -bail "$site/sqlite.db.restoring" \
  "UPDATE images SET location = '$images/' || id;" || die "pointing the pictures at $images failed"
rm -f "$site/sqlite.db-journal" "$site/sqlite.db-wal" "$site/sqlite.db-shm"
mv -f "$site/sqlite.db.restoring" "$site/sqlite.db"
echo "restore: $site/sqlite.db and $images restored from $backup"
