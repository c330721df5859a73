// Parse: md4c's parser over one document with the site's Markdown dialect,
// handing every event to an EventSink. Every renderer parses through it, so
// they all agree on what is syntax; they add what md4c lacks (heading ids,
// definition lists) on top.
//
// A sink may throw: the parse stops there and Parse reports a failure. The
// source must stay alive and unchanged for the call. Thread-safe for
// separate sinks.
#pragma once

#include <md4c.h>

#include <cstddef>
#include <string_view>

namespace helpers::md {

// md4c's events, as a renderer receives them. `detail` is md4c's detail
// record for the block or span kind (nullptr for kinds that have none).
class EventSink {
 public:
  virtual void EnterBlock(MD_BLOCKTYPE type, const void* detail) = 0;
  virtual void LeaveBlock(MD_BLOCKTYPE type, const void* detail) = 0;
  virtual void EnterSpan(MD_SPANTYPE type, const void* detail) = 0;
  virtual void LeaveSpan(MD_SPANTYPE type, const void* detail) = 0;
  virtual void Text(MD_TEXTTYPE type, const char* text, std::size_t size) = 0;

 protected:
  ~EventSink() = default;
};

// False when md4c gave up (it only does when memory runs out) or the sink
// threw; what the sink wrote until then is partial.
bool Parse(std::string_view source, EventSink& sink);

}  // namespace helpers::md
