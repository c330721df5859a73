// Connections: one client's connection served from its TLS handshake to its
// close, on the thread of the event loop it was accepted on.
//
// A Watchdog keeps the deadlines of one loop's connections, and the phase
// each is in, for making room in a full house: at every Sweep
// the socket of each connection past its deadline is closed, which ends the
// wait it was in. Both live on their loop's thread only. ServingState is
// what every connection of a server shares; it and the Watchdog must
// outlive the connections, which end when their loop is destroyed.
#pragma once

#include <chrono>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "helpers/base/work_pool.h"
#include "http/message/router.h"
#include "http/transport/body_budget.h"
#include "http/transport/client_address.h"
#include "http/transport/connection_limits.h"
#include "http/transport/server.h"

namespace http {

using Clock = std::chrono::steady_clock;

class Watchdog {
 public:
  // Where a connection is, for choosing which one makes room.
  enum class Phase {
    kOpening,  // in its TLS handshake, or before its first request is in
    kIdle,     // kept alive, waiting for its next request
    kBusy,     // a request is being read, served or answered
    kEvicted,  // closed to make room
  };

  struct Entry {
    boost::asio::ip::tcp::socket* socket = nullptr;
    const IpAddress* peer = nullptr;
    Clock::time_point deadline = Clock::time_point::max();
    Phase phase = Phase::kOpening;
    Clock::time_point since = Clock::now();  // in this phase
    Entry* prev = nullptr;
    Entry* next = nullptr;
  };

  Watchdog() { ring_.prev = ring_.next = &ring_; }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Add(Entry& entry);
  void Remove(Entry& entry);
  // Closes the socket of every entry whose deadline is before `now`; one
  // that still has bytes queued is reset, dropping them.
  void Sweep(Clock::time_point now);

  // Makes room for a connection from an address that holds `held`
  // connections: closes the one that matters least, an opening one before
  // an idle one, of the address that holds the most (more than `held`),
  // the oldest in its phase first. False when none may go: busy
  // connections never do.
  bool MakeRoom(const ConnectionLimits& limits, std::size_t held);

 private:
  Entry ring_;  // the list's head and tail
};

struct ServingState {
  const Router& router;
  const TrustedProxies& proxies;
  Deadlines deadlines;
  BodyBudget guest_bodies;
  BodyBudget session_bodies;
  // Where handlers that must not wait on a loop run (Request::may_wait);
  // without one, every handler runs on its loop.
  helpers::WorkPool* offload = nullptr;
};

// Serves `socket`, accepted from `peer` into `slot`, until it closes; over
// TLS with `tls`, plain HTTP when it is null. Returns at once: the work runs
// on the socket's executor.
void StartConnection(boost::asio::ip::tcp::socket socket, const IpAddress& peer, ConnectionLimits::Slot slot,
                     boost::asio::ssl::context* tls, ServingState& state, Watchdog& watchdog);

}  // namespace http
