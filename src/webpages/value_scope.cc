#include "webpages/value_scope.h"

#include <utility>
#include <vector>

namespace webpages {
namespace {

constexpr std::string_view kNotPrefix = "NOT_";

std::string_view View(const ctemplate::TemplateString& s) { return {s.data(), s.size()}; }

// The value as something names can be looked up in.
Value AsScope(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kObject:
    case Value::Kind::kDict:
      return v;
    case Value::Kind::kList:
      return Value::Object({{"items", v}});
    default:
      return Value::Object({{"value", v}});
  }
}

}  // namespace

// Owns the child scopes of one section or include; ctemplate deletes it
// once the children have been expanded.
class ValueScope::ChildIterator final : public Iterator {
 public:
  explicit ChildIterator(std::vector<std::unique_ptr<ValueScope>> children)
      : children_(std::move(children)) {}
  bool HasNext() const override { return next_ < children_.size(); }
  const TemplateDictionaryInterface& Next() override { return *children_[next_++]; }

 private:
  std::vector<std::unique_ptr<ValueScope>> children_;
  std::size_t next_ = 0;
};

ValueScope::ValueScope(const Value& value, const ValueScope* parent, const BlockNames& blocks)
    : scope_(AsScope(value)), parent_(parent), blocks_(blocks) {}

std::unique_ptr<ValueScope> ValueScope::Root(const Value& data, const BlockNames& blocks) {
  return std::unique_ptr<ValueScope>(new ValueScope(data, nullptr, blocks));
}

std::unique_ptr<ValueScope> ValueScope::Child(const Value& value, const ValueScope& parent) {
  return std::unique_ptr<ValueScope>(new ValueScope(value, &parent, parent.blocks_));
}

const Value* ValueScope::Lookup(std::string_view name) const {
  for (const ValueScope* s = this; s != nullptr; s = s->parent_) {
    if (const Value* v = s->scope_.Find(name)) return v;
  }
  return nullptr;
}

ctemplate::TemplateString ValueScope::GetValue(const ctemplate::TemplateString& variable) const {
  const Value* v = Lookup(View(variable));
  if (v == nullptr) return ctemplate::TemplateString("", 0);
  switch (v->kind()) {
    case Value::Kind::kText:
    case Value::Kind::kHtml:
      return ctemplate::TemplateString(v->text().data(), v->text().size());
    case Value::Kind::kBool:
      return ctemplate::TemplateString(v->truth() ? "true" : "false");
    default:
      return ctemplate::TemplateString("", 0);
  }
}

bool ValueScope::IsHiddenSection(const ctemplate::TemplateString& name) const {
  std::string_view n = View(name);
  if (const Value* v = Lookup(n)) return !v->truth();
  if (n.starts_with(kNotPrefix)) {
    const Value* negated = Lookup(n.substr(kNotPrefix.size()));
    return negated != nullptr && negated->truth();
  }
  return true;
}

bool ValueScope::IsUnhiddenSection(const ctemplate::TemplateString& /*name*/) const { return false; }

bool ValueScope::IsHiddenTemplate(const ctemplate::TemplateString& /*name*/) const { return false; }

const char* ValueScope::GetIncludeTemplateName(const ctemplate::TemplateString& variable,
                                               int /*dictnum*/) const {
  auto it = blocks_.find(View(variable));
  return it == blocks_.end() ? nullptr : it->c_str();
}

ctemplate::TemplateDictionaryInterface::Iterator* ValueScope::CreateSectionIterator(
    const ctemplate::TemplateString& section) const {
  std::vector<std::unique_ptr<ValueScope>> children;
  const Value* v = Lookup(View(section));
  if (v != nullptr) {
    switch (v->kind()) {
      case Value::Kind::kList:
        children.reserve(v->items().size());
        for (const Value& item : v->items()) children.push_back(Child(item, *this));
        break;
      case Value::Kind::kObject:
        children.push_back(Child(*v, *this));
        break;
      case Value::Kind::kDict:
        children.reserve(v->fields().size());
        for (const auto& [key, value] : v->fields()) {
          children.push_back(Child(Value::Object({{"key", Value::Text(key)}, {"value", value}}), *this));
        }
        break;
      default:  // a boolean or a text: shown once in this scope
        break;
    }
  }
  return new ChildIterator(std::move(children));
}

ctemplate::TemplateDictionaryInterface::Iterator* ValueScope::CreateTemplateIterator(
    const ctemplate::TemplateString& section) const {
  std::vector<std::unique_ptr<ValueScope>> children;
  if (const Value* v = scope_.Find(View(section))) children.push_back(Child(*v, *this));
  return new ChildIterator(std::move(children));
}

void ValueScope::DumpToString(std::string* out, int level) const {
  for (const auto& [key, value] : scope_.fields()) {
    out->append(static_cast<std::size_t>(level * ctemplate::kIndent), ' ');
    out->append(key).append(": ");
    if (value.kind() == Value::Kind::kText || value.kind() == Value::Kind::kHtml) {
      out->append(value.text());
    } else {
      out->append("<").append(std::to_string(static_cast<int>(value.kind()))).append(">");
    }
    out->push_back('\n');
  }
}

}  // namespace webpages
