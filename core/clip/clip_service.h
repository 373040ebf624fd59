// The web-clip service: a loopback HTTP service that the paired browser
// extension calls to list library folders and save the page it shows. One
// service per data root; its files live in the clip folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/clip/clip_checks.h"

namespace varo::clip {

// Body limits: a save carries a whole page (40 MiB plus 64 KiB of room).
inline constexpr uint64_t kSaveBodyLimit = 42008576;
inline constexpr uint64_t kSmallBodyLimit = 4096;
inline constexpr uint64_t kPageHtmlLimit = 20971520;
inline constexpr uint64_t kRequestKeepSecs = 86400;

// One page handed to the library.
struct SaveJob {
  std::string url;  // trimmed
  std::string html;
  std::optional<std::string> folder;  // relative to the documents folder; none: the folder itself
  std::filesystem::path library;      // the library root
};
// The save step proper: the `Saved` answer as JSON text, or the refusal.
using SaveStep = std::function<std::variant<std::string, ClipError>(const SaveJob&)>;

struct ClipServeOptions {
  uint16_t port = 0;
  std::filesystem::path clip_dir;
  SaveStep save;
  // The active library's root; none when there is none; throws when it
  // cannot be looked up.
  std::function<std::optional<std::filesystem::path>()> library;
  // Whether an address is a list page (a book list and the like).
  std::function<bool(const std::string& url)> list_page;
  bool under_desktop = false;   // list pages may be handed to the desktop
  std::ostream* out = nullptr;  // event lines (none when not set)
  std::ostream* err = nullptr;  // notices
};

// Runs the service until an interrupt; throws varo::Error for a start that
// fails (AlreadyServing: another service on the data root; PortTaken) and
// for a server failure.
void clip_serve_run(const ClipServeOptions& o);

// A folder the extension may save into.
struct Folder {
  std::string id;
  std::string name;  // relative to the documents folder, "/"-joined
};
// The first 16 hex digits of the SHA-256 of the relative path.
std::string folder_id_of(const std::string& relative);
// The user folders below the documents folder (document folders and links
// left out, at most 2,000, 16 levels deep), sorted by name.
std::vector<Folder> folders_walk(const std::filesystem::path& docs);
// last_folder.json: library root -> relative folder. Missing: empty.
std::map<std::string, std::string> last_folder_read(const std::filesystem::path& path);

// One completed save kept for idempotency.
struct CompletedSave {
  std::string id;
  std::string body_sha;
  uint64_t at = 0;
  std::string saved;  // the answer, JSON
};
// requests.json without the entries a day old or older; a missing file is
// empty; throws "读不出 <path>" / "读不懂 <path>".
std::vector<CompletedSave> requests_load(const std::filesystem::path& path, uint64_t now);

}  // namespace varo::clip
