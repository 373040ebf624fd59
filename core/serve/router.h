// The service's router: exact paths with one handler per method and a body
// limit per route, and the service's route table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/serve/envelope.h"
#include "core/serve/state.h"

namespace varo::serve {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the target without its query
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// A handler answers its Response, or throws varo::Error: an ApiError in the
// chain becomes its error envelope, anything else INTERNAL_ERROR.
using Handler = std::function<Response(const Request&, ServiceState&)>;

// The router-wide body limit (350 MiB), also for paths it does not know.
inline constexpr uint64_t kDefaultBodyLimit = 367001600;

class Router {
 public:
  void add(std::string method, std::string path, Handler handler, std::optional<uint64_t> body_limit = {});
  // The limit a request to this path may send (the route's own or the default).
  uint64_t body_limit(const std::string& path) const;
  // 404 with an empty body for an unknown path, 405 for another method.
  Response dispatch(const Request& r, ServiceState& state) const;
  // The registered paths in registration order.
  std::vector<std::string> paths() const;

 private:
  struct Route {
    std::map<std::string, Handler> by_method;
    std::optional<uint64_t> body_limit;
  };
  std::map<std::string, Route> routes_;
  std::vector<std::string> order_;
};

// One row of the service's route table.
struct RouteRow {
  std::string method;
  std::string path;
  std::optional<uint64_t> body_limit;  // none: the router-wide limit
  Handler handler;                     // empty: not built in this program yet
};
// Every route of the service, in table order.
std::vector<RouteRow> route_table();
// The router of the service: the rows of the table that have a handler.
Router router_build();

}  // namespace varo::serve
