/*
 * Runs one ACME order over libcurl: Obtain drives directory, account, order, authorisations,
 * finalisation and download in that sequence, as the later steps need URLs that earlier ones
 * stored or returned. Every request goes through send, which makes one HTTP exchange and keeps the
 * nonce it brought; post adds the signature and the resend after a refused nonce. The steps share
 * nonce_, spent by each signed request, account_url_, which decides how a request names the
 * account key, and deadline_, which bounds the polling of a whole order.
 */
#include "acme/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "helpers/base/ascii.h"

namespace acme {

namespace {

using json = nlohmann::json;

// Counts sends, not resends: the first one and up to nine more. The tenth refusal goes back to the
// caller as an ordinary 400 reply.
constexpr int kNonceAttempts = 10;
constexpr long kRequestTimeoutMs = 30'000;
constexpr auto kLongestPause = std::chrono::seconds(10);
constexpr const char* kBadNonce = "urn:ietf:params:acme:error:badNonce";

// A certificate chain is a few kilobytes; anything past this is no answer
// of an authority, and the transfer stops.
constexpr std::size_t kLongestAnswer = 1 << 20;

// Returning less than the piece's size makes curl abort the transfer, so send reports an error and
// no cut-off body is used. With 1,048,000 bytes held, a piece of 1,000 would pass the limit of
// 1,048,576 and is refused.
std::size_t collectBody(char* data, std::size_t size, std::size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * n > kLongestAnswer) return 0;
  body->append(data, size * n);
  return size * n;
}

// Curl calls this once per header line, the status line and the closing blank line included; those
// hold no colon and leave an empty pair, which no lookup by a real name matches.
std::size_t collectHeader(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back();
  auto& [name, value] = static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->back();
  const std::string_view line(data, size * n);
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    name = std::string(line.substr(0, colon));
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' '))
      rest.remove_suffix(1);
    value = std::string(rest);
  }
  return size * n;
}

// With exceptions off, text that isn't JSON gives a discarded value: it is no object and no array,
// so the callers' type checks also catch a broken body.
json parsed(const std::string& body) { return json::parse(body, nullptr, false); }

std::string text(const json& doc, const char* member) {
  const auto found = doc.find(member);
  return found != doc.end() && found->is_string() ? found->get<std::string>() : "";
}

// The problem document's words (RFC 7807), or the status alone.
std::string problemText(long status, const std::string& body) {
  const json doc = parsed(body);
  std::string out = "status " + std::to_string(status);
  if (doc.is_object()) {
    if (const std::string type = text(doc, "type"); !type.empty()) out += ", " + type;
    if (const std::string detail = text(doc, "detail"); !detail.empty()) out += ": " + detail;
  }
  return out;
}

}  // namespace

struct Client::Reply {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (helpers::EqualFoldAscii(n, name)) return v;
    }
    return "";
  }
  json Json() const { return parsed(body); }
};

// Only a reference to `key` is kept, so the key must outlive the client.
Client::Client(ClientSettings settings, const AccountKey& key) : settings_(std::move(settings)), key_(key) {}

void Client::note(const std::string& line) const {
  if (settings_.log) settings_.log("acme: " + line);
}

// An HTTP error status is still a successful result here; only a transfer that failed gives an
// error. Callers must check `status` themselves.
helpers::Result<Client::Reply> Client::send(const std::string& method, const std::string& url,
                                            const std::string& body, const std::string& accept) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return helpers::Error::Msg("acme: can't start an HTTP request");
  Reply reply;
  curl_slist* headers = nullptr;
  if (method == "POST") headers = curl_slist_append(headers, "Content-Type: application/jose+json");
  if (!accept.empty()) headers = curl_slist_append(headers, ("Accept: " + accept).c_str());
  // An empty value removes the header: curl would otherwise add Expect: 100-continue to larger
  // posts and wait for the server's go-ahead.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "brisel");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  // The protocol is defined over HTTPS only.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  if (!settings_.ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_bundle.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    // curl doesn't copy these bytes, so `body` has to live until the transfer ends; the explicit
    // size spares curl from looking for a terminating zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    return helpers::Error::Msg("acme: " + method + " " + url + ": " + curl_easy_strerror(rc));
  }
  // Every answer may bring the nonce for the next request.
  if (const std::string nonce = reply.Header("Replay-Nonce"); !nonce.empty()) nonce_ = nonce;
  return reply;
}

