// The answers of the library's organising operations (moving materials to
// the recycle bin or into a folder, folder renames and removals) as the
// operations dialog reports them: which items were done, which were
// refused and why, and the notice and error texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::shell::ops {

// One row of the "results" record of `library trash` or `library move`.
struct ItemRow {
  std::string doc;
  bool ok = false;
  std::string why;                // the refusal's message
  std::optional<std::string> to;  // a move's new body path
};
// Throws std::runtime_error when the answer is not a results record.
std::vector<ItemRow> item_rows_read(const std::string& json);

struct Item {
  std::string path, title;
};
struct Split {
  std::vector<size_t> done, failed;  // indexes into the items
  std::vector<std::string> reasons;  // one per failed item
};
// Walks the items with their rows (paths compared component by component).
// A move that reports the item's own path again counts neither as done nor
// as failed: it was in that folder already. An item without a row failed.
Split item_rows_split(const std::vector<Item>& items, const std::vector<ItemRow>& rows, bool is_move);

// The dialog's error for refused items: the one message, or a line
// "「title」：message" per item.
std::string failure_list_text(const std::vector<Item>& items, const Split& s);
// The notice for what was done: "{place}：{title}" for one item, "{place}
// {n} 份素材" for several.
std::string done_notice(const std::string& place, const std::vector<Item>& items,
                        const std::vector<size_t>& done);
// "已移到回收站", "已移到库的最上层" or "已移到「folder」".
std::string place_text(bool trash, const std::optional<std::string>& target);
// A failed run: with two or more items some may already have moved, and the
// list is read again.
std::string run_failed_text(const std::string& message, size_t items);
// "已重命名为「name」".
std::string folder_renamed_text(const std::string& name);
// The diagnostic line of a failed run, for standard error.
std::string run_failed_diagnostic(const std::string& message);

// One version of a material moved to the recycle bin: "「label」已移到回收站";
// a failed run: "未能移到回收站：message" for the user and the diagnostic line.
std::string version_trashed_text(const std::string& label);
std::string version_trash_failed_text(const std::string& message);
std::string version_trash_diagnostic(const std::string& error);

}  // namespace varo_desktop::shell::ops
