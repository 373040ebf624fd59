/*
 * Answers the HTTP calls of a knowledge service by computing canned but repeatable results from
 * uploaded Markdown, with ids derived from content hashes or a running counter. An import cuts a
 * text into cards, and a compilation, curation or update request then registers a job that moves
 * forward as the client polls it. The poll that completes a curation or update job builds the
 * topic's chapters, so a topic's new state becomes visible then and not when the job is accepted.
 * Items, jobs, topics and idempotency keys are shared state guarded by one mutex: handle() holds
 * it for the whole request, and the helpers it calls rely on that. The setters change how later
 * polls and capability answers turn out.
 */
#include "tools/cloud_standin/knowledge.h"
#include "tools/cloud_standin/replies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <tuple>

#include "tools/cloud_standin/tasks.h"

namespace standin {
using nlohmann::json;

namespace {

// Builds the nested error shape used by the refusals after the key check. The code is the
// machine-readable part and the message is the text for people.
Response refused(int status, const char* code, const std::string& message) {
  return js({{"error", {{"code", code}, {"message", message}}}}, status);
}

// Folds the bytes into 64 bits by XOR and multiply, with unsigned wraparound. Equal input gives
// the same 16 digits on every run, which is what makes ids stable across repeated imports and lets
// a quote token be recomputed instead of stored.
std::string hex_hash(const std::string& s) {
  unsigned long long h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Sixteen hex digits plus the terminator; the zero padding keeps the length fixed, and kind_for
  // relies on that when it takes the first eight.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", h);
  return buf;
}

// Returns the first match, still percent-encoded, so callers unescape it where needed. A missing
// name, a name without "=" and an empty value all give "". With "/v1/cards?item_id=a&limit=5",
// asking for "limit" gives "5".
std::string query_value(const std::string& target, const std::string& name) {
  auto q = target.find('?');
  if (q == std::string::npos) return "";
  std::stringstream ss(target.substr(q + 1));
  std::string pair;
  while (std::getline(ss, pair, '&')) {
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? "" : pair.substr(eq + 1);
  }
  return "";
}

std::string url_unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the percent sign; a shorter tail such as "%4" at the
    // end is copied as it is. A "+" is also left alone and does not become a space.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The body below a front matter block.
std::string body_of(const std::string& text) {
  // Front matter counts only at the very start of the text. Without the opening line or a closing
  // one, the whole text is the body.
  if (text.rfind("---\n", 0) != 0) return text;
  // The search starts at the newline that ends the opening line, so an empty block, "---\n---\n",
  // is still recognised as closed.
  auto end = text.find("\n---", 3);
  if (end == std::string::npos) return text;
  // The rest of the closing line is dropped too. If nothing follows that line, the body is empty.
  auto nl = text.find('\n', end + 4);
  return nl == std::string::npos ? "" : text.substr(nl + 1);
}

// The carriage return is stripped at the end so that lines split at "\n" from a CRLF text compare
// like those of an LF text.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The first `n` sentences of a paragraph (ends: "。", "！", "？", ". ").
std::string sentences(const std::string& text, int n) {
  size_t pos = 0;
  for (int k = 0; k < n; ++k) {
    // Finds the nearest of the four ends after pos. Its byte length is kept with it because the
    // full-width marks take several bytes while ". " takes two.
    size_t best = std::string::npos, len = 0;
    for (const char* end : {"。", "！", "？", ". "}) {
      size_t at = text.find(end, pos);
      if (at != std::string::npos && at < best) {
        best = at;
        len = std::string(end).size();
      }
    }
    // Fewer than n ends means the whole text is the answer. For "A. B. C" and n = 2 the ends are
    // found at 1 and 4, pos becomes 6, and the result is "A. B."; with n = 3 the whole text comes
    // back.
    if (best == std::string::npos) return trim(text);
    pos = best + len;
  }
  return trim(text.substr(0, pos));
}

// Picks a kind from the hash of the title, so the choice looks varied but a given title keeps its
// kind across imports.
const char* kind_for(const std::string& title) {
  static const char* kinds[] = {"basic", "term",   "golden_sentence", "person",
                                "event", "action", "new_knowledge"};
  unsigned long long h = std::stoull(hex_hash(title).substr(0, 8), nullptr, 16);
  return kinds[h % 7];
}

}  // namespace

// Gives one (title, text) pair per heading of any level, in document order, with the text cut to
// two sentences. The import turns these pairs into cards. Heading levels are lost here;
// knowledge_outline keeps them.
std::vector<std::pair<std::string, std::string>> knowledge_sections(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::stringstream ss(body_of(text));
  std::string line, title, para;
  bool in_code = false;
  // Closes the section being collected. It runs at each new heading and once after the loop, since
  // the last section has no heading after it.
  auto flush = [&] {
    if (!title.empty()) out.emplace_back(title, sentences(para, 2));
    title.clear();
    para.clear();
  };
  std::string first_para;
  while (std::getline(ss, line)) {
    line = trim(line);
    // The opening fence sets in_code and is skipped with the code. The closing fence clears it and
    // is dropped further down by the second fence test. Skipping the code keeps a "# comment" in a
    // sample from becoming a heading.
    if (line.rfind("```", 0) == 0) in_code = !in_code;
    if (in_code) continue;
    size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    // One to six hashes and then a space make a heading, so "#tag" and seven hashes are ordinary
    // text.
    if (hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ') {
      flush();
      title = trim(line.substr(hashes + 1));
      continue;
    }
    if (line.empty() || line.rfind("```", 0) == 0) continue;
    // Text before the first heading is held apart and matters only if no heading turns up.
    std::string& target = title.empty() ? first_para : para;
    if (!target.empty()) target += ' ';
    target += line;
  }
  flush();
  // A text without headings still yields one section: its first sentence is the body, and the
  // start of that sentence is the title. A text with nothing but blanks or code yields none.
  if (out.empty() && !trim(first_para).empty()) {
    std::string s = sentences(first_para, 1);
    out.emplace_back(s.substr(0, std::min<size_t>(s.size(), 60)), s);
  }
  return out;
}

// Reads headings and fences by the same rules as knowledge_sections but returns the level as well,
// which book_build needs to nest chapters. Text before the first heading is dropped and there is
// no fallback, so a text without headings gives an empty outline.
std::vector<std::tuple<int, std::string, std::string>> knowledge_outline(const std::string& text) {
  std::vector<std::tuple<int, std::string, std::string>> out;
  std::stringstream ss(body_of(text));
  std::string line;
  int level = 0;
  std::string title, para;
  bool in_code = false;
  // The level still belongs to the section being closed at this point, so the heading branch must
  // call this before it stores the new level.
  auto flush = [&] {
    if (!title.empty()) out.emplace_back(level, title, sentences(para, 2));
    title.clear();
    para.clear();
  };
  while (std::getline(ss, line)) {
    line = trim(line);
    if (line.rfind("```", 0) == 0) {
      in_code = !in_code;
      continue;
    }
    if (in_code) continue;
    size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ') {
      flush();
      level = static_cast<int>(hashes);
      title = trim(line.substr(hashes + 1));
      continue;
    }
    if (title.empty() || line.empty()) continue;
    if (!para.empty()) para += ' ';
    para += line;
  }
  flush();
  return out;
}

