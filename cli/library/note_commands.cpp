/*
 * Handles the card and topic subcommands of `varo library`: listing, showing, renaming a topic and
 * exporting one. Each handler reads its arguments, gathers notes from the folder and writes JSON
 * or plain text. The index is optional and serves to look up titles, so a folder without one can
 * still be listed. Renaming edits one line of the topic's _index.md and replaces the file only if
 * it has not changed in between. Exporting joins the chapters into a temporary Markdown file, with
 * links made absolute and headings lowered to fit, and passes it to a `tools` command through the
 * dispatcher.
 */
#include "cli/library/note_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <variant>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "core/export/merge_split.h"
#include "core/items/front_matter.h"
#include "core/landing/folders.h"
#include "core/library/files.h"
#include "core/library/front_matter.h"
#include "core/library/handle.h"
#include "core/library/identity.h"
#include "core/library/index/db.h"
#include "core/library/index/lookups.h"
#include "core/library/index/schema.h"
#include "core/library/knowledge/card_kinds.h"
#include "core/library/knowledge/notes.h"
#include "core/library/knowledge/walks.h"
#include "core/library/open.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using namespace varo::library;

std::ostream& out_of(const DispatchEnv& env) { return env.out ? *env.out : std::cout; }
std::ostream& err_of(const DispatchEnv& env) { return env.err ? *env.err : std::cerr; }
bool json_wanted(const Cli& cli) { return cli.json_anywhere || cli.command->args.flag("json"); }

