#include "core/clip/clip_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <istream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>

#include "core/clip/clip_files.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/dated_folders.h"
#include "core/run/placement.h"
#include "core/serve/router.h"
#include "core/serve/server.h"
#include "core/text/redact.h"
#include "core/text/sha256.h"
#include "core/text/utf8.h"
#include "core/work/console.h"
#include "core/work/stop.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace varo::clip {

namespace {

std::string pretty(const ojson& j) { return j.dump(2) + "\n"; }

// A folder the library lets the user keep documents in: a valid `--into`
// folder, neither hidden nor part of the dated layout (an archived year).
bool user_folder(const fs::path& docs, const std::string& relative) {
  // Only the first part is tested for a dot or an archived year: for "a/b/c" that is "a". The
  // normalise call then sees the whole path, and a path it would change is refused too, so a
  // listed name is already in its normal form.
  const std::string first = relative.substr(0, relative.find('/'));
  if (first.empty() || first.front() == '.' || items::is_archived_year(docs, first)) return false;
  try {
    return into_folder_normalise(relative) == relative;
  } catch (const Error&) {
    return false;
  }
}

// Depth first: a folder is added before its children. A folder that is skipped takes its whole
// subtree with it, since the descent comes after the checks. The size is tested before each entry,
// so the cap of 2000 holds across all levels of the recursion.
void walk(const fs::path& docs, const fs::path& dir, const std::string& prefix, int depth,
          std::vector<Folder>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // An unreadable folder is left out; the rest is still listed.
  for (; !ec && it != end; it.increment(ec)) {
    if (out.size() >= 2000) return;
    std::error_code sec;
    // symlink_status does not follow links, so a linked folder is seen as a link and skipped;
    // following it could loop or leave the library.
    const auto status = it->symlink_status(sec);
    if (sec || fs::is_symlink(status) || !fs::is_directory(status)) continue;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    if (!user_folder(docs, relative)) continue;
    // A document's own folder is no place for another document.
    if (fs::exists(it->path() / "item.json", sec) || fs::exists(it->path() / (name + ".md"), sec)) continue;
    out.push_back({folder_id_of(relative), relative});
    if (depth < 16) walk(docs, it->path(), relative, depth + 1, out);
  }
}

// The event lines on standard output, written by one thread so that a slow
// reader never holds up a request; a full queue drops the line.
class EventLines {
 public:
  explicit EventLines(std::ostream& out) : out_(out) {}
  // Setting the flag under the mutex keeps the thread from missing it between its test and its
  // sleep. The thread leaves only once the queue is empty, so lines already queued are still
  // written unless the stream has failed.
  ~EventLines() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void push(std::string line) {
    std::lock_guard lk(mu_);
    if (dead_ || queue_.size() >= 1024) return;
    queue_.push_back(std::move(line));
    // Started by the first line. After a write error the thread has returned but is still
    // joinable, so it is not started again and the destructor can join it.
    if (!thread_.joinable()) thread_ = std::thread([this] { drain(); });
    cv_.notify_one();
  }

 private:
  void drain() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      out_ << line << '\n';
      out_.flush();
      const bool ok = static_cast<bool>(out_);
      lk.lock();
      if (!ok) {
        dead_ = true;
        queue_.clear();
        return;
      }
    }
  }

  std::ostream& out_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  bool dead_ = false;
  std::thread thread_;
};

// What the handlers, the head check and the run function share. table_mu guards the two request
// tables, replay_mu the ids of folder listings, saving_mu the count of saves. The options, folder,
// port, instance and events are set before the server runs and are only read while it does.
struct State {
  ClipServeOptions o;
  fs::path dir;
  std::string instance;
  uint16_t port = 0;
  PairingCache cache;
  std::ostream* err = &console_stream();

  std::mutex table_mu;
  std::condition_variable table_cv;
  std::map<std::string, CompletedSave> done;
  std::map<std::string, std::string> in_progress;  // request id -> body hash

