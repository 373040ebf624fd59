/*
 * Remembers finished conversions per output folder, so that a later run with the same parameters
 * can skip them. Opening a ledger takes the folder's lock and parses its JSON lines into maps; a
 * worker calls stamp before converting and hands the result to record_done or record_no_output
 * afterwards. ledger_split then sorts inputs by what the maps and the disk say. New records go
 * only to the file, so an open ledger's maps do not show them. A process-wide set of confirmed
 * skips lets ledger_split stop a run that would convert an input expected to be skipped.
 */
#include "core/run/batch_ledger.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/error/kinds.h"
#include "core/landing/registry.h"
#include "core/library/text.h"
#include "core/run/events.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kLedger = ".varo-batch.jsonl";
constexpr const char* kLock = ".varo-batch.lock";

struct Record {
  SourceStamp stamp;
  std::string output;
  uint64_t output_size = 0;
  std::optional<std::string> images_dir;
  uint32_t image_count = 0;
  std::optional<std::string> item_id;
  std::string params;
  std::string status;
  std::optional<std::string> error;
};

// A missing required key or a value that does not convert throws, and the catch turns that, like
// malformed JSON, into nullopt. A damaged line therefore costs one record and not the whole
// ledger.
std::optional<Record> parse_line(const std::string& line) {
  try {
    json j = json::parse(line);
    Record r;
    r.stamp.path = j.at("input").get<std::string>();
    r.stamp.size = j.at("size").get<uint64_t>();
    r.stamp.mtime = j.at("mtime").get<int64_t>();
    r.stamp.mtime_nanos = j.at("mtime_nanos").get<uint32_t>();
    r.stamp.fp = j.at("fp").get<uint64_t>();
    r.output = j.at("output").get<std::string>();
    r.output_size = j.at("output_size").get<uint64_t>();
    if (j.contains("images_dir")) r.images_dir = j["images_dir"].get<std::string>();
    r.image_count = j.value("image_count", 0u);
    if (j.contains("item_id")) r.item_id = j["item_id"].get<std::string>();
    r.params = j.at("params").get<std::string>();
    r.status = j.at("status").get<std::string>();
    if (j.contains("error")) r.error = j["error"].get<std::string>();
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string record_json(const Record& r) {
  // Keys in their fixed order.
  std::string out = "{";
  auto add = [&](const char* k, const json& v) {
    if (out.size() > 1) out += ",";
    // The replace handler writes invalid UTF-8 as U+FFFD; the default handler would throw and the
    // record would be lost.
    out += json(k).dump() + ":" + v.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  add("input", r.stamp.path);
  add("size", r.stamp.size);
  add("mtime", r.stamp.mtime);
  add("mtime_nanos", r.stamp.mtime_nanos);
  add("fp", r.stamp.fp);
  add("output", r.output);
  add("output_size", r.output_size);
  if (r.images_dir) add("images_dir", *r.images_dir);
  add("image_count", r.image_count);
  if (r.item_id) add("item_id", *r.item_id);
  add("params", r.params);
  add("status", r.status);
  if (r.error) add("error", *r.error);
  return out + "}";
}

// The piece after the last newline is kept even when empty: "a\n" gives "a" and "". fill skips
// such blanks, and a last line without its newline is still read.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// "pdf-local|v1" gives "pdf-local"; without a bar the whole string is the head.
std::string head_of(const std::string& params) { return params.substr(0, params.find('|')); }

// Ledger lines are JSON text: a path that is not UTF-8 is kept with U+FFFD,
// the same way when recording and when looking up.
std::string canonical_text(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return library::utf8_lossy(ec ? p.string() : c.string());
}

}  // namespace

std::string DirBusy::message() const {
  return fmt::format("另一个批量任务可能正在使用该输出目录：{}（{}）。请等它结束，或换一个 -o 目录。",
                     folder.string(), os_text);
}

// Takes and returns the running state, so feeding "ab" at once or as "a" then "b" gives the same
// hash. The byte is unsigned because a negative char would be sign-extended and flip the upper
// bits in the xor.
uint64_t fnv1a_update(uint64_t state, std::string_view bytes) {
  for (unsigned char b : bytes) state = (state ^ b) * 0x100000001b3ULL;
  return state;
}

std::optional<SourceStamp> source_stamp(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  SourceStamp s;
  s.size = fs::is_regular_file(st) ? fs::file_size(path, ec) : 0;
  auto mt = fs::last_write_time(path, ec);
  if (!ec) {
    auto sys = std::chrono::file_clock::to_sys(mt);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    if (ns >= 0) {
      int64_t units = ns / 100;  // 100-nanosecond units, as the ledger keeps them
      // 1,234,567,890 ns is 12,345,678 units, which splits into mtime 1 and mtime_nanos
      // 234,567,800. The last two digits are lost, so mtime_nanos is a multiple of 100.
      s.mtime = units / 10'000'000;
      s.mtime_nanos = static_cast<uint32_t>((units % 10'000'000) * 100);
    }
  }
  uint64_t fp = 0xcbf29ce484222325ULL;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string buf(4096, '\0');
    in.read(buf.data(), 4096);
    fp = fnv1a_update(fp, std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
    // Up to 4096 bytes, the first read covers the whole file. A 9000-byte file also feeds bytes
    // 4904 to 8999, while 4096 to 4903 are not hashed. The work stays at two blocks however large
    // the source is.
    if (s.size > 4096) {
      // A short first read leaves failbit set, and seekg would then fail.
      in.clear();
      in.seekg(-4096, std::ios::end);
      if (in) {
        in.read(buf.data(), 4096);
        fp = fnv1a_update(fp, std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
      }
    }
    char le[8];
    // The size goes in low byte first, whatever the machine's byte order: 9000 is 0x2328, so the
    // bytes are 28 23 and six zeros.
    for (int i = 0; i < 8; ++i) le[i] = static_cast<char>((s.size >> (8 * i)) & 0xff);
    fp = fnv1a_update(fp, std::string_view(le, 8));
  } else {
    fp = 0;
  }
  s.fp = fp;
  s.path = canonical_text(path);
  return s;
}

namespace {
// The lock files this process holds, so that a run ended at once by an
// interrupt leaves none behind.
std::mutex g_held_mu;
std::set<fs::path>& g_held_locks() {
  static std::set<fs::path> value;
  return value;
}
}  // namespace

void ledger_locks_drop_for_exit() {
  std::lock_guard lk(g_held_mu);
  std::error_code ec;
  for (const auto& p : g_held_locks()) fs::remove(p, ec);
  g_held_locks().clear();
}

struct BatchLedger::State {
  std::string params;
  fs::path ledger_path;
  std::optional<platform::FileLock> lock;
  // Shared with siblings: every record of the file goes through one appender, whose
  // flushes serve all the workers that wait on them.
  std::shared_ptr<platform::SharedFlushAppender> appender;
  // done and no_output hold only records with exactly these params, keyed by the full stamp. prior
  // is keyed by the source path alone, so it still finds the last output after the source was
  // edited.
  std::map<SourceStamp, Done> done;
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> prior;
  std::map<SourceStamp, std::string> no_output;
  bool same_kind = false;
  // The lock file lives only as long as the batch that holds it.
  ~State() {
    if (!lock) return;
    // Unlisting and deleting share one hold of the mutex. Otherwise the drop at exit, run in
    // between, could miss this lock file or delete one that another batch has since created at the
    // same path.
    std::lock_guard lk(g_held_mu);
    g_held_locks().erase(lock->path());
    lock->remove_and_release();
  }
};

BatchLedger::BatchLedger() = default;
BatchLedger::~BatchLedger() = default;
BatchLedger::BatchLedger(BatchLedger&&) noexcept = default;
BatchLedger& BatchLedger::operator=(BatchLedger&&) noexcept = default;

// Replays the text in file order, so for one stamp the last done line wins. prior and same_kind
// may be null when the caller has no use for them.
static void fill(const std::string& text, const std::string& params,
                 std::map<SourceStamp, BatchLedger::Done>& done,
                 std::map<std::string, std::pair<std::string, std::optional<std::string>>>* prior,
                 std::map<SourceStamp, std::string>& no_output, bool* same_kind) {
  std::vector<std::string> heads = {head_of(params)};
  // The short heads count too, so a line with params "local|old" is of the same kind as
  // "pdf-local|new".
  if (heads[0] == "pdf-local") heads.push_back("local");
  if (heads[0] == "pdf-ocr") heads.push_back("ocr");
  for (const auto& raw : lines_of(text)) {
    if (raw.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    auto r = parse_line(raw);
    if (!r || (r->status != "done" && r->status != "no_output")) continue;
    // Tested before the params are compared, so a record with other params of the same kind sets
    // the flag although it fills no map.
    if (same_kind && !*same_kind)
      for (const auto& h : heads)
        if (r->params.rfind(h, 0) == 0) *same_kind = true;
    if (r->params != params) continue;
    if (r->status == "done") {
      done[r->stamp] = {r->output, r->output_size, r->images_dir, r->image_count};
      if (prior) (*prior)[r->stamp.path] = {r->output, r->item_id};
    } else {
      no_output[r->stamp] = r->error.value_or("");
    }
  }
}

// The lock comes before the read, so the maps are not built while another batch appends. Without
// on_wait a held lock throws DirBusy at once. If a later step throws, destroying the local ledger
// removes the lock again.
BatchLedger BatchLedger::open(const fs::path& folder, const std::string& params,
                              const std::function<void()>& on_wait) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw io_error(ec, fmt::format("创建批量输出目录失败: {}", folder.string()));
  BatchLedger l;
  l.s_ = std::make_unique<State>();
  l.s_->params = params;
  fs::path lock_path = folder / kLock;
  try {
    l.s_->lock = platform::FileLock::try_acquire(lock_path);
    if (!l.s_->lock && on_wait) {
      on_wait();
      l.s_->lock = platform::FileLock::acquire(lock_path);
    }
  } catch (const std::system_error& e) {
    throw io_error(e, fmt::format("打开批量进度账本失败: {}", lock_path.string()));
  }
  if (!l.s_->lock)
    // In the words a Chinese system gives for a held lock, not the C library's English.
    throw Error::of(DirBusy{folder, "锁文件正被另一个进程占用"});
  {
    std::lock_guard lk(g_held_mu);
    g_held_locks().insert(lock_path);
  }
  l.s_->ledger_path = folder / kLedger;
  l.s_->appender = std::make_shared<platform::SharedFlushAppender>(l.s_->ledger_path);
  std::string text;
  try {
    // Appending nothing creates a missing ledger, so the read that follows succeeds on a first run
    // and gives empty text.
    platform::append_synced(l.s_->ledger_path, "");
    text = platform::read_file(l.s_->ledger_path);
  } catch (const std::system_error& e) {
    throw io_error(e, "读取批量进度账本失败");
  }
  fill(text, params, l.s_->done, &l.s_->prior, l.s_->no_output, &l.s_->same_kind);
  return l;
}

// Serves other params in the same folder without a second open, which would meet the lock already
// held. The lock stays with the ledger that open returned, so that one has to outlive the writing
// of its siblings. The shared appender sends their lines through one writer.
BatchLedger BatchLedger::sibling(const std::string& params) const {
  if (!s_) return BatchLedger();
  BatchLedger l;
  l.s_ = std::make_unique<State>();
  l.s_->params = params;
  l.s_->ledger_path = s_->ledger_path;
  l.s_->appender = s_->appender;
  std::string text;
  try {
    text = platform::read_file(l.s_->ledger_path);
  } catch (const std::system_error& e) {
    throw io_error(e, "读取批量进度账本失败");
  }
  fill(text, params, l.s_->done, &l.s_->prior, l.s_->no_output, &l.s_->same_kind);
  return l;
}

BatchLedger BatchLedger::open_optional(const std::optional<fs::path>& folder, const std::string& params,
                                       const std::function<void()>& on_wait) {
  return folder ? open(*folder, params, on_wait) : BatchLedger();
}

bool BatchLedger::on() const { return s_ != nullptr; }
bool BatchLedger::same_kind() const { return s_ && s_->same_kind; }
bool BatchLedger::maps_empty() const { return !s_ || (s_->done.empty() && s_->no_output.empty()); }

// Take this before the conversion reads the input. The record calls stamp the path again and
// compare, which is how a change during the work is noticed.
std::optional<BatchLedger::Start> BatchLedger::stamp(const fs::path& input) const {
  if (!s_) return std::nullopt;
  auto st = source_stamp(input);
  if (!st) return std::nullopt;
  return Start{input, *st};
}

namespace {
bool append_record(platform::SharedFlushAppender& to, const Record& r, std::string* err) {
  try {
    to.append(record_json(r) + "\n");
    return true;
  } catch (const std::exception& e) {
    *err = e.what();
    return false;
  }
}
}  // namespace

void BatchLedger::record_done(const std::optional<Start>& start, const fs::path& output,
                              const std::optional<fs::path>& images_dir, uint32_t image_count,
                              const std::optional<std::string>& item_id) {
  if (!s_ || !start) return;
  auto now = source_stamp(start->first);
  // After an edit during the work the output may match neither state of the source, so no line is
  // written that would let a later run skip it.
  if (!now || *now != start->second) {
    std::fprintf(
        stderr,
        "⚠️  源文件在转换期间发生变化，跳过续传记账：%s（下次将重做）\n",
        start->first.string().c_str());
    return;
  }
  std::string err;
  std::error_code ec;
  uint64_t size = fs::file_size(output, ec);
  if (ec) {
    err = ec.message();
  } else {
    Record r;
    r.stamp = start->second;
    r.output = library::utf8_lossy(output.string());
    r.output_size = size;
    if (images_dir) r.images_dir = library::utf8_lossy(images_dir->string());
    r.image_count = image_count;
    // The item the output landed in, so that a later run finds this copy.
    r.item_id = item_id ? item_id : landing::landing_registry_remove(output);
    r.params = s_->params;
    r.status = "done";
    if (append_record(*s_->appender, r, &err)) return;
  }
  std::fprintf(stderr,
               "⚠️  续传进度记录失败（%s）：%s 下次可能重跑（若为云端 OCR "
               "会重复计费）\n",
               err.c_str(), output.string().c_str());
}

void BatchLedger::record_no_output(const std::optional<Start>& start, const std::string& reason) {
  if (!s_ || !start) return;
  auto now = source_stamp(start->first);
  if (!now || *now != start->second) {
    std::fprintf(
        stderr,
        "⚠️  源文件在转换期间发生变化，跳过续传记账：%s（下次将重做）\n",
        start->first.string().c_str());
    return;
  }
  // output stays empty and output_size 0, but both are still written, because parse_line rejects a
  // line without them.
  Record r;
  r.stamp = start->second;
  r.params = s_->params;
  r.status = "no_output";
  r.error = reason;
  std::string err;
  if (!append_record(*s_->appender, r, &err))
    std::fprintf(stderr, "⚠️  续传账本写入失败（%s），下次会重新处理：%s\n",
                 err.c_str(), start->first.string().c_str());
}

// A matching stamp is not enough: the output must still have its recorded, non-zero size, and the
// image folder at least the recorded number of entries. Sizes and counts are compared, not
// contents.
static std::optional<fs::path> lookup_in(const std::map<SourceStamp, BatchLedger::Done>& done,
                                         const fs::path& input) {
  // A fresh ledger answers without reading the input.
  if (done.empty()) return std::nullopt;
  auto st = source_stamp(input);
  if (!st) return std::nullopt;
  auto it = done.find(*st);
  if (it == done.end()) return std::nullopt;
  const auto& d = it->second;
  std::error_code ec;
  if (d.images_dir && d.image_count > 0) {
    size_t n = 0;
    for (auto i = fs::directory_iterator(*d.images_dir, ec); !ec && i != fs::directory_iterator();
         i.increment(ec))
      ++n;
    // With image_count 3, two remaining entries mean the input is converted again, while four
    // pass. A missing folder sets ec and fails too.
    if (ec || n < d.image_count) return std::nullopt;
  }
  uint64_t size = fs::file_size(d.output, ec);
  if (ec || size == 0 || size != d.output_size) return std::nullopt;
  return fs::path(d.output);
}

std::optional<fs::path> BatchLedger::lookup_done(const fs::path& input) const {
  if (!s_) return std::nullopt;
  return lookup_in(s_->done, input);
}

std::optional<std::string> BatchLedger::no_output_reason(const fs::path& input) const {
  if (!s_ || s_->no_output.empty()) return std::nullopt;
  auto st = source_stamp(input);
  if (!st) return std::nullopt;
  auto it = s_->no_output.find(*st);
  if (it == s_->no_output.end()) return std::nullopt;
  return it->second;
}

bool BatchLedger::is_no_output(const fs::path& input) const { return no_output_reason(input).has_value(); }

// Looks up by resolved path and ignores size, time and hash, so it finds the earlier output and
// item key even after the source changed. The keys were stored through utf8_lossy, so the lookup
// uses it too.
std::optional<std::pair<std::string, std::optional<std::string>>> BatchLedger::prior_output(
    const fs::path& input) const {
  if (!s_) return std::nullopt;
  std::error_code ec;
  fs::path c = fs::canonical(input, ec);
  if (ec) return std::nullopt;
  auto it = s_->prior.find(library::utf8_lossy(c.string()));
  if (it == s_->prior.end()) return std::nullopt;
  return it->second;
}

// Tells beforehand which inputs ledger_split would skip, without taking the lock or creating a
// ledger. An unreadable ledger gives an empty set. The result holds the input strings as given.
std::set<std::string> ledger_done_set(const fs::path& folder, const std::string& params,
                                      const std::vector<std::string>& inputs) {
  std::string text;
  try {
    text = platform::read_file(folder / kLedger);
  } catch (const std::system_error&) {
    return {};
  }
  std::map<SourceStamp, BatchLedger::Done> done;
  std::map<SourceStamp, std::string> no_output;
  fill(text, params, done, nullptr, no_output, nullptr);
  std::set<std::string> out;
  if (done.empty() && no_output.empty()) return out;
  for (const auto& in : inputs) {
    auto st = source_stamp(in);
    if (st && no_output.count(*st))
      out.insert(in);
    else if (lookup_in(done, in))
      out.insert(in);
  }
  return out;
}

namespace {
std::mutex confirmed_mu;
// nullopt turns the check off. A value stays in force for later splits until it is set again.
std::optional<std::set<std::string>> confirmed_skips;
}  // namespace

// Compares plain strings, so an input must be spelled the same way in both lists: "a.pdf" does not
// match "./a.pdf".
void confirmed_skips_check(const std::set<std::string>& confirmed, const std::vector<std::string>& todo) {
  for (const auto& in : todo)
    if (confirmed.count(in))
      throw Error(
          fmt::format("「{}」的产物在付费确认之后发生了变化（被删除或改动），本轮它会重新处理。\n"
                      "           为避免未经确认就扣费，命令已中止——请重新运行（这次会把它计入确认）。",
                      in));
}

void ledger_confirmed_skips_set(std::optional<std::set<std::string>> skipped) {
  std::lock_guard lk(confirmed_mu);
  confirmed_skips = std::move(skipped);
}

// no_output is asked first, so an input with both kinds of record counts as having no content and
// its output is not examined.
LedgerSplit ledger_split(const BatchLedger& ledger, const std::vector<std::string>& inputs) {
  LedgerSplit split;
  for (const auto& in : inputs) {
    if (ledger.is_no_output(in)) {
      split.no_content.push_back(in);
    } else if (auto out = ledger.lookup_done(in)) {
      split.done.emplace_back(in, *out);
    } else {
      split.todo.push_back(in);
    }
  }
  if (!split.no_content.empty())
    std::fprintf(stderr,
                 "↩️  续传：%zu 个文件上轮已确认没有内容（扫描件 / 字体损坏 / "
                 "没有人声），本轮不再重复处理\n",
                 split.no_content.size());
  {
    // Comes before the result events, so a run stopped here has announced no resumed output.
    std::lock_guard lk(confirmed_mu);
    if (confirmed_skips) confirmed_skips_check(*confirmed_skips, split.todo);
  }
  if (!split.done.empty()) {
    std::fprintf(stderr, "↩️  续传：跳过 %zu 个已完成文件\n", split.done.size());
    for (const auto& [in, out] : split.done)
      emit_result_event(json{{"input", in}, {"output", out.string()}, {"resumed", true}});
  } else if (ledger.on() && ledger.same_kind() && ledger.maps_empty()) {
    std::fprintf(
        stderr,
        "\x1b[33m⚠\x1b[0m 本轮参数与上次不同（或已升级版本），续传记录不适用 —— "
        "全部重新处理。\n   若上次是云端识别 / 转录，这会**再次计费**；想复用上次结果请保持参数一致。\n");
  }
  return split;
}

}  // namespace varo