template <class T>
ojson note_opt(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// These are warnings only: the listing continues, and the JSON records repeat the same paths under
// `unreadable`.
void unreadable_print(std::ostream& err, const std::vector<fs::path>& paths, std::string_view noun) {
  for (const auto& p : paths)
    err << fmt::format("⚠️  读不出这里，其中的{}没有列进来：{}\n", noun, p.string());
}

// The library's index, only when the folder has an identity and the index
// opens; the listings go on without it.
std::optional<IndexHandle> index_if_any(const fs::path& root) {
  try {
    if (!library_identity_read(root)) return std::nullopt;
    return index_open(root, cache_dir());
  } catch (...) {
    // Without a usable index the titles are left out, not the notes.
    return std::nullopt;
  }
}

// Text that yields no terms counts as no search. The handlers use this to choose the wording for
// an empty result.
bool search_has_terms(const std::optional<std::string>& text) {
  auto terms = note_filter_terms(text);
  return terms && !terms->empty();
}

ojson card_json(const Card& c) {
  ojson o;
  o["path"] = c.path.string();
  o["id"] = note_opt(c.id);
  o["title"] = c.title;
  o["kind"] = c.kind;
  o["sources"] = c.sources;
  // Times at or below zero are written as 0, so a reader never meets a negative one.
  o["modified"] = c.modified > 0 ? c.modified : 0;
  o["preview"] = note_opt(c.preview);
  o["source_title"] = note_opt(c.source_title);
  if (c.group) o["group"] = *c.group;
  return o;
}

ojson group_counts_json(const std::vector<NoteGroupCount>& groups) {
  ojson a = ojson::array();
  for (const auto& g : groups) a.push_back({{"key", g.key}, {"label", g.label}, {"count", g.count}});
  return a;
}

std::vector<std::string> path_strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

// A "docs/…" source reference inside the library, or none when it leads out.
std::optional<fs::path> source_resolve(const fs::path& root, const std::string& ref) {
  // The path is normalised as text, without looking at the disk. "docs/a/../b.md" becomes
  // "docs/b.md" and is kept; "docs/../../b.md" becomes "../b.md" and is refused. The emptiness
  // test must come first, because an empty path has no first component to compare.
  fs::path rel = fs::path(ref).lexically_normal();
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
  return root / rel;
}

// What `library card` and `library topic` tell of each source material.
ojson source_docs_json(const fs::path& root, const std::vector<std::string>& sources, Db* index) {
  ojson docs = ojson::array();
  for (const auto& s : sources) {
    // The file name without its extension is the fallback title: "docs/day/Intro.md" gives "Intro"
    // until the index offers something better.
    std::string title = fs::path(s).stem().string();
    if (index && s.starts_with("docs/")) {
      try {
        // The first five characters are the "docs/" prefix just tested for; the lookup takes the
        // path without it.
        if (auto t = library::doc_title(*index, s.substr(5))) title = *t;
      } catch (const std::exception&) {
        // A title that cannot be looked up (or an index without one) is shown without it.
      }
    }
    // `path` stays null when the reference leads out of the library or no regular file is there,
    // which `library card` prints as a source no longer in the library. The error_code overload
    // turns a failed check into "not there" instead of an exception.
    ojson path = nullptr;
    if (auto p = source_resolve(root, s)) {
      std::error_code ec;
      if (fs::is_regular_file(*p, ec)) path = p->string();
    }
    docs.push_back({{"doc", s}, {"title", title}, {"path", path}});
  }
  return docs;
}

fs::path dir_arg(const Cli& cli) { return cli_path_arg(cli.command->args.get("dir").value_or("")); }

// std::stoll reads a leading number, so "12x" gives 12. Text that does not start with a number and
// numbers too large for 64 bits both give the fallback, since both exceptions derive from
// std::logic_error.
int64_t count_arg(const CommandArgs& a, const char* id, int64_t fallback) {
  auto v = a.get(id);
  if (!v) return fallback;
  try {
    return std::stoll(*v);
  } catch (const std::logic_error&) {
    // Not a number, or out of range.
    return fallback;
  }
}

// ---- cards ---------------------------------------------------------------

int library_cards(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const fs::path root = dir_arg(cli);
  CardListOptions o;
  o.query = a.get("search");
  o.kind = a.get("kind");
  if (auto src = a.get("source")) {
    fs::path p = cli_path_arg(*src);
    // An absolute or "~" path is turned into one relative to the library: with the library at
    // /lib, /lib/docs/a.md becomes "docs/a.md", while /other/a.md becomes "../other/a.md" and is
    // refused. A relative path is taken as already relative to the library, not to the working
    // directory.
    if (fs::path(*src).is_absolute() || src->starts_with("~")) {
      fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
      if (rel.empty() || *rel.begin() == "..")
        throw Error(fmt::format("--source 给的素材不在这间库里：{}", *src));
      o.source = rel.generic_string();
    } else {
      o.source = fs::path(*src).lexically_normal().generic_string();
    }
  }
  o.by_title = a.get("sort").value_or("recent") == "title";
  const std::string group = a.get("group").value_or("none");
  o.group = group == "kind" ? CardGroup::Kind : group == "source" ? CardGroup::Source : CardGroup::None;
  // Clamped while still 64 bits wide, so a huge number cannot wrap when narrowed; zero and
  // negative pages become 1.
  o.page = static_cast<int32_t>(std::clamp<int64_t>(count_arg(a, "page", 1), 1, INT32_MAX));
  const int64_t per_page = count_arg(a, "per_page", 50);
  // A page size of zero or less switches paging off; the size is then clamped to 0.
  o.paged = per_page > 0;
  o.page_size = static_cast<uint32_t>(std::clamp<int64_t>(per_page, 0, UINT32_MAX));
  auto index = index_if_any(root);
  const CardListing l = cards_query(root, o, index ? &index->db : nullptr);
  unreadable_print(err_of(env), l.unreadable, "卡片");
  std::ostream& out = out_of(env);
  if (json_wanted(cli)) {
    ojson j;
    j["total"] = l.total;
    j["page"] = l.page;
    j["per_page"] = note_opt(l.per_page);
    j["pages"] = l.pages;
    ojson cards = ojson::array();
    for (const auto& c : l.cards) cards.push_back(card_json(c));
    j["cards"] = std::move(cards);
    j["groups"] = group_counts_json(l.groups);
    ojson sources = ojson::array();
    for (const auto& s : l.sources)
      sources.push_back({{"doc", s.doc}, {"title", s.title}, {"count", s.count}});
    j["sources"] = std::move(sources);
    j["kinds"] = group_counts_json(l.kinds);
    j["unreadable"] = path_strings(l.unreadable);
    out << j.dump() << "\n";
    return 0;
  }
  const bool grouped = o.group != CardGroup::None;
  std::optional<std::string> last;
  for (const auto& c : l.cards) {
    // A heading is printed when the group changes from one row to the next, which relies on the
    // rows of a group standing together.
    if (grouped && c.group != last) {
      last = c.group;
      for (const auto& g : l.groups)
        if (g.key == c.group.value_or("")) out << fmt::format("{}（{}）\n", g.label, g.count);
    }
    out << fmt::format("{}{}  {}\n", grouped ? "  " : "", c.title, c.path.string());
  }
  const std::string noun = o.kind ? card_kind_label(*o.kind) : "卡片";
  if (!l.cards.empty() && l.pages > 1)
    out << fmt::format("共 {} 张，第 {} / {} 页（--page 翻页，--per-page 调每页张数）\n", l.total, l.page,
                       l.pages);
  if (l.cards.empty()) {
    // The advice about how to write --source is given only when no search terms were in play,
    // since otherwise the search may be what emptied the list.
    if (o.source && !search_has_terms(o.query))
      out << fmt::format("没有出自 {} 的{}（--source 写库内相对路径，即 --json 里 sources[].doc）\n",
                         *o.source, noun);
    else
      out << fmt::format("没有{}{}\n", search_has_terms(o.query) ? "搜到" : "", noun);
  }
  return 0;
}

// Sets no filter and passes no index; library_card picks the siblings out of the result.
std::vector<Card> all_cards(const fs::path& root) {
  CardListOptions o;
  return cards_query(root, o, nullptr).cards;
}

int library_card(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const fs::path root = dir_arg(cli);
  const fs::path file = cli_path_arg(a.get("card").value_or(""));
  const fs::path cards_dir = root / "cards";
  // The card's place is judged by its path relative to the cards folder: "a.md" is accepted,
  // "../docs/a.md" lies outside, and "." is the folder itself.
  const fs::path rel = file.lexically_normal().lexically_relative(cards_dir.lexically_normal());
  if (rel.empty() || *rel.begin() == ".." || rel == ".")
    throw Error(fmt::format("这不是这个库里的卡片（要在 {} 下）：{}", cards_dir.string(), file.string()));
  auto index = index_if_any(root);
  // The header gives the card's fields, and the text is read separately for the digests below. If
  // either read fails, `card` ends up empty and the same error is raised.
  auto card = note_header_read(file);
  std::string text;
  try {
    text = platform::read_file(file);
  } catch (...) {
    // An unreadable card is listed as unreadable (no card).
    card.reset();
  }
  if (!card) throw Error(fmt::format("这张卡片读不出来：{}", file.string()));
  card->path = file;
  card->kind = card_kind_normalize(card->kind);
  // Which materials changed since the card was made, when the card says
  // what they were.
  std::vector<std::string> stale;
  {
    const auto fm = std::move(*items::front_matter_data(text).data);
    std::vector<std::string> digests = fm_text_list(fm, "source_digests");
    // The accepted form is the one source_digest writes: seven characters of "sha256:" and sixteen
    // lowercase hex digits, 23 in all.
    auto well_formed = [](const std::string& d) {
      return d.size() == 23 && d.starts_with("sha256:") &&
             d.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
    };
    // Digests belong to sources by position, so one missing or malformed digest would make the
    // pairing doubtful. With two sources and one digest, nothing is reported as stale.
    if (digests.size() == card->sources.size() && std::all_of(digests.begin(), digests.end(), well_formed)) {
      for (size_t i = 0; i < digests.size(); ++i) {
        const std::string& ref = card->sources[i];
        // A source listed twice is reported once.
        if (std::find(stale.begin(), stale.end(), ref) != stale.end()) continue;
        auto p = source_resolve(root, ref);
        if (!p) continue;
        std::string material;
        try {
          material = platform::read_file(*p);
        } catch (...) {
          // An unreadable source is left out of the material.
          continue;
        }
        auto now = source_digest(material);
        // When no digest can be made from the material's present text, it cannot be compared and
        // is not called stale.
        if (now && *now != digests[i]) stale.push_back(ref);
      }
    }
  }
  std::vector<Card> siblings;
  for (auto& c : all_cards(root)) {
    // The card shares all its sources with itself, so it has to be left out by path; both sides
    // are normalised so that different spellings of one path still match.
    if (fs::path(c.path).lexically_normal() == file.lexically_normal()) continue;
    const bool shares = std::any_of(c.sources.begin(), c.sources.end(), [&](const std::string& s) {
      return std::find(card->sources.begin(), card->sources.end(), s) != card->sources.end();
    });
    if (shares) siblings.push_back(std::move(c));
  }
  // Newest first; cards with equal times keep the order in which all_cards gave them.
  std::stable_sort(siblings.begin(), siblings.end(),
                   [](const Card& x, const Card& y) { return x.modified > y.modified; });
  const ojson docs = source_docs_json(root, card->sources, index ? &index->db : nullptr);
  std::ostream& out = out_of(env);
  if (json_wanted(cli)) {
    // The record of `library cards` is the base, so a card has the same fields in both commands,
    // and the details are added to it.
    ojson j = card_json(*card);
    j["kind_name"] = card_kind_label(card->kind);
    j["source_docs"] = docs;
    ojson sib = ojson::array();
    for (const auto& s : siblings) sib.push_back(card_json(s));
    j["siblings"] = std::move(sib);
    j["stale"] = stale;
    out << j.dump() << "\n";
    return 0;
  }
  out << fmt::format("{}  {}\n", card->title, card_kind_label(card->kind));
  for (const auto& d : docs)
    out << fmt::format("  出自 {}{}\n", d["title"].get<std::string>(),
                       d["path"].is_null() ? "（已不在库里）" : "");
  for (const auto& s : siblings) out << fmt::format("  同来源 {}  {}\n", s.title, s.path.string());
  return 0;
}

// ---- topics --------------------------------------------------------------

// The topic's own marks: materials removed and not rebuilt yet, and the
// folder a saved-aside new version belongs to.
void topic_marks(json& o, const fs::path& index_file) {
  // Both keys are set before the file is read, so the early returns below still leave them in the
  // record with their neutral values.
  o["content_stale"] = false;
  o["new_version_of"] = nullptr;
  std::string text;
  try {
    text = platform::read_file(index_file);
  } catch (...) {
    // No readable topic index: nothing to update in it.
    return;
  }
  auto fm = items::front_matter_read(text).front_matter;
  if (!fm || !fm->is_object()) return;
  // Values of another type are ignored: content_stale written as the string "true" leaves the mark
  // false.
  if (auto it = fm->find("content_stale"); it != fm->end() && it->is_boolean())
    o["content_stale"] = it->get<bool>();
  if (auto it = fm->find("new_version_of");
      it != fm->end() && it->is_string() && !it->get<std::string>().empty())
    o["new_version_of"] = it->get<std::string>();
}

// Missing id, subtitle and preview become null, while `group` is left out altogether. This is
// plain json, which sorts its keys, so the order of the assignments does not show in the output.
// The topic's _index.md is opened again here, through topic_marks.
json topic_json(const TopicNote& t, int64_t modified, const std::optional<std::string>& group) {
  json o;
  o["path"] = t.folder.string();
  o["index"] = t.index.string();
  o["id"] = t.id ? json(*t.id) : json(nullptr);
  o["title"] = t.title;
  o["subtitle"] = t.subtitle ? json(*t.subtitle) : json(nullptr);
  o["preview"] = t.summary.empty() ? json(nullptr) : json(t.summary);
  o["chapters"] = t.member_count;
  o["modified"] = modified > 0 ? modified : 0;
  if (group) o["group"] = *group;
  topic_marks(o, t.index);
  return o;
}

int library_topics(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const fs::path root = dir_arg(cli);
  TopicWalkOptions o;
  o.query = a.get("search");
  o.by_title = a.get("sort").value_or("recent") == "title";
  o.with_months = a.get("group").value_or("none") == "month";
  const TopicListing l = notes_walk(root, o);
  uint64_t per_page = 0;
  // Without --per-page, or with zero or less, everything is one page and --page is not consulted.
  if (a.has("per_page")) per_page = static_cast<uint64_t>(std::max<int64_t>(count_arg(a, "per_page", 0), 0));
  uint64_t pages = 1, page = 1;
  size_t from = 0, count = l.topics.size();
  if (per_page > 0) {
    // Rounds up: seven topics at three per page give (7 + 3 - 1) / 3 = 3 pages. An empty list
    // still counts as one page, so the clamp of the page number below has a valid range.
    pages = std::max<uint64_t>(1, (l.topics.size() + per_page - 1) / per_page);
    pages = std::min<uint64_t>(pages, UINT32_MAX);
    page =
        static_cast<uint64_t>(std::clamp<int64_t>(count_arg(a, "page", 1), 1, static_cast<int64_t>(pages)));
    // Continuing with seven topics at three per page, a request for page 9 is clamped to 3, so
    // `from` is 6 and `count` is 1.
    from = std::min<size_t>(l.topics.size(), (page - 1) * per_page);
    count = std::min<size_t>(per_page, l.topics.size() - from);
  }
  unreadable_print(err_of(env), l.unreadable, "专题");
  std::ostream& out = out_of(env);
  const bool grouped = o.with_months;
  if (json_wanted(cli)) {
    json j;
    // The total counts the topics found, not those on this page.
    j["total"] = l.topics.size();
    j["page"] = page;
    j["per_page"] = per_page > 0 ? json(per_page) : json(nullptr);
    j["pages"] = pages;
    json topics = json::array();
    for (size_t i = from; i < from + count; ++i)
      topics.push_back(topic_json(l.topics[i].note, l.topics[i].modified, l.topics[i].group));
    j["topics"] = std::move(topics);
    json groups = json::array();
    for (const auto& g : l.groups) groups.push_back({{"key", g.key}, {"label", g.label}, {"count", g.count}});
    j["groups"] = std::move(groups);
    j["unreadable"] = path_strings(l.unreadable);
    out << j.dump() << "\n";
    return 0;
  }
  std::optional<std::string> last;
  for (size_t i = from; i < from + count; ++i) {
    const auto& t = l.topics[i];
    if (grouped && t.group != last) {
      last = t.group;
      for (const auto& g : l.groups)
        if (g.key == t.group.value_or("")) out << fmt::format("{}（{}）\n", g.label, g.count);
    }
    out << fmt::format("{}{}  {} 章  {}\n", grouped ? "  " : "", t.note.title, t.note.member_count,
                       t.note.folder.string());
  }
  if (count > 0 && pages > 1)
    out << fmt::format("共 {} 个，第 {} / {} 页（--page 翻页，--per-page 调每页个数）\n", l.topics.size(),
                       page, pages);
  // Tests the whole result and not the page, whose slice is held within range above.
  if (l.topics.empty()) out << fmt::format("没有{}专题\n", search_has_terms(o.query) ? "搜到" : "");
  return 0;
}

// Gives the two failures their own messages: a folder without an _index.md is not a topic, while
// one that cannot be read is a topic in trouble. Both must be ruled out before std::get, which
// throws on any other alternative.
TopicNote topic_read_or_throw(const fs::path& folder) {
  auto r = topic_note_read(folder);
  if (std::holds_alternative<NotTopic>(r))
    throw Error(fmt::format("这里不是专题文件夹（没有 _index.md）：{}", folder.string()));
  if (std::holds_alternative<TopicUnreadable>(r))
    throw Error(fmt::format("专题的 _index.md 读不出来：{}", (folder / "_index.md").string()));
  return std::get<TopicNote>(std::move(r));
}

int library_topic(Cli& cli, const DispatchEnv& env) {
  const fs::path folder = dir_arg(cli);
  const TopicNote t = topic_read_or_throw(folder);
  unreadable_print(err_of(env), t.unreadable, "章节");
  std::ostream& out = out_of(env);
  // The plain outline needs no library, so it is printed and done before any library or index is
  // looked for.
  if (!json_wanted(cli)) {
    out << t.title << "\n";
    for (const auto& m : t.members)
      out << std::string(static_cast<size_t>(m.level) * 2, ' ') << m.title << "\n";
    return 0;
  }
  const auto root = enclosing_library_root(folder);
  std::optional<IndexHandle> index;
  if (root) index = index_if_any(*root);
  // The division by 1,000,000,000 brings a nanosecond count down to the seconds that `modified`
  // holds in the topic listing.
  json j = topic_json(t, t.mtime / 1'000'000'000, std::nullopt);
  json toc = json::array();
  // `depth` starts at zero for a chapter of level 1, whereas the plain outline above indents that
  // chapter by two spaces.
  for (const auto& m : t.members)
    toc.push_back({{"path", m.path.string()}, {"title", m.title}, {"depth", m.level - 1}});
  j["toc"] = std::move(toc);
  j["unreadable"] = path_strings(t.unreadable);
  // Without a library the references resolve nowhere: titles from names.
  j["source_docs"] = json::parse(source_docs_json(root.value_or(fs::path("/nonexistent-library")), t.sources,
                                                  index ? &index->db : nullptr)
                                     .dump());
  out << j.dump() << "\n";
  return 0;
}

// ---- topic-rename --------------------------------------------------------

[[noreturn]] void rename_refuse(std::string code, std::string text) {
  // The code travels inside the Error, so the rename handler can find it again and print it as
  // `reason`, apart from the text meant for people.
  throw Error::of(TopicRenameRefusal{std::move(code), std::move(text)});
}

// The order is to open the library, take the lock, settle the title, read the file and then
// replace it, so an unusable title is refused before the topic's index is read. Giving a topic the
// title it already has succeeds without writing.
int library_topic_rename(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool as_json = json_wanted(cli);
  std::ostream& out = out_of(env);
  try {
    const fs::path folder = dir_arg(cli);
    auto h = library_open_containing(folder);
    if (!h || !(*h)->root()) rename_refuse("not_topic", "这里不是专题文件夹（没有 _index.md）");
    // Held until the try block ends, so it spans the reading, the comparison and the replacement.
    auto repath = repath_lock_shared((*h)->root(), env.clock);
    // One space between words, none around; at most 80 characters.
    std::string title;
    {
      std::istringstream words(a.get("title").value_or(""));
      std::string w;
      while (words >> w) title += (title.empty() ? "" : " ") + w;
    }
    if (title.empty()) rename_refuse("topic_title_empty", "专题名不能为空");
    // The limit is checked by utf8_length and not by size(), because eighty Chinese characters
    // take 240 bytes.
    if (utf8_length(title) > 80) rename_refuse("topic_title_too_long", "专题名太长（最多 80 字）");
    library_path_inside(**h, folder);
    const fs::path index_file = folder / "_index.md";
    auto st = platform::stat_no_follow(index_file);
    // A missing _index.md and one that is not a regular file get the same refusal as a folder that
    // is no topic.
    if (!st || !st->regular) rename_refuse("not_topic", "这里不是专题文件夹（没有 _index.md）");
    const std::string before = platform::read_file(index_file);
    // No value means the title is already in place. A front matter that cannot be edited line by
    // line does not come back as a value either: it throws a refusal from inside.
    auto after = topic_title_set(before, title);
    if (after) {
      // Written beside, then put in place only when nobody changed the file
      // since it was read.
      const fs::path tmp = platform::temp_sibling(index_file);
      // Being in the same folder as the index, the temporary file can take its place by a rename
      // within one filesystem, so the new text never stands half written under the real name.
      platform::write_replace(tmp, *after);
      std::string now;
      try {
        now = platform::read_file(index_file);
      } catch (...) {
        // Compared with what was read before; unreadable now counts as changed.
      }
      if (now != before) {
        std::error_code ec;
        // Removed before refusing, because rename_refuse throws and the steps below would not run.
        // The error code is ignored so that a failed removal cannot hide the refusal.
        fs::remove(tmp, ec);
        rename_refuse("topic_changed", "专题的 _index.md 刚被别处改过，没有改名；请再试一次");
      }
      std::error_code ec;
      fs::rename(tmp, index_file, ec);
      if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw Error(fmt::format("{}：{}", index_file.string(), ec.message()));
      }
    }
    if (as_json)
      out << json{{"title", title}}.dump() << "\n";
    else
      out << "已改名：" << title << "\n";
    return 0;
  } catch (const Error& e) {
    // In JSON mode an Error is an answer: it is printed with a reason and a null title, and the
    // exit code stays 0, so callers must look at `error`. In text mode it goes on to the
    // dispatcher.
    if (!as_json) throw;
    // Refusals carry their own code; other errors, such as a failed rename on disk, get the
    // general "topic_rename_failed".
    const auto* r = e.find<TopicRenameRefusal>();
    out << json{{"error", e.message()},
                {"reason", r ? r->code : std::string("topic_rename_failed")},
                {"title", nullptr}}
               .dump()
        << "\n";
    return 0;
  }
}

// ---- export-topic --------------------------------------------------------

int library_export_topic(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const std::string to = a.get("to").value_or("");
  if (to == "docx" && a.has("style")) throw Error("Word 没有样式可选，去掉 --style 再导");
  const std::string dir_text = a.get("dir").value_or("");
  fs::path folder;
  try {
    folder = cli_path_arg(dir_text);
  } catch (...) {
    throw Error(fmt::format("认不出路径：{}", dir_text));
  }
  auto read = topic_note_read(folder);
  if (std::holds_alternative<NotTopic>(read))
    throw Error(fmt::format("这里不是专题文件夹（没有 _index.md）：{}", folder.string()));
  if (std::holds_alternative<TopicUnreadable>(read))
    throw Error(fmt::format("专题的 _index.md 无法读取：{}", folder.string()));
  const TopicNote& t = std::get<TopicNote>(read);
  // `library topic` merely warns about unreadable chapters, but an export missing one would look
  // complete, so it stops here and names the first.
  if (!t.unreadable.empty())
    throw Error(fmt::format("这一章无法读取：{}：{}", t.unreadable.front().string(), folder.string()));
  if (t.members.empty()) throw Error(fmt::format("这个专题还没有章节：{}", folder.string()));
  std::string intro;
  try {
    intro = platform::read_file(t.index);
  } catch (...) {
    throw Error(fmt::format("专题的 _index.md 无法读取：{}", folder.string()));
  }
  std::vector<exporting::MergeNote> parts;
  // The merged file gets a new front matter holding just title and subtitle; the one in _index.md
  // is cut off, and so are those of the chapters.
  std::string head = "---\ntitle: \"" + front_matter_quote(t.title) + "\"\n";
  if (t.subtitle) head += "subtitle: \"" + front_matter_quote(*t.subtitle) + "\"\n";
  head += "---\n\n";
  // Links must be made absolute because the merged text is written to a temporary folder, where
  // relative ones would lead nowhere. The introduction's links start from the topic folder, a
  // chapter's from the folder of its own file.
  parts.push_back({"", head + links_absolutize(items::front_matter_body(intro), folder)});
  for (const auto& m : t.members) {
    std::string text;
    try {
      text = platform::read_file(m.path);
    } catch (...) {
      throw Error(fmt::format("这一章无法读取：{}：{}", m.path.string(), folder.string()));
    }
    std::string body = links_absolutize(items::front_matter_body(text), m.path.parent_path());
    // A chapter without a heading of its own gets its title as one.
    std::string_view look = body;
    // Finds the first real text of the chapter without changing `body`. With "<div>x</div>", a
    // blank line and then "# A", the first round skips the HTML up to the blank line and the
    // second stops at "# A". Text starting with "<!-- " is not skipped and ends the search.
    while (true) {
      const size_t s = look.find_first_not_of(" \t\r\n");
      if (s == std::string_view::npos) break;
      look.remove_prefix(s);
      if (look.starts_with("<") && !look.starts_with("<!-- ")) {
        // An HTML block at the start is passed over when looking.
        const size_t end = look.find("\n\n");
        // With no blank line after it, the HTML runs to the end of the chapter; there is no
        // heading to find, so the title is added.
        if (end == std::string_view::npos) {
          look = {};
          break;
        }
        look.remove_prefix(end);
        continue;
      }
      break;
    }
    // A first line underlined with "=" or "-" is a heading as well, as in "Intro" followed by
    // "-----". Spaces and a carriage return are stripped from the underline before the test.
    const bool heading_first = look.starts_with("#") || [&] {
      const size_t nl = look.find('\n');
      if (nl == std::string_view::npos) return false;
      std::string_view next = look.substr(nl + 1);
      next = next.substr(0, next.find('\n'));
      while (!next.empty() && (next.back() == ' ' || next.back() == '\r')) next.remove_suffix(1);
      return !next.empty() && (next.find_first_not_of('=') == std::string_view::npos ||
                               next.find_first_not_of('-') == std::string_view::npos);
    }();
    // The title goes in before the headings are lowered, so it moves down with the rest: for a
    // chapter of level 3, "# Title" becomes "### Title".
    if (!heading_first) body = fmt::format("# {}\n\n{}", m.title, body);
    if (m.level > 1) body = headings_lower(body, m.level - 1);
    parts.push_back({m.rel, body});
  }
  const std::string merged = exporting::merge_markdown(parts, false);
  // The folder lasts as long as this object, so the export command must run, and finish, before
  // this function returns.
  platform::TempDir tmp;
  fs::path file;
  try {
    file = tmp.path() / export_file_name(t.title, "", "md");
  } catch (...) {
    throw Error("建不了临时目录");
  }
  try {
    platform::write_replace(file, merged);
  } catch (...) {
    throw Error("写不了合成的那份");
  }
  // The export is phrased as an ordinary command line, so the tool's own parser and checks apply
  // to it; "docx" gives the subcommand "md2docx".
  std::vector<std::string> line{env.program.empty() ? "varo" : env.program.string(), "tools", "md2" + to,
                                file.string()};
  if (auto s = a.get("style")) line.push_back("--style=" + *s);
  if (auto o = a.get("output")) line.insert(line.end(), {"-o", cli_path_arg(*o).string()});
  if (auto d = a.get("out_dir")) line.insert(line.end(), {"--out-dir", cli_path_arg(*d).string()});
  if (a.flag("replace")) line.push_back("--replace");
  if (a.flag("json") || cli.json_anywhere) line.push_back("--json");
  ParseOutcome parsed = parse_command_line(line);
  if (!parsed.cli) throw Error(parsed.err.empty() ? std::string("导出命令拼错了") : parsed.err);
  // Checked before dispatching, so that a line parsed as something other than a tools command
  // cannot run.
  if (!parsed.cli->command || parsed.cli->command->kind != CommandKind::Tools) throw Error("导出命令拼错了");
  // Without JSON there is nothing to rewrite, and the tool writes straight to the caller's
  // streams.
  if (!parsed.cli->json_anywhere && !parsed.cli->command->args.flag("json"))
    return dispatch(std::move(*parsed.cli), env);
  // The result lines name what was exported: the topic, not the merged file,
  // which is gone once the command ends.
  std::ostringstream lines;
  // A copy of the environment with only the output replaced: warnings and input still use the
  // caller's streams, while the result lines are held back until the command has ended.
  DispatchEnv inner = env;
  inner.out = &lines;
  const int code = dispatch(std::move(*parsed.cli), inner);
  std::ostream& out = env.out ? *env.out : std::cout;
  std::istringstream in(lines.str());
  for (std::string l; std::getline(in, l);) {
    // Parsed with exceptions off, so a line that is not JSON comes back as a discarded value,
    // fails the object test and is passed on as it was. The ordered type keeps the keys in place
    // when a line is written out again.
    auto v = nlohmann::ordered_json::parse(l, nullptr, false);
    if (v.is_object())
      if (auto i = v.find("input");
          i != v.end() && i->is_string() && i->get<std::string>() == file.string()) {
        *i = folder.string();
        l = v.dump();
      }
    out << l << "\n";
  }
  out.flush();
  return code;
}

}  // namespace

