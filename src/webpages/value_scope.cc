/*
 * Answers ctemplate's questions about names from a tree of Values. For a section, ctemplate first
 * asks IsHiddenSection and then takes child scopes from CreateSectionIterator; for an include,
 * GetIncludeTemplateName gives the block and CreateTemplateIterator its scope. Each child points
 * back to its parent, which is the chain that Lookup climbs, and the same block names are handed
 * down to every child.
 */
#include "webpages/value_scope.h"

#include <utility>
#include <vector>

namespace webpages {
namespace {

constexpr std::string_view kNotPrefix = "NOT_";

std::string_view view(const ctemplate::TemplateString& s) { return {s.data(), s.size()}; }

// The value as something names can be looked up in.
Value asScope(const Value& v) {
  // The result shares the list or map data of `v`, so wrapping a long list does not copy its
  // elements.
  switch (v.kind()) {
    case Value::Kind::kObject:
    case Value::Kind::kDict: return v;
    case Value::Kind::kList: return Value::Object({{"items", v}});
    default: return Value::Object({{"value", v}});
  }
}

}  // namespace

// The child scopes of one section or include, made one at a time: each is
// built when ctemplate asks for it, in a slot of the iterator, and replaced
// by the next (ctemplate expands a child fully before asking for the next).
// ctemplate deletes the iterator once the children have been expanded.
class ValueScope::ChildIterator final : public Iterator {
 public:
  // No children.
  explicit ChildIterator(const ValueScope& parent) : parent_(parent) {}
  // One child made from `value`.
  ChildIterator(const ValueScope& parent, const Value& value) : parent_(parent), one_(&value) {}
  // A child per element of `items`.
  ChildIterator(const ValueScope& parent, const Value::Items& items)
      : parent_(parent), item_(items.begin()), items_end_(items.end()) {}
  // A child {key, value} per pair of `pairs`.
  ChildIterator(const ValueScope& parent, const Value::Fields& pairs)
      : parent_(parent), pair_(pairs.begin()), pairs_end_(pairs.end()) {}

  // A constructor fills one of the three sources. The iterators of the others stay
  // value-initialized and compare equal, so they count as used up.
  bool HasNext() const override { return one_ != nullptr || item_ != items_end_ || pair_ != pairs_end_; }

  // Call it only while HasNext is true, since otherwise it would read past the end of the pairs.
  // The reference it returns lasts until the next call.
  const TemplateDictionaryInterface& Next() override {
    if (one_ != nullptr) {
      // Clearing one_ while reading it makes HasNext false after this single child.
      make(*std::exchange(one_, nullptr));
    } else if (item_ != items_end_) {
      make(*item_++);
    } else {
      const auto& [key, value] = *pair_++;
      // A pair "en" with the text "English" becomes a scope where {{key}} prints "en" and
      // {{value}} prints "English".
      pair_scope_ = Value::Object({{"key", Value::Text(key)}, {"value", value}});
      make(pair_scope_);
    }
    return *current_;
  }

 private:
  void make(const Value& value) {
    current_.reset();
    // The new scope is built in place because a ValueScope has a reference member and cannot be
    // assigned.
    current_.emplace(Private(), value, &parent_, parent_.blocks_);
  }

