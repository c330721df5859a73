/*
 * Turns an upload into the bytes to store by passing it through the decoder in a pair of scratch
 * files. CleanUpload sniffs the format first, so unknown data and formats the decoder can't clean
 * return before a file is written. The rest goes out under a random name ending in .in, comes back
 * in .out, and is read into memory before both are unlinked. The prefix those names share is what
 * RemoveCleaningLeftovers searches for, so a sweep during an upload would take its files away.
 */
#include "helpers/pictures/picture_intake.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include "helpers/base/ascii.h"
#include "helpers/base/environment.h"
#include "helpers/base/files.h"
#include "helpers/base/random.h"
#include "helpers/pictures/picture_metadata.h"

namespace helpers {
namespace {

// Temporary names start with a "." and so never meet a picture's name.
constexpr std::string_view kScratchPrefix = ".clean-";

CleanedUpload Refused(std::string_view why) {
  // An empty initialiser leaves the optional without a value, just as for an upload stored as it
  // came, so a caller must look at refusal before bytes.
  return {.bytes = {},
          .refusal = "The picture was not stored: its location and camera data could not be removed (" +
                     std::string(why) + ").",
          .reason = std::string(why)};
}

Result<std::string> ScratchName(const std::string& dir) {
  // Twelve random bytes make 24 hex digits, enough to keep uploads running at the same time apart.
  unsigned char random[12];
  if (Error e = RandomBytes(random, sizeof random)) return e;
  std::string name = (dir.empty() ? std::string(".") : dir) + "/" + std::string(kScratchPrefix);
  for (unsigned char b : random) name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
  return name;
}

}  // namespace

bool KeepPictureMetadata() {
  const std::string_view value = EnvOrEmpty(kKeepPictureMetadata);
  return value == "1" || EqualFoldAscii(value, "true") || EqualFoldAscii(value, "yes") ||
         EqualFoldAscii(value, "on");
}

Result<CleanedUpload> CleanUpload(PictureWorker& worker, std::string_view bytes,
                                  const std::string& scratch_dir) {
  const PictureFormat format = SniffPictureFormat(bytes);
  if (format == PictureFormat::kNone) return CleanedUpload{};
  if (format == PictureFormat::kHeif || format == PictureFormat::kOther) {
    return Refused("this picture format is not cleaned; JPEG, PNG, WebP and GIF are");
  }
  Result<std::string> base = ScratchName(scratch_dir);
  if (!base.ok()) return base.err;
  const std::string in = base.value + ".in";
  const std::string out = base.value + ".out";
  // The file system's errors as the store words them, naming the file
  // within the directory and never the directory: they may reach a page.
  const auto shown = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  if (Error e = WriteNewFile(in, bytes, ReasonCase::kAsWritten, shown(in))) return e;
  Result<PictureSize> cleaned = worker.Clean(in, out);
  const std::string shown_out = shown(out);
  // The output has to be read before the unlinks; the errors are examined only after them, so that
  // a refusal leaves no scratch files.
  Result<std::string> result =
      cleaned.ok() ? ReadWholeFile(out, {.shown_name = shown_out}) : Result<std::string>(std::string());
  ::unlink(in.c_str());
  ::unlink(out.c_str());
  // The worker also gives ErrNotPicture when the decoder died or ran out of time on the picture.
  if (cleaned.err == ErrNotPicture)
    return Refused("it is not a picture the server can read, or too large a one");
  if (!cleaned.ok()) return Refused(cleaned.err.message());
  if (!result.ok()) return result.err;
  return CleanedUpload{.bytes = std::move(result.value), .refusal = {}, .reason = {}};
}

int RemoveCleaningLeftovers(const std::string& scratch_dir) {
  const std::string dir = scratch_dir.empty() ? std::string(".") : scratch_dir;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // The match also takes in temporaries named after the .out file with a suffix. A file that
    // can't be unlinked is not counted.
    if (name.starts_with(kScratchPrefix) && ::unlink((dir + "/" + std::string(name)).c_str()) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace helpers
