// ValueScope: a Value seen by ctemplate as a dictionary.
//
// One scope of the chain that a template reads names from: a lookup tries
// this scope, then the enclosing ones; a missing name prints as empty text.
//   {{#Key}}      a list repeats per element (the element is the scope), an
//                 object is entered once, a dict repeats per pair in byte
//                 order of the keys with the scope {key, value}, a true
//                 boolean or non-empty text shows once in the current scope.
//   {{#NOT_Key}}  shows once when Key is absent or its section would not show.
//   {{>NAME}}     runs block NAME with the value under NAME in this scope as
//                 its scope, or with the current scope when there is none.
// A value becomes a scope as follows: objects and dicts as they are, a list
// as {items: list}, anything else as {value: it} (so a list of texts prints
// each element with {{value}}).
//
// A scope borrows the Value it is made from, its parent and the block names;
// all must outlive it. Read-only, made per render: one render's scopes are
// used by one thread. The scopes of a section's elements are made one at a
// time, as ctemplate reaches each element, and each is gone once the next
// one is made.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include <ctemplate/template_dictionary_interface.h>

#include "webpages/value.h"

namespace webpages {

using BlockNames = std::set<std::string, std::less<>>;

class ValueScope final : public ctemplate::TemplateDictionaryInterface {
  struct Private {
    explicit Private() = default;
  };

 public:
  // The top scope of a render over `data`.
  static std::unique_ptr<ValueScope> Root(const Value& data, const BlockNames& blocks);
  // A scope made from `value`, inside `parent`.
  static std::unique_ptr<ValueScope> Child(const Value& value, const ValueScope& parent);

  // For this class's own in-place scopes; others use Root and Child.
  ValueScope(Private, const Value& value, const ValueScope* parent, const BlockNames& blocks);

  // The value under `name` here or in an enclosing scope, or null.
  const Value* Lookup(std::string_view name) const;

 protected:
  ctemplate::TemplateString GetValue(const ctemplate::TemplateString& variable) const override;
  bool IsHiddenSection(const ctemplate::TemplateString& name) const override;
  bool IsUnhiddenSection(const ctemplate::TemplateString& name) const override;
  bool IsHiddenTemplate(const ctemplate::TemplateString& name) const override;
  const char* GetIncludeTemplateName(const ctemplate::TemplateString& variable, int dictnum) const override;
  Iterator* CreateSectionIterator(const ctemplate::TemplateString& section) const override;
  Iterator* CreateTemplateIterator(const ctemplate::TemplateString& section) const override;
  void DumpToString(std::string* out, int level) const override;

 private:
  class ChildIterator;

  Value scope_;  // the value as an object or dict (cheap: shares its data)
  const ValueScope* parent_;
  const BlockNames& blocks_;
};

}  // namespace webpages