namespace {
// Decides which link targets get rewritten. "img/a.png" and "a.b/c.md" are relative; "/a.md",
// "#part" and "mailto:x" are not. The scan for a scheme stops at the slash in "a.b/c.md", so no
// colon is found there. A scheme has to begin with a letter, which leaves "2:1.png" relative.
bool is_relative_target(std::string_view t) {
  if (t.empty() || t.front() == '/' || t.front() == '#' || t.front() == '?') return false;
  // A scheme ("https:", "mailto:", "data:") makes an address.
  size_t i = 0;
  if (std::isalpha(static_cast<unsigned char>(t[0]))) {
    while (i < t.size() &&
           (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '+' || t[i] == '.' || t[i] == '-'))
      ++i;
    if (i < t.size() && t[i] == ':') return false;
  }
  return true;
}

// The query or fragment is cut off before the path is normalised and put back afterwards. From
// /lib/topics/t, "../img/a.png#x" becomes "/lib/topics/img/a.png#x".
std::string target_absolute(std::string_view target, const fs::path& folder) {
  const size_t cut = target.find_first_of("#?");
  std::string path(target.substr(0, cut));
  std::string tail(cut == std::string_view::npos ? std::string_view() : target.substr(cut));
  std::string abs = (folder / path).lexically_normal().generic_string() + tail;
  // A space or parenthesis would end a bare Markdown target too early, so such a path is put in
  // angle brackets.
  if (abs.find_first_of(" ()<>") != std::string::npos) return "<" + abs + ">";
  return abs;
}
}  // namespace

