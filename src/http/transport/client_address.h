// Client addresses: the TCP peer's, or, behind a trusted reverse proxy, the
// one the proxy reports in X-Forwarded-For.
//
// TrustedProxies is parsed once at start-up from a list of IP addresses and
// CIDR networks (IPv4 or IPv6) separated by commas or blanks, and is then
// immutable: safe from many threads at once. Parse errors are values that
// name the entry. Addresses come out in their canonical text (IPv4-mapped
// IPv6 addresses as plain IPv4), so that one client has one spelling.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/base/error.h"
#include "http/message/message.h"

namespace http {

// An IP address as 16 bytes; IPv4 as IPv4-mapped IPv6.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};

  // A numeric IPv4 or IPv6 address; nullopt for anything else.
  static std::optional<IpAddress> Parse(std::string_view text);
  bool IsV4() const;
  std::string ToString() const;
  bool operator==(const IpAddress&) const = default;
};

class TrustedProxies {
 public:
  TrustedProxies() = default;  // trusts nobody
  static helpers::Result<TrustedProxies> Parse(std::string_view list);

  bool empty() const { return networks_.empty(); }
  bool Contains(const IpAddress& address) const;

  // The client behind a connection from `peer`. From a trusted proxy: the
  // nearest address in the X-Forwarded-For headers of `headers` that is
  // not itself a trusted proxy, read from the right (the proxies' end);
  // the list stops at an entry that is not an address. From anyone else
  // the header means nothing and the peer is the client.
  std::string ClientOf(const IpAddress& peer, const Headers& headers) const;

 private:
  struct Network {
    IpAddress base;
    int prefix_bits = 128;  // of the 16-byte form
  };
  std::vector<Network> networks_;
};

}  // namespace http
