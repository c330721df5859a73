#include "http/transport/server.h"

#include <netdb.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <exception>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "helpers/base/log.h"
#include "http/transport/connection.h"
#include "http/transport/connection_limits.h"
#include "http/transport/tls_context.h"

namespace http {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr int kBacklog = 1024;
// After an accept fails for want of resources (descriptors, memory), the
// loop waits this long before it accepts again.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

std::string ListenAddress(const ServerSettings& settings, const std::string& port) {
  if (settings.host.find(':') != std::string::npos) return "[" + settings.host + "]:" + port;
  return settings.host + ":" + port;
}

helpers::Error ListenError(const ServerSettings& settings, std::string_view what, const std::string& port) {
  return helpers::Error::Msg("listen tcp " + ListenAddress(settings, port) + ": " + std::string(what));
}

helpers::Error ListenError(const ServerSettings& settings, std::string_view what) {
  return ListenError(settings, what, settings.port);
}

// The address to bind. A name is looked up and its first IPv4 address
// taken (else its first address); an empty host means every IPv4 address.
helpers::Result<tcp::endpoint> ResolveListenEndpoint(const ServerSettings& settings) {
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
  tcp::endpoint endpoint;
  std::memcpy(endpoint.data(), chosen->ai_addr, chosen->ai_addrlen);
  endpoint.resize(chosen->ai_addrlen);
  freeaddrinfo(found);
  return endpoint;
}

// The port of `endpoint` for this server alone. Sockets that share a port
// let any other such socket bind beside them, so a plain bind comes first:
// it fails while anything listens there, another server of ours included.
// Port 0 becomes the free port the system picked.
helpers::Result<tcp::endpoint> ClaimPort(const ServerSettings& settings, const std::string& port,
                                         asio::io_context& context, tcp::endpoint endpoint) {
  tcp::acceptor probe(context);
  error_code ec;
  probe.open(endpoint.protocol(), ec);
  if (!ec) probe.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return ListenError(settings, "socket: " + ec.message(), port);
  probe.bind(endpoint, ec);
  if (ec) return ListenError(settings, "bind: " + ec.message(), port);
  endpoint = probe.local_endpoint(ec);
  if (ec) return ListenError(settings, "bind: " + ec.message(), port);
  return endpoint;
}

helpers::Error Listen(const ServerSettings& settings, const std::string& port, tcp::acceptor& acceptor,
                      const tcp::endpoint& endpoint) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.set_option(ReusePort(true), ec);
  if (ec) return ListenError(settings, "socket: " + ec.message(), port);
  acceptor.bind(endpoint, ec);
  if (ec) return ListenError(settings, "bind: " + ec.message(), port);
  acceptor.listen(kBacklog, ec);
  if (ec) return ListenError(settings, "listen: " + ec.message(), port);
  return {};
}

// The plain port's endpoint: the main one's address with that port.
helpers::Result<tcp::endpoint> PlainEndpoint(const ServerSettings& settings, tcp::endpoint endpoint) {
  const std::string& text = settings.plain_port;
  unsigned long port = 0;
  const bool digits =
      !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) port = std::stoul(text);
  if (!digits || port > 65535) return ListenError(settings, "invalid port", text);
  endpoint.port(static_cast<unsigned short>(port));
  return endpoint;
}

// Room for every connection the limits allow, as far as the hard limit on
// open files goes.
void RaiseFileLimit(std::size_t connections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(connections) + 256;
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

IpAddress PeerAddress(const tcp::endpoint& endpoint) {
  IpAddress out;
  const asio::ip::address address = endpoint.address();
  if (address.is_v4()) {
    return *IpAddress::Parse(address.to_string());
  }
  const auto bytes = address.to_v6().to_bytes();
  std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  return out;
}

// The offload threads yield to the event loops when both want a core.
constexpr int kOffloadNice = 10;

// One event loop on one thread, with its own listening socket.
struct Worker {
  Watchdog watchdog;  // before the loop: connections leave it as the loop ends
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  tcp::acceptor plain_acceptor{context};  // the plain port's, when there is one
  std::thread thread;
};

// What one port's connections share.
struct Port {
  ServingState state;
  asio::ssl::context* tls = nullptr;
  std::size_t send_buffer_bytes = 0;
};

asio::awaitable<void> AcceptLoop(Worker& worker, tcp::acceptor& acceptor, ConnectionLimits& limits,
                                 Port& port) {
  asio::steady_timer pause(worker.context);
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    error_code peer_ec;
    const tcp::endpoint remote = socket.remote_endpoint(peer_ec);
    if (peer_ec) continue;  // already gone
    const IpAddress peer = PeerAddress(remote);
    const bool exempt = port.state.proxies.Contains(peer);
    ConnectionLimits::Refusal why = ConnectionLimits::Refusal::kNone;
    auto slot = limits.TryOpen(peer, exempt, &why);
    // A full house makes room on this loop for a client that holds less
    // than the one that goes: a new address always gets in.
    if (!slot && why == ConnectionLimits::Refusal::kFull &&
        worker.watchdog.MakeRoom(limits, exempt ? 0 : limits.Held(peer))) {
      if (auto past = limits.OpenPastTotal(peer, exempt)) slot.emplace(std::move(*past));
    }
    if (!slot) continue;  // refused at once: the socket closes here
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (port.send_buffer_bytes > 0) {
      socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(port.send_buffer_bytes)),
                        ignored);
    }
    StartConnection(std::move(socket), peer, std::move(*slot), port.tls, port.state, worker.watchdog);
  }
}

