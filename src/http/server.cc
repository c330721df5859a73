#include "http/server.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include <restinio/all.hpp>
#include <restinio/tls.hpp>

#include "helpers/base/ascii.h"
#include "helpers/base/log.h"
#include "http/access_log.h"

namespace http {

namespace {

namespace asio = restinio::asio_ns;
using Clock = std::chrono::steady_clock;

// What the transport accepts from a client, in one place. A request over
// any of these is dropped by the transport before it reaches the router.
constexpr std::size_t kMaxUrlBytes = 8 * 1024;
constexpr std::size_t kMaxFieldNameBytes = 1024;
constexpr std::size_t kMaxFieldValueBytes = 16 * 1024;
constexpr std::size_t kMaxFieldCount = 100;
constexpr std::size_t kMaxPipelinedRequests = 16;
// The whole request (headers and body) must arrive within the read limit;
// this is what holds slow clients off.
constexpr auto kReadRequestTimeout = std::chrono::seconds(60);
constexpr auto kWriteResponseTimeout = std::chrono::seconds(5);
constexpr auto kHandleRequestTimeout = std::chrono::seconds(10);

// Thread-pool traits: connections on strands, a locked connection counter.
template <typename Socket>
struct PoolTraits : restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                       restinio::details::autodetect_request_handler_type,
                                       restinio::default_strand_t, Socket> {
  static constexpr bool use_connection_count_limiter = true;
};
using PlainTraits = PoolTraits<asio::ip::tcp::socket>;
using TlsTraits = PoolTraits<restinio::tls_socket_t>;

std::string ListenAddress(const ServerSettings& settings) {
  if (settings.host.find(':') != std::string::npos) return "[" + settings.host + "]:" + settings.port;
  return settings.host + ":" + settings.port;
}

helpers::Error ListenError(const ServerSettings& settings, std::string_view what) {
  return helpers::Error::Msg("listen tcp " + ListenAddress(settings) + ": " + std::string(what));
}

// The address to bind. A name is looked up and its first IPv4 address
// taken (else its first address); an empty host means every IPv4 address.
helpers::Result<asio::ip::tcp::endpoint> ResolveListenEndpoint(const ServerSettings& settings) {
  if (settings.port.empty()) return ListenError(settings, "missing port in address");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const char* host = settings.host.empty() ? nullptr : settings.host.c_str();
  if (const int rc = getaddrinfo(host, settings.port.c_str(), &hints, &found); rc != 0) {
    return ListenError(settings, "lookup " + settings.host + ": " + gai_strerror(rc));
  }
  const addrinfo* chosen = found;
  for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
    if (each->ai_family == AF_INET) {
      chosen = each;
      break;
    }
  }
  asio::ip::tcp::endpoint endpoint;
  std::memcpy(endpoint.data(), chosen->ai_addr, chosen->ai_addrlen);
  endpoint.resize(chosen->ai_addrlen);
  freeaddrinfo(found);
  return endpoint;
}

helpers::Result<std::shared_ptr<asio::ssl::context>> LoadTlsContext(const ServerSettings& settings) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
  asio::error_code ec;
  context->use_certificate_chain_file(settings.chain_file, ec);
  if (ec) {
    return helpers::Error::Msg("tls: can't load certificate chain " + settings.chain_file + ": " + ec.message());
  }
  context->use_private_key_file(settings.key_file, asio::ssl::context::pem, ec);
  if (ec) return helpers::Error::Msg("tls: can't load private key " + settings.key_file + ": " + ec.message());
  // OpenSSL takes a key of another pair without complaint; every handshake
  // would then fail.
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    return helpers::Error::Msg("tls: private key " + settings.key_file + " does not match the certificate chain " +
                               settings.chain_file);
  }
  return context;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Bytes that outlive the write: static bytes as they are, shared strings by
// holding their owner. Nothing is copied.
struct OwnedSlice {
  std::shared_ptr<const std::string> owner;
  std::string_view bytes;
  const char* data() const { return bytes.data(); }
  std::size_t size() const { return bytes.size(); }
};

