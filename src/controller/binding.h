// Binding request bodies to records, by the request's media type.
//
// application/json binds by the records' JSON keys (helpers::BindJson: keys
// matched without regard to letter case, unknown keys ignored, an empty body
// fails with "EOF"). application/x-www-form-urlencoded and
// multipart/form-data bind each field by its form key, from the record's
// field table (helpers/records/record_fields.h: "Title", "Body", ...); an
// exact key wins over one that differs only in letter case, and the first
// of repeated keys counts. Any
// other media type fails. Absent keys leave fields as they were; nothing is
// validated. Errors are values; pure functions, thread-safe.
#pragma once

#include "helpers/base/error.h"
#include "helpers/records/records.h"
#include "http/message/message.h"

namespace controller {

helpers::Error Bind(const http::Request& req, helpers::Credentials& out);
helpers::Error Bind(const http::Request& req, helpers::Document& out);
helpers::Error Bind(const http::Request& req, helpers::Asset& out);
helpers::Error Bind(const http::Request& req, helpers::MenuLinkPair& out);
helpers::Error Bind(const http::Request& req, helpers::NavBarItem& out);
helpers::Error Bind(const http::Request& req, helpers::TableData& out);
helpers::Error Bind(const http::Request& req, helpers::AdminPage& out);  // JSON only carries Tables

// The upload form, which must be multipart/form-data: "title" becomes Title,
// "description" Desc, and the file part "file" (a part with a non-empty
// file name) File, whose content views `req.body`; `req` must outlive
// `out`. A missing file part leaves File empty; a missing text part leaves
// its field empty.
helpers::Error BindUpload(const http::Request& req, helpers::Image& out);

}  // namespace controller