// Copies the text line by line and replaces only relative link targets; fenced code goes through
// unchanged. A line outside a fence is first tried as a reference definition and otherwise scanned
// for inline links.
std::string links_absolutize(std::string_view md, const fs::path& folder) {
  std::string out;
  out.reserve(md.size() + 64);
  bool fenced = false;
  std::string fence;
  size_t pos = 0;
  while (pos < md.size()) {
    size_t nl = md.find('\n', pos);
    // The view includes the newline, so copied lines keep their own endings, and a last line
    // without one stays that way.
    std::string_view line =
        md.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos + 1);
    pos = nl == std::string_view::npos ? md.size() : nl + 1;
    std::string_view trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      const std::string mark(trimmed.substr(0, 3));
      if (!fenced) {
        fenced = true;
        // The opening mark is remembered because only the same kind closes the block: "~~~" inside
        // a block opened with backticks is content.
        fence = mark;
      } else if (mark == fence) {
        fenced = false;
      }
      out += line;
      continue;
    }
    if (fenced) {
      out += line;
      continue;
    }
    // A reference definition: "[label]: target".
    if (trimmed.starts_with("[")) {
      const size_t close = trimmed.find("]:");
      // Another "[" before "]:" means this is not a plain label. When there is none, find gives
      // npos, which is larger than `close`, so the test passes.
      if (close != std::string_view::npos && trimmed.find('[', 1) > close) {
        const size_t lead = line.size() - trimmed.size();
        size_t s = close + 2;
        while (s < trimmed.size() && trimmed[s] == ' ') ++s;
        size_t e = s;
        while (e < trimmed.size() && trimmed[e] != ' ' && trimmed[e] != '\n' && trimmed[e] != '\r') ++e;
        std::string_view target = trimmed.substr(s, e - s);
        if (is_relative_target(target)) {
          // Copies the indentation, label and spaces as they stand. In "[a]: b.md" the target runs
          // from 5 to 9, and whatever follows it, such as a title, is kept.
          out += line.substr(0, lead + s);
          out += target_absolute(target, folder);
          out += trimmed.substr(e);
          continue;
        }
      }
    }
    // Inline links and pictures: "](target" up to a space or ")".
    size_t i = 0;
    bool in_code = false;
    while (i < line.size()) {
      // Between backticks "](" is ordinary text, so nothing there is taken for a link.
      if (line[i] == '`') in_code = !in_code;
      if (!in_code && line[i] == ']' && i + 1 < line.size() && line[i + 1] == '(') {
        out += "](";
        i += 2;
        size_t s = i;
        if (s < line.size() && line[s] == '<') {
          // Angle brackets allow spaces in a target. If no ">" follows on this line, the text is
          // read as a bare target below.
          const size_t e = line.find('>', s);
          if (e != std::string_view::npos) {
            std::string_view target = line.substr(s + 1, e - s - 1);
            // target_absolute adds brackets itself where the new path needs them, so they are put
            // back here only for targets left alone.
            out += is_relative_target(target) ? target_absolute(target, folder)
                                              : "<" + std::string(target) + ">";
            i = e + 1;
            continue;
          }
        }
        size_t e = s;
        int depth = 0;
        while (e < line.size() && line[e] != ' ' && line[e] != '\n' && line[e] != '\r') {
          if (line[e] == '(') ++depth;
          // Parentheses inside a target have to balance. In "](a_(b).md)" the first ")" closes the
          // inner pair, and only the last one, met at depth 0, ends the link.
          if (line[e] == ')' && depth-- == 0) break;
          ++e;
        }
        std::string_view target = line.substr(s, e - s);
        out += is_relative_target(target) ? target_absolute(target, folder) : std::string(target);
        // Resumes at the character that ended the target, so a closing ")" or a title is copied by
        // the ordinary path.
        i = e;
        continue;
      }
      out += line[i];
      ++i;
    }
  }
  return out;
}

