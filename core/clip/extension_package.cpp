/*
 * Brings the unpacked extension folder to the version the update manifest lists. extension_prepare
 * reads the installed version, fetches and checks the manifest entry, and returns early when the
 * two agree. Otherwise it takes a lock, downloads the package, checks its hash, unpacks it into a
 * fresh sibling folder and swaps that in by renaming. Failures are thrown as Error, and the
 * installed folder is not touched until the new one has been unpacked and its version confirmed.
 */
#include "core/clip/extension_package.h"

#include <zip.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/upgrade/update.h"
#include "libs/platform/file_lock.h"

namespace varo::clip {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr uint64_t kMaxEntries = 64;
// Counts bytes as they come out of decompression, summed over the whole package rather than per
// file.
constexpr uint64_t kMaxUnpacked = 16'777'216;

bool name_char_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Refusing a leading dot rules out hidden files as well as "." and "..".
bool file_name_ok(const std::string& n) {
  if (n.empty() || n[0] == '.') return false;
  for (char c : n)
    if (!name_char_ok(c)) return false;
  return true;
}

// A relative path without empty, "." or ".." segments (a trailing "/" allowed for folders).
bool safe_relative(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  if (body.empty()) return false;
  size_t start = 0;
  // The bound is <= so that an empty last segment is still seen: "a//" is cut to "a/", whose
  // second pass starts at 2, equal to the size, and is refused.
  while (start <= body.size()) {
    size_t end = body.find('/', start);
    if (end == std::string::npos) end = body.size();
    const std::string seg = body.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

// The url is joined to the update origin with "/", so it has to be a plain relative file path;
// characters such as ":", "?" and "%" are refused.
bool url_ok(const std::string& url) {
  if (url.empty() || url[0] == '/') return false;
  for (char c : url)
    if (!name_char_ok(c) && c != '/') return false;
  return safe_relative(url) && url.back() != '/';
}

bool hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

struct Listed {
  std::string version, url, sha256;
};

// Checks the shape of version, url and hash here, so extension_prepare can use them without
// further tests. A url or hash that is missing or not a string fails the same check as a malformed
// one.
Listed listed_package(const std::string& origin) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string text = upgrade::upgrade_check_fetch(origin, now);
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    throw Error(e.what()).wrap("解析 version.json 失败");
  }
  const char* entry = "clipper_chromium";
  if (!j.is_object() || !j.contains(entry) || !j[entry].is_object())
    throw Error(std::string("version.json 里还没有插件（") + entry + "）");
  const json& e = j[entry];
  Listed l;
  l.version = e.value("version", "");
  if (!extension_version_ok(l.version)) throw Error("插件段的 version 写法不对：" + l.version);
  l.url = e.contains("url") && e["url"].is_string() ? e["url"].get<std::string>() : "";
  if (!url_ok(l.url)) throw Error("插件段的 url 不对：" + l.url);
  l.sha256 = e.contains("sha256") && e["sha256"].is_string() ? e["sha256"].get<std::string>() : "";
  if (!hex64(l.sha256)) throw Error("插件段的 sha256 形状不对");
  return l;
}

void remove_leftover(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) throw Error(ec.message()).wrap("清不掉 " + p.string());
}

}  // namespace

// Walks one part per pass and succeeds when a part ends at the end of the string. "1.20" passes in
// two passes; "1." fails because its second part has length 0, as does an empty string;
// "1.2.3.4.5" fails on the fifth part.
bool extension_version_ok(const std::string& v) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t end = v.find('.', start);
    if (end == std::string::npos) end = v.size();
    const size_t len = end - start;
    if (len < 1 || len > 9) return false;
    for (size_t i = start; i < end; ++i)
      if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
    if (++parts > 4) return false;
    if (end == v.size()) return true;
    start = end + 1;
  }
}

// A missing, unparsable or malformed manifest all give none, so extension_prepare treats a damaged
// copy as not installed and fetches it again.
std::optional<std::string> extension_installed_version(const fs::path& dir) {
  std::ifstream in(dir / "manifest.json", std::ios::binary);
  if (!in) return std::nullopt;
  json j = json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) return std::nullopt;
  std::string v = j["version"];
  if (!extension_version_ok(v)) return std::nullopt;
  return v;
}

