/*
 * Carries the backup's calls to the cloud API and to signed storage addresses, and turns each bad
 * answer into either a final Error or a Retryable marker. A request passes the lease gate, then
 * with_retry runs send_api until it succeeds, fails for good or uses up its repeats; downloads and
 * uploads share that loop. The run and maintenance slots, each behind its own mutex, decide which
 * session a content write names, so a slot must be filled before session_for_kind is asked about
 * content. The lease flag is only ever set, and from then on the gate holds back changing calls.
 */
#include "core/backup/backup_client.h"

#include <nlohmann/json.hpp>

#include "core/account/cloud.h"
#include "core/backup/backup_error.h"
#include "core/config/config_file.h"
#include "core/library/identity.h"
#include "core/paths/paths.h"

namespace varo {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// An attempt that may succeed when repeated: at once (transient) or after
// the pause the cloud asked for (throttle).
struct Retryable {
  Error error;
  bool throttle = false;
  // Empty when the reply named no usable pause; with_retry then waits a minute plus jitter.
  std::optional<std::chrono::milliseconds> pause;
  bool connect = false;
  explicit Retryable(Error e, bool t = false, std::optional<std::chrono::milliseconds> p = std::nullopt)
      : error(std::move(e)), throttle(t), pause(p) {}
};

// The short cause put in brackets in the offline messages. A timeout is tested first, so a failure
// flagged as both timeout and connect reads as a timeout.
std::string failure_text(const HttpFailure& f) {
  if (f.timed_out) return "超时";
  if (f.connect) return "连接失败";
  if (!f.text.empty() && f.text.find("read") != std::string::npos) return "读到一半断了";
  return "请求没发出去";
}

// Reads the header as whole seconds, with optional leading blanks and a plus sign. "120" gives 120
// s and "12x" gives 12 s, while a date or other text that does not start with a digit gives
// nothing, which selects the default pause.
std::optional<std::chrono::milliseconds> retry_after(const HttpReply& reply) {
  auto it = reply.headers.find("retry-after");
  if (it == reply.headers.end()) return std::nullopt;
  std::string v = it->second;
  size_t i = v.find_first_not_of(" \t");
  if (i == std::string::npos) return std::nullopt;
  if (v[i] == '+') ++i;
  if (i >= v.size() || !std::isdigit(static_cast<unsigned char>(v[i]))) return std::nullopt;
  uint64_t secs = 0;
  // Capping at every digit keeps a very long number from overflowing before the clamp below.
  for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i)
    secs = std::min<uint64_t>(secs * 10 + uint64_t(v[i] - '0'), 100000);
  // The floor stops a zero from causing an immediate repeat, and the ceiling bounds a single wait:
  // 1 becomes 5 and 1000 becomes 300.
  secs = std::clamp<uint64_t>(secs, 5, 300);
  return std::chrono::seconds(secs);
}

// Finds the code and message in whichever shape the body has: an error object, an error string, or
// a top-level message. The code stays empty unless the error object holds a string code.
std::pair<std::string, std::string> reply_error_fields(const std::string& body, int status) {
  // Parsing without exceptions lets an HTML page or an empty body fall through to the plain-text
  // message below.
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) j = nullptr;
  std::string code, message;
  if (j.is_object() && j.contains("error")) {
    const json& e = j["error"];
    if (e.is_object() && e.contains("code") && e["code"].is_string()) code = e["code"];
    if (e.is_object() && e.contains("message") && e["message"].is_string())
      message = e["message"];
    else if (e.is_string())
      message = e.get<std::string>();
  }
  if (message.empty() && j.is_object() && j.contains("message") && j["message"].is_string())
    message = j["message"];
  // The last resort quotes at most the first 200 bytes of the body, so a long error page does not
  // fill the message.
  if (message.empty()) {
    std::string head = body.substr(0, 200);
    message = "云端回了 HTTP " + std::to_string(status) + "：" + head;
  }
  return {code, message};
}

