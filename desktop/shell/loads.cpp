/*
 * Turns a request for a page's data into a command line, runs it and reshapes the JSON answer into
 * the JSON the page shows. load_request copies the filters, page numbers and choices out of the
 * Shell; load_run builds the arguments from that copy and hands the answer with the same copy to
 * load_view, so labels and groups fit what was asked. A document is read from disk instead of from
 * a program. Inside the view builders a bad answer travels as an exception, and load_run turns it
 * into a failed Result. The small functions at the end decide how a load behaves around its start
 * and its settling.
 */
#include "desktop/shell/loads.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "desktop/cards/cards_page.h"
#include "desktop/cli/answer_calls.h"
#include "desktop/cli/library_list.h"
#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/cli/runners.h"
#include "desktop/records/engine_answers.h"
#include "desktop/records/recipe_summary.h"
#include "desktop/records/records.h"
#include "desktop/shell/delayed.h"
#include "desktop/shell/view/account.h"
#include "desktop/shell/view/reading.h"
#include "desktop/shell/view/search_chips.h"
#include "desktop/shell/view/small_views.h"
#include "desktop/texts.h"
#include "libs/platform/files.h"

namespace varo_desktop::shell {

using nlohmann::json;

namespace {

// For fields a view cannot do without: a non-object or a missing name throws ReadError, which
// fails the whole load. The reference points into `o`, so it must not outlive it. The type of the
// value is left to the caller's get, whose json exception load_view turns into a ReadError too.
const json& member(const json& o, const char* name) {
  if (!o.is_object()) throw records::ReadError("invalid type, expected a map");
  auto it = o.find(name);
  if (it == o.end()) throw records::ReadError(std::string("missing field `") + name + "`");
  return *it;
}

// The lenient counterpart of member: a non-object, a missing name and a value that is not a string
// all give the fallback, so a bad optional text never fails a view.
std::string text_or(const json& o, const char* name, const std::string& fallback = "") {
  if (!o.is_object()) return fallback;
  auto it = o.find(name);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A follow-up without a delay is written as null, which keeps it apart from a delay of 0 ms.
json follow_up_json(const IndexFollowUp& f) {
  return {{"stale", f.stale}, {"delay_ms", f.delay ? json(f.delay->count()) : json(nullptr)}};
}

// The clock is read once, so all the time labels of one view are measured from the same moment.
json home_view(const json& v) {
  auto h = records::home_read(v);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // Started as an array on purpose: a default json is null, and an empty list would then reach the
  // page as null instead of []. The other lists in these views start the same way.
  json recent = json::array();
  for (const auto& r : h.recent)
    recent.push_back({{"title", r.title.empty() ? r.path.filename().string() : r.title},
                      {"source", view::format_kind_label(static_cast<uint8_t>(r.source))},
                      {"when", std::string(r.how == records::RecentHow::Opened ? "打开 " : "导入 ") +
                                   view::local_time_label(r.at, now)},
                      {"path", r.path.string()}});
  json interests = json::array();
  for (const auto& i : h.interests) interests.push_back({{"title", i.title}, {"count", i.doc_count}});
  // A library whose index has never been complete is being prepared: its
  // counts are not known yet.
  const IndexFollowUp follow = home_follow_up(h.index);
  // One flag steers three fields that must agree: while it is set, `overview` is blank,
  // `preparing` has a text and `empty` is false, so counts of zero are not shown as an empty
  // library. The done count is capped at the total: 120 done of 100 is shown as 100 of 100.
  const bool preparing = follow.retry;
  std::string preparing_text;
  if (preparing)
    preparing_text = h.index.total > 0
                         ? "正在准备库（" + fmt_thousands(std::min(h.index.done, h.index.total)) + " / " +
                               fmt_thousands(h.index.total) + "）"
                         : "正在准备库…";
  // `empty` needs both a finished preparation and zero items; cards and topics do not count
  // towards it.
  return {{"totals", {{"items", h.totals.items}, {"cards", h.totals.cards}, {"topics", h.totals.topics}}},
          {"overview", preparing ? ""
                                 : "素材 " + std::to_string(h.totals.items) + " · 卡片 " +
                                       std::to_string(h.totals.cards) + " · 专题 " +
                                       std::to_string(h.totals.topics)},
          {"preparing", preparing_text},
          {"empty", !preparing && h.totals.items == 0},
          {"follow_up", follow_up_json(follow)},
          {"recent", recent},
          {"interests", interests}};
}

// Builds one material's tile. `index` is its place on this page, and because the groups copy the
// finished tile it stays the same there. A material without a title goes by its file name, a time
// of 0 gives an empty label, and `sub` joins summary and byline: "A" and "B" become "A · B", while
// an empty byline leaves plain "A".
json tile_json(const records::Doc& d, size_t index, const LoadRequest& r, int64_t now) {
  auto t = view::tile_lines(d, view::effective_sort(r.sort, r.materials.search), r.materials.search);
  return {{"index", index},
          {"title", d.title.empty() ? d.path.filename().string() : d.title},
          {"summary", t.summary},
          {"failed", t.failed},
          {"byline", t.byline},
          {"time", t.time ? view::local_time_label(t.time, now) : ""},
          {"version", t.version_chip},
          {"more", t.more_versions},
          {"path", d.path.string()},
          {"sub", t.summary + (t.byline.empty() ? "" : " · " + t.byline)},
          {"facts",
           {{"source", static_cast<int>(d.source)},
            {"body", d.has_body},
            {"converting", d.converting},
            {"failed", d.convert_failed.has_value()},
            {"reason", d.convert_failed && d.convert_failed->reason ? json(*d.convert_failed->reason)
                                                                    : json(nullptr)}}}};
}

// A choice without a value is written as null, so it stays distinct from one whose value is an
// empty text.
json choices_json(const std::vector<view::Choice>& cs) {
  json out = json::array();
  for (const auto& c : cs)
    out.push_back({{"label", c.label}, {"value", c.value ? json(*c.value) : json(nullptr)}});
  return out;
}

// Needs the request as well as the answer: the chosen kind, folder, type and day are marked and
// named from what was asked, while the counts and the lists of choices come from the engine.
json materials_view(const json& v, const LoadRequest& r) {
  auto l = cli::library_read(v);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const auto& f = r.materials;
  json rows = json::array();
  // One row per document and in the same order, because the groups below refer to documents by
  // their position.
  for (size_t i = 0; i < l.docs.size(); ++i) rows.push_back(tile_json(l.docs[i], i, r, now));
  // The same call with the same inputs as in load_args, so the page is divided by the grouping the
  // engine was asked for. A change to one has to be made to the other.
  const uint8_t grouping = view::effective_group(r.group, f.kind);
  json groups = json::array();
  for (const auto& g : view::materials_groups(l, grouping)) {
    json members = json::array();
    // A copy: each grouped tile is then in the answer twice, under `rows` and under its group.
    for (size_t i : g.rows) members.push_back(rows[i]);
    groups.push_back({{"key", g.key ? json(*g.key) : json(nullptr)},
                      {"title", grouping == 0 ? "" : g.title},
                      {"count", g.count ? json(*g.count) : json(nullptr)},
                      {"members", members}});
  }
  json chips = json::array();
  // A chip without a kind gets -1, since its number field cannot be left empty the way the
  // optional can.
  for (const auto& c : view::format_chips(l.sources, f.kind))
    chips.push_back(
        {{"label", c.label}, {"kind", c.kind ? int(*c.kind) : -1}, {"count", c.count}, {"chosen", c.chosen}});
  json folders = json::array();
  for (const auto& c : view::folder_choices(l.folders, f.folder))
    folders.push_back({{"name", c.name}, {"count", c.count}});
  // The index's own problem (a library folder that is gone) is the page's.
  std::string problem;
  if (auto i = v.find("index"); i != v.end() && i->is_object()) problem = text_or(*i, "problem");
  std::string index_note;
  if (l.index) index_note = records::body_progress_line(*l.index, false).value_or("");
  // Null when the answer told nothing about the index; there is then nothing to follow up.
  json follow = l.index ? follow_up_json(materials_follow_up(*l.index)) : json(nullptr);
  return {{"total", l.total},
          {"page", l.page},
          {"pages", l.pages},
          {"rows", rows},
          {"groups", groups},
          {"grouped", grouping != 0},
          {"unreadable", unreadable_notice(l.unreadable.size())},
          {"problem", problem},
          {"empty_library", view::library_is_empty(f, l)},
          {"none_text", view::materials_none_text(f)},
          {"chips", chips},
          {"type_label", view::type_button_label(l.item_types, f.item_type)},
          {"type_choices", choices_json(view::type_choices(l.item_types))},
          {"day_label", view::day_button_label(f.day)},
          {"day_choices", choices_json(view::day_choices(l.months, l.undated, f.day))},
          {"folder_label", view::folder_button_label(f.folder)},
          {"folder_choices", folders},
          {"index_note", index_note},
          {"follow_up", follow}};
}

// `cards`, `total`, `page` and `pages` are required and fail the view when missing. Groups, kinds,
// sources and unreadable are optional: absent ones leave their part of the page empty.
json cards_view(const json& v, const LoadRequest& r) {
  auto cards = records::card_list_read(member(v, "cards"));
  json rows = json::array();
  std::vector<std::optional<std::string>> keys;
  for (const auto& c : cards) {
    rows.push_back({{"title", c.title.empty() ? c.path.filename().string() : c.title},
                    {"sub", c.preview.value_or(c.kind)},
                    {"kind", c.kind},
                    {"path", c.path.string()}});
    // One key is pushed per card, even when it is nullopt, so that position i means the same card
    // in `keys` and in `rows`. With grouping off (cards_group 0) the keys are all nullopt,
    // whatever groups the answer names.
    keys.push_back(r.cards_group ? c.group : std::nullopt);
  }
  // Consecutive cards of one group make a section; `at` is the card's place
  // on the page, which its element id carries.
  std::vector<records::GroupCount> groups;
  if (auto g = v.find("groups"); g != v.end() && g->is_array())
    groups = records::group_count_list_from_value(*g);
  json sections = json::array();
  for (const auto& sec : cards::card_sections(keys, groups)) {
    json members = json::array();
    for (size_t i : sec.members) {
      // Copied before `at` is added, so the entries of the flat `rows` list stay without it.
      json row = rows[i];
      row["at"] = i;
      members.push_back(std::move(row));
    }
    sections.push_back({{"key", sec.key ? json(*sec.key) : json()},
                        {"title", sec.title},
                        {"count", sec.count},
                        {"pill", r.cards_group == 2},
                        {"rows", members}});
  }
  // The kind chips: 全部, the first five kinds, the rest behind 更多.
  std::vector<records::GroupCount> kinds;
  if (auto k = v.find("kinds"); k != v.end() && k->is_array())
    kinds = records::group_count_list_from_value(*k);
  std::optional<cards::KindFilter> filter;
  // The chosen kind comes from the request, not from the answer, so kind_chips is told of it even
  // when the answer's kinds do not list it.
  if (r.card_kind) filter = cards::KindFilter{r.card_kind->first, r.card_kind->second};
  auto chips = cards::kind_chips(kinds, filter);
  auto chip = [](const cards::KindChip& c) {
    return json{
        {"id", c.id}, {"key", c.key}, {"label", c.label}, {"count", c.count}, {"selected", c.selected}};
  };
  json shown = json::array(), more = json::array();
  for (const auto& c : chips.shown) shown.push_back(chip(c));
  for (const auto& c : chips.more) more.push_back(chip(c));
  // Accepts both a list of unreadable cards, counted by its length, and a plain count: three
  // entries and the number 3 both give 3. Any other type counts as 0.
  uint64_t unreadable = 0;
  if (auto u = v.find("unreadable"); u != v.end())
    unreadable = u->is_array() ? u->size() : u->is_number_unsigned() ? u->get<uint64_t>() : 0;
  std::vector<cards::SourceEntry> listed;
  // An entry that is no object or has no text under `doc` is skipped, since `doc` is what a source
  // is chosen by. A missing title or count falls back to "" or 0.
  if (auto src = v.find("sources"); src != v.end() && src->is_array())
    for (const auto& e : *src)
      if (e.is_object() && e.contains("doc") && e["doc"].is_string())
        listed.push_back({e["doc"].get<std::string>(), e.value("title", ""), e.value("count", uint64_t{0})});
  json sources = json::array();
  for (const auto& e : cards::source_entries(listed, r.cards_source))
    sources.push_back({{"doc", e.doc},
                       {"label", cards::title_cut(e.title, 32) + "  " + std::to_string(e.count)},
                       {"title", e.title},
                       {"chosen", r.cards_source && r.cards_source->first == e.doc}});
  // Tells an empty result from an empty list: the no-match text is given when a search text, a
  // kind or a source was set and no row came back. With none of them set, `noMatch` stays empty.
  bool narrowed = !r.filter.empty() || filter || r.cards_source;
  return {{"total", member(v, "total").get<uint64_t>()},
          {"page", member(v, "page").get<uint64_t>()},
          {"pages", member(v, "pages").get<uint64_t>()},
          {"rows", rows},
          {"sections", sections},
          {"sources", sources},
          {"sourceChip", cards::source_chip_text(r.cards_source)},
          {"arrange", cards::arrange_label(r.cards_sort, r.cards_group)},
          {"chipAll", chip(chips.all)},
          {"chips", shown},
          {"chipsMore", more},
          {"moreLabel", chips.more_label},
          {"moreSelected", chips.more_selected},
          {"noMatch", narrowed && rows.empty() ? cards::cards_no_match(r.filter) : ""},
          {"unreadable", unreadable ? cards::cards_unreadable(unreadable) : ""}};
}

// A subtitle that only repeats the title (letter case and the space
// around it aside) says nothing more: it is left out.
std::optional<std::string> topic_subtitle(const std::optional<std::string>& subtitle,
                                          const std::string& title) {
  if (!subtitle || view::text_same_folded(*subtitle, title)) return std::nullopt;
  return subtitle;
}

// Takes the answer's text, not the parsed json, because topics_read parses it itself. Its failure
// comes back as a value and is thrown here, so that load_view's callers meet one kind of error.
json topics_view(const std::string& answer) {
  auto t = cli::topics_read(answer);
  if (!t.ok()) throw records::ReadError(t.error().text);
  const auto& v = t.value();
  std::vector<std::optional<std::string>> keys;
  // Keys follow the order of the topics, since the members of a group are positions in v.topics.
  for (const auto& topic : v.topics) keys.push_back(topic.group);
  std::vector<GroupLabel> labels;
  for (const auto& g : v.groups) labels.push_back({g.key, g.label, g.count});
  json groups = json::array();
  for (const auto& g : topics_group(keys, labels)) {
    json members = json::array();
    for (size_t i : g.members) {
      const auto& topic = v.topics[i];
      std::string title = topic.title.empty() ? topic.path.filename().string() : topic.title;
      // `sub` has to stay ahead of `title`: the entries are evaluated from left to right, and
      // `title` is moved from in the second one. Without a subtitle worth showing, `sub` is the
      // chapter count, so 12 chapters give "12 章".
      members.push_back(
          {{"sub", topic_subtitle(topic.subtitle, title).value_or(std::to_string(topic.chapters) + " 章")},
           {"title", std::move(title)},
           {"path", topic.path.string()}});
    }
    groups.push_back({{"key", g.key ? json(*g.key) : json(nullptr)},
                      {"label", g.label},
                      {"count", g.count ? json(*g.count) : json(nullptr)},
                      {"members", members}});
  }
  // Null when pager_page gives no page; settled_page_no reads that null as page 1.
  auto page = pager_page(static_cast<uint32_t>(v.pages), static_cast<uint32_t>(v.page));
  return {{"total", v.total},
          {"unreadable", unreadable_notice(v.unreadable.size())},
          {"unreadable_count", v.unreadable.size()},
          {"pages", v.pages},
          {"page", page ? json(*page) : json(nullptr)},
          {"groups", groups}};
}

// The answer may come without the topic itself. Its texts are then empty, its chapter count 0 and
// its flags false, while chapters and sources are still listed.
json topic_view(const json& v) {
  auto toc = records::toc_read(v);
  json chapters = json::array();
  for (const auto& c : toc.toc)
    chapters.push_back({{"title", c.title}, {"depth", c.depth}, {"path", c.path.string()}});
  json sources = json::array(), source_rows = json::array();
  // The two lists are filled side by side, so entry i of `sources` and entry i of `source_rows`
  // are the same document. A source without a path gets an empty one.
  for (const auto& s : toc.source_docs) {
    sources.push_back(records::source_doc_text(s));
    source_rows.push_back({{"title", s.title}, {"doc", s.doc}, {"path", s.path ? s.path->string() : ""}});
  }
  return {{"title", toc.topic ? toc.topic->title : ""},
          {"subtitle", toc.topic ? topic_subtitle(toc.topic->subtitle, toc.topic->title).value_or("") : ""},
          {"path", toc.topic ? toc.topic->path.string() : ""},
          {"index", toc.topic ? toc.topic->index.string() : ""},
          {"chapter_count", toc.topic ? toc.topic->chapters : 0},
          {"unreadable", toc.unreadable.size()},
          {"content_stale", toc.topic && toc.topic->content_stale},
          {"new_version_of", toc.topic && toc.topic->new_version_of ? *toc.topic->new_version_of : ""},
          {"chapters", chapters},
          {"sources", sources},
          {"source_rows", source_rows}};
}

// Splits one list in two: built-in recipes go to `builtin` and those of any other source, cloud
// ones included, to `mine`. A cloud recipe says so ahead of its description, "X" becoming "存在云端 ·
// X".
json recipes_view(const std::string& answer) {
  json mine = json::array(), builtin = json::array();
  for (const auto& r : records::recipe_list_read(answer)) {
    std::string sub = r.description;
    if (r.source == records::RecipeSource::Cloud) sub = sub.empty() ? "存在云端" : "存在云端 · " + sub;
    // `title` falls back to the name, so `given_title` is what still tells whether the recipe had
    // a title of its own.
    json row{{"title", r.title.value_or(r.name)},
             {"sub", sub},
             {"name", r.name},
             {"source", static_cast<int>(r.source)},
             {"description", r.description},
             {"given_title", r.title.has_value()}};
    (r.source == records::RecipeSource::Builtin ? builtin : mine).push_back(std::move(row));
  }
  // Must come after the loop, as the labels are made from the final sizes of both lists.
  auto [mine_label, builtin_label] = recipe_tab_labels(true, mine.size(), builtin.size());
  return {{"mine", mine}, {"builtin", builtin}, {"mine_label", mine_label}, {"builtin_label", builtin_label}};
}

// A hit's preview marks the matched words with tags and escapes the rest;
// the list shows it as plain text.
std::string preview_plain(const std::string& html) {
  std::string out;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      auto end = html.find('>', i);
      // A tag that is never closed ends the text here; what came before it is kept.
      if (end == std::string::npos) break;
      // Stops on the '>' itself, since the loop's own step moves past it.
      i = end;
      continue;
    }
    if (html[i] == '&') {
      static const std::pair<const char*, char> kEntities[] = {
          {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}};
      bool done = false;
      for (const auto& [name, c] : kEntities)
        if (html.compare(i, std::strlen(name), name) == 0) {
          out += c;
          // One less than the entity's length, because the loop adds the last step: "&lt;" is 4
          // long, so i moves by 3 here and by 1 there.
          i += std::strlen(name) - 1;
          done = true;
          break;
        }
      if (done) continue;
    }
    // Also reached by an '&' that starts none of the five entities; it is kept as it stands.
    out += html[i];
  }
  return out;
}

// Gives the hits in two forms: flat lists for items, cards and chapters, and the sections that
// search_results builds from the same layers with the totals. `results` is required; `totals` and
// `parsed` may be missing.
json search_view(const json& v) {
  auto layers = records::layers_from_value(member(v, "results"));
  auto row = [](const std::string& title, const std::vector<std::string>& preview, const std::string& path) {
    std::string sub;
    // Several preview pieces are joined into one line: "a" and "b" become "a … b".
    for (const auto& p : preview) sub += (sub.empty() ? "" : " … ") + preview_plain(p);
    std::string one_line = title;
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    return json{{"title", one_line}, {"sub", sub}, {"path", path}};
  };
  json items = json::array(), cards = json::array(), chapters = json::array();
  for (const auto& h : layers.items) items.push_back(row(h.title, h.preview, h.file.string()));
  for (const auto& h : layers.cards) cards.push_back(row(h.title, h.preview, h.file.string()));
  for (const auto& h : layers.chapters) chapters.push_back(row(h.title, h.preview, h.file.string()));
  // The page's three sections with their totals, and the chips of the
  // conditions the engine read out of the query.
  records::Totals totals;
  if (auto t = v.find("totals"); t != v.end() && t->is_object()) totals = records::totals_from_value(*t);
  json sections = json::array();
  for (const auto& s : view::search_results(layers, totals)) {
    json rows = json::array();
    for (const auto& r : s.rows) {
      std::string title = r.title;
      // Line breaks in a title become spaces here as in the flat lists, so a row's title stays on
      // one line.
      std::replace(title.begin(), title.end(), '\n', ' ');
      rows.push_back({{"id", r.id},
                      {"title", title},
                      {"second", r.second},
                      {"excerpt", r.excerpt ? preview_plain(*r.excerpt) : std::string()},
                      {"path", r.file},
                      {"book", r.book}});
    }
    sections.push_back({{"title", s.title}, {"page", s.all_page}, {"total", s.total}, {"rows", rows}});
  }
  json chips = json::array();
  if (auto p = v.find("parsed"); p != v.end() && p->is_array()) {
    try {
      // The terms are read in full before the first chip is added, but search_chips may hand over
      // several, so the handler empties the list instead of leaving part of it.
      for (const auto& c : view::search_chips(records::search_term_list_read(*p)))
        chips.push_back({{"index", c.index}, {"text", c.text}, {"raw", c.raw}, {"start", c.start}});
    } catch (const records::ReadError&) {
      chips.clear();  // the hits stand; only the chips are left out
    }
  }
  return {
      {"items", items}, {"cards", cards}, {"chapters", chapters}, {"sections", sections}, {"chips", chips}};
}

json account_view(const json& v) {
  // The reader takes text, so the parsed value is written out again for it. A status it cannot
  // read fails the view; what follows is optional detail.
  auto status = cli::account_status_read(v.dump());
  if (!status.ok()) throw records::ReadError(status.error().text);
  // `vault` and `profile` are empty texts when the answer has none, so the page finds both keys in
  // any case.
  json out{{"logged_in", status.value().logged_in},
           {"vault", status.value().vault.value_or("")},
           {"profile", text_or(v, "profile")}};
  if (auto a = v.find("account"); a != v.end() && a->is_object()) {
    out["name"] = text_or(*a, "name");
    out["email"] = text_or(*a, "email");
  }
  // Points win over the quota: the quota line is built when the answer has no `points` object.
  // With neither of them, `credit` is left out altogether.
  if (auto p = v.find("points"); p != v.end() && p->is_object()) {
    // The credit as a number too, for the dialogs that weigh a price against it.
    if (auto a = p->find("available_mc"); a != p->end() && a->is_number_unsigned())
      out["available_mc"] = a->get<uint64_t>();
    out["credit"] = "可用 " + view::point_text(p->value("available_mc", uint64_t{0})) + " 点，本月 " +
                    view::point_text(p->value("monthly_mc", uint64_t{0})) + " 点，已用 " +
                    view::point_text(p->value("used_mc", uint64_t{0})) + " 点";
  } else if (auto q = v.find("quota"); q != v.end() && q->is_object()) {
    auto used = [&](const char* k) {
      const auto& e = (*q)[k];
      // A limit of 0 is no limit.
      uint64_t limit = e.value("limit", uint64_t{0});
      // Used 12 of a limit of 50 reads "12/50"; with a limit of 0 it reads "12".
      return std::to_string(e.value("used", uint64_t{0})) + (limit ? "/" + std::to_string(limit) : "");
    };
    out["credit"] = "PDF 页 " + used("pdf_pages") + "，录音分钟 " + used("audio_minutes") + "，生成字数 " +
                    used("generate_chars");
  }
  out["verified"] = v.value("verified", false);
  // The identity card and the credit in points.
  std::optional<std::string> name, email;
  // Set by an `account` object being there, even one without name or email. Without it the title
  // is empty and the avatar is "?".
  bool record = false;
  if (auto a = v.find("account"); a != v.end() && a->is_object()) {
    record = true;
    if (a->contains("name") && (*a)["name"].is_string()) name = (*a)["name"].get<std::string>();
    if (a->contains("email") && (*a)["email"].is_string()) email = (*a)["email"].get<std::string>();
  }
  out["record"] = record;
  out["title"] = record ? view::account_title(name, email) : "";
  out["avatar"] = record ? view::avatar_text(view::account_title(name, email)) : "?";
  // An empty address counts as missing, so the page shows the notice and not a blank line.
  out["email_line"] = email && !email->empty() ? *email : "邮箱未取到";
  if (auto p = v.find("points");
      p != v.end() && p->is_object() && (*p)["available_mc"].is_number_unsigned()) {
    uint64_t available = (*p)["available_mc"].get<uint64_t>();
    // Topped-up points join the total when they are marked usable. With 300 available, 400 monthly
    // and 100 topped up, the level is 300 / 500 = 0.6; with the top-up not usable it is 300 / 400
    // = 0.75.
    uint64_t total = p->value("monthly_mc", uint64_t{0}) +
                     (p->value("topup_usable", false) ? p->value("topup_mc", uint64_t{0}) : 0);
    out["available"] = view::point_text(available);
    out["total"] = view::point_text(total);
    // Guards the division: a total of 0 gives no `bar` at all.
    if (total) {
      auto bar = view::level_bar(double(available) / double(total));
      out["bar"] = {{"fill", bar.fill}, {"warn", bar.warn}};
    }
  }
  // A text of any other length than ten is left out, so `resets_on` is either absent or ten bytes
  // long.
  if (auto r = v.find("quota_resets_on");
      r != v.end() && r->is_string() && r->get<std::string>().size() == 10)
    out["resets_on"] = r->get<std::string>();
  return out;
}

// The small records of the Settings and Account pages are kept as varo gave
// them, once they are known to be objects.
json object_view(const json& v) {
  if (!v.is_object()) throw records::ReadError("invalid type, expected a map");
  return v;
}

// Gives the page pairs of label and text in a fixed order; each pair is an array of two strings,
// and the settings error comes last and only if there is one.
json engine_view(const json& v) {
  auto st = records::engine_status_read(v);
  auto choice = [](records::EngineChoice c) -> std::string {
    switch (c) {
      case records::EngineChoice::Local:
        return "只用本地引擎";
      case records::EngineChoice::Ask:
        return "每次问";
      case records::EngineChoice::PreferLocal:
        return "优先用本地引擎";
      default:
        return "用云端";
    }
  };
  json lines = json::array();
  // The order of the tests decides. A plain No wins even if the engine was found; then found wins;
  // then installed but not found; what is left, an unknown state that was not found, reads "没找到".
  lines.push_back({"本地引擎", st.local_installed == records::Known::No    ? "没装"
                               : st.local_found                            ? "已装好"
                               : st.local_installed == records::Known::Yes ? "装了，没找到"
                                                                           : "没找到"});
  lines.push_back({"AI 处理", choice(st.default_choice)});
  lines.push_back({"识别", choice(st.recognize)});
  lines.push_back({"转写", choice(st.transcribe)});
  if (st.config_error) lines.push_back({"设置有误", *st.config_error});
  return {{"lines", lines}};
}

// Shared by the load and by policy_set_run, so a page gets the same shape after reading the policy
// as after changing it. `problem` is present only when the answer reports one.
json policy_view(const json& v) {
  auto p = records::policy_answer_read(v);
  json lines = json::array();
  lines.push_back(
      {"这间库", p.processing == records::Processing::LocalOnly ? "只在这台电脑上处理" : "可以交给云端处理"});
  if (p.problem) lines.push_back({"问题", *p.problem});
  json out{{"lines", lines}, {"local_only", p.processing == records::Processing::LocalOnly}};
  if (p.problem) out["problem"] = *p.problem;
  return out;
}

json place_view(const json& v) {
  if (!v.is_object()) throw records::ReadError("invalid type, expected a map");
  json out = v;
  // The first of these names that holds a text becomes `place`, so their order is their priority:
  // with both `library` and `vault` given, `library` is taken. The rest of the answer is kept
  // beside it, and without a match `place` is absent.
  for (const char* k : {"library", "vault", "vault_dir", "library_dir"})
    if (v.contains(k) && v[k].is_string()) {
      out["place"] = v[k];
      break;
    }
  return out;
}

}  // namespace

