// Small services the desktop shares: its log file, renames that wait out a
// busy target, whole-file replacement, and link refusal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varo_desktop {

// The local date and time in whole seconds. `unix_seconds` is 0 for a clock
// before 1970; when the instant cannot be turned into local time under the
// system's time-zone rules, `local_ok` is false and the parts are 0.
struct LocalNow {
  uint64_t unix_seconds = 0;
  bool local_ok = false;
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const LocalNow&) const = default;
};
LocalNow local_now();
LocalNow local_time_at(int64_t unix_seconds);
// Local "YYYY-MM-DD hh:mm:ss", or the seconds since 1970 when local time is
// unknown.
std::string log_timestamp();
std::string log_timestamp_of(const LocalNow& t);

// A text with its %NAME% references replaced by the values `lookup` gives;
// a name it does not know, an empty "%%" and an unclosed "%" stay as
// written (as the system's own expansion of registry texts does).
std::string env_refs_expand(std::string_view text,
                            const std::function<std::optional<std::string>(const std::string&)>& lookup);
// The same against the process environment.
std::string env_refs_expand(std::string_view text);
// Appends "{stamp} [{tag}] {message}" to logs/desktop.log under the data
// root (line feeds turned into blanks; the file is emptied before it would
// pass 1 MiB). Returns the error text, none on success.
std::optional<std::string> desktop_log(const std::filesystem::path& root, const std::string& stamp,
                                       const std::string& tag, const std::string& message);
// The log when there is a root and it takes the line, else standard error.
void log_or_stderr(const std::optional<std::filesystem::path>& root, const std::string& tag,
                   const std::string& message);

// Renames `from` over `to`, retrying a busy target after 15, 30, 60, 120,
// 240 and 480 ms. Returns the last error text, none on success.
std::optional<std::string> fs_retry_busy(const std::filesystem::path& from, const std::filesystem::path& to);

// "{path} 是一条软链，不跟" when `path` is a symbolic link; none otherwise.
std::optional<std::string> refuse_link(const std::filesystem::path& path);

// Writes `bytes` to `temp` (created or emptied, not through a link), flushes
// it to disk and renames it over `target` with fs_retry_busy; the temporary
// file is removed on failure. Returns the error text, none on success.
std::optional<std::string> replace_whole(const std::filesystem::path& target,
                                         const std::filesystem::path& temp, std::string_view bytes);

// Reads a whole file that is a plain file no larger than `max_bytes` (links
// are not followed); none otherwise.
std::optional<std::string> read_small_file(const std::filesystem::path& path, uintmax_t max_bytes);

// "…/varo-desktop-{pid}" in the system temporary folder.
std::filesystem::path process_temp_dir();

}  // namespace varo_desktop
