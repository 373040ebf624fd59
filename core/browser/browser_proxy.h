// The small HTTP proxy on the loopback interface that every browser we start
// must send all of its traffic through. It applies the same address rules as
// our own fetching: internal names, loopback and private addresses and names
// that resolve only to such addresses are refused, so a page rendered in the
// browser cannot make this machine reach its own network. Allowed
// destinations are reached directly or through the system's proxy server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varo::browser {

// The way out, chosen once when a proxy starts.
struct ProxyEgress {
  bool upstream = false;
  std::string address;                       // upstream "host:port"
  std::optional<std::string> authorization;  // "Proxy-Authorization: Basic …\r\n"
};

// The first usable http proxy of the settings (in order), else direct.
ProxyEgress browser_proxy_egress(const std::vector<std::string>& settings);
// The same from the proxy settings in force (the usual proxy variables).
ProxyEgress browser_proxy_egress();

// Whether a host is this computer or an internal network: empty, localhost,
// ".local"/".localhost" names, names under the internal domains (lan,
// internal, home, corp, home.arpa, intranet, localdomain …) and non-public
// address literals.
bool host_is_internal(const std::string& host);

// One parsed request of the browser. No `target`: a CONNECT tunnel.
struct ProxyRequest {
  std::string method;
  std::string host;  // IPv6 without brackets
  unsigned port = 0;
  std::optional<std::string> target;  // origin form
  std::string absolute_uri;
  std::string host_header;
  unsigned long long content_length = 0;
  std::string version;
  std::vector<std::string> header_lines;  // as received, without CR LF
};

// Parses a request head (without its empty line). None: answer "400 Bad Request".
std::optional<ProxyRequest> proxy_request_parse(const std::string& head);

// The head sent on for a forwarded (non-tunnel) request.
std::string proxy_forward_head(const ProxyRequest& request, const ProxyEgress& egress);

struct ProxyOptions {
  // Loopback destinations pass too: granted only by the person running the
  // program (or a test), never by a page.
  bool allow_loopback = false;
  std::chrono::milliseconds idle_limit{30000};
  // Name lookup (tests inject one); empty: the system resolver.
  std::function<std::vector<std::string>(const std::string&)> lookup;
  // The way out; none: from the proxy settings in force.
  std::optional<ProxyEgress> egress;
};

class BrowserProxy {
 public:
  // Binds 127.0.0.1 port 0 and starts serving. Throws varo::Error with the
  // system's text when the listener cannot be bound.
  static std::unique_ptr<BrowserProxy> start(ProxyOptions options = {});
  // Stops the accept loop and closes every open connection.
  ~BrowserProxy();
  BrowserProxy(const BrowserProxy&) = delete;
  BrowserProxy& operator=(const BrowserProxy&) = delete;

  // "127.0.0.1:<port>"
  std::string local_address() const;
  unsigned short port() const;
  // Destinations refused so far ("host:port"), in order.
  std::vector<std::string> refused() const;

  struct Impl;

 private:
  explicit BrowserProxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varo::browser
