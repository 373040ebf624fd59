#include "core/run/placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/error/kinds.h"
#include "core/landing/beside.h"
#include "core/landing/landing.h"
#include "core/library/files.h"
#include "core/library/handle.h"
#include "core/library/landing.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/run/retry.h"
#include "core/text/utf8.h"

namespace varo {
namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> placement_counter{0};

std::mutex claims_mu;
std::set<fs::path> claims;

using MemoKey = std::tuple<std::string, uint64_t, uint64_t, std::string, std::string>;
std::mutex memo_mu;
std::map<MemoKey, fs::path> memo;

std::atomic<bool> depth_warned{false};

bool exists_nofollow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool taken_locked(const fs::path& p) { return exists_nofollow(p) || claims.count(p) > 0; }

fs::path claim_locked(const fs::path& path) {
  if (!taken_locked(path)) {
    claims.insert(path);
    return path;
  }
  fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string stem = path.stem().string();
  std::string ext = path.has_extension() ? path.extension().string().substr(1) : "md";
  std::string t = stamp_utc8();
  fs::path candidate = parent / fmt::format("{}_{}.{}", stem, t, ext);
  for (int n = 1; taken_locked(candidate); ++n)
    candidate = parent / fmt::format("{}_{}_{}.{}", stem, t, n, ext);
  claims.insert(candidate);
  return candidate;
}

std::string local_date_today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

bool is_day_folder_name(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

std::vector<std::string> split_segments(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    out.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// A new, registered document folder in the library: in the day folder, or
// in the --into folder (with the mirrored sub-folder).
std::optional<fs::path> new_document_body(const Placement& p, const std::optional<std::string>& target,
                                          const std::string& name) {
  const fs::path& docs = *p.output_root;
  try {
    fs::path body;
    if (target) {
      fs::path parent = docs / *target;
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) throw io_error(ec, fmt::format("库里的文件夹 {} 建不了", parent.string()));
      body = library::doc_folder_allocate(docs, parent, name).second;
    } else {
      body = library::doc_folder_place(*p.library, docs, p.today_folder, name);
    }
    std::lock_guard lk(claims_mu);
    claims.insert(body);
    return body;
  } catch (const Error& e) {
    std::fprintf(stderr, "⚠️  %s\n", e.alternate().c_str());
    return std::nullopt;
  }
}

// The name of a new document folder for a page selection: the stem is cut
// so that the suffix always survives (80 characters, 200 bytes in all).
std::string range_document_name(const std::string& stem, const std::string& suffix) {
  std::string x;
  for (size_t i = 0; i < suffix.size();) {
    const size_t before = i;
    const char32_t c = items::utf8_next(suffix, i);
    const bool bad = c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == '"' || c == '*' || c == '/' || c == ':' ||
                     c == '<' || c == '>' || c == '?' || c == '\\' || c == '|';
    if (bad)
      x += '_';
    else
      x.append(suffix, before, i - before);
  }
  const size_t x_chars = library::utf8_length(x);
  std::string cut = safe_file_stem(stem);
  cut = utf8_prefix(cut, x_chars > 80 ? 0 : 80 - x_chars);
  const size_t byte_limit = x.size() > 200 ? 0 : 200 - x.size();
  while (cut.size() > byte_limit) {
    size_t end = cut.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.resize(end);
  }
  return safe_file_stem(safe_file_stem(cut) + x);
}

fs::path decide(const ResolveRequest& r) {
  const Placement& p = *r.placement;
  if (auto file = placement_output_file(p)) return output_path_claim(*file);
  const std::string stem = r.input.has_stem() ? library::utf8_lossy(r.input.stem().string()) : "";
  // The name of a plain result file: never empty, within every platform's limits.
  const std::string file_name = library::export_file_name(stem, r.suffix, "md");
  if (p.library_mode && p.library && p.output_root) {
    std::optional<std::string> target;
    if (p.into_folder && r.input.has_parent_path()) {
      std::string t = *p.into_folder;
      fs::path parent = fs::absolute(r.input).parent_path().lexically_normal();
      std::optional<fs::path> best;
      for (const auto& root : p.scan_roots) {
        fs::path rel = parent.lexically_relative(fs::absolute(root).lexically_normal());
        if (rel.empty() || *rel.begin() == "..") continue;
        if (!best || std::distance(rel.begin(), rel.end()) < std::distance(best->begin(), best->end()))
          best = rel;
      }
      size_t depth = split_segments(t).size();
      if (best && *best != ".") {
        for (const auto& comp : *best) {
          if (depth >= 16) {
            if (!depth_warned.exchange(true))
              std::fprintf(stderr,
                           "⚠️  库里的文件夹最多 16 层，更深处的文件放进第 16 "
                           "层的文件夹里\n");
            break;
          }
          t.push_back('/');
          t.append(safe_file_stem(comp.string()));
          ++depth;
        }
      }
      target = t;
    }
    std::string name = r.suffix.empty() ? safe_file_stem(stem) : range_document_name(stem, r.suffix);
    if (name.empty()) name = "未命名";
    if (auto body = new_document_body(p, target, name)) return *body;
  }
  if (auto dir = placement_output_dir(p)) return output_path_claim(*dir / file_name);
  fs::path d = r.input.has_parent_path() ? r.input.parent_path() : fs::path(".");
  fs::path out = d / "_output" / p.run_stamp / file_name;
  // Beside an input that lies inside a library the result would be written
  // into the library: only while no tidy runs there, else the input fails
  // with a clear error instead of a path that cannot be written.
  std::error_code ec;
  fs::path abs = fs::absolute(out.parent_path(), ec);
  if (auto root = library_root_containing(ec ? out.parent_path() : abs)) {
    try {
      auto guard = library::library_open_guarded(*root);
    } catch (const Error& e) {
      throw Error(
          fmt::format("这份的结果找不到地方放：{} 在库 {} 里，库正忙（{}），为了不在整理时往库里写，没有写",
                      out.string(), root->string(), e.alternate()));
    }
  }
  return output_path_claim(out);
}

}  // namespace

std::string safe_file_stem(const std::string& stem) { return library::safe_file_stem(stem); }

std::string stamp_utc8_at(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(t.time_since_epoch()).count();
  if (secs < 0) secs = 0;
  secs += 28800;
  sys_days day{days{secs / 86400}};
  year_month_day ymd{day};
  long rest = secs % 86400;
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), rest / 3600, (rest % 3600) / 60, rest % 60);
}