// The materials of a topic after an update: the removed ones out, the new
// ones appended.
std::vector<std::string> update_items(std::vector<std::string> items, const json& body) {
  // Removal runs before adding, and ids already present are not added again. From [a, b], removing
  // a and adding b and a gives [b, a]. The estimate and the update both use this function, and
  // their quote tokens match only if it gives both the same order.
  if (body.contains("remove_item_ids") && body["remove_item_ids"].is_array())
    for (const auto& rm : body["remove_item_ids"])
      items.erase(std::remove(items.begin(), items.end(), rm.get<std::string>()), items.end());
  if (body.contains("new_item_ids") && body["new_item_ids"].is_array())
    for (const auto& n : body["new_item_ids"])
      if (std::find(items.begin(), items.end(), n.get<std::string>()) == items.end()) items.push_back(n);
  return items;
}

// Counts accepted jobs. A request that repeats a known idempotency key gets the earlier job back
// and leaves this number unchanged.
unsigned long KnowledgeJobs::charges() const {
  std::lock_guard lk(mu_);
  return charges_;
}
// Sets how many polls of a job answer "running" before it ends. It is read at each poll, so it
// also affects jobs already accepted.
void KnowledgeJobs::set_running_polls(unsigned polls) {
  std::lock_guard lk(mu_);
  running_polls_ = polls;
}
// With a cost set, jobs that reach their end by polling report failure and that cost; an empty
// optional restores normal completion. Cancelled jobs are settled before this is looked at.
void KnowledgeJobs::set_fail(std::optional<unsigned long> cost) {
  std::lock_guard lk(mu_);
  fail_cost_ = cost;
}
// The limits are JSON text, parsed when the capabilities are requested, so a non-empty string must
// be valid JSON. An empty one leaves "limits" out of the answer.
void KnowledgeJobs::set_capabilities(std::vector<std::string> names, std::string limits) {
  std::lock_guard lk(mu_);
  capabilities_ = std::move(names);
  limits_ = std::move(limits);
}

