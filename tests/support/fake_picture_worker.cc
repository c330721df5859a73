/*
 * Builds a shell script around the real decoder's path, writes it into the test's directory and
 * makes it executable.
 */
#include "support/fake_picture_worker.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

std::string WriteFakePictureWorker(const TempDir& dir) {
  const char* real = std::getenv("PICTURE_WORKER");
  if (real == nullptr || *real == '\0')
    throw std::runtime_error("PICTURE_WORKER is not set (run the tests through ctest)");
  // HANG uses exec so that sleep takes over the shell's process, and a signal sent to the worker
  // reaches it directly. The real decoder is started anew for each request and its second output
  // line is passed on, because the first is its own greeting, matching the "ready" this script
  // prints once.
  const std::string script = std::string(R"(#!/bin/sh
real=')") + real + R"('
echo ready
word() { case "$1" in *"$2"*) return 0 ;; esac; [ -f "$1" ] && grep -q "$2" "$1"; }
while IFS= read -r request; do
  IFS= read -r path || exit 0
  target=
  case "$request" in thumb*|clean) IFS= read -r target || exit 0 ;; esac
  if word "$path" CRASH; then
    [ -n "$target" ] && echo partial >"$target.tmp-$$-0"
    kill -SEGV $$
  fi
  if word "$path" HANG; then exec sleep 600; fi
  if word "$path" SPIN; then while :; do :; done; fi
  if word "$path" GARBLE; then echo "what is a picture"; continue; fi
  if word "$path" FAST; then echo "ok 7 9"; continue; fi
  if word "$path" SLOW; then sleep 1; fi
  if [ -n "$target" ]; then
    printf '%s\n%s\n%s\n' "$request" "$path" "$target" | "$real" | sed -n 2p
  else
    printf 'probe\n%s\n' "$path" | "$real" | sed -n 2p
  fi
done
)";
  dir.Write("fake-brisel-pictures", script);
  const std::string path = dir.File("fake-brisel-pictures");
  // The script is started as a program, so it needs its execute bits.
  if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("chmod " + path);
  return path;
}

}  // namespace testing_support
