// What an upload is stored as: the picture without the metadata that tells
// where, when and with what it was taken (EXIF with its GPS position, XMP,
// IPTC, comments), upright without an orientation tag; the work is done by
// the decoder program (PictureWorker::Clean). The owner may keep the
// metadata with KEEP_PICTURE_METADATA.
//
// Bytes in no picture format we know are stored as they came, as before. A
// picture that can't be cleaned (a damaged one, one the decoder refuses or
// dies on, a format whose metadata we can't remove) is refused with a
// message for the owner, so it is never stored with its metadata.
//
// Plain functions; safe from many threads (the worker serialises).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "helpers/base/error.h"
#include "helpers/pictures/picture_worker.h"

namespace helpers {

// On ("1", "true", "yes" or "on", in any case): uploads keep their
// metadata and are stored byte for byte. Read at each use.
inline constexpr const char* kKeepPictureMetadata = "KEEP_PICTURE_METADATA";
bool KeepPictureMetadata();

struct CleanedUpload {
  std::optional<std::string> bytes;  // what to store; nullopt: the upload as it came
  std::string refusal;               // when set, nothing is stored and this tells the owner why
  std::string reason;                // the refusal's reason alone
};

// What to store for the upload `bytes`, whatever KeepPictureMetadata says. The decoder reads and writes
// temporary files in `scratch_dir` (the image directory: the decoder
// writes beside its target), removed before this returns. An error is the
// server's fault (a scratch file that can't be written), not the upload's.
Result<CleanedUpload> CleanUpload(PictureWorker& worker, std::string_view bytes,
                                  const std::string& scratch_dir);

// Removes the temporary files that CleanUpload (or the decoder working for
// it) left in `scratch_dir` when the server stopped in the middle; for the
// start-up, before any upload runs. How many it removed.
int RemoveCleaningLeftovers(const std::string& scratch_dir);

}  // namespace helpers
