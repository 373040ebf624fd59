// The Zotero notes and attachments an import recorded in an item record's
// "zotero" object, read back into typed entries for the item views.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/records/json_box.h"

namespace varo::items {

struct ZoteroNoteEntry {
  std::string key;
  std::optional<std::string> md, html;  // the note as Markdown, as Zotero's HTML
  std::optional<std::string> attachment, attachment_title;
  bool operator==(const ZoteroNoteEntry&) const = default;
};

struct ZoteroAttachmentEntry {
  std::string key;
  std::optional<std::string> kind;  // "attachment" or "snapshot"
  // The file state: at most one of these is set.
  std::optional<std::string> file, file_ref, file_pending, file_missing;
  records::OptionalJson snapshot;
  bool operator==(const ZoteroAttachmentEntry&) const = default;
};

using ItemZoteroEntry = std::variant<ZoteroNoteEntry, ZoteroAttachmentEntry>;

// An element of "notes" or "attachments": an object with a non-empty text
// "key" whose known members have their types; none otherwise.
std::optional<ZoteroNoteEntry> zotero_note_entry_parse(const nlohmann::json& element);
std::optional<ZoteroAttachmentEntry> zotero_attachment_entry_parse(const nlohmann::json& element);

// The notes in list order, then the attachments in list order; elements
// that do not parse are passed over. Empty without a "zotero" object.
std::vector<ItemZoteroEntry> item_zotero_entries_read(const nlohmann::json& record);

}  // namespace varo::items
