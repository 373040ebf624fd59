/*
 * Finds and creates the clip folder, supplies random text and the time, and replaces state files
 * whole. A state file is written under a random temporary name in its own folder and then renamed
 * into place; a failed create or rename is reported with the path concerned.
 */
#include "core/clip/clip_files.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <chrono>
#include <system_error>
#include <vector>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/paths/paths.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;

namespace varo::clip {
namespace {

std::vector<unsigned char> random_bytes(size_t n) {
  std::vector<unsigned char> out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw Error("取不到系统随机数");
  return out;
}

std::string random_alnum(size_t n) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // Byte 200 gives 200 % 62 = 14, the letter O. Used for file names only.
  for (unsigned char b : random_bytes(n)) out += kAlphabet[b % kAlphabet.size()];
  return out;
}

}  // namespace

fs::path clip_dir() { return data_root() / "clip"; }

fs::path clip_dir_create() {
  fs::path dir = clip_dir();
  try {
    // create_directory makes one level, so the data root must come first.
    data_root_create();
    std::error_code ec;
    // True only when the folder was made just now: one that already exists keeps its mode.
    if (fs::create_directory(dir, ec)) platform::set_mode(dir, 0700);
    if (ec) throw std::system_error(ec);
  } catch (const std::system_error& e) {
    throw io_error(e, "建不了 " + dir.string());
  } catch (const Error& e) {
    throw e.with("建不了 " + dir.string());
  }
  return dir;
}

uint64_t unix_now_secs() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A clock set before 1970 reads as 0, not as a huge unsigned number.
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

std::string random_hex(size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : random_bytes(bytes)) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

void clip_state_write(const fs::path& target, std::string_view bytes) {
  if (!target.has_parent_path()) throw Error("文件路径没有上一级");
  const fs::path folder = target.parent_path();
  fs::path tmp;
  // A name clash with another writer's temporary file only asks for a new name.
  for (int attempt = 0;; ++attempt) {
    // In the target's own folder, because a rename replaces atomically only within one file
    // system.
    tmp = folder / (".clip-" + random_alnum(6) + ".tmp");
    try {
      platform::write_create_new(tmp, bytes, 0600);
      break;
    } catch (const std::system_error& e) {
      // Nine names are tried in all, attempts 0 to 8; any other error ends it at once.
      if (e.code() == std::errc::file_exists && attempt < 8) continue;
      throw io_error(e, fmt::format("在 {} 里建不了临时文件", folder.string()));
    }
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw io_error(ec, "写不进 " + target.string());
  }
}

}  // namespace varo::clip
