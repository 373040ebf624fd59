/*
 * Classifies and names Zotero records, and finds item records on disk. The naming functions are
 * pure: they turn a row, a library or a link mode into a short text. zotero_library_label builds
 * on zotero_library_key and has its own form for an id missing from the map. zotero_identity joins
 * such texts out of a record's JSON, while item_json_walk hands parsed records to a callback one
 * at a time.
 */
#include "core/items/zotero_item.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "libs/platform/files.h"

namespace varo::items {

namespace fs = std::filesystem;

// The first match wins, so a row with attachment data is an Attachment even if it also has an
// annotation or the type name "note".
ZoteroRecordKind note_kind_of(const ZoteroItemRow& row) {
  if (row.attachment) return ZoteroRecordKind::Attachment;
  if (row.annotation) return ZoteroRecordKind::Annotation;
  if (row.type_name == "note") return ZoteroRecordKind::Note;
  return ZoteroRecordKind::Item;
}

const char* zotero_record_kind_name(ZoteroRecordKind k) {
  switch (k) {
    case ZoteroRecordKind::Attachment:
      return "attachment";
    case ZoteroRecordKind::Note:
      return "note";
    case ZoteroRecordKind::Annotation:
      return "annotation";
    default:
      return "item";
  }
}

std::string zotero_library_key(const ZoteroLibrary& lib) {
  return lib.group ? "g" + std::to_string(lib.group_id) : "u";
}

std::string zotero_library_label(const ZoteroLibraries& libs, int64_t library_id) {
  auto it = libs.find(library_id);
  if (it != libs.end()) return zotero_library_key(it->second);
  return "lib" + std::to_string(library_id);
}

std::string zotero_link_mode_name(int64_t mode) {
  static const char* names[] = {"imported_file", "imported_url", "linked_file", "linked_url",
                                "embedded_image"};
  if (mode >= 0 && mode <= 4) return names[mode];
  return std::to_string(mode);
}

bool zotero_is_snapshot(const ZoteroItemRow& row) {
  return row.attachment && row.link_mode == kImportedUrl && row.attachment->content_type == "text/html";
}

std::optional<std::string> zotero_identity(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  auto z = record.find("zotero");
  if (z == record.end() || !z->is_object()) return std::nullopt;
  auto lib = z->find("library"), key = z->find("key"), src = z->find("source");
  if (lib == z->end() || !lib->is_string() || key == z->end() || !key->is_string()) return std::nullopt;
  std::string out = lib->get<std::string>();
  // The source is optional: library "g42", source "s1" and key "K" give "g42-s1/K"; without a
  // source the result is "g42/K".
  if (src != z->end() && src->is_string()) out += "-" + src->get<std::string>();
  return out + "/" + key->get<std::string>();
}

void item_json_walk(const fs::path& folder,
                    const std::function<void(const fs::path&, const nlohmann::json&)>& each) {
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // An error part way through a listing drops the whole folder, including the entries already
    // read.
    if (ec) continue;
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    std::vector<fs::path> subfolders;
    for (const auto& e : entries) {
      std::error_code sec;
      // symlink_status does not follow links, so a linked folder counts as neither directory nor
      // regular file and cannot lead the walk into a cycle.
      auto st = e.symlink_status(sec);
      if (sec) continue;
      if (st.type() == fs::file_type::directory) {
        subfolders.push_back(e.path());
      } else if (st.type() == fs::file_type::regular && e.path().filename() == "item.json") {
        // The try covers the callback too: an exception from `each` ends that record only, and the
        // walk goes on.
        try {
          auto j = nlohmann::json::parse(platform::read_file(e.path()));
          each(e.path(), j);
        } catch (...) {
          // Unreadable or broken records are skipped.
        }
      }
    }
    // Pushed in reverse, so sub-folders are walked in name order.
    stack.insert(stack.end(), subfolders.rbegin(), subfolders.rend());
  }
}

}  // namespace varo::items
