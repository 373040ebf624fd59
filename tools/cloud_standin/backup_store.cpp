/*
 * Keeps a backup account in memory and answers HTTP requests for it. A request enters through
 * handle, which sends storage paths to storage without a key check and account paths to api after
 * one. A file travels in three steps: api hands out a token for a type and name, storage takes the
 * bytes against that token into pending_, and a commit in api moves them to objects_. Runs and the
 * maintenance lease exclude each other, and generation_ lets the store refuse writers that still
 * work on an older repository. The remaining methods script or inspect the same state, which mu_
 * guards.
 */
#include "tools/cloud_standin/backup_store.h"
#include "tools/cloud_standin/replies.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace standin {

namespace {

using nlohmann::json;

// The types that can be listed or given an upload token. Built once on first use and shared after
// that.
const std::set<std::string>& kinds() {
  static const std::set<std::string> k = {"config", "index", "keys", "snapshots", "data"};
  return k;
}

// Error replies share one shape, an error object with code and message.
Response refusal(int status, const std::string& code, const std::string& message) {
  return js({{"error", {{"code", code}, {"message", message}}}}, status);
}

// Splits the part after '?' into a map. Nothing is percent-decoded, a repeated name keeps its last
// value, and a name without '=' maps to an empty text. For "?type=data&x" the result is type ->
// "data" and x -> "".
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> q;
  auto at = target.find('?');
  if (at == std::string::npos) return q;
  std::string rest = target.substr(at + 1);
  size_t start = 0;
  // With <= an empty rest still gets one pass, whose empty pair is skipped. The last pair sets
  // start to size + 1, which ends the loop.
  while (start <= rest.size()) {
    size_t end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    auto eq = pair.find('=');
    if (!pair.empty()) q[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    start = end + 1;
  }
  return q;
}

// Reads the parts of a multipart form: field name -> value.
std::optional<std::map<std::string, std::string>> multipart_fields(const Request& r) {
  // Skips the 9 characters of "boundary=". Delimiters in the body carry two more leading dashes
  // than the header value, so they are added here.
  const std::string ct = header(r, "content-type");
  auto at = ct.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  const std::string boundary = "--" + ct.substr(at + 9);
  std::map<std::string, std::string> fields;
  size_t pos = r.body.find(boundary);
  while (pos != std::string::npos) {
    pos += boundary.size();
    // A delimiter followed by "--" closes the form; after any other one a line break is expected
    // and skipped.
    if (r.body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CR LF
    size_t head_end = r.body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) return std::nullopt;
    const std::string head = r.body.substr(pos, head_end - pos);
    auto n = head.find("name=\"");
    if (n == std::string::npos) return std::nullopt;
    const std::string name = head.substr(n + 6, head.find('"', n + 6) - n - 6);
    const size_t data = head_end + 4;
    // The value ends before the CR LF that belongs to the next delimiter, so bytes in the file
    // that merely contain line breaks survive. A value with no delimiter after it makes the whole
    // form invalid.
    size_t next = r.body.find("\r\n" + boundary, data);
    if (next == std::string::npos) return std::nullopt;
    fields[name] = r.body.substr(data, next - data);
    // Steps over that CR LF, so pos is again at the start of a delimiter, as the loop expects.
    pos = next + 2;
  }
  return fields;
}

std::string rfc3339_now() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

// Puts the counter into the last twelve hex digits: 26 ends in 00000000001a. Ids are therefore
// predictable and follow the order of creation.
std::string uuid_text(uint64_t n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(n));
  return buf;
}

}  // namespace

BackupStore::BackupStore(std::string base, std::function<bool(const std::string&)> key_valid)
    : base_(std::move(base)), key_valid_(std::move(key_valid)) {}

// Zero means no limit, because the upload check tests quota_ first.
void BackupStore::set_quota(uint64_t bytes) {
  std::lock_guard lk(mu_);
  quota_ = bytes;
}

