// The router and the HTTP server on loopback: paths, methods, body limits,
// handler failures, keep-alive and the graceful stop.
#include "core/serve/server.h"

#include <utility>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "core/error/error.h"
#include "core/serve/multipart.h"
#include "core/serve/test_engine.h"

namespace varo::serve {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Sends raw request text and reads until the server closes.
std::string http_exchange(uint16_t port, const std::string& raw, const std::string& host = "127.0.0.1") {
  // The request is written in one go and the reply gathered until a read fails, so a server that
  // keeps the connection open would leave this call waiting.
  net::io_context io;
  tcp::socket sock(io);
  sock.connect({net::ip::make_address(host), port});
  net::write(sock, net::buffer(raw));
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  for (;;) {
    // Passing ec makes the server's close an ordinary way out of the loop instead of an exception.
    // A failed read reports 0 bytes, so appending before the check adds nothing.
    size_t n = sock.read_some(net::buffer(buf), ec);
    out.append(buf, n);
    if (ec) break;
  }
  return out;
}

// Asks for the connection to be closed, because http_exchange returns only then. The length counts
// bytes: a body of "abc" announces 3.
std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// With `close` false the header is left out, and HTTP/1.1 then keeps the connection open by
// default.
std::string get(const std::string& path, bool close = true) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

// "HTTP/1.1 " takes nine characters and the status the next three, so "HTTP/1.1 404 Not Found"
// gives 404. An empty or cut reply gives 0, which fails the comparison in a test instead of
// throwing.
int status_of(const std::string& reply) { return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0; }
std::string body_of(const std::string& reply) {
  // The text after the first blank line is returned as it came; a chunked reply would still hold
  // its chunk sizes.
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

// A server on a free loopback port, serving on its own thread.
struct Running {
  std::unique_ptr<Server> server;
  std::thread thread;
  explicit Running(Router r, std::optional<std::string> token = std::nullopt, ServerHooks hooks = {}) {
    auto state = std::make_shared<ServiceState>();
    // Both gates are in place before the serving thread starts, so no request can meet them unset.
    state->heavy = std::make_unique<Gate>(1);
    state->engine_pool = std::make_unique<Gate>(2);
    // Port 0 lets the system choose a free port. It is bound in the constructor, so port() can be
    // read before run() has begun.
    server = std::make_unique<Server>(std::move(r), state, "127.0.0.1", 0, std::move(token));
    // The hooks go in before run() starts on the other thread, so they do not change while
    // requests are served.
    server->hooks_set(std::move(hooks));
    // The thread holds `this`, so the object must stay where it was made; the declared destructor
    // and the unique_ptr member rule out moves and copies.
    thread = std::thread([this] { server->run(); });
  }
  ~Running() {
    // run() returns only after stop(), so joining first would wait for ever, and destroying a
    // thread not yet joined would end the process.
    server->stop();
    thread.join();
  }
  uint16_t port() const { return server->port(); }
};

// Gives back what the server parsed, so one string comparison checks method, path, query and body
// size: a GET of /api/a?x=1 answers "GET /api/a ?x=1 0".
Response echo(const Request& q, ServiceState&) {
  Response r;
  r.content_type = "text/plain";
  r.body = q.method + " " + q.path + " ?" + q.query + " " + std::to_string(q.body.size());
  return r;
}

TEST(ServeRouter, PathsMethodsAndHandlerFailures) {
  Router r;
  r.add("GET", "/api/a", echo);
  r.add("POST", "/api/a", echo);
  r.add("GET", "/api/typed", [](const Request&, ServiceState&) -> Response {
    // A coded error keeps its own code and message through the wrap: the client is to see
    // ENGINE_BUSY with "忙", not the outer text.
    throw Error::of(api_error("ENGINE_BUSY", "忙")).wrap("外层");
  });
  // An error without a code becomes INTERNAL_ERROR and shows its outermost context, "外层", while
  // the inner "坏了" stays out of the answer.
  r.add("GET", "/api/plain",
        [](const Request&, ServiceState&) -> Response { throw Error("坏了").with("外层"); });
  Running s(std::move(r));
  struct Case {
    std::string raw;
    int status;
    std::string body;
  };
  // Paths match exactly, so a trailing slash is a 404. An unknown path and a wrong method have
  // empty bodies; only handler failures carry the JSON envelope.
  const Case cases[] = {
      {get("/api/a?x=1"), 200, "GET /api/a ?x=1 0"},
      {post("/api/a", "abc"), 200, "POST /api/a ? 3"},
      {get("/api/b"), 404, ""},
      {get("/api/a/"), 404, ""},
      {"DELETE /api/a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405, ""},
      {get("/api/typed"), 503, R"({"success":false,"error":{"code":"ENGINE_BUSY","message":"忙"}})"},
      {get("/api/plain"), 500, R"({"success":false,"error":{"code":"INTERNAL_ERROR","message":"外层"}})"},
  };
  for (const auto& c : cases) {
    const std::string reply = http_exchange(s.port(), c.raw);
    EXPECT_EQ(status_of(reply), c.status) << c.raw;
    EXPECT_EQ(body_of(reply), c.body) << c.raw;
  }
}

// A service that listens beyond this computer wants its token on every route
// but the health check; a refusal is the service's envelope and is made
// before a body is read.
TEST(ServeServer, TheServiceTokenGuardsEveryRouteButHealth) {
  Router r;
  r.add("GET", "/api/health", echo, {}, Lane::at_once);
  r.add("GET", "/api/a", echo);
  // The limit of 16 lets the 100-byte case below show the order of the checks: without a token it
  // must get 401, not 413.
  r.add("POST", "/api/a", echo, 16);
  Running s(std::move(r), "s3cret-token");
  // Puts the header right after the request line, whose end is the first "\r\n". The text is taken
  // by value, so the caller's request is left as it was.
  auto with = [](std::string raw, const std::string& auth) {
    return raw.insert(raw.find("\r\n") + 2, "Authorization: " + auth + "\r\n");
  };
  const std::string refused =
      R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"缺少或错误的服务令牌（Authorization: Bearer …）"}})";
  struct Case {
    std::string raw;
    int status;
    std::string body;
  };
  // The scheme may be in either case, but the token must match in full: one character less or more
  // is refused. The unknown path gives 401 rather than 404, so the token is checked before the
  // route is looked up.
  const Case cases[] = {
      {get("/api/health"), 200, "GET /api/health ? 0"},
      {get("/api/health?x=1"), 200, "GET /api/health ?x=1 0"},
      {get("/api/a"), 401, refused},
      {with(get("/api/a"), "Bearer s3cret-token"), 200, "GET /api/a ? 0"},
      {with(get("/api/a"), "bearer s3cret-token"), 200, "GET /api/a ? 0"},
      {with(get("/api/a"), "Bearer s3cret-toke"), 401, refused},
      {with(get("/api/a"), "Bearer s3cret-token2"), 401, refused},
      {with(get("/api/a"), "Basic s3cret-token"), 401, refused},
      {with(get("/api/a"), "s3cret-token"), 401, refused},
      {with(get("/api/nothing"), "Bearer wrong"), 401, refused},
      // Refused before its (too large) body would be weighed or read.
      {post("/api/a", std::string(100, 'x')), 401, refused},
      {with(post("/api/a", "abc"), "Bearer s3cret-token"), 200, "POST /api/a ? 3"},
  };
  for (const auto& c : cases) {
    const std::string reply = http_exchange(s.port(), c.raw);
    EXPECT_EQ(status_of(reply), c.status) << c.raw;
    EXPECT_EQ(body_of(reply), c.body) << c.raw;
    // HTTP requires a 401 to name the scheme it expects, so each refusal must carry this
    // challenge.
    if (c.status == 401) {
      EXPECT_NE(reply.find("WWW-Authenticate: Bearer"), std::string::npos) << reply;
    }
  }
  // An empty expected token matches nothing, not even an empty one sent; otherwise a blank setting
  // would open the routes.
  EXPECT_FALSE(bearer_matches("Bearer ", ""));
  EXPECT_FALSE(bearer_matches("Bearer", "x"));
}