  std::timed_mutex save_permit;
  std::atomic<int> permits{8};
  std::mutex replay_mu;
  std::map<std::string, uint64_t> replay;
  RateWindow saves, hellos;

  std::unique_ptr<EventLines> events;
  std::mutex saving_mu;
  uint64_t saving = 0;

  void warn(const std::string& text) {
    static std::mutex mu;
    std::lock_guard lk(mu);
    *err << redact_text(text) << "\n";
    err->flush();
  }
};

// Raises the count of saves in hand for its life; every begin has its end.
class SaveGuard {
 public:
  SaveGuard(State& s, std::string id) : s_(s), id_(std::move(id)) { emit(+1, "save_begin"); }
  ~SaveGuard() { emit(-1, "save_end"); }

 private:
  void emit(int step, const char* type) {
    // The count and the line that reports it stay under one lock, so the numbers are queued in the
    // order of the changes: two overlapping saves give 1, 2, 1, 0.
    std::lock_guard lk(s_.saving_mu);
    if (step > 0)
      ++s_.saving;
    else if (s_.saving > 0)
      --s_.saving;
    ojson line;
    line["request_id"] = id_;
    line["saving"] = s_.saving;
    line["type"] = type;
    s_.events->push(line.dump());
  }
  State& s_;
  std::string id_;
};

serve::Response ok_json(std::string body) {
  serve::Response r;
  r.content_type = "application/json";
  r.body = std::move(body);
  return r;
}

serve::Response answer(const ClipError& e) { return clip_error_response(e); }

std::string error_text(const std::exception& e) {
  if (auto* v = dynamic_cast<const Error*>(&e)) return v->alternate();
  return e.what();
}

// The active library, or the answer that there is none.
std::variant<fs::path, ClipError> no_library_check(State& s) {
  try {
    auto root = s.o.library ? s.o.library() : std::nullopt;
    if (!root) return clip_error(409, "no_library", "本机 varo 还没登录，没有库可存：请先打开 varo 登录");
    return *root;
  } catch (const std::exception& e) {
    return clip_internal(error_text(e));
  }
}

serve::Response hello(State& s, const serve::Request& r) {
  const uint64_t now = unix_now_secs();
  if (s.hellos.full("unsigned", now, 120))
    return answer(clip_error(429, "rate_limited", "收到的请求太多了，稍等一会儿再试"));
  s.hellos.note("unsigned", now);
  const ClipError bad = clip_bad_request("请求体不是这个端点要的 JSON");
  json body = json::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return answer(bad);
  auto nonce = body.find("nonce");
  if (nonce == body.end() || !nonce->is_string()) return answer(bad);
  std::optional<std::string> pairing_id;
  if (auto p = body.find("pairing_id"); p != body.end() && !p->is_null()) {
    if (!p->is_string()) return answer(bad);
    pairing_id = p->get<std::string>();
  }
  const std::string n = nonce->get<std::string>();
  if (!is_lower_hex(n, 32)) return answer(clip_bad_request("nonce 要是 32 位小写十六进制"));
  ojson out;
  out["instance"] = s.instance;
  // Stays null when no pairing is named, when it is unknown, or when the Origin is missing or does
  // not match. The answer is otherwise the same, so it does not tell these cases apart.
  out["proof"] = nullptr;
  if (pairing_id) {
    std::optional<Browser> b;
    try {
      b = pairing_lookup(s.cache, s.dir, *pairing_id);
    } catch (const std::exception& e) {
      return answer(clip_internal(error_text(e)));
    }
    auto origin = clip_header(r.headers, "origin");
    if (b && origin && origin_match(*b, *origin) != OriginMatch::Mismatch) {
      auto key = hex_decode(b->key);
      if (key && key->size() == 32) out["proof"] = hello_proof(*key, n, s.instance);
    }
  }
  out["protocol"] = kClipProtocol;
  return ok_json(out.dump());
}

