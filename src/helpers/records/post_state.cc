/*
 * Validates a post's state and publication time before touching either field, so each error path
 * leaves the document unmodified.
 */
#include "helpers/records/post_state.h"

#include <optional>
#include <string>

#include "helpers/base/calendar_time.h"

namespace helpers {

Error NormalizePostState(Document& doc) {
  if (doc.State.empty() || doc.State == kPublished || doc.State == kDraft) {
    if (doc.State.empty()) doc.State = kPublished;
    doc.PublishAt.clear();
    return {};
  }
  if (doc.State != kScheduled) {
    return Error::Msg("Unknown state \"" + doc.State + "\": use published, draft or scheduled");
  }
  if (doc.PublishAt.empty()) return Error::Msg("A scheduled post needs publish_at, a time in RFC 3339");
  const std::optional<std::chrono::sys_seconds> when = ParseRfc3339(doc.PublishAt);
  if (!when) {
    return Error::Msg("publish_at \"" + doc.PublishAt +
                      "\" is not an RFC 3339 time such as 2024-06-01T09:05:03Z");
  }
  // Only the parsed instant is kept, not its offset: 2024-06-01T11:05:03+02:00 is stored as
  // 2024-06-01T09:05:03Z.
  doc.PublishAt = FormatRfc3339Utc(*when);
  return {};
}

}  // namespace helpers
