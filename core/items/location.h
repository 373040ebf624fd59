// Where an item's record and body are, from any path a user gives: the item
// folder, its `item.json`, a sidecar record "<stem>.item.json" or the body.
// Reads the file system only; symbolic links are refused, never followed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/error/error.h"

namespace varo::items {

struct ItemLocation {
  std::filesystem::path record;               // may not exist yet
  std::string docs_rel;                       // position below the nearest `docs`, "/"-joined
  std::optional<std::filesystem::path> body;  // present only when the file exists
};

// Throws varo::Error with the messages users see.
ItemLocation item_store_locate(const std::filesystem::path& given);
ItemLocation item_body_path(std::filesystem::path record, std::optional<std::filesystem::path> body);

std::optional<std::filesystem::path> body_path_of_record(const std::filesystem::path& record);
std::filesystem::path record_path_of_body(const std::filesystem::path& body);
bool body_in_own_folder(const std::filesystem::path& body);
// Metadata can be read (links followed).
bool path_exists(const std::filesystem::path& p);

// The value, or the shared error carrying `message` when there is none.
template <class T>
T option_context(std::optional<T> value, std::string message) {
  if (!value) throw Error(std::move(message));
  return std::move(*value);
}

}  // namespace varo::items