serve::Response folders(State& s, const serve::Request& r) {
  const uint64_t now = unix_now_secs();
  auto v = signature_verify(s.cache, s.dir, r.method, r.path, r.headers, r.body, now);
  if (auto* e = std::get_if<ClipError>(&v)) return answer(bare_when_no_origin(*e, r.headers));
  const auto& ok = std::get<Verified>(v);
  {
    std::lock_guard lk(s.replay_mu);
    // A request is accepted within 120 seconds on either side of its timestamp, a span of 240, so
    // ids kept for 600 seconds outlast a signature that is sent again. The first comparison keeps
    // a clock that went back from wrapping the subtraction.
    std::erase_if(s.replay, [now](const auto& kv) { return now > kv.second && now - kv.second > 599; });
    if (s.replay.count(ok.request_id) || s.replay.size() > 4095)
      return answer(clip_error(409, "replayed", "这个请求已经处理过了"));
    s.replay[ok.request_id] = now;
  }
  auto lib = no_library_check(s);
  if (auto* e = std::get_if<ClipError>(&lib)) return answer(*e);
  const fs::path root = std::get<fs::path>(lib);
  ojson out;
  try {
    const auto list = folders_walk(root / "docs");
    std::map<std::string, std::string> last;
    try {
      last = last_folder_read(s.dir / "last_folder.json");
    } catch (const Error&) {
      last.clear();  // an unreadable record only means no folder is offered first
    }
    json last_id = nullptr;
    if (auto it = last.find(root.string()); it != last.end()) {
      const std::string id = folder_id_of(it->second);
      if (std::any_of(list.begin(), list.end(), [&](const Folder& f) { return f.id == id; })) last_id = id;
    }
    ojson arr = ojson::array();
    for (const auto& f : list) {
      ojson one;
      one["id"] = f.id;
      one["name"] = f.name;
      arr.push_back(one);
    }
    out["folders"] = arr;
    out["last"] = last_id;
  } catch (const std::exception& e) {
    return answer(clip_internal("列文件夹的线程出错：" + error_text(e)));
  }
  last_used_touch(s.dir, ok.browser.id, now);
  return ok_json(out.dump());
}

// Rewrites the whole file in order of time and then id, so equal tables give equal files. The
// parse of the saved text throws if it is not JSON, and the caller turns that into a warning.
void requests_write(State& s) {
  // Called with the table mutex held.
  std::vector<const CompletedSave*> all;
  for (const auto& [id, c] : s.done) all.push_back(&c);
  std::sort(all.begin(), all.end(),
            [](auto* a, auto* b) { return std::tie(a->at, a->id) < std::tie(b->at, b->id); });
  ojson records = ojson::array();
  for (const auto* c : all) {
    ojson one;
    one["id"] = c->id;
    one["body_sha"] = c->body_sha;
    one["at"] = c->at;
    one["saved"] = ojson::parse(c->saved);
    records.push_back(one);
  }
  ojson file;
  file["records"] = records;
  clip_state_write(s.dir / "requests.json", pretty(file));
}

// Keeps one folder per library path. A save into no folder removes the entry, and the file is left
// alone when nothing changes. A file that cannot be read throws before anything is written, and
// the caller only warns.
void last_folder_note(State& s, const fs::path& root, const std::optional<std::string>& folder) {
  const fs::path path = s.dir / "last_folder.json";
  auto map = last_folder_read(path);
  const std::string key = root.string();
  if (folder) {
    if (auto it = map.find(key); it != map.end() && it->second == *folder) return;
    map[key] = *folder;
  } else if (map.erase(key) == 0) {
    return;
  }
  json out = json::object();  // sorted keys
  for (const auto& [k, v] : map) out[k] = v;
  clip_state_write(path, out.dump(2) + "\n");
}

