// varo_cloud_standin: a loopback stand-in for the maker's cloud service.
//   varo_cloud_standin [--port N] [--port-file FILE] [--releases DIR]
// DIR holds the update server's version.json and packages.
// Prints "listening http://127.0.0.1:<port>" once it accepts connections.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/exec/session_threads.h"
#include "tools/cloud_standin/service.h"

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// Accepts loopback HTTP connections and hands each one to its own session, which reads requests,
// passes them to one shared Service and writes the answers in turn. The port is bound first,
// because the service is built from the final base address, and the address is announced only
// after that. Sessions can overlap, so Service::handle may be entered from several at once. A
// session ends on a read or write error, or after answering a request that does not ask for
// keep-alive.
void serve(tcp::socket socket, standin::Service& service) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    // Backup packs are uploaded whole; the parser's default limit is far below them.
    http::request_parser<http::string_body> parser;
    // Has to be set before the read, which fails once a body passes 256 MiB.
    parser.body_limit(256 * 1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    http::request<http::string_body> req = parser.release();
    standin::Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Names are stored in lower case, so lookups must use lower case too, and a header sent
      // twice keeps its last value.
      r.headers[name] = std::string(f.value());
    }
    r.body = req.body();
    standin::Response out = service.handle(r);
    http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
    for (const auto& [k, v] : out.headers) res.set(k, v);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(out.body);
    // Sets Content-Length from the body, so it must follow the body assignment.
    res.prepare_payload();
    http::write(socket, res, ec);
    if (ec || !req.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 0;
  std::string port_file;
  std::string releases;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
      port = static_cast<unsigned short>(std::stoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--port-file") && i + 1 < argc)
      port_file = argv[++i];
    else if (!std::strcmp(argv[i], "--releases") && i + 1 < argc)
      releases = argv[++i];
  }
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), port});
  // With port 0 the system picks a free port, so the real number is read back before the base
  // address is built.
  port = acceptor.local_endpoint().port();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  standin::Service service(base);
  service.set_releases_dir(releases);
  if (!port_file.empty()) std::ofstream(port_file) << port << "\n";
  std::printf("listening %s\n", base.c_str());
  std::fflush(stdout);
  varo::SessionThreads sessions;
  for (;;) {
    tcp::socket socket(io);
    beast::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) continue;
    // The shared pointer keeps the lambda copyable, although a socket can only be moved.
    sessions.start(
        [s = std::make_shared<tcp::socket>(std::move(socket)), &service] { serve(std::move(*s), service); });
  }
}
