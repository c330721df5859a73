#include "http/transport/connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "helpers/base/ascii.h"
#include "helpers/base/log.h"
#include "http/transport/access_log.h"
#include "http/transport/answer_head.h"
#include "http/transport/tls_context.h"
#include "http/transport/transfer_coding.h"

namespace http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// What the transport takes from a client, in one place.
constexpr std::size_t kHeadLimit = 32 * 1024;  // a request's whole head
constexpr std::size_t kMaxTargetBytes = 8 * 1024;
constexpr std::size_t kMaxFieldNameBytes = 1024;
constexpr std::size_t kMaxFieldValueBytes = 16 * 1024;
constexpr std::size_t kMaxFieldCount = 100;
// Bytes read ahead of the parser: heads, pipelined requests, body chunks.
constexpr std::size_t kBufferLimit = 64 * 1024;
constexpr std::size_t kReadChunk = 4096;
// After answering a request whose body was left unread, so much of it is
// read and dropped, for so long, before the connection closes: closing on
// unread bytes resets the connection, and the client might lose the answer.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);
// How long a TLS connection waits for the client's close_notify in return.
constexpr auto kCloseNotifyTime = std::chrono::seconds(1);

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

Response Refusal(int status) {
  Response res;
  std::string_view text;
  switch (status) {
    case 400: text = "400 bad request"; break;
    case 414: text = "414 request target too long"; break;
    case 417: text = "417 expectation not supported"; break;
    case 431: text = "431 request header fields too large"; break;
    case 501: text = "501 transfer coding not implemented"; break;
    case 503: text = "503 busy, try again later"; break;
    default: text = "request refused"; break;
  }
  res.Send(status, std::string(kPlainText), helpers::Body::Static(text));
  if (status == 503) res.SetHeader("Retry-After", "5");
  return res;
}

