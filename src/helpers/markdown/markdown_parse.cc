/*
 * Runs md4c over a document and forwards its C callbacks to a C++ EventSink. Parse hands md4c a
 * Run as the user pointer, and the callbacks go through guard, which calls the sink and turns a
 * thrown exception into a return code that ends the parse.
 */
#include "helpers/markdown/markdown_parse.h"

namespace helpers::md {
namespace {

// The site's dialect: tables, strike-through, bare addresses as links and
// TeX between dollars.
constexpr unsigned kParserFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS |
                                  MD_FLAG_PERMISSIVEWWWAUTOLINKS | MD_FLAG_LATEXMATHSPANS;

struct Run {
  EventSink& sink;
  bool failed = false;
};

// Runs one event, turning an exception into md4c's "stop parsing".
template <typename Step>
int guard(void* run, Step step) {
  auto& r = *static_cast<Run*>(run);
  try {
    step(r.sink);
    return 0;
  } catch (...) {
    // md4c is C code, so an exception must not unwind through it; the non-zero return below makes
    // md_parse stop.
    r.failed = true;
    return 1;
  }
}

int onEnterBlock(MD_BLOCKTYPE type, void* detail, void* run) {
  return guard(run, [&](EventSink& sink) { sink.EnterBlock(type, detail); });
}

int onLeaveBlock(MD_BLOCKTYPE type, void* detail, void* run) {
  return guard(run, [&](EventSink& sink) { sink.LeaveBlock(type, detail); });
}

int onEnterSpan(MD_SPANTYPE type, void* detail, void* run) {
  return guard(run, [&](EventSink& sink) { sink.EnterSpan(type, detail); });
}

int onLeaveSpan(MD_SPANTYPE type, void* detail, void* run) {
  return guard(run, [&](EventSink& sink) { sink.LeaveSpan(type, detail); });
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* run) {
  return guard(run, [&](EventSink& sink) { sink.Text(type, text, size); });
}

}  // namespace

bool Parse(std::string_view source, EventSink& sink) {
  // Zeroed first, since abi_version must be 0 and the callbacks not set below must be null.
  MD_PARSER parser{};
  parser.flags = kParserFlags;
  parser.enter_block = &onEnterBlock;
  parser.leave_block = &onLeaveBlock;
  parser.enter_span = &onEnterSpan;
  parser.leave_span = &onLeaveSpan;
  parser.text = &onText;
  Run run{sink};
  const int rc = md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &run);
  return rc == 0 && !run.failed;
}

}  // namespace helpers::md
