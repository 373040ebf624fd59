/*
 * Turns a ZoteroDb already in memory into an import plan and then into item records. plan_build
 * sorts the rows into entries, trashed and foreign ones; collection_nodes, saved_search_entries
 * and tag_color_entries build their JSON beside it, and not_imported_records gathers what was set
 * aside. zotero_import_plan makes the record of one entry and needs the collection keys from
 * collection_nodes, so those come first. The plan and the trashed lists hold pointers into the
 * ZoteroDb, which has to outlive them and keep its rows in place.
 */
#include "core/import/zotero/plan.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>

#include "core/items/item_record.h"
#include "core/items/item_types.h"
#include "core/items/names_dates.h"
#include "core/items/normalize.h"
#include "core/items/time_text.h"
#include "core/library/layout.h"
#include "core/schema/item_schema.h"

namespace varo::zotero {

using json = nlohmann::json;
using items::ZoteroRecordKind;

const char* kind_name(const ZoteroItemRow& row) {
  return items::zotero_record_kind_name(items::note_kind_of(row));
}

// Works in three passes, because a child can come before its parent in db.items: top-level rows
// become entries first, then children and last annotations find theirs through entry_of. It holds
// positions rather than pointers, since plan.entries may move its elements as it grows.
ImportPlan plan_build(const ZoteroDb& db) {
  ImportPlan plan;
  std::map<int64_t, size_t> entry_of;
  std::vector<const ZoteroItemRow*> children, annotations;
  for (const auto& item : db.items) {
    // The library test comes before the trash test, so a trashed row of an unknown library is
    // reported as foreign.
    if (!db.libraries.count(item.library_id)) {
      plan.foreign.push_back(&item);
      continue;
    }
    // In the trash itself or below a trashed ancestor; a loop ends the walk.
    bool trashed = false;
    // Stops the climb when parent links form a circle: with 5 below 6 and 6 below 5, the second
    // visit to 5 ends the walk and trashed stays false.
    std::set<int64_t> seen;
    for (const ZoteroItemRow* at = &item; at;) {
      if (db.deleted_items.count(at->item_id)) {
        trashed = true;
        break;
      }
      if (!seen.insert(at->item_id).second || !at->parent_item_id) break;
      at = db.item(*at->parent_item_id);
    }
    if (trashed) {
      plan.trashed.push_back(&item);
      continue;
    }
    if (item.parent_item_id && db.item(*item.parent_item_id)) {
      (items::note_kind_of(item) == ZoteroRecordKind::Annotation ? annotations : children).push_back(&item);
      continue;
    }
    // A parent id with no row behind it makes an orphan, which is counted but still becomes an
    // entry of its own.
    if (item.parent_item_id) ++plan.orphans;
    entry_of[item.item_id] = plan.entries.size();
    plan.entries.push_back(PlanEntry{&item, {}, {}, {}});
  }
  // Gives a child with no reachable entry one of its own, and registers it so that later children
  // and annotations can find it.
  auto standalone = [&](const ZoteroItemRow* row) {
    entry_of[row->item_id] = plan.entries.size();
    plan.entries.push_back(PlanEntry{row, {}, {}, {}});
  };
  for (const auto* child : children) {
    const ZoteroItemRow* parent = db.item(*child->parent_item_id);
    // A child joins its parent's entry, or the grandparent's when the parent is itself a child.
    // With item 1, attachment 2 under 1 and note 3 under 2, entry_of has no 2, so the note lands
    // in the entry of 1.
    std::optional<size_t> target;
    if (auto f = entry_of.find(parent->item_id); f != entry_of.end()) {
      target = f->second;
    } else if (parent->parent_item_id) {
      if (auto g = entry_of.find(*parent->parent_item_id); g != entry_of.end()) target = g->second;
    }
    if (!target) {
      standalone(child);
      continue;
    }
    auto& e = plan.entries[*target];
    (child->attachment ? e.attachments : e.notes).push_back(child);
  }
  for (const auto* a : annotations) {
    const ZoteroItemRow* on = db.item(*a->parent_item_id);
    std::optional<size_t> target;
    // The annotated row's parent is looked up first, since an attachment inside an entry has no
    // position of its own. The row itself comes second, which covers standalone and orphaned
    // attachments.
    if (on->parent_item_id) {
      if (auto f = entry_of.find(*on->parent_item_id); f != entry_of.end()) target = f->second;
    }
    if (!target)
      if (auto f = entry_of.find(on->item_id); f != entry_of.end()) target = f->second;
    if (!target) {
      standalone(a);
      continue;
    }
    plan.entries[*target].annotations[on->item_id].push_back(a);
  }
  return plan;
}

CollectionNodes collection_nodes(const ZoteroDb& db) {
  CollectionNodes out;
  for (const auto& [id, lib] : db.libraries) {
    if (!lib.group) continue;
    out.nodes.push_back(json{{"key", fmt::format("g{}", lib.group_id)},
                             {"name", fmt::format("群组：{}", lib.name)},
                             {"parent", nullptr},
                             {"zotero", {{"library", items::zotero_library_key(lib)}}}});
  }
  std::vector<const ZoteroCollection*> kept;
  for (const auto& [id, col] : db.collections) {
    auto lib = db.libraries.find(col.library_id);
    if (lib == db.libraries.end()) continue;
    if (col.deleted) {
      out.trashed.push_back(&col);
      continue;
    }
    // Collection ABCD of group 12 gets "g12-ABCD", one of the personal library stays "ABCD"; the
    // prefix keeps equal keys of different libraries apart. All keys are set before the next loop,
    // so a parent is found even when it comes after its child.
    out.keys[id] = lib->second.group ? fmt::format("g{}-{}", lib->second.group_id, col.key) : col.key;
    kept.push_back(&col);
  }
  for (const auto* col : kept) {
    const auto& lib = db.libraries.at(col->library_id);
    json parent = nullptr;
    // A trashed or absent parent is not in out.keys. The collection then moves up to its group's
    // node, or to the top level with a null parent in the personal library.
    if (col->parent_id && out.keys.count(*col->parent_id))
      parent = out.keys[*col->parent_id];
    else if (lib.group)
      parent = fmt::format("g{}", lib.group_id);
    json z{{"library", items::zotero_library_key(lib)}, {"key", col->key}};
    if (!col->relations.empty()) z["relations"] = col->relations;
    out.nodes.push_back(
        json{{"key", out.keys[col->collection_id]}, {"name", col->name}, {"parent", parent}, {"zotero", z}});
  }
  return out;
}

SavedSearchEntries saved_search_entries(const ZoteroDb& db) {
  SavedSearchEntries out;
  for (const auto& s : db.saved_searches) {
    auto lib = db.libraries.find(s.library_id);
    if (lib == db.libraries.end()) continue;
    if (s.deleted) {
      out.trashed.push_back(&s);
      continue;
    }
    const std::string lk = items::zotero_library_key(lib->second);
    out.entries.push_back(json{{"key", lib->second.group ? lk + "-" + s.key : s.key},
                               {"name", s.name},
                               {"zotero", {{"library", lk}, {"key", s.key}, {"conditions", s.conditions}}}});
  }
  return out;
}

TagColorEntries tag_color_entries(const ZoteroDb& db) {
  TagColorEntries out;
  for (const auto& [id, value] : db.tag_colors) {
    auto lib = db.libraries.find(id);
    if (lib == db.libraries.end()) continue;
    // Counts a known library with a tagColors value even when that value is no array and yields no
    // entries.
    ++out.libraries;
    if (!value.is_array()) continue;
    int64_t pos = 0;
    for (const auto& el : value) {
      json name = el.is_object() && el.contains("name") ? el["name"] : json(nullptr);
      json color = el.is_object() && el.contains("color") ? el["color"] : json(nullptr);
      // The position advances for elements without a name or colour too, so it stays the index in
      // Zotero's own list.
      out.entries.push_back(json{{"library", items::zotero_library_key(lib->second)},
                                 {"name", name},
                                 {"color", color},
                                 {"position", pos++}});
    }
  }
  return out;
}

std::vector<json> not_imported_records(const ZoteroDb& db, const ImportPlan& plan,
                                       const CollectionNodes& nodes, const SavedSearchEntries& searches) {
  std::vector<json> out;
  auto lib_label = [&](int64_t id) { return items::zotero_library_label(db.libraries, id); };
  // Rows below a trashed ancestor are in this list as well: a trashed item with two attachments
  // gives three records.
  for (const auto* r : plan.trashed)
    out.push_back({{"kind", kind_name(*r)},
                   {"library", lib_label(r->library_id)},
                   {"key", r->key},
                   {"reason", "trash"}});
  for (const auto* r : plan.foreign)
    out.push_back({{"kind", kind_name(*r)},
                   {"library", lib_label(r->library_id)},
                   {"key", r->key},
                   {"reason", "foreign"}});
  for (const auto* c : nodes.trashed)
    out.push_back({{"kind", "collection"},
                   {"library", lib_label(c->library_id)},
                   {"key", c->key},
                   {"reason", "trash"}});
  for (const auto* s : searches.trashed)
    out.push_back({{"kind", "saved_search"},
                   {"library", lib_label(s->library_id)},
                   {"key", s->key},
                   {"reason", "trash"}});
  return out;
}

// A kind that does not occur has no key at all rather than a zero; the empty() tests keep
// operator[] from creating one.
std::map<std::string, uint64_t> part_counts(const ImportPlan& plan) {
  std::map<std::string, uint64_t> m;
  for (const auto& e : plan.entries) {
    switch (items::note_kind_of(*e.item)) {
      case ZoteroRecordKind::Item:
        ++m["regular"];
        break;
      case ZoteroRecordKind::Attachment:
        ++m["standalone_attachments"];
        break;
      case ZoteroRecordKind::Note:
        ++m["standalone_notes"];
        break;
      case ZoteroRecordKind::Annotation:
        ++m["standalone_annotations"];
        break;
    }
    if (!e.attachments.empty()) m["child_attachments"] += e.attachments.size();
    if (!e.notes.empty()) m["child_notes"] += e.notes.size();
    for (const auto& [id, list] : e.annotations) m["annotations"] += list.size();
  }
  return m;
}

std::string zotero_time_rfc3339(const std::string& text) {
  // Checks the length and the space, not the digits. A text already converted has 20 characters
  // and passes through unchanged.
  if (text.size() == 19 && text[10] == ' ') return text.substr(0, 10) + "T" + text.substr(11) + "Z";
  return text;
}

namespace {

// A one-field creator has its whole name in last_name and becomes a literal. When both name parts
// are empty a blank literal is set, so the creator keeps its place in the list.
json creator_name(const items::ZoteroCreator& c) {
  if (c.single_field) return json{{"literal", c.last_name}};
  json n = json::object();
  if (!c.last_name.empty()) n["family"] = c.last_name;
  if (!c.first_name.empty()) n["given"] = c.first_name;
  if (n.empty()) n["literal"] = "";
  return n;
}

// Title and URL come from fields, which a partial zotero_db_read leaves empty; they are then
// absent from the element rather than blank.
json attachment_element(const ZoteroItemRow& a) {
  json el{{"key", a.key}, {"link_mode", items::zotero_link_mode_name(a.link_mode)}};
  if (auto t = a.fields.find("title"); t != a.fields.end()) el["title"] = t->second;
  if (auto u = a.fields.find("url"); u != a.fields.end()) el["url"] = u->second;
  if (a.attachment && a.attachment->content_type) el["content_type"] = *a.attachment->content_type;
  return el;
}

}  // namespace

PlannedItem zotero_import_plan(const ZoteroDb& db, const PlanEntry& entry,
                               const std::map<int64_t, std::string>& collection_keys,
                               const std::string& now) {
  const ZoteroItemRow& it = *entry.item;
  PlannedItem out;
  const bool regular = items::note_kind_of(it) == ZoteroRecordKind::Item;
  std::string type = "document";
  if (regular) {
    // An unknown type is filed as "document", and the slots below are looked up for that type. Its
    // own name survives in out.unknown_type and in zotero.type.
    if (items::item_type_by_zotero(it.type_name))
      type = it.type_name;
    else
      out.unknown_type = it.type_name;
  }
  const std::string added = it.date_added.empty() ? now : zotero_time_rfc3339(it.date_added);
  json record = items::item_record_new(it.key, type, added);
  record["modified"] = now;
  // This reference points into record. Adding further keys to record does not move it, because
  // nlohmann::json keeps object members in a std::map, but it must not be used once record is
  // moved into out.
  json& csl = record["csl"];
  json ext = json::object();
  json zot{{"library", ""}, {"key", it.key}, {"uri", zotero_item_uri(db, it)}, {"version", it.version}};
  if (auto lib = db.libraries.find(it.library_id); lib != db.libraries.end()) {
    zot["library"] = items::zotero_library_key(lib->second);
    if (!lib->second.group && db.user_id) zot["source"] = *db.user_id;
  }
  if (!it.date_modified.empty()) zot["date_modified"] = zotero_time_rfc3339(it.date_modified);
  if (out.unknown_type) zot["type"] = *out.unknown_type;
  if (!regular) zot["kind"] = kind_name(it);
  json leftovers = json::object();
  for (const auto& [name, value] : it.fields) {
    const schema::ZoteroSlot* slot = schema::zotero_field_slot(type, name);
    // A normalized value goes to its slot, one that comes out as Nothing is dropped, and the rest
    // stays as raw text in zotero.fields. Of those leftovers, leftover_fields names just the
    // fields that have no slot.
    if (slot && slot->field) {
      auto n = items::value_normalize(slot->field->value, value);
      if (n.state == items::NormalizedValue::State::Value) {
        json& into = slot->in_csl ? csl : ext;
        // Fields that share a many-valued slot add to one array, and an array value is spread into
        // it instead of nested. A single-valued slot keeps the last value written.
        if (slot->field->many) {
          if (!into.contains(slot->key) || !into[slot->key].is_array()) into[slot->key] = json::array();
          if (n.value->is_array())
            for (auto& v : (*n.value)) into[slot->key].push_back(v);
          else
            into[slot->key].push_back((*n.value));
        } else {
          into[slot->key] = (*n.value);
        }
        continue;
      }
      if (n.state == items::NormalizedValue::State::Nothing) continue;
    }
    leftovers[name] = value;
    if (!slot) out.leftover_fields.push_back(name);
  }
  if (!leftovers.empty()) zot["fields"] = leftovers;
  json roles = json::array();
  for (const auto& c : it.creators) {
    const schema::ZoteroSlot* slot = schema::zotero_creator_slot(type, c.creator_type);
    if (slot) {
      json& into = slot->in_csl ? csl : ext;
      if (!into.contains(slot->key) || !into[slot->key].is_array()) into[slot->key] = json::array();
      into[slot->key].push_back(creator_name(c));
    } else {
      // A creator type without a slot is kept under zotero.creators with its role, so the name is
      // not lost.
      json n = creator_name(c);
      n["role"] = c.creator_type;
      roles.push_back(n);
      out.leftover_creator_roles.push_back(c.creator_type);
    }
  }
  if (!roles.empty()) zot["creators"] = roles;
  // For a standalone attachment, note or annotation the raw title is used when the field loop has
  // set none.
  if (!regular && !csl.contains("title")) {
    if (auto t = it.fields.find("title"); t != it.fields.end()) csl["title"] = t->second;
  }
  if (!ext.empty()) record["ext"] = ext;
  if (!it.tags.empty()) {
    json tags = json::array();
    for (const auto& t : it.tags) {
      json tag{{"tag", t.name}};
      if (t.automatic) tag["type"] = 1;
      tags.push_back(tag);
    }
    record["tags"] = tags;
  }
  json cols = json::array();
  // Collections without a node key, such as trashed ones, are left out of the record.
  for (int64_t id : it.collections)
    if (auto k = collection_keys.find(id); k != collection_keys.end()) cols.push_back(k->second);
  if (!cols.empty()) record["collections"] = cols;
  if (!it.relations.empty()) record["relations"] = it.relations;
  json atts = json::array();
  // A standalone attachment lists itself, so its data sits in the same place as that of child
  // attachments.
  if (it.attachment) atts.push_back(attachment_element(it));
  for (const auto* a : entry.attachments) atts.push_back(attachment_element(*a));
  if (!atts.empty()) zot["attachments"] = atts;
  json notes = json::array();
  if (it.note && !it.attachment) notes.push_back(json{{"key", it.key}, {"html", *it.note}});
  for (const auto* n : entry.notes) notes.push_back(json{{"key", n->key}, {"html", n->note.value_or("")}});
  if (!notes.empty()) zot["notes"] = notes;
  json anns = json::array();
  for (const auto& [on, list] : entry.annotations)
    for (const auto* a : list) {
      json el{{"key", a->key}};
      // Turns the parent's item id into its Zotero key. An annotation that hangs on the entry's
      // own row gets no "attachment" here.
      for (const auto* att : entry.attachments)
        if (att->item_id == on) el["attachment"] = att->key;
      if (a->annotation) el["data"] = *a->annotation;
      anns.push_back(el);
    }
  if (!anns.empty()) zot["annotations"] = anns;
  if (it.retraction) zot["retraction"] = *it.retraction;
  record["zotero"] = zot;
  out.title =
      csl.contains("title") && csl["title"].is_string() ? csl["title"].get<std::string>() : std::string();
  // "2024-01-02T03:04:05Z" gives "2024-01-02". A text that day_folder_rel does not accept is
  // replaced by today's local date.
  std::string day = added.substr(0, std::min<size_t>(10, added.size()));
  out.date = library::day_folder_rel(day) ? day : items::local_date_today();
  out.record = std::move(record);
  return out;
}

}  // namespace varo::zotero
