#include "http/cache/prepared_answer.h"

#include "http/message/validators.h"

namespace http {

namespace {

// Smaller bodies gain too little from a coding to be worth it.
constexpr std::size_t kMinCodedSize = 256;

// The tag of a coded form: the identity's tag with the coding's name, so
// each form has a tag of its own.
std::string codedTag(const std::string& tag, Coding coding) {
  if (tag.size() < 2 || tag.back() != '"') return tag;
  return tag.substr(0, tag.size() - 1) + "-" + std::string(CodingName(coding)) + "\"";
}

}  // namespace

std::size_t PreparedAnswer::Bytes() const {
  std::size_t n = sizeof(*this);
  for (const auto& [name, value] : headers) n += name.size() + value.size() + 2 * sizeof(std::string);
  for (const Form& f : forms) n += sizeof(Form) + f.body.size() + f.etag.size();
  return n;
}

namespace {

using Form = PreparedAnswer::Form;

// The coded form of the identity, if the coding makes it smaller.
std::optional<Form> encoded(const Form& identity, Coding coding, const PrepareOptions& options) {
  std::optional<std::string> bytes = coding == Coding::kBrotli
                                         ? BrotliEncode(identity.body, options.brotli_quality)
                                         : GzipEncode(identity.body, options.gzip_level);
  if (!bytes || bytes->size() >= identity.body.size()) return std::nullopt;
  return Form{coding, helpers::Body::Owned(std::move(*bytes)), codedTag(identity.etag, coding)};
}

// Everything but the coded forms.
PreparedAnswer prepareIdentity(Response& res) {
  PreparedAnswer out;
  out.status = res.status;
  Form identity;
  identity.body = std::move(res.body);
  if (res.status == 200) {
    if (std::optional<std::string_view> tag = res.Header("ETag")) {
      identity.etag = std::string(*tag);
    } else {
      identity.etag = ContentTag(identity.body);
    }
    if (std::optional<std::string_view> modified = res.Header("Last-Modified")) {
      out.last_modified = ParseHttpDate(*modified);
    }
  }
  res.RemoveHeader("ETag");
  std::optional<std::string_view> type = res.Header("Content-Type");
  out.text = res.status == 200 && type && IsCompressibleType(*type) && !res.Header("Content-Encoding");
  out.forms.push_back(std::move(identity));
  out.headers = std::move(res.headers);
  return out;
}

bool codable(const PreparedAnswer& answer) {
  return answer.text && answer.forms.front().body.size() >= kMinCodedSize;
}

}  // namespace

PreparedAnswer Prepare(Response res, const PrepareOptions& options) {
  PreparedAnswer out = prepareIdentity(res);
  AddCodings(out, options);
  return out;
}

PreparedAnswer PrepareUncoded(Response res) { return prepareIdentity(res); }

void AddCodings(PreparedAnswer& answer, const PrepareOptions& options) {
  if (!codable(answer)) return;
  for (Coding coding : {Coding::kBrotli, Coding::kGzip}) {
    if (std::optional<Form> form = encoded(answer.forms.front(), coding, options))
      answer.forms.push_back(std::move(*form));
  }
}

PreparedAnswer PrepareFor(const Request& req, Response res, const PrepareOptions& options) {
  PreparedAnswer out = prepareIdentity(res);
  if (!codable(out)) return out;
  const std::optional<std::string_view> accept = req.Header("Accept-Encoding");
  // The client's first choice, as if every form existed; should that
  // coding not make the body smaller, its choice among the rest.
  const Coding first = ChooseCoding(accept, true, true);
  if (first == Coding::kIdentity) return out;
  if (std::optional<Form> form = encoded(out.forms.front(), first, options)) {
    out.forms.push_back(std::move(*form));
    return out;
  }
  const Coding other = first == Coding::kBrotli ? Coding::kGzip : Coding::kBrotli;
  if (ChooseCoding(accept, other == Coding::kGzip, other == Coding::kBrotli) == other) {
    if (std::optional<Form> form = encoded(out.forms.front(), other, options))
      out.forms.push_back(std::move(*form));
  }
  return out;
}

void Deliver(const Request& req, const PreparedAnswer& answer, Response& res) {
  bool have_gzip = false;
  bool have_brotli = false;
  for (const PreparedAnswer::Form& f : answer.forms) {
    have_gzip |= f.coding == Coding::kGzip;
    have_brotli |= f.coding == Coding::kBrotli;
  }
  const Coding coding = ChooseCoding(req.Header("Accept-Encoding"), have_gzip, have_brotli);
  const PreparedAnswer::Form* form = &answer.forms.front();
  for (const PreparedAnswer::Form& f : answer.forms) {
    if (f.coding == coding) form = &f;
  }

  res.status = answer.status;
  res.headers = answer.headers;
  res.body = form->body;
  if (answer.text) res.AddToList("Vary", "Accept-Encoding");
  if (form->etag.empty()) return;
  res.SetHeader("ETag", form->etag);
  if (form->coding != Coding::kIdentity)
    res.SetHeader("Content-Encoding", std::string(CodingName(form->coding)));
  if (NotModified(req, form->etag, answer.last_modified)) {
    res.status = 304;
    res.body = helpers::Body();
    res.RemoveHeader("Content-Type");
    res.RemoveHeader("Content-Encoding");
  }
}

}  // namespace http
