#include "desktop/pending.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "desktop/records/answers.h"
#include "desktop/records/json_read.h"
#include "desktop/support.h"
#include "libs/platform/process.h"
#include "libs/platform/thread_name.h"
#include "libs/textkit/sha256.h"

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace varo_desktop::pending {
namespace {

// The first `bytes` bytes of the digest, in hexadecimal.
std::string sha256_hex(std::string_view text, size_t bytes) {
  return textkit::sha256_hex(text).substr(0, 2 * bytes);
}

uint64_t unix_now() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

int64_t nanos_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string library_digest(const fs::path& library) {
  std::error_code ec;
  fs::path c = fs::canonical(library, ec);
  return sha256_hex((ec ? library : c).string(), 7);
}

// Name up to the last dot; the whole name when it has none or only a
// leading one.
std::string stem_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// ---- JSON forms ----

ojson to_json(const TextPending& t) {
  return ojson{{"task", t.task}, {"charged", t.charged},         {"recipe", t.recipe}, {"input", t.input},
               {"name", t.name}, {"later_steps", t.later_steps}, {"at", t.at}};
}
// Tickets are read strictly: both forms of a record, no repeated or
// missing field, integers only within their width.
TextPending text_from(const ojson& j) { return text_pending_read(json::parse(j.dump())); }
ojson opt(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }
ojson to_json(const AiPending& a) {
  return ojson{{"task", a.task},      {"charged", a.charged}, {"body", a.body},         {"kind", a.kind},
               {"lang", opt(a.lang)}, {"at", a.at},           {"output", opt(a.output)}};
}
AiPending ai_from(const ojson& j) { return ai_pending_read(json::parse(j.dump())); }
ojson to_json(const Pending& p) {
  ojson j{{"make", p.make}, {"docs", p.docs}};
  if (p.topic) j["topic"] = ojson{{"dir", p.topic->dir}, {"remove", p.topic->remove}};
  j["key"] = p.key;
  j["submitted"] = p.submitted;
  j["at"] = p.at;
  j["later_steps"] = p.later_steps;
  return j;
}
Pending make_from(const ojson& j) {
  using namespace records::rd;
  Pending p;
  const json v = json::parse(j.dump());
  if (v.is_object()) p.later_steps = later_steps_flag(v);
  read_fields(v, "Pending",
              {{"make", [&](const json& x) { p.make = text(x); }, true},
               {"docs", [&](const json& x) { p.docs = text_list(x); }, true},
               {"topic",
                [&](const json& x) {
                  if (auto t = records::topic_edit_read(x))
                    p.topic = PendingTopic{t->dir.string(), t->remove};
                },
                false},
               {"key", [&](const json& x) { p.key = text(x); }, true},
               {"submitted", [&](const json& x) { p.submitted = boolean(x); }, true},
               {"at", [&](const json& x) { p.at = count64(x); }, true}});
  return p;
}

template <class T, class F>
std::vector<T> list_from(const std::string& text, F from) {
  json j = records::rd::parse_keeping_duplicates(text);
  if (!j.is_array()) records::rd::wrong_type(j, "a sequence");
  std::vector<T> out;
  for (const auto& e : j) out.push_back(from(ojson::parse(e.dump())));
  return out;
}
template <class T>
std::string list_to(const std::vector<T>& v) {
  ojson a = ojson::array();
  for (const auto& e : v) a.push_back(to_json(e));
  return a.dump();
}

// ---- ticket files ----

struct ReadError {
  std::string text;
};

// A missing file is an empty list; any other failure is an error.
template <class T, class F>
std::variant<std::vector<T>, ReadError> strict_read(const fs::path& file, F from) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::vector<T>{};
  auto text = read_small_file(file, 64u << 20);
  if (!text) return ReadError{"读不了 " + file.string()};
  try {
    return list_from<T>(*text, from);
  } catch (const std::exception& e) {
    return ReadError{e.what()};
  }
}

// Before a change: an unreadable file is set aside and the change starts
// from an empty list.
template <class T, class F>
std::variant<std::vector<T>, ReadError> lenient_read(const fs::path& file, F from) {
  auto r = strict_read<T>(file, from);
  if (r.index() == 0) return r;
  fs::path aside = file.parent_path() / (stem_of(file.filename().string()) + ".unreadable-" +
                                         std::to_string(nanos_now()) + ".json");
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) return ReadError{ec.message()};
  return std::vector<T>{};
}