// Cloud codes on the left, the codes this program reports on the right. A reply matched here is
// final, even when its status alone would have led to a repeat.
const std::vector<std::pair<std::string, std::string>>& code_table() {
  static const std::vector<std::pair<std::string, std::string>> t = {
      {"backup_quota_full", "backup.quota_full"},
      {"backup_unconfigured", "backup.unconfigured"},
      {"backup_storage_unconfigured", "backup.storage_unconfigured"},
      {"backup_repo_exists", "backup.repo_exists"},
      {"backup_init_busy", "backup.init_busy"},
      {"backup_generation", "backup.repo_changed"},
      {"backup_session", "backup.session_stale"},
      {"backup_maintenance", "backup.maintenance"},
      {"backup_host_conflict", "backup.host_conflict"},
      {"backup_auto_off", "backup.auto_off"},
  };
  return t;
}

}  // namespace

// The error for a non-2xx reply of the backup API; thrown as it is, or
// inside the retry marker the reply deserves.
[[noreturn]] void backup_reply_throw(const HttpReply& reply) {
  auto [code, message] = reply_error_fields(reply.body, reply.status);
  if (reply.status == 401) throw backup_error("backup.no_login", "云端不认这把凭证——请重新运行 `varo auth`");
  for (const auto& [cloud, ours] : code_table())
    if (code == cloud) throw backup_error(ours, message);
  // Tested before the backup_maint_ prefix below, which would otherwise turn several of these into
  // backup.prune_aborted and lose the MaintRefusal that carries the cloud's code.
  static const char* refusals[] = {"backup_prune_off",      "backup_nothing",         "backup_maint_busy",
                                   "backup_maint_cooldown", "backup_maint_residue",   "backup_maint_running",
                                   "backup_maint_frozen",   "backup_maint_trash_full"};
  for (const char* r : refusals)
    if (code == r) throw Error::of(MaintRefusal{code, message});
  // Any other maintenance code lands here. During a maintenance session lease_answer takes the
  // resulting backup.prune_aborted as the loss of the lease.
  if (code == "backup_trash_name" || code.rfind("backup_maint_", 0) == 0)
    throw backup_error("backup.prune_aborted", message + "（" + code + "）");
  // Repeated whatever the status is, with the short back-off and not the throttle pause.
  if (code == "backup_reclaiming") throw Retryable{backup_error("backup.reclaiming", message)};
  if (reply.status == 429)
    throw Retryable{backup_error("backup.unavailable", message), true, retry_after(reply)};
  if (reply.status >= 500 && reply.status <= 599)
    throw Retryable{backup_error("backup.unavailable", message)};
  // Remaining replies, such as a 404 with an unknown code, become an Error without a code and are
  // not repeated.
  throw Error(message);
}

bool is_content_kind(const std::string& dir) { return dir == "data" || dir == "index" || dir == "snapshots"; }

// Collects the settings without demanding a login: library and token may stay empty, and
// account_library_required or the client constructor refuses later. Trailing slashes are cut from
// the base because request paths begin with one.
BackupContext backup_context_load() {
  BackupContext c;
  c.profile = active_profile_name();
  c.base = api_base_default();
  while (!c.base.empty() && c.base.back() == '/') c.base.pop_back();
  const AppConfig config = app_config_load_from(c.profile);
  c.library = library_dir_of(c.profile, config);
  // The environment wins over the profile. An empty stored token counts as none, so it leads to
  // the login error and is not sent as a credential.
  if (auto t = env_nonempty("ORAV_TOKEN"))
    c.token = *t;
  else if (config.auth.access_token && !config.auth.access_token->empty())
    c.token = config.auth.access_token;
  return c;
}

std::filesystem::path account_library_required(const BackupContext& c) {
  if (!c.library || !c.token)
    throw backup_error("backup.no_login", "还没登录——先运行 `varo auth`，云备份要认账号");
  return *c.library;
}

BackupClient::BackupClient(const BackupContext& context, bool outbound, platform::Clock& clock,
                           BackupSink sink)
    : base_(context.base),
      http_(cloud_http_client_builder(context.base).timeout(300s).connect_timeout(15s).build()),
      clock_(clock),
      sink_(std::move(sink)),
      outbound_(outbound),
      run_state_(std::make_shared<RunState>()) {
  // Refuses a missing token here, so token_ is set for every later API call.
  if (!context.token) throw backup_error("backup.no_login", "还没登录——先运行 `varo auth`，云备份要认账号");
  token_ = *context.token;
}

