// The HTTP server of `varo serve`: binds, accepts, hands each request to the
// router on a worker thread, and shuts down gracefully (no new connections;
// requests in progress still get their answers).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "core/serve/router.h"
#include "core/serve/state.h"

namespace varo::serve {

// Threads for handlers that may block; more requests than this still
// make progress where they wait for engine permits (they wait unthreaded).
inline constexpr unsigned kServeWorkerThreads = 16;

class Server {
 public:
  // Binds `host`:`port` (port 0: any free port); throws varo::Error with the
  // operating system's message when no address can be bound. With a token,
  // every request but the health check must carry "Authorization: Bearer
  // <token>"; others are refused before their body is read.
  Server(Router router, std::shared_ptr<ServiceState> state, const std::string& host, uint16_t port,
         std::optional<std::string> token = std::nullopt);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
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
