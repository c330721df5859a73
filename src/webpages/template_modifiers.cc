/*
 * Ties the URL and CSS escaping to ctemplate: each modifier turns a raw value into escaped pieces
 * for the emitter, and RegisterTemplateModifiers makes both known under the names that templates
 * use.
 */
#include "webpages/template_modifiers.h"

#include <mutex>
#include <string>
#include <string_view>

#include <ctemplate/template_modifiers.h>

#include "webpages/safe_css.h"
#include "webpages/safe_url.h"

namespace webpages {
namespace {

// Both write straight into ctemplate's output, with no string in between.
class UrlModifier : public ctemplate::TemplateModifier {
 public:
  void Modify(const char* in, size_t inlen, const ctemplate::PerExpandData* /*per_expand_data*/,
              ctemplate::ExpandEmitter* outbuf, const std::string& /*arg*/) const override {
    WriteSafeUrlTo(std::string_view(in, inlen),
                   [outbuf](std::string_view part) { outbuf->Emit(part.data(), part.size()); });
  }
};

class CssModifier : public ctemplate::TemplateModifier {
 public:
  void Modify(const char* in, size_t inlen, const ctemplate::PerExpandData* /*per_expand_data*/,
              ctemplate::ExpandEmitter* outbuf, const std::string& /*arg*/) const override {
    const std::string_view safe = SafeCssView(std::string_view(in, inlen));
    outbuf->Emit(safe.data(), safe.size());
  }
};

// ctemplate keeps the pointers it gets at registration, so both objects need static storage. They
// hold no state, so expansions may share them.
const UrlModifier kUrlModifier;
const CssModifier kCssModifier;

}  // namespace

void RegisterTemplateModifiers() {
  static std::once_flag once;
  // A second thread waits here until the first has finished, so a caller returns with both names
  // registered.
  std::call_once(once, [] {
    ctemplate::AddXssSafeModifier("x-url", &kUrlModifier);
    ctemplate::AddXssSafeModifier("x-css", &kCssModifier);
  });
}

}  // namespace webpages