TEST(ServeRouter, BodyLimitsPerRouteAndForTheRest) {
  Router r;
  r.add("POST", "/small", echo, 10);
  r.add("POST", "/big", echo);
  // A path that is not in the table still has a limit, the default one, just like a route added
  // without its own.
  EXPECT_EQ(r.body_limit("/small"), 10u);
  EXPECT_EQ(r.body_limit("/big"), kDefaultBodyLimit);
  EXPECT_EQ(r.body_limit("/unknown"), kDefaultBodyLimit);
  Running s(std::move(r));
  // Chunked bodies declare no total length, so the limit has to be applied to the bytes as they
  // arrive: 6 + 5 = 11, one over the limit of 10.
  const std::string chunked_11 =
      "POST /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
      "6\r\nabcdef\r\n5\r\nghijk\r\n0\r\n\r\n";
  // 6 + 4 = 10, exactly the limit, which still passes.
  const std::string chunked_10 =
      "POST /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
      "6\r\nabcdef\r\n4\r\nghij\r\n0\r\n\r\n";
  const std::pair<std::string, int> cases[] = {
      {post("/small", std::string(10, 'a')), 200},
      {post("/small", std::string(11, 'a')), 413},
      {chunked_10, 200},
      {chunked_11, 413},
      {post("/big", std::string(11, 'a')), 200},
  };
  for (const auto& [raw, status] : cases) {
    const std::string reply = http_exchange(s.port(), raw);
    EXPECT_EQ(status_of(reply), status) << raw;
    if (status == 413) {
      EXPECT_NE(reply.find("text/plain; charset=utf-8"), std::string::npos);
      // rfind with position 0 only looks at the very start, so this is a "begins with" check that
      // leaves the rest of the message open.
      EXPECT_EQ(body_of(reply).rfind("Failed to buffer the request body", 0), 0u);
    }
  }
}