// Holds one previous key: a second rotation before the first is acknowledged drops the oldest. The
// version rises so that an acknowledgement can name the rotation it belongs to.
void BackupStore::rotate_key(const std::string& next) {
  std::lock_guard lk(mu_);
  prev_dek_ = dek_;
  dek_ = next;
  ++dek_version_;
}

void BackupStore::replace_key(const std::string& next) {
  std::lock_guard lk(mu_);
  prev_dek_.reset();
  dek_ = next;
  ++dek_version_;
}

// Looks up with find, so asking about an unknown type adds no entry to objects_.
size_t BackupStore::object_count(const std::string& type) {
  std::lock_guard lk(mu_);
  auto it = objects_.find(type);
  return it == objects_.end() ? 0 : it->second.size();
}

uint64_t BackupStore::uploaded_bytes() {
  std::lock_guard lk(mu_);
  return uploaded_;
}

size_t BackupStore::open_runs() {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& [id, status] : runs_) n += status == "running";
  return n;
}

std::map<std::string, std::string> BackupStore::run_status() {
  std::lock_guard lk(mu_);
  return runs_;
}

void BackupStore::set_prune_enabled(std::optional<bool> on) {
  std::lock_guard lk(mu_);
  prune_enabled_ = on;
}

void BackupStore::set_last_pruned_at(std::optional<int64_t> ms) {
  std::lock_guard lk(mu_);
  last_pruned_at_ = ms;
}

// Applies to one grant request and is checked ahead of the other grant conditions.
void BackupStore::refuse_next_lease(const std::string& code) {
  std::lock_guard lk(mu_);
  refuse_lease_ = code;
}

void BackupStore::script_heartbeats(std::vector<std::pair<int, std::string>> replies) {
  std::lock_guard lk(mu_);
  heartbeat_script_ = std::move(replies);
}

// Stays set through refused grants and is used up by the next one that succeeds.
void BackupStore::next_maint_id(const std::string& id) {
  std::lock_guard lk(mu_);
  next_maint_id_ = id;
}

void BackupStore::bump_generation_after_grant() {
  std::lock_guard lk(mu_);
  bump_after_grant_ = true;
}

// After this, heartbeats with the old maint_id are refused, and so are the uploads and deletions
// that relied on it. No timer ends a lease; it lasts until this call or a matching "done".
void BackupStore::expire_lease() {
  std::lock_guard lk(mu_);
  lease_.reset();
}

std::optional<std::string> BackupStore::lease_holder() {
  std::lock_guard lk(mu_);
  return lease_;
}

std::vector<json> BackupStore::maint_reports() {
  std::lock_guard lk(mu_);
  return maint_reports_;
}

// Counts requests as they arrive, so refused ones are included.
size_t BackupStore::maint_requests(const std::string& kind) {
  std::lock_guard lk(mu_);
  return maint_requests_[kind];
}

size_t BackupStore::trash_count(const std::string& type) {
  std::lock_guard lk(mu_);
  return trash_[type].size();
}

// The caller must hold mu_, which is not recursive. Pending and trashed bytes are not counted, so
// moving a file to the trash frees quota.
uint64_t BackupStore::used_locked() const {
  uint64_t used = 0;
  for (const auto& [type, files] : objects_)
    for (const auto& [name, bytes] : files) used += bytes.size();
  return used;
}

// Matches on the path without its query. The key is checked before api takes mu_, so key_valid_
// runs outside the lock.
std::optional<Response> BackupStore::handle(const Request& r) {
  const std::string path = r.target.substr(0, r.target.find('?'));
  if (path.rfind("/backup-storage/", 0) == 0) return storage(r, path);
  if (path.rfind("/v1/me/backup", 0) == 0 || path == "/v1/me/sync/dek" || path == "/v1/me/sync/dek/rotated") {
    if (!key_valid_(header(r, "x-api-key"))) return refusal(401, "unauthorized", "云端不认这把凭证");
    return api(r, path);
  }
  return std::nullopt;
}

