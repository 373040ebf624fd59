/*
 * Checks the update server for a release, downloads and verifies its archive, and keeps the small
 * local state around that. A check takes the origin, fetches the manifest text and parses it;
 * semver_newer then judges the version, and the chosen asset's address and digest go to
 * upgrade_download and archive_sha256_verify. The download does not look at the digest, so the
 * verification has to follow before the archive is used. UpdateCache carries a manifest's content
 * from one check to the next through a JSON file. Backup files are recognised by number, so that a
 * missing program file can be put back.
 */
#include "core/upgrade/update.h"

#include <nlohmann/json.hpp>

#include <curl/curl.h>

#include <fstream>

#include "core/cloud/http_client.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "libs/platform/env.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo::upgrade {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* const kPlatformAsset = "linux_x64";

namespace {

constexpr size_t kManifestCap = 1'048'576;
constexpr size_t kPackageCap = 209'715'200;

std::string update_path_text(const fs::path& p) { return library::utf8_lossy(p.string()); }

// Up to 19 digits always fit uint64_t, since 9999999999999999999 is below 2^64, so the std::stoull
// calls behind this test cannot overflow. A longer run of digits is not numeric: semver_parse
// refuses it as a version part, and pre_compare orders it as text.
bool numeric(const std::string& s) {
  return !s.empty() && s.size() <= 19 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pre-release precedence: dot-separated identifiers, numeric ones lower and
// compared as numbers; a shorter list that is a prefix is lower.
int pre_compare(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release is higher than its pre-releases
  if (b.empty()) return -1;
  // Empty identifiers are kept, so "a..b" gives "a", "", "b", and the list has at least one
  // element.
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    for (;;) {
      size_t j = s.find('.', i);
      out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
      if (j == std::string::npos) break;
      i = j + 1;
    }
    return out;
  };
  auto x = split(a), y = split(b);
  // The first differing identifier decides. For "rc.11" and "rc.2" the "rc" parts tie, then 11 > 2
  // gives 1, where text order would put "11" first.
  for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    const bool nx = numeric(x[i]), ny = numeric(y[i]);
    if (nx && ny) {
      auto u = std::stoull(x[i]), v = std::stoull(y[i]);
      if (u != v) return u < v ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  // Equal lengths can get here with different texts: "01" and "1" are the same number, so they
  // tie.
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

json asset_json(const std::map<std::string, PlatformAsset>& assets) {
  json out = json::object();
  for (const auto& [k, a] : assets) out[k] = {{"url", a.url}, {"sha256", a.sha256}};
  return out;
}

}  // namespace

std::string update_server_origin() {
  std::string base = "https://update.varo.app";
  // A variable that is set but empty counts as unset. Trailing slashes are cut below because users
  // of the origin add their own "/" after it.
  if (auto v = platform::get_env("ORAV_UPDATE_URL"); v && !v->empty()) base = *v;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string upgrade_check_fetch(const std::string& origin, int64_t now) {
  // The client's body limit is four times the manifest cap, so a reply between the two sizes still
  // arrives and gets the specific size message below.
  const CloudHttpClient client =
      cloud_http_client_builder(origin).timeout(std::chrono::seconds(3)).max_body(kManifestCap * 4).build();
  HttpResult r = client.send("GET", origin + "/varo/version.json?t=" + std::to_string(now), {});
  if (!r.reply) throw Error(r.failure.text).wrap("获取版本信息失败");
  if (r.reply->status < 200 || r.reply->status > 299)
    throw Error("版本检查失败 (" + std::to_string(r.reply->status) + ")");
  if (r.reply->body.size() > kManifestCap)
    throw Error("version.json 响应过大 (> " + std::to_string(kManifestCap) + " bytes)");
  return r.reply->body;
}

// Entries that are not an object with a string "url" and a string "sha256" are skipped, not
// refused, so the manifest may carry other keys. The version text is taken as it stands; if it
// does not parse, semver_compare later treats it as 0.0.0.
UpdateManifest update_manifest_parse(const std::string& text, const std::string& origin) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    throw Error(e.what()).wrap("解析 version.json 失败");
  }
  if (!j.is_object() || !j.contains("version") || !j["version"].is_string())
    throw Error("version.json 缺少 version 字段");
  UpdateManifest m;
  m.version = j["version"].get<std::string>();
  for (const auto& [key, v] : j.items()) {
    if (!v.is_object() || !v.contains("url") || !v["url"].is_string() || !v.contains("sha256") ||
        !v["sha256"].is_string())
      continue;
    // "/varo/a.gz" and "varo/a.gz" both become origin + "/varo/a.gz": leading slashes go, then
    // exactly one is put back.
    std::string path = v["url"].get<std::string>();
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    m.assets[key] = {origin + "/" + path, v["sha256"].get<std::string>()};
  }
  // This asks for some usable asset, not for the one of this machine; callers still have to look
  // up kPlatformAsset.
  if (m.assets.empty()) throw Error("version.json 无任何平台资产");
  return m;
}

std::optional<SemVer> semver_parse(const std::string& text) {
  std::string s = text;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
  SemVer v;
  // The build part is cut off before the search for '-', because it may hold a dash itself:
  // "1.2.3+a-b" has build "a-b" and no pre-release. Cutting at the first dash keeps later ones, so
  // "1.2.3-x-y" has pre-release "x-y".
  if (auto plus = s.find('+'); plus != std::string::npos) {
    v.build = s.substr(plus + 1);
    s.resize(plus);
  }
  if (auto dash = s.find('-'); dash != std::string::npos) {
    v.pre = s.substr(dash + 1);
    // "1.2.3-" is refused, while "1.2.3+" passes with an empty build.
    if (v.pre.empty()) return std::nullopt;
    s.resize(dash);
  }
  std::vector<std::string> parts;
  size_t i = 0;
  for (;;) {
    size_t j = s.find('.', i);
    parts.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  if (parts.size() != 3 || !numeric(parts[0]) || !numeric(parts[1]) || !numeric(parts[2]))
    return std::nullopt;
  v.major = std::stoull(parts[0]);
  v.minor = std::stoull(parts[1]);
  v.patch = std::stoull(parts[2]);
  return v;
}

int semver_compare(const std::string& a, const std::string& b) {
  const SemVer x = semver_parse(a).value_or(SemVer{}), y = semver_parse(b).value_or(SemVer{});
  for (auto [u, v] : {std::pair{x.major, y.major}, {x.minor, y.minor}, {x.patch, y.patch}})
    if (u != v) return u < v ? -1 : 1;
  if (int c = pre_compare(x.pre, y.pre)) return c;
  // Build texts are compared as plain strings, so "b10" sorts before "b2".
  if (x.build != y.build) return x.build < y.build ? -1 : 1;
  return 0;
}

// The empty check matters because an empty text would count as 0.0.0, which is higher than a
// pre-release such as "0.0.0-rc".
bool semver_newer(const std::string& a, const std::string& b) {
  return !a.empty() && semver_compare(a, b) > 0;
}

fs::path update_cache_path() {
  return profile_dir_path(active_profile_name()) / "cache" / "update-check.json";
}

UpdateCache update_cache_read(const fs::path& path) {
  std::string text;
  try {
    text = platform::read_file(path);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap("读取缓存失败");
  }
  try {
    json j = json::parse(text);
    UpdateCache c;
    // at() makes checked_at and latest_version mandatory: a missing key throws a json::exception
    // and ends as the parse error below. The other two fields may be absent, and a null
    // permission_denied_until reads as unset.
    c.checked_at = j.at("checked_at").get<uint64_t>();
    c.latest_version = j.at("latest_version").get<std::string>();
    if (j.contains("assets"))
      for (const auto& [k, v] : j["assets"].items())
        c.assets[k] = {v.at("url").get<std::string>(), v.at("sha256").get<std::string>()};
    if (j.contains("permission_denied_until") && !j["permission_denied_until"].is_null())
      c.permission_denied_until = j["permission_denied_until"].get<int64_t>();
    return c;
  } catch (const json::exception& e) {
    throw Error(e.what()).wrap("解析缓存失败");
  }
}

void update_cache_save(const fs::path& path, const UpdateCache& c) {
  // ordered_json writes the keys in the order they are set here; plain json would sort them.
  nlohmann::ordered_json j;
  j["checked_at"] = c.checked_at;
  j["latest_version"] = c.latest_version;
  j["assets"] = asset_json(c.assets);
  j["permission_denied_until"] = c.permission_denied_until ? json(*c.permission_denied_until) : json(nullptr);
  // The dump is inside the try as well, since it throws on text that is not valid UTF-8.
  try {
    fs::create_directories(path.parent_path());
    platform::write_replace(path, j.dump());
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("写更新缓存失败");
  }
}

namespace {

// Receives the archive piece by piece: only a 2xx reply's body reaches the
// file, which is created at the first piece; past the cap the transfer ends.
struct ArchiveSink {
  // Must be set before the transfer starts, because piece() asks this handle for the status code.
  CURL* curl = nullptr;
  const fs::path* target = nullptr;
  uint64_t cap = 0;
  uint64_t total = 0;
  std::ofstream out;
  bool opened = false;
  bool too_large = false;
  std::optional<std::string> write_failure;

  bool open() {
    if (opened) return true;
    out.open(*target, std::ios::binary | std::ios::trunc);
    if (!out) {
      write_failure = "写不了 " + update_path_text(*target);
      return false;
    }
    opened = true;
    return true;
  }
  // libcurl's write callback: returning anything other than `len` ends the transfer with a write
  // error. That error does not say why, so the reason is left in too_large or write_failure for
  // upgrade_download to report.
  static size_t piece(char* data, size_t size, size_t n, void* user) {
    auto& s = *static_cast<ArchiveSink*>(user);
    const size_t len = size * n;
    long status = 0;
    curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return len;  // an error page is not the archive
    if (!s.open()) return 0;
    // The sum stops at UINT64_MAX instead of wrapping, so it cannot fall back under the cap.
    s.total = s.total > UINT64_MAX - len ? UINT64_MAX : s.total + len;
    // Tested before the write, so the file never holds more than `cap` bytes; a total equal to the
    // cap is accepted.
    if (s.total > s.cap) {
      s.too_large = true;
      return 0;
    }
    s.out.write(data, static_cast<std::streamsize>(len));
    if (!s.out) {
      s.write_failure = "写不了 " + update_path_text(*s.target);
      return 0;
    }
    return len;
  }
};

}  // namespace

void upgrade_download(const std::string& url, const fs::path& target, uint64_t cap) {
  HttpSendOptions o;
  o.user_agent = cloud_user_agent();
  o.proxy_off = base_url_is_own_machine(url);
  o.connect_timeout = std::chrono::seconds(10);
  ArchiveSink sink;
  sink.target = &target;
  sink.cap = cap;
  HttpResult r = http_request(url, {}, o, [&](void* h) {
    CURL* curl = static_cast<CURL*>(h);
    sink.curl = curl;
    // The longest wait for data is 30 s; there is no limit on the whole.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ArchiveSink::piece);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  });
  if (sink.opened) sink.out.close();
  // The sink's own reasons come before r.reply: when piece() stopped the transfer, they say more
  // than the general transfer failure.
  if (sink.too_large) {
    std::error_code ec;
    fs::remove(target, ec);  // a failed removal leaves what the check rejects anyway
    throw Error("tarball 过大 (> " + std::to_string(cap) + " bytes)");
  }
  if (sink.write_failure) throw Error(*sink.write_failure);
  if (!r.reply) {
    // An opened file means part of the body had arrived, so the failure is one of reading, not of
    // reaching the server.
    if (sink.opened) throw Error(r.failure.text).wrap("读取响应失败");
    throw Error(r.failure.text).wrap("下载失败: " + url);
  }
  if (r.reply->status < 200 || r.reply->status > 299)
    throw Error("下载失败 (" + std::to_string(r.reply->status) + "): " + url);
  if (!sink.opened && !sink.open()) throw Error(*sink.write_failure);  // an empty archive
  // The stream is closed before the sync so that its buffered bytes have been handed to the file
  // by then.
  sink.out.close();
  try {
    platform::sync_existing(target);
  } catch (const std::system_error& e) {
    throw io_error(e, "写不了 " + update_path_text(target));
  }
}

// The comparison is exact, so `expected` has to be in lower-case hexadecimal like the computed
// digest.
void archive_sha256_verify(const fs::path& archive, const std::string& expected) {
  const std::string actual = file_sha256_hex(archive);
  if (actual != expected) throw Error("SHA256 校验失败\n  期望: " + expected + "\n  实际: " + actual);
}

bool desktop_bundled(const fs::path& program) {
  std::error_code ec;
  // With the error_code overload a missing or unreadable neighbour gives false instead of an
  // exception.
  return !program.empty() && fs::is_regular_file(program.parent_path() / "varo-desktop", ec);
}

// A program file missing after an interrupted swap: the newest backup
// "<name>.old.<n>" goes back under its name.
void program_backup_restore(const fs::path& program) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link under the program's name counts as
  // present and is left alone. A missing file may also set `ec`, which is why that one error is
  // let through below.
  auto st = fs::symlink_status(program, ec);
  if (!ec && st.type() != fs::file_type::not_found) return;
  if (ec && ec != std::errc::no_such_file_or_directory) throw Error(ec.message()).wrap("查看当前版本失败");
  const std::string name = program.filename().string();
  if (name.empty()) throw Error("目标路径没有文件名：" + update_path_text(program));
  // Directory order is unspecified, so the highest number is kept while scanning; numbers are
  // compared as such, and ".old.10" beats ".old.9".
  std::optional<std::pair<uint64_t, fs::path>> newest;
  for (fs::directory_iterator it(program.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (auto n = old_binary_number(name, it->path().filename().string()))
      if (!newest || *n > newest->first) newest = {*n, it->path()};
  // No backup is not an error: the program stays missing and the caller is not told.
  if (!newest) return;
  fs::rename(newest->second, program, ec);
  if (ec)
    throw Error(ec.message())
        .wrap("上次升级被打断，varo 本体还在备份 " + update_path_text(newest->second) + " 里，没能放回原处");
}

std::optional<uint64_t> old_binary_number(const std::string& program_name, const std::string& candidate) {
  const std::string prefix = program_name + ".old.";
  if (program_name.empty() || candidate.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string n = candidate.substr(prefix.size());
  if (!numeric(n)) return std::nullopt;
  return std::stoull(n);
}

}  // namespace varo::upgrade
