/*
 * Converts an item record between JSON and ItemRecord without losing members. Reading works on a
 * copy of the object: each helper takes a member out when its shape fits, and what is left over
 * becomes extra. Writing starts from extra and lays the typed members over it, so a member read as
 * the wrong shape comes back unless the caller has set a value for it. The same scheme is used one
 * level down for ids and for each tag.
 */
#include "core/items/item_file.h"

#include <utility>

namespace varo::items {

using nlohmann::json;

namespace {

// Takes `key` out of `rest` into `out` when its value has the typed shape;
// otherwise it stays in `rest`, as read.
bool take_text(json& rest, const char* key, std::optional<std::string>& out) {
  // The string is moved out before the erase, which destroys the element. On false both rest and
  // out are unchanged, so the member ends up in extra.
  auto it = rest.find(key);
  if (it == rest.end() || !it->is_string()) return false;
  out = std::move(it->get_ref<std::string&>());
  rest.erase(it);
  return true;
}

bool take_object(json& rest, const char* key, std::optional<json>& out) {
  auto it = rest.find(key);
  if (it == rest.end() || !it->is_object()) return false;
  out = std::move(*it);
  rest.erase(it);
  return true;
}

// All or nothing: ["A", 1] gives none, not ["A"], because a partly read list would lose the 1 when
// written back.
std::optional<std::vector<std::string>> text_list(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

bool take_text_list(json& rest, const char* key, std::optional<std::vector<std::string>>& out) {
  auto it = rest.find(key);
  if (it == rest.end()) return false;
  auto list = text_list(*it);
  if (!list) return false;
  out = std::move(list);
  rest.erase(it);
  return true;
}

// One element that is not an object with a text "tag" rejects the whole list, which then stays in
// extra. An empty array is a valid, empty list.
std::optional<std::vector<ItemTag>> tag_list(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<ItemTag> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_object()) return std::nullopt;
    auto t = e.find("tag");
    if (t == e.end() || !t->is_string()) return std::nullopt;
    ItemTag tag;
    tag.tag = t->get<std::string>();
    for (auto m = e.begin(); m != e.end(); ++m)
      if (m.key() != "tag") tag.extra[m.key()] = *m;
    out.push_back(std::move(tag));
  }
  return out;
}

// Cannot fail: an object with nothing usable inside still gives an ItemIds, with the misfits in
// its extra. {"doi": null} comes back as no doi and extra {"doi": null}.
ItemIds ids_from(json rest) {
  ItemIds ids;
  take_text(rest, "doi", ids.doi);
  take_text(rest, "arxiv", ids.arxiv);
  take_text_list(rest, "isbn", ids.isbn);
  ids.extra = std::move(rest);
  return ids;
}

json ids_to(const ItemIds& ids) {
  json o = ids.extra.is_object() ? ids.extra : json::object();
  if (ids.doi) o["doi"] = *ids.doi;
  if (ids.arxiv) o["arxiv"] = *ids.arxiv;
  if (ids.isbn) o["isbn"] = *ids.isbn;
  return o;
}

}  // namespace

// An absent csl, an absent key and a value that is not text all give none; numbers are not turned
// into text.
std::optional<std::string> ItemRecord::csl_text(const std::string& key) const {
  if (!csl || !csl->is_object()) return std::nullopt;
  auto it = csl->find(key);
  if (it == csl->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The pointer refers into extra, so it is good only until that member is removed or the record
// goes away. The object test is needed because extra is a public member that a caller may set to
// another kind of value.
const json* ItemRecord::extra_member(const std::string& key) const {
  if (!extra.is_object()) return nullptr;
  auto it = extra.find(key);
  return it == extra.end() ? nullptr : &*it;
}

ItemRecord item_record_from_json(const json& value) {
  ItemRecord r;
  if (!value.is_object()) return r;
  // The helpers remove what they take, so they need a copy of their own; value itself stays as it
  // was.
  json rest = value;
  take_text(rest, "schema", r.schema);
  take_text(rest, "id", r.id);
  take_text(rest, "type", r.type);
  take_object(rest, "csl", r.csl);
  if (auto it = rest.find("ids"); it != rest.end() && it->is_object()) {
    r.ids = ids_from(std::move(*it));
    // The move above leaves an emptied value under "ids". Without the erase it would end up in
    // extra beside the typed ids.
    rest.erase(it);
  }
  take_text_list(rest, "collections", r.collections);
  if (auto it = rest.find("tags"); it != rest.end())
    if (auto tags = tag_list(*it)) {
      r.tags = std::move(tags);
      rest.erase(it);
    }
  take_text(rest, "added", r.added);
  take_text(rest, "modified", r.modified);
  take_object(rest, "relations", r.relations);
  take_object(rest, "provenance", r.provenance);
  take_object(rest, "zotero", r.zotero);
  r.extra = std::move(rest);
  return r;
}

json item_record_to_json(const ItemRecord& r) {
  // The typed members win over a member of the same name left in extra: the
  // record's own value is the one a caller set.
  json o = r.extra.is_object() ? r.extra : json::object();
  if (r.schema) o["schema"] = *r.schema;
  if (r.id) o["id"] = *r.id;
  if (r.type) o["type"] = *r.type;
  if (r.csl) o["csl"] = *r.csl;
  if (r.ids) o["ids"] = ids_to(*r.ids);
  if (r.collections) o["collections"] = *r.collections;
  if (r.tags) {
    json a = json::array();
    for (const auto& t : *r.tags) {
      // The same precedence as for the record: the tag's own text replaces a "tag" member that
      // someone has put in its extra.
      json e = t.extra.is_object() ? t.extra : json::object();
      e["tag"] = t.tag;
      a.push_back(std::move(e));
    }
    o["tags"] = std::move(a);
  }
  if (r.added) o["added"] = *r.added;
  if (r.modified) o["modified"] = *r.modified;
  if (r.relations) o["relations"] = *r.relations;
  if (r.provenance) o["provenance"] = *r.provenance;
  if (r.zotero) o["zotero"] = *r.zotero;
  return o;
}

ItemRecordRead item_record_read(const std::filesystem::path& path) {
  records::RecordRead read = records::record_file_read(path);
  ItemRecordRead out;
  out.state = read.state;
  out.problem = std::move(read.problem);
  // The JSON is converted only after a good read, so in the other states the record stays
  // default-made and state and problem say why.
  if (read.ok()) out.record = item_record_from_json(read.record);
  return out;
}

// dump throws on strings that are not valid UTF-8, so text set by a caller has to be valid before
// it gets here.
std::string item_record_text(const ItemRecord& record) { return item_record_to_json(record).dump(2) + "\n"; }

}  // namespace varo::items