// Sets how many polls after a cancellation still report "running", to mimic a job that does not
// stop at once.
void KnowledgeJobs::set_cancel_lag(unsigned polls) {
  std::lock_guard lk(mu_);
  cancel_lag_ = polls;
}

// Advances a job by one step and reports it; there is no timer, so a job that nobody polls stays
// where it is. Cancellation is checked first and therefore wins over the running and failing
// cases. The caller must hold mu_.
Response KnowledgeJobs::poll(Job& j) {
  ++j.polls;
  json data = {{"job_id", j.id}, {"item_ids", j.items}, {"actualCost", 0}};
  // The counter moves only for cancelled jobs, thanks to the short circuit. A lag of 2 gives two
  // "running" answers and the failure on the third poll; a lag of 0 gives the failure at once.
  if (j.cancelled && j.polls_since_cancel++ < cancel_lag_) {
    data["status"] = "running";
    data["progress"] = 50;
    return js({{"data", data}});
  }
  if (j.cancelled) {
    // What was made before the stop: the first half of the materials.
    std::vector<std::string> made(j.items.begin(), j.items.begin() + j.items.size() / 2);
    // A cancelled job reports partial work and charges for that part: with 5 materials, 2 are
    // listed and the cost is 3000.
    data["item_ids"] = made;
    data["status"] = "failed";
    data["progress"] = 50;
    data["actualCost"] = made.size() * 1500;
    data["result"] = {{"cancelled", true}};
    j.done = true;
    return js({{"data", data}});
  }
  // Dividing by one more than the limit keeps progress below 100 while running. With
  // running_polls_ = 3 the polls report 25, 50 and 75, and the fourth ends the job.
  if (j.polls <= running_polls_) {
    data["status"] = "running";
    data["progress"] = j.polls * 100 / (running_polls_ + 1);
    return js({{"data", data}});
  }
  j.done = true;
  if (fail_cost_) {
    data["status"] = "failed";
    data["progress"] = 100;
    data["actualCost"] = *fail_cost_;
    data["error"] = {{"message", "素材解析出错"}};
    data["result"] = {{"cancelled", false}};
    return js({{"data", data}});
  }
  data["status"] = "completed";
  data["progress"] = 100;
  if (j.topic) {
    // A finished job may be polled again. Without this flag each further poll of an update would
    // raise the topic's version and change its chapter ids.
    if (!j.done_book) {
      // Must come before the result is filled in, because for a new topic this call sets j.book.
      book_make(j);
      j.done_book = true;
    }
    data["result"] = {{"book_id", j.book},
                      {"skipped_items", json::array()},
                      {"content_version", "v" + std::to_string(books_[j.book].version)}};
    if (j.update) data["targetIds"] = {{"item_ids", j.items}, {"base_content_version", j.base_version}};
  }
  return js({{"data", data}});
}

