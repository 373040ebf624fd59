/*
 * Merges a freshly planned record into an existing entry, field by field, and decides separately
 * what becomes of a note's Markdown body. Both decisions are three-way: the library's present
 * value and Zotero's are held against the value last written from Zotero, and a side equal to that
 * value gives way to the other. The merge returns a journal line holding Zotero's side, which
 * serves as the next baseline. The functions return their decisions and leave storing to the
 * caller.
 */
#include "core/import/zotero/sync.h"

#include <nlohmann/json.hpp>
#include <set>

#include "core/convert/html_local.h"
#include "core/error/error.h"
#include "core/import/zotero/run.h"
#include "core/landing/folders.h"

namespace varo::zotero {

using json = nlohmann::json;

namespace {

// Looks up "csl.title" as member title of object csl; a path without such a prefix is a top-level
// member. The pointer lies inside `record` and is good as long as that is left unmodified.
const json* field_at(const json& record, const std::string& path) {
  if (!record.is_object()) return nullptr;
  for (const char* obj : {"csl", "ext"}) {
    const std::string prefix = std::string(obj) + ".";
    if (path.rfind(prefix, 0) != 0) continue;
    auto o = record.find(obj);
    if (o == record.end() || !o->is_object()) return nullptr;
    auto v = o->find(path.substr(prefix.size()));
    return v == o->end() ? nullptr : &*v;
  }
  auto v = record.find(path);
  return v == record.end() ? nullptr : &*v;
}

void field_set(json& record, const std::string& path, const json* value) {
  for (const char* obj : {"csl", "ext"}) {
    const std::string prefix = std::string(obj) + ".";
    if (path.rfind(prefix, 0) != 0) continue;
    const std::string name = path.substr(prefix.size());
    if (!value) {
      if (record.contains(obj) && record[obj].is_object()) record[obj].erase(name);
      return;
    }
    if (!record.contains(obj) || !record[obj].is_object()) record[obj] = json::object();
    record[obj][name] = *value;
    return;
  }
  if (value)
    record[path] = *value;
  else
    record.erase(path);
}

bool same(const json* a, const json* b) {
  // Absent equals only absent: a member holding JSON null counts as present.
  if (!a || !b) return a == b;
  return *a == *b;
}

std::optional<std::string> text_of(const json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto v = o.find(key);
  if (v == o.end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Older ways of naming the same Zotero item stay among its own relations.
void identity_links_carry(const json& existing, json& planned) {
  const json z = planned.value("zotero", json::object());
  auto uri = text_of(z, "uri");
  auto key = text_of(z, "key");
  if (!uri || !key) return;
  const bool user = text_of(z, "library").value_or("") == "u";
  const json rel = existing.value("relations", json::object());
  if (!rel.is_object() || !rel.contains("owl:sameAs") || !rel["owl:sameAs"].is_array()) return;
  const std::string user_prefix = "http://zotero.org/users/", tail = "/items/" + *key;
  std::vector<std::string> carried;
  for (const auto& v : rel["owl:sameAs"]) {
    if (!v.is_string()) continue;
    const std::string s = v.get<std::string>();
    // For key KEY1 this takes both users/9/items/KEY1 and users/local/abc/items/KEY1; the slash in
    // the tail keeps out longer keys that merely end in KEY1.
    const bool web_user = user && s.rfind(user_prefix, 0) == 0 && s.size() >= tail.size() &&
                          s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    if (s == *uri || web_user || s == "zotero:u/" + *key) carried.push_back(s);
  }
  if (carried.empty()) return;
  json& prel = planned["relations"];
  if (!prel.is_object()) prel = json::object();
  if (!prel.contains("owl:sameAs") || !prel["owl:sameAs"].is_array()) prel["owl:sameAs"] = json::array();
  for (const auto& s : carried) {
    bool held = false;
    for (const auto& v : prel["owl:sameAs"]) held = held || v == s;
    if (!held) prel["owl:sameAs"].push_back(s);
  }
}

// What earlier imports brought into the library for an attachment stays
// recorded with it.
void attachment_states_carry(const json& existing, json& planned_zotero) {
  if (!planned_zotero.is_object() || !planned_zotero.contains("attachments") ||
      !planned_zotero["attachments"].is_array())
    return;
  const json old = existing.value("zotero", json::object());
  if (!old.is_object() || !old.contains("attachments") || !old["attachments"].is_array()) return;
  // Walks Zotero's present list, so an attachment no longer listed there loses its recorded state,
  // and a new one gets none.
  for (auto& el : planned_zotero["attachments"]) {
    auto key = text_of(el, "key");
    if (!key) continue;
    for (const auto& o : old["attachments"]) {
      if (text_of(o, "key") != key) continue;
      for (const char* m : {"file", "file_ref", "file_pending", "file_missing", "kind", "snapshot"}) {
        if (o.contains(m)) el[m] = o[m];
      }
      break;
    }
  }
}

}  // namespace

EntrySyncResult zotero_entry_sync(const std::optional<json>& baseline, const std::string& ref,
                                  const std::string& fingerprint, const json& planned,
                                  const std::string& existing_text) {
  json existing = json::parse(existing_text, nullptr, false);
  if (existing.is_discarded()) throw Error("item.json 不是合法 JSON");
  if (!existing.is_object()) throw Error("item.json 不是一个对象");
  json fresh = planned;
  identity_links_carry(existing, fresh);

  EntrySyncResult r;
  r.had_baseline = baseline.has_value() && baseline->is_object();
  // A separate copy takes the changes, so the pointers into `existing` and `fresh` stay good
  // through the loop.
  json merged = existing;
  const json lbase = record_base(existing), zbase = record_base(fresh);
  std::set<std::string> paths;
  for (const auto& [k, v] : lbase.items()) paths.insert(k);
  for (const auto& [k, v] : zbase.items()) paths.insert(k);
  for (const auto& path : paths) {
    const json* l = field_at(existing, path);
    const json* z = field_at(fresh, path);
    if (same(l, z)) continue;
    if (r.had_baseline) {
      auto b = baseline->find(path);
      const json* bv = b == baseline->end() ? nullptr : &*b;
      // The library still has the baseline value, so Zotero's is taken; a null `z` removes the
      // field.
      if (same(l, bv)) {
        field_set(merged, path, z);
      } else if (!same(z, bv)) {
        // Both sides left the baseline, and differently: with T0 before, Mine here and T1 in
        // Zotero, Mine stays and the path is listed.
        r.kept_local.push_back(path);
      }
    } else if (l) {
      // Without a baseline nobody can tell who made the difference, so a present value stays and
      // just a missing one is filled.
      ++r.legacy_kept;
    } else {
      field_set(merged, path, z);
    }
  }
  // The zotero object is taken over whole, not merged by field, which is why the attachment states
  // must be copied into it first.
  json z = fresh.value("zotero", json());
  attachment_states_carry(existing, z);
  if (z.is_null())
    merged.erase("zotero");
  else
    merged["zotero"] = z;
  r.changed = merged != existing;
  r.merged = std::move(merged);
  // The base is Zotero's side even for fields kept local. After the T0, Mine, T1 case the next
  // sync finds T1 in both baseline and Zotero, leaves Mine alone and does not list it again.
  r.journal_line = json{{"zotero", ref}, {"synced", fingerprint}, {"base", zbase}};
  return r;
}

void SyncTallies::add(const EntrySyncResult& r) {
  synced += r.changed ? 1 : 0;
  for (const auto& k : r.kept_local) ++kept_local[k];
  legacy_kept += r.legacy_kept;
}

std::optional<std::string> note_text_normalise(const std::string& html) {
  std::string md;
  try {
    md = html_local_to_markdown(html);
  } catch (...) {
    // The note keeps its earlier body when the new one cannot be converted.
  }
  // Reached by a blank conversion and by one that threw, since `md` is then still empty.
  if (md.find_first_not_of(" \t\r\n") == std::string::npos) {
    // The page converter kept nothing: the note's plain text.
    md.clear();
    bool tag = false;
    for (char c : html) {
      if (c == '<') {
        tag = true;
      } else if (c == '>') {
        tag = false;
        // The space keeps words on either side of a tag, such as a line break, from running
        // together.
        md.push_back(' ');
      } else if (!tag) {
        md.push_back(c);
      }
    }
  }
  if (md.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  if (md.back() != '\n') md.push_back('\n');
  return md;
}

std::optional<std::string> note_html_recorded(const std::string& item_json_text) {
  json v = json::parse(item_json_text, nullptr, false);
  if (!v.is_object() || !v.contains("zotero") || !v["zotero"].is_object()) return std::nullopt;
  const json& z = v["zotero"];
  if (!z.contains("notes") || !z["notes"].is_array() || z["notes"].empty()) return std::nullopt;
  return text_of(z["notes"][0], "html");
}

BodyDecision note_body_decide(const std::optional<std::string>& body,
                              const std::optional<std::string>& recorded,
                              const std::optional<std::string>& before,
                              const std::optional<std::string>& now) {
  using K = BodyDecision::Kind;
  BodyDecision d;
  if (!body) return d;
  std::optional<std::string> prev = before ? note_text_normalise(*before) : std::nullopt;
  std::optional<std::string> cur = now ? note_text_normalise(*now) : std::nullopt;
  std::optional<std::string> base = recorded;
  // No hash in the journal: the note as recorded before the sync stands in for the last written
  // body.
  if (!base && prev) base = library::sha256_hex(*prev);
  if (!cur) {
    d.kind = base ? K::Cleared : K::Nothing;
    return d;
  }
  const std::string body_hash = library::sha256_hex(*body), cur_hash = library::sha256_hex(*cur);
  // Tested before the base, so a body that already matches Zotero needs no base and still yields
  // its hash.
  if (body_hash == cur_hash) {
    d.kind = K::Unchanged;
    d.hash = body_hash;
    return d;
  }
  if (!base) return d;
  // With base A and Zotero now at C, a body A gives Write, `hash` being what the caller should
  // find on disk, and a body B gives Keep. With Zotero still at A, a body B gives Nothing.
  if (*base == body_hash) {
    d.kind = K::Write;
    d.hash = body_hash;
    d.text = *cur;
    d.new_hash = cur_hash;
    return d;
  }
  if (*base != cur_hash) d.kind = K::Keep;
  return d;
}

std::pair<uint64_t, uint64_t> zotero_gone_count(const ZoteroDb& db, const ImportPlan& plan,
                                                const ImportJournal& journal) {
  auto library_part = [](const std::string& ref) { return ref.substr(0, ref.find('/')); };
  std::set<std::string> libraries, entries, trashed;
  for (const auto& i : db.items) libraries.insert(library_part(zotero_item_ref(db, i)));
  for (const auto& e : plan.entries) entries.insert(zotero_item_ref(db, *e.item));
  for (const auto* t : plan.trashed) trashed.insert(zotero_item_ref(db, *t));
  std::pair<uint64_t, uint64_t> gone{0, 0};
  for (const auto& [ref, id] : journal.ids) {
    // The ref u/KEY1 has the library part u. When the database holds no item of that library its
    // refs are skipped, so an absent library does not pass for a mass deletion.
    if (!libraries.count(library_part(ref)) || entries.count(ref)) continue;
    ++(trashed.count(ref) ? gone.second : gone.first);
  }
  return gone;
}

}  // namespace varo::zotero