// Runs with the save permit held and the request id already in in_progress. Finds the library,
// resolves the folder, calls the save callback, and on success moves the id to done. On an error
// the id is left to the caller's guard, so the extension can try the same id again.
std::variant<std::string, ClipError> save_step(State& s, const std::string& url, std::string html,
                                               const std::optional<std::string>& folder_id,
                                               const std::string& id, const std::string& sha) {
  auto lib = no_library_check(s);
  if (auto* e = std::get_if<ClipError>(&lib)) return *e;
  const fs::path root = std::get<fs::path>(lib);
  SaveJob job;
  job.url = url;
  job.html = std::move(html);
  job.library = root;
  if (folder_id) {
    // The id is looked up among the folders that exist now, never used as a path, so the job can
    // only name a folder the listing would offer.
    for (const auto& f : folders_walk(root / "docs"))
      if (f.id == *folder_id) job.folder = f.name;
    if (!job.folder) return clip_error(400, "folder_unknown", "库里没有这个文件夹了，请在插件里重新选");
  }
  auto result = s.o.save(job);
  if (auto* e = std::get_if<ClipError>(&result)) return *e;
  const std::string saved = std::get<std::string>(result);
  // From here the page is stored, so a failure to note the folder or write the table is only
  // warned about.
  try {
    last_folder_note(s, root, job.folder);
  } catch (const std::exception& e) {
    s.warn("[varo clip serve] 这次选的文件夹没记下（" + error_text(e) + "）");
  }
  const uint64_t now = unix_now_secs();
  std::lock_guard lk(s.table_mu);
  // Both changes are made under one lock. A retry thus finds the id either in progress or done; a
  // gap between them would let the page be saved twice.
  s.in_progress.erase(id);
  s.done[id] = CompletedSave{id, sha, now, saved};
  std::erase_if(s.done, [now](const auto& kv) {
    return (now > kv.second.at ? now - kv.second.at : 0) >= kRequestKeepSecs;
  });
  // The table in memory still answers retries when the file cannot be written; only a restart
  // loses them.
  try {
    requests_write(s);
  } catch (const std::exception& e) {
    s.warn("收藏服务的幂等表没写进去（" + error_text(e) + "）");
  }
  s.table_cv.notify_all();
  return saved;
}