std::optional<std::string> write_list(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return ec.message();
  fs::path temp = file.parent_path() /
                  ("." + file.filename().string() + "." + std::to_string(platform::current_pid()) + ".tmp");
  return replace_whole(file, temp, text);
}

std::optional<std::string> remove_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return ec.message();
  return std::nullopt;
}

std::mutex& ai_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// The make lock is not re-entrant: a thread that takes it twice stops
// instead of hanging for ever.
std::mutex& make_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
thread_local bool t_make_held = false;
class MakeLock {
 public:
  MakeLock() {
    if (t_make_held) {
      std::fprintf(stderr, "写锁重入了（同一线程拿着锁又来拿，会挂死）：内层改调不加锁的那一段\n");
      std::abort();
    }
    make_mutex().lock();
    t_make_held = true;
  }
  ~MakeLock() {
    t_make_held = false;
    make_mutex().unlock();
  }
  MakeLock(const MakeLock&) = delete;
  MakeLock& operator=(const MakeLock&) = delete;
};

template <class T, class F, class Key>
Done save_tickets(const fs::path& file, const std::vector<T>& fresh, F from, Key key) {
  if (fresh.empty()) return {};
  auto r = lenient_read<T>(file, from);
  if (auto* e = std::get_if<ReadError>(&r)) return {e->text};
  auto list = std::get<0>(std::move(r));
  for (T t : fresh) {
    for (const auto& old : list)
      if (key(old) == key(t)) t.at = std::min(t.at, old.at);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const T& o) { return key(o) == key(t); }),
               list.end());
    list.push_back(std::move(t));
  }
  return {write_list(file, list_to(list))};
}

template <class T, class F, class Key>
Done clear_ticket(const fs::path& file, const std::string& task, F from, Key key) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec)) || ec) return {};
  auto r = lenient_read<T>(file, from);
  if (auto* e = std::get_if<ReadError>(&r)) return {e->text};
  auto list = std::get<0>(std::move(r));
  auto before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const T& o) { return key(o) == task; }),
             list.end());
  if (list.size() == before) return {};
  if (list.empty()) return {remove_file(file)};
  return {write_list(file, list_to(list))};
}

template <class T, class F>
std::vector<T> restore_tickets(const fs::path& file, uint64_t now, F from) {
  auto r = strict_read<T>(file, from);
  if (r.index() != 0) return {};
  auto list = std::get<0>(std::move(r));
  std::vector<T> kept;
  for (auto& t : list)
    if ((now > t.at ? now - t.at : 0) < 604800) kept.push_back(t);
  if (kept.size() != list.size()) {
    auto err = kept.empty() ? remove_file(file) : write_list(file, list_to(kept));
    if (err) std::fprintf(stderr, "过期的取回凭据没删掉：%s\n", err->c_str());
  }
  std::stable_sort(kept.begin(), kept.end(), [](const T& a, const T& b) { return a.at < b.at; });
  return kept;
}

std::optional<std::string> tombstone_write_locked(const fs::path& root, const fs::path& library,
                                                  const std::string& key) {
  fs::path file = tombstone_path(root, library, key);
  ojson pair = ojson::array({ojson::array({key, unix_now()})});
  return write_list(file, pair.dump());
}

