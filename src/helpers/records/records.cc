#include "helpers/records/records.h"

#include <cstddef>

#include "helpers/base/utf8.h"

namespace helpers {
namespace {

constexpr std::size_t kSampleChars = 256;
constexpr std::string_view kSampleEllipsis = " ...";

// The byte length of the character starting at text[i]: a well-formed
// UTF-8 sequence, or 1 for a byte that does not start one.
std::size_t charLength(std::string_view text, std::size_t i) {
  const std::size_t length = Utf8SequenceLength(text.substr(i));
  return length == 0 ? 1 : length;
}

}  // namespace

std::string Document::MakeSample() const {
  std::size_t end = 0;
  std::size_t chars = 0;
  while (end < Body.size() && chars < kSampleChars) {
    end += charLength(Body, end);
    ++chars;
  }
  if (chars < kSampleChars) return Body;
  std::string sample = Body.substr(0, end);
  sample += kSampleEllipsis;
  return sample;
}

}  // namespace helpers
