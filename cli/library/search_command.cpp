/*
 * Answers `kb search` from a library's index. kb_search picks the directory, opens the index,
 * normally syncs it with the files, runs the query, and then prints either one JSON object or a
 * short section per layer. Results go to the output stream and warnings to the error stream, so
 * the JSON can be parsed even when some files are unreadable. snippet_plain turns the marked-up
 * previews into terminal text for the human form, while the JSON form passes them on unchanged.
 */
#include "cli/library/search_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands/tasks_command.h"
#include "cli/dispatch/dispatch.h"
#include "cli/library/list_command.h"
#include "cli/library/path_args.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/knowledge/search_layer.h"
#include "core/library/index/search.h"
#include "core/library/index/status.h"
#include "core/library/index/sync.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varo::library;

// Hits per layer never exceed this, whatever was asked.
constexpr uint64_t kMaxHits = 20;
// Display width to which titles and previews are cut; file paths are printed whole.
constexpr size_t kColumns = 72;

const char* kBold = "\033[1m";
const char* kDim = "\033[2m";
const char* kReset = "\033[0m";

// The grammar has checked the value already.
SearchLayer layer_of(const std::string& v) {
  // The result holds either an error text or the layer, so the text has to be ruled out before the
  // layer is taken.
  auto parsed = knowledge::search_layer_parse(v);
  if (auto* message = std::get_if<std::string>(&parsed)) throw Error(*message);
  return std::get<SearchLayer>(parsed);
}