std::string preview_text(const std::string& html) { return preview_plain(html); }

// Gathers the page's filter fields in the form the view functions take, so the arguments and the
// labels are built from one and the same filter.
view::MaterialsFilter materials_filter_of(const Shell& s) {
  view::MaterialsFilter f;
  f.search = s.materials_filter;
  f.kind = s.materials_kind;
  f.folder = s.materials_folder;
  f.item_type = s.materials_type;
  f.day = s.materials_day;
  f.saved = s.materials_saved;
  return f;
}

// A load works from this copy, so what is typed after its start does not change what it asks or
// how its answer is shown. The list pages fill their own paging and filters in the switch; loads
// without such state fall through with the defaults.
LoadRequest load_request(const Shell& s, Load l, const std::string& library) {
  LoadRequest r;
  r.library = library;
  switch (l) {
    case Load::Materials:
      r.page_no = s.materials_page_no;
      r.filter = s.materials_filter;
      r.materials = materials_filter_of(s);
      r.sort = s.materials_sort;
      r.group = s.materials_group;
      break;
    case Load::Cards:
      r.page_no = s.cards_page_no;
      r.filter = s.cards_filter;
      r.card_kind = s.cards_kind;
      r.cards_sort = s.cards_sort;
      r.cards_group = s.cards_group;
      r.cards_source = s.cards_source;
      break;
    case Load::Topics:
      r.page_no = s.topics_page_no;
      r.filter = s.topics_filter;
      r.topics_sort = s.topics_sort;
      r.topics_group = s.topics_group;
      break;
    default:
      break;
  }
  // Filled for all loads, whichever one is asked for. An unset topic or document becomes an empty
  // text.
  r.query = s.search_query;
  r.scope = s.search_scope;
  r.topic = s.kept_topic.value_or("");
  r.doc = s.open_doc.value_or("");
  return r;
}

