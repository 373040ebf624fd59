/*
 * Turns a path into the files it stands for and checks whether an operation may touch them.
 * Trashing, resolving and folder targets go through library_rel_path, which refuses links and dot
 * components, and its relative text then feeds the position and date rules. A document is resolved
 * from a listing of its folder: companion names are matched back to a body, and the result is one
 * whole folder or a sorted list of loose files. library_entry_trash picks the card, topic or
 * document rules, finishes its checks and then moves the paths one by one. Nothing is cached, so
 * an answer describes the disk at the moment it was read.
 */
#include "core/library/edit/edit.h"
#include "core/fs/trash.h"

#include <fmt/format.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "core/items/dated_folders.h"
#include "core/items/docs_scan.h"
#include "core/landing/folders.h"
#include "core/library/layout.h"
#include "core/library/text.h"

namespace varo::library {

namespace {

using V = LibraryItemError::Variant;

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// Uses symlink_status, so a link to a folder is not a folder here. That keeps linked images,
// source and topic folders from being taken as part of an item.
bool real_dir(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(st);
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_regular_file(st);
}

// Changes A to Z and leaves other bytes alone, so multi-byte UTF-8 text passes through intact.
std::string edit_lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Keeps empty segments: "a//b" gives "a", "", "b", and "" gives one empty segment. The loop runs
// while start <= size so that a trailing slash also yields its empty last segment, which
// hidden_or_images then rejects.
std::vector<std::string> split_slash(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t e = s.find('/', start);
    if (e == std::string_view::npos) e = s.size();
    out.emplace_back(s.substr(start, e - start));
    start = e + 1;
  }
  return out;
}

// Names in a folder; "读不出 {}" over the cause on failure.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("读不出 {}", dir.string()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw Error(ec.message()).wrap(fmt::format("读不出 {}", dir.string()));
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting makes the results built from this list repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

const char* kNotDoc = "不是一份文档";
const char* kNotDocHint = "不是一份文档（要给正文 .md 或条目文件夹）";

bool ends_with(std::string_view s, std::string_view t) {
  return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}

// "<base>_<word>" where word is a version word or a language code.
std::optional<std::string> sidecar_base(std::string_view x) {
  size_t us = x.rfind('_');
  if (us == std::string_view::npos || us == 0) return std::nullopt;
  std::string_view word = x.substr(us + 1);
  static const std::set<std::string_view> versions = {"improved", "summary", "lint", "t2s"};
  // The language test looks at shape alone: 2 to 8 ASCII letters or hyphens. "t2s" contains a
  // digit and fails it, so that word depends on the version list.
  bool lang = word.size() >= 2 && word.size() <= 8 && std::all_of(word.begin(), word.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
              });
  if (!versions.count(word) && !lang) return std::nullopt;
  return std::string(x.substr(0, us));
}