// The topic of a curation job: the materials' sections in order, a
// second-level section under the top-level one before it.
void KnowledgeJobs::book_build(Book& b) {
  // Starts from nothing, so rebuilding replaces the chapters instead of adding to them. The
  // description is derived afresh, while a title already set is kept.
  b.chapters.clear();
  b.description.clear();
  std::string last_top, first_title;
  for (const auto& id : b.items) {
    for (const auto& [level, title, body] : knowledge_outline(items_[id].text)) {
      Chapter c;
      // The position keeps chapters with equal titles apart, and the version gives every chapter a
      // new id after an update. Callers therefore raise the version before building.
      c.id = "ch-" + hex_hash(b.id + "\n" + id + "\n" + title + "\n" + std::to_string(b.chapters.size()) +
                              "\n" + std::to_string(b.version));
      c.title = title;
      c.content = "## " + title + "\n\n" + body + "\n";
      // Nesting is two levels deep: a level 2 and a level 3 heading both hang under the latest
      // level 1 chapter. That chapter may come from an earlier material, since last_top is not
      // reset between them; if there is none yet, parent stays empty.
      if (level <= 1)
        last_top = c.id;
      else
        c.parent = last_top;
      if (first_title.empty()) first_title = title;
      if (b.description.empty()) b.description = body;
      b.chapters.push_back(std::move(c));
    }
  }
  // An untitled topic takes the first chapter's title, or a fixed word if the materials have no
  // headings.
  if (b.title.empty()) b.title = first_title.empty() ? "专题" : first_title;
}

// Applies a finished job to the topics. An update changes the existing topic in place and keeps
// its id and title; other topic jobs create one.
void KnowledgeJobs::book_make(Job& j) {
  if (j.update) {
    Book& b = books_[j.book];
    b.items = j.items;
    ++b.version;
    book_build(b);
    return;
  }
  Book b;
  // The id comes from the idempotency key when there is one, otherwise from the job id.
  b.id = "book-" + hex_hash(j.key.empty() ? j.id : j.key);
  b.title = j.title;
  b.items = j.items;
  book_build(b);
  // The id is copied into the job before the topic is moved into the map.
  j.book = b.id;
  books_[b.id] = std::move(b);
}

// Raises the version and rebuilds as if the topic had been edited elsewhere, so an update that
// names the earlier version is refused with a conflict. Unknown ids are ignored. It takes the lock
// itself, unlike book_build.
void KnowledgeJobs::book_touch(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = books_.find(id);
  if (it == books_.end()) return;
  ++it->second.version;
  book_build(it->second);
}