// Sleeps through a throttle pause in steps of at most one second, reporting the time left at the
// start and then every five seconds. A pause of 12 s reports 12, 7 and 2.
void BackupClient::wait_reported(std::chrono::milliseconds pause) {
  auto remaining = pause;
  // Starting at the reporting interval makes the first report come before the first sleep.
  auto since = std::chrono::milliseconds(5000);
  while (remaining.count() > 0) {
    if (since >= 5s) {
      // Rounded up, so a last fraction of a second shows as 1 and not 0.
      const long long secs = (remaining.count() + 999) / 1000;
      // Once JSON events are on, the plain error line is not used, even if no output function is
      // set.
      if (sink_.json_events && sink_.json_events->load()) {
        if (sink_.out)
          sink_.out(json{{"stage", "waiting"}, {"type", "progress"}, {"wait_secs", secs}}.dump());
      } else if (sink_.err) {
        sink_.err("云端让缓一缓，" + std::to_string(secs) + " 秒后接着传……");
      }
      since = 0ms;
    }
    const auto step = std::min<std::chrono::milliseconds>(remaining, 1s);
    clock_.sleep_for(step);
    remaining -= step;
    since += step;
  }
}

// Runs the attempt until it returns or its repeats are used up. Only Retryable is caught, so any
// other exception leaves at once. Throttles and transient failures have separate budgets, and a
// success after either resets nothing because the call is over. The attempt may run several times,
// so it must not consume what it captured.
template <class Attempt>
auto BackupClient::with_retry(Attempt attempt) -> decltype(attempt()) {
  // Drawn once per call, so each default throttle pause within one call has the same length.
  const auto jitter = std::chrono::milliseconds(clock_.random(5001));
  int throttles = 0, transients = 0;
  auto total = 0ms;
  auto backoff = 500ms;
  for (;;) {
    try {
      return attempt();
    } catch (Retryable& r) {
      if (r.throttle) {
        const auto pause = r.pause.value_or(std::chrono::milliseconds(60s) + jitter);
        ++throttles;
        total += pause;
        // The pause is added before the check, so one that would pass 900 s is never begun. With
        // 300 s pauses three are waited out and the fourth throttle throws.
        if (throttles >= 11 || total > 900s) throw r.error;
        wait_reported(pause);
      } else {
        // Three repeats after 500, 1000 and 2000 ms make four attempts in all; the fourth failure
        // throws.
        if (++transients > 3) throw r.error;
        clock_.sleep_for(backoff);
        backoff *= 2;
      }
    }
  }
}

namespace {

// One attempt at an API call. No reply at all becomes a Retryable, a non-2xx status goes to
// backup_reply_throw, and a 2xx must hold JSON, so an empty success body is an error too.
json send_api(const CloudHttpClient& http, const std::string& url, const std::string& token,
              const std::string& method, const std::string& path, const json* body) {
  std::map<std::string, std::string> headers = {{"x-api-key", token}};
  std::string text;
  if (body) {
    headers["Content-Type"] = "application/json";
    text = body->dump();
  }
  HttpResult r = http.send(method, url + path, headers, text);
  if (!r.reply) {
    Retryable t{backup_error("backup.offline", "连不上 varo 云端（" + failure_text(r.failure) + "）")};
    t.connect = r.failure.connect;
    throw t;
  }
  if (r.reply->status < 200 || r.reply->status > 299) backup_reply_throw(*r.reply);
  json j = json::parse(r.reply->body, nullptr, false);
  if (j.is_discarded()) throw Error("云端回的不是 JSON");
  return j;
}

// Storage replies are judged by status alone. 429 joins the 5xx group here, so it takes the short
// back-off and not the throttle pause. Other refusals carry the status in StorageRefused for
// callers to inspect.
void storage_status_check(int status) {
  if (status >= 200 && status <= 299) return;
  if (status == 429 || (status >= 500 && status <= 599))
    throw Retryable{backup_error("backup.unavailable", "云存储忙（HTTP " + std::to_string(status) + "）")};
  throw Error::of(StorageRefused{status});
}

}  // namespace