void tombstone_sweep_locked(const fs::path& dir) {
  uint64_t now = unix_now();
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto st = it->symlink_status(ec);
    if (ec || fs::is_directory(st) || fs::is_symlink(st)) continue;
    std::string name = it->path().filename().string();
    auto t = tombstone_time(it->path()).value_or(now);
    uint64_t age = now > t ? now - t : 0;
    bool tmp = name.size() > 4 && name.ends_with(".tmp");
    if ((tmp && age >= 60) || (!tmp && age >= 604800)) fs::remove(it->path(), ec);
  }
}

Done make_forget(const MakeForget& m) {
  if (m.dead) (void)tombstone_write(m.root, m.library, m.key);
  std::optional<std::string> err;
  {
    MakeLock lock;
    fs::path file = ticket_file(m.root, m.library, "pending");
    auto strict = strict_read<Pending>(file, make_from);
    if (strict.index() != 0) {
      err = "取回凭据读不懂，删不了这一条";
    } else {
      auto list = std::get<0>(std::move(strict));
      auto before = list.size();
      list.erase(std::remove_if(list.begin(), list.end(), [&](const Pending& p) { return p.key == m.key; }),
                 list.end());
      if (list.size() != before) err = list.empty() ? remove_file(file) : write_list(file, list_to(list));
    }
  }
  if (!err) return {};
  std::fprintf(stderr, "加工的取回凭据没删掉：%s\n", err->c_str());
  if (!m.dead) (void)tombstone_write(m.root, m.library, m.key);
  return {"凭据没删掉（这次打开期间先不管，已立墓碑或记了日志）"};
}

std::string join_tasks(const std::vector<TextPending>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "、" : "") + v[i].task;
  return s;
}

void write_leftover(const fs::path& file, const std::vector<Op>& ops, std::optional<std::string>& err) {
  err = write_list(file, ops_to_json(ops));
}

Done replay(const Replay& r) {
  std::error_code ec;
  if (!fs::exists(r.dir, ec)) return {};
  std::vector<fs::path> files;
  for (auto it = fs::directory_iterator(r.dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && name.substr(dot) == ".json") files.push_back(it->path());
  }
  if (ec) return {ec.message()};
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::vector<Op> ops;
    try {
      auto text = read_small_file(file, 64u << 20);
      if (!text) throw std::runtime_error("unreadable");
      ops = ops_from_json(*text);
    } catch (const std::exception&) {
      std::fprintf(stderr, "补做清单读不懂，留着：%s\n", file.string().c_str());
      continue;
    }
    std::vector<Op> kept;
    for (const auto& op : ops) {
      if (!worth_redoing(op)) continue;
      OpResult res = ticket_op_run(op);
      if (auto* d = std::get_if<Done>(&res); d && d->error) {
        std::fprintf(stderr, "上次没做完的这件补做没成，下次启动再补：%s：%s\n", ticket_op_label(op).c_str(),
                     d->error->c_str());
        kept.push_back(op);
      }
    }
    std::optional<std::string> err;
    if (kept.empty())
      err = remove_file(file);
    else
      write_leftover(file, kept, err);
    if (err)
      std::fprintf(stderr, "补做清单收尾没成（下次会再补一遍，重做无害）：%s：%s\n", file.string().c_str(),
                   err->c_str());
  }
  return {};
}

// ---- requests as JSON ----

ojson lib_fields(const Lib& l) { return ojson{{"root", l.root.string()}, {"library", l.library.string()}}; }
void lib_read(const ojson& j, Lib& l) {
  l.root = j.at("root").get<std::string>();
  l.library = j.at("library").get<std::string>();
}

