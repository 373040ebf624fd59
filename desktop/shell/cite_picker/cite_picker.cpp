/*
 * Turns JSON answers about citation styles into grouped rows and keeps one picker's state as
 * queries, answers and choices arrive. The readers throw ReadError on a missing field; what they
 * return feeds cite_default_groups or cite_search_rows. A CitePicker holds two lists: full, built
 * from the settings, and matched, the one that selection and confirmation index into. A search
 * takes two calls, cite_set_query and then cite_search_apply with the same text, and matched_query
 * records which query the matched rows answer.
 */
#include "desktop/shell/cite_picker/cite_picker.h"

#include <nlohmann/json.hpp>

#include "desktop/records/records.h"

namespace varo_desktop::shell::cite_picker {

using nlohmann::json;
using records::ReadError;

namespace {

const char* kRecent = "最近";

// A missing key, a value of another type and an empty string all give nullopt, so callers test one
// condition. A string of blanks counts as text here.
std::optional<std::string> nonempty_text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

CiteEntry entry_read(const json& v, const std::string& key) {
  // A row that is not an object gets the same message as one without an id. The key serves only to
  // name the list in that message.
  if (!v.is_object()) throw ReadError(key + " 里的一行缺 id");
  CiteEntry e;
  auto id = nonempty_text(v, "id");
  if (!id) throw ReadError(key + " 里的一行缺 id");
  auto name = nonempty_text(v, "name");
  if (!name) throw ReadError(key + " 里的一行缺 name");
  e.id = *id;
  e.name = *name;
  e.uses_name = nonempty_text(v, "uses_name");
  return e;
}

std::vector<CiteEntry> items_read(const json& o, const std::string& key) {
  auto it = o.is_object() ? o.find(key) : o.end();
  if (it == o.end() || !it->is_array()) throw ReadError("没有 " + key);
  std::vector<CiteEntry> out;
  // One unreadable row throws out of the loop, so a list comes back whole or not at all.
  for (const auto& v : *it) out.push_back(entry_read(v, key));
  return out;
}

// Every listed style and journal is chosen by its own identifier: varo takes
// a journal's identifier as well as a style's.
CiteStyleRow row_of(const CiteEntry& e) {
  // The label is the identifier and the name goes into detail: id "nature" with name "Nature"
  // gives the label "nature".
  return {e.id, e.name, CiteRowValue{CiteRowValue::Kind::Style, e.id}};
}

CiteStyleRow info_row(std::string label) {
  return {std::move(label), std::nullopt, CiteRowValue{CiteRowValue::Kind::Info, ""}};
}

// Gives nullptr for a position outside the lists. The pointer looks into groups and holds only
// until that vector changes.
const CiteStyleRow* row_at(const std::vector<CiteGroup>& groups, size_t section, size_t row) {
  if (section >= groups.size() || row >= groups[section].rows.size()) return nullptr;
  return &groups[section].rows[row];
}

}  // namespace

CiteEntry cite_entry_read(const std::string& item_json, const std::string& key) {
  // With parse exceptions turned off, bad JSON becomes a discarded value, which is not an object
  // and so ends in a ReadError.
  return entry_read(json::parse(item_json, nullptr, false), key);
}

std::vector<CiteEntry> cite_items_read(const std::string& object_json, const std::string& key) {
  return items_read(json::parse(object_json, nullptr, false), key);
}

CslStyle csl_style_read(const std::string& entry_json) {
  json v = json::parse(entry_json, nullptr, false);
  CslStyle s;
  auto id = v.is_object() ? nonempty_text(v, "id") : std::nullopt;
  if (!id) throw ReadError("样式缺 id");
  auto name = nonempty_text(v, "name");
  if (!name) throw ReadError("样式缺 name");
  s.id = *id;
  s.name = *name;
  s.group = nonempty_text(v, "group");
  s.custom = v.value("source", "") == "custom";
  return s;
}

std::optional<std::string> cite_settings_read(CiteSettings& s, const std::string& config_cite,
                                              const std::string& csl_list, const std::string& styles) {
  json c = json::parse(config_cite, nullptr, false);
  if (!c.is_object()) throw ReadError("config cite 的结果读不懂");
  // contains is asked before [] because [] on a non-const json object inserts a key that is
  // missing.
  const json* style = c.contains("style") && c["style"].is_object() ? &c["style"] : nullptr;
  if (!style || !style->contains("id") || !(*style)["id"].is_string()) throw ReadError("没有 style.id");
  s.style_id = (*style)["id"].get<std::string>();
  // A name that is missing or only blanks shows the id.
  s.style_name =
      style->contains("name") && (*style)["name"].is_string() ? (*style)["name"].get<std::string>() : "";
  if (s.style_name.find_first_not_of(" \t\r\n") == std::string::npos) s.style_name = s.style_id;
  // The record may be a reused one, so an earlier locale is cleared before the new answer is
  // looked at.
  s.locale.reset();
  if (c.contains("locale") && c["locale"].is_string()) {
    // Only the lowered copy is compared: "AuTo" leaves no locale, while "en-US" is stored with its
    // capitals.
    std::string l = c["locale"].get<std::string>(), lower = l;
    for (char& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (lower != "auto") s.locale = l;
  }
  s.copy_html = c.value("copy_html", false);
  s.include_urls = c.value("include_urls", true);
  json l = json::parse(csl_list, nullptr, false);
  s.files.clear();
  if (!l.is_object() || !l.contains("styles") || !l["styles"].is_array()) throw ReadError("没有 styles");
  for (const auto& x : l["styles"]) s.files.push_back(csl_style_read(x.dump()));
  json st = json::parse(styles, nullptr, false);
  // A failure here is returned as text, while the first two answers throw. The handler clears both
  // lists because recent may already be filled when common fails.
  try {
    s.recent = items_read(st, "recent");
    s.common = items_read(st, "common");
  } catch (const ReadError& e) {
    s.recent.clear();
    s.common.clear();
    return std::string(e.what());
  }
  return std::nullopt;
}

bool same_value(const std::optional<CiteRowValue>& a, const std::optional<CiteRowValue>& b) {
  // Two absent values are equal, an absent and a present one are not. Ids count only for Style, so
  // two AddStyleFile values match whatever their ids.
  if (!a || !b) return !a && !b;
  if (a->kind != b->kind) return false;
  return a->kind != CiteRowValue::Kind::Style || a->id == b->id;
}

void cite_picker_set_current(CitePickerShared& sh, const std::string& id, const std::string& title) {
  sh.current = CiteRowValue{CiteRowValue::Kind::Style, id};
  // The three GB/T variants share one title, so changing between them leaves the title as it is.
  bool gbt = id == "gbt7714-2025" || id == "gbt7714-2025-en" || id == "gbt7714-2025-author-date";
  sh.current_title = gbt ? "国标 GB/T 7714—2025" : title;
}

// A row whose value is already in some group stays where it is. Otherwise it goes to the top of
// the recent group, which is created at the front if absent. A new group moves the later sections
// down by one, so positions taken before this call may no longer fit.
void cite_ensure_listed(std::vector<CiteGroup>& groups, const CiteStyleRow& row) {
  for (const auto& g : groups)
    for (const auto& r : g.rows)
      if (same_value(r.value, row.value)) return;
  for (auto& g : groups)
    if (g.heading == kRecent) {
      g.rows.insert(g.rows.begin(), row);
      return;
    }
  groups.insert(groups.begin(), CiteGroup{std::string(kRecent), {row}});
}

std::vector<CiteGroup> cite_default_groups(const CiteSettings& s) {
  std::vector<CiteGroup> out;
  // Groups without rows are left out, so a group's section number depends on which lists before it
  // have rows.
  auto add = [&](const char* heading, std::vector<CiteStyleRow> rows) {
    if (!rows.empty()) out.push_back({std::string(heading), std::move(rows)});
  };
  std::vector<CiteStyleRow> recent, common, own;
  for (const auto& e : s.recent) recent.push_back(row_of(e));
  for (const auto& e : s.common) common.push_back(row_of(e));
  for (const auto& f : s.files)
    if (f.custom) own.push_back(row_of({f.id, f.name, std::nullopt}));
  add(kRecent, std::move(recent));
  add("常用", std::move(common));
  add("我的", std::move(own));
  out.push_back(
      {std::nullopt,
       {{"添加样式文件（.csl）…", std::nullopt, CiteRowValue{CiteRowValue::Kind::AddStyleFile, ""}}}});
  // Runs last so that it can look through the finished groups: a current style already under 常用 is
  // not added a second time.
  if (!s.style_id.empty()) cite_ensure_listed(out, row_of({s.style_id, s.style_name, std::nullopt}));
  return out;
}

SearchAnswer cite_search_read(const std::string& answer) {
  json j = json::parse(answer, nullptr, false);
  auto groups = j.is_object() ? j.find("groups") : j.end();
  if (groups == j.end() || !groups->is_array()) throw ReadError("没有 groups");
  SearchAnswer a;
  for (const auto& g : *groups) {
    auto heading = g.is_object() ? g.find("group") : g.end();
    if (heading == g.end() || !heading->is_string()) throw ReadError("组缺 group");
    CiteGroup cg{heading->get<std::string>(), {}};
    for (const auto& e : items_read(g, "items")) cg.rows.push_back(row_of(e));
    a.groups.push_back(std::move(cg));
  }
  if (auto n = j.find("note"); n != j.end() && n->is_string()) a.note = n->get<std::string>();
  return a;
}

std::vector<CiteGroup> cite_search_rows(const std::variant<SearchAnswer, std::string>& outcome) {
  // A failed search shows its message as one Info row, without splitting it at "；".
  if (const auto* why = std::get_if<std::string>(&outcome)) return {{std::nullopt, {info_row(*why)}}};
  const auto& a = std::get<SearchAnswer>(outcome);
  std::vector<CiteGroup> out;
  for (const auto& g : a.groups)
    if (!g.rows.empty()) out.push_back(g);
  std::optional<std::string> info;
  // When no row is left the note gives way to this fixed text, so a note such as "共 0 条" is not
  // shown.
  if (out.empty())
    info = "无匹配的引用格式";
  else
    info = a.note;
  if (info) {
    CiteGroup notes;
    const std::string sep = "；";
    size_t at = 0;
    // "共 52 条；查具体些；" gives two rows. After the second separator at equals the length, so the last
    // piece is empty with at > 0 and adds none.
    while (true) {
      size_t p = info->find(sep, at);
      if (p == std::string::npos) {
        std::string last = info->substr(at);
        // A closing "；" leaves nothing after it worth a row.
        if (!(last.empty() && at > 0)) notes.rows.push_back(info_row(last));
        break;
      }
      notes.rows.push_back(info_row(info->substr(at, p - at)));
      // Positions count bytes, and the full-width separator takes more than one, so the step is
      // its size and not 1.
      at = p + sep.size();
    }
    out.push_back(std::move(notes));
  }
  return out;
}

CitePicker cite_picker_create(const CiteSettings& s) {
  CitePicker p;
  // current must be set before the loop below compares rows with it. A style listed in two groups
  // is selected in the first.
  cite_picker_set_current(p.shared, s.style_id, s.style_name);
  p.full = cite_default_groups(s);
  p.matched = p.full;
  // The current style's row starts selected.
  for (size_t g = 0; g < p.full.size() && !p.selected; ++g)
    for (size_t r = 0; r < p.full[g].rows.size(); ++r)
      if (same_value(p.full[g].rows[r].value, p.shared.current)) {
        p.selected = std::make_pair(g, r);
        break;
      }
  return p;
}

bool cite_set_query(CitePicker& p, const std::string& query) {
  // last_query starts without a value, so a first call passes this test even with an empty query.
  if (p.last_query == query) return false;
  p.last_query = query;
  p.shared.query = query;
  if (query.empty()) {
    // No answer is awaited for an empty query. Clearing matched_query makes it equal to the query
    // again, which cite_pick_confirm requires for style rows.
    p.matched = p.full;
    p.matched_query.clear();
    return false;
  }
  return true;
}

bool cite_search_apply(CitePicker& p, const CiteSettings& s, const std::string& query,
                       const std::variant<SearchAnswer, std::string>& outcome) {
  if (p.shared.query != query) return false;
  // full is built anew from s, so a row that an earlier pick added stays only if s names that
  // style.
  p.full = cite_default_groups(s);
  p.matched = cite_search_rows(outcome);
  p.matched_query = query;
  // The selection is a position, not a style: (1, 0) falls back to (0, 0) when the new rows have a
  // single section.
  if (!row_at(p.matched, p.selected ? p.selected->first : 0, p.selected ? p.selected->second : 0))
    p.selected = std::make_pair(size_t{0}, size_t{0});
  return true;
}

void cite_pick_confirm(CitePicker& p, size_t section, size_t row) {
  const CiteStyleRow* r = row_at(p.matched, section, row);
  if (!r || !r->value || r->value->kind == CiteRowValue::Kind::Info) return;
  p.selected = std::make_pair(section, row);
  if (r->value->kind == CiteRowValue::Kind::AddStyleFile) {
    p.shared.add_file_requested = true;
    return;
  }
  // Rows left from another query choose no style. The add-file branch comes first, so that row
  // works whatever the query is.
  if (p.matched_query != p.shared.query) return;
  CiteStyleRow chosen = *r;
  cite_picker_set_current(p.shared, chosen.value->id, chosen.label);
  p.shared.picked = chosen.value->id;
  cite_ensure_listed(p.full, chosen);
}

std::string cite_trigger_text(const CitePicker& p) {
  if (!p.selected || !row_at(p.matched, p.selected->first, p.selected->second)) return "请选择";
  if (p.shared.current_title && !p.shared.current_title->empty()) return *p.shared.current_title;
  return "请选择";
}

}  // namespace varo_desktop::shell::cite_picker