// A parse error of the client's bytes, as opposed to the connection ending
// or timing out.
bool IsMalformed(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// The status for a request head that can't be served, or 0.
int HeadRefusal(const bhttp::request_parser<bhttp::empty_body>& parser, const Request& req) {
  // The parser takes HTTP/1.0 and HTTP/1.1 only.
  const auto& msg = parser.get();
  if (req.target.empty()) return 400;
  if (req.target.size() > kMaxTargetBytes) return 414;
  if (req.headers.size() > kMaxFieldCount) return 431;
  int hosts = 0;
  for (const auto& [name, value] : req.headers) {
    if (name.size() > kMaxFieldNameBytes || value.size() > kMaxFieldValueBytes) return 431;
    if (helpers::EqualFoldAscii(name, "Host")) ++hosts;
  }
  if (hosts > 1 || (hosts == 0 && msg.version() == 11)) return 400;
  return 0;
}

// The body once read, with its share of the budget.
struct HeldBody {
  explicit HeldBody(BodyBudget::Reservation r) : reservation(std::move(r)) {}
  std::string bytes;
  BodyBudget::Reservation reservation;
};

// A transfer of `total` bytes that must keep moving: in every window of
// `window` at least `least` bytes, or all that is left when less is. Each
// window that meets its share starts the next one, so a client that reads
// (or sends) steadily may take as long as it needs, whatever the size, and
// one that trickles is cut after one window.
class Progress {
 public:
  Progress(Clock::time_point& deadline, std::uint64_t total, Clock::duration window, std::uint64_t least)
      : deadline_(deadline), total_(total), window_(window), least_(std::max<std::uint64_t>(1, least)) {
    deadline_ = Clock::now() + window_;
  }
  // `moved` bytes of the transfer have gone so far.
  void Moved(std::uint64_t moved) {
    if (moved <= mark_) return;
    const std::uint64_t share = std::min(least_, total_ > mark_ ? total_ - mark_ : 0);
    if (moved - mark_ < share) return;
    mark_ = moved;
    deadline_ = Clock::now() + window_;
  }

 private:
  Clock::time_point& deadline_;
  const std::uint64_t total_;
  const Clock::duration window_;
  const std::uint64_t least_;
  std::uint64_t mark_ = 0;
};

// True when the client has closed its side of the connection (or reset
// it): reading would give nothing more. Looks without taking any byte,
// from any thread. A client that merely shut down its sending side counts
// as gone as well.
bool PeerHasLeft(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

// asio's default completion condition hands the stream at most 64 KiB per
// write, so a large answer costs a system call (and a turn of the event
// loop) for every 64 KiB. Offering all that is left lets the kernel take
// whatever fits in the socket's buffer at once; each partial write counts
// as progress.
struct AllThatRemains {
  std::size_t total;
  Progress* progress;
  std::size_t operator()(const boost::system::error_code& ec, std::size_t done) const {
    if (ec) return 0;
    progress->Moved(done);
    return total - done;
  }
};

template <typename Stream>
class Connection {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  Connection(Stream stream, const IpAddress& peer, ConnectionLimits::Slot slot, ServingState& state,
             Watchdog& watchdog)
      : stream_(std::move(stream)),
        peer_(peer),
        peer_text_(peer.ToString()),
        peer_is_proxy_(state.proxies.Contains(peer)),
        slot_(std::move(slot)),
        state_(state),
        watchdog_(watchdog) {
    entry_.socket = &Socket();
    entry_.peer = &peer_;
    watchdog_.Add(entry_);
  }
  ~Connection() { watchdog_.Remove(entry_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  static asio::awaitable<void> Main(std::unique_ptr<Connection> self) {
    try {
      co_await self->Run();
    } catch (const std::exception& e) {
      helpers::LogError(std::string("http: connection from ") + self->peer_text_ + " failed: " + e.what());
    }
    error_code ignored;
    self->Socket().close(ignored);
  }

 private:
  // One exchange's facts, for its answer and its access line.
  struct Exchange {
    Request req;
    std::chrono::system_clock::time_point arrived;
    Clock::time_point started;
    int http_minor = 1;
    bool keep_alive = true;
    std::optional<std::uint64_t> body_length;  // as Content-Length declares it
    bool chunked = false;
    bool expects_continue = false;
    bool body_unread = false;  // a body the client still sends
  };

  tcp::socket& Socket() {
    if constexpr (kTls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  void Until(Clock::duration d) { entry_.deadline = Clock::now() + d; }
  void enter(Watchdog::Phase phase) {
    if (entry_.phase == phase || entry_.phase == Watchdog::Phase::kEvicted) return;
    entry_.phase = phase;
    entry_.since = Clock::now();
  }
  // The progress that moving `total` bytes must make.
  Progress transfer(std::uint64_t total) {
    const Deadlines& d = state_.deadlines;
    return Progress(entry_.deadline, total, d.stall, d.min_progress);
  }

  asio::awaitable<void> Run() {
    const Deadlines& d = state_.deadlines;
    if constexpr (kTls) {
      Until(d.handshake);
      auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, kNoThrow);
      if (ec) co_return;
      // A tls-alpn-01 check needs the handshake alone.
      if (IsChallengeHandshake(stream_.native_handle())) {
        co_await stream_.async_shutdown(kNoThrow);
        co_return;
      }
    }
    bool first = true;
    while (true) {
      if (buffer_.size() == 0) {
        if (!first) enter(Watchdog::Phase::kIdle);
        Until(first ? d.headers : d.idle);
        auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), kNoThrow);
        if (ec) co_return;
        buffer_.commit(n);
      }
      if (!first) enter(Watchdog::Phase::kBusy);
      first = false;
      if (!co_await ServeOne()) break;
    }
  }

  // Reads, serves and answers one request; false once the connection is
  // to close (it then has been closed). The phases run in order, and each
  // may end the exchange with a refusal: the head, what the head alone
  // refuses, the router's admission, the body's budget, 100 Continue, the
  // body, the handler.
  asio::awaitable<bool> ServeOne() {
    Exchange x;
    x.arrived = std::chrono::system_clock::now();
    x.started = Clock::now();
    x.req.remote = peer_text_;

    bhttp::request_parser<bhttp::empty_body> head;
    if (const int unreadable = co_await readHead(head)) {
      if (unreadable < 0) co_return false;  // gone or too slow
      x.req.method = "-";
      x.req.path = "-";
      x.body_unread = true;
      co_return co_await refuse(x, unreadable);
    }
    enter(Watchdog::Phase::kBusy);
    takeHead(head, x);
    if (const int status = headRefusal(head, x)) co_return co_await refuse(x, status);

    Response res;
    const auto declared = x.body_unread ? x.body_length : std::optional<std::uint64_t>(0);
    const Router::Admission admission = state_.router.Admit(x.req, res, declared);
    if (admission.answered) {
      if (x.body_unread) x.keep_alive = false;
      co_return co_await Answer(x, res);
    }
    if (x.body_unread) {
      auto held = reserveBody(admission, x);
      if (!held) co_return co_await refuse(x, 503);
      if (x.expects_continue && !co_await sendContinue()) co_return false;
      const int refused = co_await ReadBody(head, admission.body_limit, *held);
      if (refused < 0) co_return false;  // gone or too slow
      if (refused > 0) co_return co_await refuse(x, refused, admission.body_limit);
      x.body_unread = false;
      x.req.body = helpers::Body::Borrowed(held->bytes, held);
    }

    x.req.may_wait = state_.offload == nullptr;
    state_.router.Run(admission, x.req, res);
    if (res.offload) {
      res = Response();
      if (!co_await runOffLoop(admission, x.req, res)) co_return false;  // the client left
    }
    co_return co_await Answer(x, res);
  }

  // Reads the next request's head into `head`: 0 once it is there, a
  // status to refuse it with when its bytes make no sense or are too many,
  // -1 when the client went away or fell behind.
  asio::awaitable<int> readHead(bhttp::request_parser<bhttp::empty_body>& head) {
    Until(state_.deadlines.headers);
    head.header_limit(kHeadLimit);
    head.body_limit(boost::none);  // the route's limit applies, once admitted
    auto [ec, n] = co_await bhttp::async_read_header(stream_, buffer_, head, kNoThrow);
    if (!ec) co_return 0;
    if (!IsMalformed(ec)) co_return -1;
    const bool too_big = ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow;
    co_return too_big ? 431 : 400;
  }

  // Copies what the handlers see of `head` into `x`, with the body's
  // framing.
  void takeHead(const bhttp::request_parser<bhttp::empty_body>& head, Exchange& x) {
    const auto& msg = head.get();
    Request& req = x.req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    const std::size_t question = req.target.find('?');
    req.path = req.target.substr(0, question);
    if (question != std::string::npos) req.query = req.target.substr(question + 1);
    req.headers.reserve(static_cast<std::size_t>(std::distance(msg.begin(), msg.end())));
    for (const auto& field : msg) req.headers.emplace_back(field.name_string(), field.value());
    if (peer_is_proxy_) req.remote = state_.proxies.ClientOf(peer_, req.headers);
    x.http_minor = msg.version() == 10 ? 0 : 1;
    x.keep_alive = head.keep_alive();
    if (const auto declared = head.content_length()) x.body_length = *declared;
    x.chunked = head.chunked();
    // Transfer-Encoding means a body even where the parser saw none: a
    // refused request's body must never be read as the next request.
    x.body_unread = x.chunked || (x.body_length && *x.body_length > 0) ||
                    msg.find(bhttp::field::transfer_encoding) != msg.end();
  }

  // The status for a head that can't be served, or 0; notes whether the
  // client waits for 100 Continue.
  int headRefusal(const bhttp::request_parser<bhttp::empty_body>& head, Exchange& x) {
    if (const int status = HeadRefusal(head, x.req)) return status;
    if (const int status = TransferCodingRefusal(x.req.headers, x.http_minor == 0)) return status;
    // A framing the codings allow, which the parser must have taken the
    // same way.
    if (x.body_unread && !x.chunked && !x.body_length) return 400;
    if (const auto expect = x.req.Header("Expect")) {
      if (!helpers::EqualFoldAscii(*expect, "100-continue")) return 417;
      x.expects_continue = x.http_minor == 1;
    }
    return 0;
  }

  // The body's share of its budget: the whole declared length, or the most
  // its route takes. Null when the budget can't spare it.
  std::shared_ptr<HeldBody> reserveBody(const Router::Admission& admission, const Exchange& x) {
    BodyBudget& budget = admission.guarded ? state_.session_bodies : state_.guest_bodies;
    auto reservation = budget.TryReserve(x.body_length ? *x.body_length : admission.body_limit);
    if (!reservation) return nullptr;
    return std::make_shared<HeldBody>(std::move(*reservation));
  }

  asio::awaitable<bool> sendContinue() {
    Until(state_.deadlines.stall);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), kNoThrow);
    co_return !ec;
  }

  // Answers `x` with the refusal `status` and closes the connection. A body
  // over its route's `body_limit` is told that limit.
  asio::awaitable<bool> refuse(Exchange& x, int status, std::uint64_t body_limit = 0) {
    x.keep_alive = false;
    Response res;
    if (status == 413 && body_limit > 0) {
      Router::AnswerTooLarge(res, body_limit);
    } else {
      res = Refusal(status);
    }
    co_return co_await Answer(x, res);
  }

  // Runs the handler of `req` again on the offload pool, where it may wait,
  // and comes back to this loop once it is done. The client's deadline
  // stops meanwhile: the wait is the server's. False when the client had
  // left before the handler began, which then never runs: no one would
  // read its answer.
  asio::awaitable<bool> runOffLoop(const Router::Admission& admission, Request& req, Response& res) {
    req.may_wait = true;
    entry_.deadline = Clock::time_point::max();
    bool ran = false;
    const int fd = Socket().native_handle();
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          auto resume = std::make_shared<decltype(handler)>(std::move(handler));
          auto work = [this, &admission, &req, &res, &ran, fd, resume] {
            if (!PeerHasLeft(fd)) {
              state_.router.Run(admission, req, res);
              ran = true;
            }
            const auto executor = asio::get_associated_executor(*resume);
            asio::post(executor, [resume] { std::move (*resume)(); });
          };
          // A pool that is stopping takes nothing: the server is stopping too.
          if (!state_.offload->Submit(work)) work();
        },
        asio::use_awaitable);
    co_return ran;
  }

  // Reads the body that `head` announced into `held`: 0 when it is whole,
  // a status to refuse it with (the client's bytes stop making sense, or
  // pass `limit`), or -1 when the client went away or fell behind.
  asio::awaitable<int> ReadBody(bhttp::request_parser<bhttp::empty_body>& head, std::size_t limit,
                                HeldBody& held) {
    bhttp::request_parser<bhttp::string_body> parser(std::move(head));
    parser.body_limit(limit);
    // A body must keep moving like an answer: one held back one byte
    // short, or trickled in, is dropped after a window.
    const auto declared = parser.content_length();
    Progress progress = transfer(declared ? *declared : limit);
    while (!parser.is_done()) {
      auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer_, parser, kNoThrow);
      if (ec == bhttp::error::body_limit) co_return 413;
      if (ec) co_return IsMalformed(ec) ? 400 : -1;
      progress.Moved(parser.get().body().size());
    }
    held.bytes = std::move(parser.get().body());
    co_return 0;
  }

  // Sends `head`, then `body` straight from the file that holds it: the
  // kernel moves the bytes without a copy through this process. Plain
  // sockets only.
  asio::awaitable<error_code> SendFromFile(std::string_view head, const helpers::Body& body,
                                           Progress& progress) {
    tcp::socket& socket = Socket();
    // The head waits for the body's first bytes to go out with them.
    for (std::string_view left = head; !left.empty();) {
      auto [ec, n] = co_await socket.async_send(asio::buffer(left.data(), left.size()), MSG_MORE, kNoThrow);
      if (ec) co_return ec;
      left.remove_prefix(n);
      progress.Moved(head.size() - left.size());
    }
    if (!socket.native_non_blocking()) {
      error_code ec;
      socket.native_non_blocking(true, ec);
      if (ec) co_return ec;
    }
    off_t offset = static_cast<off_t>(body.file_offset());
    std::size_t left = body.size();
    while (left > 0) {
      const ssize_t n = ::sendfile(socket.native_handle(), body.file(), &offset, left);
      if (n > 0) {
        left -= static_cast<std::size_t>(n);
        progress.Moved(head.size() + body.size() - left);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, kNoThrow);
        if (ec) co_return ec;
      } else {
        co_return error_code(n < 0 ? errno : EIO, boost::system::system_category());
      }
    }
    co_return error_code();
  }

  // Writes the answer to `x`, logs it, and closes the connection unless it
  // is kept alive. True when it stays open.
  asio::awaitable<bool> Answer(Exchange& x, Response& res) {
    if (res.status < 100 || res.status > 999) res = Response{500, {}, {}};
    state_.router.AddAnswerHeaders(res);
    if (x.req.method == "HEAD") res.omit_body = true;
    const bool send_body = !res.omit_body && StatusAllowsBody(res.status);
    const std::string head = AnswerHead(res, x.keep_alive, x.http_minor == 0, CurrentHttpDate());
    const std::size_t body_bytes = send_body ? res.body.size() : 0;
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(head),
                                                       asio::buffer(res.body.data(), body_bytes)};
    Progress progress = transfer(head.size() + body_bytes);
    bool from_file = false;
    if constexpr (!kTls) from_file = res.body.file() >= 0 && body_bytes > 0;
    error_code ec;
    if (!from_file) {
      std::tie(ec, std::ignore) = co_await asio::async_write(
          stream_, buffers, AllThatRemains{head.size() + body_bytes, &progress}, kNoThrow);
    } else {
      ec = co_await SendFromFile(head, res.body, progress);
    }

    WriteAccessLine(AccessRecord{
        .client = x.req.remote,
        .method = x.req.method,
        .path = x.req.path,
        .http_major = 1,
        .http_minor = x.http_minor,
        .status = res.status,
        .bytes = body_bytes,
        .time = x.arrived,
        .duration = Clock::now() - x.started,
    });
    if (ec) co_return false;
    if (x.keep_alive) co_return true;
    co_await Close(x.body_unread);
    co_return false;
  }

  // Ends the connection after its last answer; with `drain`, first reads
  // and drops a bounded part of a body the client is still sending.
  asio::awaitable<void> Close(bool drain) {
    error_code ignored;
    if constexpr (kTls) {
      // close_notify first: a client that sees the connection end without
      // it may take the answer for cut short, and won't resume the session.
      if (!drain) {
        entry_.deadline = Clock::now() + kCloseNotifyTime;
        co_await stream_.async_shutdown(kNoThrow);
      }
    }
    Socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (drain) {
      entry_.deadline = Clock::now() + kLingerTime;
      buffer_.consume(buffer_.size());
      std::size_t dropped = 0;
      while (dropped < kLingerBytes) {
        auto [ec, n] = co_await Socket().async_read_some(buffer_.prepare(kReadChunk * 4), kNoThrow);
        if (ec) break;
        dropped += n;
      }
    }
    Socket().close(ignored);
  }

  Stream stream_;
  const IpAddress peer_;
  const std::string peer_text_;
  const bool peer_is_proxy_;
  ConnectionLimits::Slot slot_;
  ServingState& state_;
  Watchdog& watchdog_;
  Watchdog::Entry entry_;
  beast::flat_buffer buffer_{kBufferLimit};
};

}  // namespace