// "<base>-<n>" with n a whole number from 2 to 999 without a leading zero.
std::optional<std::string> cut_number(std::string_view b) {
  size_t m = b.rfind('-');
  if (m == std::string_view::npos || m + 1 >= b.size()) return std::nullopt;
  std::string_view d = b.substr(m + 1);
  if (d[0] == '0' || d.size() > 3 ||
      !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(b.substr(0, m));
}

// Drops a 14-digit tail: "A20260101120000" gives "A". A text of 14 characters or fewer is refused,
// so the stem that comes back is never empty.
std::optional<std::string> cut_stamp(std::string_view c) {
  if (c.size() <= 14) return std::nullopt;
  std::string_view tail = c.substr(c.size() - 14);
  if (!std::all_of(tail.begin(), tail.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  return std::string(c.substr(0, c.size() - 14));
}

// The stem a companion file belongs to, or none.
std::optional<std::string> companion_owner(const std::string& name, const std::set<std::string>& names) {
  // Markdown companions go back one suffix only: with A.md and A_en.md both present,
  // "A_en_summary.md" belongs to A_en, not to A.
  if (ends_with(name, ".md")) {
    auto b = sidecar_base(std::string_view(name).substr(0, name.size() - 3));
    if (b && names.count(*b + ".md")) return b;
    return std::nullopt;
  }
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = edit_lower_ascii(name.substr(dot + 1));
  if (ext != "pdf" && ext != "docx" && ext != "epub" && ext != "html") return std::nullopt;
  const std::string base = name.substr(0, dot);
  // An exact match wins before any suffix is cut, so "A-2.pdf" belongs to A-2 when A-2.md exists.
  if (names.count(base + ".md")) return base;
  // A number counts only after a stamp. "A20260101120000-2" loses "-2", then the 14 digits, and
  // gives "A"; "A-2" without a stamp finds no owner.
  std::vector<std::string> cands;
  if (auto n = cut_number(base)) cands.push_back(*n);
  cands.push_back(base);
  for (const auto& c : cands)
    if (auto cut = cut_stamp(c); cut && names.count(*cut + ".md")) return cut;
  return std::nullopt;
}

// `names` must be the listing of `dir`, since owners are looked up in it. The body is left out of
// the result, as are links and folders whose names would match.
std::vector<std::string> companions_of(const fs::path& dir, const std::vector<std::string>& names,
                                       const std::string& stem) {
  std::set<std::string> set(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (n == stem + ".md" || !regular_file(dir / n)) continue;
    if (auto owner = companion_owner(n, set); owner && *owner == stem) out.push_back(n);
  }
  return out;
}

// Whether an item folder holds nothing but the document `stem`.
bool belongs_alone(const fs::path& dir, const std::vector<std::string>& names, const std::string& stem) {
  auto comps = companions_of(dir, names, stem);
  std::set<std::string> own(comps.begin(), comps.end());
  for (const auto& n : names) {
    // item.json is let through by name, and companions come from the set computed above. Whatever
    // is left must be a real images or source folder or a hidden regular file; one other entry
    // makes the folder shared.
    if (n == stem + ".md" || n == "item.json" || own.count(n)) continue;
    if ((n == "images" || n == "source") && real_dir(dir / n)) continue;
    if (n[0] == '.' && regular_file(dir / n)) continue;
    return false;
  }
  return true;
}

// `names` must list the folder that `rel` points to, because the presence of item.json in it is
// passed on to the position rule.
bool item_folder_rule(const fs::path& docs, const std::string& rel, const std::vector<std::string>& names) {
  bool has_record = std::find(names.begin(), names.end(), "item.json") != names.end();
  return items::is_item_folder_position(docs, rel, has_record);
}

}  // namespace

Error item_error(LibraryItemError::Variant v, const fs::path& path, std::string text) {
  LibraryItemError e;
  e.variant = v;
  e.path = path;
  e.text = std::move(text);
  return Error::of(std::move(e));
}

Error name_error(FolderNameKind kind) {
  LibraryItemError e;
  e.variant = V::Name;
  e.name_kind = kind;
  return Error::of(std::move(e));
}

fs::path require_in_library(const LibraryWriteHandle& h) {
  if (!h.root()) throw Error("这个操作要在库里做，拿到的是库外文件的句柄");
  return *h.root();
}

// Compares normalized text without touching the disk, so links are not resolved here. Working by
// component keeps "/a/bc" from counting as inside "/a/b", which a plain prefix test would accept.
bool path_within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.lexically_normal(), i = inner.lexically_normal();
  auto oi = o.begin(), ii = i.begin();
  for (; oi != o.end(); ++oi, ++ii) {
    if (oi->empty()) continue;  // trailing separator
    if (ii == i.end() || *oi != *ii) return false;
  }
  return true;
}

// The components of `base` must match literally, then the rest is walked one by one while the text
// is built: base /lib/docs and path /lib/docs/A/B give "A/B". Existence is not tested, so callers
// check that themselves.
std::string library_rel_path(const fs::path& base, const fs::path& path) {
  if (is_link(base))
    throw Error::of([&] {
      LibraryItemError e;
      e.variant = V::OutsideLibrary;
      e.path = path;
      e.linked = true;
      return e;
    }());
  auto bi = base.begin(), pi = path.begin();
  for (; bi != base.end(); ++bi, ++pi) {
    if (bi->empty()) continue;
    if (pi == path.end() || *bi != *pi) throw item_error(V::OutsideLibrary, path);
  }
  std::string rel;
  fs::path walk = base;
  bool any = false;
  for (; pi != path.end(); ++pi) {
    const std::string name = pi->string();
    if (name.empty()) continue;
    // The path is not normalized first, so "A/../A" is refused even though it would end up inside
    // the base.
    if (name == "." || name == ".." || pi->has_root_name() || pi->has_root_directory())
      throw item_error(V::OutsideLibrary, path);
    // Testing the growing prefix finds a link in the middle of the path as well as at its end.
    // Looking at the full path alone would follow the earlier ones.
    walk /= *pi;
    if (is_link(walk)) {
      LibraryItemError e;
      e.variant = V::OutsideLibrary;
      e.path = path;
      e.linked = true;
      throw Error::of(std::move(e));
    }
    if (!is_valid_utf8(name)) throw Error("路径不是合法 UTF-8");
    rel += (any ? "/" : "") + name;
    any = true;
  }
  if (!any) throw item_error(V::OutsideLibrary, path);
  return rel;
}

ResolvedDocument document_resolve(const fs::path& root, const fs::path& path) {
  const fs::path docs = docs_dir_of(root);
  const std::string rel = library_rel_path(docs, path);
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  // A missing path may also set an error code. That one code is reported as NotFound, while
  // others, such as a denied permission, become a read failure.
  if (ec || !fs::exists(st)) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw Error(ec.message()).wrap("读不出 " + path.string());
    throw item_error(V::NotFound, path);
  }
  if (fs::is_symlink(st)) throw item_error(V::NotAnItem, path, kNotDocHint);
  if (fs::is_directory(st)) {
    auto names = folder_names(path);
    // Position is tested before contents, so an ordinary folder is NotAnItem, while an item folder
    // that also holds a stranger's file is SharedFolder.
    if (!item_folder_rule(docs, rel, names)) throw item_error(V::NotAnItem, path, kNotDoc);
    if (!belongs_alone(path, names, path.filename().string())) throw item_error(V::SharedFolder, path);
    return {path, path, {path}};
  }
  // The comparison is case-sensitive, so "Note.MD" is refused here, unlike a card, whose extension
  // is lowercased first.
  if (path.extension() != ".md") throw item_error(V::NotAnItem, path, kNotDocHint);
  const fs::path dir = path.parent_path();
  if (dir.empty()) throw Error("正文没有所在文件夹");
  auto names = folder_names(dir);
  const std::string stem = path.stem().string();
  const std::string dir_name = dir.filename().string();
  const size_t cut = rel.rfind('/');
  const std::string dir_rel = cut == std::string::npos ? std::string() : rel.substr(0, cut);
  // A body named like its folder stands for the whole folder when nothing else lives there.
  // dir_rel is empty for a body directly under docs, and this keeps docs itself from ever being
  // taken as an item folder.
  if (stem == dir_name && !dir_rel.empty() && item_folder_rule(docs, dir_rel, names) &&
      belongs_alone(dir, names, stem))
    return {path, dir, {dir}};
  ResolvedDocument r{path, std::nullopt, {path}};
  for (const auto& c : companions_of(dir, names, stem)) r.paths.push_back(dir / c);
  // A body named like its folder has its record in item.json; other bodies use "<stem>.item.json",
  // so several can share one folder without mixing up their records.
  const fs::path record = stem == dir_name ? dir / "item.json" : dir / (stem + ".item.json");
  if (regular_file(record)) r.paths.push_back(record);
  if (stem != dir_name && real_dir(dir / "images" / stem)) r.paths.push_back(dir / "images" / stem);
  std::sort(r.paths.begin(), r.paths.end());
  return r;
}

