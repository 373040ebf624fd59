/*
 * Moves a file or folder into the trash by first creating an info record and then moving the item
 * under the same name. The exclusively created record reserves the name, so it has to come first;
 * when the move fails the record is removed again.
 */
#include "core/fs/trash.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

#include "core/error/error.h"
#include "core/fs/safe_files.h"
#include "core/paths/paths.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo {

namespace fs = std::filesystem;

namespace {

// Percent-encodes byte by byte and keeps "/" so the path stays readable: a space (0x20) becomes
// "%20". The unsigned type matters, as a negative char would break isalnum and the shift.
std::string url_path_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr("/-_.~", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Moves without replacing; false when the target exists.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  try {
    return platform::rename_no_replace(from, to);
  } catch (const std::system_error& e) {
    // Turned into Error because the handler in move_to_trash catches that type.
    throw Error(e.code().message());
  }
}

}  // namespace

void move_to_trash(const fs::path& path) {
  fs::path data;
  // An empty or relative XDG_DATA_HOME is ignored in favour of ~/.local/share.
  if (auto x = platform::get_env("XDG_DATA_HOME"); x && !x->empty() && fs::path(*x).is_absolute())
    data = *x;
  else
    data = core_user_home() / ".local" / "share";
  fs::path trash = data / "Trash";
  std::error_code ec;
  fs::create_directories(trash / "files", ec);
  fs::create_directories(trash / "info", ec);
  if (ec) throw Error(ec.message()).wrap("回收站建不起来：" + trash.string());
  fs::path abs = fs::absolute(path, ec);
  std::string base = path.filename().string();
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
  // Taken names are numbered from 2: "a.md", "a.md.2", up to "a.md.9999".
  for (int i = 1; i < 10000; ++i) {
    std::string name = i == 1 ? base : base + "." + std::to_string(i);
    fs::path info = trash / "info" / (name + ".trashinfo");
    std::string text =
        "[Trash Info]\nPath=" + url_path_encode(abs.string()) + "\nDeletionDate=" + when + "\n";
    try {
      platform::write_create_new(info, text, 0600);
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::file_exists) continue;
      throw Error(e.code().message()).wrap("回收站记不下 " + info.string());
    }
    fs::path dest = trash / "files" / name;
    try {
      if (rename_no_replace(path, dest)) return;
      // The name is free in "info" but taken in "files"; the record is withdrawn and the next
      // number tried.
      fs::remove(info, ec);
      continue;
    } catch (const Error& e) {
      // Another file system: copy, then delete the original.
      try {
        move_no_overwrite(path, dest);
        return;
      } catch (const Error& e2) {
        fs::remove(info, ec);
        throw e2.with("移不进回收站：" + path.string());
      }
    }
  }
  throw Error("回收站里同名的太多：" + base);
}

}  // namespace varo
