/*
 * Holds small helpers that other code combines: a locked table of named strings, readers that turn
 * unsuitable JSON into an absent value, a builder for service addresses, and the naming and
 * writing of page images. The JSON readers build on each other, from the raw member to the trimmed
 * one to the first usable name in a list. Most helpers report a bad input as an absent value;
 * writing a page image throws Error instead. The named table is the only state kept between calls.
 */
#include "core/tasks/shared_values.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/error/kinds.h"
#include "core/input/input_kind.h"
#include "core/text/utf8.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/process.h"

namespace varo {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
std::mutex named_mu;
std::vector<std::pair<std::string, std::string>> named_values;

// Letters, digits and the listed marks stay; other bytes become "%" and two hex digits. "a b/c"
// gives "a%20b%2Fc", so a slash inside a segment does not split it. "%" is encoded too, so text
// that is already encoded gets encoded again: "%20" becomes "%2520".
std::string encode_segment(const std::string& seg) {
  std::string out;
  // Reading bytes as unsigned keeps UTF-8 bytes above 127 valid for isalnum and limited to two hex
  // digits.
  for (unsigned char c : seg) {
    if (std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@").find(c) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}
}  // namespace

void named_value_set(const std::string& name, const std::string& value) {
  std::lock_guard lk(named_mu);
  // Removal and insertion happen under one lock, so a reader does not find the name missing in
  // between.
  std::erase_if(named_values, [&](const auto& p) { return p.first == name; });
  named_values.emplace_back(name, value);
}

std::optional<std::string> lookup_table_string(const std::string& name) {
  std::lock_guard lk(named_mu);
  for (const auto& [n, v] : named_values)
    if (n == name) return v;
  return std::nullopt;
}

std::string text_or_none(const std::optional<std::string>& text) { return text.value_or("none"); }

std::optional<std::string> export_list_stem(std::string_view name) {
  // The length test comes first because the subtraction would wrap for shorter names. A name that
  // is just ".list" passes and gives an empty stem, not none.
  if (name.size() < 5 || name.substr(name.size() - 5) != ".list") return std::nullopt;
  return std::string(name.substr(0, name.size() - 5));
}

bool after_path_separator(std::string_view text, size_t pos) {
  // `pos` may equal the length, which asks about the last byte. At 0 there is no byte before it,
  // so the answer is false.
  return pos > 0 && pos <= text.size() && (text[pos - 1] == '/' || text[pos - 1] == '\\');
}

SearchEngineEntry search_engine_entry(const std::string& short_name, const std::string& description,
                                      std::vector<std::string> templates) {
  return {short_name, description, std::move(templates), {{"varo", "https://varo.app/ns/search/1"}}};
}

std::optional<std::string> json_member_raw_text(const json& o, const std::string& key) {
  // The order matters: reading a missing key from a const object is not allowed, so contains has
  // to come before the index. Null, numbers and other types count as absent.
  if (!o.is_object() || !o.contains(key) || !o[key].is_string()) return std::nullopt;
  return o[key].get<std::string>();
}

std::optional<std::string> json_member_text(const json& o, const std::string& key) {
  auto raw = json_member_raw_text(o, key);
  if (!raw) return std::nullopt;
  // Unlike the raw reader, this one trims and treats blank text as absent.
  std::string t = trim_ws(*raw);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> json_first_name(const json& o, const std::string& key) {
  if (!o.is_object() || !o.contains(key) || !o[key].is_array()) return std::nullopt;
  // Elements without a usable name are passed over: for a blank name followed by "B" the result is
  // "B".
  for (const auto& el : o[key])
    if (auto n = json_member_text(el, "name")) return n;
  return std::nullopt;
}

std::optional<json> json_body_if_json(const std::string& content_type, const std::string& body) {
  std::string ct = content_type;
  std::transform(ct.begin(), ct.end(), ct.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A search within the lower-cased type also accepts "application/problem+json; charset=utf-8".
  if (ct.find("json") == std::string::npos) return std::nullopt;
  // With exceptions off, bad text comes back as a discarded value. A body of `null` is valid JSON
  // and is returned as a JSON null, which differs from none.
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<std::string> url_with_segments(const std::string& base,
                                             const std::vector<std::string>& segments,
                                             const std::optional<std::string>& extra) {
  // The handle and the strings it hands out must be freed by the caller. That is why failures
  // below fall through to the clean-up at the end instead of returning early.
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  char* path = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    bool hierarchical = scheme && std::string_view(scheme) != "mailto" && std::string_view(scheme) != "data";
    curl_free(scheme);
    if (hierarchical && curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
      std::string p = path;
      // Each added segment brings its own slash, so "/v1/" plus "a" gives "/v1/a" and not
      // "/v1//a".
      if (!p.empty() && p.back() == '/') p.pop_back();
      auto add = [&](const std::string& seg) {
        if (seg == "." || seg == "..") return;
        p += "/" + encode_segment(seg);
      };
      for (const auto& s : segments) add(s);
      // `extra` is a whole path and is split at its slashes, so these stay separators while the
      // pieces are encoded. "x/../y" adds "/x/y", and an empty piece keeps its slash: "x//y" adds
      // "/x//y".
      if (extra && !extra->empty()) {
        size_t start = 0;
        while (true) {
          size_t slash = extra->find('/', start);
          add(extra->substr(start, slash == std::string::npos ? std::string::npos : slash - start));
          if (slash == std::string::npos) break;
          start = slash + 1;
        }
      }
      // The address is put together here: the URL library would rewrite the
      // percent-encoding of the new segments.
      auto part = [&](CURLUPart which) {
        char* v = nullptr;
        std::optional<std::string> t;
        if (curl_url_get(u, which, &v, 0) == CURLUE_OK && v) t = v;
        curl_free(v);
        return t;
      };
      // Reading the scheme without a check relies on the parse above, which refuses a base that
      // has none.
      std::string full = *part(CURLUPART_SCHEME) + "://";
      if (auto user = part(CURLUPART_USER)) {
        full += *user;
        if (auto pw = part(CURLUPART_PASSWORD)) full += ":" + *pw;
        full += "@";
      }
      full += part(CURLUPART_HOST).value_or("");
      if (auto port = part(CURLUPART_PORT)) full += ":" + *port;
      // A base of "/" with nothing added was trimmed to empty, so the slash is put back. Query and
      // fragment of the base follow the longer path.
      full += p.empty() ? "/" : p;
      if (auto q = part(CURLUPART_QUERY)) full += "?" + *q;
      if (auto f = part(CURLUPART_FRAGMENT)) full += "#" + *f;
      out = full;
    }
  }
  curl_free(path);
  curl_url_cleanup(u);
  return out;
}

std::vector<items::Ident> identifiers_from_json(const json& o) {
  std::vector<items::Ident> out;
  if (auto doi = json_member_raw_text(o, "doi"))
    if (auto id = items::ident_parse(items::IdentKind::Doi, *doi)) out.push_back(*id);
  if (auto ax = json_member_raw_text(o, "arxiv"))
    if (auto id = items::ident_parse(items::IdentKind::Arxiv, *ax)) out.push_back(*id);
  // std::unique drops only neighbours that are equal, so the sort has to come first. Values that
  // ident_parse refuses never get into the list.
  std::sort(out.begin(), out.end(), [](const items::Ident& a, const items::Ident& b) {
    return std::pair(a.kind, a.value) < std::pair(b.kind, b.value);
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool kind_is_pdf_or_image(const std::string& path) {
  auto k = detect_input_kind(path).code;
  return k == InputKindCode::Pdf || k == InputKindCode::Image;
}

std::string page_image_name(uint64_t page, std::optional<uint32_t> dpi, const std::string& ext) {
  // Four digits is a minimum: page 7 at 150 dpi as png gives "page-0007-150dpi.png", while page
  // 12345 keeps its five digits. File names sort in page order up to page 9999.
  if (dpi) return fmt::format("page-{:04}-{}dpi.{}", page, *dpi, ext);
  return fmt::format("page-{:04}.{}", page, ext);
}

void page_image_write(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  // A bare file name has no parent and is written to the current folder.
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw io_error(ec, fmt::format("创建输出目录失败：{}", target.parent_path().string()));
  }
  // A target that ends in a slash names a folder and is refused before the temporary name is
  // formed from it.
  if (!target.has_filename()) throw Error("产物路径缺文件名");
  fs::path tmp =
      target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), platform::current_pid());
  try {
    // The bytes are synced before the rename, so the final name should not come to point at
    // unwritten data after a crash.
    platform::write_truncate_synced(tmp, bytes);
  } catch (const std::system_error& e) {
    fs::remove(tmp, ec);
    throw io_error(e, fmt::format("写入页面图像失败：{}", target.string()));
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    // The clean-up gets its own code so that `ec` still carries the reason the rename failed.
    std::error_code ignore;
    fs::remove(tmp, ignore);
    throw io_error(ec, fmt::format("写入页面图像失败：{}", target.string()));
  }
}

}  // namespace varo
