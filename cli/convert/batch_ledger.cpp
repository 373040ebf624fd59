/*
 * Keeps a batch's progress in a JSON-lines file inside the output folder, so that a later run can
 * skip inputs that are already settled. Opening takes a lock on the folder, then replays the file
 * into lookup tables for the current parameters; after that, each finished input appends one line.
 * An input is identified by a stamp of path, size, modification time and content fingerprint. The
 * caller takes the stamp before converting and hands it back when recording, which is how a source
 * edited in between is noticed. Lookups check the product on disk as well as the ledger.
 */
#include "cli/convert/batch_ledger.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>

#include "core/error/error.h"
#include "libs/platform/file_lock.h"

namespace varo::cli::convert {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLedgerName = ".varo-batch.jsonl";
constexpr const char* kLockName = ".varo-batch.lock";

// "pdf-local|x" gives "pdf-local"; without a "|" the search returns npos and the whole string is
// the head.
std::string head_of(const std::string& params) { return params.substr(0, params.find('|')); }

std::string canonical_text(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p.string() : c.string();
}

struct Line {
  SourceStamp stamp;
  std::string output;
  uint64_t output_size = 0;
  std::optional<std::string> images_dir;
  uint32_t image_count = 0;
  std::string params;
  std::string status;
  std::string error;
};

// A line that is cut short, is not an object, or lacks a required key gives nothing and is passed
// over by the reader, so one damaged line does not cost the rest of the ledger.
std::optional<Line> parse_line(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  try {
    Line l;
    l.stamp.path = j.at("input").get<std::string>();
    l.stamp.size = j.at("size").get<uint64_t>();
    l.stamp.mtime = j.at("mtime").get<int64_t>();
    l.stamp.mtime_nanos = j.at("mtime_nanos").get<uint32_t>();
    l.stamp.fp = j.at("fp").get<uint64_t>();
    l.output = j.at("output").get<std::string>();
    l.output_size = j.at("output_size").get<uint64_t>();
    if (j.contains("images_dir")) l.images_dir = j["images_dir"].get<std::string>();
    l.image_count = j.value("image_count", 0u);
    l.params = j.at("params").get<std::string>();
    l.status = j.at("status").get<std::string>();
    if (j.contains("error")) l.error = j["error"].get<std::string>();
    return l;
  } catch (...) {
    return std::nullopt;
  }
}

// Keys in the ledger's fixed order.
std::string serialize(const SourceStamp& s, const std::string& output, uint64_t output_size,
                      const std::optional<std::string>& images_dir, uint32_t image_count,
                      const std::string& params, const std::string& status,
                      const std::optional<std::string>& error) {
  // Paths and messages may hold bytes that are not valid UTF-8. Replacing them keeps `dump` from
  // throwing, at the price that such text does not read back identical.
  auto q = [](const std::string& t) {
    return nlohmann::json(t).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string out = "{\"input\":" + q(s.path) + ",\"size\":" + std::to_string(s.size) +
                    ",\"mtime\":" + std::to_string(s.mtime) +
                    ",\"mtime_nanos\":" + std::to_string(s.mtime_nanos) + ",\"fp\":" + std::to_string(s.fp) +
                    ",\"output\":" + q(output) + ",\"output_size\":" + std::to_string(output_size);
  if (images_dir) out += ",\"images_dir\":" + q(*images_dir);
  out += ",\"image_count\":" + std::to_string(image_count) + ",\"params\":" + q(params) +
         ",\"status\":" + q(status);
  if (error) out += ",\"error\":" + q(*error);
  return out + "}";
}

}  // namespace

// FNV-1a: xor first, then multiply, with unsigned overflow wrapping. Since the state is passed in,
// several pieces can be chained into one hash.
uint64_t fnv1a_update(uint64_t state, const std::string& bytes) {
  for (unsigned char b : bytes) {
    state ^= b;
    state *= 0x100000001b3ULL;
  }
  return state;
}

// Gives nothing for a path that is missing or not a regular file. A failure to get the time or to
// open the content does not reject the file; the fields concerned just keep their initial values.
std::optional<SourceStamp> source_stamp(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  SourceStamp s;
  s.size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  auto ft = fs::last_write_time(path, ec);
  if (!ec) {
    auto sys = std::chrono::file_clock::to_sys(ft);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    if (ns >= 0) {
      s.mtime = ns / 1'000'000'000;
      // Nanoseconds are cut to steps of 100, so 123456789 becomes 123456700. Stamps are compared
      // for equality, so changing this step would make existing ledger lines stop matching.
      s.mtime_nanos = static_cast<uint32_t>((ns % 1'000'000'000) / 100 * 100);
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (in) {
    uint64_t fp = 0xcbf29ce484222325ULL;
    std::string buf(4096, '\0');
    in.read(buf.data(), 4096);
    buf.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    fp = fnv1a_update(fp, buf);
    // Large files are sampled at both ends, not read whole. At 5000 bytes the tail starts at 904
    // and overlaps the head; a change in the middle of a larger file has to show in its size or
    // time.
    if (s.size > 4096) {
      in.clear();
      in.seekg(static_cast<std::streamoff>(s.size - 4096));
      if (in) {
        std::string tail(4096, '\0');
        in.read(tail.data(), 4096);
        tail.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        fp = fnv1a_update(fp, tail);
      }
    }
    // The size goes into the hash as eight bytes, lowest first, which keeps the result independent
    // of the machine's byte order.
    std::string size_le(8, '\0');
    for (int i = 0; i < 8; ++i)
      size_le[static_cast<size_t>(i)] = static_cast<char>((s.size >> (8 * i)) & 0xff);
    s.fp = fnv1a_update(fp, size_le);
  }
  s.path = canonical_text(path);
  return s;
}

BatchLedger::BatchLedger() = default;
BatchLedger::~BatchLedger() = default;
BatchLedger::BatchLedger(BatchLedger&&) noexcept = default;
BatchLedger& BatchLedger::operator=(BatchLedger&&) noexcept = default;

// Without a folder the ledger is off: stamps and lookups give nothing and the record calls return
// at once, so callers need no separate branch.
BatchLedger BatchLedger::open_optional(const std::optional<fs::path>& folder, const std::string& params,
                                       std::ostream& err) {
  if (!folder) return BatchLedger();
  return open(*folder, params, err);
}

BatchLedger BatchLedger::open(const fs::path& folder, const std::string& params, std::ostream& err) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error(ec.message()).with("创建批量输出目录失败: " + folder.string());
  BatchLedger l;
  l.err_ = &err;
  try {
    // The lock is taken before the ledger is read and kept in the object, so a second batch on the
    // same folder is refused while this one runs.
    auto lock = platform::FileLock::try_acquire(folder / kLockName);
    if (!lock)
      throw Error("另一个批量任务可能正在使用该输出目录：" + folder.string() +
                  "（文件已被锁定）。请等它结束，或换一个 -o 目录。");
    l.lock_ = std::make_unique<platform::FileLock>(std::move(*lock));
  } catch (const std::system_error& e) {
    throw Error(e.what()).with("打开批量进度账本失败: " + (folder / kLockName).string());
  }
  l.file_path_ = folder / kLedgerName;
  {
    // Append mode creates a missing file without emptying an existing one, and shows early whether
    // the ledger can be written.
    std::ofstream touch(l.file_path_, std::ios::app);
    if (!touch) throw Error("打开批量进度账本失败: " + l.file_path_.string());
  }
  std::ifstream in(l.file_path_, std::ios::binary);
  if (!in) throw Error("读取批量进度账本失败");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  l.params_ = params;
  // The mutex is held by pointer because a `std::mutex` cannot be moved, while the ledger is
  // returned and moved by value.
  l.mu_ = std::make_unique<std::mutex>();
  std::vector<std::string> heads = {head_of(params)};
  // Lines recorded under the shorter heads "local" and "ocr" also count as the same kind of batch.
  if (heads[0] == "pdf-local") heads.push_back("local");
  if (heads[0] == "pdf-ocr") heads.push_back("ocr");

  std::istringstream lines(text);
  std::string raw;
  while (std::getline(lines, raw)) {
    auto line = parse_line(raw);
    if (!line) continue;
    if (line->status != "done" && line->status != "no_output") continue;
    // This flag looks at the head alone and is set before the exact comparison below, so it can be
    // true even when no line matches the full parameters and the tables stay empty.
    if (!l.same_kind_)
      for (const auto& h : heads)
        if (line->params.rfind(h, 0) == 0) l.same_kind_ = true;
    if (line->params != params) continue;
    if (line->status == "done") {
      // Lines are replayed from oldest to newest, so a later entry for the same stamp replaces an
      // earlier one.
      l.done_[line->stamp] = {line->output, line->output_size, line->images_dir, line->image_count};
      // This table is keyed by path alone, so the former output is still found after the source
      // has changed and its stamp no longer matches.
      l.prior_[line->stamp.path] = line->output;
    } else {
      l.no_output_[line->stamp] = line->error;
    }
  }
  return l;
}

// Take this before the conversion starts; a stamp taken afterwards would hide an edit made in the
// meantime.
std::optional<StartStamp> BatchLedger::stamp(const fs::path& input) const {
  if (!on()) return std::nullopt;
  auto s = source_stamp(input);
  if (!s) return std::nullopt;
  return StartStamp{input, *s};
}

void BatchLedger::append(const std::string& line) {
  // The lock covers opening, writing and flushing, so lines from parallel conversions do not mix.
  std::lock_guard lk(*mu_);
  std::ofstream out(file_path_, std::ios::app | std::ios::binary);
  out << line << '\n';
  // Flushing before the check matters: a full disk may otherwise go unnoticed until the stream is
  // destroyed, when nobody looks at its state.
  out.flush();
  if (!out) throw Error("写入失败");
}

void BatchLedger::record_done(const std::optional<StartStamp>& start, const fs::path& output,
                              const std::optional<fs::path>& images_dir, uint32_t image_count) {
  if (!on() || !start) return;
  auto now = source_stamp(start->input);
  // If the source changed, the product may belong to the old content. Recording it would make the
  // next run skip the input wrongly, so a warning is given and no line is written.
  if (!now || *now != start->stamp) {
    *err_ << "⚠️  源文件在转换期间发生变化，跳过续传记账：" << start->input.string()
          << "（下次将重做）\n";
    return;
  }
  try {
    std::error_code ec;
    // The size is read from the product itself, so it must already be in its final place when this
    // is called.
    auto size = fs::file_size(output, ec);
    if (ec) throw Error(ec.message());
    std::optional<std::string> dir;
    if (images_dir) dir = images_dir->string();
    append(serialize(start->stamp, output.string(), size, dir, image_count, *params_, "done", std::nullopt));
  } catch (const std::exception& e) {
    *err_ << "⚠️  续传进度记录失败（" << e.what() << "）：" << output.string()
          << " 下次可能重跑（若为云端 OCR 会重复计费）\n";
  }
}

void BatchLedger::record_no_output(const std::optional<StartStamp>& start, const std::string& reason) {
  if (!on() || !start) return;
  auto now = source_stamp(start->input);
  if (!now || *now != start->stamp) {
    *err_ << "⚠️  源文件在转换期间发生变化，跳过续传记账：" << start->input.string()
          << "（下次将重做）\n";
    return;
  }
  try {
    // With no product, the output is empty and its size 0; the reason is stored in the error field
    // and comes back through `no_output_reason`.
    append(serialize(start->stamp, "", 0, std::nullopt, 0, *params_, "no_output", reason));
  } catch (const std::exception& e) {
    *err_ << "⚠️  续传账本写入失败（" << e.what() << "），下次会重新处理："
          << start->input.string() << "\n";
  }
}

// A matching stamp is not enough: the images and the product must still be on disk, otherwise the
// input is converted again.
std::optional<std::string> BatchLedger::lookup_done(const fs::path& input) const {
  if (!on()) return std::nullopt;
  auto s = source_stamp(input);
  if (!s) return std::nullopt;
  auto it = done_.find(*s);
  if (it == done_.end()) return std::nullopt;
  const DoneEntry& e = it->second;
  std::error_code ec;
  if (e.images_dir && e.image_count > 0) {
    uint32_t n = 0;
    fs::directory_iterator dir(*e.images_dir, ec);
    if (ec) return std::nullopt;
    for (auto i = dir; i != fs::directory_iterator(); i.increment(ec)) {
      if (ec) break;
      ++n;
    }
    // Fewer entries than recorded mean that images were removed; extra files in the folder do no
    // harm. With 5 recorded, 4 fail and 6 pass.
    if (n < e.image_count) return std::nullopt;
  }
  auto size = fs::file_size(e.output, ec);
  // An empty product does not count as done, and one whose size differs from the record was
  // changed or cut since then.
  if (ec || size == 0 || size != e.output_size) return std::nullopt;
  return e.output;
}

std::optional<std::string> BatchLedger::no_output_reason(const fs::path& input) const {
  if (!on()) return std::nullopt;
  auto s = source_stamp(input);
  if (!s) return std::nullopt;
  auto it = no_output_.find(*s);
  if (it == no_output_.end()) return std::nullopt;
  return it->second;
}

// Matches by canonical path without comparing stamps or checking that the output still exists, so
// the answer says where the product went last time, not that it is current.
std::optional<std::string> BatchLedger::prior_output(const fs::path& input) const {
  if (!on()) return std::nullopt;
  std::error_code ec;
  auto c = fs::canonical(input, ec);
  if (ec) return std::nullopt;
  auto it = prior_.find(c.string());
  if (it == prior_.end()) return std::nullopt;
  return it->second;
}

}  // namespace varo::cli::convert
