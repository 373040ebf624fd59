/*
 * Takes back one import batch: it judges each journal record of the batch, moves the untouched
 * items to the trash, restores entries the batch had synced, and removes what it added to the
 * collection, saved search and tag colour lists. Under the import lock, one scan of docs, cards
 * and topics first gathers records, citations and links; an item that has to stay is counted under
 * a reason code. A dry run goes through the same decisions and stops before the moves and writes.
 * The journal is rewritten after the files have moved, and the undo itself is logged last.
 */
#include "core/import/zotero/undo.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/error/builders.h"
#include "core/error/error.h"
#include "core/export/output_target.h"
#include "core/import/zotero/journal.h"
#include "core/import/zotero/run.h"
#include "core/items/time_text.h"
#include "core/items/zotero_item.h"
#include "core/landing/folders.h"
#include "core/library/handle.h"
#include "core/library/knowledge/walks.h"
#include "core/library/layout.h"
#include "core/library/safe_write.h"
#include "libs/platform/files.h"

namespace varo::zotero {

using json = nlohmann::json;

// `kept` goes out under the bare reason codes; undo_kept_label turns a code into words for the
// reader.
json undo_report_json(const UndoReport& r) {
  json kept = json::object();
  for (const auto& [k, v] : r.kept) kept[k] = v;
  return json{{"dry_run", r.dry_run},
              {"batch", r.batch},
              {"created", r.created},
              {"undone", r.undone},
              {"kept", kept},
              {"not_found", r.not_found},
              {"originals", r.originals},
              {"originals_bytes", r.originals_bytes},
              {"collections", r.collections},
              {"searches", r.searches},
              {"colors", r.colors},
              {"restored", r.restored}};
}

std::string undo_kept_label(const std::string& reason) {
  static const std::map<std::string, std::string> labels{
      {"edited", "你改过书目、标签或分类"},
      {"synced", "之后又从 Zotero 同步改过"},
      {"extra_files", "条目文件夹里另加了文件"},
      {"body_edited", "笔记正文你改过"},
      {"cited", "有卡片或专题出自它"},
      {"refused", "这会儿移不走（正在转换，或文件夹里混着别的文档）"},
  };
  auto f = labels.find(reason);
  // A code without a label comes back as it is, so a new reason still shows up.
  return f == labels.end() ? reason : f->second;
}

namespace {

constexpr uint64_t kUndoBodyLimit = 2 * 1024 * 1024;

// None has two meanings, told apart by `unreadable`: it is set when a regular file of fitting size
// fails to read, and left alone for a file that is missing, too large, or not a regular one. The
// flag is not reset here, so callers start it at false.
std::optional<std::string> read_small(const fs::path& p, bool& unreadable) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a symlink is no regular file and is not followed.
  auto st = fs::symlink_status(p, ec);
  if (ec || st.type() != fs::file_type::regular) return std::nullopt;
  if (fs::file_size(p, ec) > kUndoBodyLimit || ec) return std::nullopt;
  try {
    return platform::read_file(p);
  } catch (...) {
    // Reported through `unreadable`.
    unreadable = true;
    return std::nullopt;
  }
}

struct Markdown {
  std::set<std::string> citations;
  std::map<std::string, std::vector<fs::path>> links;  // name -> files linking to it
  std::set<std::string> sources;                       // library-relative paths cards and topics come from
  // Turns false once a part of the tree could not be read; from then on the absence of a citation
  // proves nothing.
  bool complete = true;
};

// Brings a source path to the form `folder_rel` has later: ".\docs\a\" becomes "./docs/a/", then
// "docs/a". Slashes must be turned first, or the leading dot would not be recognised.
std::string source_key(std::string s) {
  for (auto& c : s)
    if (c == '\\') c = '/';
  while (s.rfind("./", 0) == 0) s.erase(0, 2);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The documents that cards and topics name as their sources.
void sources_scan(const fs::path& root, Markdown& md) {
  for (const auto& card : library::cards_query(root, library::CardListOptions{}).cards)
    for (const auto& s : card.sources) md.sources.insert(source_key(s));
  for (const auto& topic : library::notes_walk(root, library::TopicWalkOptions{}).topics)
    for (const auto& s : topic.note.sources) md.sources.insert(source_key(s));
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it stands, as in "5%" or "a%zz".
    // The casts are needed because isxdigit is undefined for negative char values, which UTF-8
    // bytes can be.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void markdown_scan(const fs::path& folder, Markdown& md) {
  std::error_code ec;
  // A folder that does not exist has no citations, so it does not make the scan incomplete.
  if (!fs::exists(fs::symlink_status(folder, ec))) return;
  // The bytes from \x80 up let UTF-8 names through; full stops and colons may also occur inside a
  // key.
  static const std::regex cite(R"(@([A-Za-z0-9_:.#$%&+?<>~/\-\x80-\xff]+))");
  // Group 1 is the target of a bracketed Markdown link up to the first space, group 2 that of a
  // double-bracket link up to a bar or heading mark. Just one of them matches at a time.
  static const std::regex link(R"(\]\(([^)\s]+)[^)]*\)|\[\[([^\]|#]+))");
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) {
    md.complete = false;
    return;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      md.complete = false;
      return;
    }
    if (it->is_symlink(ec)) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec) || it->path().extension() != ".md") continue;
    bool unreadable = false;
    auto text = read_small(it->path(), unreadable);
    if (unreadable) md.complete = false;
    if (!text) continue;
    for (std::sregex_iterator m(text->begin(), text->end(), cite), e; m != e; ++m) {
      std::string c = (*m)[1];
      // The pattern takes sentence punctuation along, so "@smith2020." must lose its full stop to
      // match the citekey smith2020.
      while (!c.empty() && (c.back() == '.' || c.back() == ',' || c.back() == ';' || c.back() == ':'))
        c.pop_back();
      md.citations.insert(c);
    }
    for (std::sregex_iterator m(text->begin(), text->end(), link), e; m != e; ++m) {
      std::string target = (*m)[1].matched ? (*m)[1].str() : (*m)[2].str();
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      // Reduces a target to the bare item name: "../docs/My%20Note/My%20Note.md#top" is decoded,
      // loses "#top", then its folders, then ".md", and ends as "My Note".
      target = percent_decode(target);
      for (auto& c : target)
        if (c == '\\') c = '/';
      if (auto h = target.find('#'); h != std::string::npos) target.resize(h);
      while (!target.empty() && target.back() == '/') target.pop_back();
      std::string name = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) name.resize(name.size() - 3);
      if (name.empty() || name == "." || name == "..") continue;
      // The last name alone is the key, wherever the link leads. Two items of one name both count
      // as linked, which errs toward keeping them.
      md.links[name].push_back(it->path());
    }
  }
}

