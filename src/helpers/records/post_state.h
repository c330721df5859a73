// Post states: who may see a post, and from when.
//
// A post is published (the default: an empty state means it, so rows and
// callers that know nothing of states keep today's behaviour), a draft
// (seen only in the administration area), or scheduled: published from its
// PublishAt, an RFC 3339 instant. The store keeps PublishAt in one shape,
// "2024-06-01T09:05:03Z" (UTC, whole seconds), so that the stored texts
// compare in time order; it is empty for the other two states.
//
// Pure functions; thread-safe.
#pragma once

#include <string_view>

#include "helpers/base/error.h"
#include "helpers/records/records.h"

namespace helpers {

inline constexpr std::string_view kPublished = "published";
inline constexpr std::string_view kDraft = "draft";
inline constexpr std::string_view kScheduled = "scheduled";

// Puts `doc`'s State and PublishAt in their stored shape: an empty state
// becomes "published"; "published" and "draft" drop any PublishAt;
// "scheduled" needs an RFC 3339 PublishAt (any offset, a fraction rounds up
// to the next second), rewritten in UTC. An unknown state, or a schedule
// without a valid time, is an error that names the problem, and `doc` is
// left as it was.
Error NormalizePostState(Document& doc);

}  // namespace helpers
