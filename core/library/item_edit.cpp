/*
 * Changes one library document at a time, either its JSON record or its Markdown body, and
 * describes a refused body save as a typed error with a message and a short code. Record changes
 * follow one path: read the record, change it as JSON, then hand it to the writer together with
 * the text it was read from. A body save settles the path and the kind of document first, then
 * checks sizes, digests, encoding and front matter, creates a missing record through the record
 * edit, and writes the body last. Files may change between these steps, so the decisive checks run
 * again in callbacks given to the writers. Nothing is kept between calls.
 */
#include "core/library/item_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <system_error>

#include "core/error/error.h"
#include "core/items/dated_folders.h"
#include "core/items/fetched_stamp.h"
#include "core/items/front_matter.h"
#include "core/items/item_load.h"
#include "core/items/item_record.h"
#include "core/items/item_types.h"
#include "core/items/normalize.h"
#include "core/items/time_text.h"
#include "core/landing/folders.h"
#include "core/library/files.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/schema/item_schema.h"
#include "libs/platform/clock.h"
#include "libs/platform/dir_handle.h"

namespace varo::library {

using nlohmann::json;

namespace {

std::string lower_ascii(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of UTF-8 text can be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

platform::Clock& clock_of(platform::Clock* c) { return c ? *c : platform::system_clock(); }

// The refusal travels inside an Error, so a caller can get the kind back with
// find<BodyEditRefused>(), as the save does when its writer throws.
Error refused(BodyRefusal kind, const fs::path& p = {}, std::string detail = {}) {
  return Error::of(BodyEditRefused{kind, p.string(), std::move(detail)});
}

bool exists_regular(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a regular file answers false. A missing or
  // unreadable path also gives false instead of throwing.
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// A translation or other derived version beside its base body
// ("<base>_zh.md", "<base>_improved-…md"): never a body of its own.
bool derived_name(const fs::path& p) {
  // For "paper_improved-v2.md" the last underscore splits the stem into base "paper" and kind
  // "improved-v2", and the part before the hyphen, "improved", is looked up. Language codes are
  // compared with the whole kind, so "paper_zh" counts but "paper_zh-old" does not.
  const std::string stem = p.stem().string();
  const auto us = stem.rfind('_');
  if (us == std::string::npos || us == 0 || us + 1 == stem.size()) return false;
  const std::string base = stem.substr(0, us), kind = stem.substr(us + 1);
  const std::string head = kind.substr(0, kind.find('-'));
  bool known = head == "improved" || head == "summary" || head == "lint" || head == "t2s";
  for (const char* lang : {"zh", "en", "ja", "ko", "fr", "de", "es", "ru"})
    if (kind == lang) known = true;
  // The suffix alone decides nothing: "notes_en.md" is a body in its own right unless "notes.md"
  // lies beside it.
  return known && exists_regular(p.parent_path() / (base + ".md"));
}

// None covers every reason why a file can't be edited as a body. Unrecorded is a proper body that
// still lacks its record file, which a save creates first.
enum class BodyKind { None, Recorded, Unrecorded };

// Whether `body` (canonical folder, existing file) is the Markdown body of a
// document of the library whose docs folder is `docs`, and whether it has
// its record file yet. A document folder has one body, named after it; a
// Markdown file lying in any other folder is a document of the flat layout.
BodyKind item_body_kind(const fs::path& docs_in, const fs::path& body) {
  std::error_code ec;
  // The body's folder arrives canonical, so the docs folder must be resolved too; the lexical
  // comparison below would otherwise take a linked docs folder for a different place.
  const fs::path docs = fs::weakly_canonical(docs_in, ec);
  if (ec) return BodyKind::None;
  const fs::path folder = body.parent_path();
  const fs::path rel = folder.lexically_relative(docs);
  // An empty result means that no relative path exists, and a leading ".." means that the folder
  // lies outside docs. A file directly in docs gives ".", which the loop skips.
  if (rel.empty() || *rel.begin() == "..") return BodyKind::None;
  std::string position;
  for (const auto& c : rel) {
    const std::string part = c.string();
    if (part == ".") continue;
    if (part.empty() || part[0] == '.' || part == "images") return BodyKind::None;
    // Inside a document's folder (its kept originals, an old draft) lies no
    // other document.
    if (!position.empty() &&
        items::is_item_folder_position(docs, position, exists_regular(docs / position / "item.json")))
      return BodyKind::None;
    // The part is appended after the test above, so that test sees the enclosing folders and never
    // the body's own. For "a/b/c" it looks at "a" and "a/b"; "a/b/c" itself is judged after the
    // loop.
    position += (position.empty() ? "" : "/") + part;
  }
  if (derived_name(body)) return BodyKind::None;
  const bool item_folder = !position.empty() && items::is_item_folder_position(
                                                    docs, position, exists_regular(folder / "item.json"));
  // In a document folder just the file that belongs to the folder is its body; another Markdown
  // file beside it is turned away.
  if (item_folder && !items::body_in_own_folder(body)) return BodyKind::None;
  const fs::path record = items::record_path_of_body(body);
  if (!exists_regular(record)) return BodyKind::Unrecorded;
  try {
    // A record beside the body is not enough. It must lead back to this same file, or an edit here
    // would be tied to the record of some other body.
    const auto loc = items::item_store_locate(body);
    if (!loc.body || fs::weakly_canonical(*loc.body, ec) != body || ec) return BodyKind::None;
  } catch (const Error&) {
    return BodyKind::None;
  }
  return BodyKind::Recorded;
}

// The body's bytes, at most `limit` + 1 of them.
std::string read_capped(const fs::path& p, size_t limit) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    // A file that is gone becomes a NotFound refusal, while other open failures keep the system's
    // own message.
    if (!fs::exists(fs::symlink_status(p))) throw refused(BodyRefusal::NotFound, p);
    throw Error(ec.message()).with(fmt::format("读不出 {}", p.string()));
  }
  // The extra byte is how the caller recognises a file over the limit: with a limit of 100, a
  // result of 101 bytes means too large, without reading the rest.
  std::string out(limit + 1, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  if (in.bad()) throw Error("读取出错").with(fmt::format("读不出 {}", p.string()));
  // A file shorter than the buffer ends the read early, which is normal, so the string is cut to
  // the bytes that really arrived.
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// Hex digests may come in either letter case, so both sides are lowered before comparing.
bool same_digest(std::string_view a, std::string_view b) {
  return lower_ascii(std::string(a)) == lower_ascii(std::string(b));
}

}  // namespace

// Merges recursively: null removes a key, an object goes into the slot of the same name, and
// anything else, arrays included, replaces the old value whole. Patching {"a":1,"b":{"c":2}} with
// {"a":null,"b":{"d":3}} leaves {"b":{"c":2,"d":3}}.
void json_merge_patch(json& target, const json& patch) {
  if (!patch.is_object()) {
    target = patch;
    return;
  }
  // A new slot starts as null and turns into an object here, so nulls inside a new object vanish
  // instead of being stored: {"x":{"y":null}} applied to {} gives {"x":{}}.
  if (!target.is_object()) target = json::object();
  for (const auto& [k, v] : patch.items()) {
    if (v.is_null()) {
      target.erase(k);
      continue;
    }
    json& slot = target[k];  // created as null when missing
    json_merge_patch(slot, v);
  }
}

// A null pointer stands for a missing key, which lets callers pass a failed lookup straight in.
// Whitespace, [] and {} are blank, but 0 and false are values and are not.
bool json_blank(const json* v) {
  if (!v || v->is_null()) return true;
  if (v->is_string()) return library::trim(v->get<std::string>()).empty();
  if (v->is_array() || v->is_object()) return v->empty();
  return false;
}

// Returns quietly for a known name. Otherwise the error lists each accepted name with its label,
// so the user can choose one without looking it up elsewhere.
void item_type_name_check(const std::string& name) {
  if (items::item_type_by_zotero(name)) return;
  std::string all;
  for (const auto& row : items::item_type_table()) {
    if (!all.empty()) all += "、";
    all += fmt::format("{} {}", row.zotero, row.label);
  }
  throw Error(fmt::format("没有「{}」这种条目类型。可用：{}", name, all));
}

// Applies the merge first and `type` second, so an explicit type wins over one in the patch. With
// neither given it still stamps and writes the record, and the body save relies on that to create
// a missing one.
json item_record_edit(const LibraryWriteHandle& h, const items::ItemLocation& loc,
                      const std::optional<json>& merge, const std::optional<std::string>& type,
                      const WriteCheck& check, platform::Clock* clock) {
  platform::Clock& clk = clock_of(clock);
  items::LoadedItem loaded = items::item_json_read(loc, clk);
  json record = items::item_record_to_json(loaded.record);
  if (merge) {
    if (!merge->is_object()) throw Error("--merge 要给一个 JSON 对象");
    // The mere presence of these keys is refused, so a null can't delete them either.
    if (merge->contains("id") || merge->contains("schema")) throw Error("id、schema 不能改");
    // A bibliographic field written beside `csl` would be kept but never read: say where it goes.
    for (const auto& [k, v] : merge->items()) {
      static const std::set<std::string> kCslNames = {"author", "editor", "translator", "issued",
                                                      "container-author"};
      // Keys the record already has pass without question, as does `csl`. Other unknown keys are
      // rejected just when they name a bibliographic field.
      if (record.contains(k) || k == "csl") continue;
      if (!kCslNames.count(k) && !schema::item_schema_find_field(k)) continue;
      throw Error(fmt::format("「{0}」是书目信息，要写在 csl 里：--merge '{{\"csl\":{{\"{0}\":…}}}}'", k));
    }
    json_merge_patch(record, *merge);
    auto patch_csl = merge->find("csl");
    auto csl = record.find("csl");
    if (patch_csl != merge->end() && patch_csl->is_object() && csl != record.end() && csl->is_object()) {
      // Goes through the keys of this patch and not the whole `csl`, so language values the user
      // did not touch stay as they are.
      for (const auto& [k, v] : patch_csl->items()) {
        const schema::Field* f = schema::item_schema_find_field(k);
        if (!f || f->many || f->storage != schema::Storage::Core ||
            f->value.tag != schema::ValueKind::Language)
          continue;
        // The value is looked up after the merge: a language that the patch set to null is already
        // gone and is skipped.
        auto now = csl->find(k);
        if (now == csl->end() || !now->is_string()) continue;
        auto n = items::value_normalize(f->value, now->get<std::string>());
        // When normalizing yields no value, the merged text stays as the user gave it.
        if (n.state == items::NormalizedValue::State::Value && n.value->is_string()) *now = *n.value;
      }
    }
  }
  if (type) {
    item_type_name_check(*type);
    record["type"] = *type;
  }
  record["modified"] = items::now_rfc3339_text(clk);
  // The writer gets the text this edit was based on. There is none when the record was not loaded
  // from an item file.
  const std::optional<std::string> expected =
      loaded.from_item_json ? loaded.source_text : std::optional<std::string>();
  item_record_write(h, loc.record, record, expected, check);
  return record;
}

std::string BodyEditRefused::message() const {
  // The switch has no default, so a compiler can point out a new kind without a message. Some
  // messages need `path` and one needs `detail`, so whoever builds the refusal must fill them in.
  switch (kind) {
    case BodyRefusal::NotFound:
      return fmt::format("找不到这份素材：{}", path);
    case BodyRefusal::NotEditable:
      return fmt::format("{} 不是一份能直接改的素材正文", path);
    case BodyRefusal::NotItemBody:
      return fmt::format("{} 不是一份素材的正文，这里只能改素材正文", path);
    case BodyRefusal::Placeholder:
      return fmt::format("{} 还在云端，没有下载到这台电脑；先下载下来再改", path);
    case BodyRefusal::BodyTooLarge:
      return fmt::format("{} 超过 {}MB，太大了，不能在这里直接改", path, 2);
    case BodyRefusal::TextTooLarge:
      return fmt::format("要保存的内容超过 {}MB，没有保存", 2);
    case BodyRefusal::NotUtf8:
      return "要保存的内容不是 UTF-8 文本，没有保存";
    case BodyRefusal::EmptyText:
      return "要保存的内容是空的，没有保存（原来的正文还在）";
    case BodyRefusal::Incomplete:
      return "要保存的内容没有收全（只送来了一部分），没有保存；原来的正文还在，请再存一次";
    case BodyRefusal::FrontMatterRemoved:
      return "开头 --- 之间那段文档信息被整段删了，这次没有保存。那一段记着标题和出处，请留着。";
    case BodyRefusal::SourceChanged:
      return fmt::format("{}: 这一行是素材的出处，改了会找不到原网页，请保留；没有保存", "source_url");
    case BodyRefusal::FrontMatterUnreadable:
      return fmt::format("{}，没有保存；改好再存", detail);
    case BodyRefusal::ChangedElsewhere:
      return fmt::format(
          "{} 已在别处改过，这次没有覆盖。请重新载入再改。确定要覆盖，就带上盘上那份的 sha256 再存。", path);
  }
  return {};
}

std::string BodyEditRefused::code() const {
  // Both size refusals share one code; the message is what tells an oversized file from an
  // oversized new text.
  switch (kind) {
    case BodyRefusal::NotFound:
      return "not_found";
    case BodyRefusal::NotEditable:
      return "not_a_file";
    case BodyRefusal::NotItemBody:
      return "not_a_doc_body";
    case BodyRefusal::Placeholder:
      return "placeholder";
    case BodyRefusal::BodyTooLarge:
    case BodyRefusal::TextTooLarge:
      return "too_large";
    case BodyRefusal::NotUtf8:
      return "not_utf8";
    case BodyRefusal::EmptyText:
      return "input_empty";
    case BodyRefusal::Incomplete:
      return "input_truncated";
    case BodyRefusal::FrontMatterRemoved:
      return "front_matter_missing";
    case BodyRefusal::SourceChanged:
      return "front_matter_identity";
    case BodyRefusal::FrontMatterUnreadable:
      return "bad_front_matter";
    case BodyRefusal::ChangedElsewhere:
      return "changed_on_disk";
  }
  return {};
}

bool is_markdown_body_path(const fs::path& p) {
  if (lower_ascii(p.extension().string()) != ".md") return false;
  // A `.varo` folder anywhere in the path rules the file out, whatever its letter case. Whole path
  // parts are compared, so "my.varo.md" is still accepted.
  for (const auto& c : p)
    if (lower_ascii(c.string()) == ".varo") return false;
  return true;
}

namespace {

std::optional<std::string> source_url_of(const nlohmann::ordered_json& fm) {
  const auto* v = items::yaml_get_key(fm, "source_url");
  if (!v || !v->is_string()) return std::nullopt;
  // A blank value counts as no source at all, and surrounding spaces do not make two sources
  // differ.
  std::string s = library::trim(v->get<std::string>());
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// An empty result means that the new text may be saved. The guard protects existing front matter:
// if the old text has none, or is not valid UTF-8, there is nothing to compare and the save goes
// on.
std::optional<BodyEditRefused> front_matter_guard(std::string_view old_text, std::string_view new_text) {
  if (!is_valid_utf8(old_text)) return std::nullopt;
  std::string_view old_view = old_text;
  // A byte order mark takes three bytes and would hide the opening --- line. It is dropped from
  // both texts, so adding or removing it is not mistaken for lost front matter.
  if (old_view.starts_with("\xEF\xBB\xBF")) old_view.remove_prefix(3);
  const auto old_split = items::front_matter_split(old_view);
  if (!old_split) return std::nullopt;
  if (new_text.starts_with("\xEF\xBB\xBF")) new_text.remove_prefix(3);
  if (!new_text.starts_with("---\n") && !new_text.starts_with("---\r\n"))
    return BodyEditRefused{BodyRefusal::FrontMatterRemoved, {}, {}};
  const auto new_split = items::front_matter_split(new_text);
  if (!new_split)
    return BodyEditRefused{BodyRefusal::FrontMatterUnreadable, {}, "开头的文档信息没有用 --- 收尾"};
  const auto fm = items::yaml_parse_value(new_split->first);
  // Null is what an empty block parses to, and it is accepted here; if the old text had a source,
  // the comparison below still refuses it.
  if (!fm || !(fm->is_object() || fm->is_null()))
    return BodyEditRefused{BodyRefusal::FrontMatterUnreadable, {}, "开头的文档信息不是合法的 YAML 键值"};
  const auto old_fm = items::yaml_parse_value(old_split->first);
  const std::optional<std::string> old_source =
      old_fm ? source_url_of(*old_fm) : std::optional<std::string>();
  // Removing the key gives an empty optional, which differs from the old source and is refused
  // like a changed one. Other keys may change freely, and a source may be added where none was.
  if (old_source && source_url_of(*fm) != old_source)
    return BodyEditRefused{BodyRefusal::SourceChanged, {}, {}};
  return std::nullopt;
}

// `expect_sha256` is the digest of the body the editor started from, and `new_sha256` that of the
// text it meant to send. The first detects a change on disk, the second a text that arrived
// incomplete.
BodySaved item_body_save(const LibraryWriteHandle& h, const fs::path& body_in, std::string_view text,
                         std::string_view expect_sha256, std::string_view new_sha256,
                         platform::Clock* clock) {
  std::error_code ec;
  const fs::path given = fs::absolute(body_in, ec);
  if (ec) throw refused(BodyRefusal::NotFound, body_in);
  // Just the folder is resolved, and the file name is put back unresolved. Resolving the whole
  // path would follow a link at its end and hide it from the file type check.
  const fs::path folder = fs::canonical(given.parent_path(), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) throw refused(BodyRefusal::NotFound, given);
    throw Error(ec.message()).with(fmt::format("读不出 {}", given.string()));
  }
  const fs::path path = folder / given.filename();
  const auto st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    if (!ec || ec == std::errc::no_such_file_or_directory) throw refused(BodyRefusal::NotFound, path);
    throw Error(ec.message()).with(fmt::format("读不出 {}", path.string()));
  }
  // Both spellings are tested because a linked folder may lead into `.varo` although the path as
  // given doesn't mention it.
  if (st.type() != fs::file_type::regular || !is_markdown_body_path(given) || !is_markdown_body_path(path))
    throw refused(BodyRefusal::NotEditable, path);
  if (!h.root()) throw refused(BodyRefusal::NotItemBody, path);
  const fs::path docs = docs_dir_of(*h.root());
  const BodyKind kind = item_body_kind(docs, path);
  if (kind == BodyKind::None) throw refused(BodyRefusal::NotItemBody, path);
  if (is_cloud_placeholder(path)) throw refused(BodyRefusal::Placeholder, path);
  // A cheap test that avoids reading a huge file. A failure to get the size is passed over here,
  // since the capped read below finds the excess anyway.
  const auto size = fs::file_size(path, ec);
  if (!ec && size > kBodyEditLimit) throw refused(BodyRefusal::BodyTooLarge, path);
  if (text.size() > kBodyEditLimit) throw refused(BodyRefusal::TextTooLarge, path);
  // Comes before the UTF-8 test, so a text cut off in the middle of a character is reported as
  // incomplete and not as badly encoded.
  if (!same_digest(sha256_hex(text), new_sha256)) throw refused(BodyRefusal::Incomplete, path);
  if (!is_valid_utf8(text)) throw refused(BodyRefusal::NotUtf8, path);
  library_path_inside(h, path);

  const std::string old = read_capped(path, kBodyEditLimit);
  if (old.size() > kBodyEditLimit) throw refused(BodyRefusal::BodyTooLarge, path);
  // To overwrite a newer version on purpose, the caller sends the digest of what is on disk now.
  if (!same_digest(sha256_hex(old), expect_sha256)) throw refused(BodyRefusal::ChangedElsewhere, path);
  // Empty text is refused when it would wipe out content; saving an empty body over an empty one
  // passes.
  if (text.empty() && !old.empty()) throw refused(BodyRefusal::EmptyText, path);
  if (auto r = front_matter_guard(old, text)) {
    // The guard knows nothing of files, so the path is added here.
    r->path = path.string();
    throw Error::of(std::move(*r));
  }

  // The record comes first, so a failure at this step leaves the body untouched. If the body write
  // fails afterwards, the new record stays.
  if (kind == BodyKind::Unrecorded) {
    try {
      item_record_edit(
          h, items::item_store_locate(path), std::nullopt, std::nullopt,
          [&] {
            // Looks again from within the record write, so that a record made by another process
            // since the first look is not replaced.
            if (item_body_kind(docs, path) != BodyKind::Unrecorded)
              throw Error(fmt::format("{} 在这期间有了条目文件", path.string()));
          },
          clock);
    } catch (const Error&) {
      // Another process made the record meanwhile: the body can still go.
      if (item_body_kind(docs, path) != BodyKind::Recorded) throw;
    }
  }

  // The digest describes the text as sent. The time stays 0 until the file's real modification
  // time is known.
  BodySaved out{path, sha256_hex(text), 0};
  if (text == old) {
    // Nothing to write; the file must still be the one compared above.
    if (read_capped(path, kBodyEditLimit) != old) throw refused(BodyRefusal::ChangedElsewhere, path);
    try {
      // Division turns nanoseconds into whole seconds, so 1,999,999,999 becomes 1. If the file
      // can't be examined the time remains 0, and the save still counts as done.
      if (auto now = platform::stat_no_follow(path)) out.mtime_secs = now->mtime_ns / 1'000'000'000;
    } catch (const std::system_error&) {
    }
    return out;
  }
  try {
    // `old` is passed as the content the file must still have, which covers the gap between the
    // read above and this write.
    out.mtime_secs = library_write(
        h, path, path.string(), text, old,
        [&] {
          // By now a record must exist, whether found or just created, so even Unrecorded is a
          // refusal at this point.
          if (item_body_kind(docs, path) != BodyKind::Recorded) throw refused(BodyRefusal::NotItemBody, path);
        },
        clock);
  } catch (const Error& e) {
    // A refusal raised by the check above already names its reason and goes through unchanged.
    if (e.find<BodyEditRefused>()) throw;
    // The writer refuses a file that no longer holds what was read: that is
    // a change made elsewhere.
    std::string now;
    try {
      now = read_capped(path, kBodyEditLimit);
    } catch (...) {
      // A bare throw here would pass on the error of the second read. Naming `e` reports the write
      // failure, which is the one that matters.
      throw e;
    }
    // Different bytes on disk explain the failure as an edit made elsewhere. If they are the same,
    // the write failed for another reason and its own error is passed on.
    if (now != old) throw refused(BodyRefusal::ChangedElsewhere, path);
    throw;
  }
  return out;
}

// Adds fetched metadata to a record without replacing what someone already entered, and returns
// the names of what it filled, with "type" and "ids" standing for those two parts.
std::vector<std::string> item_provenance_set(const LibraryWriteHandle& h, const items::ItemLocation& loc,
                                             const items::Ident& id, const FetchedMeta& fetched,
                                             platform::Clock* clock) {
  platform::Clock& clk = clock_of(clock);
  items::LoadedItem loaded = items::item_json_read(loc, clk);
  const json before = items::item_record_to_json(loaded.record);
  json record = before;
  const std::string now = items::now_rfc3339_text(clk);
  std::vector<std::string> filled;

  if (!record.contains("csl")) record["csl"] = json::object();
  json& csl = record["csl"];
  if (csl.is_object() && fetched.csl && fetched.csl->is_object()) {
    for (const auto& [k, v] : fetched.csl->items()) {
      if (k == "type" || k == "id") continue;  // the type follows `type`; the key is the item's
      auto have = csl.find(k);
      // A field is taken when the record's value is blank and the fetched one is not. An existing
      // title stays, while one of "  " is replaced.
      if (json_blank(have == csl.end() ? nullptr : &*have) && !json_blank(&v)) {
        csl[k] = v;
        filled.push_back(k);
      }
    }
  }

  const auto type = items::json_type_field(record);
  // A missing type and the two general ones give way to a fetched type, provided that the type is
  // known and differs. A more specific type is kept.
  if ((!type || *type == "document" || *type == "webpage") && !fetched.type.empty() &&
      items::item_type_by_zotero(fetched.type) && type != fetched.type) {
    record["type"] = fetched.type;
    filled.push_back("type");
  }

  if (!record.contains("ids")) record["ids"] = json::object();
  json& ids = record["ids"];
  if (ids.is_object()) {
    const json before = ids;
    if (fetched.ids && fetched.ids->is_object())
      for (const auto& [k, v] : fetched.ids->items()) {
        auto have = ids.find(k);
        if (json_blank(have == ids.end() ? nullptr : &*have) && !json_blank(&v)) ids[k] = v;
      }
    items::ids_add(ids, id);
    // The whole object is compared with its earlier state, so "ids" is reported once however many
    // identifiers came in, and not at all if `id` added nothing new.
    if (ids != before) filled.push_back("ids");
  }

  // The access date and provenance are touched just when something was filled; a lookup that
  // brought nothing leaves no trace in them. The access date is not added to the returned list.
  if (!filled.empty()) {
    // The day of the fetch is the record's access date, unless one is there.
    if (csl.is_object())
      if (auto accessed = items::fetched_stamp(fetched.via, now).accessed) {
        auto have = csl.find("accessed");
        if (json_blank(have == csl.end() ? nullptr : &*have))
          csl["accessed"] = items::local_day_csl(*accessed);
      }
    const json stamp{{"via", fetched.via}, {"fetched", now}};
    auto prov = record.find("provenance");
    // A record without provenance takes the stamp as its own. One that came from a page keeps its
    // origin and gets the stamp under `lookup`; any other provenance stays as it is.
    if (json_blank(prov == record.end() ? nullptr : &*prov)) {
      record["provenance"] = stamp;
    } else if (prov->is_object()) {
      const auto via = prov->find("via");
      const bool page = via != prov->end() && via->is_string() && (*via == "clip" || *via == "url");
      if (page) {
        auto lookup = prov->find("lookup");
        // An earlier lookup stamp is kept, but the field marks below are set on each run that
        // fills something. With `via` "doi", a filled title is marked "lookup:doi".
        if (json_blank(lookup == prov->end() ? nullptr : &*lookup)) (*prov)["lookup"] = stamp;
        if (!prov->contains("fields")) (*prov)["fields"] = json::object();
        json& fields = (*prov)["fields"];
        if (fields.is_object())
          for (const auto& name : filled)
            if (name != "type" && name != "ids") fields[name] = fmt::format("lookup:{}", fetched.via);
      }
    }
  }

  // An unchanged record that came from an item file is not rewritten, so its modified time stays
  // put. One loaded from elsewhere is written even without changes, which gives the document its
  // item file.
  if (record == before && loaded.from_item_json) return filled;
  record["modified"] = now;
  const std::optional<std::string> expected =
      loaded.from_item_json ? loaded.source_text : std::optional<std::string>();
  item_record_write(h, loc.record, record, expected);
  return filled;
}

}  // namespace varo::library