// Compares whole path components, so docs2 is not within docs as it would be by string prefix. A
// folder is within itself.
bool within(const fs::path& folder, const fs::path& p) {
  auto f = folder.begin(), q = p.begin();
  for (; f != folder.end(); ++f, ++q)
    if (q == p.end() || *f != *q) return false;
  return true;
}

// Stops at the first error and returns the sum so far; a missing folder gives 0.
uint64_t tree_bytes(const fs::path& p) {
  uint64_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) n += it->file_size(ec);
  return n;
}

// Missing, unreadable and malformed files all give none, so a caller that must tell them apart has
// to check for existence itself.
std::optional<json> json_file(const fs::path& p) {
  try {
    json v = json::parse(platform::read_file(p));
    return v;
  } catch (...) {
    // A missing or corrupt list file has nothing to take back.
    return std::nullopt;
  }
}

using Identify = std::function<std::optional<std::string>(const json&)>;

std::optional<std::string> by_key(const json& e) {
  if (e.is_object() && e.contains("key") && e["key"].is_string()) return e["key"].get<std::string>();
  return std::nullopt;
}
std::optional<std::string> by_color(const json& e) {
  if (!e.is_object() || !e.contains("library") || !e["library"].is_string() || !e.contains("name") ||
      !e["name"].is_string())
    return std::nullopt;
  // The separator keeps pairs distinct: library "ab" with name "c" would otherwise equal "a" with
  // "bc". The result is compared with strings the batch recorded, so its form must not change.
  return e["library"].get<std::string>() + "\x1f" + e["name"].get<std::string>();
}