// The loads listed here build their arguments, or read their file, without r.library. A load added
// later counts as needing a library until it is listed, so this list and load_args have to be kept
// in step.
bool load_needs_library(Load l) {
  switch (l) {
    case Load::Account:
    case Load::Place:
    case Load::Originals:
    case Load::Backup:
    case Load::Engine:
    case Load::Recipes:
    case Load::Caps:
    case Load::Topic:
    case Load::Document:
      return false;
    default:
      return true;
  }
}

// A pure mapping from load and request to arguments; nothing is run here. Document has no command
// and gets an empty list, which is never run because load_run returns before asking for it.
std::vector<std::string> load_args(Load l, const LoadRequest& r) {
  switch (l) {
    case Load::Home:
      return {"library", "home", r.library, "--cached", "--json"};
    case Load::Materials: {
      auto f = r.materials;
      // The request holds the search text twice; the query takes the one in r.filter. load_request
      // fills both from the same Shell field.
      f.search = r.filter;
      // A sort above 3 is brought back to 0 before the cast, so the enum never gets a number from
      // outside that range.
      return cli::library_list_args(
          r.library, view::materials_query(f), static_cast<records::LibrarySort>(r.sort > 3 ? 0 : r.sort),
          static_cast<records::LibraryGroup>(view::effective_group(r.group, f.kind)), r.page_no, "9", true);
    }
    case Load::Cards:
      return cli::cards_list_args(r.library, r.filter, r.cards_group, r.cards_sort == 1, r.page_no,
                                  r.cards_source ? std::optional(r.cards_source->first) : std::nullopt,
                                  r.card_kind ? std::optional(r.card_kind->first) : std::nullopt);
    case Load::Topics:
      return cli::topics_list_args(r.library, r.filter, r.topics_sort == 1, r.topics_group == 1, r.page_no);
    case Load::Topic:
      return {"library", "topic", r.topic, "--json"};
    case Load::Recipes:
      return {"recipe", "list", "--json"};
    case Load::Search: {
      // The scope is an index into this table, so the order of the entries is part of its meaning.
      // A scope above 3 is taken as 3, the last entry, and the lookup stays inside the table.
      static const cli::SearchLayer kLayers[] = {cli::SearchLayer::Item, cli::SearchLayer::Card,
                                                 cli::SearchLayer::Chapter, cli::SearchLayer::All};
      return cli::kb_search_args(r.library, kLayers[r.scope > 3 ? 3 : r.scope], r.query);
    }
    case Load::Account:
      return {"auth", "status", "--json"};
    case Load::Caps:
      return {"kb", "capabilities", "--json"};
    case Load::Place:
      return {"config", "paths", "--json"};
    case Load::Originals:
      return {"config", "original", "--json"};
    case Load::Backup:
      return {"backup", "status", "--json"};
    case Load::Engine:
      return {"engine", "status", "--json"};
    case Load::Policy:
      return {"library", "policy", r.library, "--json"};

    default:
      return {};
  }
}