serve::Response save(State& s, const serve::Request& r) {
  uint64_t now = unix_now_secs();
  auto v = signature_verify(s.cache, s.dir, r.method, r.path, r.headers, r.body, now);
  if (auto* e = std::get_if<ClipError>(&v)) return answer(*e);
  const auto& ok = std::get<Verified>(v);
  if (s.saves.full(ok.browser.id, now, 30))
    return answer(clip_error(429, "rate_limited", "收得太快了（每分钟最多 30 页），稍等一会儿再收"));
  // Counted before the body is parsed, so malformed bodies and retries use up the 30 a minute as
  // well.
  s.saves.note(ok.browser.id, now);

  const ClipError bad = clip_bad_request("请求体不是这个端点要的 JSON");
  json body = json::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return answer(bad);
  auto url = body.find("url");
  auto html = body.find("html");
  if (url == body.end() || !url->is_string() || html == body.end() || !html->is_string()) return answer(bad);
  std::optional<std::string> folder_id;
  if (auto f = body.find("folder_id"); f != body.end() && !f->is_null()) {
    if (!f->is_string()) return answer(bad);
    folder_id = f->get<std::string>();
  }
  bool wants_list = false;
  if (auto a = body.find("accepts"); a != body.end()) {
    if (!a->is_array()) return answer(bad);
    for (const auto& one : *a) {
      if (!one.is_string()) return answer(bad);
      wants_list = wants_list || one.get<std::string>() == "list_page";
    }
  }
  if (html->get_ref<const std::string&>().size() > kPageHtmlLimit) return answer(clip_too_large());
  const std::string page_url = url->get<std::string>();

  // All the conditions must hold, among them that the request listed "list_page" in accepts;
  // otherwise it is a plain save. The address is noted in a file and the request ends with 409
  // before it enters the tables, so no page is stored. If the note cannot be written, the save
  // goes on below.
  if (wants_list && s.o.under_desktop && s.o.list_page && s.o.list_page(page_url)) {
    try {
      ojson note;
      note["at"] = now;
      note["url"] = page_url;
      clip_state_write(s.dir / "list_page.json", pretty(note));
      ojson line;
      line["at"] = now;
      line["type"] = "list_page";
      s.events->push(line.dump());
      last_used_touch(s.dir, ok.browser.id, now);
      return answer(clip_error(409, "list_page", "这是一个列表，到 varo 里勾选要导入的"));
    } catch (const std::exception& e) {
      s.warn("集合页没记下（" + error_text(e) + "），照旧存成一篇网页");
    }
  }

  // One save per request id, whatever the extension retries.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  {
    std::unique_lock lk(s.table_mu);
    // A turn ends in one of three ways: a done id returns the stored answer, one in progress
    // waits, and an unknown one is claimed. After a wait the loop looks again: if the first save
    // succeeded its answer is returned, and if it failed one of the waiters takes the id over and
    // saves.
    for (;;) {
      if (auto d = s.done.find(ok.request_id); d != s.done.end()) {
        if (d->second.body_sha != ok.body_sha)
          return answer(clip_error(409, "request_id_reused", "同一个请求号送来了不同的内容"));
        std::string saved = d->second.saved;
        lk.unlock();
        last_used_touch(s.dir, ok.browser.id, now);
        return ok_json(saved);
      }
      if (auto p = s.in_progress.find(ok.request_id); p != s.in_progress.end()) {
        if (p->second != ok.body_sha)
          return answer(clip_error(409, "request_id_reused", "同一个请求号送来了不同的内容"));
        // Told, so that a watcher knows the retry is held and not lost.
        ojson line;
        line["request_id"] = ok.request_id;
        line["type"] = "save_wait";
        s.events->push(line.dump());
        // The deadline was fixed before the loop, so 60 seconds cover all waits together. Waiting
        // releases the mutex, which the saving request needs to finish.
        if (!s.table_cv.wait_until(lk, deadline, [&] { return s.in_progress.count(ok.request_id) == 0; }))
          return answer(clip_error(503, "in_progress", "这一页正在存，稍后重试"));
        continue;
      }
      s.in_progress[ok.request_id] = ok.body_sha;
      break;
    }
  }
  // Whatever way this request ends, its entry goes and the waiters wake.
  struct Leave {
    State& s;
    const std::string& id;
    ~Leave() {
      std::lock_guard lk(s.table_mu);
      s.in_progress.erase(id);
      s.table_cv.notify_all();
    }
  } leave{s, ok.request_id};
  // Declared after leave and before the permit, so on the way out the permit is freed first, then
  // save_end is sent, then the id is cleared.
  SaveGuard guard(s, ok.request_id);
  std::unique_lock permit(s.save_permit, std::defer_lock);
  if (!permit.try_lock_for(90s)) return answer(clip_error(503, "in_progress", "前面还有页面在存，稍后重试"));
  std::variant<std::string, ClipError> out;
  try {
    std::string trimmed = page_url;
    const auto first = trimmed.find_first_not_of(" \t\r\n");
    trimmed = first == std::string::npos
                  ? ""
                  : trimmed.substr(first, trimmed.find_last_not_of(" \t\r\n") - first + 1);
    out = save_step(s, trimmed, html->get<std::string>(), folder_id, ok.request_id, ok.body_sha);
  } catch (const std::exception& e) {
    out = clip_internal("入库的线程出错：" + error_text(e));
  }
  if (auto* e = std::get_if<ClipError>(&out)) return answer(*e);
  last_used_touch(s.dir, ok.browser.id, unix_now_secs());
  return ok_json(std::get<std::string>(out));
}

// Turns a plain function into a router handler. The lambda holds the shared pointer, so the State
// lives at least as long as the handler does.
serve::Handler route(const std::shared_ptr<State>& s, serve::Response (*fn)(State&, const serve::Request&)) {
  return [s, fn](const serve::Request& r, serve::ServiceState&) -> serve::Answer { return fn(*s, r); };
}

}  // namespace

// 64 bits of the path's hash. The id depends on the path alone: it survives a restart, and a
// rename gives a new one.
std::string folder_id_of(const std::string& relative) { return sha256_hex(relative).substr(0, 16); }