ojson op_to_json(const Op& op) {
  return std::visit(
      [](const auto& o) -> ojson {
        using T = std::decay_t<decltype(o)>;
        ojson f;
        const char* name = "";
        if constexpr (std::is_same_v<T, Replay>) {
          name = "Replay";
          f = ojson{{"dir", o.dir.string()}};
        } else {
          f = lib_fields(o);
          if constexpr (std::is_same_v<T, TextSave>) {
            name = "TextSave";
            ojson a = ojson::array();
            for (const auto& t : o.new_tickets) a.push_back(to_json(t));
            f["new"] = a;
          } else if constexpr (std::is_same_v<T, TextClear>) {
            name = "TextClear";
            f["task"] = o.task;
          } else if constexpr (std::is_same_v<T, TextRestore>) {
            name = "TextRestore";
            f["now"] = o.now;
          } else if constexpr (std::is_same_v<T, AiSave>) {
            name = "AiSave";
            f["p"] = to_json(o.p);
          } else if constexpr (std::is_same_v<T, AiClear>) {
            name = "AiClear";
            f["task"] = o.task;
          } else if constexpr (std::is_same_v<T, AiRestore>) {
            name = "AiRestore";
            f["now"] = o.now;
          } else if constexpr (std::is_same_v<T, MakeForget>) {
            name = "MakeForget";
            f["key"] = o.key;
            f["dead"] = o.dead;
          }
        }
        return ojson{{name, f}};
      },
      op);
}

Op op_from_json(const ojson& j) {
  if (!j.is_object() || j.size() != 1) throw std::runtime_error("不是一件请求");
  const std::string name = j.begin().key();
  const ojson& f = j.begin().value();
  auto with_lib = [&](auto o) {
    lib_read(f, o);
    return o;
  };
  if (name == "Replay") return Replay{f.at("dir").get<std::string>()};
  if (name == "TextSave") {
    auto o = with_lib(TextSave{});
    for (const auto& t : f.at("new")) o.new_tickets.push_back(text_from(t));
    return o;
  }
  if (name == "TextClear") {
    auto o = with_lib(TextClear{});
    o.task = f.at("task").get<std::string>();
    return o;
  }
  if (name == "TextRestore") {
    auto o = with_lib(TextRestore{});
    o.now = f.at("now").get<uint64_t>();
    return o;
  }
  if (name == "AiSave") {
    auto o = with_lib(AiSave{});
    o.p = ai_from(f.at("p"));
    return o;
  }
  if (name == "AiClear") {
    auto o = with_lib(AiClear{});
    o.task = f.at("task").get<std::string>();
    return o;
  }
  if (name == "AiRestore") {
    auto o = with_lib(AiRestore{});
    o.now = f.at("now").get<uint64_t>();
    return o;
  }
  if (name == "MakeForget") {
    auto o = with_lib(MakeForget{});
    o.key = f.at("key").get<std::string>();
    o.dead = f.at("dead").get<bool>();
    return o;
  }
  throw std::runtime_error("认不得的请求 " + name);
}

}  // namespace

std::string ops_to_json(const std::vector<Op>& ops) {
  ojson a = ojson::array();
  for (const auto& op : ops) a.push_back(op_to_json(op));
  return a.dump();
}

std::vector<Op> ops_from_json(const std::string& text) {
  auto j = ojson::parse(text);
  if (!j.is_array()) throw std::runtime_error("不是数组");
  std::vector<Op> out;
  for (const auto& e : j) out.push_back(op_from_json(e));
  return out;
}

bool worth_redoing(const Op& op) {
  auto i = op.index();
  return i == 0 || i == 1 || i == 3 || i == 4 || i == 6;
}

std::string ticket_op_label(const Op& op) {
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, TextSave>) return "记下编排取回 " + join_tasks(o.new_tickets);
        if constexpr (std::is_same_v<T, TextClear>) return "删编排取回 " + o.task;
        if constexpr (std::is_same_v<T, TextRestore>) return "读编排取回";
        if constexpr (std::is_same_v<T, AiSave>) return "记下 AI 取回 " + o.p.task;
        if constexpr (std::is_same_v<T, AiClear>) return "删 AI 取回 " + o.task;
        if constexpr (std::is_same_v<T, AiRestore>) return "读 AI 取回";
        if constexpr (std::is_same_v<T, MakeForget>) return "删加工取回 " + o.key;
        return "补做上次退出时没做完的";
      },
      op);
}