uint64_t load_limit_secs(Load l) {
  switch (l) {
    case Load::Originals:
    case Load::Policy:
      return 30;
    default:
      return 60;
  }
}

// Picks the view builder for a load. An unreadable answer leaves here as ReadError whether the
// parser, a reader or a json access found the fault, so callers need not know the json library's
// exceptions.
std::string load_view(Load l, const std::string& answer, const LoadRequest& r) {
  json v;
  try {
    // Parsed for every load, even for Topics and Recipes, whose builders read the text again:
    // broken JSON is then reported in the same way for all.
    v = json::parse(answer);
  } catch (const json::exception& e) {
    throw records::ReadError(e.what());
  }
  try {
    switch (l) {
      case Load::Home:
        return home_view(v).dump();
      case Load::Materials:
        return materials_view(v, r).dump();
      case Load::Cards:
        return cards_view(v, r).dump();
      case Load::Topics:
        return topics_view(answer).dump();
      case Load::Topic:
        return topic_view(v).dump();
      case Load::Recipes:
        return recipes_view(answer).dump();
      case Load::Search:
        return search_view(v).dump();
      case Load::Account:
        return account_view(v).dump();
      case Load::Place:
        return place_view(v).dump();
      case Load::Engine:
        return engine_view(v).dump();
      case Load::Policy:
        return policy_view(v).dump();

      default:
        return object_view(v).dump();
    }
  } catch (const records::ReadError&) {
    // Passed on as it is, so the message of the reader that threw it is kept.
    throw;
  } catch (const json::exception& e) {
    throw records::ReadError(e.what());
  }
}