TEST(ServeRouter, AnImageUploadOverItsRouteLimitIsRefusedUnread) {
  Running s(router_build());
  // 26 MiB + 1 declared: refused from the header, before any body is sent.
  const std::string raw =
      "POST /api/ocr HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 27262977\r\n\r\n";
  // 26 * 1048576 + 1 = 27262977. No body follows the head, so a server that waited for it would
  // never reach the 413.
  EXPECT_EQ(status_of(http_exchange(s.port(), raw)), 413);
}

// A path or method without a handler is answered before any body is read:
// a client announcing 300 MB gets its 404 without sending a byte of it.
TEST(ServeRouter, RequestsNoHandlerTakesAreAnsweredUnread) {
  Router r;
  r.add("POST", "/api/a", echo);
  // Registers a path that is known but has no handler. It answers 404 like an unknown path, but
  // with a NOT_FOUND envelope in the body.
  r.add_absent("POST", "/api/later");
  Running s(std::move(r));
  // There is no "Connection: close" here, so http_exchange returns only if the server closes by
  // itself. It cannot reuse the connection, as the unread body would be taken for the next
  // request.
  auto head = [](const std::string& method, const std::string& path) {
    return method + " " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
           "Content-Length: 300000000\r\n\r\n";
  };
  const std::pair<std::string, int> cases[] = {
      {head("POST", "/api/nothing"), 404},
      {head("PUT", "/api/a"), 405},
      {head("POST", "/api/later"), 404},
  };
  for (const auto& [raw, status] : cases) {
    const std::string reply = http_exchange(s.port(), raw);
    EXPECT_EQ(status_of(reply), status) << raw;
  }
  EXPECT_NE(body_of(http_exchange(s.port(), head("POST", "/api/later"))).find("NOT_FOUND"),
            std::string::npos);
}

