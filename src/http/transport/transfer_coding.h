// Transfer codings of a request: whether its body's framing can be trusted.
//
// A request body is delimited either by Content-Length or by the chunked
// coding, which must then be the last of the codings listed in
// Transfer-Encoding: a list that ends in anything else leaves the body's
// end unknown, and a server that guessed would read the rest of the body as
// the next request. The only coding this server decodes is chunked.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace http {

// The status to refuse a request head with for its transfer codings, or 0
// when its framing is sound: 400 when Transfer-Encoding is present but its
// last coding is not chunked, chunked is listed twice, the list is empty,
// the request also has a Content-Length, or the request is HTTP/1.0
// (which has no transfer codings); 501 when chunked comes last but another
// coding is listed before it. Names compare without regard to letter case;
// chunked takes no parameters ("chunked;x=1" is another coding); every
// Transfer-Encoding field of `headers` counts, in order.
int TransferCodingRefusal(const std::vector<std::pair<std::string, std::string>>& headers, bool http10);

}  // namespace http