// Moves each heading down by `depth` levels, with 6 as the lowest. Paragraph lines are held back
// in `para` until it is known whether an underline turns them into a heading; a depth of zero or
// less returns the text as it is.
std::string headings_lower(std::string_view md, int depth) {
  if (depth <= 0) return std::string(md);
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < md.size();) {
    size_t nl = md.find('\n', pos);
    lines.push_back(md.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos + 1));
    pos = nl == std::string_view::npos ? md.size() : nl + 1;
  }
  auto content = [](std::string_view l) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    return l;
  };
  std::string out;
  bool fenced = false;
  std::vector<std::string_view> para;  // lines of the paragraph a setext underline may close
  // Must run before any other line is written, or the waiting paragraph lines would come out after
  // it.
  auto flush = [&] {
    for (auto l : para) out += l;
    para.clear();
  };
  for (auto line : lines) {
    std::string_view c = content(line);
    std::string_view t = c.substr(std::min(c.find_first_not_of(' '), c.size()));
    // Four or more spaces make an indented code block in Markdown, so the fence and heading tests
    // below leave such lines alone.
    const size_t indent = c.size() - t.size();
    if (indent < 4 && (t.starts_with("```") || t.starts_with("~~~"))) {
      flush();
      fenced = !fenced;
      out += line;
      continue;
    }
    if (fenced) {
      out += line;
      continue;
    }
    if (indent < 4 && t.starts_with("#")) {
      size_t n = t.find_first_not_of('#');
      if (n == std::string_view::npos) n = t.size();
      // One to six marks followed by a space, a tab or the end of the line make a heading; "#tag"
      // and a run of seven stay text.
      if (n <= 6 && (n == t.size() || t[n] == ' ' || t[n] == '\t')) {
        flush();
        // Five marks lowered by two would be level 7, which Markdown lacks, so the result is held
        // at 6.
        const int level = std::min<int>(6, static_cast<int>(n) + depth);
        out += std::string(static_cast<size_t>(level), '#');
        out += t.substr(n);
        // Puts back the line's own ending, which content() had cut off.
        out += line.substr(c.size());
        continue;
      }
    }
    std::string_view u = t;
    while (!u.empty() && (u.back() == ' ' || u.back() == '\t')) u.remove_suffix(1);
    const bool underline_eq = !u.empty() && u.find_first_not_of('=') == std::string_view::npos;
    const bool underline_dash = !u.empty() && u.find_first_not_of('-') == std::string_view::npos;
    // An underline needs a paragraph above it; after a blank line "---" is a dividing rule and
    // must not become a heading.
    if (indent < 4 && !para.empty() && (underline_eq || underline_dash)) {
      std::string text;
      for (auto p : para) {
        std::string_view pc = content(p);
        pc = pc.substr(std::min(pc.find_first_not_of(' '), pc.size()));
        while (!pc.empty() && pc.back() == ' ') pc.remove_suffix(1);
        if (!text.empty()) text += ' ';
        text += pc;
      }
      para.clear();
      // Underlines exist only for levels 1 and 2, so a lowered heading is rewritten with "#"
      // marks. Lines "A" and "B" over "---", lowered by one, become "### A B", because a heading
      // of that form has to fit on one line.
      const int level = std::min(6, (underline_eq ? 1 : 2) + depth);
      out += std::string(static_cast<size_t>(level), '#') + " " + text + "\n";
      continue;
    }
    if (t.empty()) {
      flush();
      out += line;
      continue;
    }
    para.push_back(line);
  }
  // A paragraph that ends with the text has met no blank line and is still waiting here.
  flush();
  return out;
}