std::vector<Folder> folders_walk(const fs::path& docs) {
  std::vector<Folder> out;
  walk(docs, docs, "", 1, out);
  // Byte order of the whole path, with parents before children. The cap was applied earlier, in
  // directory order, so a cut list is not the first 2000 names.
  std::sort(out.begin(), out.end(), [](const Folder& a, const Folder& b) { return a.name < b.name; });
  return out;
}

std::map<std::string, std::string> last_folder_read(const fs::path& path) {
  std::map<std::string, std::string> out;
  std::string text;
  try {
    if (!fs::exists(path)) return out;
    text = platform::read_file(path);
  } catch (const std::exception&) {
    throw Error("读不出 " + path.string());
  }
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw Error("读不懂 " + path.string());
  for (auto& [k, v] : j.items()) {
    if (!v.is_string()) throw Error("读不懂 " + path.string());
    out[k] = v.get<std::string>();
  }
  return out;
}

// One malformed record refuses the whole file, and a negative or fractional time counts as
// malformed. Records keep the order of the file.
std::vector<CompletedSave> requests_load(const fs::path& path, uint64_t now) {
  std::vector<CompletedSave> out;
  std::string text;
  std::error_code ec;
  if (!fs::exists(path, ec)) return out;
  try {
    text = platform::read_file(path);
  } catch (const std::exception&) {
    throw Error("读不出 " + path.string());
  }
  const Error unreadable("读不懂 " + path.string());
  ojson j = ojson::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("records") || !j["records"].is_array())
    throw unreadable;
  for (const auto& r : j["records"]) {
    if (!r.is_object() || !r.contains("id") || !r["id"].is_string() || !r.contains("body_sha") ||
        !r["body_sha"].is_string() || !r.contains("at") || !r["at"].is_number_unsigned() ||
        !r.contains("saved") || !r["saved"].is_object())
      throw unreadable;
    CompletedSave c{r["id"].get<std::string>(), r["body_sha"].get<std::string>(), r["at"].get<uint64_t>(),
                    r["saved"].dump()};
    if ((now > c.at ? now - c.at : 0) >= kRequestKeepSecs) continue;
    out.push_back(std::move(c));
  }
  return out;
}

