/*
 * Selects words from a saved hot-word list and words the messages that go with the selection. One
 * path is lenient: hotword_list_for_run gives no list on failure, and hotword_list_pick then ranks
 * and trims what was found. The other, saved_hotword_list_words, throws with a text for the user
 * and applies neither ranking nor the byte budget.
 */
#include "core/prefs/hotword_pick.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>
#include <set>

#include "core/error/error.h"
#include "core/prefs/hotword_store.h"
#include "core/prefs/pref_store.h"
#include "core/prefs/pref_text.h"

namespace varo::prefs {

namespace {

constexpr size_t kJoinedBytes = 8192;
const std::string kJoiner = "，";

}  // namespace

HotwordChoice hotword_choose(const std::vector<HotwordEntry>& entries) {
  // Holds pointers into entries, so sorting copies no words. For a repeated term the first entry
  // counts, with its own frequency, even if a later one is higher.
  std::vector<const HotwordEntry*> order;
  std::set<std::string> seen;
  for (const auto& e : entries)
    if (!e.term.empty() && char_count(e.term) <= kTermTranscribeChars && seen.insert(e.term).second)
      order.push_back(&e);
  std::stable_sort(order.begin(), order.end(),
                   [](const HotwordEntry* a, const HotwordEntry* b) { return a->frequency > b->frequency; });
  HotwordChoice c;
  c.considered = order.size();
  size_t joined = 0;
  for (const HotwordEntry* e : order) {
    const size_t more = e->term.size() + (c.words.empty() ? 0 : kJoiner.size());
    // Stops at the first word that does not fit instead of trying shorter ones, so the result is
    // always a prefix of the ranking. The joiner takes 3 bytes in UTF-8: words of 3 and 6 bytes
    // need 12 in all.
    if (joined + more > kJoinedBytes) break;
    joined += more;
    c.words.push_back(e->term);
  }
  return c;
}

std::optional<HotwordLibrary> hotword_list_for_run(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string wanted = trim_unicode(*name);
  try {
    PrefStore store = prefs_store_open();
    auto found = pref_find(store, PrefKind::Hotwords, wanted);
    if (!found) return std::nullopt;
    HotwordLibrary t = hotwords_open(store.hotwords(), found->slug);
    // A list holding only overlong words is still returned, so that hotword_list_pick can tell the
    // user about it.
    if (t.entries.empty()) return std::nullopt;
    return t;
  } catch (const Error&) {
    return std::nullopt;  // no profile, no table: the run goes without hot words
  }
}

std::vector<std::string> saved_hotword_list_words(const std::string& name, std::ostream& err) {
  std::optional<HotwordLibrary> list;
  // Filled while the store is open but thrown after the try block; thrown inside, it would be
  // caught below and reported as unreadable preferences.
  std::string missing;
  try {
    PrefStore store = prefs_store_open();
    auto found = pref_find(store, PrefKind::Hotwords, name);
    if (found)
      list = hotwords_open(store.hotwords(), found->slug);
    else
      missing = pref_not_found_text(store, PrefKind::Hotwords, name);
  } catch (const Error& e) {
    err << "\x1b[33m⚠\x1b[0m 读不了本机偏好，这次先当没有：" << e.what() << "\n";
    throw Error(fmt::format("没找到本机热词表「{}」（本机偏好读不了，见上一行）", trim_unicode(name)));
  }
  if (!list) throw Error(missing);
  std::vector<std::string> words;
  for (const auto& e : list->entries)
    if (!e.term.empty() && char_count(e.term) <= kTermTranscribeChars) words.push_back(e.term);
  // Must come before the check on words, which is also empty for an empty list and would blame the
  // length.
  if (list->entries.empty())
    throw Error(
        fmt::format("本机热词表「{}」里一个词都没有（每行一词，`# ` 开头为注释）；用 `varo prefs set "
                    "hotwords {} --file <文件>` 换内容",
                    list->name, list->slug));
  if (words.empty())
    throw Error(fmt::format("本机热词表「{}」里的词都超过 {} 个字，本地转录带不上；加几个短一些的词再试",
                            list->name, kTermTranscribeChars));
  return words;
}

HotwordRunChoice hotword_list_pick(const HotwordLibrary& list) {
  HotwordChoice c = hotword_choose(list.entries);
  HotwordRunChoice out;
  out.list = list.name;
  // considered leaves out overlong and repeated words, so a difference here comes from the byte
  // budget alone. With only overlong words both numbers are 0 and the next branch applies.
  if (c.words.size() < c.considered)
    out.notice = fmt::format("热词表「{}」共 {} 个词，这次带上频次最高的 {} 个", list.name, c.considered,
                             c.words.size());
  else if (c.words.empty() && !list.entries.empty())
    out.notice =
        fmt::format("热词表「{}」里的词都超过 {} 个字，这次不带热词", list.name, kTermTranscribeChars);
  out.words = std::move(c.words);
  return out;
}

std::optional<std::string> hotword_retry_hint(const HotwordRunChoice& choice) {
  if (choice.words.empty()) return std::nullopt;
  return fmt::format("这次带了热词表「{}」，可以把它改成「不用」再试。", choice.list);
}

}  // namespace varo::prefs