void Watchdog::Add(Entry& entry) {
  entry.prev = ring_.prev;
  entry.next = &ring_;
  ring_.prev->next = &entry;
  ring_.prev = &entry;
}

void Watchdog::Remove(Entry& entry) {
  entry.prev->next = entry.next;
  entry.next->prev = entry.prev;
  entry.prev = entry.next = nullptr;
}

bool Watchdog::MakeRoom(const ConnectionLimits& limits, std::size_t held) {
  Entry* victim = nullptr;
  std::size_t victim_held = 0;
  for (Entry* e = ring_.next; e != &ring_; e = e->next) {
    if (e->phase != Phase::kOpening && e->phase != Phase::kIdle) continue;
    const std::size_t holds = limits.Held(*e->peer);
    if (holds <= held) continue;
    const bool better = victim == nullptr || (e->phase == Phase::kOpening && victim->phase == Phase::kIdle) ||
                        (e->phase == victim->phase &&
                         (holds > victim_held || (holds == victim_held && e->since < victim->since)));
    if (!better) continue;
    victim = e;
    victim_held = holds;
  }
  if (victim == nullptr) return false;
  victim->phase = Phase::kEvicted;
  victim->deadline = Clock::time_point::max();
  error_code ignored;
  victim->socket->close(ignored);
  return true;
}