asio::awaitable<void> SweepLoop(Worker& worker, Clock::duration every) {
  asio::steady_timer timer(worker.context);
  while (true) {
    timer.expires_after(every);
    auto [ec] = co_await timer.async_wait(kNoThrow);
    if (ec) co_return;
    worker.watchdog.Sweep(Clock::now());
  }
}

// Often enough that no deadline is overshot by more than a quarter of it.
Clock::duration SweepInterval(const Deadlines& d) {
  const auto shortest = std::min({d.handshake, d.headers, d.idle, d.stall});
  return std::clamp<Clock::duration>(shortest / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
}

helpers::Error Run(const ServerSettings& settings, const Router& router, const tcp::endpoint& wanted,
                   asio::ssl::context* tls) {
  const std::size_t threads = settings.threads == 0 ? AvailableCores() : settings.threads;
  const std::size_t max_connections = std::max<std::size_t>(1, settings.max_connections);
  RaiseFileLimit(max_connections);

  // Declared before the workers: connections hold on to them until their
  // loops are gone. Both ports share the connection limits and the body
  // budgets.
  ConnectionLimits limits(max_connections, std::max<std::size_t>(1, settings.max_connections_per_client));
  Port main{
      .state = {.router = router,
                .proxies = settings.trusted_proxies,
                .deadlines = settings.deadlines,
                .guest_bodies = BodyBudget(settings.guest_body_budget),
                .session_bodies = BodyBudget(settings.session_body_budget)},
      .tls = tls,
      .send_buffer_bytes = settings.send_buffer_bytes,
  };
  const bool has_plain = !settings.plain_port.empty() && settings.plain_router != nullptr;
  Port plain{
      .state = {.router = has_plain ? *settings.plain_router : router,
                .proxies = settings.trusted_proxies,
                .deadlines = settings.deadlines,
                .guest_bodies = BodyBudget(settings.guest_body_budget),
                .session_bodies = BodyBudget(settings.session_body_budget)},
      .tls = nullptr,
      .send_buffer_bytes = settings.send_buffer_bytes,
  };
  std::list<Worker> workers;  // stable addresses
  for (std::size_t i = 0; i < threads; ++i) workers.emplace_back();
  // After the workers, so that it is gone first: its last tasks refer to
  // connections, which live until their loops are destroyed.
  helpers::WorkPool offload(
      settings.offload_threads == 0 ? std::max<std::size_t>(4, 2 * threads) : settings.offload_threads,
      "http offload", kOffloadNice);
  main.state.offload = &offload;
  plain.state.offload = &offload;

  auto claimed = ClaimPort(settings, settings.port, workers.front().context, wanted);
  if (!claimed.ok()) return claimed.err;
  tcp::endpoint plain_endpoint;
  if (has_plain) {
    auto endpoint = PlainEndpoint(settings, wanted);
    if (!endpoint.ok()) return endpoint.err;
    auto plain_claimed = ClaimPort(settings, settings.plain_port, workers.front().context, endpoint.value);
    if (!plain_claimed.ok()) return plain_claimed.err;
    plain_endpoint = plain_claimed.value;
  }
  for (Worker& worker : workers) {
    if (helpers::Error e = Listen(settings, settings.port, worker.acceptor, claimed.value)) return e;
    if (has_plain) {
      if (helpers::Error e = Listen(settings, settings.plain_port, worker.plain_acceptor, plain_endpoint)) {
        return e;
      }
    }
  }

  const auto stop = [&workers] {
    for (Worker& worker : workers) worker.context.stop();
  };
  if (settings.control &&
      !settings.control->Listening(claimed.value.port(), stop, has_plain ? plain_endpoint.port() : 0)) {
    return {};
  }

  const Clock::duration sweep = SweepInterval(settings.deadlines);
  for (Worker& worker : workers) {
    asio::co_spawn(worker.context, AcceptLoop(worker, worker.acceptor, limits, main), asio::detached);
    if (has_plain) {
      asio::co_spawn(worker.context, AcceptLoop(worker, worker.plain_acceptor, limits, plain),
                     asio::detached);
    }
    asio::co_spawn(worker.context, SweepLoop(worker, sweep), asio::detached);
  }

  const auto run = [](Worker& worker) {
    try {
      worker.context.run();
    } catch (const std::exception& e) {
      helpers::LogError(std::string("http: event loop stopped: ") + e.what());
    }
  };
  for (auto it = std::next(workers.begin()); it != workers.end(); ++it) {
    Worker& worker = *it;
    worker.thread = std::thread([&run, &worker] { run(worker); });
  }
  run(workers.front());
  // One loop ends only when told to stop; then all of them stop.
  stop();
  for (Worker& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  // The control must let go of the stop function before the loops go.
  if (settings.control) settings.control->Finished();
  return {};
}

}  // namespace

std::size_t AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

helpers::Error Serve(const ServerSettings& settings, const Router& router) {
  // A client that goes away mid-write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const auto finish = [&](helpers::Error err) {
    if (settings.control) settings.control->Finished();
    return err;
  };

  auto endpoint = ResolveListenEndpoint(settings);
  if (!endpoint.ok()) return finish(endpoint.err);

  std::unique_ptr<TlsContext> tls;
  if (settings.tls) {
    std::shared_ptr<Certificates> certificates = settings.certificates;
    if (!certificates) {
      certificates = std::make_shared<Certificates>(settings.chain_file, settings.key_file);
      if (helpers::Error e = certificates->Reload()) return finish(e);
    }
    auto made = TlsContext::Make(std::move(certificates));
    if (!made.ok()) return finish(made.err);
    tls = std::move(made.value);
  }
  return finish(Run(settings, router, endpoint.value, tls ? &tls->context() : nullptr));
}

}  // namespace http
