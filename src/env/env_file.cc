/*
 * Turns the text of an environment file into assignments and applies them to the process.
 * LoadEnvFile reads the whole file, and ParseEnvText cuts it into lines and feeds them in order to
 * one Parser, which isolates the name and passes the rest to parseValue. The Parser's map is both
 * the result and the source for references, so a line sees just what the lines above it assigned.
 * setenv runs after the whole text has parsed, so a syntax error leaves the environment untouched.
 */
#include "env/env_file.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include "helpers/base/ascii.h"
#include "helpers/base/files.h"
#include "helpers/base/text.h"
#include "helpers/base/utf8.h"

namespace env {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool isNameChar(char c) { return helpers::IsAsciiAlnum(c) || c == '_' || c == '.'; }

// Narrower than isNameChar: a lower-case letter or a dot ends a reference, so `$DBname` looks up
// `DB` and then appends `name`.
bool isReferenceChar(char c) { return (c >= 'A' && c <= 'Z') || helpers::IsAsciiDigit(c) || c == '_'; }

std::string_view trimLeft(std::string_view s) { return helpers::TrimLeft(s, isBlank); }

std::string_view trimBlanks(std::string_view s) { return helpers::Trim(s, isBlank); }

// `s` as a Go-style double-quoted literal.
std::string quoteLiteral(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  auto hexByte = [&](const char* prefix, unsigned v) {
    out += prefix;
    out += kHex[(v >> 4) & 0xF];
    out += kHex[v & 0xF];
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t code = 0;
      const std::size_t len = helpers::Utf8SequenceLength(s.substr(i), &code);
      // Length 0 means that no valid sequence starts here. One byte is escaped and skipped, so a
      // valid character right after it is still recognised.
      if (len == 0) {
        hexByte("\\x", c);
        ++i;
      } else {
        if (code <= 0x9F) {
          hexByte("\\u00", code);
        } else {
          out.append(s.substr(i, len));
        }
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          hexByte("\\x", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

// The character at the start of `s`: a whole UTF-8 sequence, or one byte.
std::string_view firstCharacter(std::string_view s) {
  const std::size_t len = helpers::Utf8SequenceLength(s);
  return s.substr(0, len == 0 ? 1 : len);
}

helpers::Error unexpectedCharacter(std::string_view character, std::string_view near) {
  return helpers::Error::Msg("unexpected character " + quoteLiteral(character) + " in variable name near " +
                             quoteLiteral(near));
}

helpers::Error unterminatedValue(std::string_view value) {
  return helpers::Error::Msg("unterminated quoted value " + std::string(value));
}

// Replaces references to earlier names in `text`. "\$" keeps a reference as
// written. In a double-quoted value the other backslash escapes apply too.
std::string expandValue(std::string_view text, const Values& earlier, bool double_quoted) {
  // One pass from left to right. Looked-up values go straight to the output and are not scanned
  // again, so a `$` inside an earlier value stays as it is.
  std::string out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto lookup = [&](std::string_view name) {
    auto it = earlier.find(name);
    if (it != earlier.end()) out += it->second;
  };
  while (i < n) {
    const char c = text[i];
    // A backslash that ends the text has nothing to escape and falls through to be copied.
    if (c == '\\' && i + 1 < n) {
      const char next = text[i + 1];
      if (next == '$') {
        out += '$';
      } else if (double_quoted) {
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
      } else {
        // Emits the backslash alone and looks at the next character again. In an unquoted `\\$A`
        // the second backslash therefore still protects the dollar, and the result is `\$A`.
        out += c;
        ++i;
        continue;
      }
      i += 2;
      continue;
    }
    if (c == '$') {
      if (i + 1 < n && text[i + 1] == '{') {
        std::size_t j = i + 2;
        while (j < n && isReferenceChar(text[j])) ++j;
        // `${}`, `${a}` and an unclosed `${A` fail this test; the `$` is then copied as text and
        // scanning resumes at the brace.
        if (j > i + 2 && j < n && text[j] == '}') {
          lookup(text.substr(i + 2, j - i - 2));
          i = j + 1;
          continue;
        }
      } else {
        std::size_t j = i + 1;
        while (j < n && isReferenceChar(text[j])) ++j;
        if (j > i + 1) {
          lookup(text.substr(i + 1, j - i - 1));
          i = j;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// The value after the separator, as written on the line.
helpers::Result<std::string> parseValue(std::string_view raw, const Values& earlier) {
  const std::string_view lead = trimLeft(raw);
  if (!lead.empty() && lead[0] == '\'') {
    const std::size_t close = lead.find('\'', 1);
    if (close == std::string_view::npos) return unterminatedValue(lead);
    return std::string(lead.substr(1, close - 1));
  }
  if (!lead.empty() && lead[0] == '"') {
    // A backslash skips the character after it, so an escaped quote doesn't close the value. The
    // skip can pass the end: `"a\"` has four characters and j goes 1, 2, 4, which the `>=` test
    // below reports as unterminated.
    std::size_t j = 1;
    while (j < lead.size() && lead[j] != '"') j += lead[j] == '\\' ? 2 : 1;
    if (j >= lead.size()) return unterminatedValue(lead);
    return expandValue(lead.substr(1, j - 1), earlier, true);
  }
  // Starts from `raw`, not `lead`, because the blank before a `#` decides whether it opens a
  // comment: `A= #x` gives an empty value, while `A=#x` gives `#x`.
  std::string_view value = raw;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '#' && isBlank(raw[i - 1])) {
      value = raw.substr(0, i);
      break;
    }
  }
  // Trimming comes before expansion, so blanks at the edges of a referenced value survive.
  return expandValue(trimBlanks(value), earlier, false);
}

// Strips a leading "export" followed by blanks, unless "export" is itself
// the name being assigned.
std::string_view withoutExport(std::string_view s) {
  constexpr std::string_view kExport = "export";
  // The length test comes first because it keeps the index of the following character in range.
  // That character must be blank, so `exported=1` assigns `exported`.
  if (s.size() <= kExport.size() || s.substr(0, kExport.size()) != kExport || !isBlank(s[kExport.size()])) {
    return s;
  }
  const std::string_view rest = trimLeft(s.substr(kExport.size()));
  if (rest.empty() || rest[0] == '=' || rest[0] == ':') return s;
  return rest;
}

// Holds the values by name for lookups, and the names in order of first appearance, which the
// sorted map can't give. Each name in order_ has an entry in values_, so the at() in Assignments
// finds it.
class Parser {
 public:
  helpers::Error Line(std::string_view line) {
    std::string_view s = trimLeft(line);
    if (s.empty() || s[0] == '#') return {};
    s = withoutExport(s);

    std::size_t name_end = 0;
    while (name_end < s.size() && isNameChar(s[name_end])) ++name_end;
    std::size_t sep = name_end;
    while (sep < s.size() && isBlank(s[sep])) ++sep;
    if (name_end == 0) return unexpectedCharacter(firstCharacter(s), s);
    // Must precede the separator test, which reads s[sep].
    if (sep == s.size()) return unexpectedCharacter("\n", s);
    if (s[sep] != '=' && s[sep] != ':') return unexpectedCharacter(firstCharacter(s.substr(sep)), s);

    // The value is parsed before the name is stored, so after `A=1` the line `A=${A}x` gives `1x`.
    helpers::Result<std::string> value = parseValue(s.substr(sep + 1), values_);
    if (!value.ok()) return value.err;
    std::string name(s.substr(0, name_end));
    auto [it, inserted] = values_.insert_or_assign(name, std::move(value.value));
    // A repeated name keeps its first place: `A=1`, `B=2`, `A=3` yields A=3, then B=2.
    if (inserted) order_.push_back(std::move(name));
    return {};
  }

  std::vector<Assignment> Assignments() const {
    std::vector<Assignment> out;
    out.reserve(order_.size());
    for (const std::string& name : order_) out.push_back({name, values_.at(name)});
    return out;
  }

 private:
  Values values_;
  std::vector<std::string> order_;
};

}  // namespace

helpers::Result<std::vector<Assignment>> ParseEnvText(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  Parser parser;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (helpers::Error e = parser.Line(line)) return e;
    // Steps over the line feed; after a last line without one, pos passes the size and ends the
    // loop.
    pos = end + 1;
  }
  return parser.Assignments();
}

helpers::Error LoadEnvFile(const std::string& path) {
  helpers::Result<std::string> text = helpers::ReadWholeFile(path);
  if (!text.ok()) return text.err;
  helpers::Result<std::vector<Assignment>> parsed = ParseEnvText(text.value);
  if (!parsed.ok()) return parsed.err;
  for (const Assignment& a : parsed.value) {
    // overwrite = 0: a name already present keeps its value, even an empty one.
    if (::setenv(a.name.c_str(), a.value.c_str(), 0) != 0) {
      return helpers::OsError("setenv", a.name, errno);
    }
  }
  return {};
}

}  // namespace env
