/*
 * Surveys a library tree before a move and handles the staging folders that a move leaves behind.
 * The survey yields a sorted list of relative paths, sizes and times, which the totals are
 * computed from and which can be compared with another survey. Removal of a staging folder rests
 * on the token in its marker file, or failing that on its name and on its holding nothing else.
 * The two ancestor searches walk up from a path to the nearest matching folder.
 */
#include "core/library/relocate.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "libs/platform/dir_handle.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::library {

namespace {

Error io_failure(const std::string& what, const std::error_code& ec) {
  return Error(ec.message()).wrap(fmt::format("读 {} 失败", what));
}

std::optional<platform::EntryStat> stat_of(const fs::path& p) {
  try {
    return platform::stat_no_follow(p);
  } catch (const std::system_error& e) {
    throw io_failure(p.string(), e.code());
  }
}

// A failed check counts as no library here; the survey still goes on to open that folder, so one
// that cannot be read fails there.
bool holds_library_record(const fs::path& folder) {
  try {
    auto st = platform::stat_no_follow(folder / ".varo" / "library.json");
    return st.has_value();
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

Error relocate_error(RelocateError::Variant v, const fs::path& path) {
  RelocateError e;
  e.variant = v;
  e.path = path;
  return Error::of(std::move(e));
}

std::vector<SurveyEntry> relocation_survey(const fs::path& root) {
  std::vector<SurveyEntry> out;
  // Folders wait on an explicit stack as paths relative to the root, the root being "". The order
  // of visits does not matter, since the list is sorted at the end.
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const fs::path folder = rel.empty() ? root : root / fs::path(rel);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw io_failure(folder.string(), ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw io_failure(folder.string(), ec);
      const fs::path path = it->path();
      const std::string name = path.filename().string();
      const std::string child = rel.empty() ? name : rel + "/" + name;
      auto st = stat_of(path);
      // An entry that vanished between the listing and this check fails the survey instead of
      // being left out silently.
      if (!st) throw io_failure(path.string(), std::make_error_code(std::errc::no_such_file_or_directory));
      switch (st->kind) {
        case platform::EntryKind::Link:
          throw relocate_error(RelocateError::Variant::Symlink, path);
        case platform::EntryKind::Folder:
          if (holds_library_record(path)) throw relocate_error(RelocateError::Variant::HoldsLibrary, path);
          out.push_back({child, true, 0, std::nullopt});
          stack.push_back(child);
          break;
        default:
          if (name == ".DS_Store") break;
          // Skipping the marker lets a staging copy survey equal to its source; deeper down, a
          // file of that name is listed like any other.
          if (rel.empty() && name == kMovingMarker) break;
          if (!st->regular) throw relocate_error(RelocateError::Variant::Special, path);
          out.push_back({child, false, st->size, st->mtime_ns});
          break;
      }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // reaching its own check and the error has to be caught here.
    if (ec) throw io_failure(folder.string(), ec);
  }
  // A path sorts before any longer path that starts with it, so "a" comes before "a/b" even with
  // "a-b" in between, and copying in this order makes each folder before its contents.
  std::sort(out.begin(), out.end(), [](const SurveyEntry& a, const SurveyEntry& b) { return a.rel < b.rel; });
  return out;
}

uint64_t relocation_file_count(const std::vector<SurveyEntry>& entries) {
  return static_cast<uint64_t>(
      std::count_if(entries.begin(), entries.end(), [](const SurveyEntry& e) { return !e.folder; }));
}

uint64_t relocation_byte_total(const std::vector<SurveyEntry>& entries) {
  uint64_t sum = 0;
  for (const auto& e : entries) {
    if (e.folder) continue;
    // Comparing with the room left avoids wrapping: with the sum 5 below the maximum, a size of 9
    // gives the maximum.
    sum = e.size > std::numeric_limits<uint64_t>::max() - sum ? std::numeric_limits<uint64_t>::max()
                                                              : sum + e.size;
  }
  return sum;
}

void relocation_stop_check(bool stop) {
  if (stop) throw relocate_error(RelocateError::Variant::Cancelled);
}

std::string relocation_token() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative count, which becomes 0.
  const auto ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  return fmt::format("{}-{}", platform::current_pid(), ns);
}

void staging_remove(const fs::path& folder, const std::string& token) {
  std::optional<platform::EntryStat> st;
  try {
    st = platform::stat_no_follow(folder);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap(fmt::format("收拾 {} 没删干净", folder.string()));
  }
  if (!st) return;
  const auto left = [&](const std::string& why) {
    return Error(why).wrap(fmt::format("收拾 {} 没删干净", folder.string()));
  };
  if (st->kind != platform::EntryKind::Folder) throw left("不是文件夹");
  const fs::path marker = folder / kMovingMarker;
  std::optional<std::string> mark;
  try {
    auto ms = platform::stat_no_follow(marker);
    // A marker that is missing or unreadable is no error yet; it only rules out the removal by
    // token.
    if (ms && ms->kind == platform::EntryKind::File) mark = platform::read_file(marker);
  } catch (const std::exception&) {
  }
  std::error_code ec;
  if (mark && *mark == token) {
    fs::remove_all(folder, ec);
    if (ec) throw left(ec.message());
    return;
  }
  // Without the token the name must start with the prefix, so an ordinary target folder is never
  // touched on this route.
  if (folder.filename().string().rfind(kMovingPrefix, 0) != 0) throw left("认不出是这次搬家的暂存区，没有动");
  // The whole folder is looked through before anything is removed, so a refusal leaves it as it
  // was.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename() != kMovingMarker) throw left("里面还有别的东西，认不出是这次搬家的，没有动");
  }
  if (ec) throw left(ec.message());
  // Removing an absent marker sets no error, so a staging folder interrupted before its marker was
  // written can go too.
  fs::remove(marker, ec);
  if (ec) throw left(ec.message());
  // This removal is not recursive: anything that appeared since the look-through makes it fail
  // instead of being deleted.
  fs::remove(folder, ec);
  if (ec) throw left(ec.message());
}

std::optional<fs::path> staging_ancestor(const fs::path& path) {
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    if (p.filename().string().rfind(kMovingPrefix, 0) == 0) return p;
    // The root is its own parent, so without this stop an absolute path with no match would loop
    // forever.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

// A level whose ".varo" cannot be checked counts as having none, and the walk goes on upward.
std::optional<fs::path> library_ancestor(const fs::path& path) {
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    try {
      auto st = platform::stat_no_follow(p / ".varo");
      if (st && st->kind == platform::EntryKind::Folder) return p;
    } catch (const std::system_error&) {
    }
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace varo::library
