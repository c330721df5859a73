/*
 * Pins the text form of a post's creation time in both directions. FormatCreatedUtc writes a clock
 * time as UTC text with an optional fraction, and ParseCreated reads such text back to whole
 * seconds, or to nothing when it doesn't fit. Rfc3339Utc turns the parsed value into text for the
 * comparisons. The last test joins the two directions, so a change to the written format has to
 * keep the parser in step.
 */
#include "controller/created_time.h"

#include <gtest/gtest.h>

namespace controller {
namespace {

using namespace std::chrono;

// Trailing zeros of the nine-digit fraction go, leading ones stay: 123'400'000 ns gives `.1234`, 1
// ns gives `.000000001`.
TEST(CreatedTimeTest, FractionWithoutTrailingZerosOrNoneAtAll) {
  // 2024-06-01 09:05:03 UTC
  const sys_seconds base = sys_days{year{2024} / June / 1} + hours{9} + minutes{5} + seconds{3};
  const struct {
    nanoseconds fraction;
    const char* want;
  } cases[] = {
      {nanoseconds{0}, "2024-06-01 09:05:03 +0000 UTC"},
      {nanoseconds{123'400'000}, "2024-06-01 09:05:03.1234 +0000 UTC"},
      {nanoseconds{1}, "2024-06-01 09:05:03.000000001 +0000 UTC"},
      {nanoseconds{999'999'999}, "2024-06-01 09:05:03.999999999 +0000 UTC"},
      {nanoseconds{500'000'000}, "2024-06-01 09:05:03.5 +0000 UTC"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.want);
    // The cast cuts the time to the clock's own tick, so the cases with single nanoseconds need a
    // system_clock that counts nanoseconds.
    EXPECT_EQ(FormatCreatedUtc(time_point_cast<system_clock::duration>(base + tc.fraction)), tc.want);
  }
}

TEST(CreatedTimeTest, TwentyFourHourClockAndPaddedFields) {
  const sys_seconds t = sys_days{year{1999} / December / 31} + hours{23} + minutes{0} + seconds{9};
  EXPECT_EQ(FormatCreatedUtc(t), "1999-12-31 23:00:09 +0000 UTC");
}

// The offset is subtracted to reach UTC, across midnight if need be: 01:30 at +0200 is 23:30 the
// day before, and 20:00 at -0530 is 01:30 the day after. The zone word may be missing, and `X`
// will do.
TEST(CreatedTimeTest, ParsesTheEditorsShapeBackToUtc) {
  const struct {
    const char* text;
    const char* want;  // nullptr: does not parse
  } cases[] = {
      {"2024-06-01 09:05:03.1234 +0000 UTC", "2024-06-01T09:05:03Z"},
      {"2024-06-01 09:05:03 +0000 UTC", "2024-06-01T09:05:03Z"},
      {"2024-06-01 09:05:03 +0000", "2024-06-01T09:05:03Z"},
      {"2024-06-01 01:30:00 +0200 CEST", "2024-05-31T23:30:00Z"},
      {"2023-12-31 20:00:00 -0530 X", "2024-01-01T01:30:00Z"},
      {"2024-02-29 00:00:00 +0000 UTC", "2024-02-29T00:00:00Z"},
      {"2023-02-29 00:00:00 +0000 UTC", nullptr},  // no such day
      {"2024-13-01 00:00:00 +0000 UTC", nullptr},
      {"2024-06-01 24:00:00 +0000 UTC", nullptr},
      {"2024-06-01 10:00", nullptr},
      {"2024-06-01 09:05:03 UTC", nullptr},  // no offset
      {"2024-06-01 09:05:03. +0000 UTC", nullptr},
      {"2024-06-01 09:05:03 +0000 UTC trailing words", nullptr},
      {"2024-06-01 09:05:03 +0000 <b>", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    const std::optional<sys_seconds> t = ParseCreated(tc.text);
    if (tc.want == nullptr) {
      EXPECT_FALSE(t.has_value());
    } else {
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(Rfc3339Utc(*t), tc.want);
    }
  }
}

TEST(CreatedTimeTest, WhatTheEditorProposesParses) {
  const sys_seconds t = sys_days{year{2025} / March / 4} + hours{5} + minutes{6} + seconds{7};
  const std::string text = FormatCreatedUtc(time_point_cast<system_clock::duration>(t + milliseconds{250}));
  ASSERT_TRUE(ParseCreated(text).has_value()) << text;
  // The quarter second is written as `.25` but dropped on parsing, so the result equals t without
  // it.
  EXPECT_EQ(*ParseCreated(text), t);
}

}  // namespace
}  // namespace controller
