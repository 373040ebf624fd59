// Walk of a library's documents folder: every document with its body,
// record, derived versions and exports. Reads the file system only; links are
// never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::items {

struct FileStamp {
  int64_t modified_ns = 0;  // since 1970, 0 when unknown or earlier
  uint64_t size = 0;
  bool placeholder = false;  // data not on this machine
  bool operator==(const FileStamp&) const = default;
};

enum class DerivedKind : uint8_t { Translation, Improved, Summary, Lint, T2s, Export };

struct DerivedFile {
  DerivedKind kind = DerivedKind::Translation;
  std::string extra;  // language code, or the lower-case export extension
  std::filesystem::path path;
};

struct ScannedDoc {
  std::filesystem::path body;  // the body file, or the item folder of a record-only item
  std::string body_rel;
  std::string folder_rel;
  std::filesystem::path record;
  std::vector<DerivedFile> derived;
  FileStamp body_stamp;
  std::optional<FileStamp> record_stamp;
  bool has_body = true;
};

struct DocsWalkOutput {
  std::vector<ScannedDoc> documents;
  std::vector<std::string> top_folders;
  std::vector<std::filesystem::path> unreadable;
};

// Walks `folder` (position `position` below `docs`) and appends to `out`;
// returns whether the folder is an item folder. Sub-folders go to the
// process's pool unless `on_pool` is false (for callers that already walk
// many folders side by side: a task per small folder costs more than it
// gains there).
bool docs_walk_folder(const std::filesystem::path& docs, const std::filesystem::path& folder,
                      std::string_view position, DocsWalkOutput& out, bool on_pool = true);

// The whole documents folder; unreadable folders sorted without duplicates.
DocsWalkOutput docs_scan(const std::filesystem::path& docs);

}  // namespace varo::items
