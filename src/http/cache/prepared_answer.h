// PreparedAnswer: a finished answer made ready to be served many times.
//
// Prepare takes a handler's Response and, for a 200, gives it a strong
// ETag (unless it has one) and, for a text type, gzip and brotli forms
// made now, once. Deliver then answers one request from it: the coding the
// client accepts, Vary: Accept-Encoding for text, the ETag of that coding,
// and 304 with no body when the request's validators match (ETag, and
// Last-Modified when the answer has one). Deliver copies only headers;
// bodies are shared.
//
// A PreparedAnswer is immutable once made and safe to read from many
// threads at once.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "http/cache/encoding.h"
#include "http/message/message.h"

namespace http {

struct PrepareOptions {
  int gzip_level = 6;
  int brotli_quality = 5;
};

struct PreparedAnswer {
  struct Form {
    Coding coding = Coding::kIdentity;
    helpers::Body body;
    std::string etag;  // empty for answers other than 200
  };

  int status = 200;
  Headers headers;          // without ETag, Content-Encoding and Vary: Accept-Encoding
  std::vector<Form> forms;  // the identity first
  bool text = false;        // a compressible type: answers say Vary: Accept-Encoding
  std::optional<std::time_t> last_modified;

  // The bytes held, bodies and headers together.
  std::size_t Bytes() const;
};

PreparedAnswer Prepare(Response res, const PrepareOptions& options);
// As Prepare, without the coded forms: the identity alone, its tag and
// whether the type is text. AddCodings then gives it the coded forms.
PreparedAnswer PrepareUncoded(Response res);
void AddCodings(PreparedAnswer& answer, const PrepareOptions& options);
// As Prepare, with only the coded form that Deliver would give `req`: for
// an answer served once, so that nothing is compressed in vain.
PreparedAnswer PrepareFor(const Request& req, Response res, const PrepareOptions& options);
void Deliver(const Request& req, const PreparedAnswer& answer, Response& res);

}  // namespace http