restinio::writable_item_t BodyItem(const Body& body) {
  const auto& owner = body.owned();
  if (!owner) return restinio::const_buffer(body.view().data(), body.size());
  if (owner->data() == body.view().data() && owner->size() == body.size()) return owner;
  return std::make_shared<const OwnedSlice>(OwnedSlice{owner, body.view()});
}

bool IsSafeHeader(const std::pair<std::string, std::string>& header) {
  const auto breaks_line = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !header.first.empty() && std::none_of(header.first.begin(), header.first.end(), breaks_line) &&
         std::none_of(header.second.begin(), header.second.end(), breaks_line) &&
         // The transport writes these two itself.
         !helpers::EqualFoldAscii(header.first, "Content-Length") &&
         !helpers::EqualFoldAscii(header.first, "Connection");
}

Request ToRequest(const restinio::request_handle_t& handle) {
  const restinio::request_t& in = *handle;
  const auto& header = in.header();
  Request req;
  req.method = header.method().c_str();
  req.target = header.request_target();
  req.path = std::string(header.path());
  req.query = std::string(header.query());
  req.headers.reserve(header.fields_count());
  header.for_each_field([&](const restinio::http_header_field_t& field) {
    req.headers.emplace_back(field.name(), field.value());
  });
  // The body stays in restinio's buffer, which the handle keeps alive for
  // as long as the request is served: uploads are held once, not copied.
  req.body = Body::Borrowed(in.body(), handle);
  req.remote = in.remote_endpoint().address().to_string();
  return req;
}

// Runs one request through the router and writes the answer. Any failure
// of a handler becomes 500 with an empty body; the connection lives on.
restinio::request_handling_status_t HandleRequest(const Router& router, const restinio::request_handle_t& in) {
  const auto arrived = std::chrono::system_clock::now();
  const auto started = Clock::now();

  Request req;
  Response res;
  try {
    req = ToRequest(in);
    router.Serve(req, res);
  } catch (const std::exception& e) {
    helpers::LogError("http: " + req.method + " " + req.path + ": handler failed: " + e.what());
    res = Response{};
    res.status = 500;
  } catch (...) {
    helpers::LogError("http: " + req.method + " " + req.path + ": handler failed");
    res = Response{};
    res.status = 500;
  }
  if (res.status < 100 || res.status > 999) res = Response{500, {}, {}};

  const std::size_t bytes = res.omit_body ? 0 : res.body.size();
  try {
    const restinio::http_status_line_t status_line{
        restinio::http_status_code_t{static_cast<std::uint16_t>(res.status)}, ReasonPhrase(res.status)};
    if (res.omit_body) {
      // HEAD: the length the body would have, and no body.
      auto out = in->create_response<restinio::user_controlled_output_t>(status_line);
      for (auto& header : res.headers) {
        if (IsSafeHeader(header)) out.append_header(std::move(header.first), std::move(header.second));
      }
      out.set_content_length(res.body.size());
      out.done();
    } else {
      auto out = in->create_response(status_line);
      for (auto& header : res.headers) {
        if (IsSafeHeader(header)) out.append_header(std::move(header.first), std::move(header.second));
      }
      out.set_body(BodyItem(res.body));
      out.done();
    }
  } catch (const std::exception& e) {
    helpers::LogError(std::string("http: can't write the answer: ") + e.what());
  }

  const auto& header = in->header();
  WriteAccessLine(AccessRecord{
      .client = req.remote,
      .method = header.method().c_str(),
      .path = header.path(),
      .http_major = header.http_major(),
      .http_minor = header.http_minor(),
      .status = res.status,
      .bytes = bytes,
      .time = arrived,
      .duration = Clock::now() - started,
  });
  return restinio::request_accepted();
}