// Holds mu_ for the whole request, so each check and the change that follows it are one step. Code
// called from here must not lock mu_ again.
Response BackupStore::api(const Request& r, const std::string& path) {
  std::lock_guard lk(mu_);
  // An empty body counts as an empty object. A body that does not parse becomes a discarded value
  // instead of throwing at this point.
  const json body = r.body.empty() ? json::object() : json::parse(r.body, nullptr, false);
  const auto query = query_of(r.target);
  // A missing generation arrives as null and fails, as does a number sent as text.
  auto generation_ok = [&](const json& g) {
    return g.is_number_integer() && g.get<int64_t>() == generation_;
  };
  // Decides whether a writer still has a live session. A maint_id counts for types other than
  // snapshots and must equal the current lease; when it is used, run_id is not consulted.
  // Snapshots always need a run whose status is "running".
  auto session_ok = [&](const json& b) {
    if (b.contains("maint_id") && b.value("type", "") != "snapshots")
      return lease_ && b["maint_id"].is_string() && b["maint_id"].get<std::string>() == *lease_;
    if (!b.contains("run_id")) return false;
    auto it = runs_.find(b["run_id"].get<std::string>());
    return it != runs_.end() && it->second == "running";
  };

  if (path == "/v1/me/backup" && r.method == "GET") {
    json hosts = json::object();
    for (const auto& [id, host] : run_hosts_) hosts[host] = runs_[id];
    json state = {{"has_repo", has_repo_},
                  {"generation", generation_},
                  {"used_bytes", used_locked()},
                  {"quota_bytes", quota_},
                  {"auto_backup", auto_},
                  {"snapshots", objects_["snapshots"].size()},
                  {"last_pruned_at", last_pruned_at_ ? json(*last_pruned_at_) : json(nullptr)}};
    if (prune_enabled_) state["prune_enabled"] = *prune_enabled_;
    json devices = json::array();
    for (const auto& [host, d] : devices_) devices.push_back(d);
    state["devices"] = devices;
    return js(state);
  }
  // Raising the generation cuts off writers of the deleted repository. Runs, the lease and upload
  // tokens remain, so a file may still arrive on an older token, but committing it with the old
  // generation is refused.
  if (path == "/v1/me/backup" && r.method == "DELETE") {
    objects_.clear();
    pending_.clear();
    has_repo_ = false;
    ++generation_;
    return js({{"ok", true}});
  }
  if (path == "/v1/me/backup/auto") {
    if (r.method == "PUT" || r.method == "POST") {
      if (!body.contains("auto_backup") || !body["auto_backup"].is_boolean())
        return refusal(400, "bad_request", "缺 auto_backup");
      auto_ = body["auto_backup"].get<bool>();
    }
    return js({{"auto_backup", auto_}});
  }
  if (path == "/v1/me/sync/dek" && r.method == "POST") {
    json j = {{"dek", dek_}, {"version", dek_version_}};
    j["prev_dek"] = prev_dek_ ? json(*prev_dek_) : json(nullptr);
    return js(j);
  }
  if (path == "/v1/me/sync/dek/rotated" && r.method == "POST") {
    // The previous key goes away when the caller names the current version, so a late reply about
    // an earlier rotation cannot drop it. A missing version reads as -1 and never matches, since
    // versions start at 1 and rise.
    const bool cleared = body.value("version", int64_t(-1)) == dek_version_ && prev_dek_.has_value();
    if (cleared) prev_dek_.reset();
    return js({{"cleared", cleared}});
  }
  if (path == "/v1/me/backup/runs" && r.method == "POST") {
    if (!body.contains("host_id")) return refusal(400, "bad_request", "缺 host_id");
    const std::string host = body["host_id"].get<std::string>();
    // Computed before the new run is recorded, so it tells of other open runs on the same host. A
    // conflict is reported in the reply and does not stop the run.
    bool conflict = false;
    for (const auto& [id, h] : run_hosts_)
      if (h == host && runs_[id] == "running") conflict = true;
    if (body.value("auto", false) && !auto_) return refusal(409, "backup_auto_off", "自动备份是关着的");
    // The other half of this exclusion is in the grant branch, which refuses while a run is open.
    if (lease_) return refusal(409, "backup_maintenance", "另一台电脑正在整理");
    const std::string id = uuid_text(++counter_);
    runs_[id] = "running";
    run_hosts_[id] = host;
    json& device = devices_[host];
    device["host_id"] = host;
    device["host_label"] = body.value("host_label", "?");
    device["status"] = "running";
    device["started_at"] = rfc3339_now();
    // Clears the error of an earlier run; last_ok_at stays, so the last success remains visible.
    device.erase("error");
    return js({{"run_id", id}, {"host_conflict", conflict}});
  }
  if (path.rfind("/v1/me/backup/runs/", 0) == 0) {
    std::string rest = path.substr(19);
    // Needs more than the 10 characters of "/heartbeat", so that an id is left once the suffix is
    // cut.
    const bool beat = rest.size() > 10 && rest.substr(rest.size() - 10) == "/heartbeat";
    if (beat) rest.resize(rest.size() - 10);
    auto it = runs_.find(rest);
    if (it == runs_.end()) return refusal(404, "backup_session", "没有这一趟备份");
    if (beat) {
      if (it->second != "running") return refusal(409, "backup_session", "这一趟已经收尾");
      return js({{"ok", true}});
    }
    if (r.method != "PATCH") return refusal(405, "bad_request", "方法不对");
    // A report without a status closes the run as failed. The text is stored as sent, and any
    // value but "running" ends the session for uploads and snapshot deletions.
    it->second = body.value("status", "failed");
    json& device = devices_[run_hosts_[rest]];
    device["status"] = it->second;
    if (it->second == "succeeded") device["last_ok_at"] = rfc3339_now();
    if (body.contains("error")) device["error"] = body["error"];
    return js({{"ok", true}});
  }
  if (path.rfind("/v1/me/backup/maintenance", 0) == 0 && r.method == "POST") {
    // The base path is 25 characters, so 26 also skips the slash: ".../maintenance/done" gives
    // "done".
    const std::string kind = path == "/v1/me/backup/maintenance" ? "grant" : path.substr(26);
    ++maint_requests_[kind];
    if (kind == "grant") {
      if (refuse_lease_) {
        // Copied before the reset, which destroys the stored text.
        const std::string code = *refuse_lease_;
        refuse_lease_.reset();
        return refusal(409, code, "云端这次不给整理");
      }
      // Compares an optional with false: an unset switch is not equal to false and lets the grant
      // go on.
      if (prune_enabled_ == false) return refusal(409, "backup_prune_off", "云端没开整理");
      if (lease_) return refusal(409, "backup_maint_busy", "另一台电脑正在整理");
      for (const auto& [id, status] : runs_)
        if (status == "running") return refusal(409, "backup_maint_running", "有一趟备份正在跑");
      // The argument of value_or is evaluated either way, so the counter advances even when a
      // preset id is used.
      lease_ = next_maint_id_.value_or(uuid_text(++counter_));
      next_maint_id_.reset();
      // Taken before the bump, so the holder gets the old number. With generation 4 the reply says
      // 4 while the store moves to 5, and the holder's next generation check fails.
      const int64_t granted_generation = generation_;
      if (bump_after_grant_) ++generation_, bump_after_grant_ = false;
      return js({{"maint_id", *lease_}, {"generation", granted_generation}});
    }
    if (kind == "heartbeat") {
      if (!heartbeat_script_.empty()) {
        // A copy, not a reference, because the entry is erased on the next line. A code gives a
        // refusal, a status of 300 or more without a code gives an empty reply, and anything else
        // falls through to the real lease check.
        auto [status, code] = heartbeat_script_.front();
        heartbeat_script_.erase(heartbeat_script_.begin());
        if (!code.empty()) return refusal(status, code, "续租不成");
        if (status >= 300) return {status, "", {}};
      }
      if (!lease_ || body.value("maint_id", "") != *lease_)
        return refusal(409, "backup_maint_gone", "没有这个整理租约");
      return js({{"ok", true}});
    }
    if (kind == "done") {
      // Recorded even if the lease is gone, and the reply is ok either way. A matching lease is
      // released whatever the result, but the prune time moves only on "ok".
      maint_reports_.push_back(body);
      if (lease_ && body.value("maint_id", "") == *lease_) {
        lease_.reset();
        if (body.value("result", "") == "ok")
          last_pruned_at_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
      }
      return js({{"ok", true}});
    }
    if (kind == "report") {
      maint_reports_.push_back(body);
      return js({{"ok", true}});
    }
  }
  if (path == "/v1/me/backup/init" && r.method == "POST") {
    if (has_repo_) return refusal(409, "backup_repo_exists", "云端已经有备份了");
    has_repo_ = true;
    // Deleting raises the generation as well, so a rebuilt repository never reuses a number: init
    // gives 1, delete 2, the next init 3.
    ++generation_;
    return js({{"generation", generation_}});
  }
  if (path == "/v1/me/backup/objects" && r.method == "GET") {
    const std::string type = query.count("type") ? query.at("type") : "";
    if (!kinds().count(type)) return refusal(400, "bad_request", "没有这类文件");
    json list = json::array();
    for (const auto& [name, bytes] : objects_[type]) list.push_back({{"name", name}, {"size", bytes.size()}});
    return js({{"objects", list}});
  }
  if (path == "/v1/me/backup/downloads" && r.method == "POST") {
    const std::string type = body.value("type", "");
    json urls = json::object();
    if (body.contains("ids") && body["ids"].is_array())
      for (const auto& id : body["ids"]) {
        const std::string name = id.get<std::string>();
        // Names that are not stored are left out of the reply instead of failing it.
        if (objects_[type].count(name)) urls[name] = base_ + "/backup-storage/" + type + "/" + name;
      }
    return js({{"urls", urls}, {"expires_at", int64_t(4102444800000)}});
  }
  if (path == "/v1/me/backup/uploads" && r.method == "POST") {
    const std::string type = body.value("type", ""), name = body.value("id", "");
    if (!kinds().count(type)) return refusal(400, "bad_request", "没有这类文件");
    if (!generation_ok(body.value("generation", json(nullptr))))
      return refusal(409, "backup_generation", "云端的备份换过了");
    // The types config and keys need a matching generation but no open session.
    if ((type == "data" || type == "index" || type == "snapshots") && !session_ok(body))
      return refusal(409, "backup_session", "这一趟备份已经不在了");
    // Uses the size the caller declares, with a missing one taken as 0. Reaching the limit exactly
    // is allowed: with a quota of 100 and 60 used, 40 passes and 41 is refused.
    if (quota_ && used_locked() + body.value("size", uint64_t(0)) > quota_)
      return refusal(409, "backup_quota_full", "云备份空间满了");
    if (objects_[type].count(name)) return js({{"exists", true}});
    const std::string token = "tok-" + std::to_string(++counter_);
    // Binds the token to one type and name; storage compares this text with the key field of the
    // form.
    tokens_[token] = type + "/" + name;
    return js({{"exists", false},
               {"url", base_ + "/backup-storage/upload"},
               {"key", type + "/" + name},
               {"token", token}});
  }
  if (path == "/v1/me/backup/uploads/commit" && r.method == "POST") {
    const std::string type = body.value("type", ""), name = body.value("id", "");
    if (!generation_ok(body.value("generation", json(nullptr))))
      return refusal(409, "backup_generation", "云端的备份换过了");
    if ((type == "data" || type == "index" || type == "snapshots") && !session_ok(body))
      return refusal(409, "backup_session", "这一趟备份已经不在了");
    auto p = pending_[type].find(name);
    if (p == pending_[type].end()) {
      // Makes a repeated commit succeed, so a caller that lost the first reply can send it again.
      if (objects_[type].count(name)) return js({{"ok", true}});
      return refusal(409, "bad_request", "这个文件还没传上来");
    }
    // From here on the file is listed, downloadable and counted against the quota.
    objects_[type][name] = std::move(p->second);
    pending_[type].erase(p);
    return js({{"ok", true}});
  }
  if (path.rfind("/v1/me/backup/objects/", 0) == 0 && r.method == "DELETE") {
    const std::string rest = path.substr(22);
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return refusal(404, "bad_request", "没有这个文件");
    const std::string type = rest.substr(0, slash), name = rest.substr(slash + 1);
    // Compared as text, so the query must carry the number in plain decimal form.
    if (!query.count("generation") || query.at("generation") != std::to_string(generation_))
      return refusal(409, "backup_generation", "云端的备份换过了");
    if (type == "snapshots") {
      auto it = query.count("run_id") ? runs_.find(query.at("run_id")) : runs_.end();
      if (it == runs_.end() || it->second != "running")
        return refusal(409, "backup_session", "这一趟备份已经不在了");
    } else if (type != "keys") {
      // Types other than snapshots and keys need the maintenance lease, and their files move to
      // the trash. An unknown name gets 404 here, while the erase further down answers ok even if
      // nothing was there.
      if (!lease_ || !query.count("maint_id") || query.at("maint_id") != *lease_)
        return refusal(409, "backup_maint_gone", "没有这个整理租约");
      auto it = objects_[type].find(name);
      if (it == objects_[type].end()) return refusal(404, "not_found", "没有这个文件");
      trash_[type][name] = std::move(it->second);
      objects_[type].erase(it);
      return js({{"ok", true}});
    }
    objects_[type].erase(name);
    return js({{"ok", true}});
  }
  // Also reached by a known path with a method it does not handle.
  return refusal(404, "not_found", "没有这个接口");
}

