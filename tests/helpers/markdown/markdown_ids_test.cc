// HeadingIdSet and the UTF-8 decoding beneath heading slugs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "helpers/markdown/markdown_chars.h"
#include "helpers/markdown/markdown_ids.h"

namespace helpers::md {
namespace {

// Checks how heading ids are claimed and how the bytes beneath them are decoded.
// HeadingIdSet::Claim is run on fixed sequences first, then on generated ones beside NaiveClaim,
// whose answers it has to equal. DecodeAt is given one character at a time, well formed or not,
// and HeadingSlug is then run on bytes of the kind DecodeAt refuses. Claims depend on the ones
// before them, so each row and each round starts from a new set.
struct ClaimCase {
  const char* name;
  std::vector<std::string> wanted;
  std::vector<std::string> given;
};

TEST(HeadingIdSet, ClaimsInOrder) {
  const ClaimCase cases[] = {
      {"distinct", {"a", "b"}, {"a", "b"}},
      {"duplicates", {"a", "a", "a"}, {"a", "a-1", "a-2"}},
      {"numbered_id_taken_first", {"a-1", "a", "a"}, {"a-1", "a", "a-2"}},
      {"numbered_id_taken_between", {"a", "a", "a-2", "a"}, {"a", "a-1", "a-2", "a-3"}},
      {"duplicate_of_a_numbered_id", {"a", "a", "a-1", "a"}, {"a", "a-1", "a-1-1", "a-2"}},
      {"two_ids_interleaved", {"a", "b", "a", "b", "a"}, {"a", "b", "a-1", "b-1", "a-2"}},
      {"gap_filled_later_is_skipped", {"a", "a-2", "a", "a", "a"}, {"a", "a-2", "a-1", "a-3", "a-4"}},
  };
  for (const ClaimCase& c : cases) {
    // In duplicate_of_a_numbered_id the second "a" is given a-1, so the later claim of "a-1" finds
    // it taken and gets a-1-1, and the last "a" moves on to a-2.
    HeadingIdSet ids;
    std::vector<std::string> given;
    for (const std::string& w : c.wanted) given.push_back(ids.Claim(w));
    EXPECT_EQ(given, c.given) << c.name;
  }
}

// The plain search from suffix 1 on every claim, as the reference.
std::string NaiveClaim(std::unordered_set<std::string>& taken, const std::string& wanted) {
  // insert tells whether the string was new, so one call both tests the id and reserves it.
  if (taken.insert(wanted).second) return wanted;
  // No upper limit is needed, because the set is finite. With a and a-1 taken, n = 1 fails and n =
  // 2 gives a-2.
  for (unsigned n = 1;; ++n) {
    std::string candidate = wanted + '-' + std::to_string(n);
    if (taken.insert(candidate).second) return candidate;
  }
}

TEST(HeadingIdSet, MatchesTheSearchFromOneOnMixedClaims) {
  // Several entries have the form of a numbered id, so wanted and generated ids collide; 40 claims
  // from 8 strings contain at least 32 repeats.
  const std::string alphabet[] = {"a", "a-1", "a-2", "a-3", "a-1-1", "b", "b-1", "a-10"};
  std::mt19937 rng(12);
  for (int round = 0; round < 200; ++round) {
    HeadingIdSet ids;
    std::unordered_set<std::string> taken;
    for (int i = 0; i < 40; ++i) {
      const std::string& wanted = alphabet[rng() % std::size(alphabet)];
      // Stops at the first difference, since from there on the two sides hold different ids.
      ASSERT_EQ(ids.Claim(wanted), NaiveClaim(taken, wanted)) << "round " << round << " claim " << i;
    }
  }
}

struct DecodeCase {
  const char* name;
  std::string_view bytes;
  char32_t code;
  int length;
};

// A refused sequence gives U+FFFD with length 1 however many bytes follow, so a caller steps over
// one byte and decodes again at the next.
TEST(DecodeAt, AcceptsWellFormedAndRefusesTheRest) {
  constexpr char32_t kBad = 0xFFFD;
  const DecodeCase cases[] = {
      {"ascii", "A", U'A', 1},
      {"two_bytes", "\xC3\xA9", 0xE9, 2},
      {"three_bytes", "\xE2\x82\xAC", 0x20AC, 3},
      {"four_bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"highest_code_point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"last_before_surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"first_after_surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"lone_continuation", "\x80", kBad, 1},
      {"overlong_two_byte_nul", "\xC0\x80", kBad, 1},
      {"overlong_two_byte_slash", "\xC1\xAF", kBad, 1},
      {"overlong_three_byte", "\xE0\x80\xAF", kBad, 1},
      {"overlong_four_byte", "\xF0\x80\x80\xAF", kBad, 1},
      {"high_surrogate", "\xED\xA0\x80", kBad, 1},
      {"low_surrogate", "\xED\xBF\xBF", kBad, 1},
      {"above_10FFFF", "\xF4\x90\x80\x80", kBad, 1},
      {"lead_F5", "\xF5\x80\x80\x80", kBad, 1},
      {"lead_FF", "\xFF", kBad, 1},
      {"cut_short", "\xE2\x82", kBad, 1},
      {"bad_continuation", "\xC3\x41", kBad, 1},
  };
  for (const DecodeCase& c : cases) {
    // No row expects 0, so a call that leaves the length unwritten fails.
    int len = 0;
    const char32_t got = DecodeAt(c.bytes.data(), c.bytes.data() + c.bytes.size(), &len);
    EXPECT_EQ(static_cast<unsigned>(got), static_cast<unsigned>(c.code)) << c.name;
    EXPECT_EQ(len, c.length) << c.name;
  }
}

// The literals are split before "b" because it is a hex digit and would otherwise be read as part
// of the escape.
TEST(HeadingSlug, MalformedBytesDoNotDecodeToPunctuationOrSpace) {
  // An overlong '/' or space once decoded to that character and was
  // dropped or turned into '-'; it is now two replacement characters.
  EXPECT_EQ(HeadingSlug("a\xC0\xAF"
                        "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(HeadingSlug("a\xC0\xA0"
                        "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace helpers::md