TEST(ServeServer, KeepsAConnectionForSeveralRequests) {
  Router r;
  r.add("GET", "/a", echo);
  Running s(std::move(r));
  // Both requests go out in a single write, and only the second asks for the close. The reply
  // holds both answers: status_of reads the first, and the search below finds the second by its
  // query "2".
  const std::string reply = http_exchange(s.port(), get("/a", false) + get("/a?2", true));
  EXPECT_EQ(status_of(reply), 200);
  EXPECT_NE(reply.find("GET /a ?2 0"), std::string::npos) << reply;
}

TEST(ServeServer, StopLetsTheRequestInHandFinishAndAcceptsNoMore) {
  // `entered` tells the test that the handler is running and `release` lets it go on. A promise
  // can be set only once, so /slow may be requested only once.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  Router r;
  r.add("GET", "/slow", [&](const Request& q, ServiceState& st) {
    entered.set_value();
    released.wait();
    return echo(q, st);
  });
  auto state = std::make_shared<ServiceState>();
  // Built without Running, because the test itself has to call stop() halfway and join before its
  // last checks.
  Server server(std::move(r), state, "127.0.0.1", 0);
  const uint16_t port = server.port();
  std::thread serving([&] { server.run(); });
  net::io_context io;
  // This connection never sends a request; the stop must close it too, or run() would not return.
  tcp::socket idle(io);
  idle.connect({net::ip::make_address("127.0.0.1"), port});
  // Asked to keep the connection, the server still closes it after the answer.
  auto reply = std::async(std::launch::async, [&] { return http_exchange(port, get("/slow", false)); });
  // The order matters: the handler must be running before the stop, and must be released only
  // after it, so that the stop surely meets a request in hand.
  entered.get_future().wait();
  server.stop();
  release.set_value();
  EXPECT_EQ(status_of(reply.get()), 200);
  serving.join();  // run() returned: every connection has ended
  char c;
  boost::system::error_code idle_ec;
  idle.read_some(net::buffer(&c, 1), idle_ec);
  // End of file means that the server closed the idle connection in an orderly way rather than
  // resetting it.
  EXPECT_EQ(idle_ec, net::error::eof);
  tcp::socket sock(io);
  boost::system::error_code ec;
  // The error is expected here, so it is taken as a code instead of an exception. The Server
  // object still exists, so it is the stop, not the destructor, that closed the port.
  sock.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec) << "a connection was accepted after the stop";
}

TEST(ServeServer, APortInUseFailsWithTheSystemMessage) {
  net::io_context io;
  // Listening on port 0 takes a free port and holds it until the test ends, so the server below
  // must find it in use.
  tcp::acceptor taken(io, {net::ip::make_address("127.0.0.1"), 0});
  auto state = std::make_shared<ServiceState>();
  try {
    // An empty router and state are enough, since the constructor already fails on the port and
    // run() is never reached.
    Server s(Router{}, state, "127.0.0.1", taken.local_endpoint().port());
    ADD_FAILURE() << "bound a port that is in use";
  } catch (const Error& e) {
    // The wording depends on the operating system, so only its presence is checked.
    EXPECT_FALSE(e.message().empty());
  }
}

}  // namespace
}  // namespace varo::serve