std::vector<fs::path> inflight_doc_folders(const fs::path& docs) {
  auto p = pending_landings_scan(docs);
  return {p.in_flight.begin(), p.in_flight.end()};
}

// The error carries the folder being landed into, which may lie deeper than the one asked about.
void converting_inside(const fs::path& docs, const fs::path& folder) {
  for (const auto& f : inflight_doc_folders(docs))
    if (path_within(folder, f)) throw item_error(V::Converting, f);
}

std::vector<fs::path> library_entry_trash(const LibraryWriteHandle& h, const fs::path& path) {
  const fs::path root = require_in_library(h);
  std::vector<fs::path> list;
  const fs::path cards = root / "cards", topics = root / "topics";
  auto hidden_or_images = [](const std::string& rel) {
    for (const auto& seg : split_slash(rel))
      if (seg.empty() || seg[0] == '.' || seg == "images") return true;
    return false;
  };
  auto exists_nofollow = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  };
  // path_within normalizes and merely picks the branch. library_rel_path then compares the path as
  // written, so "docs/../cards/x.md" reaches this branch and is still refused.
  if (path_within(cards, path)) {
    const std::string rel = library_rel_path(cards, path);
    if (!exists_nofollow(path)) throw item_error(V::NotFound, path);
    if (hidden_or_images(rel) || edit_lower_ascii(path.extension().string()) != ".md" || !regular_file(path))
      throw item_error(V::NotAnItem, path, "不是一张卡片");
    list.push_back(path);
  } else if (path_within(topics, path)) {
    const std::string rel = library_rel_path(topics, path);
    if (!exists_nofollow(path)) throw item_error(V::NotFound, path);
    // A slash in rel means the path lies deeper than a direct child of topics, so "topics/T/B" is
    // refused even if it is a real folder.
    if (rel.find('/') != std::string::npos || hidden_or_images(rel) || !real_dir(path) ||
        !regular_file(path / "_index.md"))
      throw item_error(V::NotAnItem, path, "不是一个专题（要给 topics/ 下的专题文件夹）");
    list.push_back(path);
  } else {
    // The landing check needs the resolved folder, so it follows document_resolve; it must precede
    // the first move, or files could leave while a conversion is writing beside them.
    ResolvedDocument d = document_resolve(root, path);
    for (const auto& f : inflight_doc_folders(docs_dir_of(root)))
      if (f == d.given || (d.folder && path_within(*d.folder, f))) throw item_error(V::Converting, d.given);
    list = d.paths;
  }
  // The first failure stops the loop and is reported with the path that failed, so later paths
  // stay where they are.
  for (const auto& p : list) {
    try {
      move_to_trash(p);
    } catch (const Error& e) {
      throw item_error(V::TrashFailed, p, e.message());
    }
  }
  return list;
}

