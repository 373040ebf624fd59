// The eight kinds of saved preference, their built-in entries and the rule
// a saved preference's name must meet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::prefs {

enum class PrefKind : uint8_t {
  Translate = 0,
  Improve = 1,
  Summarize = 2,
  Hotwords = 3,
  Md2pdf = 4,
  Md2epub = 5,
  Md2html = 6,
  Md2wechat = 7,
};
inline constexpr int kPrefKindCount = 8;

const std::vector<PrefKind>& pref_kinds();
std::string_view pref_kind_key(PrefKind k);
std::string_view pref_kind_label(PrefKind k);
// "加工" for translate to hotwords, "导出" for the export kinds.
std::string_view pref_kind_group(PrefKind k);
// Trimmed text matched against the eight keys; else a preference error
// "不认识的偏好类别「{}」；可用：{}".
PrefKind pref_kind_parse(std::string_view text);

// A built-in preference: name (display label), slug (the key it is referred
// to by) and content (none for prompts that live on the server).
struct BuiltinPref {
  std::string name;
  std::string slug;
  std::optional<std::string> content;
};
std::vector<BuiltinPref> prefs_builtins(PrefKind k);
// The built-in whose name or slug equals the handle.
std::optional<BuiltinPref> builtin_find(PrefKind k, std::string_view handle);
// Every name a saved preference of the kind must not repeat (labels, keys,
// palette aliases, "improve_" keys).
std::vector<std::string> prefs_builtin_handles(PrefKind k);

// The name rule: returns the trimmed name or throws a preference error
// (code 6 for an invalid or reserved name, code 0 for a built-in's name).
std::string name_nonempty_check(PrefKind k, std::string_view name);
bool name_looks_like_path(std::string_view text);

}  // namespace varo::prefs
