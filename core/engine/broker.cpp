/*
 * Finds or starts the local engine and puts a broker in front of it, a detached copy of this
 * executable running `serve` on a loopback port, then records the broker's address for the
 * process. local_engine_ensure decides whether to try, local_engine_takeover settles the engine
 * endpoint, and broker_search reuses a broker, starts one on a free port or reclaims one whose
 * engine has stopped. Process starts, kills and the clock go through the shared broker_seams(), so
 * they can be replaced. Failures travel as Error; only a prefer-local run turns them into a
 * message and carries on.
 */
#include "core/engine/broker.h"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <tuple>

#include "core/config/config_file.h"
#include "core/engine/abilities.h"
#include "core/paths/paths.h"
#include "core/pdf/kestrel_client.h"
#include "core/text/utf8.h"
#include "core/work/console.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "libs/platform/run.h"
#include "libs/platform/waiters.h"

namespace varo::engine {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
namespace {

constexpr milliseconds kScanTimeout = 800ms;
// Shared by all ports of one search, not granted to each port.
constexpr milliseconds kReuseBudget = 2s;
// The timeout message in broker_wait_ready spells out 15s by hand, so the two must change
// together.
constexpr milliseconds kBrokerReady = 15s;
constexpr int kEngineWaitSecs = 10;

// Set by the first prefer-local attempt, so that a run with several steps goes through the slow
// start at most once.
std::atomic<bool> g_prefer_local_taken{false};

platform::Clock& clk() {
  auto* c = broker_seams().clock;
  return c ? *c : platform::system_clock();
}
milliseconds since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<milliseconds>(clk().steady_now() - t0);
}

void say(const std::string& text) {
  if (broker_seams().notice)
    broker_seams().notice(text);
  else
    console_write(text);
}

// Kind 0 is used here when no engine program is found, kind 1 when something fails to start or
// become ready.
Error engine_error(uint8_t kind, std::string text) {
  return Error::of(LocalEngineError{kind, std::move(text)});
}

bool loopback_host(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  std::string rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string::npos) return false;
  if (!rest.empty() && rest.front() == '[') return rest.rfind("[::1]", 0) == 0;
  const std::string host = rest.substr(0, rest.find(':'));
  int parts = 0, first = -1;
  std::istringstream in(host);
  for (std::string part; std::getline(in, part, '.');) {
    // The limit of three digits also keeps std::stoi from overflowing.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const int v = std::stoi(part);
    if (v > 255) return false;
    if (parts++ == 0) first = v;
  }
  // getline yields no empty part after a final dot, so "127.0.0.1." also counts four parts and
  // needs the check on the last character. Testing the count first ensures that host is not empty
  // when back() is called.
  return parts == 4 && host.back() != '.' && first == 127;
}