// The order of the rules decides which error is seen: "a/b" is SlashOrDot although "/" is also in
// the forbidden set below. The last rule compares the name with safe_file_stem's result, which
// refuses "name " as Other.
void folder_name_check(std::string_view name) {
  if (name.empty()) throw name_error(FolderNameKind::Empty);
  if (name.find('/') != std::string_view::npos || name[0] == '.')
    throw name_error(FolderNameKind::SlashOrDot);
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool control = c < 0x20 || c == 0x7F;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      unsigned char n = static_cast<unsigned char>(name[i + 1]);
      control = control || (n >= 0x80 && n <= 0x9F);
    }
    if (control || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos)
      throw name_error(FolderNameKind::BadChar);
  }
  if (name.back() == '.') throw name_error(FolderNameKind::DotEnd);
  // Bytes and code points are limited separately. Eighty ASCII letters pass and 81 fail, but with
  // three-byte characters the byte limit comes first: 66 take 198 bytes and pass, 67 take 201 and
  // fail.
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  if (name.size() > 200 || u.countChar32() > 80) throw name_error(FolderNameKind::TooLong);
  // Device names are matched on the part before the first dot, without trailing spaces and in
  // upper case, so "con.txt" becomes "CON" and "aux " becomes "AUX".
  std::string head(name.substr(0, name.find('.')));
  while (!head.empty() && head.back() == ' ') head.pop_back();
  for (char& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const std::set<std::string> devices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (devices.count(head)) throw name_error(FolderNameKind::Reserved);
  if (head.rfind("COM", 0) == 0 || head.rfind("LPT", 0) == 0) {
    // One digit from 1 to 9 must be all that follows, so "com7" is reserved and "COM10" is not.
    // The superscripts take two bytes in UTF-8, hence the comparison as strings.
    std::string_view rest = std::string_view(head).substr(3);
    if ((rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') || rest == "¹" || rest == "²" || rest == "³")
      throw name_error(FolderNameKind::Reserved);
  }
  // Whatever else the file-name rules would change.
  if (safe_file_stem(name) != name) throw name_error(FolderNameKind::Other);
}

FolderTarget folder_target_check(const fs::path& docs, std::string_view text) {
  std::string t = trim(text);
  while (!t.empty() && t.back() == '/') t.pop_back();
  if (t.empty()) throw item_error(V::NoSuchFolder, {}, "");
  // An absolute text replaces docs in this join, so library_rel_path must run on the result to
  // refuse one that points elsewhere.
  const fs::path abs = docs / fs::path(t);
  const std::string rel = library_rel_path(docs, abs);
  if (!real_dir(abs)) throw item_error(V::NoSuchFolder, {}, rel);
  // Comparing depths tells a dated folder from something below it: "2026-10-31" is refused as an
  // archive folder, while "2026-10-31/Doc" goes on to the item test.
  const size_t depth = items::split_count(rel, '/');
  const std::string first = rel.substr(0, rel.find('/'));
  auto dated = items::dated_name_split(docs, rel);
  // A day folder itself, or a year or month folder of an archived year.
  if ((dated && static_cast<size_t>(dated->depth) == depth) ||
      (depth <= 2 && is_year4(first) && is_archived_year(docs, first)) ||
      (depth == 1 && is_dated_folder(docs, rel)))
    throw item_error(V::ArchiveFolder, {}, rel);
  // The record is looked up on disk first, so the position rule is asked with false and covers
  // item folders that have no item.json.
  if (regular_file(abs / "item.json") || items::is_item_folder_position(docs, rel, false))
    throw item_error(V::NotAnItem, abs, "是一份素材自己的文件夹，要改名请改素材路径");
  return {rel, abs};
}

uint64_t folder_doc_count(const fs::path& root, const fs::path& folder) {
  // Only the folder itself is walked: the rest of the library cannot hold
  // documents under it.
  const fs::path docs = docs_dir_of(root);
  // An unreadable part under the folder throws, because skipping it would give a count that is too
  // low.
  items::DocsWalkOutput out;
  items::docs_walk_folder(docs, folder, library_rel_path(docs, folder), out);
  for (const auto& u : out.unreadable)
    if (path_within(folder, u)) throw item_error(V::FolderUnreadable, u);
  uint64_t n = 0;
  for (const auto& d : out.documents)
    if (path_within(folder, d.body) && !library::same_path(folder, d.body)) ++n;
  return n;
}

bool case_only_rename(const fs::path& from, const fs::path& to) {
  if (!from.has_filename() || !to.has_filename() || from.parent_path() != to.parent_path()) return false;
  const std::string a = from.filename().string(), b = to.filename().string();
  if (a == b) return false;
  std::string la, lb;
  icu::UnicodeString::fromUTF8(a).toLower().toUTF8String(la);
  icu::UnicodeString::fromUTF8(b).toLower().toUTF8String(lb);
  if (la != lb) return false;
  // The listing shows names as they are stored. On a case-insensitive file system an existence
  // test for "notes" would find "Notes" itself and look like a clash. An unreadable folder gives
  // false.
  try {
    for (const auto& n : folder_names(to.parent_path()))
      if (n == b) return false;
  } catch (const Error&) {
    return false;
  }
  return true;
}

// The text is relative to the library root, not to docs, so /lib/docs/A/B.md under /lib gives
// "docs/A/B.md". docs itself is refused.
std::string rel_in_docs(const fs::path& root, const fs::path& path) {
  if (!path_within(docs_dir_of(root), path) || library::same_path(docs_dir_of(root), path))
    throw Error(fmt::format("{} 不在库的 docs/ 里", path.string()));
  std::string rel;
  auto r = path.lexically_relative(root);
  for (const auto& c : r) rel += (rel.empty() ? "" : "/") + c.string();
  return rel;
}

}  // namespace varo::library
