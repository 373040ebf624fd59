/*
 * Recognises dated folders, converts between full and library-relative paths, follows paths moved
 * by a tidy, and stamps files. Folder checks look at the disk without following links, while the
 * path functions work on the text alone and resolve neither links nor dots. path_remap chains two
 * of them: rel_path_parts makes the path relative, tidy_map_lookup finds its new place, and the
 * result is joined to the base again. Failures of the file system come back as false or nullopt.
 */
#include "core/schema/library_paths.h"

#include <array>
#include <chrono>
#include <system_error>

#include "core/text/utf8.h"

namespace varo::schema {

namespace {

// Checks the half-open range [from, to) without looking at the length, so callers must test the
// size first.
bool digits(std::string_view s, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A folder that exists and is not a link.
bool real_dir(const fs::path& p) {
  // symlink_status describes the link itself, so a link to a folder is not reported as a
  // directory. With ec, a failure becomes false instead of an exception.
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() == fs::file_type::directory;
}

bool valid_text(const fs::path& component) {
  const std::string s = component.string();
  return is_valid_utf8(s);
}

}  // namespace

// The size test has to come first: it protects the index and digit reads after it.
bool is_day_name(std::string_view s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && digits(s, 0, 4) && digits(s, 5, 7) &&
         digits(s, 8, 10);
}

bool is_year4(std::string_view s) { return s.size() == 4 && digits(s, 0, 4); }

fs::path archive_marker_path(const fs::path& docs, std::string_view name) {
  // A path without a parent, or a root that is its own parent, serves as the library itself.
  fs::path library = docs.has_parent_path() && docs.parent_path() != docs ? docs.parent_path() : docs;
  return library / ".varo" / "archive-years" / std::string(name);
}

bool is_archived_year(const fs::path& docs, std::string_view name) {
  fs::path marker = archive_marker_path(docs, name);
  // The marker's parent is archive-years and the one above it is .varo; a link at either level
  // rules the year out.
  if (!real_dir(marker.parent_path().parent_path()) || !real_dir(marker.parent_path())) return false;
  if (!is_year4(name) || !real_dir(docs / std::string(name))) return false;
  std::error_code ec;
  auto st = fs::symlink_status(marker, ec);
  if (ec || !fs::exists(st)) return false;
  return st.type() != fs::file_type::directory && st.type() != fs::file_type::symlink;
}

bool is_dated_folder(const fs::path& docs, std::string_view name) {
  return is_day_name(name) || is_archived_year(docs, name);
}

std::optional<std::string> rel_path_parts(const fs::path& base, const fs::path& path) {
  auto p = path.begin();
  // Walks both paths component by component, so "/x/lib" is not taken as a prefix of "/x/library".
  for (const auto& b : base) {
    if (b.empty()) continue;  // a trailing separator of the base
    if (p == path.end() || *p != b) return std::nullopt;
    ++p;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!valid_text(*p)) return std::nullopt;
    if (!out.empty()) out += '/';
    out += p->string();
  }
  return out;
}

std::optional<fs::path> path_join_plain(const fs::path& base, std::string_view rel) {
  if (rel.empty()) return std::nullopt;
  fs::path r{std::string(rel)};
  if (r.has_root_name() || r.has_root_directory()) return std::nullopt;
  // A ".." is refused wherever it stands, even where the result would stay below base. A single
  // "." is allowed and kept.
  for (const auto& c : r)
    if (c == "..") return std::nullopt;
  return base / r;
}

void TidyPathMap::add(std::string old_rel, std::string new_rel) {
  // Runs before the entry is appended, so the current size is the index it will get, and before
  // old_rel is moved from. For a repeated old path the later entry wins the lookup, though both
  // stay in entries.
  by_old[old_rel] = entries.size();
  entries.emplace_back(std::move(old_rel), std::move(new_rel));
}

std::optional<std::string> tidy_map_lookup(const TidyPathMap& map, std::string_view rel) {
  while (rel.starts_with("./")) rel.remove_prefix(2);
  // Drops one component per round until a mapped path is found or no slash is left. For
  // "docs/2024-01-01/a/b.md" with "docs/2024-01-01" mapped, the third round matches and the tail
  // "/a/b.md" is added to the new path.
  std::string_view cand = rel;
  while (true) {
    auto it = map.by_old.find(cand);
    if (it != map.by_old.end()) return map.entries[it->second].second + std::string(rel.substr(cand.size()));
    size_t slash = cand.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    cand = cand.substr(0, slash);
  }
}

std::optional<fs::path> path_remap(const TidyPathMap& map, const fs::path& base, const fs::path& path) {
  auto rel = rel_path_parts(base, path);
  if (!rel) return std::nullopt;
  auto moved = tidy_map_lookup(map, *rel);
  if (!moved) return std::nullopt;
  return base / fs::path(*moved);
}

int64_t file_time_ns(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t).time_since_epoch();
  // Whole seconds first, so that far-future times saturate instead of wrapping.
  auto secs = std::chrono::floor<std::chrono::seconds>(sys);
  // The whole seconds that fit in 64-bit nanoseconds, 9223372036. A time in that second or later
  // gives INT64_MAX.
  constexpr int64_t kMaxSecs = INT64_MAX / 1'000'000'000;
  if (sys.count() <= 0) return 0;
  if (secs.count() >= kMaxSecs) return INT64_MAX;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sys).count();
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  FileStamp s;
  s.size = size > static_cast<uintmax_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
  s.mtime_ns = file_time_ns(t);
  return s;
}

// An unknown name gives kSourceKindCount, which source_kind_name turns into "document".
uint8_t source_kind_of_name(std::string_view name) {
  for (uint8_t k = 0; k < kSourceKindCount; ++k)
    if (source_kind_name(k) == name) return k;
  return kSourceKindCount;
}

std::string_view source_kind_name(uint8_t kind) {
  // The position is the stored number, so the order must not change, and the length must equal
  // kSourceKindCount.
  static constexpr std::array<std::string_view, 7> names{"pdf",  "scan",  "document", "web",
                                                         "clip", "audio", "markdown"};
  return kind < names.size() ? names[kind] : "document";
}

}  // namespace varo::schema
