/*
 * Writes an Atom feed as one string and derives stable entry ids. WriteAtomFeed puts out the
 * feed's own fields, then the entries in the order given, through two helpers that append to a
 * shared output string and escape its text and addresses. It doesn't call EntryUrn: the caller
 * makes the ids beforehand and stores them in the entries.
 */
#include "webpages/atom_feed.h"

#include <openssl/sha.h>

#include <array>
#include <cstdint>

#include "helpers/base/ascii.h"
#include "webpages/xml_text.h"

namespace webpages {
namespace {

// The namespace of name-based entry ids; fixed forever, so that ids stay.
constexpr std::array<std::uint8_t, 16> kEntryNamespace = {0x6f, 0x2a, 0x1c, 0x5e, 0x93, 0x4b, 0x4d, 0x0a,
                                                          0xb1, 0x7e, 0x2c, 0x58, 0x0d, 0x9f, 0x3e, 0x61};

// 8-4-4-4-12 hexadecimal digits, in lower case.
bool IsUuid(std::string_view text) {
  // 32 digits and 4 dashes. With the length settled here, the fixed dash positions below are all
  // in range.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // A digit that lower-casing would change is refused, so "A" fails where "a" passes.
    if (dash ? text[i] != '-'
             : !(helpers::IsAsciiHexDigit(text[i]) && helpers::LowerAscii(text[i]) == text[i]))
      return false;
  }
  return true;
}

// Only `text` is escaped; `name` is written as it stands and must be a valid element name.
void Element(std::string& out, std::string_view indent, std::string_view name, std::string_view text) {
  out += indent;
  out += '<';
  out += name;
  out += '>';
  AppendXmlText(out, text);
  out += "</";
  out += name;
  out += ">\n";
}

// `rel` and `type` go out unescaped, so pass fixed literals; `href` is escaped, which keeps an "&"
// in an address well-formed. An empty `type` leaves the attribute out.
void Link(std::string& out, std::string_view indent, std::string_view rel, std::string_view type,
          std::string_view href) {
  out += indent;
  out += "<link rel=\"";
  out += rel;
  out += '"';
  if (!type.empty()) {
    out += " type=\"";
    out += type;
    out += '"';
  }
  out += " href=\"";
  AppendXmlText(out, href);
  out += "\"/>\n";
}

}  // namespace

std::string EntryUrn(std::string_view ident) {
  std::string lower(ident);
  for (char& c : lower) c = helpers::LowerAscii(c);
  if (IsUuid(lower)) return "urn:uuid:" + lower;

  // Hashes the identifier as given, not `lower`: identifiers that differ only in case get
  // different ids, unless they are UUIDs. Changing the namespace or this order of bytes would
  // change published ids, and feed readers would show old posts as new.
  std::string name(reinterpret_cast<const char*>(kEntryNamespace.data()), kEntryNamespace.size());
  name.append(ident);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  // Keeps the low four bits and sets the high four to 5: 0xAB becomes 0x5B.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
  // Keeps the low six bits and sets the top two to binary 10: 0xFF becomes 0xBF.
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string urn = "urn:uuid:";
  // Uses the first 16 of SHA-1's 20 bytes. Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12
  // grouping.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) urn += '-';
    urn += kHex[digest[i] >> 4];
    urn += kHex[digest[i] & 0x0F];
  }
  return urn;
}

std::string WriteAtomFeed(const AtomFeed& feed) {
  std::size_t size = 1024;
  for (const AtomEntry& e : feed.entries) {
    // An estimate to spare reallocations, with 512 for tags and short fields and an eighth of the
    // content for escaping: 8000 bytes of content count as 9000. Too low a guess costs only time.
    size += 512 + e.title.size() + e.summary.size() + e.content.size() + e.content.size() / 8;
  }
  std::string out;
  out.reserve(size);
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out += "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
  Element(out, "  ", "id", feed.id);
  Element(out, "  ", "title", feed.title);
  Element(out, "  ", "updated", feed.updated);
  Link(out, "  ", "self", "application/atom+xml", feed.self_link);
  Link(out, "  ", "alternate", "text/html", feed.site_link);
  out += "  <author>\n";
  Element(out, "    ", "name", feed.title);
  out += "  </author>\n";
  for (const AtomEntry& e : feed.entries) {
    out += "  <entry>\n";
    Element(out, "    ", "id", e.id);
    out += "    <title type=\"text\">";
    AppendXmlText(out, e.title);
    out += "</title>\n";
    Link(out, "    ", "alternate", "text/html", e.link);
    Element(out, "    ", "updated", e.updated);
    out += "    <summary type=\"text\">";
    AppendXmlText(out, e.summary);
    out += "</summary>\n";
    out += "    <content type=\"html\">";
    // The HTML is escaped as text, so a reader unescapes it once to get the markup back.
    AppendXmlText(out, e.content);
    out += "</content>\n";
    out += "  </entry>\n";
  }
  out += "</feed>\n";
  return out;
}

}  // namespace webpages
