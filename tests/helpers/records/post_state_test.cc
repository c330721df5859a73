/*
 * Runs documents with a given state and publishing time through NormalizePostState, which rewrites
 * both fields in place or returns an error. Accepted times must come out in one UTC spelling with
 * whole seconds, and refused documents must be left untouched. The last test shows why one
 * spelling matters: stored times are compared as text, so text order has to be time order.
 */
#include "helpers/records/post_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "helpers/base/calendar_time.h"

namespace {

using helpers::Document;

// Sets just the two fields under test; the rest of the document keeps its defaults.
Document WithState(std::string state, std::string publish_at) {
  Document doc;
  doc.State = std::move(state);
  doc.PublishAt = std::move(publish_at);
  return doc;
}

// An empty state becomes published, and a time survives only with the scheduled state. Offsets are
// subtracted to reach UTC: 10:30 at +02:00 is 08:30, and 23:00 on 31 December at -09:30 is 32:30,
// so 08:30 on 1 January.
TEST(PostStateTest, NormalizesWhatIsStored) {
  struct Case {
    const char* state;
    const char* publish_at;
    const char* want_state;
    const char* want_publish_at;
  };
  // clang-format off
  const Case cases[] = {
      {"",          "",                           "published", ""},
      {"published", "2030-01-01T00:00:00Z",       "published", ""},
      {"draft",     "2030-01-01T00:00:00Z",       "draft",     ""},
      {"scheduled", "2030-01-01T08:30:00Z",       "scheduled", "2030-01-01T08:30:00Z"},
      {"scheduled", "2030-01-01t08:30:00z",       "scheduled", "2030-01-01T08:30:00Z"},
      {"scheduled", "2030-01-01T10:30:00+02:00",  "scheduled", "2030-01-01T08:30:00Z"},
      {"scheduled", "2029-12-31T23:00:00-09:30",  "scheduled", "2030-01-01T08:30:00Z"},
      // What the editor's script sends: milliseconds; a fraction rounds up.
      {"scheduled", "2030-01-01T08:29:59.001Z",   "scheduled", "2030-01-01T08:30:00Z"},
      {"scheduled", "2030-01-01T08:30:00.000Z",   "scheduled", "2030-01-01T08:30:00Z"},
  };
  // clang-format on
  for (const Case& c : cases) {
    Document doc = WithState(c.state, c.publish_at);
    helpers::Error err = helpers::NormalizePostState(doc);
    EXPECT_TRUE(err.ok()) << c.state << " " << c.publish_at << ": " << err.message();
    EXPECT_EQ(doc.State, c.want_state) << c.state << " " << c.publish_at;
    EXPECT_EQ(doc.PublishAt, c.want_publish_at) << c.state << " " << c.publish_at;
  }
}

// State names are case-sensitive. A time needs the T, an offset with its colon or a Z, a real
// calendar day, an hour below 24, digits after a decimal point and nothing after the offset.
TEST(PostStateTest, RefusesUnknownStatesAndSchedulesWithoutAValidTime) {
  struct Case {
    const char* state;
    const char* publish_at;
    const char* says;
  };
  // clang-format off
  const Case cases[] = {
      {"Published", "",                          "Unknown state \"Published\""},
      {"hidden",    "",                          "Unknown state \"hidden\""},
      {"scheduled", "",                          "needs publish_at"},
      {"scheduled", "tomorrow",                  "is not an RFC 3339 time"},
      {"scheduled", "2030-01-01 08:30:00Z",      "is not an RFC 3339 time"},
      {"scheduled", "2030-01-01T08:30:00",       "is not an RFC 3339 time"},  // no offset
      {"scheduled", "2030-02-30T08:30:00Z",      "is not an RFC 3339 time"},
      {"scheduled", "2030-01-01T24:00:00Z",      "is not an RFC 3339 time"},
      {"scheduled", "2030-01-01T08:30:00+0200",  "is not an RFC 3339 time"},
      {"scheduled", "2030-01-01T08:30:00Z trailing", "is not an RFC 3339 time"},
      {"scheduled", "2030-01-01T08:30:00.Z",     "is not an RFC 3339 time"},
  };
  // clang-format on
  for (const Case& c : cases) {
    Document doc = WithState(c.state, c.publish_at);
    helpers::Error err = helpers::NormalizePostState(doc);
    ASSERT_FALSE(err.ok()) << c.state << " " << c.publish_at;
    // Only a part of the message is compared, so the wording around it may change.
    EXPECT_NE(err.message().find(c.says), std::string::npos) << err.message();
    EXPECT_EQ(doc.State, c.state);  // left as it was
    EXPECT_EQ(doc.PublishAt, c.publish_at);
  }
}

TEST(PostStateTest, StoredTimesSortInTimeOrder) {
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  // Year 999 is the telling case: without the leading zero its text would begin with 9 and sort
  // after 2030.
  const auto early = std::chrono::sys_seconds(sys_days(std::chrono::year(999) / 12 / 31) + 23h);
  const auto late = std::chrono::sys_seconds(sys_days(std::chrono::year(2030) / 1 / 1));
  EXPECT_EQ(helpers::FormatRfc3339Utc(early), "0999-12-31T23:00:00Z");
  EXPECT_LT(helpers::FormatRfc3339Utc(early), helpers::FormatRfc3339Utc(late));
  EXPECT_EQ(helpers::ParseRfc3339(helpers::FormatRfc3339Utc(late)), late);
}

}  // namespace
