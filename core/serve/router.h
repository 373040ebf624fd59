// The service's router: exact paths with one handler per method and a body
// limit per route, and the service's route table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/serve/envelope.h"
#include "core/serve/state.h"

namespace varo::serve {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the target without its query
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // When the server granted this request a heavy-work permit before reading
  // its body (routes that hold one while a slow upload arrives).
  std::optional<std::chrono::steady_clock::time_point> permit_at;
  std::chrono::milliseconds permit_waited{0};  // from the head's arrival to the permit
};

// Work a handler leaves to run once `permits` of `gate` are free; it holds
// them while it runs. Waiting this way parks the request without a thread.
struct AfterPermits {
  Gate* gate = nullptr;
  uint32_t permits = 1;
  std::function<Response()> work;
};
// A handler's answer: a Response now, or work that waits for permits.
using Answer = std::variant<Response, AfterPermits>;

// A handler answers, or throws varo::Error: an ApiError in the chain becomes
// its error envelope, anything else INTERNAL_ERROR (in either stage).
using Handler = std::function<Answer(const Request&, ServiceState&)>;

// Where the server runs a route's handler: `at_once` on the connection's own
// thread (answers from memory, never blocks), `light` on a few threads kept
// for short questions to the engine, `work` on the pool for everything else.
// Light routes thus never queue behind long engine work.
enum class Lane { at_once, light, work };

// The router-wide body limit (350 MiB), also for paths it does not know.
inline constexpr uint64_t kDefaultBodyLimit = 367001600;

class Router {
 public:
  void add(std::string method, std::string path, Handler handler, std::optional<uint64_t> body_limit = {},
           Lane lane = Lane::work, bool permit_first = false);
  // The limit a request to this path may send (the route's own or the default).
  uint64_t body_limit(const std::string& path) const;
  // Whether requests to this path take a heavy-work permit before their body.
  bool permit_first(const std::string& path) const;
  // The lane of this path's handlers (`at_once` for paths without one).
  Lane lane(const std::string& path) const;
  // Whether a handler takes this method on this path; for any other request
  // the answer does not depend on the body.
  bool serves(const std::string& path, const std::string& method) const;
  // 404 with an empty body for an unknown path, 405 for another method;
  // failures of either stage already turned into envelopes.
  Answer answer(const Request& r, ServiceState& state) const;
  // answer(), waiting for permits on this thread.
  Response dispatch(const Request& r, ServiceState& state) const;
  // A route this program knows of but does not serve yet: 404 with the
  // NOT_FOUND envelope, so a client can tell it from a mistyped path;
  // another method is 405 as for served routes.
  void add_absent(std::string method, std::string path);
  // The registered paths in registration order.
  std::vector<std::string> paths() const;

 private:
  struct Route {
    std::map<std::string, Handler> by_method;
    std::optional<uint64_t> body_limit;
    Lane lane = Lane::work;
    bool permit_first = false;
  };
  std::map<std::string, Route> routes_;
  std::map<std::string, std::set<std::string>> absent_;  // path -> its methods
  std::vector<std::string> order_;
};

// The JSON body reader of the routes whose body is JSON: a body that is
// not declared as JSON (415) or does not parse (400) is refused in plain
// text before the handler runs.
using JsonHandler = std::function<Answer(const nlohmann::json& body, const Request& r, ServiceState& s)>;
Handler json_route(JsonHandler handler);
// The plain-text 422 refusal of a JSON body that does not fit the route's
// request record (a missing member, a wrong type).
Response json_shape_refusal(const std::string& detail);

// One row of the service's route table.
struct RouteRow {
  std::string method;
  std::string path;
  std::optional<uint64_t> body_limit;  // none: the router-wide limit
  Handler handler;                     // empty: not built in this program yet
  Lane lane = Lane::work;
  bool permit_first = false;
};
// Every route of the service, in table order.
std::vector<RouteRow> route_table();
// The router of the service: the rows of the table that have a handler;
// the others answer NOT_FOUND.
Router router_build();

}  // namespace varo::serve