fs::path ticket_file(const fs::path& root, const fs::path& library, const std::string& prefix) {
  return root / "desktop" / "make" / (prefix + "-" + library_digest(library) + ".json");
}

fs::path tombstone_path(const fs::path& root, const fs::path& library, const std::string& key) {
  return root / "desktop" / "make" / ("dead-" + library_digest(library)) / sha256_hex(key, 7);
}

std::optional<uint64_t> tombstone_time(const fs::path& file) {
  auto text = read_small_file(file, 1u << 20);
  if (text) {
    auto j = ojson::parse(*text, nullptr, false);
    if (j.is_array()) {
      std::optional<uint64_t> latest;
      for (const auto& e : j)
        if (e.is_array() && e.size() == 2 && e[1].is_number()) {
          auto t = static_cast<uint64_t>(std::max(0.0, e[1].get<double>()));
          latest = std::max(latest.value_or(0), t);
        }
      if (latest) return latest;
    }
  }
  std::error_code ec;
  auto mt = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(mt);
  auto s = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

std::optional<std::string> tombstone_write(const fs::path& root, const fs::path& library,
                                           const std::string& key) {
  std::optional<std::string> err;
  for (int attempt = 0; attempt < 3; ++attempt) {
    MakeLock lock;
    err = tombstone_write_locked(root, library, key);
    if (!err) {
      tombstone_sweep_locked(tombstone_path(root, library, key).parent_path());
      return std::nullopt;
    }
  }
  std::fprintf(stderr, "墓碑没记下（试了三次）：%s\n", err->c_str());
  return err;
}

bool pending_key_live(const std::string& key, const std::vector<std::string>& skip, const fs::path& root,
                      const fs::path& library, uint64_t now) {
  if (std::find(skip.begin(), skip.end(), key) != skip.end()) return false;
  auto t = tombstone_time(tombstone_path(root, library, key));
  std::error_code ec;
  if (!t || !fs::exists(tombstone_path(root, library, key), ec)) return true;
  return now >= *t && now - *t >= 604800;
}

std::string desk_key_new() {
  static std::atomic<uint64_t> counter{0};
  uint64_t n = counter.fetch_add(1);
  std::string text =
      std::to_string(nanos_now()) + "-" + std::to_string(platform::current_pid()) + "-" + std::to_string(n);
  return "desk-" + sha256_hex(text, 15);
}

std::optional<std::string> pending_record(const fs::path& root, const fs::path& library, const Pending& p) {
  MakeLock lock;
  fs::path file = ticket_file(root, library, "pending");
  auto r = lenient_read<Pending>(file, make_from);
  if (auto* e = std::get_if<ReadError>(&r)) return e->text;
  auto list = std::get<0>(std::move(r));
  Pending fresh = p;
  for (const auto& o : list)
    if (o.key == p.key) {
      fresh.submitted = fresh.submitted || o.submitted;
      if (o.at != 0) fresh.at = o.at;
      break;
    }
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Pending& o) { return o.key == p.key; }),
             list.end());
  list.push_back(std::move(fresh));
  return write_list(file, list_to(list));
}

bool make_pending_record(const std::optional<fs::path>& root, const std::optional<fs::path>& library,
                         MakeKind kind, const std::vector<std::string>& docs,
                         const std::optional<PendingTopic>& topic, const std::string& key, bool submitted,
                         uint64_t now) {
  if (!root || !library) return true;
  static const char* words[] = {"cards", "topic", "update"};
  Pending p;
  p.make = words[static_cast<size_t>(kind)];
  p.docs = docs;
  p.topic = topic;
  p.key = key;
  p.submitted = submitted;
  p.at = now;
  if (auto err = pending_record(*root, *library, p)) {
    std::fprintf(stderr, "加工的取回凭据没写上：%s\n", err->c_str());
    return false;
  }
  return true;
}

