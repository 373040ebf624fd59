/*
 * Serves HTTP on a loopback port with blocking reads and writes, one thread per connection, while
 * a separate thread runs the accept loop. A request is parsed, recorded, passed to the handler and
 * answered, and the connection is kept for the next one if the client allows it. The record, the
 * sockets and the worker threads are shared under one mutex, which the destructor also relies on
 * to end the connections.
 */
#include "testing/http_stub.h"

#include <utility>  // Boost 1.74 awaitable.hpp uses std::exchange without it

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <random>
#include <thread>

namespace varo::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpStub::Impl {
  // Called from the connection threads without a lock, so a handler that shares state between
  // connections must guard it itself.
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mu;
  std::vector<StubRequest> seen;
  std::vector<std::thread> workers;
  std::vector<std::shared_ptr<tcp::socket>> sockets;

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      // One thread per connection keeps the stub simple; tests open few
      // connections. All are shut down and joined when the stub dies.
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      std::lock_guard lock(mu);
      sockets.push_back(s);
      workers.emplace_back([this, s] { serve(*s); });
      // Queues the next accept; without it one connection would be served and `io.run()` would run
      // out of work.
      accept();
    });
  }

  void serve(tcp::socket& socket) {
    // Outlives the single request, because a read may already have taken in bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::request_parser<http::string_body> parser;
      // Beast's default limit for a request body is 1 MB; this lets uploads of up to 256 MiB
      // through.
      parser.body_limit(256 * 1024 * 1024);
      http::read(socket, buffer, parser, ec);
      if (ec) break;
      req = parser.release();
      StubRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      for (const auto& f : req) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A header sent twice keeps its last value.
        r.headers[name] = std::string(f.value());
      }
      r.body = req.body();
      {
        std::lock_guard lock(mu);
        // Recorded before the handler runs, so a request counts even while its handler is still
        // waiting or when it throws.
        seen.push_back(r);
      }
      StubResponse out;
      try {
        out = handler(r);
      } catch (const std::exception& e) {
        out = StubResponse::text(e.what(), 500);
      }
      http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
      for (const auto& [k, v] : out.headers) res.set(k, v);
      res.body() = out.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !res.keep_alive()) break;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
};

HttpStub::HttpStub(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // The first accept is queued before the thread starts, as `run()` returns at once when there is
  // no work.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpStub::~HttpStub() {
  asio::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
  });
  impl_->io.stop();
  // With the accept thread gone, no socket or worker can be added behind the steps below.
  if (impl_->thread.joinable()) impl_->thread.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& s : impl_->sockets) {
      beast::error_code ec;
      // Wakes a worker blocked in a read, which then fails and ends its loop.
      s->shutdown(tcp::socket::shutdown_both, ec);
    }
    workers = std::move(impl_->workers);
  }
  // Joined without the lock, since a worker may still need it to record a request. A handler that
  // has not returned holds up the destructor.
  for (auto& t : workers) t.join();
}

int HttpStub::port() const { return impl_->acceptor.local_endpoint().port(); }

uint16_t unused_port() {
  int low = 0, high = 0;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> low >> high;
  asio::io_context io;
  // `low` stays 0 when the range cannot be read, and the fallback at the end applies. With a range
  // from 32768, `span` is 12000 and the ports tried are 20768 to 32767; with one from 5000, they
  // are 2048 to 4999.
  if (low > 4096) {
    // A random start keeps two test programs running side by side apart.
    const int span = std::min(low - 2048, 12000);
    const int first = low - span;
    const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(span));
    for (int i = 0; i < span; ++i) {
      // The modulo wraps round, so each port of the span is tried once whatever the start.
      const auto port = static_cast<uint16_t>(first + (start + i) % span);
      tcp::acceptor a(io);
      beast::error_code ec;
      a.open(tcp::v4(), ec);
      if (!ec) a.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
      if (!ec) return port;
    }
  }
  tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

std::string HttpStub::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<StubRequest> HttpStub::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

std::vector<StubRequest> HttpStub::requests_of(const std::string& method, const std::string& prefix) const {
  std::vector<StubRequest> out;
  for (auto& r : requests())
    if (r.method == method && r.target.rfind(prefix, 0) == 0) out.push_back(r);
  return out;
}

}  // namespace varo::testing
