#include "core/run/duplicate.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/items/front_matter.h"
#include "core/items/item_load.h"
#include "core/items/item_record.h"
#include "core/items/location.h"
#include "core/landing/commit.h"
#include "core/landing/fingerprint.h"
#include "core/library/front_matter.h"
#include "libs/platform/files.h"

namespace varo::landing {

namespace {

Error skip(std::string code, std::string text, std::optional<fs::path> place = std::nullopt) {
  return Error::of(AlreadyInLibrary{std::move(code), std::move(text), std::move(place)});
}

// Why the found item cannot take a new body, or none when it can. `id` is
// the id its record holds.
std::optional<std::string> refusal(const fs::path& docs, const FoundItem& found, std::string& id) {
  const fs::path rel = found.body.lexically_normal().lexically_relative(docs.lexically_normal());
  if (rel.empty() || *rel.begin() == ".." || rel == ".") return "不在库的文档文件夹里";
  std::error_code ec;
  const auto st = fs::symlink_status(found.body, ec);
  if (ec || !fs::exists(st)) return "的正文已经不在了";
  if (!fs::is_regular_file(st)) return "不是一份普通的文件";
  std::optional<std::string> key;
  try {
    key = items::item_json_read(items::item_store_locate(found.body)).record.id;
  } catch (const std::exception&) {
    // An unreadable record is told to the user below as one that cannot be read.
  }
  if (!key) return "的条目信息读不出来";
  id = *key;
  if (!found.key.empty() && id != found.key) return "已经换成了别的条目";
  return std::nullopt;
}

}  // namespace

bool already_in_library_code(std::string_view code) {
  return code == "already_in_library" || code == "kept_your_edits" || code == "kept_existing";
}

Error already_in_run(const std::string& same) {
  return skip("already_in_library", fmt::format("这一批前面已有同一篇（{} 相同），没有再收一份", same));
}

ItemTarget already_in_library_decide(const fs::path& docs, const FoundItem& found,
                                     const std::optional<std::string>& new_markdown) {
  const std::string place = found.body.string();
  auto held = [&](const std::string& note) {
    return skip("already_in_library",
                fmt::format("已在库中（{} 相同）{}，没有再收一份：{}", found.same, note, place), found.body);
  };
  std::string id;
  if (auto why = refusal(docs, found, id)) throw held(fmt::format("，可那一条{}，正文收不进去", *why));

  const BodyCheck check = body_fp_check(found.body);
  if (check.state == BodyCheck::State::Changed)
    throw skip("kept_your_edits", "库里那份你改过，没有覆盖：" + place, found.body);
  const auto kept = [&] {
    return skip("kept_existing", "库里已有这一篇，没有覆盖原来那份：" + place, found.body);
  };
  if (check.state == BodyCheck::State::Unknown) throw kept();

  std::string current;
  try {
    current = platform::read_file(found.body);
  } catch (const std::exception&) {
    throw kept();
  }
  // A document converted from a file is more than a page about the same
  // work says: it is kept whole.
  if (!library::fm_text(*items::front_matter_data(current).data, "source_url")) throw kept();
  if (new_markdown && markdown_body_text(*new_markdown) == markdown_body_text(current)) throw held("");
  return ItemTarget{found.body, id, check.current};
}

}  // namespace varo::landing
