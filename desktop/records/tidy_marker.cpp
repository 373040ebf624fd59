/*
 * Derives a library's marker path from its id, tests whether that marker exists and creates it;
 * due and mark both go through the path function, so a refused id is never due and never written.
 */
#include "desktop/records/tidy_marker.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace varo_desktop::records {

std::optional<fs::path> tidy_notice_marker(const fs::path& data_root, std::string_view id) {
  if (id.empty() || id.size() > 64) return std::nullopt;
  // Looks at single bytes, so a non-ASCII letter is refused at its first byte.
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return std::nullopt;
  }
  return data_root / "desktop" / "tidy" / ("notified-" + std::string(id));
}

bool tidy_notice_due(const fs::path& data_root, std::string_view id) {
  auto marker = tidy_notice_marker(data_root, id);
  if (!marker) return false;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as a marker.
  return !fs::exists(fs::symlink_status(*marker, ec));
}

void tidy_notice_mark(const fs::path& data_root, std::string_view id) {
  auto marker = tidy_notice_marker(data_root, id);
  if (!marker) return;
  std::error_code ec;
  fs::create_directories(marker->parent_path(), ec);
  if (fs::exists(fs::symlink_status(*marker, ec))) return;
  std::ofstream touch(*marker, std::ios::app);  // empty; an existing file is not truncated
}

}  // namespace varo_desktop::records
