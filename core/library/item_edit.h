// Changing an item in place: its record by a merge patch or a new type, its
// Markdown body by a whole new text, and its blank bibliographic fields from
// fetched metadata. Every write goes through the library's safe writer and
// replaces only what the change started from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/items/ident.h"
#include "core/items/location.h"
#include "core/library/handle.h"
#include "core/library/safe_write.h"
#include "core/records/json_box.h"

namespace platform {
class Clock;
}

namespace varo::library {

// RFC 7396: a null member removes, objects merge member by member, anything
// else replaces.
void json_merge_patch(nlohmann::json& target, const nlohmann::json& patch);

// Absent, null, blank text, an empty list or an empty object.
bool json_blank(const nlohmann::json* v);

// "没有「{}」这种条目类型。可用：…" unless `name` is one of the 37 types.
void item_type_name_check(const std::string& name);

// Applies a merge patch and/or a new type to the item's current record (the
// record derived from the body when there is no record file yet), stamps
// `modified` and writes it: replace-if-unchanged, or create. Returns the
// record as written.
nlohmann::json item_record_edit(const LibraryWriteHandle& h, const items::ItemLocation& loc,
                                const std::optional<nlohmann::json>& merge,
                                const std::optional<std::string>& type, const WriteCheck& check = {},
                                platform::Clock* clock = nullptr);

// Why a new body was not saved.
enum class BodyRefusal : uint8_t {
  NotFound,
  NotEditable,
  NotItemBody,
  Placeholder,
  BodyTooLarge,
  TextTooLarge,
  NotUtf8,
  EmptyText,
  Incomplete,
  FrontMatterRemoved,
  SourceChanged,
  FrontMatterUnreadable,
  ChangedElsewhere,
};

struct BodyEditRefused {
  BodyRefusal kind;
  std::string path;    // the body, where the message names it
  std::string detail;  // the reading error of unreadable front matter
  std::string message() const;
  std::string code() const;
};

inline constexpr size_t kBodyEditLimit = 2097152;

struct BodySaved {
  std::filesystem::path path;
  std::string sha256;  // of the file as it now is
  int64_t mtime_secs = 0;
};

// Replaces the Markdown body of an item of this library with `text`, when the
// body on disk still has the digest `expect_sha256` and `text` has the digest
// its sender computed (`new_sha256`). A body without a record file first gets
// one. Throws BodyEditRefused (or the writer's errors).
BodySaved item_body_save(const LibraryWriteHandle& h, const std::filesystem::path& body,
                         std::string_view text, std::string_view expect_sha256, std::string_view new_sha256,
                         platform::Clock* clock = nullptr);

std::optional<BodyEditRefused> front_matter_guard(std::string_view old_text, std::string_view new_text);
bool is_markdown_body_path(const std::filesystem::path& p);

// Metadata an online lookup found for an identifier.
struct FetchedMeta {
  std::string type;  // item type name
  std::string via;
  records::OptionalJson csl;
  records::OptionalJson ids;
};

// Fills what is blank in the item's record from `fetched`, replaces a generic
// type, records the identifier and where the values came from, and writes
// the record. Returns the names of what was filled.
std::vector<std::string> item_provenance_set(const LibraryWriteHandle& h, const items::ItemLocation& loc,
                                             const items::Ident& id, const FetchedMeta& fetched,
                                             platform::Clock* clock = nullptr);

}  // namespace varo::library
