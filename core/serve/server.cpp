#include "core/serve/server.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cctype>
#include <mutex>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/serve/health.h"
#include "core/work/stop.h"

namespace varo::serve {
namespace {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
}  // namespace

// How long a connection may take to send a request's head.
constexpr std::chrono::seconds kHeaderTimeout{30};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  struct Session;

  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  // Handlers may block (engine requests, CPU-heavy work): they run here, off
  // the threads that read and write sockets. A request waiting for engine
  // permits holds none of these threads (AfterPermits).
  net::thread_pool workers{kServeWorkerThreads};
  // Short questions to the engine, so they never queue behind long work.
  net::thread_pool light{4};
  Router router;
  std::shared_ptr<ServiceState> state;
  std::optional<std::string> token;
  ServerHooks hooks;
  std::atomic<bool> stopping{false};
  // Request bodies held in memory across all connections, and the most
  // allowed at once.
  struct BodyPool {
    std::atomic<uint64_t> bytes{0};
    uint64_t budget = 0;
  };
  BodyPool uploads{0, kBodyBudget};    // routes that take files
  BodyPool texts{0, kTextBodyBudget};  // the rest: JSON and small forms
  std::mutex mu;
  std::vector<std::weak_ptr<Session>> sessions;

  void accept();
  void stop_on_io();
};

