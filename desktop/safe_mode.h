// The start counter in startup.json: two starts in a row that never reached
// a clean-start mark put the third in safe mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varo_desktop::safe_mode {

inline constexpr const char* kVersion = "1.2.6";

struct StartupRecord {
  uint32_t v = 0;
  uint32_t starts = 0;
  std::optional<std::string> safe_since;
  std::optional<std::string> version;
  bool operator==(const StartupRecord&) const = default;
};

// The record, or the default one on any failure (missing, a link, not a
// plain file, over 4096 bytes, not readable).
StartupRecord startup_record_read(const std::filesystem::path& path);
std::string startup_record_json(const StartupRecord& r);
// Writes the record; a failure is reported on standard error.
void startup_record_write(const std::filesystem::path& path, const StartupRecord& r);
// Reads, updates and writes the record; true when this start is in safe mode.
bool safe_mode_decide(const std::filesystem::path& path, const char* version = kVersion);
// The clean-start mark: "starts" back to 0, the rest kept.
void startup_record_mark_clean(const std::filesystem::path& path);
// Leaving safe mode writes the default record.
void startup_record_reset(const std::filesystem::path& path);

// The parts safe mode keeps off, as the standard-error line lists them.
inline constexpr const char* kParts =
    "[ClipService, ClipHostSync, Safari, ClipConnections, LibraryWatch, Writer, LocalEngine, CacheSweep, "
    "AppLink, "
    "AutoBackup]";

// The app-wide safe-mode state.
struct SafeMode {
  std::optional<std::filesystem::path> path;
  uint64_t shell_counter = 0;
  bool on = false;
  bool window_opened = false;
};

// The shell's health timer: each build of the shell raises the counter and
// holds the new value; a shell still standing 60 s later (no newer build)
// counts as a clean start, so a crash much later does not lead towards
// safe mode.
inline constexpr int kShellHealthMs = 60000;
uint64_t shell_built(SafeMode& sm);
// The timer ran out; true when the mark was made.
bool shell_health_check(const SafeMode& sm, uint64_t held);

}  // namespace varo_desktop::safe_mode