template <typename Traits>
restinio::server_settings_t<Traits> BaseSettings(const ServerSettings& settings, const Router& router,
                                                 const asio::ip::tcp::endpoint& endpoint, int* bound_port) {
  restinio::server_settings_t<Traits> out;
  out.address(endpoint.address())
      .port(endpoint.port())
      .protocol(endpoint.protocol())
      .max_pipelined_requests(kMaxPipelinedRequests)
      .max_parallel_connections(std::max<std::size_t>(1, settings.max_connections))
      .read_next_http_message_timelimit(kReadRequestTimeout)
      .write_http_response_timelimit(kWriteResponseTimeout)
      .handle_request_timeout(kHandleRequestTimeout)
      .incoming_http_msg_limits(restinio::incoming_http_msg_limits_t{}
                                    .max_url_size(kMaxUrlBytes)
                                    .max_field_name_size(kMaxFieldNameBytes)
                                    .max_field_value_size(kMaxFieldValueBytes)
                                    .max_field_count(kMaxFieldCount)
                                    .max_body_size(router.MaxBodyLimit()))
      .socket_options_setter([](restinio::socket_options_t& options) {
        options.set_option(asio::ip::tcp::no_delay{true});
      })
      .acceptor_post_bind_hook([bound_port](asio::ip::tcp::acceptor& acceptor) {
        *bound_port = acceptor.local_endpoint().port();
      })
      .request_handler([&router](const restinio::request_handle_t& req) { return HandleRequest(router, req); });
  return out;
}

// An io_context that can drop its pending work early. Connections still
// open when serving stops sit in that work and point into the server's
// acceptor, so they must go first, then the server, then the context.
struct ServerContext : asio::io_context {
  using asio::io_context::shutdown;
};

template <typename Server>
struct Teardown {
  ServerContext& context;
  std::optional<Server>& server;
  ~Teardown() {
    context.shutdown();
    server.reset();
  }
};

template <typename Traits>
helpers::Error Run(const ServerSettings& settings, restinio::server_settings_t<Traits> server_settings,
                   const int& bound_port) {
  using Server = restinio::http_server_t<Traits>;
  ServerContext context;
  std::optional<Server> server_holder;
  server_holder.emplace(restinio::external_io_context(context), std::move(server_settings));
  Server& server = *server_holder;
  const Teardown<Server> teardown{context, server_holder};

  // Bind and listen here, before any worker runs, so that failing to listen
  // comes back as an error rather than a stopped pool.
  try {
    server.open_sync();
  } catch (const std::exception& e) {  // asio's system_error among them
    return ListenError(settings, e.what());
  }

  // The control must let go of the server before it is destroyed below.
  if (settings.control && !settings.control->Listening(bound_port, [&server] { restinio::initiate_shutdown(server); })) {
    return {};
  }

  std::size_t threads = settings.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  helpers::Error result;
  try {
    restinio::run(restinio::on_thread_pool(threads, restinio::skip_break_signal_handling(), server));
  } catch (const std::exception& e) {
    result = helpers::Error::Msg(std::string("http: server stopped: ") + e.what());
  }
  if (settings.control) settings.control->Finished();
  return result;
}

}  // namespace

helpers::Error Serve(const ServerSettings& settings, const Router& router) {
  // A client that goes away mid-write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const auto finish = [&](helpers::Error err) {
    if (settings.control) settings.control->Finished();
    return err;
  };

  auto endpoint = ResolveListenEndpoint(settings);
  if (!endpoint.ok()) return finish(endpoint.err);

  int bound_port = 0;
  if (settings.tls) {
    auto context = LoadTlsContext(settings);
    if (!context.ok()) return finish(context.err);
    auto tls_settings = BaseSettings<TlsTraits>(settings, router, endpoint.value, &bound_port);
    tls_settings.tls_context(std::move(context.value));
    return finish(Run<TlsTraits>(settings, std::move(tls_settings), bound_port));
  }
  return finish(Run<PlainTraits>(settings, BaseSettings<PlainTraits>(settings, router, endpoint.value, &bound_port),
                                 bound_port));
}

}  // namespace http
