/*
 * Holds the fixed table of preference kinds and their built-in entries, and checks the names of
 * new saved preferences against them. The enum value of a kind indexes the key and label table and
 * also separates the processing kinds from the export kinds. The name check compares against the
 * handles of the same kind, which are the built-in names and slugs plus some extra aliases.
 * Refused input is thrown as a preference error.
 */
#include "core/prefs/pref_kinds.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/assets/palettes.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_text.h"

namespace varo::prefs {

namespace {

struct KindRow {
  std::string_view key, label;
};
// Rows are indexed by the enum's numeric value with no bounds check, so their order must match
// PrefKind: Hotwords is 3 and picks the fourth row.
constexpr KindRow kRows[] = {{"translate", "翻译方向"}, {"improve", "提示词"},  {"summarize", "摘要"},
                             {"hotwords", "热词表"},    {"md2pdf", "排版 PDF"}, {"md2epub", "电子书"},
                             {"md2html", "网页"},       {"md2wechat", "公众号"}};

// Relies on the export kinds being numbered last, from Md2pdf = 4; a processing kind added after
// them would be taken for an export.
bool is_export(PrefKind k) { return static_cast<int>(k) >= 4; }

}  // namespace

const std::vector<PrefKind>& pref_kinds() {
  static const std::vector<PrefKind> v = {PrefKind::Translate, PrefKind::Improve,  PrefKind::Summarize,
                                          PrefKind::Hotwords,  PrefKind::Md2pdf,   PrefKind::Md2epub,
                                          PrefKind::Md2html,   PrefKind::Md2wechat};
  return v;
}

std::string_view pref_kind_key(PrefKind k) { return kRows[static_cast<int>(k)].key; }
std::string_view pref_kind_label(PrefKind k) { return kRows[static_cast<int>(k)].label; }
std::string_view pref_kind_group(PrefKind k) { return is_export(k) ? "导出" : "加工"; }

PrefKind pref_kind_parse(std::string_view text) {
  std::string t = trim_unicode(text);
  // Keys match exactly once the text is trimmed: " md2pdf " is found, "MD2PDF" is not.
  for (auto k : pref_kinds())
    if (pref_kind_key(k) == t) return k;
  std::string keys;
  for (auto k : pref_kinds()) keys += (keys.empty() ? "" : " / ") + std::string(pref_kind_key(k));
  throw pref_error(kBadInput, fmt::format("不认识的偏好类别「{}」；可用：{}", t, keys));
}

std::vector<BuiltinPref> prefs_builtins(PrefKind k) {
  switch (k) {
    case PrefKind::Translate:
      return {{"直译", "literal", "贴着原文译：句子结构和用词尽量跟原文一一对应，不增不减，术语照原样。"},
              {"意译", "idiomatic",
               "按中文的说法重写：意思忠实，语序和用词随中文习惯，读起来像原本就用中文写的。"},
              {"学术", "academic",
               "学术文体：术语统一、表述严谨，保留引文、公式和编号，首次出现的术语在括号里附原文。"}};
    case PrefKind::Improve:
      return {{"中文写作大师（错别字 / 语法 / 事实核查）", "writing_master", std::nullopt},
              {"录音稿优化（保留细节、第一人称）", "subtitle_to_article", std::nullopt},
              {"字幕优化（保留时间戳 + 加标点 + 合并短句）", "subtitle_polish", std::nullopt},
              {"会议纪要整理", "meeting_notes", std::nullopt},
              {"去 AI 味（口语化改写）", "ai_flavor_check", std::nullopt}};
    case PrefKind::Summarize:
      return {{"通用·简要", "summarize_general_concise", std::nullopt},
              {"通用·详细", "summarize_general_detailed", std::nullopt},
              {"学术·简要", "summarize_academic_concise", std::nullopt},
              {"学术·详细", "summarize_academic_detailed", std::nullopt}};
    case PrefKind::Hotwords:
      return {};
    default: {
      // One per colour palette; the content names the palette, which each
      // exporter turns into its own style.
      std::vector<BuiltinPref> v;
      // Doubled braces are format escapes, so a slug of ocean gives {"theme": "ocean"} for
      // Md2wechat, a JSON object as pref_content_check requires of that kind.
      for (const auto& p : palettes())
        v.push_back({p.name, p.slug,
                     k == PrefKind::Md2wechat ? fmt::format("{{\"theme\": \"{}\"}}\n", p.slug)
                                              : fmt::format("配色：{}（{}）\n", p.name, p.description)});
      return v;
    }
  }
}

// Returns a copy, since the list is built afresh on each call. It looks at names and slugs alone,
// not at the palette aliases and improve_ forms that prefs_builtin_handles adds.
std::optional<BuiltinPref> builtin_find(PrefKind k, std::string_view handle) {
  for (auto& b : prefs_builtins(k))
    if (b.name == handle || b.slug == handle) return b;
  return std::nullopt;
}

std::vector<std::string> prefs_builtin_handles(PrefKind k) {
  std::vector<std::string> v;
  for (const auto& b : prefs_builtins(k)) {
    v.push_back(b.name);
    v.push_back(b.slug);
  }
  if (is_export(k))
    for (const auto& p : palettes())
      for (const auto& a : p.aliases) v.push_back(a);
  // These repeat the slugs in prefs_builtins: a new Improve entry needs its slug here too, or its
  // improve_ form stays free for saved names.
  if (k == PrefKind::Improve)
    for (const char* n :
         {"writing_master", "subtitle_to_article", "subtitle_polish", "meeting_notes", "ai_flavor_check"})
      v.push_back(std::string("improve_") + n);
  return v;
}

bool name_looks_like_path(std::string_view text) {
  if (text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos) return true;
  size_t dot = text.rfind('.');
  // A leading dot does not start an extension, and a later dot counts only before a listed
  // extension: notes.md looks like a path, v1.2 does not.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = text.substr(dot + 1);
  for (const char* e : {"typ", "css", "scss", "txt", "md", "json", "yaml", "yml", "html"})
    if (ext == e) return true;
  return false;
}

std::string name_nonempty_check(PrefKind k, std::string_view raw) {
  std::string name = trim_unicode(raw);
  if (name.empty()) throw pref_error(kBadInput, "名字不能为空");
  // Counts characters, not bytes, so a name of 40 common Chinese characters passes though it takes
  // 120 bytes in UTF-8.
  size_t n = char_count(name);
  if (n > 40) throw pref_error(kBadInput, fmt::format("名字最多 {} 个字（现在 {} 个）", 40, n));
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw pref_error(kBadInput,
                     fmt::format("名字不能是纯数字「{}」（纯数字用来按序号引用以前在网页版存的配置）", name));
  std::string lower = lower_unicode(name);
  if (lower == "list" || lower == "new" || lower == "default")
    throw pref_error(kBadInput,
                     fmt::format("「{}」不能当名字（{} 在命令行里另有用处）", name, "list / new / default"));
  if (name[0] == '@' || name == "-" || name_looks_like_path(name))
    throw pref_error(kBadInput,
                     fmt::format("「{}」在命令行里会被当成文件路径或别的写法，按名引用不到；换个名字（别以 @ "
                                 "开头、别带 / 或文件扩展名）",
                                 name));
  // Both sides are lower-cased, so Literal clashes with the built-in slug literal under Translate.
  // Handles of other kinds are not consulted.
  for (const auto& h : prefs_builtin_handles(k))
    if (lower_unicode(h) == lower)
      throw pref_error(kBuiltinName, fmt::format("「{}」和{}的内置项同名，按名引用时会分不清；换个名字", name,
                                                 pref_kind_label(k)));
  return name;
}

}  // namespace varo::prefs