// Signs and sends one request. An empty payload is ACME's way to read a resource (POST-as-GET). A
// reply other than a bad nonce goes straight back, whatever its status.
helpers::Result<Client::Reply> Client::post(const std::string& url, const std::string& payload,
                                            const std::string& accept) {
  for (int attempt = 1;; ++attempt) {
    // Empty at the start of an order and after an answer that brought no nonce. send stores the
    // nonce as a side effect, so `nonce_` is tested again rather than the reply.
    if (nonce_.empty()) {
      auto fresh = send("HEAD", new_nonce_, "", "");
      if (!fresh.ok()) return fresh.err;
      if (nonce_.empty()) return helpers::Error::Msg("acme: the authority gave no nonce");
    }
    json header = {{"alg", "ES256"}, {"nonce", nonce_}, {"url", url}};
    // Until the account is known the request carries the whole public key; afterwards it names the
    // account by URL. ACME allows exactly one of the two.
    if (account_url_.empty()) {
      header["jwk"] = json::parse(key_.Jwk());
    } else {
      header["kid"] = account_url_;
    }
    // Dropped before the request goes out, as a nonce counts only once: whatever fails from here
    // on, the next request can't reuse it.
    nonce_.clear();
    auto signed_body = key_.Sign(header.dump(), payload);
    if (!signed_body.ok()) return signed_body.err;
    auto reply = send("POST", url, signed_body.value, accept);
    if (!reply.ok()) return reply;
    const bool bad_nonce = reply.value.status == 400 && text(reply.value.Json(), "type") == kBadNonce;
    if (!bad_nonce || attempt == kNonceAttempts) return reply;
    ++nonce_retries_;
    note("the authority refused a nonce; sending again");
  }
}

helpers::Error Client::directory() {
  auto reply = send("GET", settings_.directory, "", "");
  if (!reply.ok()) return helpers::Error::Msg("acme: directory unreachable: " + reply.err.message());
  const json doc = reply.value.Json();
  if (reply.value.status != 200 || !doc.is_object()) {
    return helpers::Error::Msg("acme: " + settings_.directory + " is not an ACME directory (" +
                               problemText(reply.value.status, reply.value.body) + ")");
  }
  new_nonce_ = text(doc, "newNonce");
  new_account_ = text(doc, "newAccount");
  new_order_ = text(doc, "newOrder");
  if (new_nonce_.empty() || new_account_.empty() || new_order_.empty()) {
    return helpers::Error::Msg("acme: the directory " + settings_.directory +
                               " lacks newNonce, newAccount or newOrder");
  }
  return {};
}

// Must run while account_url_ is empty, so that post sends the key itself. The authority answers
// 201 for a new account and 200 when the key already has one, so a repeat opens no second account.
helpers::Error Client::account() {
  json payload = {{"termsOfServiceAgreed", true}};
  if (!settings_.email.empty()) payload["contact"] = json::array({"mailto:" + settings_.email});
  auto reply = post(new_account_, payload.dump());
  if (!reply.ok()) return reply.err;
  if (reply.value.status != 200 && reply.value.status != 201) {
    return helpers::Error::Msg("acme: the authority refused the account: " +
                               problemText(reply.value.status, reply.value.body));
  }
  account_url_ = reply.value.Header("Location");
  if (account_url_.empty()) return helpers::Error::Msg("acme: the authority named no account");
  note(reply.value.status == 201 ? "opened account " + account_url_ : "using account " + account_url_);
  return {};
}

