/*
 * Sorts a `--style` / `--prompt` value into a name, an inline text or an archive id, looks web
 * presets up, and prints the local and web listings. Parsing reads at most a file or a stream; the
 * web lookups and listings go through `cloud_profiles_for`, which fetches the profiles anew on
 * every call. Because listing and lookup share that filter and its order, a number printed by the
 * one is the number `profile_pick` accepts, as long as the account's presets have not changed in
 * between.
 */
#include "cli/tools/web_presets.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <istream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "cli/commands/tasks_command.h"
#include "cli/prefs/prefs_cloud.h"
#include "core/error/error.h"
#include "core/export/cli_text.h"
#include "core/prefs/pref_store.h"
#include "core/text/redact.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

// Cuts before it pads, so long and short names fill the same width and the slugs after them line
// up.
std::string col24(const std::string& s) { return pad_display(truncate_display(s, 24), 24); }

// A number is the whole string: "12a" stops early and is none, and neither is "-1" or a value too
// large for the type. Those go on to be looked up as text.
std::optional<unsigned long long> as_number(const std::string& v) {
  unsigned long long n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

bool preset_looks_like_path(const std::string& v) {
  if (v.find_first_of("/\\") != std::string::npos) return true;
  size_t dot = v.rfind('.');
  if (dot == std::string::npos) return false;
  // Compared exactly, in lower case: "notes.md" is a path, while "notes.MD" and "v1.2" stay names.
  static const char* exts[] = {"typ", "css", "scss", "txt", "md", "json", "yaml", "yml", "html"};
  const std::string e = v.substr(dot + 1);
  return std::any_of(std::begin(exts), std::end(exts), [&](const char* x) { return e == x; });
}

// The order of the tests decides: "@" and "-" are taken before the path test, so "@a/b" is an
// archive id and not a file. Blankness is judged on trimmed text, but the text handed back keeps
// its whitespace.
PresetRef parse_preset_ref(const std::string& v, std::istream* in) {
  if (trim_ws(v).empty())
    throw Error("--style / --prompt 的值不能为空（预设名 / 文件路径 / `@存档` / `-` 从管道读）");
  // Indexing is valid here because a blank value has already thrown.
  if (v[0] == '@') {
    if (trim_ws(v.substr(1)).empty()) throw Error("`@` 后缺少存档 id（用 `@<id>` 引用以前在网页版存的预设）");
    return {PresetRef::Form::Archive, v.substr(1)};
  }
  if (v == "-") {
    if (!in) throw Error("从管道读取内容失败");
    std::string text((std::istreambuf_iterator<char>(*in)), {});
    if (in->bad()) throw Error("从管道读取内容失败");
    if (trim_ws(text).empty()) throw Error("从管道读到空内容（--style/--prompt -）");
    return {PresetRef::Form::Inline, text};
  }
  if (!preset_looks_like_path(v)) return {PresetRef::Form::Name, v};
  std::string text;
  // A read failure becomes the program's own error type, with the system's message wrapped in the
  // path as the user typed it.
  try {
    text = platform::read_file(exporting::expand_tilde(v));
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap("读取自定义文件失败：" + v);
  }
  if (trim_ws(text).empty()) throw Error("自定义文件为空：" + v);
  return {PresetRef::Form::Inline, text};
}

std::string preset_option_label(const std::string& slot) { return slot == "style" ? "--style" : "--prompt"; }
std::string preset_ref_prefix(const std::string& tool) { return tool == "translate" ? "@" : ""; }

std::vector<WebProfile> cloud_profiles_for(const std::string& tool, const std::string& slot) {
  std::vector<WebProfile> out;
  for (auto& p : cloud_profiles_fetch())
    if (p.tool == tool && p.slot == slot) out.push_back(std::move(p));
  return out;
}

// Expects `profiles` already filtered to the tool and slot; those two serve the messages here and
// select nothing.
WebProfile profile_pick(const std::vector<WebProfile>& profiles, const std::string& value, const std::string& tool,
                        const std::string& slot) {
  const std::string opt = preset_option_label(slot);
  if (profiles.empty())
    throw Error(fmt::format("{} 还没有云端配置（用 `{} list` 查看；在本机存一份用 `varo prefs new`）", tool, opt));
  // A numeric value is settled here and does not fall through to the text match: with 3 profiles
  // "2" gives index 1, and "2024" is out of range even if a preset has that name.
  if (auto n = as_number(value)) {
    if (*n >= 1 && *n <= profiles.size()) return profiles[*n - 1];
    throw Error(fmt::format("序号 {} 超出范围（共 {} 条，用 `{} list` 查看）", value, profiles.size(), opt));
  }
  // Three separate passes, so a key match late in the list beats a name match early in it, and a
  // name beats an id.
  for (const auto& p : profiles)
    if (p.key && *p.key == value) return p;
  for (const auto& p : profiles)
    if (p.name && *p.name == value) return p;
  for (const auto& p : profiles)
    if (p.id == value) return p;
  throw Error(fmt::format("没找到 {} 配置「{}」（用 `{} list` 查看可用 序号/名/slug）", tool, value, opt));
}

WebProfile profile_resolve(const std::string& value, const std::string& tool, const std::string& slot) {
  return profile_pick(cloud_profiles_for(tool, slot), value, tool, slot);
}

std::optional<std::string> profile_ref_resolve(const std::optional<std::string>& option, const std::string& tool) {
  if (!option) return std::nullopt;
  // Returning before the lookup spares a plain name the network request.
  if (!as_number(*option)) return option;
  WebProfile p = profile_resolve(*option, tool, "prompt");
  if (!p.key || p.key->empty()) throw Error(fmt::format("第 {} 条 {} 配置没有可引用的标识", *option, tool));
  return p.key;
}

std::string web_preset_by_name(const std::string& name, const std::string& tool, const std::string& slot) {
  return fetch_archived_preset(tool, slot, profile_resolve(name, tool, slot).id);
}

// Unreadable preferences give a warning and a count of 0 instead of an exception, so the caller
// can still go on to the web presets.
size_t local_presets_print(prefs::PrefKind kind, const std::string& option, const std::string& prefix,
                           std::ostream& out, std::ostream& err) {
  std::vector<prefs::Pref> saved;
  try {
    saved = prefs::prefs_list_saved(prefs::prefs_store_open(), kind).saved;
  } catch (const std::exception& e) {
    err << "\x1b[33m⚠\x1b[0m 读不了本机偏好，这次先当没有：" << e.what() << "\n";
    return 0;
  }
  if (saved.empty()) return 0;
  out << fmt::format("\n你存在本机的{}（当前账号下；按名找时最先找它们，按名或 slug 引用：`{} {}<名或 slug>`）：\n\n",
                     prefs::pref_kind_label(kind), option, prefix);
  for (const auto& p : saved) out << fmt::format("  · {}  slug: {}\n", col24(p.name), p.slug);
  out << "\n  \x1b[2m────────── 以上是本机的，没有序号 ──────────\x1b[0m\n";
  return saved.size();
}

void cloud_presets_print(const std::string& tool, const std::string& slot, const std::string& label,
                         std::ostream& out) {
  // Fetched before anything is written, so a failed fetch leaves no half-printed section.
  const auto profiles = cloud_profiles_for(tool, slot);
  if (profiles.empty()) {
    out << fmt::format("\n（{} 没有以前在网页版存的{}；在本机存一份用 `varo prefs new`）\n\n", tool, label);
    return;
  }
  out << fmt::format("\n{} 以前在网页版存的{}（云端；序号 / 名 / slug 任一引用）：\n\n", tool, label);
  // Counts from 1, matching the `*n - 1` index in `profile_pick`.
  size_t n = 0;
  for (const auto& p : profiles)
    out << fmt::format("  {:>2}. {}  slug: {}\n", ++n, col24(p.name ? *p.name : "(无名)"),
                       p.key && !p.key->empty() ? *p.key : "-");
  out << fmt::format("\n  用法: varo tools {} <输入> {} {}<序号|名|slug>\n\n", tool, preset_option_label(slot),
                     preset_ref_prefix(tool));
}

namespace {
// The error text goes through `redact_text` before it is shown.
void cloud_note(const std::string& label, const std::exception& e, std::ostream& err) {
  err << "\x1b[2m云端" << label << "未列出：" << redact_text(e.what()) << "\x1b[0m\n";
}
}  // namespace

int preset_list(const std::string& tool, const std::string& slot, const std::string& label, std::ostream& out,
                std::ostream& err, size_t listed_before) {
  const prefs::PrefKind kind = prefs::pref_kind_parse(tool);
  const size_t local = local_presets_print(kind, preset_option_label(slot), preset_ref_prefix(tool), out, err);
  try {
    cloud_presets_print(tool, slot, label, out);
  } catch (const std::exception& e) {
    // With nothing listed yet, the failure is the whole result and goes to the caller. With 2
    // local presets printed it shrinks to a note and the listing still returns 0.
    if (local + listed_before == 0) throw;
    // Flushed first so that the note follows the list when both streams end on one terminal.
    out.flush();
    cloud_note(label, e, err);
  }
  return 0;
}

void cloud_presets_print_or_note(const std::string& tool, const std::string& slot, const std::string& label,
                                 std::ostream& out, std::ostream& err) {
  try {
    cloud_presets_print(tool, slot, label, out);
  } catch (const std::exception& e) {
    out.flush();
    cloud_note(label, e, err);
  }
}

}  // namespace varo::cli
