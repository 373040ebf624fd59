/*
 * Turns the address of a book list into the book addresses to import. list_expand reads the list,
 * marks what the library holds, shows the result, then picks entries from the `--select` text or,
 * by default, takes the unmarked ones and may ask on the terminal. Messages for people go to the
 * error stream, so the output stream carries JSON alone. Positions are 1-based everywhere the user
 * sees them, while entries and marks are indexed by position - 1.
 */
#include "core/listpage/expand.h"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <istream>
#include <ostream>
#include <set>

#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/library/index/db.h"
#include "core/library/index/lookups.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/paths/paths.h"
#include "core/text/utf8.h"

namespace varo::listpage {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNothingImported = "；什么都没导入";

// Tokens of a selection: separated by ",", "，", "、" and blanks.
std::vector<std::string> selection_tokens(std::string text) {
  // Full-width separators become "," first, so the loop below can split byte by byte without
  // decoding UTF-8.
  for (std::string_view sep : {"，", "、"})
    for (size_t p; (p = text.find(sep)) != std::string::npos;) text.replace(p, sep.size(), ",");
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ',' || c == ' ') {
      // Empty pieces are dropped, so doubled or trailing separators do no harm: "1，, 3" gives "1"
      // and "3".
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::optional<uint64_t> unsigned_number(std::string_view s) {
  // Nineteen digits always fit in 64 bits, while twenty may not; the limit keeps stoull from
  // throwing.
  if (s.empty() || s.size() > 19 || !items::is_ascii_digits(s)) return std::nullopt;
  return std::stoull(std::string(s));
}

std::string pad2(size_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? std::string(2 - s.size(), ' ') + s : s;
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

// Unknown title, total and stop reason are written as null, so the keys are the same for every
// list. `marks` must hold one value per entry.
nlohmann::json list_json(const std::string& address, const ExpandedList& list,
                         const std::vector<bool>& marks) {
  nlohmann::json entries = nlohmann::json::array();
  for (size_t i = 0; i < list.entries.size(); ++i)
    entries.push_back(
        {{"url", list.entries[i].url}, {"title", list.entries[i].title}, {"in_library", marks[i]}});
  nlohmann::json j;
  j["type"] = "expand";
  j["list"] = address;
  j["title"] = list.title ? nlohmann::json(*list.title) : nlohmann::json(nullptr);
  j["total"] = list.total ? nlohmann::json(*list.total) : nlohmann::json(nullptr);
  j["entries"] = std::move(entries);
  j["skipped_other"] = list.skipped_other;
  j["truncated"] = list.truncated;
  j["stopped"] = list.stopped ? nlohmann::json{{"page", list.stopped->page}, {"reason", list.stopped->reason}}
                              : nlohmann::json(nullptr);
  return j;
}

void print_list(std::ostream& err, const ExpandedList& list, const std::vector<bool>& marks,
                uint32_t max_entries) {
  // Titles and reasons come from the list site: blanked before they reach the terminal.
  const std::string title = control_chars_blanked(list.title.value_or("这个列表"));
  if (list.total)
    err << "《" << title << "》共 " << *list.total << " 条，读出 " << list.entries.size() << " 本书：\n";
  else
    err << "《" << title << "》读出 " << list.entries.size() << " 本书：\n";
  // The numbers shown here are the positions that selection_parse accepts.
  for (size_t i = 0; i < list.entries.size(); ++i)
    err << "  " << pad2(i + 1) << ". " << control_chars_blanked(list.entries[i].title)
        << (marks[i] ? "  （已在库里）" : "") << "\n";
  if (list.skipped_other > 0) err << "另有 " << list.skipped_other << " 条不是图书，不导入。\n";
  if (list.truncated)
    err << "列表后面还有，这次只读了前 " << max_entries << " 本（一次最多 " << kListMaxEntries << " 本）。\n";
  if (list.stopped)
    err << "读到第 " << list.stopped->page << " 页时" << control_chars_blanked(list.stopped->reason)
        << "，停在这里，后面的没读。稍后可以再试。\n";
}

}  // namespace

// Failures are logged and never thrown, so a broken index costs the marks but not the import.
// Opening and syncing have to succeed before the query runs.
std::vector<bool> library_marks(const ExpandedList& list, const fs::path& root, const ListSite& site) {
  std::vector<bool> marks(list.entries.size(), false);
  std::optional<library::IndexHandle> index;
  try {
    index.emplace(library::index_open(root, cache_dir()));
  } catch (const std::exception& e) {
    spdlog::warn("展开列表时打不开库的索引（{}），按都不在库里处理", std::string(e.what()));
    return marks;
  }
  try {
    library::index_sync_retrying(*index);
  } catch (const std::exception& e) {
    spdlog::warn("展开列表时库的索引没对上账（{}），按都不在库里处理", std::string(e.what()));
    return marks;
  }
  // Origins are brought to the book address form of the entries before they are compared, because
  // the lookup below is an exact string match.
  std::set<std::string> held;
  for (const char* scheme : {"https", "http"}) {
    const std::string prefix = std::string(scheme) + "://" + site.book_authority + "/subject/";
    // Each scheme has its own try, so a failed query for one keeps what the other found.
    try {
      for (const auto& origin : library::origins_with_prefix(index->db, prefix))
        if (auto book = douban_subject_url(origin, site)) held.insert(*book);
    } catch (const std::exception& e) {
      spdlog::warn("展开列表时查库里的来源网址没查成（{}）", std::string(e.what()));
    }
  }
  for (size_t i = 0; i < list.entries.size(); ++i) marks[i] = held.count(list.entries[i].url) > 0;
  return marks;
}

std::vector<size_t> selection_parse(const std::string& text, const ExpandedList& list, bool numbers,
                                    const ListSite& site, std::vector<std::string>* missing) {
  const size_t count = list.entries.size();
  const auto tokens = selection_tokens(text);
  // Only a `--select` text must name something; a prompt answer such as "," yields an empty
  // selection.
  if (numbers && tokens.empty())
    throw Error(std::string("--select 要写序号或详情页编号，如 1,3、2-5 或 1084336") + kNothingImported);
  // The set removes duplicates and sorts: "3,1-3" gives 1, 2, 3. list_expand relies on that order
  // for its binary search.
  std::set<size_t> chosen;
  for (const auto& token : tokens) {
    if (numbers) {
      // A plain number above kListMaxEntries is read as a detail number, such as 1084336; anything
      // up to it is a position. The number is turned into a book address and searched among the
      // entries.
      if (auto n = unsigned_number(token); n && *n > kListMaxEntries) {
        const std::string book = subject_url_of(std::to_string(*n), site);
        size_t i = 0;
        while (i < count && list.entries[i].url != book) ++i;
        if (i < count) {
          chosen.insert(i + 1);
        } else if (missing &&
                   std::find(missing->begin(), missing->end(), std::to_string(*n)) == missing->end()) {
          // Each absent number is reported once, and only if the caller passed a list for them.
          missing->push_back(std::to_string(*n));
        }
        continue;
      }
    }
    // "3-5" gives 3 and 5, and a token without a dash uses one number for both ends. An open range
    // like "3-" has an empty side and is refused. Blanks split tokens, so "3 - 5" fails on its
    // lone dash.
    const size_t dash = token.find('-');
    const auto first = unsigned_number(items::trim_ws(std::string_view(token).substr(0, dash)));
    const auto last = dash == std::string::npos
                          ? first
                          : unsigned_number(items::trim_ws(std::string_view(token).substr(dash + 1)));
    if (!first || !last) throw Error("认不出「" + token + "」：写序号，如 3,5 或 3-5" + kNothingImported);
    // Checked before the loop, which thus runs at most `count` times: with 10 entries, "8-12"
    // throws instead of being shortened.
    if (*first == 0 || *first > *last || *last > count)
      throw Error("序号「" + token + "」超出 1–" + std::to_string(count) + kNothingImported);
    for (uint64_t p = *first; p <= *last; ++p) chosen.insert(static_cast<size_t>(p));
  }
  return {chosen.begin(), chosen.end()};
}

std::optional<std::vector<std::string>> list_expand(const std::string& address, const ExpandOptions& options,
                                                    const ExpandIo& io) {
  const ListSite& site = io.read.site ? *io.read.site : list_site();
  std::ostream& err = *io.read.err;
  const ExpandedList list = list_read(address, options.max_entries, io.read);
  std::vector<bool> marks(list.entries.size(), false);
  if (options.library_root) marks = library_marks(list, *options.library_root, site);
  // Written and flushed before any choice is made, so a caller gets the list even when nothing is
  // imported afterwards.
  if (options.json) *io.out << list_json(address, list, marks).dump() << "\n" << std::flush;
  print_list(err, list, marks, options.max_entries);
  if (options.list_only) return std::nullopt;

  std::vector<size_t> chosen;
  if (options.select) {
    std::vector<std::string> missing;
    chosen = selection_parse(*options.select, list, true, site, &missing);
    if (!missing.empty())
      err << "列表里已经没有编号 " << joined(missing, "、") << " 的书（可能刚被移出列表），跳过。\n";
    // Books named explicitly are still skipped when the library holds them, unless a refresh is
    // asked for.
    if (!options.refresh) {
      const size_t before = chosen.size();
      std::erase_if(chosen, [&](size_t p) { return marks[p - 1]; });
      if (chosen.size() < before)
        err << "点名的里有 " << before - chosen.size()
            << " 本已在库里，跳过（要重新取、原地更新，加 --refresh）。\n";
    }
    if (chosen.empty()) {
      err << "点名的书都已在库里或已不在列表里，什么都没导入。\n";
      return std::nullopt;
    }
  } else {
    for (size_t i = 0; i < list.entries.size(); ++i)
      if (options.refresh || !marks[i]) chosen.push_back(i + 1);
    if (chosen.empty()) {
      err << (list.entries.empty() ? "列表里没有可导入的图书。"
                                   : "列出的书都已在库里，不用再导入（要重新取、原地更新，加 --refresh）。")
          << "\n";
      return std::nullopt;
    }
    // The question needs a terminal and neither `yes` nor `json`; otherwise all chosen books go
    // ahead without asking.
    if (io.stdin_terminal && !options.yes && !options.json) {
      std::vector<std::string> positions;
      for (size_t p : chosen) positions.push_back(std::to_string(p));
      err << "将导入 " << chosen.size() << " 本（序号 " << joined(positions, "、")
          << "）。回车确认；要去掉几本就输入它们的序号（如 3,5）；输入 n 取消：" << std::flush;
      std::string line;
      // Only a missing or broken stream is an error. End of input leaves the line empty, which
      // reads like a plain Enter.
      if (!io.in || (!std::getline(*io.in, line) && io.in->bad()))
        throw Error(std::string("读不了输入") + kNothingImported);
      const std::string answer(items::trim_ws(line));
      if (items::ascii_iequals(answer, "n") || items::ascii_iequals(answer, "no")) {
        err << "已取消，什么都没导入。\n";
        return std::nullopt;
      }
      if (!answer.empty()) {
        // The answer names books to leave out, by their position in the whole list. Detail numbers
        // are off here, so a large number is out of range and throws. Naming a book that was not
        // chosen changes nothing.
        const auto drop = selection_parse(answer, list, false, site, nullptr);
        std::erase_if(chosen, [&](size_t p) { return std::binary_search(drop.begin(), drop.end(), p); });
        if (chosen.empty()) {
          err << "一本都没选，什么都没导入。\n";
          return std::nullopt;
        }
      }
    }
  }

  err << "开始逐本导入 " << chosen.size() << " 本（一本一本取，同一网站间隔 5 秒）：\n";
  std::vector<std::string> urls;
  for (size_t p : chosen) {
    err << "  " << pad2(p) << ". " << control_chars_blanked(list.entries[p - 1].title) << "\n";
    urls.push_back(list.entries[p - 1].url);
  }
  // Never empty, since each branch above returns early when nothing is chosen; the addresses keep
  // the order of the list.
  return urls;
}

}  // namespace varo::listpage
