#include "core/tasks/batch_ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/error/kinds.h"
#include "core/exec/executor.h"
#include "core/landing/registry.h"
#include "core/library/text.h"
#include "core/records/json_reader.h"
#include "core/work/console.h"
#include "core/work/events.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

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

// A line the reader refuses is no record; lines of older writers lack the keys that default.
std::optional<Record> parse_line(std::string_view line) {
  using records::JNode;
  using records::JPresence;
  Record r;
  auto text = [](std::optional<std::string>& into) {
    return [&into](const JNode& v) { into = records::json_read_string(v); };
  };
  try {
    records::json_read_record(
        records::json_parse_strict(line), "Record",
        {{"input", JPresence::Required, [&](const JNode& v) { r.stamp.path = records::json_read_string(v); }},
         {"size", JPresence::Required, [&](const JNode& v) { r.stamp.size = records::json_read_u64(v); }},
         {"mtime", JPresence::Required, [&](const JNode& v) { r.stamp.mtime = records::json_read_i64(v); }},
         {"mtime_nanos", JPresence::Defaulted,
          [&](const JNode& v) { r.stamp.mtime_nanos = records::json_read_u32(v); }},
         {"fp", JPresence::Defaulted, [&](const JNode& v) { r.stamp.fp = records::json_read_u64(v); }},
         {"output", JPresence::Required, [&](const JNode& v) { r.output = records::json_read_string(v); }},
         {"output_size", JPresence::Defaulted,
          [&](const JNode& v) { r.output_size = records::json_read_u64(v); }},
         {"images_dir", JPresence::Optional, text(r.images_dir)},
         {"image_count", JPresence::Defaulted,
          [&](const JNode& v) { r.image_count = records::json_read_u32(v); }},
         {"item_id", JPresence::Optional, text(r.item_id)},
         {"params", JPresence::Defaulted, [&](const JNode& v) { r.params = records::json_read_string(v); }},
         {"status", JPresence::Required, [&](const JNode& v) { r.status = records::json_read_string(v); }},
         {"error", JPresence::Optional, text(r.error)}});
  } catch (const records::JsonReadError&) {
    return std::nullopt;
  }
  return r;
}

}  // namespace

std::optional<std::string> ledger_line_output(std::string_view line) {
  auto r = parse_line(line);
  if (!r) return std::nullopt;
  return std::move(r->output);
}

