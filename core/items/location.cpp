/*
 * Turns a path given for an item into its record path, its body path if that file exists, and its
 * position below docs. A record and its body find each other by name alone: item.json pairs with a
 * body named after its folder, and X.item.json with X.md beside it. item_store_locate checks the
 * file system and sorts the input into folder, record or body, then item_body_path works out the
 * position from the path text.
 */
#include "core/items/location.h"

#include <fmt/format.h>

#include <vector>

#include "core/error/error.h"
#include "core/items/dated_folders.h"
#include "core/items/url_parts.h"

namespace varo::items {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSidecar = ".item.json";

bool ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// A path component as text; invalid UTF-8 replaced.
std::string lossy(const fs::path& p) {
  std::string s = p.string();
  if (utf8_valid(s)) return s;
  std::string out;
  // Once a name is invalid, each byte from 0x80 up becomes one question mark, including the bytes
  // of valid characters in it.
  for (unsigned char c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::optional<std::string> strict(const fs::path& p) {
  std::string s = p.string();
  if (!utf8_valid(s)) return std::nullopt;
  return s;
}

// Follows symlinks, and counts a failed status call as not existing.
bool existing_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

Error fs_error(const std::error_code& ec, std::string message) {
  Error e(ec.message());
  e.context(std::move(message));
  return e;
}

}  // namespace

bool path_exists(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

std::optional<fs::path> body_path_of_record(const fs::path& record) {
  auto name = strict(record.filename());
  if (!name) return std::nullopt;
  if (*name == "item.json") {
    fs::path parent = record.parent_path();
    if (parent.empty() || parent.filename().empty()) return std::nullopt;
    return parent / (lossy(parent.filename()) + ".md");
  }
  if (ends_with(*name, kSidecar)) {
    std::string stem = name->substr(0, name->size() - kSidecar.size());
    return record.parent_path() / (stem + ".md");
  }
  return std::nullopt;
}

bool body_in_own_folder(const fs::path& body) {
  fs::path parent = body.parent_path();
  return !parent.empty() && !parent.filename().empty() && body.stem() == parent.filename();
}

// The reverse of body_path_of_record: Page/Page.md gives Page/item.json, while Page/Notes.md gives
// Page/Notes.item.json.
fs::path record_path_of_body(const fs::path& body) {
  if (body_in_own_folder(body)) return body.parent_path() / "item.json";
  return body.parent_path() / (lossy(body.stem()) + std::string(kSidecar));
}

// The anchor stands for the item: the folder for item.json, the .md path for a sidecar. For
// lib/docs/2024-05-01/Page/item.json the result is 2024-05-01/Page. The search starts above the
// anchor and stops at the nearest docs, so an item folder itself named docs isn't taken for the
// root. With no docs above it, the whole anchor path is used.
ItemLocation item_body_path(fs::path record, std::optional<fs::path> body) {
  std::string name = lossy(record.filename());
  fs::path anchor;
  if (name == "item.json")
    anchor = record.parent_path();
  else if (ends_with(name, kSidecar))
    anchor = record.parent_path() / (name.substr(0, name.size() - kSidecar.size()) + ".md");
  else
    anchor = record;
  std::vector<std::string> parts;
  fs::path rel;
  bool found = false;
  for (fs::path a = anchor.parent_path(); !a.empty(); a = a.parent_path()) {
    if (a.filename() == "docs") {
      rel = anchor.lexically_relative(a);
      found = true;
      break;
    }
    // The root is its own parent, so without this check the loop would never end.
    if (a == a.parent_path()) break;
  }
  for (const auto& c : found ? rel : anchor) parts.push_back(lossy(c));
  std::string docs_rel;
  for (size_t i = 0; i < parts.size(); ++i) docs_rel += (i ? "/" : "") + parts[i];
  return ItemLocation{std::move(record), std::move(docs_rel), std::move(body)};
}

ItemLocation item_store_locate(const fs::path& given) {
  std::error_code ec;
  // This must come before canonical, which resolves links and would hide that the given path was
  // one. Links in parent folders are simply resolved.
  auto lst = fs::symlink_status(given, ec);
  if (!ec && lst.type() == fs::file_type::symlink)
    throw Error(fmt::format("{} 是软链，不认（请给它指向的那份）", given.string()));
  fs::path canon = fs::canonical(given, ec);
  if (ec) throw fs_error(ec, fmt::format("找不到 {}", given.string()));
  auto st = fs::status(canon, ec);
  if (ec) throw fs_error(ec, fmt::format("找不到 {}", canon.string()));
  std::string name = lossy(canon.filename());
  fs::path record;
  std::optional<fs::path> body;
  if (fs::is_directory(st)) {
    fs::path candidate = canon / (name + ".md");
    std::vector<std::string> names;
    for (fs::path a = canon.parent_path(); names.size() < 4; a = a.parent_path()) {
      auto n = strict(a.filename());
      if (!n || n->empty()) break;
      names.push_back(*n);
      if (a == a.parent_path()) break;
    }
    // Tests whether docs lies k folders above the item's parent, beside a .varo folder. names runs
    // from the inside out, so the text is joined backwards: for docs/a/b/c/Page and k = 3 it is
    // a/b/c, and the split must report depth 3 and a day equal to c.
    auto dated = [&](size_t k) {
      fs::path up = canon;
      for (size_t i = 0; i <= k; ++i) up = up.parent_path();
      if (!path_exists(up) || names.size() <= k || names[k] != "docs") return false;
      fs::path docs = up;
      if (!path_exists(docs.parent_path() / ".varo") || !fs::is_directory(docs.parent_path() / ".varo", ec))
        return false;
      std::string text;
      for (size_t i = k; i-- > 0;) text += (text.empty() ? "" : "/") + names[i];
      auto r = dated_name_split(docs, text);
      if (!r || r->depth != static_cast<int>(k)) return false;
      auto last = text.rfind('/');
      return r->day == std::string_view(text).substr(last == std::string::npos ? 0 : last + 1);
    };
    // A folder in a dated position is accepted even when it holds neither a body nor a record yet.
    bool by_position = dated(1) || dated(3);
    if (!by_position && !existing_file(candidate) && !existing_file(canon / "item.json"))
      throw Error(fmt::format("{} 不是条目文件夹（给日期文件夹下的条目文件夹、正文 .md 或 item.json）",
                              canon.string()));
    // The record path is set whether or not item.json exists, but the body is set only when its
    // file does.
    record = canon / "item.json";
    if (existing_file(candidate)) body = candidate;
  } else if (name == "item.json" || ends_with(name, kSidecar)) {
    if (name == "item.json" && canon.parent_path().empty()) throw Error("item.json 没有上级目录");
    record = canon;
    if (auto b = body_path_of_record(canon); b && existing_file(*b)) body = *b;
  } else if (ends_with(name, ".md")) {
    record = record_path_of_body(canon);
    body = canon;
  } else {
    throw Error(fmt::format("认不出条目：{}（给正文 .md、条目文件夹或 item.json）", canon.string()));
  }
  return item_body_path(std::move(record), std::move(body));
}

}  // namespace varo::items