std::vector<Pending> pending_read(const fs::path& root, const fs::path& library) {
  MakeLock lock;
  auto r = strict_read<Pending>(ticket_file(root, library, "pending"), make_from);
  if (r.index() != 0) return {};
  return std::get<0>(std::move(r));
}

std::optional<fs::path> path_follow_moves(const fs::path& p, const std::vector<Move>& moves) {
  for (const auto& [from, to] : moves) {
    auto pi = p.begin();
    bool prefix = true;
    for (auto fi = from.begin(); fi != from.end(); ++fi, ++pi) {
      if (pi == p.end() || *pi != *fi) {
        prefix = false;
        break;
      }
    }
    if (!prefix) continue;
    fs::path out = to;
    for (; pi != p.end(); ++pi) out /= *pi;
    return out;
  }
  return std::nullopt;
}

bool pending_same(const Pending& p, const std::string& make, const std::vector<std::string>& docs,
                  const std::optional<PendingTopic>& topic) {
  // Component by component: a repeated or trailing separator does not count.
  auto same_path = [](const fs::path& a, const fs::path& b) {
    auto parts = [](const fs::path& x) {
      std::vector<std::string> out;
      for (const auto& c : x.lexically_normal())
        if (!c.empty() && c != ".") out.push_back(c.string());
      return out;
    };
    return parts(a) == parts(b);
  };
  if (p.make != make || p.docs.size() != docs.size()) return false;
  for (size_t i = 0; i < docs.size(); ++i)
    if (!same_path(p.docs[i], docs[i])) return false;
  if (p.topic.has_value() != topic.has_value()) return false;
  return !topic || (same_path(p.topic->dir, topic->dir) && p.topic->remove == topic->remove);
}

std::variant<size_t, std::string> pending_paths_follow_moves(const fs::path& root, const fs::path& library,
                                                             const std::vector<Move>& moves) {
  MakeLock lock;
  fs::path file = ticket_file(root, library, "pending");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return size_t{0};
  auto r = lenient_read<Pending>(file, make_from);
  if (auto* e = std::get_if<ReadError>(&r)) return e->text;
  auto list = std::get<0>(std::move(r));
  size_t changed = 0;
  auto follow = [&](std::string& path) {
    if (auto moved = path_follow_moves(path, moves)) {
      path = moved->string();
      ++changed;
    }
  };
  for (auto& p : list) {
    for (auto& d : p.docs) follow(d);
    if (p.topic)
      for (auto& r2 : p.topic->remove) follow(r2);
  }
  if (changed == 0) return size_t{0};
  if (auto err = write_list(file, list_to(list))) return *err;
  return changed;
}

std::variant<size_t, std::string> ai_paths_follow_moves(const fs::path& root, const fs::path& library,
                                                        const std::vector<Move>& moves) {
  std::lock_guard lk(ai_lock());
  fs::path file = ticket_file(root, library, "ai-pending");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return size_t{0};
  auto r = lenient_read<AiPending>(file, ai_from);
  if (auto* e = std::get_if<ReadError>(&r)) return e->text;
  auto list = std::get<0>(std::move(r));
  size_t changed = 0;
  for (auto& t : list)
    if (auto moved = path_follow_moves(t.body, moves)) {
      t.body = moved->string();
      ++changed;
    }
  if (changed == 0) return size_t{0};
  if (auto err = write_list(file, list_to(list))) return *err;
  return changed;
}

