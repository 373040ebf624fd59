// `varo log export`: the program's log files, with everything personal
// masked, packed into one ZIP file; `varo log open`: the log folder shown
// in the file manager.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varo::cli {

// One log file to pack: where it is and the folder name it goes under in
// the archive.
struct LogSource {
  std::filesystem::path path;
  std::string group;
};

// The log files of this data root and the active profile: the "logs"
// folder, the cache folder's logs and the background runs' logs.
std::vector<LogSource> log_sources();

struct LogExport {
  std::filesystem::path archive;
  size_t files = 0;
  size_t secrets = 0, emails = 0, paths = 0;
};
// Writes the archive (never over an existing file); `home` is the user's
// home folder as text (empty: none).
LogExport log_export_to(const std::vector<LogSource>& sources, const std::filesystem::path& archive,
                        const std::string& home);

// The desktop's own log keeps its name: "desktop.log", optionally with one
// ".1" or ".old" after it.
bool log_file_is_desktop_log(const std::string& name);

// The data root's "logs" folder.
std::filesystem::path log_folder();
// Shows `path` in the file manager (with `select`, the folder holding it)
// and waits for the opener; throws varo::Error when it cannot be started.
void log_folder_reveal(const std::filesystem::path& path, bool select);

void log_command_install();

}  // namespace varo::cli