// Fingerprints the body alone, so a change in a material's front matter does not make its cards
// stale. Text that opens with "---" but has no readable front matter gives no digest, since where
// the body begins is then unknown.
std::optional<std::string> source_digest(std::string_view text) {
  // The three bytes of a UTF-8 byte order mark are skipped, so that they neither hide the front
  // matter nor change the digest.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string_view body = text;
  const size_t lead = text.find_first_not_of(" \t\r\n");
  if (lead != std::string_view::npos && text.substr(lead).starts_with("---")) {
    auto doc = items::front_matter_read(text.substr(lead));
    if (!doc.front_matter) return std::nullopt;
    body = items::front_matter_body(text.substr(lead));
  }
  std::string lf;
  lf.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    // Drops the carriage return of a CRLF pair, so a file saved with other line endings keeps its
    // digest; a lone one is kept.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    lf += body[i];
  }
  const std::string trimmed = trim(lf);
  // Keeps the first 16 of the 64 hex digits, the length library_card checks for.
  return "sha256:" + sha256_hex(trimmed).substr(0, 16);
}

// Changes one line and leaves the rest of the text byte for byte, which rewriting the whole YAML
// would not do. Possible edits are built as text and then judged by parsing each result. Returns
// nothing when the title is already right, and throws a refusal when no edit holds up.
std::optional<std::string> topic_title_set(std::string_view text, const std::string& title) {
  const char* unparsed = "专题的 _index.md 开头不是能读的 frontmatter";
  if (!is_valid_utf8(text)) rename_refuse("topic_index_unparsed", unparsed);
  auto split = items::front_matter_split(text);
  if (!split) rename_refuse("topic_index_unparsed", unparsed);
  const std::string_view yaml = split->first;
  auto before = items::yaml_parse_value(yaml);
  if (!before || !(before->is_object() || before->is_null())) rename_refuse("topic_index_unparsed", unparsed);
  // An empty front matter parses as null; as an empty object it can be handled like the rest and
  // gains its first key.
  if (before->is_null()) *before = nlohmann::ordered_json::object();
  if (auto it = before->find("title");
      it != before->end() && it->is_string() && it->get<std::string>() == title)
    return std::nullopt;
  // The line ending is needed only for an inserted line; a replaced one keeps the ending it had.
  const bool crlf = text.find("\r\n") != std::string_view::npos;
  const std::string eol = crlf ? "\r\n" : "\n";
  const std::string new_line = "title: \"" + front_matter_quote(title) + "\"";
  // The distance between the two pointers is the offset of the YAML, which works because the split
  // gives a view into `text` itself.
  const size_t yaml_at = static_cast<size_t>(yaml.data() - text.data());
  const bool has_title = before->contains("title");
  std::vector<std::string> candidates;
  if (!has_title) {
    std::string c(text.substr(0, yaml_at));
    c += new_line + eol;
    c += text.substr(yaml_at);
    candidates.push_back(std::move(c));
  } else {
    // Any line whose text before the first colon is the title key becomes a candidate, even an
    // indented one inside another value. That is deliberately loose, since the check below
    // decides.
    for (size_t pos = 0; pos < yaml.size();) {
      size_t nl = yaml.find('\n', pos);
      size_t end = nl == std::string_view::npos ? yaml.size() : nl;
      size_t content_end = end;
      if (content_end > pos && yaml[content_end - 1] == '\r') --content_end;
      std::string_view line = yaml.substr(pos, content_end - pos);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        const std::string key = trim(std::string(line.substr(0, colon)));
        if (key == "title" || key == "\"title\"" || key == "'title'") {
          std::string c(text.substr(0, yaml_at + pos));
          c += new_line;
          c += text.substr(yaml_at + content_end);
          candidates.push_back(std::move(c));
        }
      }
      pos = nl == std::string_view::npos ? yaml.size() : nl + 1;
    }
  }
  // The first candidate that sets the title and changes nothing else wins. If "book:" holds an
  // indented title above the real one, replacing that line takes the value away from "book", so
  // that candidate fails and the next is tried.
  for (const auto& c : candidates) {
    auto s = items::front_matter_split(c);
    if (!s) continue;
    auto after = items::yaml_parse_value(s->first);
    if (!after || !after->is_object()) continue;
    auto t = after->find("title");
    if (t == after->end() || !t->is_string() || t->get<std::string>() != title) continue;
    // The number of keys must stay the same, or grow by one when the title was inserted.
    if (after->size() != before->size() + (has_title ? 0 : 1)) continue;
    bool same = true;
    for (auto it = before->begin(); it != before->end() && same; ++it) {
      // The title is meant to differ; the other values must match, which also catches one that
      // refers to the old title line.
      if (it.key() == "title") continue;
      auto o = after->find(it.key());
      same = o != after->end() && *o == it.value();
    }
    if (same) return c;
  }
  rename_refuse("topic_title_complex",
                "专题的 _index.md 里名字的写法换一行改不对（多行、被别处引用等），请在编辑器里改");
}

void library_note_commands_install() {
  set_subcommand_handler(CommandKind::Library, "cards", library_cards);
  set_subcommand_handler(CommandKind::Library, "card", library_card);
  set_subcommand_handler(CommandKind::Library, "topics", library_topics);
  set_subcommand_handler(CommandKind::Library, "topic", library_topic);
  set_subcommand_handler(CommandKind::Library, "topic-rename", library_topic_rename);
  set_subcommand_handler(CommandKind::Library, "export-topic", library_export_topic);
}

}  // namespace varo::cli