OpResult ticket_op_run(const Op& op) {
  auto text_key = [](const TextPending& t) { return t.task; };
  auto ai_key = [](const AiPending& t) { return t.task; };
  return std::visit(
      [&](const auto& o) -> OpResult {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, TextSave>) {
          return save_tickets<TextPending>(ticket_file(o.root, o.library, "text-pending"), o.new_tickets,
                                           text_from, text_key);
        } else if constexpr (std::is_same_v<T, TextClear>) {
          return clear_ticket<TextPending>(ticket_file(o.root, o.library, "text-pending"), o.task, text_from,
                                           text_key);
        } else if constexpr (std::is_same_v<T, TextRestore>) {
          return restore_tickets<TextPending>(ticket_file(o.root, o.library, "text-pending"), o.now,
                                              text_from);
        } else if constexpr (std::is_same_v<T, AiSave>) {
          std::lock_guard lk(ai_lock());
          return save_tickets<AiPending>(ticket_file(o.root, o.library, "ai-pending"),
                                         std::vector<AiPending>{o.p}, ai_from, ai_key);
        } else if constexpr (std::is_same_v<T, AiClear>) {
          std::lock_guard lk(ai_lock());
          return clear_ticket<AiPending>(ticket_file(o.root, o.library, "ai-pending"), o.task, ai_from,
                                         ai_key);
        } else if constexpr (std::is_same_v<T, AiRestore>) {
          std::lock_guard lk(ai_lock());
          return restore_tickets<AiPending>(ticket_file(o.root, o.library, "ai-pending"), o.now, ai_from);
        } else if constexpr (std::is_same_v<T, MakeForget>) {
          return make_forget(o);
        } else {
          return replay(o);
        }
      },
      op);
}

// ---- the queue ----

std::optional<OpResult> TicketQueue::Reply::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu);
  cv.wait_for(lk, limit, [&] { return finished; });
  return result;
}

TicketQueue& TicketQueue::instance() {
  // Its worker is stopped and joined at quit, or when the program exits.
  static TicketQueue q;
  return q;
}

TicketQueue::TicketQueue(Runner runner) : runner_(std::move(runner)) {
  try {
    alive_ = true;
    worker_ = std::thread([this] {
      platform::name_this_thread("varo-pending");
      loop();
    });
  } catch (const std::system_error& e) {
    alive_ = false;
    std::fprintf(stderr, "取回凭据的后台线程起不来，这次打开期间记、删、读都走降级：%s\n", e.what());
  }
}

TicketQueue::~TicketQueue() { stop(); }

void TicketQueue::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    alive_ = false;
    cv_.notify_all();
  }
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  // Whoever still waits gets no answer now rather than at its time limit;
  // the requests themselves went into the leftover list before.
  std::deque<std::pair<Op, ReplyHandle>> left;
  {
    std::lock_guard lk(mu_);
    left.swap(waiting_);
  }
  for (auto& [op, reply] : left) {
    std::lock_guard rl(reply->mu);
    reply->finished = true;
    reply->cv.notify_all();
  }
}

void TicketQueue::set_steady_clock(SteadyNow now) {
  std::lock_guard lk(mu_);
  steady_now_ = std::move(now);
}

std::variant<TicketQueue::ReplyHandle, Op> TicketQueue::call(Op op) {
  std::lock_guard lk(mu_);
  bool stuck = false;
  if (in_flight_) {
    // A start stamped later than now counts as just begun.
    auto now = steady_now_();
    stuck = now > in_flight_->second && now - in_flight_->second >= stuck_;
  }
  if (!alive_ || stuck) return op;
  auto reply = std::make_shared<Reply>();
  waiting_.emplace_back(std::move(op), reply);
  ++changes_;
  cv_.notify_all();
  return reply;
}

void TicketQueue::loop() {
  try {
    for (;;) {
      std::pair<Op, ReplyHandle> item{Replay{}, nullptr};
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_) break;
        item = std::move(waiting_.front());
        waiting_.pop_front();
        in_flight_ = std::make_pair(item.first, steady_now_());
      }
      std::optional<OpResult> result;
      try {
        result = runner_(item.first);
      } catch (const std::exception&) {
        std::fprintf(stderr, "取回凭据的后台一件出错了：%s\n", ticket_op_label(item.first).c_str());
      }
      {
        std::lock_guard lk(mu_);
        in_flight_.reset();
        ++changes_;
        cv_.notify_all();
      }
      std::lock_guard rl(item.second->mu);
      item.second->result = std::move(result);
      item.second->finished = true;
      item.second->cv.notify_all();
    }
  } catch (...) {
    // Said on the desktop's log; the queue then runs without the helper thread.
    std::fprintf(stderr, "取回凭据的后台线程退出了，这次打开期间记、删、读都走降级\n");
  }
  std::lock_guard lk(mu_);
  alive_ = false;
  cv_.notify_all();
}

