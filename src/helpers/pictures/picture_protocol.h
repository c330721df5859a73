// The line protocol between the server (PictureWorker) and the decoder
// program brisel-pictures, which serves one request at a time over its
// standard input and output:
//
//   worker, once started:   ready
//   server:                 probe                   server:  thumb (or thumb2x)
//                           <path>                           <source>
//                                                            <target>
//   server:                 clean
//                           <source>
//                           <target>
//   worker:                 ok <width> <height>
//                       or  notpicture <message>
//                       or  error <message>
//
// Every line ends with "\n". A path is one line, so one holding a line
// break or a NUL is refused by both sides (IsSafePicturePath). Messages
// are made one line here. Plain functions over values; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/base/error.h"
#include "helpers/pictures/picture_size.h"

namespace helpers {

inline constexpr std::string_view kPictureGreeting = "ready";
inline constexpr std::string_view kProbeRequest = "probe";
inline constexpr std::string_view kThumbRequest = "thumb";         // kThumbnailWidth
inline constexpr std::string_view kLargeThumbRequest = "thumb2x";  // kLargeThumbnailWidth
inline constexpr std::string_view kCleanRequest = "clean";         // WriteCleanPicture
// The longest line either side sends or accepts, "\n" excluded.
inline constexpr std::size_t kMaxPictureLine = 8192;

// True for a non-empty path of at most kMaxPictureLine bytes without "\n",
// "\r" or NUL.
bool IsSafePicturePath(std::string_view path);

// The request's lines; the paths must be safe.
std::string ProbeRequestText(std::string_view path);
std::string ThumbRequestText(std::string_view source, std::string_view target, bool large = false);
std::string CleanRequestText(std::string_view source, std::string_view target);

// The answer line for a result: ErrNotPicture gives "notpicture", any other
// error "error" with its message made one line and cut to fit.
std::string PictureReplyText(const Result<PictureSize>& result);

// The result an answer line (without its "\n") stands for: ErrNotPicture
// for "notpicture", Error::Msg(message) for "error". nullopt for a line
// that is none of the three or holds no positive size.
std::optional<Result<PictureSize>> ParsePictureReply(std::string_view line);

// The start of the names WriteThumbnail gives its temporary files for
// `target` in process `pid`; what a worker killed while writing leaves.
std::string ThumbnailTempPrefix(const std::string& target, long pid);

}  // namespace helpers
