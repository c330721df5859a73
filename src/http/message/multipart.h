// multipart/form-data bodies.
//
// Parts view into the request body, which must outlive them: the body is
// held once in memory and never copied part by part. Errors are values
// (no boundary, malformed or truncated body).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/base/error.h"
#include "http/message/message.h"

namespace http {

struct MultipartPart {
  std::string name;                     // from Content-Disposition
  std::optional<std::string> filename;  // present for file parts
  std::string content_type;
  std::string_view content;
};

// Parses the body of `req` (whose Content-Type must be multipart/form-data
// with a boundary).
helpers::Result<std::vector<MultipartPart>> ParseMultipart(const Request& req);

}  // namespace http
