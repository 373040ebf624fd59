// Row readers of the index's batch walks (items and pending bodies by
// `seq`) and of Zotero database values read as text. A column of another
// type than expected stops the walk with the database's type error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/library/index/db.h"

namespace varo::library {

// SELECT seq, rel, has_body, item_mtime_ns, item_size, item_placeholder FROM items …
struct ItemBatchRow {
  int64_t seq = 0;
  std::string rel;
  bool has_body = false;
  std::optional<int64_t> item_mtime_ns, item_size;
  // The item record is on this computer: fingerprinted and not a cloud
  // placeholder (reading one would fetch it).
  bool has_item_record = false;
  bool operator==(const ItemBatchRow&) const = default;
};
ItemBatchRow item_batch_row_read(const Stmt& st);

// SELECT p.seq, i.rel, i.title, i.mtime_ns, i.size FROM body_pending p JOIN items i …
struct PendingBodyRow {
  int64_t seq = 0;
  std::string rel;
  std::optional<std::string> title;
  int64_t mtime_ns = 0, size = 0;
  bool operator==(const PendingBodyRow&) const = default;
};
PendingBodyRow pending_body_row_read(const Stmt& st);

// A value of Zotero's database as text: NULL none, integers in decimal,
// reals in their shortest form, text and blobs as UTF-8 (invalid bytes
// replaced).
std::optional<std::string> zotero_value_text(const Stmt& st, int col);

}  // namespace varo::library