// Blocks until the server stops. The order matters: the lock first, so a second service on the
// folder fails before it touches the state files, then the port, then the tables and service.json,
// which therefore names a port already held.
void clip_serve_run(const ClipServeOptions& o) {
  std::ostream& err = o.err ? *o.err : console_stream();
  std::ostream null_out(nullptr);
  std::ostream& out = o.out ? *o.out : null_out;
  const fs::path dir = o.clip_dir;
  const fs::path lock_path = dir / "serve.lock";
  std::optional<platform::FileLock> lock;
  try {
    lock = platform::FileLock::try_acquire(lock_path);
  } catch (const std::system_error& e) {
    throw io_error(e, "打不开 " + lock_path.string());
  }
  if (!lock) throw Error::of(AlreadyServing{"已有一个收藏服务在跑（同一个数据根只能开一个）"});
  auto [claimed, stop_already] = stop_watch_claim();
  if (!claimed) throw Error("中断处理已被本进程的其他部分占用").with("安装 CTRL+C 信号处理器失败");

  std::shared_ptr<serve::Server> server;
  auto state = std::make_shared<State>();
  serve::Router router;
  router.add("POST", "/clip/hello", route(state, hello), kSmallBodyLimit);
  router.add("GET", "/clip/folders", route(state, folders), kSmallBodyLimit);
  router.add("POST", "/clip/save", route(state, save), kSaveBodyLimit);
  try {
    server = std::make_shared<serve::Server>(std::move(router), std::make_shared<serve::ServiceState>(),
                                             "127.0.0.1", o.port);
  } catch (const Error& e) {
    if (e.find<serve::AddressInUse>())
      throw Error::of(PortTaken{
          fmt::format("端口 {} 被别的程序占着（收藏服务不换端口：在 varo 设置里换一个端口再试）", o.port)});
    throw e.with(fmt::format("收藏服务没能在 127.0.0.1:{} 上监听", o.port));
  }
  state->o = o;
  state->dir = dir;
  state->err = &err;
  state->port = server->port();
  state->instance = random_hex(16);
  try {
    // std::move alone moves nothing: c.id is still whole when it picks the slot, and the
    // assignment then takes the record. Of two records with one id the later wins.
    for (auto& c : requests_load(dir / "requests.json", unix_now_secs())) state->done[c.id] = std::move(c);
  } catch (const Error& e) {
    state->warn("收藏服务的幂等表读不懂（" + e.alternate() + "），从空表开始");
  }
  state->events = std::make_unique<EventLines>(out);

  ojson service;
  service["instance"] = state->instance;
  service["pid"] = platform::current_pid();
  service["port"] = state->port;
  service["protocol"] = kClipProtocol;
  const fs::path service_path = dir / "service.json";
  clip_state_write(service_path, pretty(service));

  serve::ServerHooks hooks;
  hooks.head_check = [state](const serve::RequestHead& head) -> serve::HeadVerdict {
    if (auto refused = origin_gate(head, state->port)) return clip_error_response(*refused);
    // A failed exchange puts the current value into free, so the loop tests for zero again and the
    // count cannot fall below it.
    int free = state->permits.load();
    do {
      if (free <= 0) return clip_error_response(clip_error(503, "busy", "收藏服务正忙，稍后重试"));
    } while (!state->permits.compare_exchange_weak(free, free - 1));
    // The deleter gives the permit back when the last copy of hold goes: at once when the header
    // check below refuses, otherwise when the server drops the verdict it was handed.
    std::shared_ptr<void> hold(new int(0), [state](void* p) {
      delete static_cast<int*>(p);
      state->permits.fetch_add(1);
    });
    const std::string path = head.target.substr(0, head.target.find('?'));
    if (path == "/clip/folders" || path == "/clip/save") {
      auto checked =
          signed_headers_check(state->cache, state->dir, head.method, path, head.headers, unix_now_secs());
      if (auto* e = std::get_if<ClipError>(&checked))
        return clip_error_response(bare_when_no_origin(*e, head.headers));
    }
    return hold;
  };
  hooks.body_deadline = std::chrono::milliseconds(30000);
  hooks.body_slow = [] { return clip_error_response(clip_error(408, "body_timeout", "请求体太久没送完")); };
  hooks.too_large = [] { return clip_error_response(clip_too_large()); };
  server->hooks_set(std::move(hooks));

  err << fmt::format("[varo clip serve] 在 127.0.0.1:{} 上等插件连接（协议版本 {}）\n", state->port,
                     kClipProtocol);
  err.flush();
  ojson ready;
  ready["port"] = state->port;
  ready["type"] = "ready";
  state->events->push(ready.dump());

  // Owned and joined: it writes to the caller's stream, which outlives it.
  std::jthread watcher([server, &err, claimed = claimed, stop_already = stop_already](std::stop_token st) {
    if (!stop_wait_until(claimed, stop_already, st)) return;
    err << "[varo clip serve] 正在关闭（等手上的收藏存完）…\n";
    err.flush();
    server->stop();
  });

  std::optional<Error> failed;
  // Caught, not let through, so that the watcher is joined and service.json removed before the
  // error goes on.
  try {
    server->run();
  } catch (const Error& e) {
    failed = e.with("收藏服务出错退出");
  } catch (const std::exception& e) {
    failed = Error(e.what()).with("收藏服务出错退出");
  }
  watcher.request_stop();
  watcher.join();
  // Writes out the queued lines and joins the thread while the output stream still exists.
  // Handlers push without a null test, so this must come after run has returned.
  state->events.reset();
  std::error_code ec;
  fs::remove(service_path, ec);
  if (failed) throw *failed;
  if (ec && ec != std::errc::no_such_file_or_directory) throw io_error(ec, "删不掉 " + service_path.string());
}

}  // namespace varo::clip
