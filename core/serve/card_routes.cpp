/*
 * Serves the knowledge-card requests by asking a language model and admitting only the parts of
 * its answer that pass checks. A route first tests the body's shape and returns a refusal when it
 * is wrong; later failures are thrown as API errors under the route's own code. It then builds a
 * prompt from the request, makes the call, digs a JSON object out of the reply with one shared
 * helper, and checks or filters that object. The reply to the caller joins the result with the
 * elapsed time and token counts. Nothing is kept between requests: the endpoint is read from the
 * service state each time, so prompts and the checks on their answers must agree on key names.
 */
#include "core/serve/card_routes.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <map>

#include "core/ai/llm.h"
#include "core/error/error.h"
#include "core/pdf/engine.h"
#include "core/serve/envelope.h"
#include "core/serve/text_routes.h"
#include "core/text/utf8.h"

namespace varo::serve {
namespace {

using json = nlohmann::json;

// Gives every failure of the lint route one error code. Being noreturn, it can end a catch block
// or a failed check there, and the code after it may rely on the check having passed.
[[noreturn]] void fail(const std::string& message) {
  throw Error::of(api_error("CARD_LINT_FAILED", message));
}

// Renders card content for the lint prompt, indented and limited in length. Content that was
// absent from the request arrives as a JSON null and is shown as the word null.
std::string content_text(const json& content) {
  std::string rendered;
  try {
    rendered = content.dump(2);
  } catch (const json::exception&) {
    rendered = "{}";  // text that is not UTF-8 cannot be shown
  }
  // The limit covers the content alone and the marker comes on top: 2500 characters become the
  // first 2400 plus the marker. The cut text is no longer valid JSON, which is fine because it is
  // only read as part of a prompt.
  if (count_chars(rendered) > 2400) rendered = utf8_prefix(rendered, 2400) + "…(已截断)";
  return rendered;
}

// The service's AI endpoint, as every card route calls it.
LlmTarget endpoint_target(const ServiceState& s) {
  LlmTarget t;
  t.base_url = s.ai.address;
  t.credential = s.ai.token;
  t.model = s.ai.model;
  return t;
}

// Three attempts without thinking, with the route's own waits, time and length.
LlmCallOptions card_call(std::vector<uint64_t> backoff, std::chrono::seconds timeout, uint32_t max_tokens,
                         float temperature) {
  // Three attempts leave two gaps between them, which is why each route passes two waits, such as
  // {2, 4}.
  LlmCallOptions o;
  o.max_attempts = 3;
  o.backoff = std::move(backoff);
  o.timeout = timeout;
  o.max_tokens = max_tokens;
  o.temperature = temperature;
  o.thinking = false;
  return o;
}

}  // namespace

// Tries the strictest reading first and loosens it step by step, so a clean answer is never cut
// up. Only an object counts as success. The text [{"a":1}] fails as a whole because it is an
// array, then the brace search finds {"a":1} inside it and returns that.
std::optional<json> answer_json_object(const std::string& text) {
  std::string t(trim_ws(text));
  auto try_parse = [](const std::string& s) -> std::optional<json> {
    // The false argument turns exceptions off: malformed text gives a discarded value, so a failed
    // try simply leads to the next one.
    json j = json::parse(s, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
  };
  if (auto j = try_parse(t)) return j;
  // The content starts after the first newline, which skips a language tag such as json behind the
  // opening fence. With no closing fence, rfind finds the opening one at 0, end is not greater
  // than start, and the search moves on to the braces.
  if (t.rfind("```", 0) == 0) {
    const size_t start = t.find('\n');
    const size_t end = t.rfind("```");
    if (start != std::string::npos && end > start)
      if (auto j = try_parse(t.substr(start + 1, end - start - 1))) return j;
  }
  // Handles an object with prose around it. In Here: {"a":1} done the braces are at 6 and 12, so 7
  // characters are parsed. Two separate objects fail, since the span then also holds the text
  // between them.
  const size_t open = t.find('{'), close = t.rfind('}');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return try_parse(t.substr(open, close - open + 1));
  return std::nullopt;
}

// Builds the whole review request as one text: the card, the points to check, the rules and the
// answer's shape. The title and kind go in as given, and only the content is shortened.
std::string card_lint_prompt(const std::string& kind, const std::string& title, const json& content) {
  std::string required;
  const auto fields = kind_required_fields(kind);
  // A kind that is not known and a kind without required fields get the same fallback sentence, so
  // the prompt has a line on required fields in both cases.
  if (fields && !fields->empty()) {
    required = "必填字段：";
    for (size_t i = 0; i < fields->size(); ++i) required += (i ? " / " : "") + (*fields)[i];
  } else {
    required = "（该 kind 未在 KIND_SPECS 中定义必填字段，按通用常识判断）";
  }
  std::string p;
  p += "你是一名严谨的知识卡片质检员。请阅读下面这张「" + kind + "」卡片，找出内容质量问题。\n";
  p += "\n【卡片】\n标题：" + title + "\nkind：" + kind + "\n" + required + "\ncontent_json：\n```json\n" +
       content_text(content) + "\n```\n";
  p += "\n【六类质检维度】\n";
  p += "· title（标题）：是否过于泛化（例「小明」无姓氏）/ 与内容脱节 / 缺关键限定词\n";
  p += "· fact（事实）：是否有可疑事实（数字突兀 / 名称错误 / 与常识明显冲突）\n";
  p += "· contradiction（矛盾）：同卡内字段间是否冲突；综述卡 groups 间是否内容打架\n";
  p +=
      "· subjective（主观判断）：是否有 LLM 过度演绎、修辞夸张、贴标签（「杰出」「核心驱动力」「巨匠」等）\n";
  p += "· redundancy（冗余）：要点是否重复；综述卡 groups 是否内容重叠（违反 MECE）\n";
  // This point refers to the list by the label written in front of the required fields above, so
  // the two wordings have to change together.
  p += "· missing（缺字段）：上方「必填字段」里的每一项在 content_json 中是否都存在且非空；\n";
  p += "缺一个报一条 missing issue，在 description 里明确指出字段名\n";
  p += "\n【输出规则】\n";
  p += "1. 只指出**真问题**——卡片质量良好时返回空 issues 数组，不要无中生有\n";
  p += "2. 每条 issue 必须有具体引用（哪个字段 / 哪段话）+ 可操作的修复建议\n";
  p += "3. severity：high（事实错 / 严重矛盾）/ medium（主观 / 冗余 / 标题模糊）/ low（轻度可改进）\n";
  p += "4. **不修改卡片**，只产出问题列表供用户参考\n";
  p += "\n【严格输出 JSON（无 markdown 代码块包装、无额外解释）】\n";
  // card_lint_route reads these four keys back and rejects the whole answer if an issue lacks one
  // of them or holds something other than a string there. A renamed key must be renamed there too.
  p += "{\n  \"issues\": [\n    {\n      \"severity\": \"high|medium|low\",\n"
       "      \"category\": \"title|fact|contradiction|subjective|redundancy|missing\",\n"
       "      \"description\": \"具体说清问题（引用字段 / 原句）\",\n      \"suggestion\": \"具体怎么改\"\n"
       "    }\n  ]\n}";
  return p;
}

// Puts both versions into the prompt at full length, because the model is told to keep every fact
// and can't keep what it was not shown. The existing content is labelled v(N) and the incoming
// content is the new material, so swapping the two arguments changes what the rules mean.
std::string card_synthesize_prompt(const std::string& kind, const std::string& title,
                                   const std::vector<std::string>& aliases, const json& existing,
                                   const json& incoming) {
  std::string skeleton;
  // Kept apart from the skeleton text because a known kind may have no fields. Its skeleton then
  // stays empty, while only an unlisted kind gets the fallback sentence.
  bool known = false;
  for (const auto& k : kind_rows()) {
    if (kind != k.code) continue;
    known = true;
    for (const auto& f : k.fields)
      skeleton += fmt::format("- `{}` ({}): {}\n", f.name, f.required ? "必填" : "选填", f.desc);
  }
  if (!known) skeleton = "（未收录 kind=" + kind + "，按现有字段直接合并）";
  std::string names;
  for (size_t i = 0; i < aliases.size(); ++i) names += (i ? " / " : "") + aliases[i];
  if (aliases.empty()) names = "（无）";
  // Each version is rendered on its own, so one that can't be shown becomes {} without losing the
  // other.
  auto render = [](const json& v) {
    try {
      return v.dump(2);
    } catch (const json::exception&) {
      return std::string("{}");  // text that is not UTF-8 cannot be shown
    }
  };
  return "你在综合一张「" + kind + "」类型卡片的两个版本，产出 v(N+1) 的 content_json。\n\n卡片主题：" +
         title + "\n已知别名：" + names + "\n\n字段骨架（kind = " + kind + "）：\n" + skeleton +
         "\n\nv(N) content_json：\n```json\n" + render(existing) +
         "\n```\n\n新素材产出的 content_json：\n```json\n" + render(incoming) +
         "\n```\n\n综合规则：\n"
         "1. 不丢事实：v(N) 中出现的每个字段信息都要保留到 v(N+1)\n"
         "2. 冲突显化：若两版同一字段互斥，合并为「《A》认为 X / 《B》认为 Y」\n"
         "3. 追加别名：发现新变体（新语言 / 新缩写 / 新别称）列入 new_aliases\n"
         "4. 字段宽容：骨架之外的字段可保留，骨架之内的空字段不要硬造\n\n"
         "严格输出 JSON：\n{\n  \"content_json\": { /* v(N+1) 完整骨架 */ },\n"
         "  \"new_aliases\": [\"新补充的别名变体，无则空数组\"]\n}";
}

// Merges two versions of a card and falls back to the incoming one when the model gives no usable
// content. An answer that can't be read as an object is still an error, so the fallback covers
// only a readable answer with its content missing.
Answer card_synthesize_route(const json& body, const Request&, ServiceState& s) {
  auto fail_with = [](const std::string& m) { return Error::of(api_error("CARD_SYNTHESIZE_FAILED", m)); };
  if (!body.is_object()) return json_shape_refusal("invalid type: expected struct CardSynthesizeRequest");
  // The body is const, and reading an absent key of a const JSON object with [] is undefined, so
  // contains has to be tested first. The same order holds wherever a key is read this way.
  for (const char* key : {"kind", "title"})
    if (!body.contains(key) || !body[key].is_string())
      return json_shape_refusal(std::string("missing field `") + key + "`");
  // Only presence is required here. Either version may be any JSON value, null included.
  for (const char* key : {"existing", "incoming"})
    if (!body.contains(key)) return json_shape_refusal(std::string("missing field `") + key + "`");
  std::vector<std::string> aliases;
  // Absent and null both mean that there are no aliases; any other value must be an array made up
  // of strings.
  if (body.contains("aliases") && !body["aliases"].is_null()) {
    if (!body["aliases"].is_array()) return json_shape_refusal("aliases: invalid type, expected a sequence");
    for (const auto& a : body["aliases"]) {
      if (!a.is_string()) return json_shape_refusal("aliases: invalid type, expected a string");
      aliases.push_back(a.get<std::string>());
    }
  }
  // Started after the shape checks, so the reported time covers the prompt, the model call with
  // its attempts, and the reading of the answer.
  const auto start = std::chrono::steady_clock::now();
  const std::string kind = body["kind"].get<std::string>();
  if (kind.empty()) throw fail_with("kind 为空");
  const LlmTarget target = endpoint_target(s);
  const LlmCallOptions o = card_call({2, 4}, std::chrono::seconds(120), 4096, 0.2f);
  LlmAnswer a;
  try {
    a = llm_chat(target, o, "",
                 card_synthesize_prompt(kind, body["title"].get<std::string>(), aliases, body["existing"],
                                        body["incoming"]),
                 true);
  } catch (const Error& e) {
    // The underlying message goes to the log alone. The caller gets a fixed text under this
    // route's error code.
    spdlog::warn("卡片合成未完成: {}", e.message());
    throw fail_with("卡片合成未完成");
  }
  // Tested before parsing, because an object that was cut off would normally just fail to parse.
  // This way the caller learns that length was the cause.
  if (a.truncated) throw fail_with("综合输出被截断（内容过长），请重试");
  const auto parsed = answer_json_object(std::string(trim_ws(a.text)));
  // Only new_aliases can make a parsed object unfit, and only when it is present but not an array.
  // A bad content_json is left out of this test because the incoming content can replace it.
  const bool fits = parsed && (!parsed->contains("new_aliases") || (*parsed)["new_aliases"].is_array());
  if (!fits) {
    spdlog::error("[llm] JSON 解析失败，输出前 200 字符: {}", utf8_prefix(a.text, 200));
    throw fail_with("卡片合成结果无法解析");
  }
  // The incoming content stands unless the model returned a non-empty object. A content_json that
  // is missing, null, a string or {} leaves it in place.
  json content = body["incoming"];
  if (parsed->contains("content_json") && (*parsed)["content_json"].is_object() &&
      !(*parsed)["content_json"].empty())
    content = (*parsed)["content_json"];
  json fresh = json::array();
  // Blank entries and values that are not strings are dropped, and the rest are kept exactly as
  // written. From [" A ", "", 5] only " A " remains. The result is not compared with the aliases
  // in the request.
  if (parsed->contains("new_aliases"))
    for (const auto& n : (*parsed)["new_aliases"])
      if (n.is_string() && !trim_ws(n.get<std::string>()).empty()) fresh.push_back(n);
  nlohmann::ordered_json d;
  // The two JSON types order their keys differently, so the value is converted by writing it out
  // and parsing it again. The outer keys keep the order in which they are set here, while keys
  // inside the content stay sorted.
  d["content_json"] = nlohmann::ordered_json::parse(content.dump());
  d["new_aliases"] = nlohmann::ordered_json::parse(fresh.dump());
  d["elapsed_ms"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  d["input_tokens"] = a.usage.input;
  d["output_tokens"] = a.usage.output;
  d["reasoning_tokens"] = a.usage.reasoning;
  d["usage_reported"] = a.usage.usage_reported;
  return success_response(d);
}

// Sends the content compact and uncut, because the model has to return it in full and could not
// carry over a field that was cut away.
std::string card_refine_prompt(const std::string& kind, const std::string& title, const json& content,
                               const json& issues) {
  std::string compact;
  try {
    compact = content.dump();
  } catch (const json::exception&) {
    compact = "{}";  // text that is not UTF-8 cannot be shown
  }
  // A field that is missing or is not a string becomes an empty string, so an incomplete issue
  // still yields a complete entry in the list.
  auto field = [](const json& o, const char* key) {
    return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
  };
  std::string list;
  for (size_t i = 0; i < issues.size(); ++i) {
    const json& is = issues[i];
    // Entries count from 1, and a blank line goes before each one except the first, so the list
    // ends without a trailing gap.
    list += fmt::format("{}[{}] severity={} · category={}\n  问题：{}\n  建议：{}", i ? "\n\n" : "", i + 1,
                        field(is, "severity"), field(is, "category"), field(is, "description"),
                        field(is, "suggestion"));
  }
  // The title rule asks the model to put its proposal into the content as _title_suggestion.
  // card_refine_route does not take that key out, so the caller finds it inside the returned
  // content_json.
  return "你是一名严谨的知识卡片编辑。针对下面这张「" + kind + "」卡片，质检员列出了\n" +
         std::to_string(issues.size()) +
         " 项待改进问题。请按照建议改写卡片的 content_json。\n\n【原卡片】\n标题：" + title + "\nkind：" +
         kind + "\ncontent_json：\n```json\n" + compact + "\n```\n\n【质检问题列表】\n" + list +
         "\n\n【改写铁律】\n"
         "1. **定向修改**：只改 issues 明确指出的字段 / 部分。未提到的字段**原样保留**。\n"
         "2. **保持 schema**：kind 对应的字段结构不变。综述卡保留 dimension /\n"
         "dimension_reason / groups[{label, items[{card_id, card_title,\n"
         "card_kind, key_points}]}]；人物卡保留 bio；术语卡保留 definition/why/\n"
         "example；金句卡保留 quote/comment；等等。**不要删除或改名任何字段**。\n"
         "3. **保真**：不添加原卡不存在的事实 / 人名 / 数字 / 引文。删除主观判断\n"
         "（如「杰出」「核心驱动力」）时直接去掉或改为中性表述，不编造替代事实。\n"
         "4. **综述卡特殊约束**：\n"
         "· items[].card_id / card_title / card_kind **必须原样保留**（引用原卡的 id）\n"
         "· 可改 items[].key_points（精炼 / 去重 / 改中性表述）\n"
         "· 可合并 / 拆分 groups（但必须 MECE，组标题仍须具体锚点）\n"
         "5. **标题改写**：若 issues 指出 title 问题，**不要在 content_json 里改 title**\n"
         "（title 是卡片表的独立字段）。作为建议附在 content_json 的 `_title_suggestion`\n"
         "字段（调用方会单独处理标题变更，避免破坏卡的 UNIQUE 约束）。\n\n"
         "【严格输出 JSON（无 markdown 代码块包装、无额外解释）】\n"
         "{\n  \"content_json\": { ...完整的修订后 content_json... }\n}";
}

// Rewrites a card's content and has no fallback: an answer that is cut off, unreadable, empty or
// short of a required field is an error. The caller therefore never receives the old content
// presented as a rewrite.
Answer card_refine_route(const json& body, const Request&, ServiceState& s) {
  auto fail_with = [](const std::string& m) { return Error::of(api_error("CARD_REFINE_FAILED", m)); };
  if (!body.is_object()) return json_shape_refusal("invalid type: expected struct CardRefineRequest");
  for (const char* key : {"kind", "title"})
    if (!body.contains(key) || !body[key].is_string())
      return json_shape_refusal(std::string("missing field `") + key + "`");
  if (!body.contains("issues") || !body["issues"].is_array())
    return json_shape_refusal("missing field `issues`");
  // An issue may leave out any of its four fields, but a field that is present must be a string.
  // {} is accepted, while {"category": null} is refused.
  for (const auto& is : body["issues"]) {
    if (!is.is_object()) return json_shape_refusal("issues: invalid type, expected struct RefineIssue");
    for (const char* key : {"severity", "category", "description", "suggestion"})
      if (is.contains(key) && !is[key].is_string())
        return json_shape_refusal(std::string("issues: ") + key + ": invalid type, expected a string");
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string kind = body["kind"].get<std::string>(), title = body["title"].get<std::string>();
  const json& issues = body["issues"];
  if (trim_ws(title).empty()) throw fail_with("title 为空");
  if (trim_ws(kind).empty()) throw fail_with("kind 为空");
  // Without issues there is nothing to rewrite, so the request ends before a model call is spent
  // on it.
  if (issues.empty()) throw fail_with("issues 为空，无需完善");
  // Content is optional. When it is absent this is a JSON null, and the prompt shows the word null
  // in its place.
  const json content = body.contains("content_json") ? body["content_json"] : json();
  const LlmTarget target = endpoint_target(s);
  const LlmCallOptions o = card_call({2, 4}, std::chrono::seconds(180), 6144, 0.1f);
  LlmAnswer a;
  try {
    a = llm_chat(target, o, "", card_refine_prompt(kind, title, content, issues), true);
  } catch (const Error& e) {
    spdlog::warn("完善 LLM 调用失败: {}", e.message());
    throw fail_with("完善 LLM 调用失败");
  }
  if (a.truncated) throw fail_with("完善输出被截断（内容过长），请重试");
  const auto parsed = answer_json_object(a.text);
  if (!parsed) {
    spdlog::error("[llm] JSON 解析失败，输出前 200 字符: {}", utf8_prefix(std::string(trim_ws(a.text)), 200));
    throw fail_with("完善 LLM 输出 JSON 解析失败");
  }
  // A missing content_json becomes null here, so the object test below reports it together with
  // values of the wrong type.
  const json out = parsed->contains("content_json") ? (*parsed)["content_json"] : json();
  if (!out.is_object()) throw fail_with("LLM 输出的 content_json 不是 JSON 对象");
  if (out.empty()) throw fail_with("LLM 输出 content_json 为空");
  // A kind with no known field list gives an empty vector, and nothing is checked for it. value_or
  // returns a new vector by value, which stays alive for the whole loop; a reference into the
  // temporary optional would not.
  for (const auto& name : kind_required_fields(kind).value_or(std::vector<std::string>{})) {
    const auto it = out.find(name);
    // Decides what counts as filled. Numbers and booleans do whatever their value, so 0 and false
    // pass. A string needs more than white space, and an array or object needs at least one
    // element. Null, "  " and [] all fail.
    const bool filled = it != out.end() && (it->is_boolean() || it->is_number() ||
                                            (it->is_string() && !trim_ws(it->get<std::string>()).empty()) ||
                                            ((it->is_array() || it->is_object()) && !it->empty()));
    if (!filled) throw fail_with("LLM 改写后缺必填字段「" + name + "」（kind=" + kind + "）");
  }
  nlohmann::ordered_json d;
  d["content_json"] = nlohmann::ordered_json::parse(out.dump());
  d["elapsed_ms"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  d["input_tokens"] = a.usage.input;
  d["output_tokens"] = a.usage.output;
  d["reasoning_tokens"] = a.usage.reasoning;
  d["usage_reported"] = a.usage.usage_reported;
  return success_response(d);
}

// Writes one numbered block for each card, headed by the id that the model must copy. It reads id,
// kind and title as strings without testing them, so callers must check the cards first, as
// synthesis_generate_route does.
std::string synthesis_prompt(const std::string& theme, const json& cited) {
  std::string blocks;
  size_t n = 0;
  for (const auto& c : cited) {
    std::string rendered;
    try {
      // A card without content is still listed, with null as its body.
      rendered = c.contains("content_json") ? c["content_json"].dump() : std::string("null");
    } catch (const json::exception&) {
      rendered = "{}";  // text that is not UTF-8 cannot be shown
    }
    // The limit applies to each card by itself, so one long card can't crowd out the others. Ten
    // cards add at most 8000 characters of content, plus their markers.
    if (count_chars(rendered) > 800) rendered = utf8_prefix(rendered, 800) + "…(已截断)";
    blocks += fmt::format("[{}] card_id={} · kind={} · 标题：{}\n```json\n{}\n```\n\n", ++n,
                          c["id"].get<std::string>(), c["kind"].get<std::string>(),
                          c["title"].get<std::string>(), rendered);
  }
  // The count and theme go through fmt::format, while the rest is joined as plain text because its
  // JSON sample is full of braces that fmt would take for placeholders. The route reads the
  // sample's keys back, except card_title and card_kind, which it fills in from the request.
  return fmt::format("你是一名严谨的知识整理助手。下面有 {} 张用户卡片，主题是「{}」。\n", cited.size(),
                     theme) +
         "请在保持各卡事实完整的前提下去除重复，按一个维度把它们分组整理成一张综述卡。\n\n"
         "【输入卡片】\n" +
         blocks +
         "【五条铁律 — 必须严守】\n"
         "1. 忠实：key_points 的每一条都必须复述某张卡 content_json "
         "里出现的事实句；不加评价、推断、修饰或举例；"
         "找不到确切依据的要点直接删掉。\n"
         "2. 可溯源：每个 items[i].card_id 必须与输入里的某个 card_id "
         "完全一致（从方括号那一行抄，不要写标题）；"
         "不合法的 id 会被系统过滤。\n"
         "3. 完整：各卡的关键事实遗漏不得超过 20%。\n"
         "4. 多组：以 4 组左右为宜，允许 3 到 7 组（工作记忆 4±3）；每组至少 2 个 items，每个 item 至少 2 条 "
         "key_points，全部 key_points 合计 600 到 1500 字；各组之间相互独立、合起来完全穷尽（MECE）。\n"
         "5. 具体锚点：组标题不超过 20 "
         "字，须带数字、时期、地点、人名或理论名；禁止「概述」「主要观点」这类空标题。\n\n"
         "【分组维度自主选择】\n"
         "读完卡片后，从时间线、主题、地理、人物关系网、因果链、对比与争论、方法流派中选出最合适的维度"
         "（也可以用你认为更好的其他维度），在 dimension_reason 里用一句话（不超过 50 字）说明理由。\n\n"
         "【严格输出 JSON（无任何 markdown 代码块包装、无任何额外解释文字）】\n"
         "{\n  \"dimension\": \"所选维度\",\n  \"dimension_reason\": \"一句话理由\",\n  \"groups\": [\n    "
         "{\n"
         "      \"label\": \"带具体锚点的组标题\",\n      \"items\": [\n        {\n"
         "          \"card_id\": \"照抄输入的 card_id\",\n          \"card_title\": \"照抄输入的标题\",\n"
         "          \"card_kind\": \"照抄输入的 kind\",\n          \"key_points\": [\"事实句\"]\n        }\n"
         "      ]\n    }\n  ]\n}";
}

// Takes only the grouping, the labels and the key points from the model, and ties each item back
// to a card of the request. What can't be tied back is dropped quietly, and the route fails only
// when nothing is left.
Answer synthesis_generate_route(const json& body, const Request&, ServiceState& s) {
  auto fail_with = [](const std::string& m) { return Error::of(api_error("SYNTHESIS_GENERATE_FAILED", m)); };
  if (!body.is_object() || !body.contains("theme") || !body["theme"].is_string())
    return json_shape_refusal("missing field `theme`");
  if (!body.contains("cited_cards") || !body["cited_cards"].is_array())
    return json_shape_refusal("missing field `cited_cards`");
  for (const auto& c : body["cited_cards"]) {
    bool ok = c.is_object();
    // The chained && stops at the first failure, so nothing is looked up in a card that is not an
    // object.
    for (const char* key : {"id", "kind", "title"}) ok = ok && c.contains(key) && c[key].is_string();
    if (!ok) return json_shape_refusal("cited_cards: every card needs `id`, `kind` and `title` strings");
  }
  const auto start = std::chrono::steady_clock::now();
  const json& cited = body["cited_cards"];
  if (trim_ws(body["theme"].get<std::string>()).empty()) throw fail_with("theme 为空");
  if (cited.size() < 2) throw fail_with("cited_cards 不足 2 张，无法综述");
  const LlmTarget target = endpoint_target(s);
  const LlmCallOptions o = card_call({2, 4}, std::chrono::seconds(180), 6144, 0.1f);
  LlmAnswer a;
  try {
    a = llm_chat(target, o, "", synthesis_prompt(body["theme"].get<std::string>(), cited), true);
  } catch (const Error& e) {
    spdlog::warn("综述卡 LLM 调用失败: {}", e.message());
    throw fail_with("综述卡 LLM 调用失败");
  }
  if (a.truncated) throw fail_with("综述卡输出被截断（内容过长），请重试");
  const auto parsed = answer_json_object(std::string(trim_ws(a.text)));
  auto text_at = [](const json& o, const char* key) {
    return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
  };
  // An answer without groups passes this test and is reported as empty just below. Only groups of
  // the wrong type count as unreadable.
  if (!parsed || (parsed->contains("groups") && !(*parsed)["groups"].is_array())) {
    spdlog::error("[llm] JSON 解析失败，输出前 200 字符: {}", utf8_prefix(a.text, 200));
    throw fail_with("综述卡 LLM 输出 JSON 解析失败（不退化为旧 narrative，请用户重试）");
  }
  const json groups = parsed->contains("groups") ? (*parsed)["groups"] : json::array();
  if (groups.empty()) throw fail_with("LLM 输出 groups 为空，重试");
  std::map<std::string, std::pair<std::string, std::string>> by_id;  // id -> title, kind
  // If two cited cards share an id, the title and kind of the later one are used.
  for (const auto& c : cited)
    by_id[c["id"].get<std::string>()] = {c["title"].get<std::string>(), c["kind"].get<std::string>()};
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  for (const auto& g : groups) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    if (g.is_object() && g.contains("items") && g["items"].is_array())
      for (const auto& it : g["items"]) {
        // A value that is not an object, or has no card_id string, is looked up as the empty
        // string. The item is then dropped unless its id belongs to a cited card and it carries a
        // non-empty array of key points.
        const auto found = by_id.find(text_at(it, "card_id"));
        if (found == by_id.end() || !it.contains("key_points") || !it["key_points"].is_array() ||
            it["key_points"].empty())
          continue;
        nlohmann::ordered_json item;
        // Id, title and kind come from the request, so a title that the model misquoted can't
        // reach the card.
        item["card_id"] = found->first;
        item["card_title"] = found->second.first;
        item["card_kind"] = found->second.second;
        item["key_points"] = nlohmann::ordered_json::parse(it["key_points"].dump());
        items.push_back(std::move(item));
      }
    // One surviving item is enough to keep a group. If one of three groups names only unknown ids,
    // the card is returned with the other two, in the model's order.
    if (items.empty()) continue;
    nlohmann::ordered_json group;
    group["label"] = text_at(g, "label");
    group["items"] = std::move(items);
    kept.push_back(std::move(group));
  }
  if (kept.empty()) throw fail_with("LLM 输出的 card_id 全部为幻觉（不在 cited_cards 范围内），重试");
  nlohmann::ordered_json content;
  // The dimension and its reason are optional in the answer; either one becomes an empty string
  // when it is missing or not a string.
  content["dimension"] = text_at(*parsed, "dimension");
  content["dimension_reason"] = text_at(*parsed, "dimension_reason");
  content["groups"] = std::move(kept);
  nlohmann::ordered_json d;
  d["content_json"] = std::move(content);
  d["elapsed_ms"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  d["input_tokens"] = a.usage.input;
  d["output_tokens"] = a.usage.output;
  d["reasoning_tokens"] = a.usage.reasoning;
  d["usage_reported"] = a.usage.usage_reported;
  return success_response(d);
}

std::string first_sentence_clip(const std::string& text) {
  std::string t(trim_ws(text));
  if (t.empty()) return "（无首句）";
  // Text of exactly 120 characters is kept whole. With 121, the first 120 are kept and the
  // ellipsis is added.
  if (count_chars(t) > 120) return utf8_prefix(t, 120) + "…";
  return t;
}

// Lists each candidate with its id, title, aliases and clipped first sentence, then describes the
// new card in the same terms. The id is printed so that the model can quote it, and
// card_dedup_route compares the quoted value with the candidates.
std::string card_dedup_prompt(const json& new_card, const json& candidates) {
  auto text = [](const json& o, const char* key) {
    return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
  };
  std::string list;
  size_t n = 0;
  for (const auto& c : candidates) {
    std::string aliases;
    // The alias line appears only when there are aliases. An alias that is not a string leaves its
    // place empty, so ["A", 5, "B"] becomes "A /  / B".
    if (c.contains("aliases") && c["aliases"].is_array() && !c["aliases"].empty()) {
      aliases = "\n  别名：";
      for (size_t i = 0; i < c["aliases"].size(); ++i)
        aliases += (i ? " / " : "") + (c["aliases"][i].is_string() ? c["aliases"][i].get<std::string>() : "");
    }
    list += fmt::format("[{}] id={}\n  标题：{}{}\n  首句：{}\n", ++n, text(c, "id"), text(c, "title"),
                        aliases, first_sentence_clip(text(c, "first_sentence")));
  }
  return "判定下列「新卡」是否与任一「候选卡」为同一实体（同一个人 / 术语 / 事件）。\n"
         "仅对完全同一实体返回命中；同名不同人、相关但不同需返回未命中。\n\n"
         "候选卡（候选集合，数量 ≤ 5）：\n" +
         list + "\n新卡：\n  kind：" + text(new_card, "kind") + "\n  标题：" + text(new_card, "title") +
         "\n  首句：" + first_sentence_clip(text(new_card, "first_sentence")) +
         "\n\n严格输出 JSON：\n{\n  \"same_as\": \"命中的候选 id；若无命中则为 null\",\n"
         "  \"canonical_title\": \"命中时填最规范化的主标题；未命中留空字符串\"\n}";
}

// Treats a doubtful answer as no match: when the model's text can't be read, the route logs it and
// returns nulls with the tokens used. Only a failed call is an error.
Answer card_dedup_route(const json& body, const Request&, ServiceState& s) {
  // For an optional key, null is as good as absent. For a required one, both are refused.
  auto text_ok = [](const json& o, const char* key, bool required) {
    if (!o.contains(key) || o[key].is_null()) return !required;
    return o[key].is_string();
  };
  if (!body.is_object() || !body.contains("new_card") || !body["new_card"].is_object())
    return json_shape_refusal("missing field `new_card`");
  const json& card = body["new_card"];
  if (!text_ok(card, "title", true) || !text_ok(card, "kind", true) ||
      !text_ok(card, "first_sentence", false))
    return json_shape_refusal("new_card: `title` and `kind` must be strings");
  if (!body.contains("candidates") || !body["candidates"].is_array())
    return json_shape_refusal("missing field `candidates`");
  for (const auto& c : body["candidates"]) {
    if (!c.is_object() || !text_ok(c, "id", true) || !text_ok(c, "title", true) ||
        !text_ok(c, "first_sentence", false) || (c.contains("aliases") && !c["aliases"].is_array()))
      return json_shape_refusal("candidates: every candidate needs `id` and `title` strings");
  }
  const auto start = std::chrono::steady_clock::now();
  // Both ways out of the route go through this, so a request that skipped the model returns the
  // same fields as one that used it. It reads the clock when called, which is why start has to be
  // set before it.
  auto answer = [&](json same_as, json canonical, const UsageTotals& usage) {
    nlohmann::ordered_json d;
    d["same_as"] = same_as;
    d["canonical_title"] = canonical;
    d["elapsed_ms"] = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
    d["input_tokens"] = usage.input;
    d["output_tokens"] = usage.output;
    d["reasoning_tokens"] = usage.reasoning;
    d["usage_reported"] = usage.usage_reported;
    return success_response(d);
  };
  const json& candidates = body["candidates"];
  // With nothing to compare against, the answer is known without a model call: both values are
  // null and the usage totals are the defaults.
  if (candidates.empty()) return answer(nullptr, nullptr, UsageTotals{});
  const LlmTarget target = endpoint_target(s);
  // The answer holds just an id and a title, so this call gets the shortest time and the smallest
  // length of the card routes.
  const LlmCallOptions o = card_call({1, 2}, std::chrono::seconds(30), 256, 0.0f);
  LlmAnswer a;
  try {
    a = llm_chat(target, o, "", card_dedup_prompt(card, candidates), true);
  } catch (const Error& e) {
    spdlog::warn("card-dedup LLM 调用失败: {}", e.message());
    throw Error::of(api_error("CARD_DEDUP_FAILED", "card-dedup LLM 调用失败"));
  }
  json same_as = nullptr, canonical = nullptr;
  const auto parsed = answer_json_object(a.text);
  // Each key may be absent, null or a string. Any other type makes the whole answer unreadable,
  // and both results then stay null.
  const bool fits =
      parsed &&
      (!parsed->contains("same_as") || (*parsed)["same_as"].is_null() || (*parsed)["same_as"].is_string()) &&
      (!parsed->contains("canonical_title") || (*parsed)["canonical_title"].is_null() ||
       (*parsed)["canonical_title"].is_string());
  if (!fits) {
    spdlog::error("[llm] JSON 解析失败，输出前 200 字符: {}", utf8_prefix(a.text, 200));
  } else {
    if (parsed->contains("same_as") && (*parsed)["same_as"].is_string()) {
      const std::string id = (*parsed)["same_as"].get<std::string>();
      // The prompt shows null inside quotes, so the model may send it as a word; that counts as no
      // match. Any other id must equal a candidate's. With candidates c1 and c2, an answer of c3
      // leaves same_as null.
      if (!id.empty() && id != "null")
        for (const auto& c : candidates)
          if (c["id"].get<std::string>() == id) same_as = id;
    }
    // Kept whether or not an id matched, so a title can come back while same_as is null. A match
    // has to be read from same_as.
    if (parsed->contains("canonical_title") && (*parsed)["canonical_title"].is_string() &&
        !(*parsed)["canonical_title"].get<std::string>().empty())
      canonical = (*parsed)["canonical_title"];
  }
  return answer(same_as, canonical, a.usage);
}

// Returns the issues found in a card and tells two kinds of bad entry apart. One with a missing or
// wrongly typed key fails the whole answer, while one with a blank main field is merely left out.
Answer card_lint_route(const json& body, const Request&, ServiceState& s) {
  if (!body.is_object()) return json_shape_refusal("invalid type: expected struct CardLintRequest");
  for (const char* key : {"kind", "title"}) {
    if (!body.contains(key)) return json_shape_refusal(std::string("missing field `") + key + "`");
    if (!body[key].is_string())
      return json_shape_refusal(std::string(key) + ": invalid type, expected a string");
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string kind = body["kind"].get<std::string>(), title = body["title"].get<std::string>();
  const json content = body.contains("content_json") ? body["content_json"] : json();
  if (trim_ws(title).empty()) fail("title 为空");
  if (trim_ws(kind).empty()) fail("kind 为空");
  const LlmTarget target = endpoint_target(s);
  const LlmCallOptions o = card_call({2, 4}, std::chrono::seconds(120), 2048, 0.1f);
  LlmAnswer a;
  try {
    a = llm_chat(target, o, "", card_lint_prompt(kind, title, content), true);
  } catch (const Error& e) {
    spdlog::warn("质检 LLM 调用失败: {}", e.message());
    fail("质检 LLM 调用失败");
  }
  if (a.truncated) fail("质检输出被截断（内容过长），请重试");
  const auto parsed = answer_json_object(a.text);
  json issues = json::array();
  // An object without an issues key stays readable and yields an empty list, so {} reads as a card
  // with no problems.
  bool readable = parsed.has_value();
  if (parsed && parsed->contains("issues")) {
    const json& list = (*parsed)["issues"];
    readable = list.is_array();
    // If issues is not an array the loop runs over an empty one, and the failure is reported after
    // it.
    for (const auto& i : readable ? list : json::array()) {
      bool whole = i.is_object();
      for (const char* key : {"severity", "category", "description", "suggestion"})
        whole = whole && i.contains(key) && i[key].is_string();
      // Stops at the first malformed entry. Issues gathered before it are lost, because the check
      // after the loop throws.
      if (!whole) {
        readable = false;
        break;
      }
      // The suggestion is not tested, so an issue without advice is still reported. An entry whose
      // description is only spaces is skipped, and the others are kept.
      if (trim_ws(i["severity"].get<std::string>()).empty() ||
          trim_ws(i["category"].get<std::string>()).empty() ||
          trim_ws(i["description"].get<std::string>()).empty())
        continue;
      nlohmann::ordered_json kept;
      // Copies just these four keys, so anything else the model added to an issue does not reach
      // the caller.
      for (const char* key : {"severity", "category", "description", "suggestion"}) kept[key] = i[key];
      issues.push_back(json::parse(kept.dump()));
    }
  }
  if (!readable) {
    spdlog::error("质检 LLM 输出 JSON 解析失败: {}", utf8_prefix(a.text, 200));
    fail("质检 LLM 输出 JSON 解析失败");
  }
  nlohmann::ordered_json data;
  data["issues"] = nlohmann::ordered_json::parse(issues.dump());
  data["elapsed_ms"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  data["input_tokens"] = a.usage.input;
  data["output_tokens"] = a.usage.output;
  data["reasoning_tokens"] = a.usage.reasoning;
  data["usage_reported"] = a.usage.usage_reported;
  return success_response(data);
}

}  // namespace varo::serve