  const ValueScope& parent_;
  const Value* one_ = nullptr;
  Value::Items::const_iterator item_{}, items_end_{};
  Value::Fields::const_iterator pair_{}, pairs_end_{};
  Value pair_scope_;
  std::optional<ValueScope> current_;
};

ValueScope::ValueScope(Private, const Value& value, const ValueScope* parent, const BlockNames& blocks)
    : scope_(asScope(value)), parent_(parent), blocks_(blocks) {}

std::unique_ptr<ValueScope> ValueScope::Root(const Value& data, const BlockNames& blocks) {
  return std::unique_ptr<ValueScope>(new ValueScope(Private(), data, nullptr, blocks));
}

std::unique_ptr<ValueScope> ValueScope::Child(const Value& value, const ValueScope& parent) {
  return std::unique_ptr<ValueScope>(new ValueScope(Private(), value, &parent, parent.blocks_));
}

// The nearest scope wins. A name found with a null value also ends the search, so it hides the
// same name further out.
const Value* ValueScope::Lookup(std::string_view name) const {
  for (const ValueScope* s = this; s != nullptr; s = s->parent_) {
    if (const Value* v = s->scope_.Find(name)) return v;
  }
  return nullptr;
}

// The returned string points into the Value's own text without a copy, so the data must stay alive
// while ctemplate uses it. Null values, lists, objects and dicts print as empty text.
ctemplate::TemplateString ValueScope::GetValue(const ctemplate::TemplateString& variable) const {
  const Value* v = Lookup(view(variable));
  if (v == nullptr) return ctemplate::TemplateString("", 0);
  switch (v->kind()) {
    case Value::Kind::kText:
    case Value::Kind::kHtml: return ctemplate::TemplateString(v->text().data(), v->text().size());
    case Value::Kind::kBool: return ctemplate::TemplateString(v->truth() ? "true" : "false");
    default: return ctemplate::TemplateString("", 0);
  }
}

bool ValueScope::IsHiddenSection(const ctemplate::TemplateString& name) const {
  std::string_view n = view(name);
  // The full name is tried first, so a field really called "NOT_x" wins over the negation of "x".
  if (const Value* v = Lookup(n)) return !v->truth();
  if (n.starts_with(kNotPrefix)) {
    // With an empty list under "Items", truth() is false and the section "NOT_Items" shows; with
    // one element it is hidden.
    const Value* negated = Lookup(n.substr(kNotPrefix.size()));
    return negated != nullptr && negated->truth();
  }
  return true;
}

bool ValueScope::IsUnhiddenSection(const ctemplate::TemplateString& /*name*/) const { return false; }

bool ValueScope::IsHiddenTemplate(const ctemplate::TemplateString& /*name*/) const { return false; }

// The pointer belongs to the string in blocks_, which has to outlive the expansion. The index is
// ignored because all children of an include run the same block.
const char* ValueScope::GetIncludeTemplateName(const ctemplate::TemplateString& variable,
                                               int /*dictnum*/) const {
  auto it = blocks_.find(view(variable));
  return it == blocks_.end() ? nullptr : it->c_str();
}

ctemplate::TemplateDictionaryInterface::Iterator* ValueScope::CreateSectionIterator(
    const ctemplate::TemplateString& section) const {
  const Value* v = Lookup(view(section));
  if (v != nullptr) {
    switch (v->kind()) {
      case Value::Kind::kList: return new ChildIterator(*this, v->items());
      case Value::Kind::kObject: return new ChildIterator(*this, *v);
      case Value::Kind::kDict: return new ChildIterator(*this, v->fields());
      default:  // a boolean or a text: shown once in this scope
        break;
    }
  }
  // ctemplate expands a visible section without children once in the current scope, which suits
  // booleans, texts and NOT_ names. An empty list must therefore be stopped earlier, by
  // IsHiddenSection.
  return new ChildIterator(*this);
}

ctemplate::TemplateDictionaryInterface::Iterator* ValueScope::CreateTemplateIterator(
    const ctemplate::TemplateString& section) const {
  // This looks in the scope itself and does not climb to the parents as Lookup does. A list makes
  // one child with "items" here, where a section would repeat per element.
  if (const Value* v = scope_.Find(view(section))) return new ChildIterator(*this, *v);
  return new ChildIterator(*this);
}

// Prints the fields of this scope without its parents. A value other than text appears as the
// number of its kind, so a list prints as "<4>".
void ValueScope::DumpToString(std::string* out, int level) const {
  scope_.ForEachField([&](std::string_view key, const Value& value) {
    out->append(static_cast<std::size_t>(level * ctemplate::kIndent), ' ');
    out->append(key).append(": ");
    if (value.kind() == Value::Kind::kText || value.kind() == Value::Kind::kHtml) {
      out->append(value.text());
    } else {
      out->append("<").append(std::to_string(static_cast<int>(value.kind()))).append(">");
    }
    out->push_back('\n');
  });
}

}  // namespace webpages
