/*
 * Builds the request texts and turns a result into an answer line and back, working on strings
 * alone. PictureReplyText and ParsePictureReply must stay a pair: both take their words from the
 * same constants, whose trailing spaces are the separators. The request builders don't check their
 * paths, so IsSafePicturePath has to pass first; a line break in a path would shift the lines
 * after it.
 */
#include "helpers/pictures/picture_protocol.h"

#include <charconv>

namespace helpers {
namespace {

constexpr std::string_view kOk = "ok ";
constexpr std::string_view kNotPicture = "notpicture";
constexpr std::string_view kError = "error ";

std::string OneLine(std::string_view text, std::size_t room) {
  std::string out(text.substr(0, room));
  for (char& c : out) {
    // One byte replaces one byte, so the text stays within the room it was cut to.
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  }
  return out;
}

bool ParsePositive(std::string_view text, int* out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  // The number must fill the whole text: 480px fails, as do 0, -5 and a value too large for an
  // int. Empty text has already failed through ec before text[0] is read.
  return ec == std::errc() && ptr == end && *out > 0 && text[0] != '+';
}

}  // namespace

bool IsSafePicturePath(std::string_view path) {
  return !path.empty() && path.size() <= kMaxPictureLine &&
         path.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

std::string ProbeRequestText(std::string_view path) {
  return std::string(kProbeRequest) + "\n" + std::string(path) + "\n";
}

std::string ThumbRequestText(std::string_view source, std::string_view target, bool large) {
  return std::string(large ? kLargeThumbRequest : kThumbRequest) + "\n" + std::string(source) + "\n" +
         std::string(target) + "\n";
}

std::string CleanRequestText(std::string_view source, std::string_view target) {
  return std::string(kCleanRequest) + "\n" + std::string(source) + "\n" + std::string(target) + "\n";
}

std::string PictureReplyText(const Result<PictureSize>& result) {
  if (result.ok()) {
    return std::string(kOk) + std::to_string(result.value.width) + " " + std::to_string(result.value.height) +
           "\n";
  }
  if (result.err == ErrNotPicture) return std::string(kNotPicture) + "\n";
  // The room is 8192 - 6 = 8186 bytes, which keeps prefix and message together within the longest
  // line.
  return std::string(kError) + OneLine(result.err.message(), kMaxPictureLine - kError.size()) + "\n";
}

std::optional<Result<PictureSize>> ParsePictureReply(std::string_view line) {
  if (line == kNotPicture || line.starts_with(std::string(kNotPicture) + " ")) {
    return Result<PictureSize>(ErrNotPicture);
  }
  if (line.starts_with(kError))
    return Result<PictureSize>(Error::Msg(std::string(line.substr(kError.size()))));
  if (!line.starts_with(kOk)) return std::nullopt;
  line.remove_prefix(kOk.size());
  // The first space splits the two numbers. In "640 480 7" the second part is "480 7", which
  // ParsePositive rejects.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  PictureSize size;
  if (!ParsePositive(line.substr(0, space), &size.width) ||
      !ParsePositive(line.substr(space + 1), &size.height)) {
    return std::nullopt;
  }
  return Result<PictureSize>(size);
}

std::string ThumbnailTempPrefix(const std::string& target, long pid) {
  return target + ".tmp-" + std::to_string(pid) + "-";
}

}  // namespace helpers