std::vector<Op> TicketQueue::drain_copy(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, deadline, [&] { return !alive_ || (waiting_.empty() && !in_flight_); });
  std::vector<Op> out;
  if (in_flight_) out.push_back(in_flight_->first);
  for (const auto& w : waiting_) out.push_back(w.first);
  return out;
}

fs::path leftover_dir() { return fs::temp_directory_path() / "varo-pending-left"; }

std::optional<fs::path> leftover_save(const fs::path& dir, const std::vector<Op>& ops) {
  std::vector<Op> keep;
  for (const auto& op : ops) {
    bool redo = worth_redoing(op);
    std::fprintf(stderr, "退出时取回凭据还有一件没做完（%s）：%s\n", redo ? "下次启动补做" : "不补",
                 ticket_op_label(op).c_str());
    if (redo) keep.push_back(op);
  }
  if (keep.empty()) return std::nullopt;
  char name[64];
  std::snprintf(name, sizeof name, "%020lld-%d.json", static_cast<long long>(nanos_now()),
                platform::current_pid());
  fs::path file = dir / name;
  std::optional<std::string> err;
  write_leftover(file, keep, err);
  if (err) {
    std::fprintf(stderr, "补做清单没写上，上面那几件下次不补：%s\n", err->c_str());
    return std::nullopt;
  }
  return file;
}

bool later_steps_flag(const json& record) {
  auto it = record.is_object() ? record.find("later_steps") : record.end();
  return it == record.end() || !it->is_boolean() || it->get<bool>();
}

TextPending text_pending_read(const json& v) {
  using namespace records::rd;
  TextPending t;
  read_fields(v, "Pending",
              {{"task", [&](const json& x) { t.task = text(x); }, true},
               {"charged", [&](const json& x) { t.charged = boolean(x); }, true},
               {"recipe", [&](const json& x) { t.recipe = text(x); }, true},
               {"input", [&](const json& x) { t.input = text(x); }, true},
               {"name", [&](const json& x) { t.name = text(x); }, true},
               {"later_steps", [&](const json& x) { t.later_steps = boolean(x); }, true},
               {"at", [&](const json& x) { t.at = count64(x); }, true}});
  return t;
}

AiPending ai_pending_read(const json& v) {
  using namespace records::rd;
  AiPending a;
  read_fields(v, "Pending",
              {{"task", [&](const json& x) { a.task = text(x); }, true},
               {"charged", [&](const json& x) { a.charged = boolean(x); }, true},
               {"body", [&](const json& x) { a.body = path(x).string(); }, true},
               {"kind", [&](const json& x) { a.kind = text(x); }, true},
               {"lang", [&](const json& x) { a.lang = optional<std::string>(x, text); }, false},
               {"at", [&](const json& x) { a.at = count64(x); }, true},
               {"output", [&](const json& x) { a.output = optional<std::string>(x, text); }, false}},
              6);
  return a;
}

std::vector<TextPending> text_pending_list_from_json(const std::string& text) {
  return list_from<TextPending>(text, text_from);
}

std::vector<AiPending> ai_pending_list_from_json(const std::string& text) {
  return list_from<AiPending>(text, ai_from);
}

AiPending ai_pending_from_json(const std::string& text) {
  return ai_pending_read(records::rd::parse_keeping_duplicates(text));
}

}  // namespace varo_desktop::pending
