// The HTTP server of `varo serve`: binds, accepts, hands each request to the
// router on a worker thread, and shuts down gracefully (no new connections;
// requests in progress still get their answers).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/serve/router.h"
#include "core/serve/state.h"

namespace varo::serve {

// Threads for handlers that may block; more requests than this still
// make progress where they wait for engine permits (they wait unthreaded).
inline constexpr unsigned kServeWorkerThreads = 16;

// Request bodies held in memory at once across all connections: enough for
// the largest single upload a route takes; beyond it new bodies are refused
// with 503 until earlier requests are answered.
inline constexpr uint64_t kBodyBudget = 402653184;  // 384 MiB
// Routes whose limit is at most this take text, not files: their bodies
// share a budget of their own, so many of them cannot crowd memory.
inline constexpr uint64_t kTextRouteLimit = 16777216;  // 16 MiB
inline constexpr uint64_t kTextBodyBudget = 33554432;  // 32 MiB

// A request as it stands before its body is read.
struct RequestHead {
  std::string method;
  std::string target;                          // as sent, query included
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string peer;                            // the peer's address
  bool peer_loopback = false;
  std::optional<uint64_t> content_length;
};
// A head check either answers the request at once, or lets it go on with a
// hold (anything; may be empty) kept until the request's answer is written.
using HeadVerdict = std::variant<Response, std::shared_ptr<void>>;

// Optional steps a service adds around the router.
struct ServerHooks {
  // Runs before the body is read; may end the request.
  std::function<HeadVerdict(const RequestHead&)> head_check;
  // A body that takes longer than this to arrive is answered with `body_slow`.
  std::optional<std::chrono::milliseconds> body_deadline;
  std::function<Response()> body_slow;
  // The answer to a body over the route's limit (default: a plain 413).
  std::function<Response()> too_large;
  // Request bodies held at once across all connections (default kBodyBudget).
  std::optional<uint64_t> body_budget;
};

// Binding failed because another program holds the address.
struct AddressInUse {
  std::string text;
  std::string message() const { return text; }
};

class Server {
 public:
  // Binds `host`:`port` (port 0: any free port); throws varo::Error with the
  // operating system's message when no address can be bound (AddressInUse
  // when the address is taken). With a token,
  // every request but the health check must carry "Authorization: Bearer
  // <token>"; others are refused before their body is read.
  Server(Router router, std::shared_ptr<ServiceState> state, const std::string& host, uint16_t port,
         std::optional<std::string> token = std::nullopt);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  // Before run(): the service's own checks around the router.
  void hooks_set(ServerHooks hooks);
  // Serves until stop() and every open connection has ended.
  void run();
  // Safe from any thread, any number of times.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The `serve` command: builds the state, writes the start line, binds and
// serves until an interrupt or outside stop request; 0 after the shutdown.
// Throws varo::Error when the socket cannot be bound.
int serve_run(const ServeOptions& o, const EnvLookup& env, std::ostream& err);

// Whether an Authorization header value carries the token, compared in
// constant time so the answer's timing tells nothing of the token.
bool bearer_matches(const std::string& header, const std::string& token);

}  // namespace varo::serve