// Accepts plain digits only, so a sign, a space or an empty value is refused. At 19 digits the
// largest value is below 2^64, which has 20, so stoull cannot overflow. Zero is allowed.
uint64_t limit_of(const std::string& v) {
  if (v.empty() || v.size() > 19 ||
      !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw Error(fmt::format("--limit 要写一个不小于 0 的整数：{}", v));
  return std::stoull(v);
}

// Absent optional values are written as null rather than left out, so every item has the same
// members.
json item_json(const ItemHit& h) {
  return {{"layer", "item"},
          {"id", h.id},
          {"title", h.title},
          {"preview", h.preview},
          {"score", h.score},
          {"sourceType", h.source_type},
          {"charCount", h.char_count},
          {"bodyChars", h.body_chars ? json(*h.body_chars) : json(nullptr)},
          {"createdAt", h.created_at},
          {"path", h.path},
          {"section", h.section ? json(*h.section) : json(nullptr)},
          {"file", h.file.string()}};
}

json card_json(const CardHit& h) {
  return {{"layer", "card"},  {"id", h.id},     {"title", h.title},        {"preview", h.preview},
          {"score", h.score}, {"kind", h.kind}, {"docCount", h.doc_count}, {"file", h.file.string()}};
}

json chapter_json(const ChapterHit& h) {
  return {{"layer", "chapter"},
          {"id", h.id},
          {"title", h.title},
          {"preview", h.preview},
          {"score", h.score},
          {"bookId", h.book_id},
          {"bookTitle", h.book_title},
          {"chapterPath", h.chapter_path},
          {"bookDocCount", h.book_doc_count},
          {"file", h.file.string()},
          {"book", h.book.string()}};
}

// A lambda does not deduce Hit through std::function, so callers name the type. total counts all
// matches and can exceed the hits shown.
template <typename Hit>
void section_print(std::ostream& out, const char* label, uint64_t total, const std::vector<Hit>& hits,
                   const std::function<std::string(const Hit&)>& line) {
  // No hits means no heading either, even if total is above zero.
  if (hits.empty()) return;
  out << "\n" << kBold << label << kReset << " " << kDim << "（共 " << total << " 条）" << kReset << "\n";
  for (const auto& h : hits) {
    out << "  " << truncate_display(line(h), kColumns) << "\n";
    // Only the first preview is shown, with its tags removed before the width is measured.
    if (!h.preview.empty())
      out << "    " << kDim << truncate_display(snippet_plain(h.preview.front()), kColumns) << kReset << "\n";
    out << "    " << kDim << h.file.string() << kReset << "\n";
  }
}

int kb_search(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const std::string query = a.get("query").value_or("");
  const SearchLayer layer = layer_of(a.get("layer").value_or("all"));
  // Asking for 50 gives 20. The cap also keeps the later cast to a signed type lossless.
  const uint64_t limit = std::min(limit_of(a.get("limit").value_or("8")), kMaxHits);
  fs::path dir;
  // An explicit --vault wins over the active library.
  if (auto vault = a.get("vault")) {
    dir = cli_path_arg(*vault);
  } else if (auto active = active_library_dir()) {
    dir = *active;
  } else {
    throw Error("还没有当前库：先登录，或用 --vault 指定库目录");
  }
  IndexHandle h = index_open(dir);
  const bool temporary = index_status(h).state == "temporary";
  if (temporary)
    err << "⚠️  这次用临时索引（不保存，下次重新扫）："
        << index_status(h).problem.value_or("") << "\n";
  // --cached skips the sync, but not for a temporary index: that one is not kept between runs, so
  // it has to be filled before it can answer.
  if (!a.flag("cached") || temporary) {
    // Unreadable places only cause warnings; the search goes on with what could be indexed.
    const auto sync = index_sync_retrying(h);
    for (const auto& p : sync.unreadable_docs)
      err << "⚠️  读不出这里，其中的文档没有列进来：" << p << "\n";
    for (const auto& p : sync.unreadable_notes)
      err << "⚠️  读不出这里，其中的卡片与专题没有列进来：" << p << "\n";
  }
  const SearchResult r = index_search_tx(h, query, layer, static_cast<int64_t>(limit));
  for (const auto& p : r.unreadable) err << "⚠️  读不出这份，没有预览：" << p.string() << "\n";
  if (cli.json_anywhere || a.flag("json")) {
    json items = json::array(), cards = json::array(), chapters = json::array();
    for (const auto& x : r.items) items.push_back(item_json(x));
    for (const auto& x : r.cards) cards.push_back(card_json(x));
    for (const auto& x : r.chapters) chapters.push_back(chapter_json(x));
    // The parsed terms and the index status go through text and back, which rebuilds them as this
    // json type, whose keys print in sorted order.
    json o{{"query", query},
           {"parsed", json::parse(parsed_terms_json(query).dump())},
           {"results",
            {{"items", std::move(items)}, {"cards", std::move(cards)}, {"chapters", std::move(chapters)}}},
           {"total", r.total},
           {"totals", {{"items", r.total_items}, {"cards", r.total_cards}, {"chapters", r.total_chapters}}},
           {"index", json::parse(index_status_json(index_status(h)).dump())}};
    out << o.dump() << "\n";
    return 0;
  }
  // A query without terms gets the wording that nothing exists, and one with terms the wording
  // that nothing was found.
  if (r.total == 0) {
    out << "没有" << (r.terms.empty() ? "" : "搜到") << "素材、卡片或专题\n";
    return 0;
  }
  section_print<ItemHit>(out, "素材", r.total_items, r.items, [](const ItemHit& x) { return x.path; });
  section_print<CardHit>(out, "卡片", r.total_cards, r.cards, [](const CardHit& x) { return x.title; });
  section_print<ChapterHit>(out, "专题", r.total_chapters, r.chapters,
                            [](const ChapterHit& x) { return x.chapter_path; });
  return 0;
}

// Builds a new string in one pass and never rescans what it inserted, so "&amp;amp;" becomes
// "&amp;" and not "&". from must not be empty, or the position would never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (size_t p; (p = s.find(from, at)) != std::string::npos; at = p + from.size()) {
    out.append(s, at, p - at);
    out.append(to);
  }
  out.append(s, at, std::string::npos);
  s = std::move(out);
}

}  // namespace

std::string snippet_plain(const std::string& html) {
  std::string s;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      // A "<" with no ">" after it is ordinary text, as in "1 < 2". With one, everything between
      // the two is dropped.
      const size_t close = html.find('>', i);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    s += html[i];
  }
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&#39;", "'");
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  // Done earlier, this would turn "&amp;lt;" into "&lt;" and the later pass into "<", although the
  // text had spelled out the entity.
  replace_all(s, "&amp;", "&");
  return s;
}

void kb_search_install() { set_subcommand_handler(CommandKind::Kb, "search", kb_search); }

}  // namespace varo::cli