struct Server::Impl::Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket s, std::shared_ptr<Impl> owner) : stream(std::move(s)), server(std::move(owner)) {}
  ~Session() { body_release(); }

  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  std::shared_ptr<Impl> server;
  bool busy = false;           // a request has begun and is not answered yet
  std::shared_ptr<void> hold;  // what the head check keeps for this request
  std::optional<net::steady_timer> body_timer;
  bool body_slow = false;
  std::shared_ptr<void> permit;  // a heavy-work permit taken before the body
  uint64_t counted = 0;          // body bytes this request holds of its pool's budget
  Impl::BodyPool* pool = nullptr;
  std::optional<std::chrono::steady_clock::time_point> permit_at;
  std::chrono::milliseconds permit_waited{0};

  void start() {
    net::dispatch(stream.get_executor(), [self = shared_from_this()] { self->read(); });
  }

  void read() {
    busy = false;
    if (server->stopping) return close();
    parser.emplace();
    parser->header_limit(64 * 1024);
    parser->body_limit(kDefaultBodyLimit);
    // A caller that sends no complete head in time is dropped: a half-sent
    // request holds no connection for ever.
    stream.expires_after(kHeaderTimeout);
    http::async_read_header(
        stream, buffer, *parser,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec) return close();
    stream.expires_never();
    busy = true;
    const unsigned version = parser->get().version();
    const std::string target(parser->get().target());
    if (server->token && target.substr(0, target.find('?')) != kHealthPath) {
      const auto it = parser->get().find(http::field::authorization);
      const std::string given = it == parser->get().end() ? std::string() : std::string(it->value());
      if (!bearer_matches(given, *server->token)) {
        Response refused = error_response("UNAUTHORIZED", "缺少或错误的服务令牌（Authorization: Bearer …）");
        refused.headers.emplace_back("WWW-Authenticate", "Bearer");
        return write(std::move(refused), false, version);
      }
    }
    if (server->hooks.head_check) {
      RequestHead head;
      head.method = std::string(parser->get().method_string());
      head.target = target;
      for (const auto& f : parser->get())
        head.headers[lower(std::string(f.name_string()))] = std::string(f.value());
      beast::error_code pec;
      const auto peer = stream.socket().remote_endpoint(pec);
      if (!pec) {
        head.peer = peer.address().to_string();
        head.peer_loopback = peer.address().is_loopback();
      }
      if (auto length = parser->content_length()) head.content_length = *length;
      HeadVerdict verdict = server->hooks.head_check(head);
      if (auto* refused = std::get_if<Response>(&verdict)) return write(std::move(*refused), false, version);
      hold = std::move(std::get<std::shared_ptr<void>>(verdict));
    }
    const std::string path = target.substr(0, target.find('?'));
    if (std::string method(parser->get().method_string()); !server->router.serves(path, method)) {
      // A request no handler takes is answered from its header: its body,
      // however large, is never read, and the connection closes after.
      Request unserved;
      unserved.method = std::move(method);
      unserved.path = path;
      Answer a = server->router.answer(unserved, *server->state);
      if (auto* now = std::get_if<Response>(&a)) return write(std::move(*now), false, version);
    }
    const uint64_t limit = server->router.body_limit(path);
    // A declared length is weighed at once; a chunked body as it arrives.
    if (parser->content_length() && *parser->content_length() > limit) return too_large(version);
    parser->body_limit(limit);
    pool = limit > kTextRouteLimit ? &server->uploads : &server->texts;
    if (server->router.permit_first(path) && server->state->heavy) {
      // The body waits for its turn unread; the permit is held until the
      // answer is written.
      Gate* gate = server->state->heavy.get();
      const auto asked = std::chrono::steady_clock::now();
      return gate->acquire_async(1, [self = shared_from_this(), gate, asked] {
        net::post(self->stream.get_executor(), [self, gate, asked] {
          self->permit = std::shared_ptr<void>(nullptr, [gate](void*) { gate->release(1); });
          self->permit_at = std::chrono::steady_clock::now();
          self->permit_waited =
              std::chrono::duration_cast<std::chrono::milliseconds>(*self->permit_at - asked);
          self->read_body();
        });
      });
    }
    read_body();
  }

  void read_body() {
    body_slow = false;
    if (server->hooks.body_deadline) {
      // The read is cancelled, not the connection: the slow sender still
      // gets its answer.
      body_timer.emplace(stream.get_executor());
      body_timer->expires_after(*server->hooks.body_deadline);
      body_timer->async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->body_slow = true;
        beast::error_code ignored;
        self->stream.socket().cancel(ignored);
      });
    }
    if (auto declared = parser->content_length()) {
      // A declared body is weighed against what all connections hold before
      // any of it is read.
      if (pool->bytes.fetch_add(*declared) + *declared > pool->budget) {
        pool->bytes -= *declared;
        return body_busy();
      }
      counted = *declared;
    }
    read_more();
  }

  // The body in pieces, so that one that grows without a declared length is
  // counted as it arrives.
  void read_more() {
    if (parser->is_done()) return on_body({});
    http::async_read_some(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->parser->is_done()) return self->on_body(ec);
      // What the text holds in memory, not what arrived: a growing text
      // keeps room ahead of its content.
      const uint64_t held = self->parser->get().body().capacity();
      if (held > self->counted) {
        const uint64_t more = held - self->counted;
        self->counted = held;
        if (self->pool->bytes.fetch_add(more) + more > self->pool->budget) return self->body_busy();
      }
      self->read_more();
    });
  }

  // More bodies in hand than the service keeps at once: refused for now, the
  // connection closed (its body is not read on).
  void body_busy() {
    if (body_timer) body_timer->cancel();
    write(error_response_retry_after("SERVICE_UNAVAILABLE", "服务手上的上传已到上限，请稍后再试", 2), false,
          parser->get().version());
  }

  void body_release() {
    if (pool) pool->bytes -= counted;
    counted = 0;
  }

  void too_large(unsigned version) {
    if (server->hooks.too_large) return write(server->hooks.too_large(), false, version);
    write(text_response(413, "Failed to buffer the request body: length limit exceeded"), false, version);
  }

  static std::string lower(std::string name) {
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }

  void on_body(beast::error_code ec) {
    if (body_timer) body_timer->cancel();
    if (body_slow && server->hooks.body_slow)
      return write(server->hooks.body_slow(), false, parser->get().version());
    if (ec == http::error::body_limit) return too_large(parser->get().version());
    if (ec) return close();
    auto req = parser->release();
    Request r;
    r.method = std::string(req.method_string());
    const std::string target(req.target());
    const auto q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    for (const auto& f : req) r.headers[lower(std::string(f.name_string()))] = std::string(f.value());
    r.body = std::move(req.body());
    r.permit_at = permit_at;
    r.permit_waited = permit_waited;
    const bool keep = req.keep_alive();
    const unsigned version = req.version();
    // The work guard keeps the I/O threads alive while the request is in hand.
    auto job = std::make_shared<Job>(
        Job{std::move(r), keep, version, net::make_work_guard(server->ioc), std::move(hold)});
    auto run = [self = shared_from_this(), job] { self->answer(job); };
    switch (server->router.lane(job->request.path)) {
      case Lane::at_once:
        return run();
      case Lane::light:
        return net::post(server->light, run);
      case Lane::work:
        return net::post(server->workers, run);
    }
  }

  struct Job {
    Request request;
    bool keep;
    unsigned version;
    net::executor_work_guard<net::io_context::executor_type> guard;
    std::shared_ptr<void> hold;  // released once the answer is handed to the writer
  };

  void answer(const std::shared_ptr<Job>& job) {
    Answer a = server->router.answer(job->request, *server->state);
    if (auto* now = std::get_if<Response>(&a)) return reply(job, std::move(*now));
    auto later = std::make_shared<AfterPermits>(std::move(std::get<AfterPermits>(a)));
    auto work = [self = shared_from_this(), job, later] {
      std::optional<Gate::Hold> hold;
      if (later->gate) hold.emplace(*later->gate, later->permits, std::adopt_lock);
      self->reply(job, later->work());
    };
    if (!later->gate) return net::post(server->workers, work);
    // The request waits in the gate's queue, not on a thread; its turn
    // hands the work to the pool.
    later->gate->acquire_async(later->permits,
                               [pool = server->workers.get_executor(), work] { net::post(pool, work); });
  }

  void reply(const std::shared_ptr<Job>& job, Response out) {
    net::post(stream.get_executor(), [self = shared_from_this(), job, out = std::move(out)]() mutable {
      self->write(std::move(out), job->keep, job->version);
    });
  }

  // A streamed answer: the head now, then each piece the producer pushes
  // as one chunk, then the last chunk. The producer and the reader of its
  // pieces run on the worker pool; the socket is written on this strand.
  void write_streamed(Response out, bool keep, unsigned version) {
    auto body = std::make_shared<BodyStream>();
    auto head =
        std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(out.status), version);
    if (!out.content_type.empty()) head->set(http::field::content_type, out.content_type);
    for (const auto& [name, value] : out.headers) head->set(name, value);
    keep = keep && !server->stopping;
    head->keep_alive(keep);
    head->chunked(true);
    auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    net::post(server->workers, [body, produce = std::move(out.produce)] {
      try {
        produce(*body);
      } catch (const std::exception& e) {
        // The head is out: the failure can only end the body early.
        body->push(std::string("{\"type\":\"error\",\"message\":") + nlohmann::json(e.what()).dump() + "}\n");
      }
      body->close();
    });
    http::async_write_header(stream, *sr,
                             [self = shared_from_this(), head, sr, body, keep](beast::error_code ec, size_t) {
                               if (ec) {
                                 body->abandon();
                                 return self->close();
                               }
                               self->next_piece(body, keep);
                             });
  }

  void next_piece(const std::shared_ptr<BodyStream>& body, bool keep) {
    net::post(server->workers, [self = shared_from_this(), body, keep] {
      std::optional<std::string> piece = body->pop();
      net::post(self->stream.get_executor(), [self, body, keep, piece = std::move(piece)]() mutable {
        if (!piece) {
          auto last = std::make_shared<http::chunk_last<>>(http::make_chunk_last());
          return net::async_write(self->stream, *last, [self, last, keep](beast::error_code ec, size_t) {
            self->hold.reset();
            self->body_release();
            if (ec || !keep) return self->close();
            self->read();
          });
        }
        auto text = std::make_shared<std::string>(std::move(*piece));
        net::async_write(self->stream, http::make_chunk(net::buffer(*text)),
                         [self, body, text, keep](beast::error_code ec, size_t) {
                           if (ec) {
                             body->abandon();
                             // The producer goes on to its end; nothing more is sent.
                             return self->drain();
                           }
                           self->next_piece(body, keep);
                         });
      });
    });
  }

  // After the reader went: the body is abandoned, so the producer's remaining pieces are dropped.
  void drain() {
    hold.reset();
    body_release();
    close();
  }

  void write(Response out, bool keep, unsigned version) {
    if (out.produce) {
      permit.reset();
      permit_at.reset();
      return write_streamed(std::move(out), keep, version);
    }
    hold.reset();
    body_release();
    permit.reset();
    permit_at.reset();
    auto res =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(out.status), version);
    if (!out.content_type.empty()) res->set(http::field::content_type, out.content_type);
    for (const auto& [name, value] : out.headers) res->set(name, value);
    res->body() = std::move(out.body);
    keep = keep && !server->stopping;
    res->keep_alive(keep);
    res->prepare_payload();
    http::async_write(stream, *res, [self = shared_from_this(), res, keep](beast::error_code ec, size_t) {
      if (ec || !keep) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.socket().close(ec);
  }

  // At shutdown: an idle connection closes now, a busy one after its answer.
  void stop_if_idle() {
    net::post(stream.get_executor(), [self = shared_from_this()] {
      if (!self->busy) self->close();
    });
  }
};

