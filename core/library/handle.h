// The write handle: which library a process may write, holding the shared
// library lock for as long as it lives; and the four path rules writes obey.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/error/error.h"

namespace varo::library {

namespace fs = std::filesystem;

// A running or unfinished tidy refuses writers.
struct TidyBusy {
  enum class Kind { Running, Unfinished };
  Kind kind;
  std::string message() const;
  std::string code() const { return kind == Kind::Running ? "tidy_running" : "tidy_unfinished"; }
};

class LibraryWriteHandle {
 public:
  // A handle for files that lie in no library.
  static std::shared_ptr<LibraryWriteHandle> outside();
  // The scope's root, none for an outside handle.
  const std::optional<fs::path>& root() const { return root_; }
  bool locked() const { return lock_ != nullptr; }

  struct Lock;
  LibraryWriteHandle(std::optional<fs::path> root, std::shared_ptr<Lock> lock);

  // What the handle learnt about its library while it lives: the resolved
  // root and the folders below it already found to be real folders of this
  // library (no link, no library of their own).
  struct Resolved;
  Resolved& resolved() const { return *resolved_; }

 private:
  std::optional<fs::path> root_;
  std::shared_ptr<Lock> lock_;
  std::shared_ptr<Resolved> resolved_;
};
using WriteHandle = std::shared_ptr<LibraryWriteHandle>;

// Opens a library for writing: the shared tidy lock, refusing a running or
// unfinished tidy and an interrupted move.
WriteHandle library_open_guarded(const fs::path& root);

// The shared tidy lock without the other checks of the guarded open: null
// when the library has no `.varo` yet (nothing to lock), the held lock
// otherwise. A running tidy throws `TidyBusy` running; a lock that cannot be
// taken throws, as `TidyBusy` unfinished when `unfinished_on_error` is set
// and `tidy.json` exists. A `.varo` that is a file or a link is refused.
std::shared_ptr<LibraryWriteHandle::Lock> tidy_lock_take(const fs::path& root, bool unfinished_on_error);
// Opens `.varo/tidy.lock` shared without waiting, making the file and its
// missing parent folders; none while someone holds it exclusively.
std::shared_ptr<LibraryWriteHandle::Lock> tidy_lock_file_open(const fs::path& root);
// Whether `.varo/tidy.json` (a tidy under way or stopped) or `.varo/repath.json`
// (a move of documents under way or interrupted) exists; links are not
// followed and a failure to look counts as absent.
bool tidy_plan_exists(const fs::path& root);
bool repath_pending_exists(const fs::path& root);

// Absolute canonical form of a path whose last components may not exist.
fs::path canonical_path_lenient(const fs::path& p);
// The innermost library root on the path's ancestry (the path itself counts).
std::optional<fs::path> enclosing_library_root(const fs::path& p);
// Throws when the path lies outside the handle's write scope.
void library_path_inside(const LibraryWriteHandle& h, const fs::path& p);
// The resolved form of an existing real folder inside the handle's write
// scope, found without resolving the library root again; none when that
// cannot be told cheaply (links, `..`, a missing folder, a library inside the
// library): the caller then takes the full road.
std::optional<fs::path> library_folder_resolved(const LibraryWriteHandle& h, const fs::path& folder);
bool write_scope_allows(const LibraryWriteHandle& h, const fs::path& p);
bool same_path(const fs::path& a, const fs::path& b);

}  // namespace varo::library
