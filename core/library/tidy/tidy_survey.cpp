// The survey: what a tidy should change in a library, written down as a plan.
// It only reads; everything it leaves alone becomes a `stopped` entry.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/items/docs_scan.h"
#include "core/items/item_load.h"
#include "core/items/item_record.h"
#include "core/items/location.h"
#include "core/library/files.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/library/tidy/tidy.h"
#include "core/library/tidy/tidy_fs.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/files.h"

namespace varo::library {

namespace {

using namespace tidy_fs;

// One item.json place that claims a key. Several owners under one key are copies of the same item.
struct Owner {
  std::string rel;  // of the record, "docs/…/item.json"
  // True when the key was read from an item.json; such owners sort first and so keep the key.
  bool has_file = false;
};

struct OriginalsItem {
  fs::path folder;
  std::string key;
};

// Gives "2024-01-05" for "2024-01-05/B"; without a slash, find returns npos and the whole string
// comes back.
std::string first_component(std::string_view rel) { return std::string(rel.substr(0, rel.find('/'))); }

}  // namespace

// The sections build on each other: the items found in 2 feed the rekeys, fresh keys decide the
// targets in 4, and the card search in 7 needs the originals and days to be complete.
Plan tidy_survey(const fs::path& root) {
  Plan plan;
  const fs::path docs = root / "docs";
  auto note = [&](const fs::path& p, std::string reason) { plan.stopped.push_back({p, std::move(reason)}); };

  // 1. Unreadable folders.
  items::DocsWalkOutput scan = items::docs_scan(docs);
  for (const auto& u : scan.unreadable) note(u, "这个文件夹无法读取，里面的没有整理");

  // 2. Items.
  std::set<std::string> used;
  std::map<std::string, std::vector<Owner>> owners;
  std::vector<OriginalsItem> with_originals;
  for (const auto& d : scan.documents) {
    std::optional<fs::path> item_folder;
    // The folder belongs to the item only when the body carries its name: docs/D/T/T.md gives
    // docs/D/T, while docs/D/notes.md gives none, so a source folder next to a loose file is not
    // taken for its originals.
    if (!d.has_body)
      item_folder = d.body;
    else if (d.body.stem() == d.body.parent_path().filename())
      item_folder = d.body.parent_path();
    bool has_originals = false;
    if (item_folder) {
      const fs::path source = *item_folder / "source";
      if (auto st = stat_nf(source)) {
        if (st->kind == platform::EntryKind::Folder)
          has_originals = true;
        else
          note(source, "原件文件夹是软链（或不是文件夹），里面的原件没有收");
      }
    }
    // Tested before the record is read; a body or record that is still a placeholder leaves the
    // item out of the persists, rekeys and originals below.
    if (d.body_stamp.placeholder || (d.record_stamp && d.record_stamp->placeholder) ||
        is_cloud_placeholder(d.body)) {
      note(d.body, "还在云端没下到本机，这一份没有整理；下到本机后再整理一次");
      continue;
    }
    std::optional<std::string> key;
    bool from_file = false;
    try {
      auto loc = items::item_store_locate(d.body);
      auto loaded = items::item_json_read(loc);
      from_file = loaded.from_item_json;
      // A malformed id is treated like an unreadable record, because the key becomes a folder name
      // under originals/.
      if (loaded.record.id && is_item_key(*loaded.record.id)) key = loaded.record.id;
    } catch (const std::exception&) {
    }
    if (!key) {
      note(d.record, "这份的条目信息读不懂（或条目键不合规），没有整理");
      continue;
    }
    used.insert(*key);
    const std::string folder_rel =
        item_folder ? library_rel_of(docs, *item_folder).value_or(d.folder_rel) : d.folder_rel;
    const std::string top = first_component(folder_rel);
    // Both tests are needed: "2024-02-30" has the shape of a day but is not one, so it doesn't
    // count as dated.
    const bool dated = is_day_name(top) && is_valid_day(top);
    auto doc_rel = library_rel_of(root, d.body);
    // A record that didn't come from item.json is written out only for items in a day folder or
    // with originals; others may stay without one.
    if (!from_file && (dated || has_originals) && doc_rel) plan.persist.push_back(*doc_rel);
    if (d.record.filename() == "item.json" && (dated || has_originals || from_file))
      if (auto rec_rel = library_rel_of(root, d.record)) owners[*key].push_back({*rec_rel, from_file});
    if (has_originals) with_originals.push_back({*item_folder, *key});
  }

  // 3. Rekeys: one item folder per key; copies get fresh keys.
  std::set<std::string> originals_names;
  // Names already under originals/ are ruled out for fresh keys, or a copy could inherit a folder
  // that isn't its own.
  try {
    if (real_folder(root / "originals"))
      for (auto& n : platform::DirFd::open(root / "originals").names()) originals_names.insert(std::move(n));
  } catch (const std::system_error&) {
  }
  std::map<fs::path, std::string> new_keys;
  for (auto& [key, list] : owners) {
    if (list.size() < 2) continue;
    // The first after sorting keeps the key. With K1 in both docs/2024-01-05/A and
    // docs/2024-01-06/B, and both having item.json, A keeps it and B gets a fresh one.
    std::sort(list.begin(), list.end(), [](const Owner& a, const Owner& b) {
      if (a.has_file != b.has_file) return a.has_file;
      return a.rel < b.rel;
    });
    for (size_t i = 1; i < list.size(); ++i) {
      std::string fresh;
      do fresh = item_key_new();
      while (used.count(fresh) || originals_names.count(fresh));
      used.insert(fresh);
      // Stored under the item folder, the same path section 4 looks up to send a copy's originals
      // to its fresh key.
      new_keys[(root / fs::path(list[i].rel)).parent_path()] = fresh;
      plan.rekeys.push_back({list[i].rel, key, fresh, list[i].has_file});
    }
  }

  // 4. Originals out of each item's source folder.
  for (const auto& item : with_originals) {
    const std::string target = new_keys.count(item.folder) ? new_keys[item.folder] : item.key;
    const fs::path source = item.folder / "source";
    std::vector<std::string> names;
    try {
      auto fd = platform::DirFd::open(source);
      for (auto& n : fd.names()) {
        // The plan is kept as JSON text, which has to be UTF-8, so such a name can't be written
        // into it.
        if (!is_valid_utf8(n)) {
          note(source / n, "原件的文件名认不得（不是 UTF-8），没有挪");
          continue;
        }
        if (!n.starts_with(".")) names.push_back(std::move(n));
      }
    } catch (const std::system_error&) {
      note(source, "这个原件文件夹无法读取，里面的原件没有挪");
      continue;
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
      if (auto from = library_rel_of(root, source / n))
        plan.originals.push_back({*from, fmt::format("originals/{}/{}", target, n)});
  }

  // 5 and 6. Adopted years, then day folders.
  std::vector<std::string> tops;
  try {
    tops = platform::DirFd::open(docs).names();
  } catch (const std::system_error&) {
  }
  std::sort(tops.begin(), tops.end());
  // Needed before the loop, which must tell an adoptable year folder from one the user made.
  plan.years = dated_year_folders(docs, tops);
  for (const auto& n : tops) {
    if (!is_day_name(n) || !real_folder(docs / n)) continue;
    const fs::path folder = docs / n;
    if (!is_valid_day(n)) {
      note(folder, "文件夹名像日期，但不是真的日期，没有动");
      continue;
    }
    const std::string year = n.substr(0, 4);
    // An existing year folder that is neither recorded nor adoptable is the user's own; its days
    // stay where they are.
    if (stat_nf(docs / year) && !is_archived_year(docs, year) &&
        std::find(plan.years.begin(), plan.years.end(), year) == plan.years.end()) {
      note(folder, own_year_folder_message(year));
      continue;
    }
    const std::string from = "docs/" + n, to = "docs/" + *day_folder_rel(n);
    const fs::path target = root / fs::path(to);
    // With no target yet, the folder moves whole, docs/2024-01-05 to docs/2024/2024-01/2024-01-05.
    // Otherwise its entries are planned one by one, and a name already taken there is stopped
    // instead of overwritten.
    if (!real_folder(target)) {
      plan.days.push_back({from, to});
      continue;
    }
    std::vector<std::string> names;
    try {
      for (auto& e : platform::DirFd::open(folder).names()) {
        if (!is_valid_utf8(e)) {
          note(folder, "这个日期文件夹里有读不出、或名字认不得（不是 UTF-8）的东西，没有挪完");
          continue;
        }
        if (!e.starts_with(".")) names.push_back(std::move(e));
      }
    } catch (const std::system_error&) {
      note(folder, "这个日期文件夹无法读取，没有挪");
      continue;
    }
    std::sort(names.begin(), names.end());
    for (const auto& e : names) {
      if (stat_nf(target / e))
        note(folder / e, fmt::format("{} 里已有同名的「{}」，这一份没有挪", n, e));
      else
        plan.days.push_back({from + "/" + e, to + "/" + e});
    }
  }

  // 7. Card and topic sources that name moved documents.
  std::vector<PathMove> moves;
  for (const auto& m : plan.originals) moves.push_back({m.from, m.to});
  for (const auto& m : plan.days) moves.push_back({m.from, m.to});
  // Moves already known join the ones planned now, so a card still naming a path from an earlier
  // tidy is found too.
  const PathMap known = tidy_moves_known(root, Plan{});
  for (const auto& p : known.pairs()) moves.push_back(p);
  const PathMap map = PathMap::build(moves);
  if (!map.empty()) {
    auto [files, unread] = notes_scan(root);
    for (const auto& u : unread) note(u, "这一处无法读取（或是软链，不跟进去），这里的卡片来源没有改");
    for (const auto& f : files) {
      if (is_cloud_placeholder(f)) {
        note(f, "还在云端没下到本机，这一张的来源没有改；下到本机后再整理一次");
        continue;
      }
      std::string text;
      try {
        text = platform::read_file(f);
      } catch (const std::exception&) {
        note(f, "无法读取，这一张的来源没有改");
        continue;
      }
      auto sources = fm_sources_read(text);
      if (!sources) {
        note(f, "sources 的写法认不得，没有改");
        continue;
      }
      // Cards with no source on the map are left out, which lets a library that is already in
      // order end with an empty plan.
      if (std::none_of(sources->begin(), sources->end(),
                       [&](const std::string& s) { return map.map(s).has_value(); }))
        continue;
      auto rel = library_rel_of(root, f);
      if (!rel) {
        note(f, "文件名认不得（不是 UTF-8），这一张的来源没有改");
        continue;
      }
      Plan one;
      // The sources as read now are kept, so the apply can tell whether the card was edited in
      // between.
      one.cards.push_back({*rel, *sources});
      // Checked alone, because one unsound path would make the whole plan be refused; a card in an
      // unsupported place is dropped instead.
      if (tidy_plan_is_sound(one)) plan.cards.push_back(std::move(one.cards.front()));
    }
  }
  return plan;
}

}  // namespace varo::library