namespace {

// A changing call after the lease was lost is never sent (and never repeated).
void lease_gate(const BackupClient& c, const std::string& method, const std::string& path) {
  // Reads change nothing, and the done report must still get out to close the maintenance, so both
  // pass after the lease is lost.
  if (!c.lease_lost() || method == "GET" || path == "/v1/me/backup/maintenance/done") return;
  throw Error("整理的租约丢了，这一趟整理停下：不再改云端（" + method + " " + path + " 没发）");
}

}  // namespace

json BackupClient::request(const std::string& method, const std::string& path, const json* body) {
  lease_gate(*this, method, path);
  try {
    return with_retry([&] { return send_api(http_, base_, token_, method, path, body); });
  } catch (const Error& e) {
    // Looks at the final error before passing it on, so a lost lease already blocks the next
    // changing call when the caller sees the failure.
    lease_answer(e);
    throw;
  }
}

// A single attempt for calls that must not be repeated here. A retryable failure reaches the
// caller as the plain Error inside it.
json BackupClient::request_once(const std::string& method, const std::string& path, const json* body) {
  lease_gate(*this, method, path);
  try {
    return send_api(http_, base_, token_, method, path, body);
  } catch (Retryable& r) {
    lease_answer(r.error);
    throw r.error;
  } catch (const Error& e) {
    lease_answer(e);
    throw;
  }
}

void BackupClient::lease_answer(const Error& e) {
  // The cloud no longer knows the lease (it stopped hearing from us, or
  // another computer holds it now): every later changing call stays unsent.
  if (e.code() == "backup.prune_aborted" && maint_session_id()) lease_lost_set();
}

std::string BackupClient::download(const std::string& address,
                                   std::optional<std::pair<uint64_t, uint64_t>> range) {
  // A zero length has no valid byte range, since the end would fall before the start, so it is
  // answered without a request.
  if (range && range->second == 0) return {};
  return with_retry([&] {
    // Asks for the bytes uncompressed, so the body can be compared with the requested length.
    std::map<std::string, std::string> headers = {{"accept-encoding", "identity"}};
    if (range)
      headers["range"] =
          "bytes=" + std::to_string(range->first) + "-" + std::to_string(range->first + range->second - 1);
    HttpResult r = http_.send("GET", address, headers);
    if (!r.reply)
      throw Retryable{backup_error("backup.offline", "连不上云存储（" + failure_text(r.failure) + "）")};
    storage_status_check(r.reply->status);
    // A short or oversized body, for instance from a server that ignores the range, is refused and
    // not repeated.
    if (range && r.reply->body.size() != range->second)
      throw Error("云端回了 " + std::to_string(r.reply->body.size()) + " 字节，要的是 " +
                  std::to_string(range->second));
    return std::move(r.reply->body);
  });
}

void BackupClient::upload(const std::string& address, const std::string& key, const std::string& token,
                          const std::string& bytes, bool configuration) {
  // A fresh UUID without dashes makes it very unlikely that the separator occurs in the uploaded
  // bytes.
  std::string boundary = "varo" + library::uuid_v4();
  std::erase(boundary, '-');
  std::string body;
  body.reserve(bytes.size() + 1024);
  for (const auto& [name, value] :
       {std::pair<std::string, const std::string&>{"key", key}, {"token", token}}) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  }
  body += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\nContent-Type: "
          "application/octet-stream\r\n\r\n";
  body += bytes;
  body += "\r\n--" + boundary + "--\r\n";
  // The body is built once outside the loop, so every repeat sends identical bytes.
  with_retry([&] {
    HttpResult r =
        http_.send("POST", address, {{"content-type", "multipart/form-data; boundary=" + boundary}}, body);
    if (!r.reply)
      throw Retryable{backup_error("backup.offline", "连不上云存储（" + failure_text(r.failure) + "）")};
    // An object already stored counts as success, which also covers a repeat after a reply was
    // lost. For the configuration it means an older repository is still there, so it must fail.
    if (r.reply->status == 614) {
      if (configuration)
        throw Error(
            "云端已经有一份旧的仓库设置，传不上去——先删掉云备份（`varo backup delete --yes`）再重新开始");
      return 0;
    }
    storage_status_check(r.reply->status);
    return 0;
  });
}

