// The item record file (`item.json`) as a typed value. JSON stays at the
// file's edge: the file is read into an `ItemRecord` and written from one.
// Members the record does not know, and known members whose value has a
// shape other than the typed one, are kept as read in `extra`, so a record
// read and written back is the same text, key for key and number for number.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/records/record_file.h"

namespace varo::items {

// The record's `ids`: the work's identifiers outside its CSL variables.
struct ItemIds {
  std::optional<std::string> doi;
  std::optional<std::string> arxiv;
  std::optional<std::vector<std::string>> isbn;
  nlohmann::json extra = nlohmann::json::object();  // other members, as read

  bool operator==(const ItemIds&) const = default;
};

// One of `tags`: its text and any other members (Zotero's "type") as read.
struct ItemTag {
  std::string tag;
  nlohmann::json extra = nlohmann::json::object();

  bool operator==(const ItemTag&) const = default;
};

struct ItemRecord {
  std::optional<std::string> schema;
  std::optional<std::string> id;  // the item key
  std::optional<std::string> type;
  std::optional<nlohmann::json> csl;  // the CSL variables, an object
  std::optional<ItemIds> ids;
  std::optional<std::vector<std::string>> collections;
  std::optional<std::vector<ItemTag>> tags;
  std::optional<std::string> added;
  std::optional<std::string> modified;
  std::optional<nlohmann::json> relations;   // an object
  std::optional<nlohmann::json> provenance;  // an object
  std::optional<nlohmann::json> zotero;      // an object
  // Every other member, and a known member of another shape than the above.
  nlohmann::json extra = nlohmann::json::object();

  bool operator==(const ItemRecord&) const = default;

  // csl[key] when it is a text.
  std::optional<std::string> csl_text(const std::string& key) const;
  // A member of extra, or null.
  const nlohmann::json* extra_member(const std::string& key) const;
};

// A JSON object as a record; a value that is not an object gives an empty
// record.
ItemRecord item_record_from_json(const nlohmann::json& value);
// The JSON object of a record: the typed members and `extra`, keys sorted.
nlohmann::json item_record_to_json(const ItemRecord& record);

struct ItemRecordRead {
  records::RecordState state = records::RecordState::Missing;
  ItemRecord record;    // read when Ok, empty otherwise
  std::string problem;  // why not, when Unreadable or Corrupt

  bool ok() const { return state == records::RecordState::Ok; }
};

// Reads a record file: ok, missing, unreadable or corrupt (not JSON, or not
// a JSON object), as `records::record_file_read` tells them apart.
ItemRecordRead item_record_read(const std::filesystem::path& path);

// The record's text as the library writes it: two-space indents, keys in
// byte order, a closing line feed. No checks; the library's writer checks.
std::string item_record_text(const ItemRecord& record);

}  // namespace varo::items
