/*
 * Reads, checks and creates the small JSON file that gives a library its lasting id. Loading tries
 * the strict read first and creates the file just when that read finds none. A new file is written
 * under a temporary name and then moved into place, so a reader does not meet half of it. Failures
 * on the loading path come back as an unstored id with the reason.
 */
#include "core/library/identity.h"

#include <atomic>

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/library/dir.h"
#include "core/library/layout.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/random.h"

namespace varo::library {

std::string uuid_v4() {
  unsigned char b[16];
  platform::random_bytes(b, sizeof b);
  // The high four bits of byte 6 carry the version and the top two of byte 8 the variant: 0xAB
  // becomes 0x4B, and 0xFF becomes 0xBF. The other bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string s;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

namespace {
// Accepts 1 to 64 ASCII letters, digits and hyphens; an id need not be a UUID.
bool id_ok(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

// Parses the object refusing a key given twice.
nlohmann::json parse_strict(const std::string& text) {
  // Keys met so far, one set per nesting depth. An object that starts at depth d reports its keys
  // at depth d + 1, so the outermost object uses seen[1].
  std::vector<std::set<std::string>> seen;
  bool dup = false;
  auto cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    if (ev == nlohmann::json::parse_event_t::object_start) {
      seen.resize(static_cast<size_t>(depth) + 2);
      // Cleared at each object start, so that sibling objects may use the same key:
      // [{"a":1},{"a":2}] is accepted.
      seen[static_cast<size_t>(depth) + 1].clear();
    } else if (ev == nlohmann::json::parse_event_t::key) {
      auto& s = seen[static_cast<size_t>(depth)];
      if (!s.insert(parsed.get<std::string>()).second) dup = true;
    }
    return true;
  };
  auto j = nlohmann::json::parse(text, cb);
  // Thrown after the parse, so a syntax error is reported ahead of a repeated key.
  if (dup) throw std::runtime_error("duplicate key");
  return j;
}
}  // namespace

std::optional<std::string> library_identity_read(const fs::path& root) {
  fs::path p = library_meta_path(root);
  std::string text;
  try {
    auto st = platform::stat_no_follow(p);
    if (!st) return std::nullopt;
    text = platform::read_file(p);
  } catch (const std::system_error& e) {
    // The file can vanish between the stat and the read; that counts as absent too.
    if (e.code().value() == ENOENT) return std::nullopt;
    throw Error(fmt::format("读不出 {}：{}", p.string(), e.code().message()));
  }
  nlohmann::json j;
  try {
    j = parse_strict(text);
    if (!j.is_object()) throw std::runtime_error("not an object");
    if (!j.contains("id") || !j["id"].is_string()) throw std::runtime_error("missing field `id`");
    if (!j.contains("format") || !j["format"].is_number_unsigned())
      throw std::runtime_error("missing field `format`");
    // The throws in this block end in the catch below, which adds the path. So 4294967296 is
    // reported as unreadable, while 3 passes here and meets the format check further down.
    if (j["format"].get<uint64_t>() > 0xFFFFFFFFull) throw std::runtime_error("format too large");
  } catch (const std::exception& e) {
    throw Error(fmt::format("{} 读不懂：{}", p.string(), e.what()));
  }
  uint64_t format = j["format"].get<uint64_t>();
  if (format < 1 || format > 2)
    throw Error(fmt::format("{} 是新版 varo 写的（格式 {}），请升级 varo", p.string(), format));
  std::string id = j["id"].get<std::string>();
  if (!id_ok(id)) throw Error(fmt::format("{} 里的 id 不合法", p.string()));
  return id;
}

LibraryIdentity library_identity_load(const fs::path& root) {
  auto fresh = [](Error e) { return LibraryIdentity{uuid_v4(), false, std::move(e)}; };
  try {
    if (auto id = library_identity_read(root)) return {*id, true, std::nullopt};
  } catch (const Error& e) {
    // A file that exists but cannot be read or understood is left as it is; replacing it would
    // give the library a different id.
    return fresh(e);
  }
  std::error_code ec;
  // Checked before anything is made, so a mistyped root does not become a new folder.
  if (!fs::is_directory(root, ec)) return fresh(Error(fmt::format("库目录不存在：{}", root.string())));
  std::optional<LibraryDir> varo;
  try {
    varo = LibraryDir::require_real_dir(root).child_ensure(".varo");
  } catch (const Error& e) {
    return fresh(e);
  }
  std::string id = uuid_v4();
  nlohmann::ordered_json j;
  j["id"] = id;
  j["format"] = 1;
  std::string text = j.dump(2);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A counter beside the time: two threads of one process may read the same
  // clock tick, and their temporary files must still differ.
  static std::atomic<uint64_t> serial{0};
  std::string tmp =
      fmt::format(".library.json.{}-{}-{}.tmp", platform::current_pid(), ns, serial.fetch_add(1));
  fs::path path = library_meta_path(root);
  try {
    varo->write_named(tmp, text, WriteMode::CreateNew);
  } catch (const Error& e) {
    return fresh(Error(fmt::format("建不出 {}：{}", path.string(), e.message())));
  }
  try {
    // An id counts as stored just when this move succeeds; until then the file exists under its
    // temporary name alone.
    varo->move(tmp, *varo, "library.json");
    return {id, true, std::nullopt};
  } catch (const Error& e) {
    try {
      varo->remove_file(tmp);
    } catch (...) {
      // Best effort: a failed cleanup must not hide the outcome already decided.
    }
    // Someone else put library.json in place first. Their id is read back and the one made here
    // dropped, so both sides go on with the same id.
    if (is_fs_error(e, EEXIST)) {
      try {
        if (auto other = library_identity_read(root)) return {*other, true, std::nullopt};
        return fresh(Error(fmt::format("读不到刚建好的 {}", path.string())));
      } catch (const Error& e2) {
        return fresh(e2);
      }
    }
    return fresh(Error(fmt::format("建不出 {}：{}", path.string(), e.message())));
  }
}

// Looser than library_identity_read: the id, repeated keys and the supported range are not
// checked, so a file of format 3 still returns 3 here while the strict read throws.
std::optional<uint32_t> library_format_read(const fs::path& root) {
  try {
    auto j = nlohmann::json::parse(platform::read_file(library_meta_path(root)));
    if (!j.is_object() || !j.contains("format") || !j["format"].is_number_unsigned()) return std::nullopt;
    uint64_t f = j["format"].get<uint64_t>();
    if (f > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(f);
  } catch (...) {
    // A corrupt meta file reads as none; the caller reports it.
    return std::nullopt;
  }
}

}  // namespace varo::library