std::string stamp_utc8() { return stamp_utc8_at(std::chrono::system_clock::now()); }

std::optional<fs::path> library_root_above_docs(const fs::path& p) {
  std::error_code ec;
  for (fs::path a = p; !a.empty(); a = a.parent_path()) {
    if (a.filename() == "docs" && a.has_parent_path() && a.parent_path() != a &&
        fs::is_directory(a.parent_path() / ".varo", ec))
      return a.parent_path();
    if (a == a.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<fs::path> library_root_containing(const fs::path& p) {
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(fs::absolute(p), ec);
  if (ec) canon = fs::absolute(p).lexically_normal();
  if (auto r = library_root_above_docs(p)) {
    fs::path cr = fs::weakly_canonical(*r, ec);
    auto rel = canon.lexically_relative(cr);
    if (!rel.empty() && *rel.begin() != "..") return r;
  }
  return library_root_above_docs(canon);
}

Placement placement_new(std::optional<fs::path> output_root, bool dir_mode, bool library_mode, bool batch) {
  Placement p;
  p.run_stamp = stamp_utc8();
  p.output_root = std::move(output_root);
  p.placement_id = placement_counter.fetch_add(1);
  p.dir_mode = dir_mode;
  p.library_mode = library_mode;
  p.batch = batch;
  p.web_targets = std::make_shared<std::map<std::string, ItemTarget>>();
  p.named_targets = std::make_shared<std::map<fs::path, ItemTarget>>();
  p.failed_items = std::make_shared<std::map<fs::path, ItemTarget>>();
  p.marked_sources = std::make_shared<std::set<fs::path>>();
  return p;
}

Placement placement_for_library(bool batch, const fs::path& docs, uint8_t original_mode) {
  std::error_code ec;
  fs::create_directories(docs, ec);
  if (ec)
    throw Error(
        fmt::format("本机库的 {} 建不了：{}（可用 `-o <目录>` 另选位置，或加 `--beside` 放到原文件旁）",
                    docs.string(), ec.message()));
  auto st = fs::symlink_status(docs, ec);
  if (ec || fs::is_symlink(st) || !fs::is_directory(st))
    throw Error(
        fmt::format("本机库的 {} 是软链，不往里放（可用 `-o <目录>` 另选位置，或加 `--beside` 放到原文件旁）",
                    docs.string()));
  Placement p = placement_new(docs, true, true, batch);
  p.library = library::library_open_guarded(docs.has_parent_path() ? docs.parent_path() : docs);
  p.today_folder = local_date_today();
  p.original_mode = original_mode;
  return p;
}

namespace {
// An -o path ending in a separator ("/", or a backslash as typed on Windows) names a
// folder, existing or not: the separators are dropped so that results go to
// <folder>/<name>.md rather than to a file called "dir/".
std::optional<fs::path> output_as_folder(const fs::path& output) {
  std::string text = output.string();
  const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  if (text.empty() || !is_sep(text.back())) return std::nullopt;
  while (text.size() > 1 && is_sep(text.back())) text.pop_back();
  return fs::path(text);
}
}  // namespace

Placement placement_for_output(bool batch, const std::optional<fs::path>& given) {
  std::error_code ec;
  std::optional<fs::path> output = given;
  bool folder = false;
  if (output) {
    if (auto dir = output_as_folder(*output)) {
      output = *dir;
      folder = true;
    } else {
      folder = batch || fs::is_directory(*output, ec);
    }
  }
  std::shared_ptr<library::LibraryWriteHandle> lib;
  if (output)
    if (auto root = library_root_containing(*output)) lib = library::library_open_guarded(*root);
  if (output && folder) {
    fs::create_directories(*output, ec);
    if (ec || !fs::is_directory(*output))
      throw Error(fmt::format(
          "创建输出目录 {} 失败：{}（批量转换时 `-o` 按输出目录解释，不能是已存在的文件）", output->string(),
          ec ? ec.message() : std::make_error_code(std::errc::file_exists).message()));
  }
  Placement p = placement_new(output, folder, false, batch);
  p.library = lib;
  return p;
}

std::string into_folder_normalise(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.front() == '/') t.erase(0, 1);
  while (!t.empty() && t.back() == '/') t.pop_back();
  auto segs = split_segments(t);
  bool ok = !t.empty() && segs.size() <= 16 && !is_day_folder_name(segs.front());
  for (const auto& s : segs)
    ok = ok && !s.empty() && s != ".." && s != "." && safe_file_stem(s) == s && s != "images";
  if (!ok)
    throw Error(
        fmt::format("`--into {}` 用不了：库内文件夹名不能为空、不能有「..」与各平台不认的字符、不能叫 "
                    "images，第一层不能像 `2026-10-31` 这样的日期，最多 {} 层",
                    text, 16));
  return t;
}

Placement placement_set_into(Placement p, const std::optional<std::string>& into,
                             std::vector<fs::path> scan_roots) {
  if (!into) return p;
  if (!p.library_mode || !p.library) throw Error("`--into` 只在进本机库时能用（现在没登录，没有本机库）");
  fs::path dir = *p.output_root / *into;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    throw Error(fmt::format("库里的文件夹「{}」放不进去：{}", *into, ec ? ec.message() : "不是文件夹"));
  p.into_folder = *into;
  p.scan_roots = std::move(scan_roots);
  return p;
}

std::optional<fs::path> placement_output_dir(const Placement& p) {
  return p.dir_mode ? p.output_root : std::nullopt;
}
std::optional<fs::path> placement_batch_dir(const Placement& p) {
  return p.batch ? placement_output_dir(p) : std::nullopt;
}
std::optional<fs::path> placement_output_file(const Placement& p) {
  return p.dir_mode ? std::nullopt : p.output_root;
}
std::optional<fs::path> placement_library(const Placement& p) {
  return p.library_mode ? p.output_root : std::nullopt;
}
bool placement_per_doc_images(const Placement& p, const fs::path& output) {
  if (p.library_mode && output.stem() == output.parent_path().filename()) return false;
  return p.batch ? true : p.dir_mode;
}

fs::path output_path_claim(const fs::path& path) {
  std::lock_guard lk(claims_mu);
  return claim_locked(path);
}

bool output_path_free(const fs::path& path) {
  std::lock_guard lk(claims_mu);
  return !taken_locked(path);
}

fs::path output_path_resolve(const ResolveRequest& r) {
  auto scope = current_retry_scope_id();
  if (!scope) return decide(r);
  MemoKey key{"file", r.placement->placement_id, *scope, r.input.string(), r.suffix};
  if (retry_attempt_marker()) {
    std::lock_guard lk(memo_mu);
    if (auto it = memo.find(key); it != memo.end()) return it->second;
  }
  fs::path out = decide(r);
  std::lock_guard lk(memo_mu);
  memo[key] = out;
  return out;
}

fs::path output_path_for_source(const Placement& p, const fs::path& input) {
  return output_path_resolve(ResolveRequest{&p, input, "", input});
}

namespace {
std::mutex forgotten_mu;
std::vector<fs::path> forgotten_landings;

void landing_keep_for_sweep(const fs::path& path) {
  auto entry = landing::landing_entry(path);
  if (!entry || entry->alloc_base.empty()) return;
  std::vector<fs::path> listed;
  {
    std::lock_guard lk(forgotten_mu);
    listed = forgotten_landings;
  }
  std::vector<fs::path> earlier;
  for (const auto& p : listed) {
    if (p == path || !entry->original_path) continue;
    auto other = landing::landing_entry(p);
    if (other && other->original_path == entry->original_path) earlier.push_back(p);
  }
  {
    std::lock_guard lk(forgotten_mu);
    std::erase_if(forgotten_landings, [&](const fs::path& p) {
      return std::find(earlier.begin(), earlier.end(), p) != earlier.end();
    });
    if (std::find(forgotten_landings.begin(), forgotten_landings.end(), path) == forgotten_landings.end())
      forgotten_landings.push_back(path);
  }
  for (const auto& p : earlier) landing::landing_release(p, std::cerr);
}
}  // namespace

void planned_output_forget(const fs::path& path) {
  {
    std::lock_guard lk(memo_mu);
    for (auto it = memo.begin(); it != memo.end();) it = it->second == path ? memo.erase(it) : std::next(it);
  }
  {
    std::lock_guard lk(claims_mu);
    claims.erase(path);
  }
  landing::inplace_written_erase(path);
  landing_keep_for_sweep(path);
  landing::beside_stage_abandon(path);
}

void forgotten_landings_release(std::ostream& err) {
  std::vector<fs::path> left;
  {
    std::lock_guard lk(forgotten_mu);
    left.swap(forgotten_landings);
  }
  for (const auto& p : left) {
    std::error_code ec;
    if (!fs::exists(p, ec)) landing::landing_release(p, err);
  }
}

void output_claims_reset_for_tests() {
  std::lock_guard lk(claims_mu);
  claims.clear();
}

namespace {
// The memo entries of a finished retry scope are dropped.
const bool memo_hook_installed = [] {
  retry_set_scope_end_hook([](uint64_t id) {
    std::lock_guard lk(memo_mu);
    for (auto it = memo.begin(); it != memo.end();)
      it = std::get<2>(it->first) == id ? memo.erase(it) : std::next(it);
  });
  return true;
}();
}  // namespace

}  // namespace varo
