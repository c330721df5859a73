#include "webpages/template_modifiers.h"

#include <mutex>
#include <string>
#include <string_view>

#include <ctemplate/template_modifiers.h>

#include "webpages/safe_css.h"
#include "webpages/safe_url.h"

namespace webpages {
namespace {

template <std::string (*Escape)(std::string_view)>
class EscapingModifier : public ctemplate::TemplateModifier {
 public:
  void Modify(const char* in, size_t inlen, const ctemplate::PerExpandData* /*per_expand_data*/,
              ctemplate::ExpandEmitter* outbuf, const std::string& /*arg*/) const override {
    outbuf->Emit(Escape(std::string_view(in, inlen)));
  }
};

const EscapingModifier<SafeUrl> kUrlModifier;
const EscapingModifier<SafeCssValue> kCssModifier;

}  // namespace

void RegisterTemplateModifiers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ctemplate::AddXssSafeModifier("x-url", &kUrlModifier);
    ctemplate::AddXssSafeModifier("x-css", &kCssModifier);
  });
}

}  // namespace webpages