// Returns the body as soon as its status isn't in `waiting`. That may be a failure, or "" from an
// unreadable body, so the caller has to test for the status it wanted.
helpers::Result<std::string> Client::pollUntil(const std::string& url,
                                               const std::vector<std::string>& waiting) {
  while (true) {
    auto reply = post(url, "");
    if (!reply.ok()) return reply.err;
    if (reply.value.status != 200) {
      return helpers::Error::Msg("acme: " + url + ": " + problemText(reply.value.status, reply.value.body));
    }
    const std::string status = text(reply.value.Json(), "status");
    if (std::find(waiting.begin(), waiting.end(), status) == waiting.end()) return reply.value.body;
    // Tested after the answer, so each call asks at least once even when earlier waits have used
    // up the time. The last pause can overrun the deadline.
    if (std::chrono::steady_clock::now() >= deadline_) {
      return helpers::Error::Msg("acme: gave up waiting for " + url + " (still " + status + ")");
    }
    auto pause = std::chrono::seconds(1);
    if (const std::string after = reply.value.Header("Retry-After"); !after.empty()) {
      // atol gives 0 for a date, which the clamp raises to 1; "5" waits 5 seconds and "120" waits
      // 10.
      pause = std::chrono::seconds(std::clamp<long>(std::atol(after.c_str()), 1, kLongestPause.count()));
    }
    std::this_thread::sleep_for(pause);
  }
}

helpers::Error Client::authorize(const std::string& url, ChallengeKind kind, const ChallengeHooks& hooks) {
  auto reply = post(url, "");
  if (!reply.ok()) return reply.err;
  const json authz = reply.value.Json();
  if (reply.value.status != 200 || !authz.is_object()) {
    return helpers::Error::Msg("acme: authorization " + url + ": " +
                               problemText(reply.value.status, reply.value.body));
  }
  const std::string name = authz.contains("identifier") ? text(authz["identifier"], "value") : "";
  const std::string status = text(authz, "status");
  if (status == "valid") {
    note(name + " is already authorised");
    return {};
  }
  if (status != "pending") return helpers::Error::Msg("acme: the authorisation of " + name + " is " + status);
  const char* wanted = kind == ChallengeKind::kTlsAlpn01 ? "tls-alpn-01" : "http-01";
  json challenge;
  if (authz.contains("challenges") && authz["challenges"].is_array()) {
    for (const json& each : authz["challenges"]) {
      // Should the type occur twice, the last one is taken. With none, `challenge` stays null and
      // the empty token leads to the error below.
      if (each.is_object() && text(each, "type") == wanted) challenge = each;
    }
  }
  const std::string token = challenge.is_object() ? text(challenge, "token") : "";
  const std::string challenge_url = challenge.is_object() ? text(challenge, "url") : "";
  // A token travels into a URL path and a file of the authority's choice:
  // only base64url characters are taken.
  const bool token_ok = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
    return helpers::IsAsciiAlnum(c) || c == '-' || c == '_';
  });
  if (!token_ok || challenge_url.empty()) {
    return helpers::Error::Msg("acme: the authority offers no usable " + std::string(wanted) + " check for " +
                               name);
  }
  // Binds the token to the account key: token "abc" and thumbprint "XYZ" give "abc.XYZ".
  const std::string key_authorization = token + "." + key_.Thumbprint();
  if (kind == ChallengeKind::kTlsAlpn01) {
    auto pair = ChallengeCertificate(name, key_authorization);
    if (!pair.ok()) return pair.err;
    if (helpers::Error e = hooks.show_certificate(name, pair.value)) return e;
  } else {
    hooks.show_token(token, key_authorization);
  }
  note("answering the " + std::string(wanted) + " check of " + name);
  // The empty object asks for the check to start, where an empty payload would only read the
  // challenge. The answer has to be in place first, as the authority may connect at once.
  auto started = post(challenge_url, "{}");
  // A check that didn't start, a failed poll and a finished one are gathered in one value instead
  // of returning early, so that withdraw below runs for all three.
  helpers::Result<std::string> done = !started.ok() ? helpers::Result<std::string>(started.err)
                                      : started.value.status != 200
                                          ? helpers::Result<std::string>(helpers::Error::Msg(
                                                "acme: the check of " + name + " did not start: " +
                                                problemText(started.value.status, started.value.body)))
                                          : pollUntil(url, {"pending"});
  hooks.withdraw(name, token);
  if (!done.ok()) return done.err;
  const json final_authz = parsed(done.value);
  if (text(final_authz, "status") != "valid") {
    std::string why;
    if (final_authz.contains("challenges") && final_authz["challenges"].is_array()) {
      for (const json& each : final_authz["challenges"]) {
        if (each.is_object() && text(each, "type") == wanted && each.contains("error")) {
          // problemText takes a body's text, so the error object is dumped again; 400 only fills
          // the status in the message and isn't read from the reply.
          why = ": " + problemText(400, each["error"].dump());
        }
      }
    }
    return helpers::Error::Msg("acme: the " + std::string(wanted) + " check of " + name + " failed" + why);
  }
  note(name + " is authorised");
  return {};
}

