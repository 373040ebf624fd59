#include "desktop/support.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>
#include <thread>

#include "libs/platform/file_sync.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;

namespace varo_desktop {

std::string log_timestamp() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (secs < 0) secs = 0;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::to_string(secs);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::string> refuse_link(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) return path.string() + " 是一条软链，不跟";
  return std::nullopt;
}

std::optional<std::string> desktop_log(const fs::path& root, const std::string& stamp, const std::string& tag,
                                       const std::string& message) {
  std::error_code ec;
  fs::path dir = root / "logs";
  fs::create_directories(dir, ec);
  if (ec) return ec.message();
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
  if (ec) size = 0;
  try {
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
    if (attempt == 0) {
      std::error_code sec;
      auto st = fs::symlink_status(to, sec);
      if (!sec && fs::is_directory(st)) return ec.message();
    }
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
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

fs::path process_temp_dir() {
  return fs::temp_directory_path() / ("varo-desktop-" + std::to_string(platform::current_pid()));
}

}  // namespace varo_desktop
