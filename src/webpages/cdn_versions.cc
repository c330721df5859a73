/*
 * Stamp walks a text from left to right, copies it through and adds a version behind the cdn URLs
 * it can resolve. VersionOf supplies the version and keeps it per name in versions_, so a name met
 * in several texts is opened once per CdnVersions object.
 */
#include "webpages/cdn_versions.h"

#include "helpers/base/ascii.h"
#include "helpers/base/content_hash.h"

namespace webpages {

namespace {

constexpr std::size_t kVersionLength = 16;  // hex digits of the content's SHA-256

bool isNameChar(char c) { return helpers::IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_'; }

}  // namespace

const std::string& CdnVersions::VersionOf(const std::string& name) {
  auto found = versions_.find(name);
  if (found != versions_.end()) return found->second;
  std::string version;
  helpers::Result<std::unique_ptr<File>> file = files_.Open("cdn/" + name);
  if (file.ok()) {
    // A hash known in advance spares reading the file (and, at start-up,
    // loading the bytes and the digest code before any request needs them).
    if (std::optional<std::string_view> known = file.value->Sha256()) {
      version = std::string(known->substr(0, kVersionLength));
    } else if (helpers::Result<helpers::Body> bytes = file.value->ReadAll(); bytes.ok()) {
      version = helpers::ContentHash(bytes.value, kVersionLength);
    }
  }
  // An empty version is stored as well, so a name that failed to open or read is not tried again.
  // The returned reference stays good because std::map does not move its nodes on later inserts.
  return versions_.emplace(name, std::move(version)).first->second;
}

std::string CdnVersions::Stamp(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t at = 0;
  while (true) {
    const std::size_t hit = text.find(kCdnPrefix, at);
    if (hit == std::string_view::npos) break;
    std::size_t end = hit + kCdnPrefix.size();
    while (end < text.size() && isNameChar(text[end])) ++end;
    // This copy ends right behind the name, so the version can simply be appended:
    // "/api/v1/cdn/a.css" is copied whole and then gets "?v=" and its hash.
    out.append(text.substr(at, end - at));
    at = end;
    const std::string name(text.substr(hit + kCdnPrefix.size(), end - hit - kCdnPrefix.size()));
    const bool has_query = end < text.size() && text[end] == '?';
    if (name.empty() || has_query) continue;
    const std::string& version = VersionOf(name);
    if (!version.empty()) out.append("?v=").append(version);
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace webpages
