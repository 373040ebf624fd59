// The tidy plan as a state file: loading with its soundness rules, writing,
// archiving, the moves every plan recorded, and the folder guard.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>

#include "core/error/work_kinds.h"
#include "core/items/time_text.h"
#include "core/library/edit/edit.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/library/tidy/tidy.h"
#include "core/library/tidy/tidy_fs.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/files.h"

namespace varo::library {

namespace {

const char* kUnsound = "整理计划里有不该有的路径（指到库外，或形状不对）";

// The components of a plan path under `top`, or none.
std::optional<std::vector<std::string_view>> plan_path(std::string_view text, std::string_view top) {
  if (text.empty() || text.front() == '/') return std::nullopt;
  std::vector<std::string_view> parts;
  size_t b = 0;
  while (true) {
    size_t e = text.find('/', b);
    std::string_view seg = text.substr(b, e == std::string_view::npos ? text.npos : e - b);
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos)
      return std::nullopt;
    parts.push_back(seg);
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  if (parts.front() != top) return std::nullopt;
  return parts;
}

bool rekey_sound(const Rekey& r) {
  auto p = plan_path(r.item_json, "docs");
  return p && p->size() >= 3 && p->back() == "item.json" && is_item_key(r.old_key) && is_item_key(r.new_key);
}

bool original_sound(const TidyMove& m) {
  auto f = plan_path(m.from, "docs");
  auto t = plan_path(m.to, "originals");
  return f && t && f->size() >= 4 && (*f)[f->size() - 2] == "source" && t->size() == 3 &&
         is_item_key((*t)[1]) && (*t)[2] == f->back();
}

bool day_sound(const TidyMove& m) {
  auto f = plan_path(m.from, "docs");
  if (!f || f->size() < 2 || !is_valid_day((*f)[1])) return false;
  auto nested = day_folder_rel((*f)[1]);
  if (!nested) return false;
  const std::string base = "docs/" + *nested;
  if (f->size() == 2) return m.to == base;
  if (f->size() == 3) return m.to == base + "/" + std::string((*f)[2]);
  return false;
}

bool card_sound(const TidyCard& c) {
  if (auto p = plan_path(c.path, "cards")) return c.path.size() > 3 && c.path.ends_with(".md");
  auto t = plan_path(c.path, "topics");
  return t && t->size() == 3 && (*t)[2] == "_index.md";
}

std::function<void(std::string_view)>& fault_hook() {
  static std::function<void(std::string_view)> h;
  return h;
}

std::string local_stamp() { return items::local_now_text("%Y%m%d-%H%M%S"); }

}  // namespace

void set_tidy_fault_hook(std::function<void(std::string_view step)> hook) { fault_hook() = std::move(hook); }

namespace detail {
void tidy_fault(std::string_view step) {
  if (fault_hook()) fault_hook()(step);
}
}  // namespace detail

fs::path tidy_plan_file(const fs::path& root) { return tidy_plan_path(root); }

bool tidy_plan_is_sound(const Plan& plan) {
  for (const auto& p : plan.persist)
    if (!plan_path(p, "docs")) return false;
  return std::all_of(plan.rekeys.begin(), plan.rekeys.end(), rekey_sound) &&
         std::all_of(plan.originals.begin(), plan.originals.end(), original_sound) &&
         std::all_of(plan.days.begin(), plan.days.end(), day_sound) &&
         std::all_of(plan.cards.begin(), plan.cards.end(), card_sound);
}

void tidy_plan_check(const Plan& plan) {
  if (!tidy_plan_is_sound(plan)) throw Error(kUnsound);
}

bool plan_is_empty(const Plan& plan) { return plan.empty(); }

std::string tidy_plan_to_json(const Plan& plan) {
  try {
    return records::plan_write(plan);
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

std::optional<Plan> tidy_plan_load(const fs::path& root) {
  const fs::path path = tidy_plan_file(root);
  std::string text;
  try {
    if (!platform::stat_no_follow(path)) return std::nullopt;
    text = platform::read_file(path);
  } catch (const std::system_error& e) {
    if (e.code().value() == ENOENT) return std::nullopt;
    throw Error(e.code().message()).wrap(fmt::format("读不出 {}", path.string()));
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap(fmt::format("读不出 {}", path.string()));
  }
  Plan plan;
  try {
    plan = records::plan_read(text);
  } catch (const std::exception& e) {
    throw tidy_plan_unreadable_context(Error(e.what()), path);
  }
  if (plan.format != 1)
    throw Error(fmt::format("整理计划 {} 是别的版本写的（格式 {}），请用同一版 varo 接着整理", path.string(),
                            plan.format));
  if (!tidy_plan_is_sound(plan)) throw tidy_plan_unreadable_context(Error(kUnsound), path);
  return plan;
}

void tidy_plan_write(const LibraryWriteHandle& h, const Plan& plan) {
  const fs::path root = require_in_library(h);
  const std::string text = tidy_plan_to_json(plan);
  try {
    LibraryDir::require_real_dir(root).child_ensure(".varo").write_named("tidy.json", text,
                                                                         WriteMode::Replace);
  } catch (const Error& e) {
    throw e.with(fmt::format("写不了整理计划 {}", tidy_plan_file(root).string()));
  }
}

void tidy_plan_archive(const LibraryWriteHandle& h, bool copy, std::string stamp) {
  const fs::path root = require_in_library(h);
  const std::string failed = fmt::format("留档 {} 失败", tidy_plan_file(root).string());
  std::optional<LibraryDir> varo;
  try {
    varo = LibraryDir::require_real_dir(root).open_rel(".varo");
  } catch (const Error& e) {
    throw e.with(failed);
  }
  std::string text;
  try {
    text = varo->read_file("tidy.json");
  } catch (const Error&) {
    return;  // nothing to keep
  }
  if (stamp.empty()) stamp = local_stamp();
  for (uint32_t n = 0;; ++n) {
    const std::string name =
        n == 0 ? fmt::format("tidy-{}.json", stamp) : fmt::format("tidy-{}-{}.json", stamp, n);
    try {
      if (copy)
        varo->write_named(name, text, WriteMode::CreateNew);
      else
        varo->move("tidy.json", *varo, name);
      return;
    } catch (const Error& e) {
      if (is_fs_error(e, EEXIST)) continue;
      throw e.with(failed);
    }
  }
}

std::pair<std::string, uint32_t> tidy_archive_key(std::string_view name) {
  std::string_view s = name;
  if (s.starts_with("tidy-")) s.remove_prefix(5);
  if (s.ends_with(".json")) s.remove_suffix(5);
  if (s.size() <= 15 || s[15] != '-') return {std::string(s), 0};
  uint32_t n = 0;
  std::string_view rest = s.substr(16);
  bool ok = !rest.empty() && rest.size() <= 10;
  uint64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (ok && v <= UINT32_MAX) n = static_cast<uint32_t>(v);
  return {std::string(s.substr(0, 15)), n};
}

std::vector<Plan> tidy_archives_load(const fs::path& root, bool strict) {
  const fs::path varo = varo_dir_of(root);
  std::vector<std::string> names;
  try {
    if (!platform::stat_no_follow(varo)) return {};
    auto fd = platform::DirFd::open(varo);
    for (auto& n : fd.names())
      if (n.starts_with("tidy-") && n.ends_with(".json")) names.push_back(std::move(n));
  } catch (const std::system_error& e) {
    if (!strict) return {};
    throw Error(e.code().message()).wrap(fmt::format("读不出 {}", varo.string()));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return tidy_archive_key(a) > tidy_archive_key(b);
  });
  std::vector<Plan> out;
  for (const auto& n : names) {
    try {
      Plan p = records::plan_read(platform::read_file(varo / n));
      if (p.format != 1 || !tidy_plan_is_sound(p)) throw Error(kUnsound);
      out.push_back(std::move(p));
    } catch (const std::exception&) {
      if (strict)
        throw Error(fmt::format("整理留档 {}: 读不出或读不懂，没有列出整理挪过的路径", (varo / n).string()));
    }
  }
  return out;
}

PathMap tidy_moves_collect(const fs::path& root, const std::vector<Plan>& plans) {
  std::vector<PathMove> moves;
  for (const auto& p : plans)
    for (const auto& m : p.days) moves.push_back({m.from, m.to});
  const PathMap days = PathMap::build(moves);
  for (const auto& p : plans)
    for (const auto& m : p.originals) {
      const std::string from = days.map(m.from).value_or(m.from);
      if (!tidy_fs::exists_nf(root / fs::path(from)) && tidy_fs::exists_nf(root / fs::path(m.to)))
        moves.push_back({m.from, m.to});
    }
  return PathMap::build(moves);
}

PathMap tidy_moves_known(const fs::path& root, const Plan& plan) {
  std::vector<Plan> plans{plan};
  for (auto& p : tidy_archives_load(root, false)) plans.push_back(std::move(p));
  return tidy_moves_collect(root, plans);
}

std::vector<std::pair<fs::path, fs::path>> tidy_moves_report(const fs::path& root) {
  std::vector<Plan> plans{tidy_plan_load(root).value_or(Plan{})};
  for (auto& p : tidy_archives_load(root, true)) plans.push_back(std::move(p));
  std::vector<PathMove> pairs = tidy_moves_collect(root, plans).pairs();
  std::sort(pairs.begin(), pairs.end(), [](const PathMove& a, const PathMove& b) { return a.from < b.from; });
  std::vector<std::pair<fs::path, fs::path>> out;
  for (const auto& p : pairs) out.emplace_back(root / fs::path(p.from), root / fs::path(p.to));
  return out;
}

void tidy_guard_dirs(const fs::path& root) {
  for (const char* name : {"docs", ".varo"}) {
    const fs::path p = root / name;
    bool ok = false;
    try {
      auto st = platform::stat_no_follow(p);
      ok = st && st->kind == platform::EntryKind::Folder;
    } catch (...) {
      // An entry that cannot be inspected is not taken as a folder.
    }
    if (!ok)
      throw Error(fmt::format("整理途中 {} 被换掉了（不是文件夹，或是软链），整理已停下。查清楚后再整理一次",
                              p.string()));
  }
}

bool tidy_unfinished(const fs::path& root) { return tidy_fs::exists_nf(tidy_plan_file(root)); }

std::optional<std::string> library_rel_of(const fs::path& root, const fs::path& p) {
  const fs::path rel = p.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  std::string out;
  for (const auto& c : rel) {
    const std::string s = c.string();
    if (s.empty() || s == "." || s == ".." || !is_valid_utf8(s)) return std::nullopt;
    out += (out.empty() ? "" : "/") + s;
  }
  return out;
}

}  // namespace varo::library
