/*
 * Works out what a document is converted again from, and whether its old body may give way to a
 * new result. An item folder goes by its failed-conversion mark and the copy kept under the name
 * in it. A body file goes by its front matter, trying the web address, then the kept copy, then
 * the recorded absolute path. Both routes share one search for kept copies, and a search that ends
 * empty is thrown as an Error. The edit check stands apart: it compares texts first, then the file
 * on disk, then the recorded fingerprint.
 */
#include "core/library/reconvert_source.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/error/error.h"
#include "core/error/library_kinds.h"
#include "core/items/front_matter.h"
#include "core/items/item_record.h"
#include "core/items/location.h"
#include "core/landing/fingerprint.h"
#include "core/landing/folders.h"
#include "core/library/files.h"
#include "core/records/library_records.h"
#include "core/records/record_file.h"
#include "libs/platform/files.h"

namespace varo::library {

namespace {


Error reconvert_error(ReconvertError::Variant v, const fs::path& path = {}) {
  return Error::of(ReconvertError{v, path});
}

std::optional<nlohmann::json> record_of_folder(const fs::path& folder) {
  auto read = records::record_file_read(folder / "item.json");
  if (!read.ok()) return std::nullopt;
  return std::move(read.record);
}

std::optional<records::ConvertFailed> failed_mark(const fs::path& folder) {
  auto rec = record_of_folder(folder);
  if (!rec) return std::nullopt;
  return records::convert_failed_read(*rec);
}

}  // namespace

std::optional<fs::path> original_copy_find(const fs::path& body, const std::optional<std::string>& hint) {
  const fs::path folder = body.parent_path();
  // A body must bear its folder's name: Older/loose.md has stem "loose" against "Older", so it
  // gets nothing instead of the copy that belongs to Older's own body.
  if (body.stem() != folder.filename()) return std::nullopt;
  // The "x" only fills in for a missing name while the place is worked out; the pick still gets
  // the real hint, present or not. A place equal to the source folder is left to the last line.
  if (auto place = originals_place(body, hint.value_or("x")); place && *place != folder / "source")
    if (auto p = original_pick(*place, hint)) return p;
  return original_pick(folder / "source", hint);
}

bool item_convert_failed_in(const fs::path& folder) { return failed_mark(folder).has_value(); }

std::string reconvert_source(const fs::path& doc) {
  std::error_code ec;
  // The status does not follow links, so a link to a folder does not take the item-folder route.
  if (fs::is_directory(fs::symlink_status(doc, ec))) {
    items::item_store_locate(doc);
    auto mark = failed_mark(doc);
    if (!mark) throw Error("这一条还没有正文，也没有转换过，没法重新转换");
    // The body need not exist; it is named after the folder so that original_copy_find accepts it.
    const fs::path body = doc / (doc.filename().string() + ".md");
    auto found = original_copy_find(body, mark->name);
    if (!found) throw Error("库里没有留这份的原件副本，把原件再拖进来一次就是重新转换");
    return found->string();
  }
  std::string text;
  try {
    text = platform::read_file(doc);
  } catch (const std::system_error& e) {
    throw Error(fmt::format("读不出 {}：{}", doc.string(), e.code().message()));
  } catch (const std::exception& e) {
    throw Error(fmt::format("读不出 {}：{}", doc.string(), e.what()));
  }
  const auto fm = items::front_matter_read(text);
  if (auto url = items::front_matter_str(fm, "source_url"); url && !url->empty()) return *url;
  const auto recorded = items::front_matter_str(fm, "source_file");
  std::optional<std::string> hint;
  // Only the file name can match a kept copy, which lies in another folder: "/no/such/c.pdf" gives
  // "c.pdf".
  if (recorded && !recorded->empty()) hint = fs::path(*recorded).filename().string();
  if (auto kept = original_copy_find(doc, hint)) return kept->string();
  // A relative name such as "a.pdf" would be looked up in the process's working directory, so it
  // is not tried and ends in NoOriginal.
  if (recorded && !recorded->empty() && fs::path(*recorded).is_absolute()) {
    if (fs::is_regular_file(fs::path(*recorded), ec)) return *recorded;
    throw reconvert_error(ReconvertError::Variant::Missing, *recorded);
  }
  throw reconvert_error(ReconvertError::Variant::NoOriginal);
}

ProductEditState product_edit_state(const fs::path& old_body, std::string_view old_text,
                                    std::string_view new_body) {
  const ProductEditState by_text = landing::product_edit_state(old_text, new_body);
  if (by_text == ProductEditState::Same) return by_text;
  // The file must still hold the text the decision was made on.
  std::string now;
  try {
    now = platform::read_file(old_body);
  } catch (const std::exception&) {
    return ProductEditState::ChangedOrUnknown;
  }
  if (now != old_text) return ProductEditState::ChangedOrUnknown;
  // Here `now` equals `old_text`, and a recorded fingerprint overrules the verdict by text in
  // either direction.
  if (auto recorded = landing::body_fp_read(old_body))
    return *recorded == landing::body_fp_of(now) ? ProductEditState::Untouched
                                                 : ProductEditState::ChangedOrUnknown;
  return by_text;
}

}  // namespace varo::library
