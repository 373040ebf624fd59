/*
 * Stores recognised document segments on disk so that a later run finds them under a hash of the
 * settings and the file's bytes. A segment is written into a staging folder inside the key folder
 * and then renamed to "first-last"; a body.md in that folder is what marks it as saved. Lookup
 * treats a damaged entry as absent, and the next write of that page replaces it. A mutex-guarded
 * registry records the key folders in use, which holds back both release and expiry, and deletions
 * on disk run outside that lock.
 */
#include "core/pdf/ocr_segment_cache.h"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>

#include "core/error/error.h"
#include "libs/platform/files.h"
#include "libs/textkit/sha256.h"

namespace varo {
namespace fs = std::filesystem;
namespace {

// mu guards both sets. Paths are compared as spelled, without asking the disk, so mark, unmark and
// release must be given the same form of a key folder.
struct Registry {
  std::mutex mu;
  std::set<fs::path> in_use;
  std::set<fs::path> deferred;
};
// Built on first use, once even when threads race for it, and shared by the whole process.
Registry& registry() {
  static Registry r;
  return r;
}

std::string random_chars(std::mt19937_64& rng) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  // sizeof also counts the closing zero byte, so the subtraction leaves the 62 letters and digits.
  for (int i = 0; i < 6; ++i) s += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return s;
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw Error("读取识别缓存失败: " + p.string());
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

std::optional<PageMeta> page_meta_parse(const std::string& text) {
  try {
    // Duplicate keys make the file unreadable.
    bool duplicate = false;
    // Holds one key set per object still open, the innermost at the back, so a nested object may
    // repeat a key of its parent.
    std::vector<std::set<std::string>> seen;
    auto cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& j) {
      if (ev == nlohmann::json::parse_event_t::object_start) seen.emplace_back();
      if (ev == nlohmann::json::parse_event_t::object_end) seen.pop_back();
      if (ev == nlohmann::json::parse_event_t::key && !seen.empty() &&
          !seen.back().insert(j.get<std::string>()).second)
        duplicate = true;
      (void)depth;
      return true;
    };
    auto j = nlohmann::json::parse(text, cb);
    if (duplicate) return std::nullopt;
    PageMeta m;
    // The outer optional is empty for a value of the wrong type, the inner one for null, which is
    // a valid "no model".
    auto model_of = [](const nlohmann::json& v) -> std::optional<std::optional<std::string>> {
      if (v.is_null()) return std::optional<std::string>();
      if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
      return std::nullopt;
    };
    if (j.is_array()) {
      // The array form goes by position: model, downgraded, long_doc.
      if (j.size() != 3 || !j[1].is_boolean() || !j[2].is_boolean()) return std::nullopt;
      auto model = model_of(j[0]);
      if (!model) return std::nullopt;
      m.model = *model, m.downgraded = j[1].get<bool>(), m.long_doc = j[2].get<bool>();
      return m;
    }
    // Extra keys are accepted but missing ones are not, so "{}" counts as unreadable.
    if (!j.is_object() || !j.contains("model") || !j.contains("downgraded") || !j.contains("long_doc"))
      return std::nullopt;
    auto model = model_of(j["model"]);
    if (!model || !j["downgraded"].is_boolean() || !j["long_doc"].is_boolean()) return std::nullopt;
    m.model = *model, m.downgraded = j["downgraded"].get<bool>(), m.long_doc = j["long_doc"].get<bool>();
    return m;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string page_meta_json(const PageMeta& m) {
  nlohmann::ordered_json j;
  j["model"] = m.model ? nlohmann::ordered_json(*m.model) : nlohmann::ordered_json(nullptr);
  j["downgraded"] = m.downgraded;
  j["long_doc"] = m.long_doc;
  return j.dump();
}

// A change in one of these texts leads to another key, so older results are not reused. A missing
// model and an empty one give the same key.
std::vector<std::string> ocr_local_key_params(const std::optional<std::string>& model, uint32_t dpi,
                                              bool long_doc) {
  std::vector<std::string> p{"local", "1", model.value_or(""), std::to_string(dpi)};
  if (long_doc) p.push_back("long_doc");
  return p;
}

std::vector<std::string> ocr_cloud_key_params(const std::string& version) { return {version}; }

// The zero byte after each parameter keeps the boundaries apart: {"ab","c"} and {"a","bc"} hash
// differently. The order of the parameters matters too.
std::string ocr_cache_key_hex(const std::vector<std::string>& params, const fs::path& file) {
  textkit::Sha256 sha;
  auto feed = [&](const std::string& s) {
    sha.update(s);
    sha.update(std::string_view("\0", 1));
  };
  feed("1");
  for (const auto& p : params) feed(p);
  std::ifstream f(file, std::ios::binary);
  if (!f) throw Error("读取文件失败: " + file.string());
  std::vector<char> buf(65536);
  while (f) {
    f.read(buf.data(), std::streamsize(buf.size()));
    // A short last read sets the fail state, yet its bytes must still be hashed: 100000 bytes
    // arrive as 65536 and then 34464.
    if (f.gcount() > 0) sha.update(std::string_view(buf.data(), size_t(f.gcount())));
  }
  // Reaching the end stops the loop as well, so bad() tells a read error from it; otherwise the
  // hash of a partly read file could become a key.
  if (f.bad()) throw Error("读取文件失败: " + file.string());
  return sha.finish_hex();
}

fs::path ocr_segment_dir(const fs::path& key_dir, uint64_t first, uint64_t last) {
  return key_dir / (std::to_string(first) + "-" + std::to_string(last));
}

// A check that fails counts as not saved; nothing is thrown for it.
std::optional<fs::path> ocr_segment_saved(const fs::path& key_dir, uint64_t first, uint64_t last) {
  auto dir = ocr_segment_dir(key_dir, first, last);
  std::error_code ec;
  if (fs::is_regular_file(dir / "body.md", ec)) return dir;
  return std::nullopt;
}

std::optional<CachedPage> ocr_cache_lookup(const fs::path& key_dir, uint64_t page) {
  auto dir = ocr_segment_saved(key_dir, page, page);
  if (!dir) return std::nullopt;
  try {
    CachedPage c;
    c.markdown = read_text(*dir / "body.md");
    std::error_code ec;
    if (fs::exists(*dir / "page.json", ec)) {
      c.meta = page_meta_parse(read_text(*dir / "page.json"));
      // A page.json that exists but does not parse voids the whole entry, while a missing one only
      // leaves meta empty.
      if (!c.meta) return std::nullopt;
    }
    return c;
  } catch (const Error&) {
    return std::nullopt;
  }
}

fs::path ocr_segment_stage(const fs::path& key_dir) {
  std::error_code ec;
  fs::create_directories(key_dir, ec);
  if (ec) throw Error("创建识别缓存目录失败: " + key_dir.string());
  std::mt19937_64 rng(std::random_device{}());
  for (int attempt = 0; attempt < 65536; ++attempt) {
    if (attempt == 32768) rng.seed(std::random_device{}());
    // Staging lies beside its target, so the commit is a rename within one folder and not a copy.
    fs::path staging = key_dir / (".staging-" + random_chars(rng));
    // A name already taken leads to another try with new characters. Other errors would likely
    // repeat, so they end the search at once.
    if (fs::create_directory(staging, ec)) return staging;
    if (ec && ec != std::errc::file_exists) throw Error("创建识别缓存暂存目录失败");
  }
  throw Error("too many temporary files exist");
}

// Takes over staging, which is renamed or else removed. When the segment is already saved, that
// copy wins and its path is returned, so the text on disk may differ from what the caller staged.
fs::path ocr_segment_commit(const fs::path& staging, const fs::path& key_dir, uint64_t first, uint64_t last) {
  auto target = ocr_segment_dir(key_dir, first, last);
  // Any rename failure (not only "exists") ends here as this error, so that
  // callers count the segment as unsaved and go on.
  std::optional<Error> cause;
  try {
    if (platform::rename_no_replace(staging, target)) return target;
  } catch (const std::exception& e) {
    cause = Error(e.what());
  }
  std::error_code ec;
  if (auto saved = ocr_segment_saved(key_dir, first, last)) {
    fs::remove_all(staging, ec);
    return *saved;
  }
  fs::remove_all(staging, ec);
  // With no exception caught, the rename answered false, which is reported with the system's "file
  // exists" text.
  Error failure = cause ? *cause : Error(std::make_error_code(std::errc::file_exists).message());
  throw failure.with("保存识别结果失败: " + target.string());
}

fs::path ocr_segment_write(const fs::path& key_dir, uint64_t page, const PageMeta& meta,
                           const std::string& markdown) {
  // Built before the staging folder exists, so a failure here leaves no folder behind.
  const std::string record = page_meta_json(meta);
  fs::path staging = ocr_segment_stage(key_dir);
  try {
    platform::write_replace(staging / "body.md", markdown);
    platform::write_replace(staging / "page.json", record);
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    throw Error(std::string("保存识别结果失败: ") + e.what());
  }
  // An entry already there is kept when it loads whole with some text;
  // a broken or empty one would otherwise stand in for this page forever.
  const auto target = ocr_segment_dir(key_dir, page, page);
  std::error_code ec;
  if (fs::exists(target, ec)) {
    // An intact entry stays, and the commit below then drops the new text. A broken one has to go
    // first, because the commit's rename does not replace a folder.
    const auto cached = ocr_cache_lookup(key_dir, page);
    if (!cached || cached->markdown.empty()) {
      fs::remove_all(target, ec);
      if (ec) {
        // Copied out first, because the next remove_all overwrites ec.
        const std::string reason = ec.message();
        fs::remove_all(staging, ec);
        throw Error(reason).wrap("清掉残缺的识别缓存失败: " + target.string());
      }
    }
  }
  return ocr_segment_commit(staging, key_dir, page, page);
}

void ocr_cache_mark_in_use(const fs::path& key_dir) {
  std::lock_guard<std::mutex> g(registry().mu);
  registry().in_use.insert(key_dir);
}

void ocr_cache_unmark_in_use(const fs::path& key_dir) {
  std::lock_guard<std::mutex> g(registry().mu);
  registry().in_use.erase(key_dir);
}

void ocr_cache_remove(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    spdlog::warn("清理识别缓存失败（{}）: {}", dir.string(), ec.message());
}

// The lock covers only the decision; the deletion follows after it, so other threads do not wait
// for the disk.
void ocr_cache_release(const fs::path& key_dir) {
  bool now = false;
  {
    std::lock_guard<std::mutex> g(registry().mu);
    if (registry().in_use.count(key_dir))
      registry().deferred.insert(key_dir);
    else
      now = true;
  }
  if (now) ocr_cache_remove(key_dir);
}

void ocr_cache_remove_deferred() {
  std::set<fs::path> dirs;
  {
    std::lock_guard<std::mutex> g(registry().mu);
    // The swap empties the shared list, so a second call does not repeat the work. in_use is not
    // consulted again: a folder still marked is removed too.
    dirs.swap(registry().deferred);
  }
  for (const auto& d : dirs) ocr_cache_remove(d);
}

void ocr_cache_cleanup_expired(const fs::path& root, platform::Clock& clock) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  std::set<fs::path> in_use;
  {
    std::lock_guard<std::mutex> g(registry().mu);
    // Works on a copy, so that the lock is not held while folders are examined and deleted.
    in_use = registry().in_use;
  }
  auto now = clock.now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (in_use.count(it->path())) continue;
    std::error_code tec;
    auto mtime = fs::last_write_time(it->path(), tec);
    if (tec) continue;
    auto modified = std::chrono::file_clock::to_sys(mtime);
    // The age comes from the entry's own modification time. At exactly 604800 seconds it stays, at
    // 604801 it goes.
    if (now - modified <= kOcrCacheExpiry) continue;
    std::error_code rec;
    fs::remove_all(it->path(), rec);
    if (rec) spdlog::warn("清理过期识别缓存失败（{}）: {}", it->path().string(), rec.message());
  }
}

void ocr_segment_restore_images(const fs::path& segment, const fs::path& images_out) {
  std::error_code ec;
  fs::path src = segment / "images";
  // A segment without an images folder is normal and ends quietly.
  if (!fs::is_directory(src, ec)) return;
  fs::create_directories(images_out, ec);
  for (const auto& e : fs::directory_iterator(src, ec)) {
    if (!e.is_regular_file()) continue;
    fs::copy_file(e.path(), images_out / e.path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) throw Error("还原识别图片失败: " + e.path().string());
  }
  // Set here when the folder could not be opened: the iterator then starts at its end and the loop
  // has no rounds.
  if (ec) throw Error("还原识别图片失败: " + src.string());
}

}  // namespace varo