namespace varo::serve {
namespace {

// Bodies in hand across all connections stay within the budget: a declared
// body that would pass it and a chunked one that grows past it are refused
// with 503 while earlier requests are served; once answered, room is back.
TEST(ServeServer, BodiesHeldAtOnceStayWithinTheBudget) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0};
  Router r;
  r.add("POST", "/hold", [&](const Request&, ServiceState&) -> Answer {
    // A handler runs once its body has been read, so a count of 1 tells the test that the 800
    // bytes are held.
    ++entered;
    released.wait();
    return Response{200, "text/plain", {}, "held"};
  });
  r.add("POST", "/quick", echo);
  ServerHooks hooks;
  hooks.body_budget = 1000;
  Running s(std::move(r), std::nullopt, std::move(hooks));
  auto first = std::async(std::launch::async,
                          [&] { return http_exchange(s.port(), post("/hold", std::string(800, 'a'))); });
  while (entered == 0) std::this_thread::yield();
  // 800 held + 300 declared = 1100, over the budget of 1000, so the declared length alone is
  // enough for the refusal.
  const std::string busy = http_exchange(s.port(), post("/quick", std::string(300, 'b')));
  EXPECT_EQ(status_of(busy), 503) << busy;
  EXPECT_NE(body_of(busy).find("SERVICE_UNAVAILABLE"), std::string::npos) << busy;
  EXPECT_NE(busy.find("Retry-After: 2"), std::string::npos) << busy;
  std::string chunked =
      "POST /quick HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: "
      "chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 64 stands for 100 bytes. With 800 held, two chunks reach exactly
  // 1000 and the third passes the budget, at 1100.
  for (int i = 0; i < 4; ++i) chunked += "64\r\n" + std::string(100, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(status_of(http_exchange(s.port(), chunked)), 503);
  // Small bodies still fit beside the held one.
  EXPECT_EQ(status_of(http_exchange(s.port(), post("/quick", std::string(100, 'd')))), 200);
  release.set_value();
  EXPECT_EQ(status_of(first.get()), 200);
  // 900 bytes fit only if the first request's 800 have been given back; together they would be
  // 1700.
  EXPECT_EQ(status_of(http_exchange(s.port(), post("/quick", std::string(900, 'e')))), 200);
}

// A streamed answer: its head and first piece arrive while the producer is
// still at work; the rest follows as chunks and the body ends with the last one.
TEST(ServeServer, StreamedBodiesArriveAsTheyAreMade) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  Router r;
  r.add("POST", "/stream", [&](const Request&, ServiceState&) -> Answer {
    Response out{200, "application/x-ndjson", {}, {}, {}};
    // The producer runs after the handler has returned, so it takes its own copy of the shared
    // future instead of a reference.
    out.produce = [released](BodyStream& b) {
      b.push("{\"n\":1}\n");
      released.wait();
      b.push("{\"n\":2}\n");
    };
    return out;
  });
  Running s(std::move(r));
  net::io_context io;
  tcp::socket sock(io);
  sock.connect({net::ip::make_address("127.0.0.1"), s.port()});
  net::write(sock, net::buffer(post("/stream", "{}")));
  std::string got;
  char buf[4096];
  boost::system::error_code ec;
  // One read may bring only the head or part of it, so reading goes on until the first piece is
  // there or the connection ends.
  while (got.find("{\"n\":1}") == std::string::npos && !ec)
    got.append(buf, sock.read_some(net::buffer(buf), ec));
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
  // The producer is still waiting, so the second piece cannot be there yet; a server that gathered
  // the whole body first would never have passed the loop above.
  EXPECT_EQ(got.find("{\"n\":2}"), std::string::npos);
  go.set_value();
  while (!ec) got.append(buf, sock.read_some(net::buffer(buf), ec));
  EXPECT_NE(got.find("{\"n\":2}"), std::string::npos) << got;
  // A chunk of size 0 marks the end of a chunked body, which tells a finished answer from a broken
  // connection.
  EXPECT_NE(got.find("\r\n0\r\n\r\n"), std::string::npos) << got;
}

