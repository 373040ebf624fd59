// Finding what a path names inside a library (a card, a topic, a document
// with every file that belongs to it), removing it to the recycle bin, and
// the checks the move, rename and folder commands run before they act.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/error/library_kinds.h"
#include "core/library/handle.h"

namespace varo::library {

namespace fs = std::filesystem;

// Builders of the library item errors raised here.
Error item_error(LibraryItemError::Variant v, const fs::path& path = {}, std::string text = {});
Error name_error(FolderNameKind kind);

// The handle's library root; an error for a handle outside any library.
fs::path require_in_library(const LibraryWriteHandle& h);

// The path below `base` as "/"-joined text. Refuses paths outside the base
// (or equal to it, or with "." / ".." components), links on the way down
// (the base included) and names that are not UTF-8.
std::string library_rel_path(const fs::path& base, const fs::path& path);

struct ResolvedDocument {
  fs::path given;
  std::optional<fs::path> folder;  // the item folder when the document is one
  std::vector<fs::path> paths;     // every path that makes up the document, sorted
};
ResolvedDocument document_resolve(const fs::path& root, const fs::path& path);

// Moves a card, topic or document to the recycle bin; returns what moved.
std::vector<fs::path> library_entry_trash(const LibraryWriteHandle& h, const fs::path& path);

// Folders a living conversion is still landing into.
std::vector<fs::path> inflight_doc_folders(const fs::path& docs);
// Refuses when a conversion is landing inside `folder` (the folder included).
void converting_inside(const fs::path& docs, const fs::path& folder);

// A document or folder name: nothing, or a Name error naming the first
// broken rule.
void folder_name_check(std::string_view name);

struct FolderTarget {
  std::string rel;  // below docs
  fs::path path;
};
// A user's own folder below docs, from the user's text: it must exist as a
// real folder and be neither a dated folder nor a document's own folder.
FolderTarget folder_target_check(const fs::path& docs, std::string_view text);

// Documents under `folder`; FolderUnreadable when part of it cannot be read.
uint64_t folder_doc_count(const fs::path& root, const fs::path& folder);

// Whether renaming `from` to `to` only changes the letter case of the name
// (and no other entry holds the new name).
bool case_only_rename(const fs::path& from, const fs::path& to);

// The path's library-relative text; "{} 不在库的 docs/ 里" otherwise.
std::string rel_in_docs(const fs::path& root, const fs::path& path);

// Whether `inner` is `outer` or lies below it, component by component.
bool path_within(const fs::path& outer, const fs::path& inner);

}  // namespace varo::library
