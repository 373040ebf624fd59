/*
 * Turns the built-in rule table and the user's rule files into one list of entries that carry
 * format, problem and note. Folder listing supplies the paths and any listing message;
 * site_rules_load reads each path, has the text probed and parsed as format 1 or 2, then marks
 * which built-in rules a valid user rule replaces. Failures travel as text inside the entries, so
 * one bad file does not stop the rest. The date and file-reading helpers also serve migration.
 */
#include "core/siterule/rule_load.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "core/items/url_parts.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/siterule/rule_exec.h"
#include "core/web/user_siterules.h"

namespace varo::siterule {

namespace fs = std::filesystem;

// Years here start on 1 March, which puts the leap day last. Input 0 gives day 0, z = 719469, era
// 4, doe 135081, yoe 369, doy 307 and mp 10, so the result is 2 January 1970.
Ymd today_ymd_from_filetime(uint64_t ft) {
  constexpr uint64_t kToEpoch = 116444736000000000ULL, kPerDay = 864000000000ULL;
  // The subtraction is unsigned and would wrap for a time before 1970, so such times count as day
  // 0.
  const int64_t days = ft < kToEpoch ? 0 : static_cast<int64_t>((ft - kToEpoch) / kPerDay);
  // Civil-from-days over 400-year eras, started one day late on purpose: a
  // `checked` date written in a time zone ahead of UTC is not "in the future".
  const int64_t z = days + 719469;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so their calendar year is one higher.
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return Ymd{static_cast<int32_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
}

Ymd today_ymd() {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t intervals = since / 100 + 116444736000000000LL;
  // A clock set before 1601 gives a negative count, which must be clamped before the cast to
  // unsigned.
  return today_ymd_from_filetime(intervals < 0 ? 0 : static_cast<uint64_t>(intervals));
}

// `~` counts as plain because a shell does not expand it inside quotes. Within single quotes only
// the quote itself needs care: it closes the string, adds an escaped quote and reopens, so it's
// becomes 'it'\''s'.
std::string migrate_command_hint(const fs::path& path) {
  const std::string p = library::utf8_lossy(path.string());
  const bool plain = std::all_of(p.begin(), p.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == '~';
  });
  std::string shown = p;
  if (!plain) {
    shown = "'";
    for (char c : p) shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
    shown += "'";
  }
  return "varo siterule migrate " + shown;
}

// On failure `text` is empty and `error` holds the reason. The size is checked before the file is
// opened, so an oversized file is refused without being loaded; exactly kRuleFileMaxBytes still
// passes.
FileText rule_file_read(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec) return {std::nullopt, "读不了：" + ec.message()};
  if (!fs::is_regular_file(st)) return {std::nullopt, "读不了：不是普通文件"};
  const auto size = fs::file_size(path, ec);
  if (ec) return {std::nullopt, "读不了：" + ec.message()};
  if (size > kRuleFileMaxBytes)
    return {std::nullopt, fmt::format("文件有 {} 字节，超过 {} KB", size, kRuleFileMaxBytes / 1024)};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "读不了：打不开文件"};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {std::nullopt, "读不了：读文件出错"};
  // Inserting an empty file sets the failbit of `ss`, not of `in`, so it comes back as empty text
  // and not as an error.
  std::string text = ss.str();
  if (!items::utf8_valid(text)) return {std::nullopt, "读不了：不是 UTF-8 文本"};
  return {std::move(text), ""};
}

std::string file_stem_text(const fs::path& path) { return library::utf8_lossy(path.stem().string()); }

// A data root that cannot be found costs the user's own rules but not the built-in ones: the
// exception ends here as a warning.
std::optional<fs::path> siterules_folder_find() {
  try {
    return data_root() / "siterules";
  } catch (const std::exception& e) {
    spdlog::warn("取不到数据目录，自己写的站点规则不加载：{}", e.what());
    return std::nullopt;
  }
}

std::pair<std::vector<fs::path>, std::vector<std::string>> siterules_folder_list(const fs::path& dir) {
  std::pair<std::vector<fs::path>, std::vector<std::string>> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // A missing folder just means the user has written no rules, so it is not reported.
    if (ec != std::errc::no_such_file_or_directory)
      out.second.push_back(fmt::format("{} 读不了：{}", library::utf8_lossy(dir.string()), ec.message()));
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& p = it->path();
    const std::string name = p.filename().string();
    // The extension is compared case-sensitively, so `b.TOML` is skipped.
    if (name.empty() || name[0] == '.' || p.extension() != ".toml") continue;
    if (!it->is_regular_file(ec)) continue;
    out.first.push_back(p);
  }
  // Directory iteration has no defined order; sorting keeps the entry order the same between runs.
  std::sort(out.first.begin(), out.first.end());
  return out;
}

std::pair<std::vector<fs::path>, std::vector<std::string>> siterules_folder_list() {
  auto dir = siterules_folder_find();
  if (!dir) return {};
  const auto& move = siterules::siterules_folder_move();
  // The move ran once, for the data root of that moment; a report about
  // another root (only when the root changes within a process) says nothing
  // about this one.
  const bool applies = move && move->new_dir == *dir;
  return siterules::siterule_files_for(*dir, applies ? move : std::nullopt);
}

namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& p : v) s += (s.empty() ? "" : "；") + p;
  return s;
}

// Gives 0 when the probe returns an error, which is how text that is not TOML shows up in an
// entry.
uint8_t probe_format(std::string_view text) {
  auto p = rule_format_probe(text);
  return std::holds_alternative<uint8_t>(p) ? std::get<uint8_t>(p) : 0;
}

// Uses the caller's id because the text yielded no parsed rule to take one from. The format is
// still probed, so a format 1 text that fails to parse remains an old rule to convert.
SiteRuleEntry unreadable(std::string_view text, std::string_view id, bool is_user,
                         const std::optional<fs::path>& path, std::string error) {
  SiteRuleEntry e;
  e.id = std::string(id);
  e.path = path;
  e.problem = std::move(error);
  e.origin = is_user ? "user" : "builtin";
  e.format = probe_format(text);
  e.first_format = e.format == 1;
  return e;
}

}  // namespace

// `id` is the name the caller knows the rule by. It goes to validation and labels unreadable
// entries, while a parsed rule's entry takes the id written in the text.
SiteRuleEntry site_rule_entry_build(std::string_view text, std::string_view id, bool is_user,
                                    const std::optional<fs::path>& path) {
  auto probe = rule_format_probe(text);
  if (auto* err = std::get_if<std::string>(&probe)) return unreadable(text, id, is_user, path, *err);
  SiteRuleEntry e;
  e.origin = is_user ? "user" : "builtin";
  e.path = path;
  if (std::get<uint8_t>(probe) == 2) {
    auto parsed = site_rule_parse(text);
    if (auto* err = std::get_if<std::string>(&parsed)) return unreadable(text, id, is_user, path, *err);
    const auto& r = std::get<SiteRule>(parsed);
    auto problems = site_rule_validate(r, id, is_user, today_ymd());
    e.id = r.id;
    e.label = r.label;
    for (const auto& d : r.detect) e.types.push_back(d.type);
    e.hosts = r.match.hosts;
    if (!problems.empty()) e.problem = joined(problems);
    e.priority = r.priority;
    e.format = 2;
    return e;
  }
  auto parsed = rule_file_parse(text);
  if (auto* err = std::get_if<std::string>(&parsed)) return unreadable(text, id, is_user, path, *err);
  const auto& r = std::get<RuleFile>(parsed);
  std::vector<std::string> problems;
  // This line goes in first whatever validation finds, so a format 1 entry has a problem even when
  // its content is valid and cannot replace a built-in rule.
  problems.push_back(path ? "旧格式（第 1 版），现在不读；转成第 2 版：" + migrate_command_hint(*path)
                          : std::string("旧格式（第 1 版），现在不读"));
  for (auto& p : rule_file_validate(r, id, is_user, today_ymd())) problems.push_back(std::move(p));
  e.id = r.id;
  e.label = r.name;
  e.types = {r.type};
  e.hosts = r.match.hosts;
  e.problem = joined(problems);
  e.priority = r.priority;
  e.format = 1;
  e.first_format = true;
  return e;
}

// Entries come out as built-in rules, then listing messages, then files in the order given.
std::vector<SiteRuleEntry> site_rules_load(const std::vector<fs::path>& files,
                                           const std::vector<std::string>& messages) {
  std::vector<SiteRuleEntry> out;
  for (const auto& [id, text] : builtin_rule_table())
    out.push_back(site_rule_entry_build(text, id, false, std::nullopt));
  for (const auto& m : messages) {
    // Empty text probes as format 1, so the generic problem and the first_format flag it produces
    // are both overwritten below.
    auto e = site_rule_entry_build("", "", true, std::nullopt);
    e.problem = m;
    e.first_format = false;
    out.push_back(std::move(e));
  }
  for (const auto& f : files) {
    const std::string id = f.has_filename() ? file_stem_text(f) : std::string();
    auto text = rule_file_read(f);
    if (text.text) {
      out.push_back(site_rule_entry_build(*text.text, id, true, f));
    } else {
      auto e = site_rule_entry_build("", id, true, f);
      e.problem = text.error;
      e.first_format = false;
      out.push_back(std::move(e));
    }
  }
  // Ids are collected in a full pass first, because the built-in entries to be marked stand before
  // the user entries that replace them. A user rule with a problem is left out, so the built-in
  // one stays in effect.
  std::set<std::string> replacing;
  for (const auto& e : out)
    if (e.origin == "user" && e.format == 2 && !e.problem) replacing.insert(e.id);
  for (auto& e : out) {
    if (!replacing.count(e.id)) continue;
    if (e.origin == "builtin") {
      e.note = "被作家自己的同编号规则代替，不用";
    } else if (auto label = builtin_rule_label(e.id)) {
      e.note = fmt::format("已代替内置的同编号规则 {}（{}）", e.id, *label);
    } else {
      // A valid user rule whose id matches no built-in rule replaces nothing and carries no note.
      e.note.reset();
    }
  }
  return out;
}

}  // namespace varo::siterule
