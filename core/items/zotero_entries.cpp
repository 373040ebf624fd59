/*
 * Reads the "zotero" object of an item record into typed note and attachment entries.
 * item_zotero_entries_read finds the two lists and passes each element to its parser, which
 * requires a key and then checks the known members. A bad element costs that entry alone, and a
 * missing or mistyped list counts as empty, so no shape of record makes the reading fail as a
 * whole.
 */
#include "core/items/zotero_entries.h"

#include <nlohmann/json.hpp>

namespace varo::items {

namespace {

using json = nlohmann::json;

// False when the member is present with another type than text.
bool text_member(const json& o, const char* name, std::optional<std::string>& out) {
  auto it = o.find(name);
  // A null member counts as absent and leaves out untouched.
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<std::string> key_of(const json& element) {
  if (!element.is_object()) return std::nullopt;
  auto it = element.find("key");
  // The type test must come first, because get_ref throws on a value that is not a string.
  if (it == element.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  return it->get<std::string>();
}

const json* list_of(const json& zotero, const char* name) {
  auto it = zotero.find(name);
  if (it == zotero.end() || !it->is_array()) return nullptr;
  // Points into the caller's record without copying, so it is valid only while that record lives
  // unchanged.
  return &*it;
}

}  // namespace

std::optional<ZoteroNoteEntry> zotero_note_entry_parse(const json& element) {
  auto key = key_of(element);
  if (!key) return std::nullopt;
  ZoteroNoteEntry e;
  e.key = *key;
  // One mistyped member rejects the whole note; members not named here are ignored.
  if (!text_member(element, "md", e.md) || !text_member(element, "html", e.html) ||
      !text_member(element, "attachment", e.attachment) ||
      !text_member(element, "attachment_title", e.attachment_title))
    return std::nullopt;
  return e;
}

std::optional<ZoteroAttachmentEntry> zotero_attachment_entry_parse(const json& element) {
  auto key = key_of(element);
  if (!key) return std::nullopt;
  ZoteroAttachmentEntry e;
  e.key = *key;
  if (!text_member(element, "kind", e.kind) || !text_member(element, "file", e.file) ||
      !text_member(element, "file_ref", e.file_ref) ||
      !text_member(element, "file_pending", e.file_pending) ||
      !text_member(element, "file_missing", e.file_missing))
    return std::nullopt;
  auto snap = element.find("snapshot");
  // Absent or null leaves snapshot unset; any other non-object rejects the attachment.
  if (snap != element.end() && !snap->is_null()) {
    if (!snap->is_object()) return std::nullopt;
    e.snapshot = *snap;
  }
  return e;
}

std::vector<ItemZoteroEntry> item_zotero_entries_read(const json& record) {
  std::vector<ItemZoteroEntry> out;
  if (!record.is_object()) return out;
  auto z = record.find("zotero");
  if (z == record.end() || !z->is_object()) return out;
  // Notes are read first whatever the member order in the record, which fixes the result order.
  if (const json* notes = list_of(*z, "notes"))
    for (const auto& n : *notes)
      if (auto e = zotero_note_entry_parse(n)) out.emplace_back(std::move(*e));
  if (const json* atts = list_of(*z, "attachments"))
    for (const auto& a : *atts)
      if (auto e = zotero_attachment_entry_parse(a)) out.emplace_back(std::move(*e));
  return out;
}

}  // namespace varo::items