void Watchdog::Sweep(Clock::time_point now) {
  for (Entry* e = ring_.next; e != &ring_; e = e->next) {
    if (e->deadline >= now) continue;
    e->deadline = Clock::time_point::max();
    // With bytes still queued, abortively: a plain close would leave the
    // kernel to deliver them at the late client's pace, holding their
    // memory. An idle connection ends with an orderly close.
    error_code ignored;
    int queued = 0;
    if (::ioctl(e->socket->native_handle(), SIOCOUTQ, &queued) == 0 && queued > 0) {
      e->socket->set_option(tcp::socket::linger(true, 0), ignored);
    }
    e->socket->close(ignored);
  }
}

void StartConnection(tcp::socket socket, const IpAddress& peer, ConnectionLimits::Slot slot,
                     asio::ssl::context* tls, ServingState& state, Watchdog& watchdog) {
  const auto executor = socket.get_executor();
  if (tls != nullptr) {
    using Tls = asio::ssl::stream<tcp::socket>;
    auto connection = std::make_unique<Connection<Tls>>(Tls(std::move(socket), *tls), peer, std::move(slot),
                                                        state, watchdog);
    asio::co_spawn(executor, Connection<Tls>::Main(std::move(connection)), asio::detached);
  } else {
    auto connection =
        std::make_unique<Connection<tcp::socket>>(std::move(socket), peer, std::move(slot), state, watchdog);
    asio::co_spawn(executor, Connection<tcp::socket>::Main(std::move(connection)), asio::detached);
  }
}

}  // namespace http