// Returns nothing for paths outside this service, which lets the caller try something else. For
// its own paths it always answers, ending in a 404 when no route fits the method and path.
std::optional<Response> KnowledgeJobs::handle(const Request& r, const std::string& path) {
  // The last prefix has no trailing slash so that it covers both "/v1/synthesis/" and
  // "/v1/synthesis-jobs/".
  const bool ours = path == "/v1/capabilities" || path.rfind("/v1/items/", 0) == 0 ||
                    path.rfind("/v1/compilations", 0) == 0 || path.rfind("/v1/compile-jobs", 0) == 0 ||
                    path.rfind("/v1/curations", 0) == 0 || path.rfind("/v1/curate-jobs", 0) == 0 ||
                    path.rfind("/v1/books/", 0) == 0 || path.rfind("/v1/chapters/", 0) == 0 ||
                    path == "/v1/cards" || path.rfind("/v1/cards/", 0) == 0 ||
                    path.rfind("/v1/synthesis", 0) == 0;
  if (!ours) return std::nullopt;
  // An invalid key gets a flat code and msg body, not the nested shape that refused() builds.
  if (!key_valid_(header(r, "x-api-key"))) return js({{"code", 401}, {"msg", "invalid key"}}, 401);
  std::lock_guard lk(mu_);

  if (r.method == "GET" && path == "/v1/capabilities") {
    json data = {{"capabilities", capabilities_}};
    if (!limits_.empty()) data["limits"] = json::parse(limits_);
    return js({{"data", data}});
  }
  if (r.method == "POST" && path == "/v1/items/import-markdown") {
    auto file = multipart_file(r, "file");
    if (!file) return refused(400, "BAD_REQUEST", "缺少 file");
    if (file->second.size() > 1500000) return refused(413, "FILE_TOO_LARGE", "文件超过上限");
    // The id depends on the file's bytes alone, so importing the same text twice gives the same
    // item with isNew false and leaves its cards untouched.
    const std::string id = "item-" + hex_hash(file->second);
    const bool fresh = !items_.count(id);
    if (fresh) {
      Item item{file->second, {}};
      for (const auto& [title, body] : knowledge_sections(file->second)) {
        Card c;
        // Made from the section and not the item, so equal sections in two items share a card id.
        c.id = "card-" + hex_hash(title + "\n" + body);
        c.kind = kind_for(title);
        c.title = title;
        c.markdown = "## " + title + "\r\n\r\n" + body;
        item.cards.push_back(std::move(c));
      }
      items_[id] = std::move(item);
    }
    return js({{"data", {{"itemId", id}, {"isNew", fresh}}}});
  }
  // Appends the requested ids to `ids` in order and returns a refusal if the list is missing or
  // names an unknown item. Bodies are parsed with exceptions off, so malformed JSON arrives as a
  // non-object and ends in the same 400.
  auto item_list = [&](const json& body, std::vector<std::string>& ids) -> std::optional<Response> {
    if (!body.is_object() || !body.contains("item_ids") || !body["item_ids"].is_array())
      return refused(400, "BAD_REQUEST", "缺少 item_ids");
    for (const auto& v : body["item_ids"]) {
      if (!v.is_string() || !items_.count(v.get<std::string>()))
        return refused(400, "ITEM_NOT_FOUND", "没有这份素材");
      ids.push_back(v.get<std::string>());
    }
    return std::nullopt;
  };
  if (r.method == "POST" && path == "/v1/curations/estimate") {
    json body = json::parse(r.body, nullptr, false);
    // Only a topic update is priced here; other bodies fall through to the general estimate below,
    // which takes the same path.
    if (body.is_object() && body.value("action", "") == "book_update") {
      auto b = books_.find(body.value("book_id", ""));
      if (b == books_.end()) return refused(404, "NOT_FOUND", "没有这个专题");
      std::vector<std::string> final_items = update_items(b->second.items, body);
      unsigned long cards = 0;
      for (const auto& id : final_items) cards += items_[id].cards.size();
      // The quote token is a hash of the final item list, so nothing has to be stored between the
      // estimate and the update. Four cards give 6000 and 12000.
      return js({{"data",
                  {{"predeductedMc", cards * 1500},
                   {"upperBoundMc", cards * 3000},
                   {"quoteToken", "quote-" + hex_hash(json(final_items).dump())},
                   {"contentVersion", "v" + std::to_string(b->second.version)},
                   {"finalItemIds", final_items}}}});
    }
  }
  if (r.method == "POST" && path == "/v1/curations/update") {
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return refused(400, "BAD_REQUEST", "请求不对");
    auto b = books_.find(body.value("book_id", ""));
    if (b == books_.end()) return refused(404, "NOT_FOUND", "没有这个专题");
    const std::string key = body.value("idempotency_key", "");
    // Looked up before the version and quote checks: once an update has been applied, a retry with
    // its old version would fail them, yet it must still get its job back.
    if (auto it = by_key_.find(key); !key.empty() && it != by_key_.end())
      return js({{"data", {{"job_id", it->second}, {"status", "pending"}}}});
    const std::string current = "v" + std::to_string(b->second.version);
    // The base version is optional; leaving it out skips the conflict check.
    if (body.contains("base_content_version") && body["base_content_version"] != current)
      return refused(409, "CONTENT_VERSION_CONFLICT", "专题在别处改过");
    std::vector<std::string> final_items = update_items(b->second.items, body);
    // Recomputed from the topic as it is now and the requested changes, so a token quoted for
    // another item list is refused.
    if (body.value("quote_token", "") != "quote-" + hex_hash(json(final_items).dump()))
      return refused(409, "QUOTE_CHANGED", "报价变了");
    Job j;
    j.id = "ujob-" + std::to_string(++counter_);
    j.key = key;
    j.items = final_items;
    j.topic = j.update = true;
    j.book = b->first;
    j.base_version = body.value("base_content_version", current);
    // The charge is counted on acceptance, whether the job later completes, fails or is cancelled.
    ++charges_;
    if (!key.empty()) by_key_[key] = j.id;
    jobs_[j.id] = j;
    return js({{"data", {{"job_id", j.id}, {"status", "pending"}, {"item_ids", final_items}}}});
  }
  if (r.method == "POST" && (path == "/v1/compilations/estimate" || path == "/v1/curations/estimate")) {
    std::vector<std::string> ids;
    if (auto bad = item_list(json::parse(r.body, nullptr, false), ids)) return *bad;
    unsigned long cards = 0;
    for (const auto& id : ids) cards += items_[id].cards.size();
    return js(
        {{"data", {{"predeductedMc", cards * 1500}, {"upperBoundMc", cards * 3000}, {"cards", cards}}}});
  }
  if (r.method == "POST" && (path == "/v1/compilations" || path == "/v1/curations")) {
    json body = json::parse(r.body, nullptr, false);
    std::vector<std::string> ids;
    if (auto bad = item_list(body, ids)) return *bad;
    const bool topic = path == "/v1/curations";
    const std::string key = body.value("idempotency_key", "");
    // Keys share one table across job kinds, so a key used before returns its earlier job without
    // a new charge.
    if (auto it = by_key_.find(key); !key.empty() && it != by_key_.end()) {
      const Job& j = jobs_[it->second];
      return js({{"data",
                  {{"job_id", j.id},
                   {"status", j.done ? "completed" : "pending"},
                   {"item_ids", j.items},
                   {"direct", j.topic == topic}}}});
    }
    Job j;
    j.id = (topic ? "tjob-" : "kjob-") + std::to_string(++counter_);
    j.key = key;
    j.items = ids;
    j.topic = topic;
    if (body.contains("title") && body["title"].is_string()) j.title = body["title"].get<std::string>();
    ++charges_;
    if (!key.empty()) by_key_[key] = j.id;
    jobs_[j.id] = j;
    return js(
        {{"data",
          {{"job_id", j.id}, {"status", "pending"}, {"progress", 0}, {"item_ids", ids}, {"direct", topic}}}});
  }
  // Both prefixes look into the same job table, so either one can address a job of the other kind.
  for (const char* prefix : {"/v1/compile-jobs/", "/v1/curate-jobs/"}) {
    if (path.rfind(prefix, 0) != 0) continue;
    std::string rest = path.substr(std::string(prefix).size());
    if (r.method == "GET" && rest.rfind("by-key/", 0) == 0) {
      const std::string key = url_unescape(rest.substr(7));
      json out = {{"lookup", "by_key"}, {"tombstoned", false}, {"refunded", false}};
      // An unknown key is a normal answer with found set to false, not a 404.
      auto it = by_key_.find(key);
      out["found"] = it != by_key_.end();
      if (it != by_key_.end()) {
        out["job_id"] = it->second;
        // The materials are listed only for clients whose header names this capability.
        if (header(r, "x-varo-capabilities").find("job_items") != std::string::npos)
          out["item_ids"] = jobs_[it->second].items;
      }
      return js(out);
    }
    // The length test demands a non-empty id before the suffix. The suffix is cut before
    // unescaping, so an escaped slash inside an id is not taken for it.
    const bool match = rest.size() > 10 && rest.compare(rest.size() - 10, 10, "/match-doc") == 0;
    if (match) rest = rest.substr(0, rest.size() - 10);
    auto it = jobs_.find(url_unescape(rest));
    if (it == jobs_.end()) return refused(404, "NOT_FOUND", "没有这个任务");
    Job& j = it->second;
    if (match && r.method == "POST") {
      auto file = multipart_file(r, "file");
      if (!file) return refused(400, "BAD_REQUEST", "缺少 file");
      if (file->second.size() > 1500000) return refused(413, "FILE_TOO_LARGE", "文件超过上限");
      // Hashes the upload just as the import does, which finds the item by content without storing
      // the file. A text outside the job gives null.
      const std::string id = "item-" + hex_hash(file->second);
      const bool in_job = std::find(j.items.begin(), j.items.end(), id) != j.items.end();
      return js({{"data", {{"item_id", in_job ? json(id) : json(nullptr)}}}});
    }
    if (r.method == "GET") return poll(j);
    // Cancelling only marks the job; later polls carry it to its end. A job that has already ended
    // is refused.
    if (r.method == "PATCH") {
      if (j.done) return refused(409, "ALREADY_COMPLETED", "任务已经结束");
      j.cancelled = true;
      return js({{"data", {{"job_id", j.id}, {"status", "cancelling"}}}});
    }
  }
  if (r.method == "GET" && path.rfind("/v1/books/", 0) == 0) {
    std::string rest = path.substr(10);
    const bool chapters = rest.size() > 9 && rest.compare(rest.size() - 9, 9, "/chapters") == 0;
    if (chapters) rest = rest.substr(0, rest.size() - 9);
    const bool items = rest.size() > 6 && rest.compare(rest.size() - 6, 6, "/items") == 0;
    if (items) rest = rest.substr(0, rest.size() - 6);
    if (items) {
      auto bi = books_.find(url_unescape(rest));
      if (bi == books_.end()) return refused(404, "NOT_FOUND", "没有这个专题");
      json list = json::array();
      for (const auto& id : bi->second.items) {
        const auto& cards = items_[id].cards;
        // A material has no title of its own, so its first card's title stands for it, or ""
        // without cards.
        list.push_back({{"itemId", id}, {"title", cards.empty() ? "" : cards.front().title}});
      }
      return js({{"data", list}});
    }
    auto it = books_.find(url_unescape(rest));
    if (it == books_.end()) return refused(404, "NOT_FOUND", "没有这个专题");
    const Book& b = it->second;
    if (chapters) {
      json list = json::array();
      for (const auto& c : b.chapters) {
        json e = {{"id", c.id}, {"title", c.title}};
        if (!c.parent.empty()) e["parentId"] = c.parent;
        list.push_back(e);
      }
      return js({{"data", list}});
    }
    return js({{"data",
                {{"id", b.id},
                 {"title", b.title},
                 {"description", b.description},
                 {"contentVersion", "v" + std::to_string(b.version)},
                 {"contentStale", false},
                 {"updatedAt", "2026-01-01T00:00:00Z"}}}});
  }
  if (r.method == "GET" && path.rfind("/v1/chapters/", 0) == 0) {
    const std::string id = url_unescape(path.substr(13));
    // Searches all topics, since the path does not name one. Ids from before a rebuild are gone
    // and give a 404.
    for (const auto& [_, b] : books_)
      for (const auto& c : b.chapters)
        if (c.id == id)
          return js({{"data", {{"id", id}, {"currentVersion", {{"content", c.content}, {"version", 1}}}}}});
    return refused(404, "NOT_FOUND", "没有这一章");
  }
  if (r.method == "POST" && path == "/v1/synthesis/from-cards/estimate") {
    json body = json::parse(r.body, nullptr, false);
    // A malformed body or missing list counts as no cards and costs 0; three cards give 1500 and
    // 3000.
    const size_t n =
        body.is_object() && body.contains("cards") && body["cards"].is_array() ? body["cards"].size() : 0;
    return js({{"data", {{"predeductedMc", n * 500}, {"upperBoundMc", n * 1000}}}});
  }
  if (r.method == "POST" && path == "/v1/synthesis/from-cards") {
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("cards") || !body["cards"].is_array())
      return refused(400, "BAD_REQUEST", "缺少 cards");
    const std::string key = body.value("idempotency_key", "");
    if (auto it = by_key_.find(key); !key.empty() && it != by_key_.end())
      return js({{"data", {{"jobId", it->second}, {"isExisting", true}}}});
    // One key point per card: the first sentence of its text.
    json items = json::array();
    for (const auto& c : body["cards"]) {
      const std::string md = c.value("markdown", "");
      std::string text;
      std::stringstream ss(md);
      for (std::string line; std::getline(ss, line);) {
        line = trim(line);
        // Skips blank lines, headings and rules to reach the first line of real text. A card
        // without one gets an empty key point.
        if (line.empty() || line[0] == '#' || line == "---") continue;
        text = sentences(line, 1);
        break;
      }
      items.push_back({{"card_id", c.value("id", "")}, {"key_points", json::array({text})}});
    }
    Job j;
    j.id = "sjob-" + std::to_string(++counter_);
    j.key = key;
    // The result is worked out now and kept as JSON text, so the job reads as completed at the
    // first request. It does not go through poll() there, and the settings for running polls and
    // failure have no effect on that answer.
    j.synthesis = json{{"dimension", "出处"},
                       {"dimension_reason", "每张卡片各出一条要点。"},
                       {"groups", json::array({{{"label", body.value("theme", "")}, {"items", items}}})}}
                      .dump();
    ++charges_;
    if (!key.empty()) by_key_[key] = j.id;
    jobs_[j.id] = j;
    return js({{"data", {{"jobId", j.id}, {"isExisting", false}}}});
  }
  if (r.method == "GET" && path.rfind("/v1/synthesis-jobs/", 0) == 0) {
    const std::string rest = url_unescape(path.substr(19));
    if (rest.rfind("by-key/", 0) == 0) {
      auto it = by_key_.find(rest.substr(7));
      json out = {
          {"lookup", "by_key"}, {"found", it != by_key_.end()}, {"tombstoned", false}, {"refunded", false}};
      if (it != by_key_.end()) out["job_id"] = it->second;
      return js(out);
    }
    auto it = jobs_.find(rest);
    if (it == jobs_.end()) return refused(404, "NOT_FOUND", "没有这个任务");
    return js({{"data",
                {{"job_id", it->first},
                 {"status", "completed"},
                 {"progress", 100},
                 {"result", {{"content_json", json::parse(it->second.synthesis)}}}}}});
  }
  if (r.method == "GET" && path == "/v1/cards") {
    auto it = items_.find(url_unescape(query_value(r.target, "item_id")));
    json data = json::array();
    // An unknown item gives an empty list, not a 404.
    if (it != items_.end()) {
      // The leading "0" turns a missing parameter into 0 instead of an exception and leaves
      // decimal numbers unchanged: "25" is read as "025", which is 25. A limit of 0 then means
      // 100.
      size_t offset = std::stoul("0" + query_value(r.target, "offset"));
      size_t limit = std::stoul("0" + query_value(r.target, "limit"));
      if (limit == 0) limit = 100;
      const auto& cards = it->second.cards;
      for (size_t i = offset; i < cards.size() && i < offset + limit; ++i)
        data.push_back({{"id", cards[i].id}, {"kind", cards[i].kind}, {"title", cards[i].title}});
    }
    return js({{"data", data}});
  }
  // 18 is the prefix's 10 characters plus the suffix's 8, so a longer path has a non-empty id
  // between them.
  if (r.method == "GET" && path.rfind("/v1/cards/", 0) == 0 && path.size() > 18 &&
      path.compare(path.size() - 8, 8, "/content") == 0) {
    const std::string id = url_unescape(path.substr(10, path.size() - 18));
    for (const auto& [_, item] : items_)
      for (const auto& c : item.cards)
        if (c.id == id) return js({{"data", {{"id", id}, {"markdown", c.markdown}}}});
    return refused(404, "NOT_FOUND", "没有这张卡片");
  }
  return refused(404, "NOT_FOUND", "没有这个接口");
}

}  // namespace standin
