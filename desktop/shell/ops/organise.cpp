/*
 * Turns the JSON answer of an organising run into rows, matches them to the items that were asked
 * for, and words the outcome. The parsed rows go to the split, whose index lists then feed the
 * failure text and the done notice, so the same item vector must be passed at each stage. The
 * remaining functions build single messages from their arguments and keep no state.
 */
#include "desktop/shell/ops/organise.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "desktop/document/reader_places.h"
#include "desktop/shell/view/small_views.h"

namespace varo_desktop::shell::ops {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// them apart.
std::string text_of(const nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<ItemRow> item_rows_read(const std::string& json) {
  // With exceptions turned off, malformed text parses to a discarded value, which is not an object
  // and so ends in the same throw as a wrong shape.
  auto v = nlohmann::json::parse(json, nullptr, false);
  if (!v.is_object() || !v.contains("results") || !v["results"].is_array())
    throw std::runtime_error("整理的答复里没有逐项结果");
  std::vector<ItemRow> rows;
  for (const auto& r : v["results"]) {
    // A skipped entry leaves its item without a row, and the split then counts that item as
    // failed.
    if (!r.is_object()) continue;
    ItemRow row;
    row.doc = text_of(r, "doc");
    row.ok = r.value("ok", false);
    // The error may be an object with a message or a bare string; with neither, `why` stays empty
    // and the split puts in its general reason.
    if (auto e = r.find("error"); e != r.end()) {
      if (e->is_object())
        row.why = text_of(*e, "message");
      else if (e->is_string())
        row.why = e->get<std::string>();
    }
    if (auto t = r.find("to"); t != r.end() && t->is_string()) row.to = t->get<std::string>();
    rows.push_back(std::move(row));
  }
  return rows;
}

Split item_rows_split(const std::vector<Item>& items, const std::vector<ItemRow>& rows, bool is_move) {
  Split s;
  for (size_t i = 0; i < items.size(); ++i) {
    const ItemRow* row = nullptr;
    // The search does not stop at the first match, so of two rows for one document the later one
    // counts.
    for (const auto& r : rows)
      if (document::same_doc_path(r.doc, items[i].path)) row = &r;
    if (!row || !row->ok) {
      s.failed.push_back(i);
      s.reasons.push_back(row && !row->why.empty() ? row->why : "没有做成");
      continue;
    }
    // Checked after the refusal test, so a refused row is reported even if it names the item's own
    // path.
    if (is_move && row->to && document::same_doc_path(*row->to, items[i].path)) continue;
    s.done.push_back(i);
  }
  return s;
}

std::string failure_list_text(const std::vector<Item>& items, const Split& s) {
  std::vector<view::NamedFailure> failures;
  // `k` runs over the failures, while failed[k] is the index into the items; this needs failed and
  // reasons to be equally long, as the split keeps them.
  for (size_t k = 0; k < s.failed.size(); ++k) failures.emplace_back(items[s.failed[k]].title, s.reasons[k]);
  return view::failure_summary_text(failures);
}

std::string done_notice(const std::string& place, const std::vector<Item>& items,
                        const std::vector<size_t>& done) {
  if (done.size() == 1) return place + "：" + items[done[0]].title;
  return place + " " + std::to_string(done.size()) + " 份素材";
}

std::string place_text(bool trash, const std::optional<std::string>& target) {
  if (trash) return "已移到回收站";
  // No target and an empty one both mean the top of the library.
  if (!target || target->empty()) return "已移到库的最上层";
  return "已移到「" + *target + "」";
}

std::string run_failed_text(const std::string& message, size_t items) {
  if (items < 2) return message;
  return message + "（有几项可能已经动过了，列表已重新读）";
}

std::string folder_renamed_text(const std::string& name) { return "已重命名为「" + name + "」"; }

std::string run_failed_diagnostic(const std::string& message) { return "整理没成功：" + message + "\n"; }

std::string version_trashed_text(const std::string& label) { return "「" + label + "」已移到回收站"; }

std::string version_trash_failed_text(const std::string& message) { return "未能移到回收站：" + message; }

std::string version_trash_diagnostic(const std::string& error) {
  return "旁件没能移到回收站：" + error + "\n";
}

}  // namespace varo_desktop::shell::ops