// Removes the identified entries; a list file the batch itself created is
// removed once it is empty again, so the library is as before.
uint64_t json_file_array_remove(const library::LibraryWriteHandle& h, const fs::path& p,
                                const std::string& key, const std::set<std::string>& ids,
                                const Identify& identify, bool created_by_batch) {
  // With nothing to remove the file is not even opened, so a broken list file does not stop an
  // undo that has no business with it.
  if (ids.empty()) return 0;
  auto doc = json_file(p);
  if (!doc) {
    std::error_code ec;
    // A missing file has nothing to remove, but one that exists and does not parse raises an error
    // instead of being overwritten.
    if (!fs::exists(p, ec)) return 0;
    throw Error(fmt::format("{} 不是合法 JSON，没有改它", p.string()));
  }
  if (!doc->is_object() || !doc->contains(key) || !(*doc)[key].is_array())
    throw Error(fmt::format("{} 里没有 {} 列表，没有改它", p.string(), key));
  json kept = json::array();
  uint64_t removed = 0;
  for (const auto& e : (*doc)[key]) {
    // An entry that cannot be identified is kept.
    auto id = identify(e);
    if (id && ids.count(*id))
      ++removed;
    else
      kept.push_back(e);
  }
  if (!removed) return 0;
  // The size of 2 means the schema member and the list and nothing more; a further member keeps
  // the file. If the removal fails, the empty list is written instead.
  if (kept.empty() && created_by_batch && doc->size() == 2 && doc->contains("schema")) {
    std::error_code ec;
    fs::remove(p, ec);
    if (!ec) return removed;
  }
  (*doc)[key] = kept;
  const std::string text = doc->dump(2) + "\n";
  library::library_write(h, p, p.string(), text, platform::read_file(p));
  return removed;
}

// Empty day, month and year folders the batch's items leave behind.
void prune_empty_parents(const fs::path& docs, fs::path folder) {
  std::error_code ec;
  // Climbs from the day folder through month and year, stopping at the first one that still holds
  // something. `docs` itself is not removed, and a folder outside it ends the loop at once.
  while (folder != docs && within(docs, folder)) {
    if (!fs::is_directory(folder, ec) || !fs::is_empty(folder, ec) || ec) return;
    fs::remove(folder, ec);
    if (ec) return;
    folder = folder.parent_path();
  }
}

}  // namespace

