/*
 * Turns the JSON result of a reconversion into short Chinese notes for the user. Members are read
 * through one tolerant reader, so a missing or wrongly typed member counts as absent instead of
 * throwing. Known reason codes select fixed sentences, while free text from the program goes only
 * to the diagnostic sink, or to standard error when no sink is given.
 */
#include "desktop/cli/reconvert_notes.h"

#include <nlohmann/json.hpp>

#include <iostream>

#include "desktop/cli/run_error.h"

using json = nlohmann::json;

namespace varo_desktop::cli {
namespace {

// With non_empty set, "" counts as absent too; without it, an empty string is returned as a value.
std::optional<std::string> text_member(const json& v, const std::string& key, bool non_empty = false) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  std::string s = it->get<std::string>();
  if (non_empty && s.empty()) return std::nullopt;
  return s;
}

void emit(const DiagnosticSink& diag, const std::string& line) {
  if (diag) {
    diag(line);
  } else {
    std::cerr << line << '\n';
  }
}

// The last component of a path text ("" for a root); the text came from
// parsed JSON, so it is valid UTF-8 already.
std::string last_component(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are already gone, so "///" arrives here as "/" and gives "", while "/lib/a
  // b/" goes on to give "a b".
  if (path == "/" || path == "." || path == "..") return "";
  auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name == ".." ? "" : name;
}

}  // namespace

std::string reconvert_note_message(const json& result, const DiagnosticSink& diag) {
  if (auto r = text_member(result, "note_reason")) {
    if (*r == "trash_failed") return "新结果与旧稿相同，多出的那份没能移到回收站，可自行删除";
    if (*r == "incomplete") return "新结果不完整或文字很少，因此没有换下旧稿";
    if (*r == "modified") return "旧稿导入后改过，或判断不出是否改过，因此没有覆盖";
  }
  // Reached with no reason or an unlisted one: the note is logged and the user gets no text.
  if (auto n = text_member(result, "note")) emit(diag, "重新转换另存了一份：" + *n);
  return "";
}

bool answer_has_reason(const json& result) { return text_member(result, "reason", true).has_value(); }

std::string reconvert_error_message(const json& result, const std::string& free_member,
                                    const DiagnosticSink& diag) {
  if (auto r = text_member(result, "reason", true)) {
    // Tested before the shared code table, so this wording wins for not_found.
    if (*r == "not_found") return "原件已不在，库里也没有副本，无法重新转换";
    if (auto m = cli_error_message(*r, 3)) return m->text;
    return "没有转出新结果，旧稿没动";
  }
  // The free text is logged only when there is no usable reason; a known or unknown code returns
  // above without it.
  if (auto e = text_member(result, free_member)) emit(diag, "重新转换没做成：" + *e);
  return "这份这次没能重新转换，旧稿没动，请稍后再试";
}

std::vector<std::string> reconvert_extra_notes(const json& result) {
  std::vector<std::string> notes;
  if (text_member(result, "item_error", true))
    notes.push_back("条目信息里的标题、语言没能跟着新正文更新（你填的都没动）");
  if (auto l = text_member(result, "leftover", true))
    notes.push_back("新结果剩下的文件夹「" + last_component(*l) + "」没能移到回收站，可自行删除");
  return notes;
}

std::optional<PartlyReplaced> partly_replaced_read(const json& result) {
  auto r = text_member(result, "reason");
  if (!r || *r != "partly_replaced") return std::nullopt;
  PartlyReplaced p;
  p.text = "新稿已换上，原来那份留在『重新转换前的旧稿』里。";
  auto notes = reconvert_extra_notes(result);
  // The separator goes between notes only, so a single note follows the opening sentence directly.
  for (size_t i = 0; i < notes.size(); ++i) p.text += (i ? "；" : "") + notes[i];
  // The full path is kept as received, whereas the text names just its last component.
  if (auto l = text_member(result, "leftover", true)) p.leftover = std::filesystem::path(*l);
  return p;
}

}  // namespace varo_desktop::cli
