/*
 * Decides from the manifest text whether a newer desktop build is on offer and where to download
 * it. update_source_from picks the base address; manifest_check parses the JSON, compares the
 * versions as numbers and passes the download address through resolve_update_url. Problems in the
 * manifest come back as UpdateError values, with the parser's exception caught on the way. An
 * Offer leaves here only with a version of three numbers, an address that starts with the base and
 * a digest of 64 lower-case digits.
 */
#include "desktop/updater/manifest.h"

#include <nlohmann/json.hpp>

#include "libs/platform/env.h"

namespace varo_desktop::updater {

using json = nlohmann::json;

namespace {

// Ends with "/" because it is used as it stands; only an address from the setting gets a missing
// slash added.
constexpr const char* kUpdateBase = "https://update.varo.app/";

// Compares characters directly, since std::isspace needs a cast for bytes that are negative as
// char, such as those of UTF-8 text.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// A text shorter than the prefix compares unequal, so no length test is needed.
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

UpdateError bad(std::string text) { return UpdateError::of(UpdateError::Kind::BadManifest, std::move(text)); }

}  // namespace

bool UpdateSource::loopback_http() const {
  for (const char* host : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                           "http://[::1]:", "http://[::1]/"})
    if (starts_with(base, host)) return true;
  return false;
}

UpdateSource update_source_from(const std::optional<std::string>& setting) {
  UpdateSource s{kUpdateBase};
  if (!setting || setting->empty()) return s;
  UpdateSource other{*setting};
  if (other.base.back() != '/') other.base += '/';
  if (starts_with(other.base, "https://") || other.loopback_http()) return other;
  // A setting with another scheme, or plain HTTP to another host, is dropped without an error and
  // the built-in base is used.
  return s;
}

UpdateSource update_source_default() { return update_source_from(platform::get_env("ORAV_UPDATE_URL")); }

// Accepts outer spaces and leading "v" letters: " v1.10.0" gives {1, 10, 0}. Versions compare
// number by number, so 1.10.0 is newer than 1.9.9.
std::optional<Version> parse_xyz_version(const std::string& text) {
  std::string t = trim(text);
  size_t v = 0;
  while (v < t.size() && t[v] == 'v') ++v;
  t.erase(0, v);
  Version out{};
  size_t part = 0, at = 0;
  for (;;) {
    size_t end = t.find('.', at);
    std::string piece = t.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Stops a fourth number before it is written past the array, and an empty piece as in "1..2"
    // or "1.2.".
    if (part >= 3 || piece.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
      // Tested after each digit, so n is at most 4294967295 before the next step and cannot
      // overflow its 64 bits.
      if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    out[part++] = static_cast<uint32_t>(n);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (part != 3) return std::nullopt;
  return out;
}

// Stricter than parse_xyz_version about form: no spaces and no "v". It does not look at the size
// of the numbers.
bool is_xyz_version(const std::string& text) {
  size_t parts = 0, len = 0;
  for (char c : text) {
    if (c == '.') {
      if (len == 0) return false;
      ++parts;
      len = 0;
    } else if (c >= '0' && c <= '9') {
      ++len;
    } else {
      return false;
    }
  }
  return len > 0 && parts == 2;
}

std::variant<std::string, UpdateError> resolve_update_url(const std::string& url, const std::string& base) {
  const std::string t = trim(url);
  // Must come before the test for "://", which the base itself contains.
  if (starts_with(t, base)) return t;
  if (t.empty()) return UpdateError::of(UpdateError::Kind::UnsafeUrl, "");
  // Tested before leading slashes are stripped; otherwise "//host/x" would pass as a path below
  // the base.
  if (t.find("://") != std::string::npos || starts_with(t, "//"))
    return UpdateError::of(UpdateError::Kind::UnsafeUrl, t);
  size_t slashes = 0;
  while (slashes < t.size() && t[slashes] == '/') ++slashes;
  return base + t.substr(slashes);
}

std::variant<ManifestOutcome, UpdateError> manifest_check(const std::string& manifest,
                                                          const std::string& running,
                                                          const std::string& base) {
  // The reader would skip a byte-order mark; the manifest is plain JSON.
  if (starts_with(manifest, "\xEF\xBB\xBF")) return bad("第 1 行第 1 列：开头有字节序标记，不是 JSON");
  json j;
  try {
    j = json::parse(manifest);
  } catch (const json::parse_error& e) {
    return bad(e.what());
  }
  if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) return bad("缺顶层 version");
  const std::string top = j["version"].get<std::string>();
  auto top_v = parse_xyz_version(top);
  if (!top_v) return bad("顶层 version 不是 x.y.z");
  auto local = parse_xyz_version(running);
  if (!local) return bad("本机版本号不是 x.y.z");
  if (!j.contains("desktop_win_x64")) {
    // The top version decides only when there is no desktop section. With one, the section's own
    // version is compared, whatever the top one says.
    if (*local < *top_v) return ManifestOutcome{ManifestOutcome::Kind::NoDesktopBuild, top, {}};
    return ManifestOutcome{};
  }
  const json& sec = j["desktop_win_x64"];
  if (!sec.is_object() || !sec.contains("version")) return bad("Windows 桌面段缺段内 version");
  std::optional<Version> sec_v;
  if (sec["version"].is_string()) sec_v = parse_xyz_version(sec["version"].get<std::string>());
  if (!sec_v) return bad("桌面段的 version 不是 x.y.z");
  // Returns before the address and digest are read, so a section that is not newer is not rejected
  // for lacking them.
  if (*local >= *sec_v) return ManifestOutcome{};
  if (!sec.contains("url") || !sec["url"].is_string()) return bad("桌面段缺 url");
  std::string sha;
  // A missing digest, or one that is not a string, leaves `sha` empty and fails the length test
  // below.
  if (sec.contains("sha256") && sec["sha256"].is_string()) sha = trim(sec["sha256"].get<std::string>());
  for (char& c : sha)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool hex = sha.size() == 64;
  for (char c : sha) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!hex) return bad("桌面段缺 sha256 或形状不对");
  ManifestOutcome out;
  out.kind = ManifestOutcome::Kind::Offer;
  // Rebuilt from the parsed numbers, so "v1.03.0" is offered as "1.3.0".
  out.offer.version =
      std::to_string((*sec_v)[0]) + "." + std::to_string((*sec_v)[1]) + "." + std::to_string((*sec_v)[2]);
  auto url = resolve_update_url(sec["url"].get<std::string>(), base);
  if (auto* e = std::get_if<UpdateError>(&url)) return *e;
  out.offer.url = std::get<std::string>(url);
  out.offer.sha256 = sha;
  return out;
}

}  // namespace varo_desktop::updater
