/*
 * Gives the desktop its clock parts, %NAME% expansion, log file and careful file access. Log lines
 * run from log_or_stderr through desktop_log, which checks the folder and the file before it
 * writes. Whole-file writes run through replace_whole, which fills a temporary file and leaves the
 * swap to fs_retry_busy. Functions that change files return an optional error text, so an empty
 * result means success, whereas for read_small_file an empty result means nothing was read.
 */
#include "desktop/support.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>
#include <thread>

#include "libs/platform/env.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;

namespace varo_desktop {

LocalNow local_time_at(int64_t unix_seconds) {
  LocalNow out;
  if (unix_seconds < 0) unix_seconds = 0;
  out.unix_seconds = static_cast<uint64_t>(unix_seconds);
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // On failure the early return leaves local_ok false with unix_seconds already set, which is what
  // log_timestamp_of prints instead.
  if (!localtime_r(&t, &tm)) return out;
  out.local_ok = true;
  // std::tm counts years from 1900 and months from 0, so 126 and 2 become 2026 and 3.
  out.year = static_cast<uint32_t>(tm.tm_year + 1900);
  out.month = static_cast<uint32_t>(tm.tm_mon + 1);
  out.day = static_cast<uint32_t>(tm.tm_mday);
  out.hour = static_cast<uint32_t>(tm.tm_hour);
  out.minute = static_cast<uint32_t>(tm.tm_min);
  out.second = static_cast<uint32_t>(tm.tm_sec);
  return out;
}

LocalNow local_now() {
  return local_time_at(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::string log_timestamp_of(const LocalNow& t) {
  if (!t.local_ok) return std::to_string(t.unix_seconds);
  // Six 32-bit numbers of up to 10 digits, five separators and the final zero need 66 bytes at
  // most, so even odd parts fit.
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

std::string log_timestamp() { return log_timestamp_of(local_now()); }

std::string env_refs_expand(std::string_view text,
                            const std::function<std::optional<std::string>(const std::string&)>& lookup) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    if (open == std::string_view::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    // Values go straight to the output and are not scanned again, so a percent sign inside a value
    // opens no reference.
    out.append(text.substr(i, open - i));
    std::string name(text.substr(open + 1, close - open - 1));
    std::optional<std::string> value;
    if (!name.empty()) value = lookup(name);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // The closing sign may open the next reference.
      out += '%';
      out += name;
      // Resuming on the closing sign, not after it, lets "%NOPE%X%" work: NOPE is unknown, "%NOPE"
      // is copied and i is 5; the sign there opens %X%, giving "%NOPEx" when X is "x". The
      // position still moves forward each round, so the loop ends.
      i = close;
    }
  }
  out.append(text.substr(i));
  return out;
}

std::string env_refs_expand(std::string_view text) {
  return env_refs_expand(text, [](const std::string& name) { return platform::get_env(name); });
}

std::optional<std::string> refuse_link(const fs::path& path) {
  std::error_code ec;
  // A path that does not exist is not a link, so files yet to be created pass.
  if (fs::is_symlink(fs::symlink_status(path, ec))) return path.string() + " 是一条软链，不跟";
  return std::nullopt;
}

std::optional<std::string> desktop_log(const fs::path& root, const std::string& stamp, const std::string& tag,
                                       const std::string& message) {
  std::error_code ec;
  fs::path dir = root / "logs";
  // Something else where the folder should be is refused, not built over.
  auto pre = fs::symlink_status(dir, ec);
  if (!ec && fs::exists(pre) && (fs::is_symlink(pre) || !fs::is_directory(pre))) return "日志目录不是普通目录";
  fs::create_directories(dir, ec);
  if (ec) return ec.message();
  // Checked again after creation, because the first check lets a missing folder or a failed status
  // call through.
  auto st = fs::symlink_status(dir, ec);
  if (ec || fs::is_symlink(st) || !fs::is_directory(st)) return "日志目录不是普通目录";
  fs::path file = dir / "desktop.log";
  if (auto e = refuse_link(file)) return e;
  auto fst = fs::symlink_status(file, ec);
  if (!ec && fs::exists(fst) && !fs::is_regular_file(fst)) return "日志文件不是普通文件";
  std::string msg = message;
  for (char& c : msg)
    if (c == '\n') c = ' ';
  std::string line = stamp + " [" + tag + "] " + msg + "\n";
  uintmax_t size = fs::exists(fst) ? fs::file_size(file, ec) : 0;
  // A missing file or an unreadable size counts as 0. file_size reports failure as the largest
  // value, which would wrap around in the sum below.
  if (ec) size = 0;
  try {
    // With 1048500 bytes on file, a 76-byte line is still appended; a 77-byte line empties the
    // file and becomes its only content.
    if (size + line.size() > 1048576) {
      platform::write_truncate_synced(file, line, 0600);
      return std::nullopt;
    }
    platform::append_synced(file, line);
  } catch (const std::system_error& e) {
    return e.code().message();
  }
  return std::nullopt;
}

void log_or_stderr(const std::optional<fs::path>& root, const std::string& tag, const std::string& message) {
  // No error text means the line was logged. Standard error gets the bare message, without stamp
  // or tag.
  if (root && !desktop_log(*root, log_timestamp(), tag, message)) return;
  std::fprintf(stderr, "%s\n", message.c_str());
}

std::optional<std::string> fs_retry_busy(const fs::path& from, const fs::path& to) {
  static constexpr int kDelays[] = {15, 30, 60, 120, 240, 480};
  std::error_code ec;
  for (int attempt = 0;; ++attempt) {
    fs::rename(from, to, ec);
    if (!ec) return std::nullopt;
    bool busy = ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy;
    if (!busy) return ec.message();
    // A directory as target is reported at once instead of being waited for; one look, after the
    // first failure, is enough.
    if (attempt == 0) {
      std::error_code sec;
      auto st = fs::symlink_status(to, sec);
      if (!sec && fs::is_directory(st)) return ec.message();
    }
    // Stops after the seventh rename, with 945 ms slept in total, and keeps the index within the
    // six delays.
    if (attempt >= 6) return ec.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelays[attempt]));
  }
}

std::optional<std::string> replace_whole(const fs::path& target, const fs::path& temp,
                                         std::string_view bytes) {
  std::error_code ec;
  if (auto e = refuse_link(temp)) return e;
  try {
    platform::write_truncate_synced(temp, bytes, 0600);
  } catch (const std::system_error& e) {
    fs::remove(temp, ec);
    return e.code().message();
  }
  // The target keeps its old content until this rename. Both paths must be on one file system: a
  // rename across two fails with an error that is not retried.
  if (auto e = fs_retry_busy(temp, target)) {
    fs::remove(temp, ec);
    return e;
  }
  return std::nullopt;
}

std::optional<std::string> read_small_file(const fs::path& path, uintmax_t max_bytes) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec || size > max_bytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s(size, '\0');
  in.read(s.data(), static_cast<std::streamsize>(size));
  // Cuts the text to what was really read, in case the file shrank after its size was taken. An
  // empty file gives an empty string, not none.
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

fs::path process_temp_dir() {
  return fs::temp_directory_path() / ("varo-desktop-" + std::to_string(platform::current_pid()));
}

}  // namespace varo_desktop