void BackupStore::set_upload_hook(std::function<void()> hook) {
  std::lock_guard lk(mu_);
  upload_hook_ = std::move(hook);
}

Response BackupStore::storage(const Request& r, const std::string& path) {
  if (path == "/backup-storage/upload") {
    // The hook is copied under the lock and called without it, so it may call the store's own
    // methods without deadlock. It runs before the form is checked or the bytes are kept, which
    // lets it change the state an upload meets.
    std::function<void()> hook;
    {
      std::lock_guard lk(mu_);
      hook = upload_hook_;
    }
    if (hook) hook();
  }
  std::lock_guard lk(mu_);
  if (path == "/backup-storage/upload" && r.method == "POST") {
    auto fields = multipart_fields(r);
    if (!fields || !fields->count("token") || !fields->count("key") || !fields->count("file"))
      return {400, "bad form", {}};
    auto t = tokens_.find(fields->at("token"));
    if (t == tokens_.end() || t->second != fields->at("key")) return {403, "bad token", {}};
    // Type and name are copied out before the token is erased, since the erase destroys the text t
    // points to. Each token works once, even when the file turns out to be stored already.
    const auto slash = t->second.find('/');
    const std::string type = t->second.substr(0, slash), name = t->second.substr(slash + 1);
    tokens_.erase(t);
    if (objects_[type].count(name)) return {614, "exists", {}};
    // Counted before the move empties the field. This total never falls, and a file sent twice
    // before its commit counts twice.
    uploaded_ += fields->at("file").size();
    pending_[type][name] = std::move(fields->at("file"));
    return {200, "", {}};
  }
  if (r.method != "GET") return {405, "", {}};
  const std::string rest = path.substr(16);
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return {404, "", {}};
  // Looks in objects_, so a file that is uploaded but not committed gets 404.
  auto& files = objects_[rest.substr(0, slash)];
  auto it = files.find(rest.substr(slash + 1));
  if (it == files.end()) return {404, "", {}};
  const std::string range = header(r, "range");
  if (range.rfind("bytes=", 0) == 0) {
    const auto dash = range.find('-');
    const uint64_t from = std::stoull(range.substr(6, dash - 6));
    const uint64_t to = std::stoull(range.substr(dash + 1));
    if (from >= it->second.size()) return {416, "", {}};
    // Both ends are inclusive: "bytes=2-5" gives 5 - 2 + 1 = 4 bytes. An end past the file is cut
    // to what is there.
    return {206, it->second.substr(from, to - from + 1), {{"Content-Type", "application/octet-stream"}}};
  }
  return {200, it->second, {{"Content-Type", "application/octet-stream"}}};
}

}  // namespace standin
