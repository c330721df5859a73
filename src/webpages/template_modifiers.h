// Our ctemplate modifiers: {{Key:x-url}} (SafeUrl) and {{Key:x-css}}
// (SafeCssValue). Both are registered as XSS-safe, so auto-escape adds
// nothing after them; they do the whole escaping themselves.
//
// RegisterTemplateModifiers registers them once per process, whichever
// thread calls it first; it must run before the first template is parsed.
#pragma once

namespace webpages {

void RegisterTemplateModifiers();

}  // namespace webpages
