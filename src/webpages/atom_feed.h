// The Atom 1.0 document of the site's feed, written in code.
//
// Every text goes through AppendXmlText, so titles and bodies holding
// markup, control characters or broken UTF-8 still give a well-formed
// document. The caller supplies absolute links and RFC 3339 times; the
// rendered post goes out as escaped HTML (content type="html").
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webpages {

struct AtomEntry {
  std::string id;  // an IRI, e.g. from EntryUrn
  std::string title;
  std::string link;     // absolute address of the post's page
  std::string updated;  // RFC 3339
  std::string summary;  // plain text
  std::string content;  // HTML
};

struct AtomFeed {
  std::string id;
  std::string title;      // also the author's name
  std::string site_link;  // rel="alternate"
  std::string self_link;  // rel="self"
  std::string updated;    // RFC 3339
  std::vector<AtomEntry> entries;
};

std::string WriteAtomFeed(const AtomFeed& feed);

// A stable "urn:uuid:" for a post identifier: the identifier itself when it
// is a UUID (in lower case), otherwise the name-based (version 5, SHA-1)
// UUID of the identifier's text, so that any identifier keeps one id.
std::string EntryUrn(std::string_view ident);

}  // namespace webpages