TEST(ServeRouter, TableRoutesNotServedYetAnswerNotFound) {
  Router r;
  r.add("GET", "/api/a", echo);
  r.add_absent("POST", "/api/later");
  ServiceState s;
  Request q;
  q.method = "POST";
  q.path = "/api/later";
  // dispatch is called directly, without a server or socket, so only the router's own decisions
  // are tested.
  Response later = r.dispatch(q, s);
  EXPECT_EQ(later.status, 404);
  EXPECT_EQ(later.body,
            R"({"success":false,"error":{"code":"NOT_FOUND","message":"这个版本的服务还没有 /api/later"}})");
  // The method is checked first, as on served routes.
  q.method = "GET";
  EXPECT_EQ(r.dispatch(q, s).status, 405);
  EXPECT_EQ(r.dispatch(q, s).body, "");
  q.path = "/api/never";
  EXPECT_EQ(r.dispatch(q, s).body, "");
  EXPECT_EQ(r.dispatch(q, s).status, 404);
  // The service's own table: a GET to a POST route, then the route's own
  // body check.
  q.path = "/api/compile-book";
  EXPECT_EQ(router_build().dispatch(q, s).status, 405);
  q.method = "POST";
  // The request has no content type, so it is refused before the route would need anything from
  // the empty state.
  EXPECT_EQ(router_build().dispatch(q, s).status, 415);
}

TEST(ServeRouter, JsonBodiesAreCheckedBeforeTheHandler) {
  bool ran = false;
  Handler h = json_route([&](const nlohmann::json& body, const Request&, ServiceState&) {
    ran = true;
    // This refusal comes from the handler itself, so the 422 case below expects `ran` to be true,
    // unlike the 415 and 400 cases.
    if (!body.contains("text")) return json_shape_refusal("missing field `text`");
    return success_response(body);
  });
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    int status;
    std::string begins;
    bool runs;
  };
  // Parameters after the media type are ignored and a "+json" suffix counts as JSON, while a
  // missing type is refused like a wrong one. The type is checked before the text is parsed.
  const Case cases[] = {
      {"application/json", R"({"text":"a"})", 200, R"({"success":true,"data":{"text":"a"}})", true},
      {"application/json; charset=utf-8", R"({"text":"a"})", 200, "{", true},
      {"application/vnd.x+json", R"({"text":"a"})", 200, "{", true},
      {"text/plain", R"({"text":"a"})", 415, "Expected request with `Content-Type: application/json`", false},
      {std::nullopt, R"({"text":"a"})", 415, "Expected request with", false},
      {"application/json", "{oops", 400, "Failed to parse the request body as JSON", false},
      {"application/json", R"({"other":1})", 422, "Failed to deserialize the JSON body into the target type",
       true},
  };
  ServiceState s;
  for (const auto& c : cases) {
    // Cleared for each case, or a handler run in an earlier one would hide that this one was
    // stopped.
    ran = false;
    Request q;
    q.method = "POST";
    q.path = "/x";
    if (c.content_type) q.headers["content-type"] = *c.content_type;
    q.body = c.body;
    // std::get throws if the answer is not a plain Response, so another kind of answer fails the
    // test here.
    const Response out = std::get<Response>(h(q, s));
    EXPECT_EQ(out.status, c.status) << c.body;
    EXPECT_EQ(out.body.rfind(c.begins, 0), 0u) << out.body;
    EXPECT_EQ(ran, c.runs) << c.body;
    if (c.status != 200) {
      EXPECT_EQ(out.content_type, "text/plain; charset=utf-8");
    }
  }
}

}  // namespace
}  // namespace varo::serve