namespace {

std::string record_json(const Record& r) {
  // Keys in their fixed order.
  std::string out = "{";
  auto add = [&](const char* k, const json& v) {
    if (out.size() > 1) out += ",";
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

// Calls `fn` with each line of `text`, without copying it.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    fn(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// The few fields a ledger line is sorted by, read without building the
// whole record: a long ledger holds mostly lines about other sources.
struct Skim {
  std::optional<std::string> input, params, status;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The JSON string starting at `s[i]` (its opening quote); `i` ends past the
// closing quote. False on a string that does not end or does not decode.
bool skim_string(std::string_view s, size_t& i, std::string* out) {
  const size_t begin = ++i;
  bool escaped = false;
  for (;;) {
    i = s.find_first_of("\"\\", i);
    if (i == std::string_view::npos) return false;
    if (s[i] == '"') break;
    escaped = true;
    i += 2;
  }
  std::string_view raw = s.substr(begin, i - begin);
  ++i;
  if (!out) return true;
  if (!escaped) {
    out->assign(raw);
    return true;
  }
  // Escapes are rare: the JSON reader decodes them exactly as a full read would.
  try {
    *out = json::parse(s.substr(begin - 1, raw.size() + 2)).get<std::string>();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Reads the flat object on one line up to the fields asked for: the source
// path only, or with `all` also the parameters and status. False when the
// line is not a flat object of strings, numbers and literals; such a line
// is then read in full.
bool skim_line(std::string_view s, bool all, Skim& out) {
  size_t i = 0;
  auto ws = [&] {
    while (i < s.size() && is_space(s[i])) ++i;
  };
  ws();
  if (i >= s.size() || s[i] != '{') return false;
  ++i;
  ws();
  if (i < s.size() && s[i] == '}') return true;
  for (;;) {
    ws();
    if (i >= s.size() || s[i] != '"') return false;
    std::string key;
    if (!skim_string(s, i, &key)) return false;
    ws();
    if (i >= s.size() || s[i] != ':') return false;
    ++i;
    ws();
    if (i >= s.size()) return false;
    std::optional<std::string>* field = key == "input"    ? &out.input
                                        : key == "params" ? &out.params
                                        : key == "status" ? &out.status
                                                          : nullptr;
    if (s[i] == '"') {
      std::string value;
      if (!skim_string(s, i, field ? &value : nullptr)) return false;
      if (field) *field = std::move(value);
    } else if (s[i] == '{' || s[i] == '[') {
      return false;
    } else {
      if (field) return false;  // a field of another type: the full read decides
      while (i < s.size() && s[i] != ',' && s[i] != '}' && !is_space(s[i])) ++i;
    }
    if (out.input && (!all || (out.params && out.status))) return true;
    ws();
    if (i >= s.size()) return false;
    if (s[i] == '}') return true;
    if (s[i] != ',') return false;
    ++i;
  }
}

std::string head_of(const std::string& params) { return params.substr(0, params.find('|')); }

// The canonical path's text, or none when there is none.
std::optional<std::string> canonical_key(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return library::utf8_lossy(c.string());
}

// A source's stamp, with its canonical key taken on the way.
struct Stamped {
  std::optional<SourceStamp> stamp;
  std::optional<std::string> key;
};

}  // namespace

std::string DirBusy::message() const {
  return fmt::format("另一个批量任务可能正在使用该输出目录：{}（{}）。请等它结束，或换一个 -o 目录。",
                     folder.string(), os_text);
}

uint64_t fnv1a_update(uint64_t state, std::string_view bytes) {
  for (unsigned char b : bytes) state = (state ^ b) * 0x100000001b3ULL;
  return state;
}

namespace {
Stamped take_stamp(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return {};
  SourceStamp s;
  s.size = fs::is_regular_file(st) ? fs::file_size(path, ec) : 0;
  auto mt = fs::last_write_time(path, ec);
  if (!ec) {
    auto sys = std::chrono::file_clock::to_sys(mt);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    if (ns >= 0) {
      int64_t units = ns / 100;  // 100-nanosecond units, as the ledger keeps them
      s.mtime = units / 10'000'000;
      s.mtime_nanos = static_cast<uint32_t>((units % 10'000'000) * 100);
    }
  }
  uint64_t fp = kFnv1aBasis;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string buf(4096, '\0');
    in.read(buf.data(), 4096);
    fp = fnv1a_update(fp, std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
    if (s.size > 4096) {
      in.clear();
      in.seekg(-4096, std::ios::end);
      if (in) {
        in.read(buf.data(), 4096);
        fp = fnv1a_update(fp, std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
      }
    }
    char le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<char>((s.size >> (8 * i)) & 0xff);
    fp = fnv1a_update(fp, std::string_view(le, 8));
  } else {
    fp = 0;
  }
  s.fp = fp;
  // Ledger lines are JSON text: a path that is not UTF-8 is kept with U+FFFD,
  // the same way when recording and when looking up.
  Stamped out;
  out.key = canonical_key(path);
  s.path = out.key ? *out.key : library::utf8_lossy(path.string());
  out.stamp = std::move(s);
  return out;
}
}  // namespace

std::optional<SourceStamp> source_stamp(const fs::path& path) { return take_stamp(path).stamp; }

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

namespace {

using DoneMap = std::map<SourceStamp, BatchLedger::Done>;
using PriorMap = std::map<std::string, std::pair<std::string, std::optional<std::string>>>;
using NoOutputMap = std::map<SourceStamp, std::string>;

// From this size on, a ledger opened for known inputs is skimmed: only the
// lines about those inputs are read in full. Below it, reading every line
// costs less than stamping the inputs first.
constexpr size_t kSkimFrom = 64 * 1024;

// What the lines of a ledger say under one set of parameters.
struct Fill {
  DoneMap done;
  PriorMap prior;
  NoOutputMap no_output;
  bool same_kind = false;
  // A line under exactly these parameters: the maps are not empty, or would
  // not be if every line were kept.
  bool has_lines = false;
};

using Keys = std::set<std::string, std::less<>>;

// The source path of a line as this program writes it (the path first, with
// nothing to unescape), seen without copying; none for any other line.
std::optional<std::string_view> plain_input(std::string_view line) {
  constexpr std::string_view head = "{\"input\":\"";
  if (line.substr(0, head.size()) != head) return std::nullopt;
  const size_t end = line.find('"', head.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view path = line.substr(head.size(), end - head.size());
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  return path;
}

// With `keys`, the maps keep only the lines whose source path is one of
// them; the other lines still count for `same_kind` and `has_lines`.
void fill(std::string_view text, const std::string& params, const Keys* keys, Fill& f) {
  std::vector<std::string> heads = {head_of(params)};
  if (heads[0] == "pdf-local") heads.push_back("local");
  if (heads[0] == "pdf-ocr") heads.push_back("ocr");
  auto kind_of = [&](const std::string& line_params) {
    for (const auto& h : heads)
      if (line_params.rfind(h, 0) == 0) return true;
    return false;
  };
  auto counted = [](const std::string& status) { return status == "done" || status == "no_output"; };
  for_each_line(text, [&](std::string_view raw) {
    if (raw.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    bool in_maps = true;
    if (keys) {
      const bool open_flags = !f.same_kind || !f.has_lines;
      // Most lines are about other sources and settle nothing: the cheapest look.
      if (!open_flags)
        if (auto path = plain_input(raw); path && !keys->contains(*path)) return;
      Skim k;
      if (skim_line(raw, open_flags, k)) {
        if (!k.input) return;  // not a record a full read would take either
        in_maps = keys->count(*k.input) > 0;
        if (!in_maps) {
          // Another source's line matters only while it could settle a flag;
          // the full read then confirms it is a whole record.
          if (!open_flags || !k.params || !k.status || !counted(*k.status)) return;
          if (!(!f.same_kind && kind_of(*k.params)) && !(!f.has_lines && *k.params == params)) return;
        }
      }
    }
    auto r = parse_line(raw);
    if (!r || !counted(r->status)) return;
    if (!f.same_kind && kind_of(r->params)) f.same_kind = true;
    if (r->params != params) return;
    f.has_lines = true;
    if (!in_maps) return;
    if (r->status == "done") {
      f.done[r->stamp] = {r->output, r->output_size, r->images_dir, r->image_count};
      f.prior[r->stamp.path] = {r->output, r->item_id};
    } else {
      f.no_output[r->stamp] = r->error.value_or("");
    }
  });
}

// Reads the ledger at `path` (at most its first `limit` bytes) into `f`, a
// piece of whole lines at a time: a long ledger is never held whole, as the
// fresh memory for it would cost more than reading it. Returns the bytes read.
size_t fill_file(const fs::path& path, size_t limit, const std::string& params, const Keys* keys, Fill& f) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno ? errno : EIO, std::generic_category(), path.string());
  // The piece is no larger than the file: a new or short ledger must not cost a mebibyte of fresh,
  // zeroed pages (a few hundred page faults in every single landing).
  std::error_code size_ec;
  const uintmax_t size = fs::file_size(path, size_ec);
  const size_t piece_max = size_t{1} << 20;
  std::vector<char> buf(size_ec ? piece_max
                                : static_cast<size_t>(std::clamp<uintmax_t>(size + 1, 4096, piece_max)));
  size_t have = 0;  // the start of a line not yet ended, kept at the front
  size_t total = 0;
  for (;;) {
    if (have == buf.size()) buf.resize(buf.size() * 2);
    const size_t want = std::min(buf.size() - have, limit - total);
    size_t got = 0;
    if (want) {
      in.read(buf.data() + have, static_cast<std::streamsize>(want));
      got = static_cast<size_t>(in.gcount());
    }
    total += got;
    if (got == 0) {
      if (in.bad()) throw std::system_error(EIO, std::generic_category(), path.string());
      fill(std::string_view(buf.data(), have), params, keys, f);
      return total;
    }
    const std::string_view piece(buf.data(), have + got);
    const size_t nl = piece.rfind('\n');
    if (nl == std::string_view::npos) {
      have += got;
      continue;
    }
    fill(piece.substr(0, nl + 1), params, keys, f);
    have = piece.size() - (nl + 1);
    std::memmove(buf.data(), buf.data() + nl + 1, have);
  }
}

// The stamps of `inputs`, taken side by side on the process's pool.
std::map<fs::path, Stamped> take_stamps(const std::vector<fs::path>& inputs) {
  std::vector<Stamped> taken(inputs.size());
  auto one = [&](size_t i) { taken[i] = take_stamp(inputs[i]); };
  Executor::parallel_for_shared(inputs.size(), one, 8);
  std::map<fs::path, Stamped> out;
  for (size_t i = 0; i < inputs.size(); ++i) out.emplace(inputs[i], std::move(taken[i]));
  return out;
}

Keys keys_of(const std::map<fs::path, Stamped>& stamps) {
  Keys keys;
  for (const auto& [path, s] : stamps) {
    if (s.stamp) keys.insert(s.stamp->path);
    if (s.key) keys.insert(*s.key);
  }
  return keys;
}

}  // namespace

struct BatchLedger::State {
  std::string params;
  fs::path ledger_path;
  std::optional<platform::FileLock> lock;
  // Shared with siblings: every record of the file goes through one appender, whose
  // flushes serve all the workers that wait on them.
  std::shared_ptr<platform::SharedFlushAppender> appender;
  // The lookups' side, under `mu`.
  std::mutex mu;
  Fill f;
  // How much of the file the maps were read from: a later full read stops
  // there, so it answers as the open would have.
  size_t read_size = 0;
  // Set when the maps hold only the lines about these source paths.
  std::optional<Keys> keys;
  // The inputs' stamps for the lookups, taken once.
  std::map<fs::path, Stamped> stamps;

  // Reads the ledger for `inputs` (none: every line), stamping them first when it is long.
  void load(const std::vector<fs::path>* inputs) {
    std::error_code ec;
    const uint64_t size = fs::file_size(ledger_path, ec);
    if (inputs && !ec && size >= kSkimFrom) {
      stamps = take_stamps(*inputs);
      keys = keys_of(stamps);
      read_size = read(&*keys);
      return;
    }
    read_size = read(nullptr);
    // The lookups will stamp every input: better side by side now.
    if (inputs && (!f.done.empty() || !f.no_output.empty())) stamps = take_stamps(*inputs);
  }

  size_t read(const Keys* only, size_t limit = SIZE_MAX) {
    try {
      return fill_file(ledger_path, limit, params, only, f);
    } catch (const std::system_error& e) {
      throw io_error(e, "读取批量进度账本失败");
    }
  }

  // The stamp of `input` for the lookups. An input the open did not know
  // about has the maps read from every line first.
  const Stamped& stamped(const fs::path& input) {
    auto it = stamps.find(input);
    if (it != stamps.end()) return it->second;
    Stamped s = take_stamp(input);
    if (keys && ((s.stamp && !keys->count(s.stamp->path)) || (s.key && !keys->count(*s.key)))) {
      f = Fill{};
      keys.reset();
      read(nullptr, read_size);
    }
    return stamps.emplace(input, std::move(s)).first->second;
  }

  // The lock file lives only as long as the batch that holds it.
  ~State() {
    if (!lock) return;
    std::lock_guard lk(g_held_mu);
    g_held_locks().erase(lock->path());
    lock->remove_and_release();
  }
};

BatchLedger::BatchLedger() = default;
BatchLedger::~BatchLedger() = default;
BatchLedger::BatchLedger(BatchLedger&&) noexcept = default;
BatchLedger& BatchLedger::operator=(BatchLedger&&) noexcept = default;

BatchLedger BatchLedger::open(const fs::path& folder, const std::string& params,
                              const std::function<void()>& on_wait, const std::vector<fs::path>* inputs) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw io_error(ec, fmt::format("创建批量输出目录失败: {}", folder.string()));
  BatchLedger l;
  l.s_ = std::make_unique<State>();
  l.s_->params = params;
  fs::path lock_path = folder / kBatchLockName;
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
  l.s_->ledger_path = folder / kBatchLedgerName;
  l.s_->appender = std::make_shared<platform::SharedFlushAppender>(l.s_->ledger_path);
  try {
    platform::append_synced(l.s_->ledger_path, "");
  } catch (const std::system_error& e) {
    throw io_error(e, "读取批量进度账本失败");
  }
  l.s_->load(inputs);
  return l;
}

BatchLedger BatchLedger::sibling(const std::string& params) const {
  if (!s_) return BatchLedger();
  BatchLedger l;
  l.s_ = std::make_unique<State>();
  l.s_->params = params;
  l.s_->ledger_path = s_->ledger_path;
  l.s_->appender = s_->appender;
  {
    // The same inputs: their stamps and, on a skimmed ledger, their keys serve again.
    std::lock_guard lk(s_->mu);
    l.s_->stamps = s_->stamps;
    l.s_->keys = s_->keys;
  }
  l.s_->read_size = l.s_->read(l.s_->keys ? &*l.s_->keys : nullptr);
  return l;
}

BatchLedger BatchLedger::open_optional(const std::optional<fs::path>& folder, const std::string& params,
                                       const std::function<void()>& on_wait,
                                       const std::vector<fs::path>* inputs) {
  return folder ? open(*folder, params, on_wait, inputs) : BatchLedger();
}

bool BatchLedger::on() const { return s_ != nullptr; }
bool BatchLedger::same_kind() const { return s_ && s_->f.same_kind; }
bool BatchLedger::maps_empty() const { return !s_ || !s_->f.has_lines; }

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

namespace {
// An input that changed while it was converted is not recorded: the next run
// redoes it rather than trust a result made from the older bytes.
bool input_unchanged_since(const BatchLedger::Start& start) {
  auto now = source_stamp(start.first);
  if (now && *now == start.second) return true;
  console_line(fmt::format(
      "⚠️  源文件在转换期间发生变化，跳过续传记账：{}（下次将重做）",
      start.first.string()));
  return false;
}
}  // namespace

void BatchLedger::record_done(const std::optional<Start>& start, const fs::path& output,
                              const std::optional<fs::path>& images_dir, uint32_t image_count,
                              const std::optional<std::string>& item_id) {
  if (!s_ || !start) return;
  if (!input_unchanged_since(*start)) return;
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
  console_line(
      fmt::format("⚠️  续传进度记录失败（{}）：{} 下次可能重跑（若为云端 OCR "
                  "会重复计费）",
                  err, output.string()));
}

void BatchLedger::record_no_output(const std::optional<Start>& start, const std::string& reason) {
  if (!s_ || !start) return;
  if (!input_unchanged_since(*start)) return;
  Record r;
  r.stamp = start->second;
  r.params = s_->params;
  r.status = "no_output";
  r.error = reason;
  std::string err;
  if (!append_record(*s_->appender, r, &err))
    console_line(fmt::format("⚠️  续传账本写入失败（{}），下次会重新处理：{}", err,
                             start->first.string()));
}

static std::optional<fs::path> lookup_in(const DoneMap& done, const std::optional<SourceStamp>& st) {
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
    if (ec || n < d.image_count) return std::nullopt;
  }
  uint64_t size = fs::file_size(d.output, ec);
  if (ec || size == 0 || size != d.output_size) return std::nullopt;
  return fs::path(d.output);
}

std::optional<fs::path> BatchLedger::lookup_done(const fs::path& input) const {
  if (!s_) return std::nullopt;
  std::lock_guard lk(s_->mu);
  // A fresh ledger answers without reading the input.
  if (!s_->keys && s_->f.done.empty()) return std::nullopt;
  const Stamped& st = s_->stamped(input);
  return lookup_in(s_->f.done, st.stamp);
}

std::optional<std::string> BatchLedger::no_output_reason(const fs::path& input) const {
  if (!s_) return std::nullopt;
  std::lock_guard lk(s_->mu);
  if (!s_->keys && s_->f.no_output.empty()) return std::nullopt;
  const Stamped& st = s_->stamped(input);
  if (!st.stamp) return std::nullopt;
  auto it = s_->f.no_output.find(*st.stamp);
  if (it == s_->f.no_output.end()) return std::nullopt;
  return it->second;
}

bool BatchLedger::is_no_output(const fs::path& input) const { return no_output_reason(input).has_value(); }

std::optional<std::pair<std::string, std::optional<std::string>>> BatchLedger::prior_output(
    const fs::path& input) const {
  if (!s_) return std::nullopt;
  std::lock_guard lk(s_->mu);
  if (!s_->keys && s_->f.prior.empty()) return std::nullopt;
  const Stamped& st = s_->stamped(input);
  if (!st.key) return std::nullopt;
  auto it = s_->f.prior.find(*st.key);
  if (it == s_->f.prior.end()) return std::nullopt;
  return it->second;
}

std::set<std::string> ledger_done_set(const fs::path& folder, const std::string& params,
                                      const std::vector<std::string>& inputs) {
  const fs::path ledger = folder / kBatchLedgerName;
  std::error_code ec;
  const uint64_t size = fs::file_size(ledger, ec);
  if (ec) return {};
  const std::vector<fs::path> paths(inputs.begin(), inputs.end());
  std::map<fs::path, Stamped> stamps;
  Fill f;
  try {
    if (size >= kSkimFrom) {
      stamps = take_stamps(paths);
      const auto keys = keys_of(stamps);
      fill_file(ledger, SIZE_MAX, params, &keys, f);
    } else {
      fill_file(ledger, SIZE_MAX, params, nullptr, f);
    }
  } catch (const std::system_error&) {
    return {};
  }
  std::set<std::string> out;
  if (f.done.empty() && f.no_output.empty()) return out;
  if (stamps.empty()) stamps = take_stamps(paths);
  for (const auto& in : inputs) {
    const auto& st = stamps[fs::path(in)].stamp;
    if (st && f.no_output.count(*st))
      out.insert(in);
    else if (lookup_in(f.done, st))
      out.insert(in);
  }
  return out;
}

namespace {
std::mutex confirmed_mu;
std::optional<std::set<std::string>> confirmed_skips;
}  // namespace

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
    console_line(
        fmt::format("↩️  续传：{} 个文件上轮已确认没有内容（扫描件 / 字体损坏 / "
                    "没有人声），本轮不再重复处理",
                    split.no_content.size()));
  {
    std::lock_guard lk(confirmed_mu);
    if (confirmed_skips) confirmed_skips_check(*confirmed_skips, split.todo);
  }
  if (!split.done.empty()) {
    console_line(fmt::format("↩️  续传：跳过 {} 个已完成文件", split.done.size()));
    for (const auto& [in, out] : split.done)
      emit_result_event(json{{"input", in}, {"output", out.string()}, {"resumed", true}});
  } else if (ledger.on() && ledger.same_kind() && ledger.maps_empty()) {
    console_write(
        "\x1b[33m⚠\x1b[0m 本轮参数与上次不同（或已升级版本），续传记录不适用 —— "
        "全部重新处理。\n   若上次是云端识别 / 转录，这会**再次计费**；想复用上次结果请保持参数一致。\n");
  }
  return split;
}

}  // namespace varo