json BackupClient::info_get() { return request("GET", "/v1/me/backup"); }

RepoState BackupClient::state_get() {
  json j = request("GET", "/v1/me/backup");
  RepoState s;
  // A missing or mistyped field is an error, so an odd reply is not mistaken for "no repository"
  // or generation 0.
  if (!j.contains("has_repo") || !j["has_repo"].is_boolean()) throw Error("云端没回 has_repo");
  if (!j.contains("generation") || !j["generation"].is_number_integer()) throw Error("云端没回 generation");
  s.has_repo = j["has_repo"];
  s.generation = j["generation"];
  return s;
}

bool BackupClient::auto_get() {
  json j = request("GET", "/v1/me/backup/auto");
  if (!j.contains("auto_backup") || !j["auto_backup"].is_boolean()) throw Error("云端没回 auto_backup");
  return j["auto_backup"];
}

DekRecord BackupClient::dek_fetch() {
  json j = request("POST", "/v1/me/sync/dek");
  DekRecord d;
  try {
    // Accepts the three values as an array too, ordered key, previous key, version, and reshapes
    // them so that one reading path serves both forms.
    if (j.is_array() && j.size() == 3) j = json{{"dek", j[0]}, {"prev_dek", j[1]}, {"version", j[2]}};
    d.dek = j.at("dek").get<std::string>();
    d.version = j.at("version").get<int64_t>();
    // A null or absent previous key leaves the field unset; a bad key or version throws and is
    // wrapped below.
    if (j.contains("prev_dek") && j["prev_dek"].is_string()) d.prev_dek = j["prev_dek"].get<std::string>();
  } catch (const json::exception& e) {
    throw Error(e.what()).wrap("云端回的钥匙读不懂");
  }
  return d;
}

json BackupClient::run_finish(const std::string& run_id, const json& body) {
  // Cleared before the call, so the slot is empty even if the request fails, and later content
  // writes cannot join the finished run.
  run_session_set(std::nullopt);
  return request("PATCH", "/v1/me/backup/runs/" + run_id, &body);
}

void BackupClient::key_delete(const std::string& id, int64_t generation) {
  request("DELETE", "/v1/me/backup/objects/keys/" + id + "?generation=" + std::to_string(generation));
}

// Returns a copy taken under the lock, so the caller's value does not change when another thread
// sets the slot.
std::optional<std::string> BackupClient::run_session_id() {
  std::lock_guard lk(run_mu_);
  return run_session_;
}

void BackupClient::run_session_set(std::optional<std::string> id) {
  std::lock_guard lk(run_mu_);
  run_session_ = std::move(id);
}

std::optional<std::string> BackupClient::maint_session_id() {
  std::lock_guard lk(maint_mu_);
  return maint_session_;
}

void BackupClient::maint_session_set(std::optional<std::string> id) {
  std::lock_guard lk(maint_mu_);
  maint_session_ = std::move(id);
}

void BackupClient::lease_lost_check() const {
  if (lease_lost()) throw Error("整理的租约丢了，这一趟整理停下。");
}

void BackupClient::outbound_check(const std::string& dir) const {
  // Other kinds, such as keys, pass even in a client without outbound permission.
  if (is_content_kind(dir) && !outbound_) throw Error("没有出站凭证：库里的内容（" + dir + "）不往云端发");
}

// Kinds other than content need no session and get none. Content needs exactly one open session: a
// run may write all three kinds, maintenance only data and index.
std::optional<std::pair<std::string, std::string>> BackupClient::session_for_kind(const std::string& dir) {
  if (!is_content_kind(dir)) return std::nullopt;
  auto run = run_session_id();
  auto maint = maint_session_id();
  if (run && maint) throw Error("一趟备份与一次整理同时开着，这不该发生");
  if (run) return std::pair<std::string, std::string>{"run_id", *run};
  if (maint) {
    if (dir == "snapshots") throw Error("整理不写快照");
    return std::pair<std::string, std::string>{"maint_id", *maint};
  }
  throw Error("写 " + dir + " 要落在一趟备份里，这里却没有开着的一趟");
}

}  // namespace varo
