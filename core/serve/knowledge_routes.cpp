/*
 * Serves three knowledge requests by asking the configured model and checking what it says. Each
 * route reads the raw body strictly into local structs, returns a 422 refusal if the shape is
 * wrong, builds its prompt or hands the work to the compiler, and turns the outcome into an
 * ordered JSON reply. Model answers for the review and the book must match a fixed record before
 * they are used. An `Error` from a model call is thrown again under the route's own code, with its
 * message kept.
 */
#include "core/serve/knowledge_routes.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/knowledge/doc_compile.h"
#include "core/knowledge/model_json.h"
#include "core/records/json_reader.h"
#include "core/serve/envelope.h"
#include "core/text/utf8.h"

namespace varo::serve {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using records::JNode;
using records::JPresence;

// The service's compile endpoint as the AI client takes it.
LlmTarget endpoint_target(const ServiceState& s) {
  // Removes each trailing slash, so "host//" becomes "host". The empty test comes first because
  // `back()` on an empty string is undefined, as would happen with an address made of slashes
  // only.
  LlmTarget t;
  t.base_url = s.ai.address;
  while (!t.base_url.empty() && t.base_url.back() == '/') t.base_url.pop_back();
  t.credential = s.ai.token;
  t.model = s.ai.model;
  return t;
}

// The steady clock never runs backwards, so with a `start` taken earlier the difference cannot be
// negative and the unsigned cast holds.
uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

// The request body read strictly (a key twice, a missing key or a wrong type
// refuses it); the reader's message goes into the 422 refusal.
template <class Read>
std::optional<Response> read_body(const Request& r, Read&& read) {
  // An empty result means the caller may go on. On a refusal the callback may already have filled
  // some of the caller's locals, so callers return at once. Only `JsonReadError` becomes a
  // refusal; other exceptions pass through.
  try {
    read(records::json_parse_strict(r.body));
    return std::nullopt;
  } catch (const records::JsonReadError& e) {
    return json_shape_refusal(e.what());
  }
}

std::string str(const JNode& n) { return records::json_read_string(n); }

// Converts a list node element by element, in order. `T` has to be named by the caller, and an
// exception from `each` abandons the whole list and reaches `read_body`.
template <class T, class Each>
std::vector<T> list_of(const JNode& n, Each&& each) {
  std::vector<T> out;
  records::json_read_list(n, [&](const JNode& e) { out.push_back(each(e)); });
  return out;
}

std::string first_chars(const std::string& s, size_t n) { return utf8_prefix(s, n); }

ordered_json card_json(const knowledge::CardOutput& c) {
  ordered_json o;
  o["kind"] = c.kind;
  o["title"] = c.title;
  o["content"] = c.content;
  // `content_json` holds JSON as text. Parsing it nests the value in the reply instead of sending
  // an escaped string; the text must be valid, as the parse throws otherwise. An empty text leaves
  // the key out.
  if (!c.content_json.empty()) o["content_json"] = ordered_json::parse(c.content_json);
  o["reference"] = c.reference;
  return o;
}

ordered_json relation_json(const knowledge::RelationOutput& r) {
  ordered_json o;
  o["src"] = r.src;
  o["dst"] = r.dst;
  o["kind"] = r.kind;
  o["quote"] = r.quote;
  // Goes through text on purpose: fmt prints the shortest decimal that reads back as the same
  // float, and `stod` takes the double nearest to it. JSON has no NaN or infinity, so those become
  // null.
  const float c = static_cast<float>(r.confidence);
  if (std::isfinite(c))
    o["confidence"] = std::stod(fmt::format("{}", c));  // 0.8, not the float's 0.800000011920929
  else
    o["confidence"] = nullptr;
  return o;
}

// Never returns, which lets the routes go on after a catch block knowing that the call before it
// succeeded.
[[noreturn]] void knowledge_fail(const char* code, const std::string& message) {
  throw Error::of(api_error(code, message));
}

// A JSON list of strings; absent or null is empty.
std::optional<std::vector<std::string>> string_list(const json& o, const char* key) {
  // Tells two cases apart: an empty vector for a key that is absent or null, and nullopt for a
  // wrong type. One bad element spoils the list, so ["a", 1] gives nullopt. Callers make sure `o`
  // is an object first.
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return out;
  if (!it->is_array()) return std::nullopt;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The keys asked for here are the ones `fits` in `review_book_route` reads, so a renamed key has
// to change in both places. `fits` takes any string as `health`, not just the three words listed.
const char* const kReviewInstructions =
    "你是知识质检员。分析一个知识专题的健康状况。\n"
    "\n"
    "检查以下维度：\n"
    "1. **知识老化**：章节中引用的事实是否可能已过时？列出可能过时的内容\n"
    "2. **观点冲突**：不同章节之间是否存在矛盾的观点或结论？\n"
    "3. **缺失卡片**：章节中提到但未被标注为 [[实体]] 的重要概念\n"
    "4. **新素材影响**：如果有新增素材，它们是否应该被整合到现有章节中？\n"
    "\n"
    "严格输出纯 JSON（不要 markdown 代码块，不要任何额外文字）：\n"
    "{\n"
    "  \"health\": \"healthy\" | \"stale\" | \"conflict\",\n"
    "  \"stale_items\": [\"可能过时的内容描述...\"],\n"
    "  \"conflicts\": [{\"description\": \"冲突描述\", \"chapters\": [\"章节1\", \"章节2\"]}],\n"
    "  \"missing_cards\": [\"应该标注但未标注的实体名...\"],\n"
    "  \"suggestions\": [\"改进建议...\"]\n"
    "}\n"
    "\n"
    "注意：只输出上面的 JSON 对象，不要有任何前缀、后缀或解释文字。";

// `compile_book_system` replaces the {language} mark, so the text must contain it. The other
// braces are literal JSON, which means this is not a fmt format string. The keys match those that
// `compile_book_route` checks in the answer.
const char* const kBookInstructions =
    "你是知识策展人。根据用户提供的素材摘要、卡片和关系，策展为一个有结构的知识专题。\n"
    "\n"
    "要求：\n"
    "1. 分析所有素材的主题关联，设计合理的章节结构（3-8 章）\n"
    "2. 写一段概述（overview），概括核心主题和价值\n"
    "3. 每章写一篇综述（content_md），用 Markdown 格式，自然引用 [[实体名]] 标注关键概念\n"
    "4. 每章标注引用了哪些素材（item_ids）\n"
    "5. 综述应该是综合性的叙述，不是简单拼接摘要\n"
    "6. 语言：{language}\n"
    "\n"
    "输出 JSON 格式：\n"
    "{\n"
    "  \"overview\": \"专题概述...\",\n"
    "  \"chapters\": [\n"
    "    {\n"
    "      \"title\": \"章节标题\",\n"
    "      \"content_md\": \"综述正文，引用 [[实体名]]...\",\n"
    "      \"item_ids\": [\"item_id_1\", \"item_id_2\"]\n"
    "    }\n"
    "  ]\n"
    "}";

}  // namespace

// Compiles one document into cards and relations. The parsed body is left unnamed and `r.body` is
// read again, because a `json` object cannot hold a key twice and so could not show a duplicate.
Answer compile_route(const json&, const Request& r, ServiceState& s) {
  knowledge::CompileRequest q;
  auto refused = read_body(r, [&](const JNode& n) {
    // Each row gives a key, whether it must be present, and a setter that writes into `q`. The
    // setters capture by reference, which works because the reading ends before `q` goes out of
    // scope.
    records::json_read_record(
        n, "CompileRequest",
        {{"markdown", JPresence::Required, [&](const JNode& v) { q.markdown = str(v); }},
         {"card_types", JPresence::Required,
          [&](const JNode& v) {
            q.card_types = list_of<knowledge::CardTypeDesc>(v, [](const JNode& e) {
              knowledge::CardTypeDesc d;
              records::json_read_record(
                  e, "CardTypeDesc",
                  {{"code", JPresence::Required, [&](const JNode& x) { d.code = str(x); }},
                   {"name_zh", JPresence::Required, [&](const JNode& x) { d.name_zh = str(x); }},
                   {"description", JPresence::Defaulted, [&](const JNode& x) { d.description = str(x); }}});
              return d;
            });
          }},
         {"relation_types", JPresence::Required,
          [&](const JNode& v) {
            q.relation_types = list_of<knowledge::RelationTypeDesc>(v, [](const JNode& e) {
              knowledge::RelationTypeDesc d;
              records::json_read_record(
                  e, "RelationTypeDesc",
                  {{"code", JPresence::Required, [&](const JNode& x) { d.code = str(x); }},
                   {"label_zh", JPresence::Required, [&](const JNode& x) { d.label_zh = str(x); }},
                   {"description", JPresence::Defaulted, [&](const JNode& x) { d.description = str(x); }}});
              return d;
            });
          }},
         {"system_prompt_template", JPresence::Optional, [&](const JNode& v) {
            // An explicit null leaves the template unset, the state it has when the key is absent.
            if (v.kind != JNode::Kind::Null) q.system_prompt_template = str(v);
          }}});
  });
  if (refused) return *refused;
  const LlmTarget target = endpoint_target(s);
  const AiCallContext context{s.clock, {}};
  knowledge::CompileResult result;
  try {
    // The compiler gets the model as a callback and chooses the messages and options itself. The
    // callback borrows `target` and `context`, so it must not be kept beyond this call.
    result = knowledge::compile_document(
        q, [&](const std::string& system, const std::string& user, const LlmCallOptions& o) {
          return llm_chat(target, o, system, user, true, context);
        });
  } catch (const Error& e) {
    knowledge_fail("COMPILE_FAILED", e.message());
  }
  ordered_json d;
  d["markdown"] = result.markdown;
  d["summary"] = result.summary;
  // Set to an array before the loop, so that a result without cards goes out as [] and not as
  // null. The relations are handled alike.
  d["cards"] = ordered_json::array();
  for (const auto& c : result.cards) d["cards"].push_back(card_json(c));
  d["relations"] = ordered_json::array();
  for (const auto& rel : result.relations) d["relations"].push_back(relation_json(rel));
  d["elapsed_ms"] = result.elapsed_ms;
  d["input_tokens"] = result.usage.input;
  d["output_tokens"] = result.usage.output;
  d["reasoning_tokens"] = result.usage.reasoning;
  d["usage_reported"] = result.usage.usage_reported;
  return success_response(d);
}

// Joins the instructions and the material into one prompt. A chapter "A" with the text "x" adds
// "\n## A\nx". The card and new-material headings appear only when their lists have entries, so
// the model sees no empty section.
std::string review_book_prompt(const std::vector<ReviewChapter>& chapters,
                               const std::vector<ReviewCard>& cards,
                               const std::vector<ReviewNewItem>& new_items) {
  std::string context = "章节内容：";
  for (const auto& c : chapters) context += "\n## " + c.title + "\n" + first_chars(c.content_md, 500);
  if (!cards.empty()) {
    context += "\n\n已有卡片：";
    for (const auto& c : cards) context += "\n- [" + c.kind + "] " + c.title;
  }
  if (!new_items.empty()) {
    context += "\n\n上次质检后新增素材：";
    for (const auto& i : new_items) context += "\n- " + i.title + "：" + i.summary;
  }
  return std::string(kReviewInstructions) + "\n\n" + context;
}

// Checks the health of a topic. The request is read first, then the prompt goes out through
// `json_retry_call` with `fits` as the judge of an answer; `fits` also leaves the accepted record
// in `verdict`, to which timing and token counts are added.
Answer review_book_route(const json&, const Request& r, ServiceState& s) {
  std::vector<ReviewChapter> chapters;
  std::vector<ReviewCard> cards;
  std::vector<ReviewNewItem> new_items;
  auto refused = read_body(r, [&](const JNode& n) {
    records::json_read_record(
        n, "ReviewBookRequest",
        {{"chapters", JPresence::Required,
          [&](const JNode& v) {
            chapters = list_of<ReviewChapter>(v, [](const JNode& e) {
              ReviewChapter c;
              records::json_read_record(
                  e, "ChapterContent",
                  {{"title", JPresence::Required, [&](const JNode& x) { c.title = str(x); }},
                   {"content_md", JPresence::Required, [&](const JNode& x) { c.content_md = str(x); }}});
              return c;
            });
          }},
         {"cards", JPresence::Required,
          [&](const JNode& v) {
            cards = list_of<ReviewCard>(v, [](const JNode& e) {
              ReviewCard c;
              records::json_read_record(
                  e, "CardSummary",
                  {{"kind", JPresence::Required, [&](const JNode& x) { c.kind = str(x); }},
                   {"title", JPresence::Required, [&](const JNode& x) { c.title = str(x); }}});
              return c;
            });
          }},
         {"new_items_since_last_review", JPresence::Defaulted, [&](const JNode& v) {
            new_items = list_of<ReviewNewItem>(v, [](const JNode& e) {
              ReviewNewItem i;
              records::json_read_record(
                  e, "NewItemSummary",
                  {{"title", JPresence::Required, [&](const JNode& x) { i.title = str(x); }},
                   {"summary", JPresence::Required, [&](const JNode& x) { i.summary = str(x); }}});
              return i;
            });
          }}});
  });
  if (refused) return *refused;
  // An empty list has the right shape and passes the reader, so it is refused here, before a model
  // call is spent on it.
  if (chapters.empty()) {
    spdlog::error("[curate] review: chapters 为空");
    knowledge_fail("REVIEW_BOOK_FAILED", "章节内容为空");
  }
  // Started before the call, so `elapsed_ms` covers the whole of `json_retry_call`, not one
  // attempt.
  const auto start = std::chrono::steady_clock::now();
  const std::string prompt = review_book_prompt(chapters, cards, new_items);

  ordered_json verdict;
  // The answer as the verdict record: `health` required, the lists default
  // to empty, anything else the model adds is left out.
  auto fits = [&](const json& v) {
    // `contains` has to come before the lookup, since `[]` with a missing key on a const `json` is
    // undefined.
    if (!v.is_object() || !v.contains("health") || !v["health"].is_string()) return false;
    ordered_json out;
    out["health"] = v["health"].get<std::string>();
    // Kept apart from the loop over the last two lists because `ordered_json` keeps insertion
    // order: `stale_items` goes out before `conflicts`, the others after it.
    for (const char* key : {"stale_items"}) {
      auto l = string_list(v, key);
      if (!l) return false;
      out[key] = *l;
    }
    out["conflicts"] = ordered_json::array();
    // One malformed entry refuses the whole answer. An entry needs the key `chapters`, but a null
    // there passes as an empty list.
    if (auto it = v.find("conflicts"); it != v.end() && !it->is_null()) {
      if (!it->is_array()) return false;
      for (const auto& c : *it) {
        if (!c.is_object() || !c.contains("description") || !c["description"].is_string() ||
            !c.contains("chapters"))
          return false;
        auto names = string_list(c, "chapters");
        if (!names) return false;
        out["conflicts"].push_back(
            {{"description", c["description"].get<std::string>()}, {"chapters", *names}});
      }
    }
    for (const char* key : {"missing_cards", "suggestions"}) {
      auto l = string_list(v, key);
      if (!l) return false;
      out[key] = *l;
    }
    // Assigned only once every check has passed, so a refused answer never leaves a partly filled
    // verdict.
    verdict = std::move(out);
    return true;
  };
  knowledge::CurateSettings settings;
  settings.target = endpoint_target(s);
  UsageTotals usage;
  try {
    // `fits` writes to `verdict` by reference during this call, and the lines after it count on
    // that record being there.
    usage = knowledge::json_retry_call("review-book", prompt, 0.1f, 4096, fits, AiCallContext{s.clock, {}},
                                       settings);
  } catch (const Error& e) {
    knowledge_fail("REVIEW_BOOK_FAILED", e.message());
  }
  verdict["elapsed_ms"] = ms_since(start);
  verdict["total_input_tokens"] = usage.input;
  verdict["total_output_tokens"] = usage.output;
  verdict["total_reasoning_tokens"] = usage.reasoning;
  verdict["usage_reported"] = usage.usage_reported;
  return success_response(verdict);
}

// Puts `language` in place of the mark as it stands, so "zh-CN" turns rule 6 into "语言：zh-CN". Only
// the first mark is replaced, and a text without one would make `replace` throw.
std::string compile_book_system(const std::string& language) {
  std::string text = kBookInstructions;
  const std::string mark = "{language}";
  text.replace(text.find(mark), mark.size(), language);
  return text;
}

// Lists the material one line per entry. An item "i1" titled "T" with summary "S" becomes "- [i1]
// T：S"; the id is shown because the instructions ask the model to name it in `item_ids`. Without a
// title the first line is left out.
std::string compile_book_user(const std::optional<std::string>& title, const std::vector<BookItem>& items,
                              const std::vector<BookCard>& cards,
                              const std::vector<BookRelation>& relations) {
  std::vector<std::string> lines;
  if (title) lines.push_back("专题名：" + *title);
  lines.push_back("素材摘要：");
  for (const auto& i : items) lines.push_back("- [" + i.item_id + "] " + i.title + "：" + i.summary);
  if (!cards.empty()) {
    // The leading newline adds to the one from the join below and makes a blank line before the
    // section.
    lines.push_back("\n核心卡片：");
    for (const auto& c : cards)
      lines.push_back("- [" + c.kind + "/" + c.title + "] " + first_chars(c.content, 100));
  }
  if (!relations.empty()) {
    lines.push_back("\n关系图：");
    for (const auto& rel : relations) lines.push_back("- " + rel.src + " --[" + rel.kind + "]--> " + rel.dst);
  }
  std::string out;
  // The separator goes before each line but the first, so the message has no trailing newline.
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Composes a topic from summaries, cards and relations. It makes one `llm_chat` call, then tries
// the JSON candidates found in the answer in order and returns the first that reads as a complete
// book.
Answer compile_book_route(const json&, const Request& r, ServiceState& s) {
  std::vector<BookItem> items;
  std::vector<BookCard> cards;
  std::vector<BookRelation> relations;
  std::optional<std::string> title;
  // Stays in force unless the request has a `language` key, as only that key's setter changes it.
  std::string language = "zh-CN";
  auto refused = read_body(r, [&](const JNode& n) {
    records::json_read_record(
        n, "BookCompileRequest",
        {{"summaries", JPresence::Required,
          [&](const JNode& v) {
            items = list_of<BookItem>(v, [](const JNode& e) {
              BookItem i;
              records::json_read_record(
                  e, "ItemSummary",
                  {{"item_id", JPresence::Required, [&](const JNode& x) { i.item_id = str(x); }},
                   {"title", JPresence::Required, [&](const JNode& x) { i.title = str(x); }},
                   {"summary", JPresence::Required, [&](const JNode& x) { i.summary = str(x); }}});
              return i;
            });
          }},
         {"cards", JPresence::Required,
          [&](const JNode& v) {
            cards = list_of<BookCard>(v, [](const JNode& e) {
              BookCard c;
              records::json_read_record(
                  e, "CardSummary",
                  {{"kind", JPresence::Required, [&](const JNode& x) { c.kind = str(x); }},
                   {"title", JPresence::Required, [&](const JNode& x) { c.title = str(x); }},
                   {"content", JPresence::Defaulted, [&](const JNode& x) { c.content = str(x); }}});
              return c;
            });
          }},
         {"relations", JPresence::Defaulted,
          [&](const JNode& v) {
            relations = list_of<BookRelation>(v, [](const JNode& e) {
              BookRelation rel;
              records::json_read_record(
                  e, "RelationSummary",
                  {{"src", JPresence::Required, [&](const JNode& x) { rel.src = str(x); }},
                   {"dst", JPresence::Required, [&](const JNode& x) { rel.dst = str(x); }},
                   {"kind", JPresence::Required, [&](const JNode& x) { rel.kind = str(x); }}});
              return rel;
            });
          }},
         {"title", JPresence::Optional,
          [&](const JNode& v) {
            // A null title counts as no title, so the user message then has no title line.
            if (v.kind != JNode::Kind::Null) title = str(v);
          }},
         {"language", JPresence::Defaulted, [&](const JNode& v) { language = str(v); }}});
  });
  if (refused) return *refused;
  // Without summaries there is nothing to compose, though the shape is valid. The refusal comes
  // before the token limit is worked out from the item count.
  if (items.empty()) {
    spdlog::error("[curate] book: summaries 为空");
    knowledge_fail("COMPILE_BOOK_FAILED", "素材为空");
  }
  const auto start = std::chrono::steady_clock::now();
  LlmCallOptions o;
  o.max_attempts = 2;
  o.backoff = {5, 15};
  o.timeout = std::chrono::seconds(300);
  // Allows 2000 tokens per item within fixed bounds: 1 item gives 2000 and is raised to 4096, 3
  // items give 6000, and 17 items give 34000, cut to 32768.
  o.max_tokens = static_cast<uint32_t>(std::clamp<uint64_t>(2000 * items.size(), 4096, 32768));
  o.temperature = 0.3f;
  LlmAnswer a;
  try {
    a = llm_chat(endpoint_target(s), o, compile_book_system(language),
                 compile_book_user(title, items, cards, relations), false, AiCallContext{s.clock, {}});
  } catch (const Error& e) {
    knowledge_fail("COMPILE_BOOK_FAILED", e.message());
  }
  // Each rule's text must read as the answer record, else the next is tried.
  std::optional<ordered_json> book;
  for (const auto& candidate : knowledge::llm_json_candidates(a.text)) {
    // Parsing without exceptions lets a candidate that is not JSON be skipped, so the next one
    // gets its turn.
    const json v = json::parse(candidate, nullptr, false);
    if (v.is_discarded() || !v.is_object()) continue;
    ordered_json out;
    // The record is built afresh for each candidate, so nothing from a rejected one carries over.
    // A missing or null overview stays "", while one of another type rejects the candidate.
    out["overview"] = "";
    if (auto it = v.find("overview"); it != v.end() && !it->is_null()) {
      if (!it->is_string()) continue;
      out["overview"] = it->get<std::string>();
    }
    out["chapters"] = ordered_json::array();
    bool whole = true;
    if (auto it = v.find("chapters"); it != v.end() && !it->is_null()) {
      whole = it->is_array();
      // If `chapters` is not an array, the loop runs over an empty one and `whole` stays false, so
      // an object's values are never taken for chapters.
      for (const auto& c : whole ? *it : json::array()) {
        // `string_list` treats a missing key as an empty list, so the check below asks for
        // `item_ids` separately. A null there is accepted as an empty list.
        auto ids = c.is_object() ? string_list(c, "item_ids") : std::nullopt;
        if (!c.is_object() || !c.contains("title") || !c["title"].is_string() || !c.contains("content_md") ||
            !c["content_md"].is_string() || !c.contains("item_ids") || !ids) {
          // One incomplete chapter rejects the whole candidate, not just itself: the break ends
          // the inner loop and the test of `whole` moves on to the next candidate.
          whole = false;
          break;
        }
        ordered_json ch;
        ch["title"] = c["title"].get<std::string>();
        ch["content_md"] = c["content_md"].get<std::string>();
        ch["item_ids"] = *ids;
        out["chapters"].push_back(std::move(ch));
      }
    }
    if (!whole) continue;
    book = std::move(out);
    break;
  }
  // The start of the model's answer goes to the log only; the caller gets a fixed message. The
  // text is trimmed first, so leading blanks do not use up the 200 characters.
  if (!book) {
    spdlog::error("[llm] JSON 解析失败，输出前 200 字符: {}", first_chars(std::string(trim_ws(a.text)), 200));
    spdlog::error("[curate] 专题编译输出解析失败: LLM 输出格式错误");
    knowledge_fail("COMPILE_BOOK_FAILED", "专题编译失败");
  }
  (*book)["elapsed_ms"] = ms_since(start);
  return success_response(*book);
}

}  // namespace varo::serve