// Truncates the port's log at each start, so that a quoted tail belongs to this broker and not to
// an earlier one. An exception only means starting without a log.
std::optional<fs::path> broker_log_create(uint16_t port) {
  try {
    fs::path log = cache_dir() / ("local-broker-" + std::to_string(port) + ".log");
    std::ofstream(log, std::ios::trunc).close();
    return log;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string log_tail(const std::optional<fs::path>& log) {
  if (!log) return {};
  std::string text;
  try {
    text = platform::read_file(*log);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string joined;
  // Keeps the last six lines: with ten lines the loop starts at index 4.
  for (size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i)
    joined += (joined.empty() ? "" : "\n") + lines[i];
  return trim_ws(joined);
}

// The order matters: reaping waits for the child to exit, so reaping first would block for as long
// as the broker runs.
void kill_and_reap(int pid) {
  auto& s = broker_seams();
  if (s.kill) s.kill(pid);
  if (s.reap) s.reap(pid);
}

// Fills `log` before spawning, so the caller can quote its tail if the broker never becomes ready.
int broker_spawn(const EngineEndpoint& e, uint16_t port, std::optional<fs::path>& log) {
  log = broker_log_create(port);
  std::map<std::string, std::string> env;
  // The key is passed in the environment, which keeps it off the command line. Both tokens are set
  // even without a key, as empty strings, while a model name is set only when it is known.
  env["COMPILE_LLM_TOKEN"] = e.key.value_or("");
  env["TRANSLATE_LLM_TOKEN"] = e.key.value_or("");
  if (e.translate_model) env["TRANSLATE_LLM_MODEL"] = *e.translate_model;
  if (e.chat_model) env["COMPILE_LLM_MODEL"] = *e.chat_model;
  const std::string context = "拉起本地引擎 broker 失败（端口 " + std::to_string(port) + "）";
  fs::path exe;
  try {
    exe = platform::current_exe();
  } catch (const std::exception& ex) {
    throw Error(ex.what()).with("获取当前可执行文件路径失败").with(context);
  }
  std::vector<std::string> argv = {exe.string(), "serve",  "--local-engine",
                                   e.url,        "--port", std::to_string(port)};
  return with_context(context, [&] { return broker_seams().spawn(argv, env, log); });
}

// Returns once the port reports a broker for this very engine and that broker can deliver the
// ability matrix. Either failure kills and reaps the child before throwing, so no half-working
// broker keeps the port.
void broker_wait_ready(int pid, uint16_t port, const std::string& engine_url,
                       const std::optional<fs::path>& log) {
  const auto t0 = clk().steady_now();
  for (;;) {
    BrokerHealth h = broker_health(port, kScanTimeout);
    if (h.kind == BrokerHealth::Kind::Broker && engine_url_same(h.local_engine, engine_url)) {
      // Health alone shows only that the broker runs; the matrix shows that it gets through to the
      // engine. A success also leaves the matrix cached under the broker's address for later
      // decisions. A failure is final and is not retried.
      try {
        abilities_cached(broker_url(port));
      } catch (const Error&) {
        kill_and_reap(pid);
        throw engine_error(
            1,
            "本地引擎 broker 已启动但无法访问kestrel能力（可能密钥不匹配或上游未就绪）。请确认kestrel已启动、"
            "api_key 一致（`kestrel engine status` 查看）。");
      }
      return;
    }
    // Tested after the probe, so at least one probe is made and the wait can overrun by the length
    // of one.
    if (since(t0) >= kBrokerReady) break;
    clk().sleep_for(300ms);
  }
  const std::string tail = log_tail(log);
  kill_and_reap(pid);
  throw engine_error(1, "本地引擎 broker 未能在 15s 内就绪（端口 " + std::to_string(port) +
                            "）。常见原因：kestrel未启动 / 未授权接入。" +
                            (tail.empty() ? "" : "\n引擎日志：" + tail));
}

// A single attempt without waiting, for a port whose owner may have changed since the scan, for
// instance through another varo command.
std::optional<std::string> broker_reuse_check(uint16_t port, const std::string& engine_url) {
  BrokerHealth h = broker_health(port, kScanTimeout);
  if (h.kind != BrokerHealth::Kind::Broker || !engine_url_same(h.local_engine, engine_url))
    return std::nullopt;
  try {
    abilities_cached(broker_url(port));
  } catch (const Error&) {
    return std::nullopt;
  }
  return broker_url(port);
}

std::optional<int32_t> broker_health_pid(uint16_t port) { return broker_health(port, kScanTimeout).pid; }

std::optional<EngineEndpoint> lookup(const LocalEngineConfig& section) {
  return engine_endpoint_from_config(section, handshake_fresh());
}

// The engine is installed but did not answer: start it and wait for its
// handshake. Returns the endpoint and whether it was probed already.
std::pair<EngineEndpoint, bool> engine_start_and_wait(const LocalEngineConfig& section) {
  auto program = engine_program_find();
  if (!program) throw engine_error(0, engine_missing_message());
  {
    // Rechecks for up to 2 s before launching anything, so an engine that is just coming up is
    // used instead of being started twice. An endpoint found by probing is returned with true,
    // which spares the caller a second probe.
    const auto t0 = clk().steady_now();
    for (;;) {
      if (auto e = lookup(section)) return {*e, false};
      auto [endpoint, rejected] = engine_default_probe(section);
      if (endpoint) return {*endpoint, true};
      if (rejected) throw engine_key_rejected_error();
      if (since(t0) >= 2s) break;
      clk().sleep_for(400ms);
    }
  }
  auto start_failure = [](const std::string& why) {
    return engine_error(
        1, "无法自动启动kestrel（" + why +
               "）。请手动运行 `kestrel serve` 并允许本机接入（`kestrel engine allow on`）后重试。");
  };
  std::optional<std::string> exited;
  std::optional<std::string> query_failed;
  // A fresh handshake means an engine is already there, so none is launched even though the lookup
  // above found no endpoint.
  if (!handshake_fresh()) {
    say("检测到kestrel已安装但未运行，正在为你启动…（最多等待约 10 秒）：" + program->string() + "\n");
    int pid = 0;
    try {
      pid = broker_seams().engine_start(*program);
    } catch (const std::exception& ex) {
      throw start_failure(Error(ex.what()).with("代启kestrel serve 失败").alternate());
    }
    const auto t0 = clk().steady_now();
    for (;;) {
      // Polling ends with the first exit text or query error, but the loop goes on waiting for a
      // handshake, since another engine instance may still provide one.
      if (!exited && !query_failed) {
        try {
          exited = broker_seams().exit_poll(pid);
        } catch (const std::exception& ex) {
          query_failed = ex.what();
        }
      }
      if (handshake_fresh() || since(t0) >= std::chrono::seconds(kEngineWaitSecs)) break;
      clk().sleep_for(300ms);
    }
    // The engine keeps running after this command; a thread waits for its
    // exit so that it never lingers unreaped while the command runs.
    if (!exited && !query_failed) {
      auto reap_later = broker_seams().reap_later;
      if (!reap_later || !reap_later(pid))
        spdlog::warn("没能起收尸线程，kestrel若在本命令运行期间退出会留一个僵尸进程到本命令结束");
    }
  }
  // Checked before the exit and query results: a handshake counts even if the process launched
  // here has already ended.
  if (handshake_fresh()) {
    if (auto e = lookup(section)) return {*e, false};
    throw engine_error(1, engine_missing_message());
  }
  if (query_failed) throw start_failure("已启动，但查不到它的运行状态：" + *query_failed);
  if (exited)
    throw engine_error(1, "已尝试启动kestrel，但它没能就绪就退出了（" + *exited +
                              "）。常见原因是另一份kestrel（比如桌面版）已经开着、占用了它要用的端口。请在桌"
                              "面版里启动引擎，或在"
                              "终端手动运行 `kestrel serve` 看它的提示。");
  throw engine_error(1, "已启动kestrel，它也在运行，但等了 " + std::to_string(kEngineWaitSecs) +
                            " 秒仍没有开放本机接入。请运行 `kestrel engine allow "
                            "on`（允许后即时生效）；若已允许，可能还在登录或下"
                            "载模型，稍后重试。");
}

// A broker seen during the scan that serves another engine. The pid is a snapshot and is compared
// with a new health answer before it is used for a kill.
struct Remembered {
  int32_t pid;
  uint16_t port;
  std::string engine;
};

// Works in two passes. The first goes through the port range and returns the first matching broker
// that works, or starts one on the first free port. Only if that yields nothing does the second
// pass try to reclaim ports from brokers whose engine no longer accepts connections.
std::string broker_search(const EngineEndpoint& endpoint) {
  auto& seams = broker_seams();
  std::vector<Remembered> remembered;
  milliseconds budget = kReuseBudget;
  // The counter is wider than a port, so a last port of 65535 cannot wrap round and loop forever.
  for (uint32_t p = seams.first_port; p <= seams.last_port; ++p) {
    const auto port = static_cast<uint16_t>(p);
    BrokerHealth h = broker_health(port, kScanTimeout);
    if (h.kind == BrokerHealth::Kind::NoAnswer) {
      // Something holds the port without giving a usable health answer, so it is left alone.
      if (!port_is_free(port)) continue;
      std::optional<fs::path> log;
      int pid = 0;
      try {
        pid = broker_spawn(endpoint, port, log);
      } catch (const Error& e) {
        spdlog::warn("{}", e.alternate());
        continue;
      }
      // Unlike a failed spawn, which moves on to the next port, a broker that starts but does not
      // become ready ends the search with its error.
      broker_wait_ready(pid, port, endpoint.url, log);
      return broker_url(port);
    }
    if (h.kind != BrokerHealth::Kind::Broker) continue;
    if (engine_url_same(h.local_engine, endpoint.url)) {
      const auto t0 = clk().steady_now();
      // A broker for the right engine may need a moment, so its matrix is retried while the shared
      // budget lasts.
      for (;;) {
        try {
          abilities_cached(broker_url(port));
          return broker_url(port);
        } catch (const Error&) {
        }
        if (since(t0) >= budget) break;
        clk().sleep_for(std::min<milliseconds>(400ms, budget - since(t0)));
      }
      // If one port uses 1.5 s of the 2 s, the next matching broker gets 0.5 s. With nothing left,
      // each further one still gets a single attempt.
      budget = since(t0) >= budget ? 0ms : budget - since(t0);
      continue;
    }
    // Without a pid a broker could not be stopped later, so it is not remembered.
    if (h.pid) remembered.push_back({*h.pid, port, h.local_engine});
  }

  // Brokers left behind for an engine that has stopped are reclaimed.
  std::optional<Error> failure;
  for (const auto& r : remembered) {
    LoopbackReply alive = loopback_get(engine_base(r.engine) + "/v1/abilities", {}, kScanTimeout);
    // Only a refused or failed connection marks the engine as stopped. Any HTTP status, or a
    // failure after connecting such as a slow answer, leaves its broker untouched.
    if (alive.status || !alive.connect_failed) continue;
    // Another command may have put a matching broker on this port since the scan; using it avoids
    // killing it.
    if (auto url = broker_reuse_check(r.port, endpoint.url)) return *url;
    // Kills only while the port still reports the pid from the scan. If the pid differs, the code
    // just waits to see whether the port becomes free.
    if (broker_health_pid(r.port) == r.pid) {
      say("端口 " + std::to_string(r.port) + " 被一个指向已停止引擎的旧 broker 占用，正在回收…\n");
      if (!broker_kill(r.pid)) continue;
    }
    if (!port_wait_free(r.port)) {
      if (auto url = broker_reuse_check(r.port, endpoint.url)) return *url;
      if (broker_health_pid(r.port) != r.pid) continue;
      // Reached when the same broker still holds the port after the wait, so it gets a second kill
      // and one more wait.
      broker_kill(r.pid);
      if (!port_wait_free(r.port)) continue;
    }
    std::optional<fs::path> log;
    int pid = 0;
    try {
      pid = broker_spawn(endpoint, r.port, log);
    } catch (const Error& e) {
      spdlog::warn("{}", e.alternate());
      continue;
    }
    try {
      broker_wait_ready(pid, r.port, endpoint.url, log);
      return broker_url(r.port);
    } catch (const Error& e) {
      // Kept rather than thrown, so the remaining ports are still tried; if none works, the last
      // such failure is reported instead of the general text below.
      failure = e;
    }
  }
  if (failure) throw *failure;
  throw engine_error(
      1,
      "未能启动本地引擎 broker：端口 " + std::to_string(seams.first_port) + "–" +
          std::to_string(seams.last_port) +
          " 已被占用且无可复用 / 回收的实例。\n若刚有其它 varo "
          "命令正在重启本地引擎，稍候重试即可；否则请运行 "
          "`varo engine reset` 清理本机残留的本地引擎 broker "
          "后重试；若仍不行，可能是别的程序占用了这些端口，或有"
          "升级前遗留的旧 broker（可手动 `pkill -f \"varo serve\"` 清理），也可用 `varo serve --local-engine "
          "<地址>` 指定其它端口后设 ORAV_LOCAL_ENGINE_URL。");
}

BrokerSeams default_seams() {
  BrokerSeams s;
  s.spawn = [](const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::optional<fs::path>& log) {
    platform::SpawnOptions o;
    o.env = env;
    if (log) o.stderr_path = log->string();
    return platform::spawn_detached(argv, o);
  };
  s.engine_start = [](const fs::path& program) {
    return platform::spawn_detached({program.string(), "serve"});
  };
  s.exit_poll = [](int pid) -> std::optional<std::string> {
    auto e = platform::child_try_wait(pid);
    if (!e) return std::nullopt;
    return platform::child_exit_text(*e);
  };
  // An image path that cannot be read counts as not varo, so broker_kill then sends nothing.
  s.pid_is_varo = [](int pid) {
    auto program = platform::process_image_path(pid);
    return program && fs::path(*program).stem() == "varo";
  };
  s.kill = [](int pid) { return platform::terminate_process(pid); };
  s.reap = [](int pid) { platform::child_wait(pid); };
  s.reap_later = [](int pid) {
    // The waits end with their engines, or when this list goes as the
    // process ends (the engine then runs on).
    static std::mutex mu;
    static std::vector<std::unique_ptr<platform::ChildReaper>> reapers;
    std::lock_guard lk(mu);
    // Drops finished waits before adding a new one, so the list holds only children not yet
    // reaped. The mutex covers both steps.
    std::erase_if(reapers, [](const auto& r) { return r->reaped(); });
    reapers.push_back(std::make_unique<platform::ChildReaper>(pid));
    return reapers.back()->started();
  };
  return s;
}

}  // namespace

// Returns a reference to the one process-wide set, so a replaced member affects all later calls.
BrokerSeams& broker_seams() {
  static BrokerSeams seams = default_seams();
  return seams;
}

void prefer_local_attempt_reset() { g_prefer_local_taken = false; }

// Sorts a port by its health answer. No HTTP status, or a body that is not JSON, leaves the
// default kind. JSON that is not a 2xx answer with status "ok", local_mode true and a string
// local_engine is NotBroker, which also covers a server not running in local mode.
BrokerHealth broker_health(uint16_t port, milliseconds timeout) {
  BrokerHealth out;
  LoopbackReply r = loopback_get(broker_url(port) + "/api/health", {}, timeout);
  if (!r.status) return out;
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded()) return out;
  out.kind = BrokerHealth::Kind::NotBroker;
  if (*r.status < 200 || *r.status > 299 || !j.is_object()) return out;
  auto d = j.find("data");
  if (d == j.end() || !d->is_object()) return out;
  auto status = d->find("status");
  auto mode = d->find("local_mode");
  auto engine = d->find("local_engine");
  if (status == d->end() || *status != "ok" || mode == d->end() || *mode != true) return out;
  if (engine == d->end() || !engine->is_string()) return out;
  out.kind = BrokerHealth::Kind::Broker;
  out.local_engine = engine->get<std::string>();
  if (auto pid = d->find("pid"); pid != d->end() && pid->is_number_integer()) {
    // A pid outside 1 to INT32_MAX is dropped while the broker stays valid: it can be reused but
    // not reclaimed.
    const int64_t v = pid->get<int64_t>();
    if (v > 0 && v <= INT32_MAX) out.pid = static_cast<int32_t>(v);
  }
  return out;
}

bool broker_kill(int pid) {
  // On POSIX a pid of zero or below addresses a process group, not one process.
  if (pid < 1) return false;
  auto& s = broker_seams();
  // The pid comes from a health answer and may since belong to another program, so the running
  // image is checked before any signal is sent.
  if (!s.pid_is_varo || !s.pid_is_varo(pid)) {
    spdlog::warn("pid={} 不是 varo 进程（或查不出来），不发信号", pid);
    return false;
  }
  if (s.kill && s.kill(pid)) return true;
  spdlog::warn("taskkill 本地引擎 broker pid={} 失败", pid);
  return false;
}

bool port_wait_free(uint16_t port) {
  const auto t0 = clk().steady_now();
  for (;;) {
    if (port_is_free(port)) return true;
    if (since(t0) >= 2s) return false;
    clk().sleep_for(100ms);
  }
}

// Returns nothing when there is nothing to take over: a URL is configured, the cloud was chosen,
// or no choice was made and the mode is not local. Past those checks it returns a broker or
// throws.
std::optional<BrokerFound> local_engine_takeover(Choice c, Target t) {
  const AppConfig config = with_context("读取配置（本地引擎自动接管）失败", [] { return app_config_load(); });
  const LocalEngineConfig& section = config.local_engine;
  if (trimmed_nonempty(section.url)) return std::nullopt;
  if (c == Choice::Cloud || (c == Choice::None && !engine_mode_is_local(section, t))) return std::nullopt;

  EngineEndpoint endpoint;
  bool probed = false;
  if (auto e = lookup(section)) {
    endpoint = *e;
  } else {
    auto [found, rejected] = engine_default_probe(section);
    if (found) {
      endpoint = *found;
      probed = true;
    } else if (rejected) {
      // The handshake may have been renewed since the first lookup, so it is read once more before
      // the key is reported as rejected.
      auto again = lookup(section);
      if (!again) throw engine_key_rejected_error();
      endpoint = *again;
    } else {
      std::tie(endpoint, probed) = engine_start_and_wait(section);
    }
  }
  if (!probed) {
    // Only a rejected key is fatal here. An engine that is merely not usable yet goes on to the
    // broker search without model names, and the broker's own readiness check decides.
    ProbeResult p = local_engine_probe(endpoint.url, endpoint.key.value_or(engine_key_resolve(section)), 8s);
    if (p.rejected) throw engine_key_rejected_error();
    if (p.usable) {
      endpoint.translate_model = p.translate_model;
      endpoint.chat_model = p.chat_model;
    }
  }
  BrokerFound found;
  found.url = broker_search(endpoint);
  found.on_this_computer = true;
  // The broker itself is on loopback, but a configured engine may be elsewhere, so the flag
  // follows the engine's host. It matters for libraries that allow only local processing.
  if (auto engine_url = trimmed_nonempty(section.engine_url))
    found.on_this_computer = loopback_host(engine_url_normalise(*engine_url));
  return found;
}

// An address already set for the process, an explicit cloud choice or an address in the
// environment each end this early, in that order. A forced local choice or a local mode lets
// errors reach the caller.
void local_engine_ensure(Choice c, Target t) {
  if (local_engine_process_url()) return;
  if (c == Choice::Cloud) return;
  if (local_engine_url_env()) return;
  auto take = [&](Choice as) {
    if (auto found = local_engine_takeover(as, t))
      local_engine_process_url_set(found->url, found->on_this_computer);
  };
  if (c == Choice::Local) return take(Choice::Local);
  const AppConfig config = app_config_load();
  const LocalEngineConfig& section = config.local_engine;
  // Passing Choice::Local makes the takeover skip its own mode check.
  if (engine_mode_is_local(section, t)) return take(Choice::Local);
  bool prefer = false;
  try {
    // A mode that cannot be parsed counts as not prefer-local here and raises no error.
    prefer = engine_mode_parse(section, t) == EngineMode::PreferLocal;
  } catch (const std::exception&) {
  }
  // The flag is touched only when the mode is prefer-local, so other targets do not use up the
  // attempt. exchange lets just one of several concurrent callers through.
  if (!prefer || g_prefer_local_taken.exchange(true)) return;
  // With no configured address, no handshake and no installed program there is no sign of an
  // engine, so the run goes on without a message.
  if (!trimmed_nonempty(section.url) && !trimmed_nonempty(section.engine_url) && !handshake_fresh() &&
      !engine_program_find())
    return;
  try {
    // Prefer-local asks for the engine as a forced local choice would; a
    // failure only sends this run to the cloud.
    take(Choice::Local);
  } catch (const Error& e) {
    say("本机引擎（kestrel）这次没能就绪，改走云端（会先让你确认用量）：" + e.message() + "\n");
  }
}

}  // namespace varo::engine
