// The Zotero records an import reads (one row of Zotero's items table with
// what hangs on it, the libraries, a planned entry with its children) and
// the identity texts that tie an imported item to its Zotero origin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/records/json_box.h"

namespace varo::items {

struct ZoteroAttachmentRow {
  std::optional<std::string> content_type, charset, path;
};

// Zotero's attachment link modes.
enum ZoteroLinkMode : int64_t {
  kImportedFile = 0,
  kImportedUrl = 1,
  kLinkedFile = 2,
  kLinkedUrl = 3,
  kEmbeddedImage = 4,
};

struct ZoteroCreator {
  std::string creator_type, first_name, last_name;
  bool single_field = false;
};
struct ZoteroTag {
  std::string name;
  bool automatic = false;
};

struct ZoteroItemRow {
  int64_t item_id = 0;
  int64_t library_id = 0;
  std::string key;
  std::string type_name;
  int64_t version = 0;
  std::string date_added, date_modified;
  std::optional<int64_t> parent_item_id;
  std::map<std::string, std::string> fields;
  std::vector<ZoteroCreator> creators;
  std::vector<ZoteroTag> tags;
  std::vector<int64_t> collections;
  std::map<std::string, std::vector<std::string>> relations;
  std::optional<ZoteroAttachmentRow> attachment;  // exactly for attachments
  int64_t link_mode = 0;
  std::optional<std::string> note;
  records::OptionalJson annotation;  // the annotation row's columns
  records::OptionalJson retraction;  // the retraction row's columns
};

struct ZoteroLibrary {
  bool group = false;
  int64_t group_id = 0;
  std::string name;
};
using ZoteroLibraries = std::map<int64_t, ZoteroLibrary>;

// One future library entry: its own item and the children that travel in it.
struct ZoteroPlanEntry {
  const ZoteroItemRow* item = nullptr;
  std::vector<const ZoteroItemRow*> attachments;
  std::vector<const ZoteroItemRow*> notes;
};

enum class ZoteroRecordKind : uint8_t { Item = 0, Attachment = 1, Note = 2, Annotation = 3 };
ZoteroRecordKind note_kind_of(const ZoteroItemRow& row);
const char* zotero_record_kind_name(ZoteroRecordKind k);

// "u" for the user library, "g<group id>" for a group.
std::string zotero_library_key(const ZoteroLibrary& lib);
// The library's key when it is known, else "lib<id>".
std::string zotero_library_label(const ZoteroLibraries& libs, int64_t library_id);
// "imported_file" … "embedded_image", other modes as their number.
std::string zotero_link_mode_name(int64_t mode);
// A web snapshot: imported from a URL as text/html.
bool zotero_is_snapshot(const ZoteroItemRow& row);

// "<library>[-<source>]/<key>" from a record's "zotero" object; none when
// library or key is missing or not text.
std::optional<std::string> zotero_identity(const nlohmann::json& record);

// Calls back for every readable, parseable file named exactly item.json
// below `folder`, depth first, never entering links; unreadable folders and
// files are skipped.
void item_json_walk(const std::filesystem::path& folder,
                    const std::function<void(const std::filesystem::path&, const nlohmann::json&)>& each);

}  // namespace varo::items
