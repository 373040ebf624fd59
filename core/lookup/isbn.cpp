/*
 * Finds a book for an ISBN, first in the on-disk cache and then by asking several catalogues at
 * once and scoring what they return. lookup_isbn runs the sources in threads of their own; their
 * outcomes meet in a list guarded by a mutex, and book_completeness decides which one is kept and
 * when waiting can stop. book_cacheable then decides whether the winner is saved, and
 * isbn_cache_read applies the same test on the way back in. The extra source for East Asian ISBNs
 * is process-wide state behind a separate mutex.
 */
#include "core/lookup/isbn.h"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/items/names_dates.h"
#include "core/items/normalize.h"
#include "core/items/text_util.h"
#include "core/lookup/mods.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo::lookup {
namespace {

using nlohmann::json;

constexpr int64_t kCacheMaxAge = 2'592'000;  // 30 days

// Guards douban_source(), which the setter and running lookups may touch from different threads.
std::mutex& douban_mu() {
  static std::mutex mu;
  return mu;
}
IsbnSource& douban_source() {
  static IsbnSource s;
  return s;
}

// pugixml does not resolve namespaces, so the prefix is cut by hand: "zs:numberOfRecords" gives
// "numberOfRecords". The view points into the document and must not outlive it.
std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node find_first(const pugi::xml_node& root, std::string_view name) {
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (local_name(n) == name) return n;
    if (auto found = find_first(n, name)) return found;
  }
  return {};
}

std::string text_of(const pugi::xml_node& n) {
  std::string out;
  for (auto d : n.select_nodes(".//text()")) out += d.node().value();
  return std::string(items::trim_ws(out));
}

// Takes the first group of four digits with no digit on either side. "March 12, 2004" gives 2004,
// while "19985" gives nothing: at offset 0 the next character is a digit, at offset 1 the previous
// one is.
std::optional<int> first_year(std::string_view s) {
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    bool four = true;
    for (size_t k = 0; k < 4; ++k) four = four && s[i + k] >= '0' && s[i + k] <= '9';
    bool before = i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9';
    bool after = i + 4 < s.size() && s[i + 4] >= '0' && s[i + 4] <= '9';
    if (four && !before && !after) return std::stoi(std::string(s.substr(i, 4)));
  }
  return std::nullopt;
}

json year_date(int year) { return json{{"date-parts", json::array({json::array({year})})}}; }

LookupResult book_result(const std::string& via, json csl, const std::string& isbn) {
  csl["ISBN"] = isbn;
  return {"book", via, std::make_shared<const json>(std::move(csl)),
          std::make_shared<const json>(json{{"isbn", json::array({isbn})}})};
}

bool is_cjk_title_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2FA1F) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0x3005 && c <= 0x3007);
}

std::optional<std::string> first_name_of(const json& list) {
  if (!list.is_array()) return std::nullopt;
  for (const auto& e : list)
    if (e.is_object() && e.contains("name") && e["name"].is_string()) return e["name"].get<std::string>();
  return std::nullopt;
}

std::optional<LookupResult> cache_read(const LookupClient& client, const std::string& isbn, int64_t now) {
  if (!client.isbn_cache) return std::nullopt;
  return isbn_cache_read(*client.isbn_cache, isbn, now);
}

// client.isbn_cache must be set, since it is dereferenced here. A write that throws is only
// logged, because the lookup already has its answer.
void cache_write(const LookupClient& client, const std::string& isbn, const LookupResult& r, int64_t now) {
  json v = {{"via", r.via}, {"csl", *r.csl}, {"ids", *r.ids}, {"fetched", now}};
  auto path = isbn_cache_path(*client.isbn_cache, isbn);
  if (!path) return;
  try {
    std::filesystem::create_directories(*client.isbn_cache);
    platform::write_replace(*path, v.dump());
  } catch (const std::exception& e) {
    spdlog::warn("书目缓存没写进去（{}）：{}", e.what(), isbn);
  }
}

}  // namespace