void Server::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc),
                        [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                          if (self->stopping || !self->acceptor.is_open()) return;
                          if (!ec) {
                            auto session = std::make_shared<Session>(std::move(s), self);
                            {
                              std::lock_guard lk(self->mu);
                              std::erase_if(self->sessions, [](const auto& w) { return w.expired(); });
                              self->sessions.push_back(session);
                            }
                            session->start();
                          }
                          self->accept();
                        });
}

void Server::Impl::stop_on_io() {
  if (stopping.exchange(true)) return;
  beast::error_code ec;
  acceptor.close(ec);
  std::lock_guard lk(mu);
  for (auto& w : sessions)
    if (auto s = w.lock()) s->stop_if_idle();
}

Server::Server(Router router, std::shared_ptr<ServiceState> state, const std::string& host, uint16_t port,
               std::optional<std::string> token)
    : impl_(std::make_shared<Impl>()) {
  impl_->router = std::move(router);
  impl_->state = std::move(state);
  impl_->token = std::move(token);
  beast::error_code ec;
  tcp::resolver resolver(impl_->ioc);
  auto results = resolver.resolve(host, std::to_string(port), net::ip::resolver_base::numeric_service, ec);
  if (ec || results.empty()) throw Error("could not resolve to any address");
  beast::error_code last;
  for (const auto& entry : results) {
    auto& a = impl_->acceptor;
    a.open(entry.endpoint().protocol(), ec);
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(entry.endpoint(), ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) return;
    last = ec;
    beast::error_code ignored;
    a.close(ignored);
  }
  if (last == net::error::address_in_use) throw Error::of(AddressInUse{last.message()});
  throw Error(last.message());
}