// Without a batch id the last listed batch is taken. In a dry run `undone` counts the candidates,
// since a refusal by the trash can show only when the move is tried.
UndoReport zotero_undo(const fs::path& root, const std::optional<std::string>& batch_id, bool dry_run) {
  UndoReport r;
  r.dry_run = dry_run;
  const auto batches = zotero_batches_list(root);
  if (!batch_id) {
    if (batches.empty())
      throw batch_refusal(BatchRefusalReason::NoBatch,
                          "这间库里没有能撤的 Zotero 导入（这一版之前导入的不记批次）");
    r.batch = batches.back().batch;
  } else {
    bool known = false;
    for (const auto& b : batches) known = known || b.batch == *batch_id;
    if (!known) throw batch_refusal(BatchRefusalReason::UnknownBatch, "这间库里没有这一次导入：" + *batch_id);
    r.batch = *batch_id;
  }
  // `guard` is what the library writes below are made with, so it must live to the end of the
  // function.
  auto guard = library::library_open_guarded(root);
  const fs::path imports = imports_dir_of(root);
  // Taken before the journal is read and held until return, so that an import using the same lock
  // cannot change the journal between reading and rewriting.
  auto lock = zotero_import_lock(lock_path(imports));
  std::error_code ec;
  // The running file is there while an import is unfinished; undoing then would work from an
  // incomplete journal.
  if (fs::exists(running_path(imports), ec))
    throw batch_refusal(BatchRefusalReason::ImportUnfinished,
                        "上一次从 Zotero 导入没做完：先接着导入一次（把上次导到一半的条目收好），再撤");

  std::vector<json> selected;
  for (auto& rec : journal_merged(journal_path(imports)))
    if (rec.value("batch", json()) == r.batch) selected.push_back(rec);
  r.created = selected.size();

  // Items of the library.
  const fs::path docs = root / "docs";
  // Counts ids over folder records and sidecars alike, to show later whether originals/<id> is
  // shared.
  std::map<std::string, uint64_t> id_count;
  struct Found {
    fs::path folder;
    json record;
  };
  std::map<std::string, Found> by_identity;
  std::set<std::string> duplicates;
  std::vector<std::pair<fs::path, json>> all_records;
  bool docs_complete = true;
  {
    fs::recursive_directory_iterator it(docs, ec), end;
    // A library without a docs folder counts as fully scanned, so its batch items are reported as
    // not found rather than unreadable.
    if (ec && ec != std::errc::no_such_file_or_directory) docs_complete = false;
    for (; !ec && it != end; it.increment(ec)) {
      // The entry checks have their own error code, so that `ec` holds nothing but the iterator's
      // state when the loop tests it.
      std::error_code e2;
      if (it->is_symlink(e2)) {
        if (it->is_directory(e2)) it.disable_recursion_pending();
        continue;
      }
      const std::string name = it->path().filename().string();
      const bool folder_record = name == "item.json";
      // ".item.json" has 10 characters, so a file of just that name is no sidecar.
      const bool sidecar = name.size() > 10 && name.compare(name.size() - 10, 10, ".item.json") == 0;
      if (!folder_record && !sidecar) continue;
      auto rec = json_file(it->path());
      if (!rec) {
        // The unreadable record might be one of the batch's items, so from here on a missing item
        // can no longer be called gone.
        docs_complete = false;
        continue;
      }
      if (rec->contains("id") && (*rec)["id"].is_string()) ++id_count[(*rec)["id"].get<std::string>()];
      all_records.push_back({it->path(), *rec});
      // Sidecars count for ids and collections but are not items the undo could remove.
      if (!folder_record) continue;
      if (auto id = items::zotero_identity(*rec)) {
        // Once two folders share an identity neither may be picked. The set remembers this after
        // the erase, or a third folder would be entered as if it were the only one.
        if (duplicates.count(*id)) continue;
        if (by_identity.count(*id)) {
          by_identity.erase(*id);
          duplicates.insert(*id);
        } else {
          by_identity[*id] = Found{it->path().parent_path(), *rec};
        }
      }
    }
    if (ec) docs_complete = false;
  }
  Markdown md;
  for (const char* f : {"cards", "topics", "docs"}) markdown_scan(root / f, md);
  sources_scan(root, md);

  std::set<std::string> drop_refs, originals_ids;
  // The pointers lead into `by_identity`, which must not be changed from here on.
  std::vector<std::pair<std::string, const Found*>> candidates;
  // The first check that fails names the reason, so a record is counted once, and the order of the
  // checks decides what the user is told.
  for (const auto& rec : selected) {
    const std::string ref = rec["zotero"];
    auto keep = [&](const char* why) { ++r.kept[why]; };
    if (duplicates.count(ref)) {
      keep("duplicate");
      continue;
    }
    auto f = by_identity.find(ref);
    if (f == by_identity.end()) {
      // After a complete scan a missing item is gone for good: its journal line is dropped and its
      // originals are put forward for removal.
      if (docs_complete) {
        ++r.not_found;
        drop_refs.insert(ref);
        if (rec.contains("id") && rec["id"].is_string()) originals_ids.insert(rec["id"].get<std::string>());
      } else {
        keep("unreadable");
      }
      continue;
    }
    // `base` holds the comparable fields as the import wrote them; if the record's fields differ
    // now, it was edited. A record without a base cannot be compared and stays too.
    if (!rec.contains("base") || !rec["base"].is_object() || rec["base"] != record_base(f->second.record)) {
      keep("edited");
      continue;
    }
    // fp0 and synced agree until a later sync: "a" and "a" pass, "a" and "b" are kept as synced. A
    // record marked recovered is spared this test.
    if (!rec.value("recovered", false) &&
        (!rec.contains("fp0") || !rec["fp0"].is_string() || rec.value("synced", json()) != rec["fp0"])) {
      keep("synced");
      continue;
    }
    // With an incomplete scan an uncited item cannot be told from a cited one, so it stays.
    if (!md.complete) {
      keep("unreadable");
      continue;
    }
    const fs::path& folder = f->second.folder;
    const std::string body_name = folder.filename().string() + ".md";
    bool extra = false, listed = true;
    {
      fs::directory_iterator it(folder, ec), end;
      if (ec) listed = false;
      for (; listed && it != end; it.increment(ec)) {
        if (ec) {
          listed = false;
          break;
        }
        const std::string n = it->path().filename().string();
        // Besides the record and the body named after the folder, anything counts as the user's
        // own file, except names starting with a dot.
        if (n != "item.json" && n != body_name && n[0] != '.') extra = true;
      }
    }
    if (!listed) {
      keep("unreadable");
      continue;
    }
    if (extra) {
      keep("extra_files");
      continue;
    }
    const fs::path body = folder / body_name;
    if (fs::exists(fs::symlink_status(body, ec))) {
      bool unreadable = false;
      auto text = read_small(body, unreadable);
      if (unreadable) {
        keep("unreadable");
        continue;
      }
      // A body that is too large or a symlink gives no text and is kept as edited, like one
      // without a recorded hash. A body that is missing altogether does not hold the item back.
      if (!text || !rec.contains("sha") || rec["sha"] != library::sha256_hex(*text)) {
        keep("body_edited");
        continue;
      }
    }
    const std::string folder_rel = folder.lexically_relative(root).generic_string();
    // A card may name either the folder or the body file as its source, so both forms are tried.
    bool cited = md.sources.count(folder_rel) || md.sources.count(folder_rel + "/" + body_name);
    const json& record = f->second.record;
    for (const char* k : {"id", "citekey"})
      if (record.contains(k) && record[k].is_string() && md.citations.count(record[k].get<std::string>()))
        cited = true;
    for (const std::string& name : {folder.filename().string(), body.stem().string()}) {
      auto l = md.links.find(name);
      if (l == md.links.end()) continue;
      for (const auto& from : l->second)
        if (!within(folder, from)) cited = true;
    }
    if (cited) {
      keep("cited");
      continue;
    }
    candidates.push_back({ref, &f->second});
  }

  // Moving starts after the last record has been judged, so no decision is affected by a folder
  // that has already gone.
  std::vector<fs::path> removed_folders;
  for (const auto& [ref, found] : candidates) {
    if (!dry_run) {
      try {
        exporting::move_to_trash(found->folder);
      } catch (...) {
        // Counted as refused: the item stays.
        ++r.kept["refused"];
        continue;
      }
      removed_folders.push_back(found->folder);
      drop_refs.insert(ref);
    }
    ++r.undone;
    if (found->record.contains("id") && found->record["id"].is_string()) {
      const std::string id = found->record["id"];
      // The count was taken before the moves and includes this item, so 1 means it was the sole
      // holder. With 2, another record still uses the originals.
      if (id_count[id] <= 1) originals_ids.insert(id);
    }
  }
  // Not-found ids that some item still carries keep their originals.
  std::vector<fs::path> originals;
  for (const auto& id : originals_ids) {
    // True when a candidate carries the id; it was entered above after its own count check. An id
    // from a missing item has no such candidate, and any count above 0 then means some item uses
    // it.
    const bool still = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) {
      return c.second->record.value("id", std::string()) == id;
    });
    if (!still && id_count[id] > 0) continue;
    const fs::path o = root / "originals" / id;
    if (fs::is_directory(fs::symlink_status(o, ec))) {
      ++r.originals;
      // Measured now, while the folder is still in place.
      r.originals_bytes += tree_bytes(o);
      originals.push_back(o);
    }
  }

  // Entries imported earlier that this batch changed: put back as they were
  // before it, unless the user or a later batch changed them since.
  std::map<std::string, json> prior_journal;
  {
    std::map<std::string, json> current;
    // One journal record per ref as it stands now, to see which batch synced the entry last.
    for (auto& rec : journal_merged(journal_path(imports))) current[rec["zotero"]] = rec;
    std::map<std::string, json> touched;
    std::vector<std::string> order;
    // A batch that synced nothing has no such file; one that cannot be read
    // stops the undo rather than leave the synced entries as the batch made them.
    std::string text;
    try {
      text = platform::read_file_if_exists(batch_synced_path(imports, r.batch)).value_or("");
    } catch (const std::exception& e) {
      throw Error(e.what()).with("导入批次记录读不出 " + batch_synced_path(imports, r.batch).string());
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      json v = json::parse(line, nullptr, false);
      if (v.is_discarded() || !v.is_object() || !v.contains("zotero") || !v["zotero"].is_string()) continue;
      const std::string ref = v["zotero"];
      auto [it, fresh] = touched.emplace(ref, json::object());
      if (fresh) order.push_back(ref);
      // Several lines for one entry fold into one step: the members named here keep their first
      // value, the rest their last. With before A, after B and then before B, after C, the result
      // is before A, after C.
      for (auto& [k, val] : v.items())
        if (!(k == "before" || k == "journal" || k == "body_before" || k == "originals_before" ||
              k == "record") ||
            !it->second.contains(k))
          it->second[k] = val;
    }
    for (const auto& ref : order) {
      const json& t = touched[ref];
      if (!t.contains("before") || !t["before"].is_string() || !t.contains("after") ||
          !t["after"].is_string() || !t.contains("record") || !t["record"].is_string())
        continue;
      const fs::path record = root / t["record"].get<std::string>();
      // Restricts the restore to item.json records under docs, whatever path the line names.
      if (!within(docs, record) || record.filename() != "item.json") continue;
      auto cur = current.find(ref);
      // A later batch has synced the entry since, so this batch's earlier state must not be put
      // over it.
      if (cur != current.end() && cur->second.contains("sync_batch") &&
          cur->second["sync_batch"] != r.batch) {
        ++r.kept["synced"];
        continue;
      }
      std::string now;
      try {
        now = platform::read_file(record);
      } catch (...) {
        // Counted as kept (unreadable or edited): the item stays.
        ++r.kept[fs::exists(fs::symlink_status(record, ec)) ? "unreadable" : "edited"];
        continue;
      }
      // The hash covers the file's bytes, so even a change of spacing keeps the entry as it is.
      if (library::sha256_hex(now) != t["after"]) {
        ++r.kept["edited"];
        continue;
      }
      const fs::path body = record.parent_path() / (record.parent_path().filename().string() + ".md");
      bool unreadable = false;
      const bool body_there = fs::exists(fs::symlink_status(body, ec));
      std::optional<std::string> body_now = body_there ? read_small(body, unreadable) : std::nullopt;
      if (unreadable) {
        ++r.kept["unreadable"];
        continue;
      }
      const json after_body = t.value("body_after", json());
      // With a recorded body hash the file must exist and match it; without one there must be no
      // body at all, or the user has added it.
      if (after_body.is_string() ? (!body_now || library::sha256_hex(*body_now) != after_body) : body_there) {
        ++r.kept["body_edited"];
        continue;
      }
      ++r.restored;
      // Filled in a dry run as well but used after it ends: the earlier journal value replaces the
      // entry's present lines.
      prior_journal[ref] = t.value("journal", json());
      if (dry_run) continue;
      library::library_write(*guard, record, record.string(), t["before"].get<std::string>(), now);
      const json before_body = t.value("body_before", json());
      if (before_body.is_string()) {
        // A body that already reads as before is not written again.
        if (!body_now || *body_now != before_body.get<std::string>())
          library::library_write(*guard, body, body.string(), before_body.get<std::string>(), body_now);
      } else if (body_there && t.contains("body_before")) {
        exporting::move_to_trash(body);
      }
      // Originals the batch brought in for this entry.
      json rec = json::parse(t["before"].get<std::string>(), nullptr, false);
      // Without the list of earlier originals the added files cannot be told from the old ones, so
      // nothing is touched.
      if (rec.is_object() && rec.contains("id") && rec["id"].is_string() && t.contains("originals_before") &&
          t["originals_before"].is_array()) {
        std::set<std::string> had;
        for (const auto& n : t["originals_before"])
          if (n.is_string()) had.insert(n.get<std::string>());
        const fs::path o = root / "originals" / rec["id"].get<std::string>();
        // Collected first and moved afterwards, because changing a folder while iterating over it
        // leaves open which entries are seen.
        std::vector<fs::path> added_files;
        for (fs::directory_iterator it(o, ec), end; !ec && it != end; it.increment(ec))
          if (!had.count(it->path().filename().string())) added_files.push_back(it->path());
        for (const auto& f : added_files) {
          try {
            exporting::move_to_trash(f);
          } catch (...) {
            // A file the batch added that cannot be trashed stays beside the restored ones.
          }
        }
        // The folder goes if it held nothing before the batch and is empty now.
        if (had.empty() && fs::is_directory(o, ec) && fs::is_empty(o, ec)) fs::remove(o, ec);
      }
    }
  }

  // What the batch added to the list files.
  const auto ledger = import_batches_read(imports);
  std::vector<json> add_cols, add_searches, add_colors;
  std::set<std::string> batch_created_files, batch_years;
  // A batch can have more than one line in the ledger, so the additions of all its lines are
  // gathered.
  for (const auto& line : ledger) {
    if (line.value("batch", json()) != r.batch) continue;
    for (auto& v : batch_added(line, "collections")) add_cols.push_back(v);
    for (auto& v : batch_added(line, "searches")) add_searches.push_back(v);
    for (auto& v : batch_added(line, "colors")) add_colors.push_back(v);
    if (line.contains("years") && line["years"].is_array())
      for (const auto& y : line["years"])
        if (y.is_string()) batch_years.insert(y.get<std::string>());
    if (line.contains("created_files") && line["created_files"].is_array())
      for (const auto& f : line["created_files"])
        if (f.is_string()) batch_created_files.insert(f.get<std::string>());
  }
  const fs::path varo = library::varo_dir_of(root);
  // Returns what the batch added and the file still lists, so entries the user has since deleted
  // are not counted.
  auto present = [&](const char* file, const char* key, const std::vector<json>& added,
                     const Identify& identify) {
    std::set<std::string> out;
    auto doc = json_file(varo / file);
    if (!doc || !doc->is_object() || !doc->contains(key) || !(*doc)[key].is_array()) return out;
    std::set<std::string> wanted;
    for (const auto& a : added)
      if (a.is_string()) wanted.insert(a.get<std::string>());
    for (const auto& e : (*doc)[key])
      if (auto id = identify(e); id && wanted.count(*id)) out.insert(*id);
    return out;
  };
  std::set<std::string> cols = present("collections.json", "collections", add_cols, by_key);
  // Collections a remaining item lists stay, and so do their parents.
  std::set<fs::path> gone(removed_folders.begin(), removed_folders.end());
  for (const auto& [path, rec] : all_records) {
    // In a dry run nothing has moved, so the candidates stand for the removed items. In a real run
    // the moved folders count, and a refused item goes on holding its collections.
    if (dry_run) {
      bool cand = false;
      for (const auto& c : candidates) cand = cand || c.second->folder == path.parent_path();
      if (cand) continue;
    } else if (gone.count(path.parent_path())) {
      continue;
    }
    if (rec.contains("collections") && rec["collections"].is_array())
      for (const auto& c : rec["collections"])
        if (c.is_string()) cols.erase(c.get<std::string>());
  }
  if (auto doc = json_file(varo / "collections.json");
      doc && doc->is_object() && doc->contains("collections")) {
    // Repeats until a pass changes nothing, because sparing a collection can spare its parent in
    // turn. With C kept, B its parent and A the parent of B, listed as A, B, C, the first pass
    // spares B and the second A. It ends because `cols` can only shrink.
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& e : (*doc)["collections"]) {
        auto k = by_key(e);
        if (!k || cols.count(*k)) continue;
        if (e.contains("parent") && e["parent"].is_string() && cols.erase(e["parent"].get<std::string>()))
          changed = true;
      }
    }
  }
  std::set<std::string> searches = present("saved-searches.json", "searches", add_searches, by_key);
  std::set<std::string> colors = present("tag-colors.json", "colors", add_colors, by_color);
  // These are the counts a dry run reports; a real run replaces them below with what was really
  // removed.
  r.collections = cols.size();
  r.searches = searches.size();
  r.colors = colors.size();
  if (dry_run) return r;

  for (const auto& o : originals) {
    try {
      exporting::move_to_trash(o);
    } catch (...) {
      // The originals stay; the report counts none as removed.
      r.originals = 0;
      r.originals_bytes = 0;
    }
  }
  std::error_code e3;
  // Left alone unless this undo had originals to move, so an empty folder from elsewhere stays.
  if (fs::is_directory(root / "originals", e3) && fs::is_empty(root / "originals", e3) && !originals.empty())
    fs::remove(root / "originals", e3);
  // Follows the moves, since a day folder is empty only once its last item has left it.
  for (const auto& f : removed_folders) prune_empty_parents(docs, f.parent_path());
  // Year markers the batch brought in go once their year folder is gone.
  for (const auto& y : batch_years) {
    std::error_code ye;
    if (library::is_year4(y) && !fs::exists(fs::symlink_status(docs / y, ye)))
      fs::remove(library::varo_dir_of(root) / "archive-years" / y, ye);
  }

  // The present lines of restored entries are dropped too, so that the earlier value written back
  // is the one that counts.
  for (const auto& [ref, prior] : prior_journal) drop_refs.insert(ref);
  if (!drop_refs.empty()) {
    const fs::path jp = journal_path(imports);
    // Rewritten below from what is read here: a journal that cannot be read
    // must stop the undo, or every entry but the restored ones would be lost.
    std::string text;
    try {
      text = platform::read_file_if_exists(jp).value_or("");
    } catch (const std::exception& e) {
      throw Error(e.what()).with("导入清单读不出 " + jp.string());
    }
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      json v = json::parse(line, nullptr, false);
      // A line that does not parse or names no item is copied unchanged; lines whose ref is to go
      // are left out, however many there are.
      if (!v.is_discarded() && v.is_object() && v.contains("zotero") && v["zotero"].is_string() &&
          drop_refs.count(v["zotero"].get<std::string>()))
        continue;
      out += line + "\n";
    }
    // An entry without an earlier journal object gets no line back.
    for (const auto& [ref, prior] : prior_journal)
      if (prior.is_object()) out += prior.dump() + "\n";
    try {
      platform::write_replace(jp, out);
    } catch (const std::exception& e) {
      throw Error(e.what()).with("导入清单没能改写 " + jp.string());
    }
  }
  // Runs after the journal is rewritten; `cols` has by now lost the collections that remaining
  // items or their parents need.
  r.collections = json_file_array_remove(*guard, varo / "collections.json", "collections", cols, by_key,
                                         batch_created_files.count("collections.json") > 0);
  r.searches = json_file_array_remove(*guard, varo / "saved-searches.json", "searches", searches, by_key,
                                      batch_created_files.count("saved-searches.json") > 0);
  r.colors = json_file_array_remove(*guard, varo / "tag-colors.json", "colors", colors, by_color,
                                    batch_created_files.count("tag-colors.json") > 0);
  // Appended last, so an undo that throws earlier is not recorded as done.
  import_batches_append(imports,
                        json{{"batch", r.batch}, {"undone", r.undone}, {"at", items::now_rfc3339_text()}});
  return r;
}

}  // namespace varo::zotero