std::optional<std::filesystem::path> isbn_cache_path(const std::filesystem::path& folder,
                                                     const std::string& isbn) {
  // all_of is true for an empty string, so emptiness needs its own test; otherwise the file name
  // would be just ".json".
  if (isbn.empty() || !std::all_of(isbn.begin(), isbn.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return folder / (isbn + ".json");
}

std::optional<LookupResult> isbn_cache_read(const std::filesystem::path& folder, const std::string& isbn,
                                            int64_t now) {
  auto path = isbn_cache_path(folder, isbn);
  if (!path) return std::nullopt;
  std::string text;
  try {
    text = platform::read_file(*path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  json v = json::parse(text, nullptr, false);
  if (!v.is_object() || !v.contains("fetched") || !v["fetched"].is_number_integer()) return std::nullopt;
  // A timestamp ahead of `now` counts as age 0. An age of exactly 2,592,000 seconds still passes;
  // one second more does not.
  int64_t age = std::max<int64_t>(0, now - v["fetched"].get<int64_t>());
  if (age > kCacheMaxAge) return std::nullopt;
  if (!v.contains("csl") || !v["csl"].is_object() || !v.contains("via") || !v["via"].is_string())
    return std::nullopt;
  std::string via = v["via"];
  if (via != "openlibrary" && via != "loc" && via != "douban") return std::nullopt;
  json ids = v.contains("ids") && v["ids"].is_object() ? v["ids"] : json::object();
  LookupResult r{"book", via, std::make_shared<const json>(v["csl"]), std::make_shared<const json>(ids)};
  // The rule for writing is applied again, so a file that lacks, say, an issued date counts as no
  // entry and the sources are asked.
  if (!book_cacheable(r, isbn)) return std::nullopt;
  return r;
}

void isbn_set_douban_source(IsbnSource source) {
  std::lock_guard lock(douban_mu());
  douban_source() = std::move(source);
}

bool isbn_is_cjk(const std::string& isbn) {
  for (const char* p : {"9787", "9784", "97889", "97911", "978957", "978986", "978962", "978988"})
    if (isbn.starts_with(p)) return true;
  return false;
}

// The starting 1 stands for the title, which both catalogue sources require before they return a
// book; author, publisher and issued add one each. An East Asian book with a pure ASCII title
// loses a point, as the title is taken for a romanised one, unless the record came via "douban".
// With all fields and the title "Hong lou meng" from "loc" that gives 1 + 3 - 1 = 3, too little to
// end the race early or to be cached.
int book_completeness(const LookupResult& r) {
  const json& csl = *r.csl;
  auto present = [&](const char* k) { return csl.contains(k) && !csl[k].is_null(); };
  int score = 1;
  for (const char* k : {"author", "publisher", "issued"}) score += present(k);
  bool cjk_book = false;
  if (csl.contains("language") && csl["language"].is_string()) {
    std::string lang = csl["language"];
    std::string head = items::ascii_lower(lang.substr(0, lang.find('-')));
    cjk_book = head == "zh" || head == "ja" || head == "ko";
  }
  if (csl.contains("ISBN") && csl["ISBN"].is_string() && isbn_is_cjk(csl["ISBN"])) cjk_book = true;
  if (cjk_book && r.via != "douban" && csl.contains("title") && csl["title"].is_string()) {
    const std::string& t = csl["title"].get_ref<const std::string&>();
    if (std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) --score;
  }
  return score;
}

// For an East Asian ISBN a full score is not enough: a 4 from "openlibrary" can be returned to the
// caller but is not saved, so the next lookup asks the sources again.
bool book_cacheable(const LookupResult& r, const std::string& isbn) {
  return book_completeness(r) == 4 && (!isbn_is_cjk(isbn) || r.via == "douban");
}

IdentifierOutcome isbn_from_loc(const LookupClient& client, const std::string& isbn) {
  LookupRequest req;
  req.url = client.bases.loc_sru +
            "?version=1.1&operation=searchRetrieve&maximumRecords=1&recordSchema=mods&query=" +
            query_encode("bath.isbn=" + isbn);
  req.accept = "application/xml";
  req.timeout = client.catalogue_timeout;
  LookupOutcome got = lookup_fetch(client, req);
  auto* a = std::get_if<LookupAnswer>(&got);
  if (!a) return std::get<LookupFailure>(got);
  // No record can mean an empty result or an unreadable one. Only a well-formed answer that states
  // a count of 0 becomes NotFound; the rest is Unavailable, so a broken reply is not reported as a
  // missing book.
  const auto record = mods_record_read(a->body);
  if (!record) {
    pugi::xml_document doc;
    if (!doc.load_buffer(a->body.data(), a->body.size())) return LookupFailure::Unavailable;
    pugi::xml_node n = find_first(doc, "numberOfRecords");
    return n && text_of(n) == "0" ? LookupFailure::NotFound : LookupFailure::Unavailable;
  }
  json csl = json::object();
  csl["title"] = record->title;
  json authors = json::array();
  for (const auto& c : record->creators) {
    // Corporate names go in whole, since they have no family and given parts. A personal name that
    // cannot be parsed is left out.
    if (c.corporate)
      authors.push_back(json{{"literal", c.name}});
    else if (auto person = items::person_name_parse(c.name))
      authors.push_back(*person);
  }
  if (!authors.empty()) csl["author"] = authors;
  if (record->publisher) csl["publisher"] = *record->publisher;
  if (record->place) csl["publisher-place"] = *record->place;
  if (record->year) csl["issued"] = year_date(*record->year);
  if (record->language)
    if (auto tag = items::language_tag_normalize(*record->language)) csl["language"] = *tag;
  return book_result("loc", std::move(csl), isbn);
}

IdentifierOutcome isbn_from_openlibrary(const LookupClient& client, const std::string& isbn) {
  LookupRequest req;
  req.url = client.bases.openlibrary + "/api/books?bibkeys=" + query_encode("ISBN:" + isbn) +
            "&format=json&jscmd=data";
  req.handle = FetchHandle::Academic;
  req.accept = "application/json";
  req.timeout = client.catalogue_timeout;
  LookupOutcome got = lookup_fetch(client, req);
  auto* a = std::get_if<LookupAnswer>(&got);
  if (!a) return std::get<LookupFailure>(got);
  if (!json_content_type(a->content_type)) return LookupFailure::NotFound;
  json v = json::parse(a->body, nullptr, false);
  std::string key = "ISBN:" + isbn;
  if (!v.is_object() || !v.contains(key) || !v[key].is_object()) return LookupFailure::NotFound;
  const json& book = v[key];
  if (!book.contains("title") || !book["title"].is_string()) return LookupFailure::NotFound;
  json csl = json::object();
  std::string title = book["title"];
  if (book.contains("subtitle") && book["subtitle"].is_string()) {
    std::u32string chars;
    for (char32_t c : items::utf8_decode(title)) chars.push_back(c);
    // Judged by the last character of the title before the subtitle is added: "红楼梦" takes the
    // full-width colon, "Dune" takes ": ".
    bool cjk = !chars.empty() && is_cjk_title_char(chars.back());
    title += (cjk ? "：" : ": ") + book["subtitle"].get<std::string>();
  }
  csl["title"] = title;
  json authors = json::array();
  if (book.contains("authors") && book["authors"].is_array())
    for (const auto& au : book["authors"])
      if (au.is_object() && au.contains("name") && au["name"].is_string())
        if (auto n = items::person_name_parse(au["name"].get<std::string>())) authors.push_back(*n);
  if (!authors.empty()) csl["author"] = authors;
  if (auto p = first_name_of(book.value("publishers", json()))) csl["publisher"] = *p;
  if (auto p = first_name_of(book.value("publish_places", json()))) csl["publisher-place"] = *p;
  if (book.contains("publish_date") && book["publish_date"].is_string())
    if (auto y = first_year(book["publish_date"].get<std::string>())) csl["issued"] = year_date(*y);
  if (book.contains("number_of_pages") && book["number_of_pages"].is_number_integer() &&
      book["number_of_pages"].get<int64_t>() >= 0)
    csl["number-of-pages"] = std::to_string(book["number_of_pages"].get<int64_t>());
  if (book.contains("url") && book["url"].is_string()) csl["URL"] = book["url"];
  return book_result("openlibrary", std::move(csl), isbn);
}

IdentifierOutcome lookup_isbn(const LookupClient& client, const std::string& isbn) {
  platform::Clock& clock = client.clock ? *client.clock : platform::system_clock();
  auto now_seconds = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  };
  if (auto cached = cache_read(client, isbn, now_seconds())) return *cached;

  IsbnSource douban;
  // Copied under the lock, so a later isbn_set_douban_source does not affect this lookup. For
  // other ISBNs the copy stays empty and tests false.
  if (isbn_is_cjk(isbn)) {
    std::lock_guard lock(douban_mu());
    douban = douban_source();
  }
  struct Race {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<bool, IdentifierOutcome>> finished;  // (is douban, outcome)
  };
  auto race = std::make_shared<Race>();
  std::vector<std::jthread> sources;
  auto start = [&](IsbnSource fn, bool is_douban) {
    // The shared pointer and the captures by value mean that a thread relies on no local variable
    // of this function.
    sources.emplace_back([race, fn, is_douban, client, isbn] {
      IdentifierOutcome o = fn(client, isbn);
      std::lock_guard lock(race->mu);
      race->finished.emplace_back(is_douban, std::move(o));
      race->cv.notify_all();
    });
  };
  start(isbn_from_openlibrary, false);
  start(isbn_from_loc, false);
  if (douban) start(douban, true);
  const size_t total = sources.size();

  // Deadlines of a race are real time: the sources are real requests.
  auto deadline = std::chrono::steady_clock::now() + client.isbn_race;
  std::optional<std::chrono::steady_clock::time_point> grace;
  std::optional<LookupResult> best;
  std::vector<LookupFailure> failures;
  bool douban_done = false;
  std::optional<LookupFailure> douban_failure;
  size_t seen = 0;
  bool grace_over = false;
  std::unique_lock lock(race->mu);
  for (;;) {
    // Outcomes may arrive before this thread holds the lock, so the list is drained before each
    // wait and an earlier notification is no loss.
    while (seen < race->finished.size()) {
      auto& [is_douban, outcome] = race->finished[seen++];
      if (auto* r = std::get_if<LookupResult>(&outcome)) {
        int score = book_completeness(*r);
        if (!best || score > book_completeness(*best) ||
            (score == book_completeness(*best) && r->via == "douban"))
          best = *r;
      } else {
        failures.push_back(std::get<LookupFailure>(outcome));
        if (is_douban) douban_failure = std::get<LookupFailure>(outcome);
      }
      if (is_douban) douban_done = true;
    }
    if (seen == total) break;
    // A full score ends the race at once, except while the East Asian source is still pending and
    // its grace time has not run out.
    bool waiting_for_douban = douban && !douban_done && !grace_over;
    if (!waiting_for_douban && best && book_completeness(*best) == 4) break;
    // The grace time starts once, with the first usable answer, and is capped by the deadline.
    // With a race of 10 s and a grace of 2 s, an answer at 3 s sets the limit to 5 s, one at 9 s
    // leaves it at 10 s.
    if (waiting_for_douban && best && !grace) grace = std::chrono::steady_clock::now() + client.douban_grace;
    auto until = waiting_for_douban && grace ? std::min(*grace, deadline) : deadline;
    // A timeout can coincide with a new outcome, so the size is checked too and that outcome is
    // read first. When only the grace time has expired the loop goes on: a best score of 4 now
    // ends it, a weaker one waits for the rest until the deadline.
    if (race->cv.wait_until(lock, until) == std::cv_status::timeout && seen == race->finished.size()) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      grace_over = true;
    }
  }
  // Unlocked before the cache write so that late sources can store their outcome and finish
  // without waiting for the disk.
  lock.unlock();
  // Sources still running end by their own request time-out (joined when
  // `sources` goes); their answers are not used.
  if (best) {
    if (client.isbn_cache && book_cacheable(*best, isbn)) cache_write(client, isbn, *best, now_seconds());
    return *best;
  }
  // The order matters: for an East Asian ISBN, NotFound from the general catalogues proves little.
  // If they report NotFound and the extra source Unavailable, the caller gets Unavailable; if that
  // source has not answered by the deadline, Offline.
  if (douban_failure && *douban_failure != LookupFailure::NotFound) return *douban_failure;
  if (douban && !douban_done) return LookupFailure::Offline;
  if (std::find(failures.begin(), failures.end(), LookupFailure::NotFound) != failures.end())
    return LookupFailure::NotFound;
  if (!failures.empty()) return failures.front();
  return LookupFailure::Offline;
}

}  // namespace varo::lookup
