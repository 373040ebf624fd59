// Small looks at the disk the tidy's steps share: never following links, and
// answering "not there" for what cannot be examined.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "core/library/dir.h"
#include "core/library/handle.h"
#include "core/library/tidy/tidy.h"
#include "libs/platform/dir_handle.h"

namespace varo::library::tidy_fs {

inline std::optional<platform::EntryStat> stat_nf(const fs::path& p) {
  try {
    return platform::stat_no_follow(p);
  } catch (...) {
    // An entry that cannot be inspected is taken as absent.
    return std::nullopt;
  }
}

inline bool real_folder(const fs::path& p) {
  auto st = stat_nf(p);
  return st && st->kind == platform::EntryKind::Folder;
}

inline bool regular_file(const fs::path& p) {
  auto st = stat_nf(p);
  return st && st->kind == platform::EntryKind::File;
}

// Whether anything is there; an entry that cannot be examined counts as
// there, so that nothing is written over it.
inline bool exists_nf(const fs::path& p) {
  try {
    return platform::stat_no_follow(p).has_value();
  } catch (...) {
    // An entry that cannot be inspected is taken as present: tidy does not write over it.
    return true;
  }
}

// The folder handle of a library folder, walked down from the root through
// real folders only.
inline LibraryDir open_in_library(const fs::path& root, const fs::path& folder) {
  auto base = LibraryDir::require_real_dir(root);
  if (same_path(root, folder)) return base;
  auto rel = library_rel_of(root, folder);
  if (!rel) throw Error(fmt::format("{} 不在库里", folder.string()));
  return base.open_rel(*rel);
}

}  // namespace varo::library::tidy_fs