// `names` must hold at least one name, as names.front() is read at the end. A later call on the
// same client looks up the directory again but keeps the account.
helpers::Result<PemPair> Client::Obtain(const std::vector<std::string>& names, ChallengeKind kind,
                                        const ChallengeHooks& hooks) {
  // One deadline for all the waits of this order, not one for each: with 120 seconds of patience,
  // 100 spent on authorisations leave 20 for issuing.
  deadline_ = std::chrono::steady_clock::now() + settings_.patience;
  nonce_.clear();
  if (helpers::Error e = directory()) return e;
  if (account_url_.empty()) {
    if (helpers::Error e = account()) return e;
  }

  json identifiers = json::array();
  for (const std::string& name : names) identifiers.push_back({{"type", "dns"}, {"value", name}});
  auto placed = post(new_order_, json{{"identifiers", identifiers}}.dump());
  if (!placed.ok()) return placed.err;
  if (placed.value.status != 201) {
    return helpers::Error::Msg("acme: the authority refused the order: " +
                               problemText(placed.value.status, placed.value.body));
  }
  const std::string order_url = placed.value.Header("Location");
  json order = placed.value.Json();
  if (order_url.empty() || !order.is_object())
    return helpers::Error::Msg("acme: the order came back unreadable");
  note("placed order " + order_url);

  if (order.contains("authorizations") && order["authorizations"].is_array()) {
    for (const json& each : order["authorizations"]) {
      if (!each.is_string()) continue;
      if (helpers::Error e = authorize(each.get<std::string>(), kind, hooks)) return e;
    }
  }

  // The order can stay pending briefly after its last authorisation turned valid, and finalising
  // is allowed only once it is ready.
  auto ready = pollUntil(order_url, {"pending"});
  if (!ready.ok()) return ready.err;
  order = parsed(ready.value);
  if (text(order, "status") != "ready") {
    return helpers::Error::Msg("acme: the order is " + text(order, "status") + ", not ready");
  }
  auto key = NewPrivateKey();
  if (!key.ok()) return key.err;
  auto csr = MakeCsr(names, key.value);
  if (!csr.ok()) return csr.err;
  auto finalized = post(text(order, "finalize"), json{{"csr", Base64Url(csr.value)}}.dump());
  if (!finalized.ok()) return finalized.err;
  if (finalized.value.status != 200) {
    return helpers::Error::Msg("acme: the authority refused to finalise the order: " +
                               problemText(finalized.value.status, finalized.value.body));
  }
  note("finalised order " + order_url);
  // `ready` is waited out too: the order may still report it just after finalisation.
  auto issued = pollUntil(order_url, {"ready", "processing"});
  if (!issued.ok()) return issued.err;
  order = parsed(issued.value);
  const std::string certificate_url = text(order, "certificate");
  if (text(order, "status") != "valid" || certificate_url.empty()) {
    return helpers::Error::Msg("acme: the order ended " + text(order, "status") + " without a certificate");
  }
  auto chain = post(certificate_url, "", "application/pem-certificate-chain");
  if (!chain.ok()) return chain.err;
  if (chain.value.status != 200) {
    return helpers::Error::Msg("acme: the certificate can't be downloaded: " +
                               problemText(chain.value.status, chain.value.body));
  }
  // Last gate before anything is handed out: a chain for another key, or one lacking a name,
  // becomes an error, so the caller gets a matching pair.
  if (helpers::Error e = CheckIssued(chain.value.body, key.value, names)) return e;
  note("downloaded the certificate for " + names.front());
  return PemPair{chain.value.body, key.value};
}

}  // namespace acme