namespace varo::serve {
namespace {

// The exchange of http_exchange, given up (empty answer) after `limit`: a
// safety net so a server that never answers fails the test instead of hanging it.
std::string http_exchange_within(uint16_t port, const std::string& raw, std::chrono::seconds limit) {
  net::io_context io;
  tcp::socket sock(io);
  std::string out;
  auto buf = std::make_shared<std::array<char, 4096>>();
  // Each finished read starts the next one through this function, which is why it is a named
  // std::function. An error, the server's close included, starts nothing more and so lets the
  // io_context run out of work.
  std::function<void()> read = [&] {
    sock.async_read_some(net::buffer(*buf), [&](boost::system::error_code ec, size_t n) {
      out.append(buf->data(), n);
      if (!ec) read();
    });
  };
  sock.async_connect({net::ip::make_address("127.0.0.1"), port}, [&](boost::system::error_code ec) {
    // A failed connection starts no further work, so the result is an empty string, which
    // status_of turns into 0.
    if (ec) return;
    net::async_write(sock, net::buffer(raw), [&](boost::system::error_code ec, size_t) {
      if (!ec) read();
    });
  });
  io.run_for(limit);
  // stopped() is true when the work ran out before the limit. If time ran out instead, a read is
  // still pending and the partial reply is dropped.
  return io.stopped() ? out : std::string();
}

// The content type comes from the form itself, because it names the boundary that separates the
// parts of the body.
std::string ocr_upload() {
  FormBody f = multipart_form({{"file", "PNGDATA", std::string("page.png")}, {"model", "m", std::nullopt}});
  return "POST /api/ocr HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + f.content_type +
         "\r\nContent-Length: " + std::to_string(f.body.size()) + "\r\n\r\n" + f.body;
}

// Blocks until `done` holds, polling; fails the test after a generous while.
template <class F>
bool eventually(F done) {
  // The steady clock is not moved by changes to the system time, so the 60 seconds are real ones.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(ServeServer, AnEngineThatDoesNotAnswerLeavesTheLightRoutesAnswering) {
  EngineStub engine;
  std::promise<void> go;
  // Several stub handlers wait for the same signal, which needs a shared future; a plain one can
  // be read only once.
  auto answer = go.get_future().share();
  std::atomic<int> recognising{0}, holding{0};
  engine.on("/v1/ocr", [&](const testing::StubRequest&) {
    ++recognising;
    answer.wait();
    return testing::StubResponse::json(R"({"markdown":"# 页"})");
  });
  engine.on("/v1/hold", [&](const testing::StubRequest&) {
    ++holding;
    answer.wait();
    return testing::StubResponse::json("{}");
  });
  // A fixed reply that does not wait for `answer`, so /api/abilities can finish while the other
  // engine calls hang.
  engine.on("/v1/abilities", testing::StubResponse::json(R"({"abilities":[]})"));
  auto state = std::make_shared<ServiceState>();
  state->local_engine = true;
  state->ai.address = engine.stub.base_url();
  state->heavy = std::make_unique<Gate>(1);
  state->engine_pool = std::make_unique<Gate>(2);
  Server server(router_build(), state, "127.0.0.1", 0);
  std::thread serving([&] { server.run(); });
  const uint16_t port = server.port();

  // More recognitions than the server has threads: one with the engine, the
  // rest waiting for its permits.
  const int uploads = kServeWorkerThreads + 4;
  std::vector<std::future<std::string>> recognitions;
  for (int i = 0; i < uploads; ++i)
    recognitions.push_back(std::async(std::launch::async, [&] { return http_exchange(port, ocr_upload()); }));
  // The leases may start only once this has settled: one upload is at the engine and the other
  // kServeWorkerThreads + 3 wait for permits.
  EXPECT_TRUE(eventually([&] { return recognising == 1 && state->engine_pool->waiting() == uploads - 1u; }))
      << "recognitions waiting: " << state->engine_pool->waiting();
  // Model leases take no permits but block their threads on the engine:
  // every worker thread but the recognition's is taken.
  std::vector<std::future<std::string>> leases;
  // One lease is sent for each worker thread, but the running recognition holds one of them, so
  // only kServeWorkerThreads - 1 can reach the engine and the last has to wait.
  for (unsigned i = 0; i < kServeWorkerThreads; ++i)
    leases.push_back(std::async(std::launch::async, [&] {
      return http_exchange(port, post("/api/ocr/hold", R"({"ttl_secs":60,"model":"m"})"));
    }));
  EXPECT_TRUE(eventually([&] { return holding == static_cast<int>(kServeWorkerThreads) - 1; }));

  for (const char* path : {"/api/health", "/api/abilities"}) {
    // The time limit and EXPECT let a failure run on to go.set_value(). An early return would
    // destroy `serving` unjoined, which ends the process.
    const std::string reply = http_exchange_within(port, get(path), std::chrono::seconds(60));
    EXPECT_EQ(status_of(reply), 200) << path << " did not answer while the engine was busy";
  }

  // This must come before the futures are read, since the pending answers depend on it.
  go.set_value();
  for (auto& r : recognitions) EXPECT_EQ(status_of(r.get()), 200);
  for (auto& r : leases) EXPECT_EQ(status_of(r.get()), 200);
  // Each upload reached the engine exactly once: none was dropped while waiting and none was sent
  // twice.
  EXPECT_EQ(engine.to("/v1/ocr").size(), static_cast<size_t>(uploads));
  // A permit goes back after its reply is written, which the client may see
  // first.
  EXPECT_TRUE(eventually([&] { return state->engine_pool->available() == 2u; }))
      << "permits still taken: " << 2u - state->engine_pool->available();
  server.stop();
  serving.join();
}

}  // namespace
// The checks a service adds around the router: one on the request head
// that may answer before any body is read, and a hold it keeps until the
// answer; a deadline on the body; its own answer to a body too large.
TEST(ServerHooksTest, HeadCheckBodyDeadlineAndTooLarge) {
  Router r;
  // holds_seen starts at -1, a value the count of holds does not take, so a handler that never ran
  // cannot pass for one that saw no hold.
  std::atomic<int> handled{0}, holds{0}, holds_seen{-1};
  r.add(
      "POST", "/p",
      [&](const Request& q, ServiceState&) -> Answer {
        ++handled;
        holds_seen = holds.load();
        Response out;
        out.body = q.body;
        return out;
      },
      4);
  ServerHooks h;
  // A verdict is either a response, which ends the request at its head, or a hold that the server
  // keeps until the answer.
  h.head_check = [&](const RequestHead& head) -> HeadVerdict {
    if (head.headers.count("x-refuse")) return text_response(403, "no");
    if (!head.peer_loopback || head.target != "/p") return text_response(400, "odd head");
    ++holds;
    // The pointer stands for the hold itself: its deleter lowers the count when the last copy is
    // dropped, so the count shows how long the server kept it.
    return std::shared_ptr<void>(new int(0), [&holds](void* p) {
      delete static_cast<int*>(p);
      --holds;
    });
  };
  h.body_deadline = std::chrono::milliseconds(200);
  h.body_slow = [] { return text_response(408, "slow"); };
  h.too_large = [] { return text_response(413, "big"); };
  Running s(std::move(r), std::nullopt, std::move(h));

  // Refused on its head: the promised body is never waited for.
  const std::string refused =
      http_exchange(s.port(), "POST /p HTTP/1.1\r\nHost: x\r\nx-refuse: 1\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(status_of(refused), 403);
  EXPECT_EQ(body_of(refused), "no");

  const std::string ok = http_exchange(s.port(), post("/p", "abc"));
  EXPECT_EQ(status_of(ok), 200) << ok;
  EXPECT_EQ(body_of(ok), "abc");
  EXPECT_EQ(holds_seen.load(), 1) << "the hold lasts while the handler runs";
  // The client may see its answer before the server drops the hold, so the test polls for up to
  // 500 * 10 ms = 5 seconds.
  for (int i = 0; i < 500 && holds.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(holds.load(), 0) << "and ends with the answer";

  // Six bytes against the route's limit of 4; the text "big" shows that the hook's answer replaced
  // the built-in one.
  const std::string big = http_exchange(s.port(), post("/p", "abcdef"));
  EXPECT_EQ(status_of(big), 413);
  EXPECT_EQ(body_of(big), "big");

  // A body that stops halfway is answered, not left hanging.
  const std::string slow =
      http_exchange(s.port(), "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab");
  // Two of the four declared bytes were sent, so the 200 ms deadline ends the wait and body_slow
  // gives the answer.
  EXPECT_EQ(status_of(slow), 408) << slow;
  EXPECT_EQ(body_of(slow), "slow");
  // Of the four requests only "abc" reached the handler; the other three were answered before it.
  EXPECT_EQ(handled.load(), 1);
}

}  // namespace varo::serve
