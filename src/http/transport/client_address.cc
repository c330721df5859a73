/*
 * Parses addresses and decides which one counts as the client of a connection. IPv4 is held in the
 * IPv4-mapped IPv6 form, so a single bitwise prefix comparison serves both families.
 * TrustedProxies::Parse turns the configured list into networks, Contains tests an address against
 * them, and ClientOf uses Contains to decide how far back along X-Forwarded-For it may go.
 */
#include "http/transport/client_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "helpers/base/ascii.h"
#include "helpers/base/text.h"

namespace http {

namespace {

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool SamePrefix(const IpAddress& a, const IpAddress& b, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  // Also keeps the index below in range: 128 bits make 16 whole bytes, and there is no byte 16.
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a.bytes[static_cast<std::size_t>(whole)] & mask) ==
         (b.bytes[static_cast<std::size_t>(whole)] & mask);
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminated string, which a view doesn't promise.
  const std::string z(text);
  IpAddress out;
  in_addr v4{};
  if (inet_pton(AF_INET, z.c_str(), &v4) == 1) {
    std::memcpy(out.bytes.data(), kV4MappedPrefix.data(), kV4MappedPrefix.size());
    // inet_pton already stores network byte order, so the four bytes are copied as they are.
    std::memcpy(out.bytes.data() + 12, &v4, 4);
    return out;
  }
  if (inet_pton(AF_INET6, z.c_str(), out.bytes.data()) == 1) return out;
  return std::nullopt;
}

bool IpAddress::IsV4() const {
  return std::memcmp(bytes.data(), kV4MappedPrefix.data(), kV4MappedPrefix.size()) == 0;
}

std::string IpAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsV4()) {
    inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  }
  return text;
}

helpers::Result<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies out;
  while (!list.empty()) {
    const std::size_t end = list.find_first_of(", \t");
    const std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    // Two separators in a row, as in ", ", leave an empty entry between them, which is not an
    // error.
    if (entry.empty()) continue;

    const auto bad = [&] {
      return helpers::Error::Msg("\"" + std::string(entry) +
                                 "\" is not an IP address or a network such as 10.0.0.0/8");
    };
    const std::size_t slash = entry.find('/');
    const auto address = IpAddress::Parse(entry.substr(0, slash));
    if (!address) return bad();
    // Without a slash, all 128 bits must match, which means one single address.
    Network network{*address, 128};
    if (slash != std::string_view::npos) {
      const std::string_view bits = entry.substr(slash + 1);
      const int most = address->IsV4() ? 32 : 128;
      int n = 0;
      // At most three digits keeps n at 999 or below, so the sum can't overflow.
      if (bits.empty() || bits.size() > 3) return bad();
      for (const char c : bits) {
        if (c < '0' || c > '9') return bad();
        n = n * 10 + (c - '0');
      }
      if (n > most) return bad();
      // An IPv4 length counts from after the 96 bits of the mapped prefix: /8 becomes 104.
      network.prefix_bits = address->IsV4() ? 96 + n : n;
    }
    out.networks_.push_back(network);
  }
  return out;
}

bool TrustedProxies::Contains(const IpAddress& address) const {
  for (const Network& network : networks_) {
    if (SamePrefix(network.base, address, network.prefix_bits)) return true;
  }
  return false;
}

std::string TrustedProxies::ClientOf(const IpAddress& peer, const Headers& headers) const {
  if (!Contains(peer)) return peer.ToString();
  // Every X-Forwarded-For header, in order, as one list.
  std::vector<std::string_view> hops;
  for (const auto& [name, value] : headers) {
    if (!helpers::EqualFoldAscii(name, "X-Forwarded-For")) continue;
    std::string_view rest = value;
    while (true) {
      const std::size_t comma = rest.find(',');
      // An empty value still adds one empty hop, which fails to parse and ends the walk below.
      hops.push_back(helpers::Trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  IpAddress client = peer;
  // If every hop is trusted, the leftmost is the answer; with no header, it is the peer.
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    const auto address = IpAddress::Parse(*hop);
    if (!address) break;  // written by someone we can't vouch for
    client = *address;
    if (!Contains(client)) break;
  }
  return client.ToString();
}

}  // namespace http
