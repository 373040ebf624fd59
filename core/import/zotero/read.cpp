/*
 * Reads a Zotero data folder's SQLite file into a ZoteroDb and derives references and URIs for its
 * items. zotero_db_read refuses a missing file or a running Zotero, opens the file read-only
 * through sqlite_readonly_uri, and runs its queries one after another through each_row and
 * table_rows. The item rows are read first and indexed by id; later queries attach fields,
 * parents, notes and annotations to them, so the order of the queries matters. An error in a query
 * ends the whole read, apart from the one for the version.
 */
#include "core/import/zotero/read.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

#include "core/error/builders.h"
#include "core/error/error.h"
#include "core/import/zotero/detect.h"

namespace varo::zotero {

using json = nlohmann::json;

// Builds a URI from a path: C:\Zotero\my lib becomes file:/C:/Zotero/my%20lib plus the options.
// Characters such as ? and # have to be escaped, or SQLite would take the rest of the path as
// options or a fragment.
std::string sqlite_readonly_uri(const fs::path& p) {
  std::string s = p.string();
  for (auto& c : s)
    if (c == '\\') c = '/';
  if (s.empty() || s[0] != '/') s.insert(s.begin(), '/');
  std::string out = "file:";
  // The bytes are taken as unsigned because isalnum is undefined for negative values. The test
  // against 0x80 keeps a locale from passing non-ASCII letters through unescaped.
  for (unsigned char c : s) {
    if (std::isalnum(c) != 0 && c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  // With immutable=1 SQLite neither locks the file nor looks for changes, so nothing may write to
  // it during the read. zotero_db_read therefore checks for a running Zotero before it opens the
  // file.
  return out + "?mode=ro&immutable=1";
}

namespace {

// Owns the connection and closes it on every way out, including a failed open, after which SQLite
// may still have handed out a handle. A copy would close it twice, so the helpers take it by
// reference.
struct Conn {
  sqlite3* db = nullptr;
  fs::path path;
  ~Conn() {
    if (db) sqlite3_close(db);
  }
  Error broken(const std::string& why) const {
    return Error(why).with(fmt::format("读不出 {}（不是 Zotero 的库，或已损坏）", path.string()));
  }
};

// A view of the statement's current row, valid just until the next step or finalize. Ask for a
// column's type before reading it as another type, since SQLite leaves the type undefined after a
// conversion.
struct Row {
  sqlite3_stmt* st;
  int type(int i) const { return sqlite3_column_type(st, i); }
  bool null(int i) const { return type(i) == SQLITE_NULL; }
  int64_t i64(int i) const { return sqlite3_column_int64(st, i); }
  // The blob is fetched before its size, the order SQLite asks for. Using the byte count keeps
  // embedded zero bytes, and an empty blob, for which SQLite returns null, gives an empty string.
  std::string raw(int i) const {
    const void* p = sqlite3_column_blob(st, i);
    int n = sqlite3_column_bytes(st, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }
  // A value kept as text: numbers in decimal, NULL none.
  std::optional<std::string> text(int i) const {
    switch (type(i)) {
      case SQLITE_NULL:
        return std::nullopt;
      case SQLITE_INTEGER:
        return std::to_string(i64(i));
      case SQLITE_FLOAT: {
        double d = sqlite3_column_double(st, i);
        // A whole number stored as a float loses its fraction: 2.0 gives "2". The bound keeps the
        // cast well inside the range of int64_t.
        if (d == std::floor(d) && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<int64_t>(d));
        return fmt::format("{}", d);
      }
      default:
        return lossy(raw(i));
    }
  }
  static std::string lossy(const std::string& s) {
    // Invalid UTF-8 replaced the way the JSON writer does it.
    std::string d = json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    return json::parse(d).get<std::string>();
  }
  // Unlike text(), this keeps numbers as JSON numbers and NULL as null, so table_rows can
  // recognise integer ids.
  json value(int i) const {
    switch (type(i)) {
      case SQLITE_NULL:
        return nullptr;
      case SQLITE_INTEGER:
        return i64(i);
      case SQLITE_FLOAT:
        return sqlite3_column_double(st, i);
      default:
        return lossy(raw(i));
    }
  }
};

// Runs one statement to its end; a failure to prepare or step throws.
void each_row(Conn& c, const std::string& sql, const std::function<void(const Row&)>& fn,
              const std::function<void(sqlite3_stmt*)>& bind = {}) {
  // The statement is finalized on each path, also when fn throws; an open one would make
  // sqlite3_close refuse to close the connection. If the prepare fails, st stays null and there is
  // nothing to release.
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw c.broken(sqlite3_errmsg(c.db));
  if (bind) bind(st);
  int rc;
  try {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) fn(Row{st});
  } catch (...) {
    sqlite3_finalize(st);
    throw;
  }
  // Copied before the finalize, because the text belongs to the connection and a later call may
  // overwrite it.
  std::string msg = sqlite3_errmsg(c.db);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw c.broken(msg);
}

bool table_exists(Conn& c, const char* name) {
  bool yes = false;
  // SQLITE_TRANSIENT makes SQLite take its own copy of the name, so it need not outlive the bind.
  each_row(
      c, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
      [&](const Row& r) { yes = r.i64(0) > 0; },
      [&](sqlite3_stmt* st) { sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT); });
  return yes;
}

// Tables whose columns differ between Zotero versions: every column but the
// id (and the optional second one) goes into the row's map.
void table_rows(Conn& c, const std::string& table, const std::string& id_col, const std::string& second_col,
                const std::string& suffix,
                const std::function<void(int64_t, std::optional<int64_t>, json)>& fn) {
  // An absent table yields no rows and no error. The table name and suffix become part of the SQL
  // text, so they have to be fixed strings, as in the calls below.
  if (!table_exists(c, table.c_str())) return;
  each_row(c, "SELECT * FROM \"" + table + "\" " + suffix, [&](const Row& r) {
    std::optional<int64_t> id, second;
    json map = json::object();
    const int n = sqlite3_column_count(r.st);
    for (int i = 0; i < n; ++i) {
      const std::string name = sqlite3_column_name(r.st, i);
      json v = r.value(i);
      if (name == id_col) {
        if (v.is_number_integer()) id = v.get<int64_t>();
      } else if (!second_col.empty() && name == second_col) {
        if (v.is_number_integer()) second = v.get<int64_t>();
      } else {
        map[name] = std::move(v);
      }
    }
    // A row whose id column is not an integer is passed over. A second column that is not an
    // integer arrives as none.
    if (id) fn(*id, second, std::move(map));
  });
}

// For columns a row cannot do without: NULL ends the read with an error instead of giving an empty
// text. The bytes are returned as stored, without the UTF-8 replacement that text() makes.
std::string req_text(const Conn& c, const Row& r, int i) {
  if (r.null(i)) throw c.broken("unexpected NULL");
  return r.raw(i);
}

}  // namespace

// With full false, the fields, creators, tags, collection memberships and relations of the items
// stay empty, and db.partial records that. Parents, attachments and notes are read either way, so
// plan_build can sort the rows of both kinds of read.
ZoteroDb zotero_db_read(const fs::path& data_dir, bool full) {
  const fs::path path = data_dir / "zotero.sqlite";
  std::error_code ec;
  // With the error code given, a path that cannot be examined counts as not found instead of
  // throwing a filesystem error.
  if (!fs::is_regular_file(path, ec))
    throw library_refusal(
        RefusalReason::NotFound,
        fmt::format("没找到 zotero.sqlite（看的是 {}）。去 Zotero 设置里查数据目录：高级 → 文件和文件夹 → "
                    "数据存储位置",
                    data_dir.string()));
  if (zotero_is_running(data_dir))
    throw library_refusal(RefusalReason::Running,
                          "Zotero 还开着，或上次没有正常退出。先完全退出 Zotero 再导入，最近的改动才读得到");
  Conn c;
  c.path = path;
  const std::string uri = sqlite_readonly_uri(path);
  if (sqlite3_open_v2(uri.c_str(), &c.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // The handle can be null when SQLite could not even allocate it, hence the fallback text.
    std::string why = c.db ? sqlite3_errmsg(c.db) : "sqlite";
    throw Error(why).with(fmt::format("打不开 {}", path.string()));
  }
  ZoteroDb db;
  // A failure here just leaves the version unknown, while in the queries below it ends the read.
  try {
    each_row(c, "SELECT version FROM version WHERE schema = 'userdata'", [&](const Row& r) {
      if (!db.userdata_version && r.type(0) == SQLITE_INTEGER) db.userdata_version = r.i64(0);
    });
  } catch (const Error&) {
    db.userdata_version.reset();
  }
  // Read before the libraries, because a group library takes its id and name from here.
  std::map<int64_t, std::pair<int64_t, std::string>> groups;
  each_row(c, "SELECT libraryID, groupID, name FROM groups", [&](const Row& r) {
    groups[r.i64(0)] = {r.i64(1), r.text(2).value_or("")};
  });
  each_row(c, "SELECT libraryID, type FROM libraries", [&](const Row& r) {
    const std::string type = r.text(1).value_or("");
    // Other library types, and group libraries without a groups row, are not stored. plan_build
    // then lists their items as foreign.
    if (type == "user") {
      db.libraries[r.i64(0)] = ZoteroLibrary{};
    } else if (type == "group") {
      if (auto g = groups.find(r.i64(0)); g != groups.end())
        db.libraries[r.i64(0)] = ZoteroLibrary{true, g->second.first, g->second.second};
    }
  });
  each_row(c,
           "SELECT key, value FROM settings WHERE setting = 'account' AND key IN ('userID', 'localUserKey')",
           [&](const Row& r) {
             auto v = r.text(1);
             if (!v) return;
             if (r.text(0).value_or("") == "userID")
               db.user_id = v;
             else
               db.local_user_key = v;
           });
  each_row(c, "SELECT itemID FROM deletedItems", [&](const Row& r) { db.deleted_items.insert(r.i64(0)); });
  each_row(c,
           "SELECT i.itemID, i.libraryID, i.key, t.typeName, i.version, i.dateAdded, i.dateModified\n"
           "         FROM items i JOIN itemTypesCombined t ON t.itemTypeID = i.itemTypeID\n"
           "         ORDER BY i.libraryID, i.itemID",
           [&](const Row& r) {
             if (r.type(0) != SQLITE_INTEGER || r.type(1) != SQLITE_INTEGER) throw c.broken("item id");
             ZoteroItemRow it;
             it.item_id = r.i64(0);
             it.library_id = r.i64(1);
             it.key = req_text(c, r, 2);
             it.type_name = req_text(c, r, 3);
             it.version = r.null(4) ? 0 : r.i64(4);
             it.date_added = r.text(5).value_or("");
             it.date_modified = r.text(6).value_or("");
             // Keeps the position rather than a pointer, because items still grows here and may be
             // reallocated.
             db.item_index[it.item_id] = db.items.size();
             db.items.push_back(std::move(it));
           });
  // Gives null for a row that names an item not read above, which the callers skip. The pointer
  // holds because items no longer grows from here on.
  auto on_item = [&](const Row& r) -> ZoteroItemRow* {
    auto it = db.item_index.find(r.i64(0));
    return it == db.item_index.end() ? nullptr : &db.items[it->second];
  };
  if (full) {
    each_row(c,
             "SELECT d.itemID, f.fieldName, v.value FROM itemData d\n"
             "         JOIN fieldsCombined f ON f.fieldID = d.fieldID JOIN itemDataValues v ON v.valueID = "
             "d.valueID",
             [&](const Row& r) {
               if (auto* it = on_item(r))
                 if (auto v = r.text(2)) it->fields[r.text(1).value_or("")] = *v;
             });
    each_row(
        c,
        "SELECT ic.itemID, ct.creatorType, c.firstName, c.lastName, c.fieldMode FROM itemCreators ic\n"
        "         JOIN creators c ON c.creatorID = ic.creatorID JOIN creatorTypes ct ON ct.creatorTypeID = "
        "ic.creatorTypeID\n"
        "         ORDER BY ic.itemID, ic.orderIndex",
        [&](const Row& r) {
          // Rows arrive by orderIndex, so the creators keep Zotero's order. A fieldMode of 1 marks
          // a name held in one field, which creator_name turns into a literal.
          if (auto* it = on_item(r))
            it->creators.push_back({r.text(1).value_or(""), r.text(2).value_or(""), r.text(3).value_or(""),
                                    !r.null(4) && r.i64(4) == 1});
        });
    each_row(c,
             "SELECT it.itemID, t.name, it.type FROM itemTags it JOIN tags t ON t.tagID = it.tagID ORDER BY "
             "it.itemID, t.name",
             [&](const Row& r) {
               if (auto* it = on_item(r))
                 it->tags.push_back({r.text(1).value_or(""), !r.null(2) && r.i64(2) == 1});
             });
    each_row(c, "SELECT itemID, collectionID FROM collectionItems ORDER BY itemID, orderIndex",
             [&](const Row& r) {
               if (auto* it = on_item(r)) it->collections.push_back(r.i64(1));
             });
    each_row(
        c,
        "SELECT r.itemID, p.predicate, r.object FROM itemRelations r\n"
        "         JOIN relationPredicates p ON p.predicateID = r.predicateID ORDER BY r.itemID, p.predicate, "
        "r.object",
        [&](const Row& r) {
          if (auto* it = on_item(r)) it->relations[r.text(1).value_or("")].push_back(r.text(2).value_or(""));
        });
  }
  // Has to run before itemNotes, which checks whether the item has an attachment row.
  each_row(c,
           "SELECT a.itemID, a.parentItemID, a.linkMode, a.contentType, cs.charset, a.path FROM "
           "itemAttachments a\n"
           "         LEFT JOIN charsets cs ON cs.charsetID = a.charsetID",
           [&](const Row& r) {
             if (auto* it = on_item(r)) {
               it->parent_item_id = r.null(1) ? std::nullopt : std::optional<int64_t>(r.i64(1));
               it->link_mode = r.null(2) ? 0 : r.i64(2);
               it->attachment = items::ZoteroAttachmentRow{r.text(3), r.text(4), r.text(5)};
             }
           });
  each_row(c, "SELECT itemID, parentItemID, note FROM itemNotes", [&](const Row& r) {
    if (auto* it = on_item(r)) {
      // An attachment can have a note row of its own; the parent from itemAttachments then stands
      // and just the note text is added.
      if (!it->attachment) it->parent_item_id = r.null(1) ? std::nullopt : std::optional<int64_t>(r.i64(1));
      it->note = r.text(2);
    }
  });
  // The parent id goes to parent_item_id and the other columns become the annotation's JSON,
  // whichever columns this database has.
  table_rows(c, "itemAnnotations", "itemID", "parentItemID", "",
             [&](int64_t id, std::optional<int64_t> parent, json m) {
               auto f = db.item_index.find(id);
               if (f == db.item_index.end()) return;
               db.items[f->second].parent_item_id = parent;
               db.items[f->second].annotation = std::move(m);
             });
  table_rows(c, "retractedItems", "itemID", "", "", [&](int64_t id, std::optional<int64_t>, json m) {
    auto f = db.item_index.find(id);
    if (f != db.item_index.end()) db.items[f->second].retraction = std::move(m);
  });
  // Deletions and relations are collected first, so that each collection can be stored complete in
  // one step.
  std::set<int64_t> deleted_collections;
  each_row(c, "SELECT collectionID FROM deletedCollections",
           [&](const Row& r) { deleted_collections.insert(r.i64(0)); });
  std::map<int64_t, std::map<std::string, std::vector<std::string>>> collection_relations;
  each_row(c,
           "SELECT r.collectionID, p.predicate, r.object FROM collectionRelations r\n"
           "         JOIN relationPredicates p ON p.predicateID = r.predicateID ORDER BY 1, 2, 3",
           [&](const Row& r) {
             collection_relations[r.i64(0)][r.text(1).value_or("")].push_back(r.text(2).value_or(""));
           });
  each_row(c,
           "SELECT collectionID, libraryID, key, collectionName, parentCollectionID FROM collections\n"
           "         ORDER BY libraryID, collectionID",
           [&](const Row& r) {
             ZoteroCollection col;
             col.collection_id = r.i64(0);
             col.library_id = r.i64(1);
             col.key = req_text(c, r, 2);
             col.name = r.text(3).value_or("");
             if (!r.null(4)) col.parent_id = r.i64(4);
             if (auto f = collection_relations.find(col.collection_id); f != collection_relations.end())
               col.relations = f->second;
             col.deleted = deleted_collections.count(col.collection_id) > 0;
             db.collections[col.collection_id] = std::move(col);
           });
  std::set<int64_t> deleted_searches;
  // This table may be absent, and no saved search then counts as deleted.
  if (table_exists(c, "deletedSearches"))
    each_row(c, "SELECT savedSearchID FROM deletedSearches",
             [&](const Row& r) { deleted_searches.insert(r.i64(0)); });
  std::map<int64_t, std::vector<json>> conditions;
  // The condition's own id is named as second column to keep it out of the map; the order of the
  // conditions comes from the ORDER BY.
  table_rows(c, "savedSearchConditions", "savedSearchID", "searchConditionID",
             "ORDER BY savedSearchID, searchConditionID",
             [&](int64_t id, std::optional<int64_t>, json m) { conditions[id].push_back(std::move(m)); });
  each_row(c,
           "SELECT savedSearchID, libraryID, key, savedSearchName FROM savedSearches ORDER BY libraryID, "
           "savedSearchID",
           [&](const Row& r) {
             ZoteroSavedSearch s;
             s.search_id = r.i64(0);
             s.library_id = r.i64(1);
             s.key = r.text(2).value_or("");
             s.name = r.text(3).value_or("");
             if (auto f = conditions.find(s.search_id); f != conditions.end()) s.conditions = f->second;
             s.deleted = deleted_searches.count(s.search_id) > 0;
             db.saved_searches.push_back(std::move(s));
           });
  each_row(c, "SELECT libraryID, value FROM syncedSettings WHERE setting = 'tagColors'", [&](const Row& r) {
    auto v = r.text(1);
    if (!v) return;
    // Parses without throwing: broken JSON is dropped, and the library then has no entry in
    // tag_colors.
    json parsed = json::parse(*v, nullptr, false);
    if (!parsed.is_discarded()) db.tag_colors[r.i64(0)] = std::move(parsed);
  });
  db.partial = !full;
  return db;
}

// In the personal library the user id, when known, becomes part of the reference, so equal keys of
// two accounts stay distinct. An item of an unknown library 7 with key ABCD gives "lib7/ABCD".
std::string zotero_item_ref(const ZoteroDb& db, const ZoteroItemRow& item) {
  auto lib = db.libraries.find(item.library_id);
  if (lib == db.libraries.end()) return fmt::format("lib{}/{}", item.library_id, item.key);
  const std::string part = items::zotero_library_key(lib->second);
  if (!lib->second.group && db.user_id) return fmt::format("{}-{}/{}", part, *db.user_id, item.key);
  return fmt::format("{}/{}", part, item.key);
}

std::string zotero_item_uri(const ZoteroDb& db, const ZoteroItemRow& item) {
  auto lib = db.libraries.find(item.library_id);
  if (lib != db.libraries.end() && lib->second.group)
    return fmt::format("http://zotero.org/groups/{}/items/{}", lib->second.group_id, item.key);
  // Without a user id the local user key takes its place in the path. An item whose library is
  // unknown also takes one of these two forms.
  if (db.user_id) return fmt::format("http://zotero.org/users/{}/items/{}", *db.user_id, item.key);
  return fmt::format("http://zotero.org/users/local/{}/items/{}", db.local_user_key.value_or(""), item.key);
}

}  // namespace varo::zotero