Server::~Server() {
  stop();
  impl_->workers.join();
  impl_->light.join();
}

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::hooks_set(ServerHooks hooks) {
  if (hooks.body_budget) impl_->uploads.budget = impl_->texts.budget = *hooks.body_budget;
  impl_->hooks = std::move(hooks);
}

void Server::run() {
  impl_->accept();
  std::thread helper([impl = impl_] { impl->ioc.run(); });
  impl_->ioc.run();
  helper.join();
}

void Server::stop() {
  // A weak handle: a request queued on an I/O context that never runs again
  // must not keep the server alive.
  net::post(impl_->ioc, [w = std::weak_ptr<Impl>(impl_)] {
    if (auto impl = w.lock()) impl->stop_on_io();
  });
}

bool bearer_matches(const std::string& header, const std::string& token) {
  const std::string_view prefix = "Bearer ";
  if (token.empty() || header.size() < prefix.size()) return false;
  bool scheme = true;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    scheme = scheme && std::tolower(static_cast<unsigned char>(header[i])) ==
                           std::tolower(static_cast<unsigned char>(prefix[i]));
  const std::string_view given = std::string_view(header).substr(prefix.size());
  // Every byte of the token is looked at whatever the given value is.
  unsigned char diff = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : ~token[i]));
  return scheme && diff == 0;
}

int serve_run(const ServeOptions& o, const EnvLookup& env, std::ostream& err) {
  // Beyond this computer every caller must bring the token: the routes spend
  // the account's credit.
  std::optional<std::string> token;
  if (o.all_interfaces) {
    if (o.local_engine)
      throw Error("--all-interfaces 不能与 --local-engine 同用：本地引擎模式只在本机回环地址监听");
    token = env(kServeTokenVariable);
    if (!token || token->empty())
      throw Error(std::string("--all-interfaces 需要先设置环境变量 ") + kServeTokenVariable +
                  "（服务令牌；调用方须带 Authorization: Bearer <令牌>）");
  }
  auto state = service_state_build(o, env);
  if (state->local_engine && !translation_model_known(state->translation.model))
    err << "[varo serve] ⚠️  翻译模型「" << *state->translation.model
        << "」未在已知兼容列表，将用通用提示词兜底，译文质量可能下降。\n"
           "建议确认 TRANSLATE_LLM_MODEL（如 hy-mt2）或更新 mt::resolve_style 适配。\n";
  auto [claimed, stop_already] = stop_watch_claim();
  if (!claimed) throw Error("中断处理已被本进程的其他部分占用").with("安装 CTRL+C 信号处理器失败");
  if (state->local_engine)
    err << "[varo serve] 本地引擎(BYOK)模式：优化/摘要/翻译走本地 kestrel | 启动于 :" << o.port
        << " (workers=" << o.workers << ")\n";
  else
    err << "[varo serve] 启动于 :" << o.port << " (workers=" << o.workers << ")\n";
  err.flush();
  // Reachable from this computer only unless all interfaces were asked for.
  auto server = std::make_shared<Server>(router_build(), state, o.all_interfaces ? "0.0.0.0" : "127.0.0.1",
                                         o.port, token);
  // Owned and joined: it writes to the caller's stream, which outlives it.
  std::jthread watcher([server, &err, claimed = claimed, stop_already = stop_already](std::stop_token st) {
    if (!stop_wait_until(claimed, stop_already, st)) return;
    err << "\n[varo serve] 正在关闭...\n";
    err.flush();
    server->stop();
  });
  server->run();
  return 0;
}

}  // namespace varo::serve