void extension_unpack(const fs::path& zip_path, const fs::path& into) {
  int err = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    if (err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS) throw Error("插件包不是 zip");
    throw Error("打不开插件包");
  }
  // Releases the archive on every exit, throws included. Open entries are not covered, hence the
  // zip_fclose before each throw below.
  struct Closer {
    zip_t* z;
    ~Closer() { zip_discard(z); }
  } closer{z};
  const zip_int64_t n = zip_get_num_entries(z, 0);
  if (n < 0 || uint64_t(n) > kMaxEntries) throw Error("插件包里文件太多（" + std::to_string(n) + " 个）");
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!raw || !safe_relative(raw)) throw Error("插件包里有读不出名字的文件");
    const std::string name = raw;
    // Folder entries create nothing; the icons folder is made when the first file inside it
    // arrives.
    if (name.back() == '/') {
      if (name.substr(0, name.find('/')) != "icons") throw Error("插件包里不该有子目录：" + name);
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // The high 16 bits hold the Unix mode, and the mask keeps its file type. A symlink (0120777)
      // gives 0120000 and is refused; 0 means no type was recorded and is accepted.
      const unsigned mode = (attributes >> 16) & 0170000;
      if (mode != 0 && mode != 0100000) throw Error("插件包里有不是普通文件的：" + name);
    }
    const auto slash = name.find('/');
    const bool in_icons = slash != std::string::npos && name.substr(0, slash) == "icons";
    // "icons/16.png" leaves "16.png" and passes; "icons/a/b.png" leaves "a/b.png" and is refused
    // for its second slash, "src/a.js" for its folder.
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    if ((slash != std::string::npos && !in_icons) || file.find('/') != std::string::npos ||
        !file_name_ok(file))
      throw Error("插件包里的文件名不对：" + name);
    fs::path target = into / file;
    if (in_icons) {
      std::error_code ec;
      fs::create_directories(into / "icons", ec);
      if (ec) throw Error(ec.message()).wrap("建不了 " + (into / "icons").string() + "/");
      target = into / "icons" / file;
    }
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
    if (!f) throw Error("打不开插件包");
    std::ofstream out;
    // Refuses a second entry with the same name instead of overwriting the first.
    if (fs::exists(target)) {
      zip_fclose(f);
      throw Error("写不了 " + target.string());
    }
    out.open(target, std::ios::binary);
    if (!out) {
      zip_fclose(f);
      throw Error("写不了 " + target.string());
    }
    char buf[8192];
    for (;;) {
      const zip_int64_t got = zip_fread(f, buf, sizeof buf);
      if (got < 0) {
        zip_fclose(f);
        throw Error("打不开插件包");
      }
      if (got == 0) break;
      // Checked before the chunk is written, so the bytes on disk stay within the limit whatever
      // sizes the archive declares.
      total += uint64_t(got);
      if (total > kMaxUnpacked) {
        zip_fclose(f);
        throw Error("插件包解开太大（超过 " + std::to_string(kMaxUnpacked) + " 字节）");
      }
      out.write(buf, got);
    }
    zip_fclose(f);
    // Write errors in the loop stay in the stream state and surface here, together with those of
    // the final flush.
    if (!out.flush()) throw Error("写不了 " + target.string());
  }
}

ExtensionPrepared extension_prepare(const fs::path& root) {
  const fs::path base = root / "browser-extension";
  const fs::path dir = base / "chromium";
  const std::optional<std::string> previous = extension_installed_version(dir);
  const std::string origin = upgrade::update_server_origin();
  Listed listed;
  try {
    listed = listed_package(origin);
  } catch (const Error& e) {
    // Offline (or a bad manifest): the installed copy still serves.
    if (previous) return {dir, *previous, previous};
    throw e.with("没取到插件");
  }
  // Compares for equality, not order: any differing version is fetched, and "1.0" differs from
  // "1.0.0".
  if (previous == listed.version) return {dir, listed.version, previous};
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) throw Error(ec.message()).wrap("建不了 " + base.string());
  // Declared at function scope so that the lock object outlives the download, the unpacking and
  // the swap. The lock file lives in base, which is why that folder is created first.
  std::optional<platform::FileLock> lock;
  try {
    lock = platform::FileLock::try_acquire(base / ".lock");
  } catch (const std::system_error& e) {
    throw Error(e.what()).wrap("打不开插件目录的锁文件");
  }
  if (!lock) throw Error("已在准备插件，请稍后再试");
  const fs::path download = base / ".chromium.download";
  upgrade::upgrade_download(origin + "/" + listed.url, download);
  // Must come before unpacking, so that only bytes matching the listed hash reach the zip reader.
  upgrade::archive_sha256_verify(download, listed.sha256);
  const fs::path fresh = base / ".chromium.new", old = base / ".chromium.old";
  // An interrupted run can leave either folder behind. Old files in the fresh one would trip the
  // existing-file check while unpacking, and a filled old one would block the rename below.
  remove_leftover(fresh);
  remove_leftover(old);
  fs::create_directory(fresh, ec);
  if (ec) throw Error(ec.message()).wrap("建不了 " + fresh.string());
  extension_unpack(download, fresh);
  auto got = extension_installed_version(fresh);
  if (!got) throw Error("插件包里没有可读的 manifest.json");
  // Without this check a mislabelled package would be installed and then downloaded again on every
  // run, since its version would not equal the listed one.
  if (*got != listed.version)
    throw Error("插件包里的版本 " + *got + " 与清单写的 " + listed.version + " 不一致");
  // symlink_status does not follow links, so even a dangling link at this path is moved aside.
  if (fs::exists(fs::symlink_status(dir, ec))) {
    fs::rename(dir, old, ec);
    if (ec) throw Error(ec.message()).wrap("挪不开旧的 " + dir.string());
  }
  fs::rename(fresh, dir, ec);
  if (ec) {
    std::error_code back;
    // Puts the previous copy back. Its own error goes into a separate variable, so the message
    // reports why the swap failed.
    if (fs::exists(old)) fs::rename(old, dir, back);
    throw Error(ec.message()).wrap("换不上新的 " + dir.string());
  }
  fs::remove_all(old, ec);  // a leftover is cleaned by the next run
  fs::remove(download, ec);
  return {dir, listed.version, previous};
}

}  // namespace varo::clip
