/*
 * Checks how a document's sample is cut from its body, with one parameterized test run over a
 * table of bodies. The limit counts characters and not bytes, so the table mixes UTF-8 sequences
 * of one to four bytes with invalid ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers/records/records.h"

namespace {

using helpers::Document;

std::string Repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

struct SampleCase {
  const char* name;
  std::string body;
  std::string sample;
};

class MakeSampleTest : public ::testing::TestWithParam<SampleCase> {};

// MakeSample returns the text and stores nothing, which the preset Sample shows.
TEST_P(MakeSampleTest, CutsAt256Characters) {
  Document doc;
  doc.Body = GetParam().body;
  doc.Sample = "ignored";
  EXPECT_EQ(doc.MakeSample(), GetParam().sample);
  EXPECT_EQ(doc.Body, GetParam().body);  // the record is left as it was
  EXPECT_EQ(doc.Sample, "ignored");
}

const std::string kE = "\xC3\xA9";         // é, two bytes
const std::string kEuro = "\xE2\x82\xAC";  // €, three bytes
const std::string kEmoji = "\xF0\x9F\x98\x80";

// The mark is added once the body reaches 256 characters, not only beyond: 255 letters stay bare,
// 256 get it. Three hundred two-byte letters are cut after 256, which is 512 bytes. In the last
// case 128 + 126 invalid bytes make 254, so two more bytes of the next group fit. The case names
// become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MakeSampleTest,
    // clang-format off
    ::testing::Values(
        SampleCase{"Empty", "", ""},
        SampleCase{"Ascii255", std::string(255, 'a'), std::string(255, 'a')},
        SampleCase{"Ascii256", std::string(256, 'a'), std::string(256, 'a') + " ..."},
        SampleCase{"Ascii1000", Repeat("0123456789", 100),
                   Repeat("0123456789", 25) + "012345 ..."},
        SampleCase{"ThreeByte200", Repeat(kEuro, 200), Repeat(kEuro, 200)},
        SampleCase{"TwoByte300", Repeat(kE, 300), Repeat(kE, 256) + " ..."},
        SampleCase{"FourByteNeverSplit", "a" + Repeat(kEmoji, 300),
                   "a" + Repeat(kEmoji, 255) + " ..."},
        SampleCase{"LineBreaksKept", Repeat("a\n", 200), Repeat("a\n", 128) + " ..."},
        // Invalid bytes count one each and are kept as they are.
        SampleCase{"LoneContinuationBytes", std::string(300, '\x80'),
                   std::string(256, '\x80') + " ..."},
        SampleCase{"TruncatedSequenceAtCut", std::string(255, 'a') + "\xE2\x82" + "zz",
                   std::string(255, 'a') + "\xE2" + " ..."},
        SampleCase{"OverlongAndSurrogate", Repeat("\xC0\xAF", 64) + Repeat("\xED\xA0\x80", 43),
                   Repeat("\xC0\xAF", 64) + Repeat("\xED\xA0\x80", 42) + "\xED\xA0" + " ..."}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