// Reads the page number back out of a finished view and never throws: text that does not parse, a
// missing or null page and a negative number all give 1.
uint32_t settled_page_no(const std::string& view) {
  json v = json::parse(view, nullptr, false);
  if (!v.is_object()) return 1;
  auto p = v.find("page");
  if (p == v.end() || !p->is_number_unsigned()) return 1;
  uint64_t n = p->get<uint64_t>();
  // Page 0 becomes 1, and a number too big for the type is capped before the cast: 5000000000
  // gives 4294967295 and does not wrap round.
  return n == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

// The title is the first line that starts with "# ", or the file name without its extension when
// there is none. An empty text, as for a material that is still a folder, never enters the loop
// and so keeps the file name.
std::string document_view(const std::string& path, const std::string& text) {
  std::string title = std::filesystem::path(path).stem().string();
  size_t at = 0;
  // Front matter is not part of the text shown.
  std::string body = text;
  // The search starts at 4, behind the opening marker. In "---\na: 1\n---\n# T" the closing one is
  // found at 8, and cutting at 8 + 5 = 13 leaves "# T". Front matter that is never closed is left
  // in the text.
  if (body.rfind("---\n", 0) == 0)
    if (auto end = body.find("\n---\n", 4); end != std::string::npos) body = body.substr(end + 5);
  while (at < body.size()) {
    size_t nl = body.find('\n', at);
    std::string line = body.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (line.rfind("# ", 0) == 0) {
      title = line.substr(2);
      break;
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // The body itself goes to the reader's own model, never through the page view.
  return json{{"title", title}, {"path", path}}.dump();
}

// Does the whole load and blocks until its answer is there or the time limit or the token ends the
// wait. Failures to run and failures to read both come back as a RunError; the second kind is made
// with RunError::shape.
cli::Result<std::string> load_run(Load l, const LoadRequest& r, const cli::CancelHandle& token,
                                  const std::optional<std::filesystem::path>& program) {
  if (l == Load::Document) {
    try {
      // A material without its body yet is its folder: the page shows its
      // name and the notice that the body is missing, not a read failure.
      std::error_code ec;
      // The error_code form does not throw, so a path that cannot be looked at counts as no folder
      // and goes on to read_file, whose exception is caught below.
      if (std::filesystem::is_directory(r.doc, ec)) return document_view(r.doc, "");
      return document_view(r.doc, platform::read_file(r.doc));
    } catch (const std::exception& e) {
      return cli::RunError::shape(std::string("读不出这份素材：") + e.what());
    }
  }
  std::string text;
  // A given program is run directly, otherwise the default runner is used. Their failures differ
  // in shape: the first wraps the RunError in a larger error, the second is the RunError itself.
  if (program) {
    auto answer = cli::cli_answer_run(*program, load_args(l, r), load_limit_secs(l), token);
    if (!answer.ok()) return std::move(answer.error().error);
    text = std::move(answer.value().json);
  } else {
    auto answer = cli::cli_run_json(load_args(l, r), load_limit_secs(l), token);
    if (!answer.ok()) return std::move(answer.error());
    text = std::move(answer.value().json);
  }
  try {
    return load_view(l, text, r);
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
}

// The word after --set comes from the same Processing value that policy_set_run later checks the
// answer against.
std::vector<std::string> policy_set_args(const std::string& library, bool local_only) {
  return {"library",
          "policy",
          library,
          "--set",
          records::processing_set_word(local_only ? records::Processing::LocalOnly
                                                  : records::Processing::AllowCloud),
          "--json"};
}

cli::Result<std::string> policy_set_run(const std::string& library, bool local_only,
                                        const cli::CancelHandle& token,
                                        const std::optional<std::filesystem::path>& program) {
  auto args = policy_set_args(library, local_only);
  // The full form of the default runner is used here, so that both arms have one type and the
  // error is unwrapped the same way for either.
  auto answer =
      program ? cli::cli_answer_run(*program, args, 30, token) : cli::cli_run_json_full(args, 30, token);
  if (!answer.ok()) return std::move(answer.error().error);
  try {
    auto v = json::parse(answer.value().json);
    auto p = records::policy_answer_read(v);
    // Compares the policy the engine reports with the one asked for, before any view is made. An
    // exception from it becomes a failed Result, so the page is not given a policy view in that
    // case.
    records::policy_change_check(
        p, local_only ? records::Processing::LocalOnly : records::Processing::AllowCloud);
    return policy_view(v).dump();
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
}

std::string load_failure_text(const cli::RunError& e) { return cli::run_error_message(e, 2); }

// The texts are literals, so the pointer stays valid for the whole run and must not be freed.
const char* page_loading_text(Page p) {
  switch (p) {
    case Page::Search:
      return "正在搜…";
    case Page::Home:
      return "正在读首页…";
    case Page::Materials:
      return "正在读素材…";
    case Page::Cards:
      return "正在读卡片…";
    case Page::Topics:
      return "正在读专题…";
    case Page::Topic:
      return "正在读这个专题…";
    case Page::Recipes:
      return "正在读…";
    case Page::Account:
      return "正在读账号…";
    case Page::Settings:
      return "正在读设置…";
    default:
      return "正在读…";
  }
}

// Remembers, for each load, the generation the index last started. A start by the page leaves the
// mark alone.
void load_origin_note(IndexStarted& marks, Load l, uint64_t generation, LoadOrigin origin) {
  // Every start takes a new generation, so a page load never matches.
  if (origin == LoadOrigin::Index) marks.generation[static_cast<size_t>(l)] = generation;
}

// For Home and Materials, false when the settling load is the one the index started. If the index
// starts Home as generation 7, the mark is 7 and settling 7 gives false; a page start then takes
// 8, and settling 8 gives true. Without the mark, an index-started load would answer like a page's
// own.
bool load_settle_asks_index(const IndexStarted& marks, Load l, uint64_t generation) {
  if (l != Load::Home && l != Load::Materials) return false;
  return marks.generation[static_cast<size_t>(l)] != generation;
}

// An index start keeps what is shown for any load; a start by the page does so for these four
// alone.
bool load_keeps_shown(Load l, LoadOrigin origin) {
  if (origin == LoadOrigin::Index) return true;
  return l == Load::Home || l == Load::Materials || l == Load::Account || l == Load::Caps;
}

bool load_once_at_a_time(Load l) { return l == Load::Caps || l == Load::Account; }

}  // namespace varo_desktop::shell
