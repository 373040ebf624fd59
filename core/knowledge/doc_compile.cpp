/*
 * Turns one Markdown document into cards, relations and a summary through calls to a language
 * model supplied by the caller. A document below the single-call bound goes out whole; a longer
 * one is split at headings, sent by up to three threads and merged in document order. Both paths
 * read answers with compile_output_parse, which tries stricter readings before looser ones and
 * then filters what it read. The threads share an atomic chunk counter and a vector of outcomes
 * with one slot per chunk, and must be joined before the merge reads that vector. Linking the
 * document to its cards comes last, because it needs the final lists.
 */
#include "core/knowledge/doc_compile.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "core/aitext/chunker.h"
#include "core/error/error.h"
#include "core/knowledge/curate_prompts.h"
#include "core/library/knowledge/card_kinds.h"
#include "core/text/utf8.h"

namespace varo::knowledge {

using nlohmann::json;

namespace {

// Counted in characters, not bytes, and inclusive: 200000 is accepted and 200001 refused.
constexpr uint64_t kMaxChars = 200000;
// Exclusive bound: 30000 characters still take one call, 30001 are chunked.
constexpr uint64_t kSingleCallBelow = 30001;

// Counts the UTF-8 bytes that are not continuation bytes (10xxxxxx), so a three-byte character
// such as 字 counts once. The limits, token budgets and chunk sizes here all rest on this count.
uint64_t chars_of(std::string_view s) {
  uint64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Walks back until n character-starting bytes are passed, so the cut falls on a character
// boundary. A text with fewer than n characters is returned whole.
std::string last_chars(const std::string& s, uint64_t n) {
  uint64_t seen = 0;
  size_t at = s.size();
  while (at > 0 && seen < n) {
    --at;
    if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) ++seen;
  }
  return s.substr(at);
}

// A string member, empty when absent or null; none when of another type.
std::optional<std::string> text_member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The value as the answer record, or none when it does not fit.
std::optional<CompileParsed> read_raw(const json& v) {
  // One member of the wrong type rejects the whole value, not just its card or relation. The
  // caller then goes on to its next way of reading the answer.
  if (!v.is_object()) return std::nullopt;
  CompileParsed out;
  auto summary = text_member(v, "summary");
  if (!summary) return std::nullopt;
  out.summary = *summary;
  if (auto it = v.find("cards"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& c : *it) {
      if (!c.is_object()) return std::nullopt;
      CardOutput card;
      auto kind = text_member(c, "kind"), title = text_member(c, "title"),
           content = text_member(c, "content"), reference = text_member(c, "reference");
      if (!kind || !title || !content || !reference) return std::nullopt;
      card.kind = *kind;
      card.title = *title;
      card.content = *content;
      card.reference = *reference;
      // Kept as JSON text whatever its type; an empty string stands for absent or null.
      // compile_output_parse parses it again when it judges the card.
      if (auto cj = c.find("content_json"); cj != c.end() && !cj->is_null()) card.content_json = cj->dump();
      out.cards.push_back(std::move(card));
    }
  }
  if (auto it = v.find("relations"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& r : *it) {
      if (!r.is_object()) return std::nullopt;
      RelationOutput rel;
      auto src = text_member(r, "src"), dst = text_member(r, "dst"), kind = text_member(r, "kind"),
           quote = text_member(r, "quote");
      if (!src || !dst || !kind || !quote) return std::nullopt;
      rel.src = *src;
      rel.dst = *dst;
      rel.kind = *kind;
      rel.quote = *quote;
      if (auto c = r.find("confidence"); c != r.end() && !c->is_null()) {
        if (!c->is_number()) return std::nullopt;
        rel.confidence = static_cast<float>(c->get<double>());
      }
      out.relations.push_back(std::move(rel));
    }
  }
  return out;
}

// With exceptions switched off, the parser reports bad input as a discarded value, so a failed
// attempt costs no throw and the next reading can follow.
std::optional<CompileParsed> doc_compile_read_text(const std::string& s) {
  json j = json::parse(s, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return read_raw(j);
}

// Tab and line feed kept; other C0 controls, DEL and C1 controls removed.
std::string without_controls(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 && b != '\t' && b != '\n') continue;
    if (b == 0x7F) continue;
    // C1 controls are two bytes in UTF-8, C2 followed by 80 to 9F, and both must go together. C2
    // A0, the no-break space, is outside the range and stays.
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out += static_cast<char>(b);
  }
  return out;
}

// The tagged openers come before the bare one, which would match them too and leave the word json
// at the head of the block. The first non-empty closed block decides: if it does not parse, no
// further opener is tried.
std::optional<CompileParsed> read_fenced(const std::string& t) {
  for (const char* opener : {"```json", "```JSON", "```"}) {
    const size_t at = t.find(opener);
    if (at == std::string::npos) continue;
    const size_t start = at + std::string_view(opener).size();
    const size_t end = t.find("```", start);
    if (end == std::string::npos) continue;
    const std::string block = unicode_trim(std::string_view(t).substr(start, end - start));
    if (block.empty()) continue;
    return doc_compile_read_text(block);
  }
  return std::nullopt;
}

// An answer cut off at the token limit, closed at the end of the text or at
// one of its last 16 commas outside strings.
std::optional<CompileParsed> rescue_cut_off(const std::string& t) {
  const size_t open = t.find('{');
  if (open == std::string::npos) return std::nullopt;
  const std::string body = t.substr(open);
  // Commas inside strings are text, not element boundaries, so the scan follows quotes and
  // backslash escapes and records just the commas outside.
  std::vector<size_t> commas;
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',') {
      commas.push_back(i);
    }
  }
  // The whole body is tried first, then the commas from the last one backwards, so the first
  // success loses the least.
  std::vector<size_t> cuts{body.size()};
  for (size_t k = 0; k < 16 && k < commas.size(); ++k) cuts.push_back(commas[commas.size() - 1 - k]);
  for (size_t cut : cuts) {
    std::string piece = body.substr(0, cut);
    // A comma cut lies outside every string by how the commas were found; only the whole body can
    // end inside one.
    if (cut == body.size() && in_string) {
      size_t slashes = 0;
      while (slashes < piece.size() && piece[piece.size() - 1 - slashes] == '\\') ++slashes;
      // An odd run of trailing backslashes ends in a half-written escape, which would swallow the
      // quote added next. One is dropped then; an even run is made of complete escapes and stays.
      if (slashes % 2 == 1) piece.pop_back();
      piece += '"';
    }
    // A separator left at the end would make the closed text invalid: {"a":1, must become {"a":1
    // before its brace is added.
    while (!piece.empty() && std::string_view(" \t\r\n,:").find(piece.back()) != std::string_view::npos)
      piece.pop_back();
    // The nesting is worked out afresh for each cut, since a shorter piece leaves different
    // brackets open.
    std::vector<char> stack;
    bool broken = false;
    bool str = false, esc = false;
    for (char c : piece) {
      if (str) {
        if (esc)
          esc = false;
        else if (c == '\\')
          esc = true;
        else if (c == '"')
          str = false;
        continue;
      }
      if (c == '"') {
        str = true;
      } else if (c == '{' || c == '[') {
        stack.push_back(c);
      } else if (c == '}' || c == ']') {
        // A closer that does not match the innermost open bracket cannot be mended by adding more
        // at the end, so this cut is given up.
        if (stack.empty() || stack.back() != (c == '}' ? '{' : '[')) {
          broken = true;
          break;
        }
        stack.pop_back();
      }
    }
    if (broken) continue;
    // Nothing but openers would close into an empty record such as {}, which reads without error
    // but holds nothing.
    if (piece.find_first_not_of(" \t\r\n{[") == std::string::npos) continue;
    // The innermost bracket closes first: open {, [ and { get }]} appended.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) piece += *it == '{' ? '}' : ']';
    if (auto r = doc_compile_read_text(piece)) {
      spdlog::warn("[llm] JSON 疑似被截断，已按闭合抢救解析（尾部元素可能丢失）");
      return r;
    }
  }
  return std::nullopt;
}

// Null, blank text and empty containers count as unfilled. Numbers and booleans count as filled,
// zero and false included.
bool filled(const json& v) {
  if (v.is_null()) return false;
  if (v.is_string()) return !unicode_trim(v.get<std::string>()).empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// The result slot of one chunk. An empty parsed marks the chunk as failed, with the reason in
// failure; usage is set either way, so failed chunks enter the total.
struct ChunkOutcome {
  std::optional<CompileParsed> parsed;
  std::string failure;
  UsageTotals usage;
};

// Half the character count, held between floor and ceiling, becomes the answer's token budget.
// With 8192 and 32768, a 30000-character document gets 15000; with a floor of 4096, a chunk of
// 7000 gets 4096 rather than 3500.
LlmCallOptions compile_options(uint64_t chars, uint64_t floor, uint64_t ceiling) {
  LlmCallOptions o;
  o.max_attempts = 3;
  o.backoff = {2, 4, 8};
  o.timeout = std::chrono::seconds(300);
  o.max_tokens = static_cast<uint32_t>(std::min(std::max(chars / 2, floor), ceiling));
  o.temperature = 0.1f;
  o.thinking = false;
  return o;
}

uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::vector<std::string> codes_of(const std::vector<CardTypeDesc>& v) {
  std::vector<std::string> out;
  for (const auto& t : v) out.push_back(t.code);
  return out;
}
std::vector<std::string> codes_of(const std::vector<RelationTypeDesc>& v) {
  std::vector<std::string> out;
  for (const auto& t : v) out.push_back(t.code);
  return out;
}

}  // namespace

// The readings run in order and the first that yields a record wins. Filtering starts after that,
// so a readable answer whose cards are all dropped does not fall back to a looser reading.
CompileParsed compile_output_parse(const std::string& text, const std::vector<std::string>& card_codes,
                                   const std::vector<std::string>& relation_codes) {
  const std::string t = unicode_trim(text);
  std::optional<CompileParsed> raw = doc_compile_read_text(t);
  if (!raw) raw = read_fenced(t);
  if (!raw) {
    const size_t open = t.find('{'), close = t.rfind('}');
    if (open != std::string::npos && close != std::string::npos && open < close)
      raw = doc_compile_read_text(t.substr(open, close - open + 1));
  }
  if (!raw) {
    const std::string clean = without_controls(t);
    // Parsing again is worthwhile only if the cleaning changed something.
    if (clean != t) raw = doc_compile_read_text(clean);
  }
  if (!raw) {
    spdlog::error("[llm] JSON 解析失败，输出前 200 字符: {}", utf8_prefix(t, 200));
    // Last resort, since it may drop elements at the end of the answer that a complete reading
    // would have kept.
    raw = rescue_cut_off(t);
    if (!raw) throw Error("LLM 输出格式错误");
  }
  auto known = [](const std::vector<std::string>& codes, const std::string& c) {
    return std::find(codes.begin(), codes.end(), c) != codes.end();
  };
  CompileParsed out;
  out.summary = std::move(raw->summary);
  for (auto& c : raw->cards) {
    if (c.kind.empty() || c.title.empty()) {
      spdlog::warn("[知识编译] 丢弃不完整卡片: kind={} title={}", c.kind, c.title);
      continue;
    }
    if (!known(card_codes, c.kind)) {
      spdlog::warn("[知识编译] 跳过未知卡片类型: {}", c.kind);
      continue;
    }
    const json fields = c.content_json.empty() ? json() : json::parse(c.content_json);
    // A card needs either a non-empty JSON object or some non-blank text. A content_json of
    // another type, such as an array, does not count as content.
    if (!(fields.is_object() && !fields.empty()) && unicode_trim(c.content).empty()) {
      spdlog::warn("[知识编译] 丢弃空卡片（content_json 与 content 都为空）: kind={} title={}", c.kind,
                   c.title);
      continue;
    }
    // Missing required fields are just logged; the card is still kept.
    if (fields.is_object())
      for (const auto& name : library::kind_required_fields(c.kind)) {
        auto it = fields.find(name);
        if (it == fields.end() || !filled(*it))
          spdlog::warn("[知识编译] 卡片字段缺失: kind={} title={} 缺 {}", c.kind, c.title, name);
      }
    out.cards.push_back(std::move(c));
  }
  for (auto& r : raw->relations) {
    if (r.src.empty() || r.dst.empty() || r.kind.empty()) {
      spdlog::warn("[知识编译] 丢弃不完整关系: src={} dst={} kind={}", r.src, r.dst, r.kind);
      continue;
    }
    if (!known(relation_codes, r.kind)) {
      spdlog::warn("[知识编译] 跳过未知关系类型: {}", r.kind);
      continue;
    }
    out.relations.push_back(std::move(r));
  }
  // Relations alone are enough to pass; the error needs both lists to be empty.
  if (out.cards.empty() && out.relations.empty()) throw Error("编译未产出任何知识卡，请重试");
  return out;
}

// Works in two passes: lines are gathered into sections first, then whole sections are packed into
// chunks. Carriage returns before a line feed are dropped on the way.
std::vector<std::string> compile_chunks(const std::string& markdown, uint64_t limit) {
  std::vector<std::string> sections;
  std::string current;
  bool has_lines = false;
  auto close_section = [&] {
    if (has_lines && !current.empty()) sections.push_back(current);
    current.clear();
    has_lines = false;
  };
  size_t from = 0;
  while (from <= markdown.size()) {
    size_t end = markdown.find('\n', from);
    const bool last = end == std::string::npos;
    if (last) end = markdown.size();
    std::string line = markdown.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("# ") || line.starts_with("## ") || line.starts_with("### ")) close_section();
    // has_lines tells an empty first line from no line yet. Testing current for emptiness instead
    // would lose the line break after a leading blank line.
    if (has_lines) current += '\n';
    current += line;
    has_lines = true;
    if (last) break;
    from = end + 1;
  }
  close_section();

  std::vector<std::string> chunks;
  std::string open;
  uint64_t count = 0;
  auto close_chunk = [&] {
    if (!open.empty()) chunks.push_back(std::move(open));
    open.clear();
    count = 0;
  };
  for (const auto& s : sections) {
    const uint64_t n = chars_of(s);
    if (n > limit) {
      close_chunk();
      for (auto& piece : aitext::paragraph_chunks(s, limit)) chunks.push_back(std::move(piece));
    } else if (count + 2 + n > limit) {
      close_chunk();
      open = s;
    } else {
      if (!open.empty()) {
        open += "\n\n";
        count += 2;
      }
      open += s;
    }
    // After an oversized section this leaves count above the limit while open is empty. The next
    // section therefore goes through close_chunk, which pushes nothing and sets the count back to
    // zero.
    count += n;
  }
  close_chunk();
  return chunks;
}

CompileResult compile_document(const CompileRequest& q, const CompileSend& send) {
  if (q.markdown.empty()) throw Error("文档内容为空");
  const uint64_t count = chars_of(q.markdown);
  if (count > kMaxChars) throw Error(fmt::format("文档过长（{} 字符），上限 {} 字符", count, kMaxChars));
  if (q.card_types.empty()) {
    spdlog::error("[compile] card_types 为空");
    throw Error("编译配置缺失");
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string system = compile_system_prompt(q.card_types, q.relation_types, q.system_prompt_template);
  const auto card_codes = codes_of(q.card_types);
  const auto relation_codes = codes_of(q.relation_types);
  CompileResult result;

  if (count < kSingleCallBelow) {
    // An error thrown by send itself passes to the caller unchanged. Just the reading of the
    // answer is wrapped below, where its error is logged with both ends of the text and replaced
    // by a general message.
    const LlmAnswer a = send(system, "文档：\n\n" + q.markdown, compile_options(count, 8192, 32768));
    CompileParsed parsed;
    try {
      parsed = compile_output_parse(a.text, card_codes, relation_codes);
    } catch (const Error& e) {
      spdlog::error("[compile] 解析失败：{}\n  输出长度：{} chars\n  开头：{}\n  结尾：{}", e.message(),
                    chars_of(a.text), utf8_prefix(a.text, 500), last_chars(a.text, 200));
      throw Error("编译结果解析失败");
    }
    result.elapsed_ms = ms_since(start);
    result.summary = std::move(parsed.summary);
    result.cards = std::move(parsed.cards);
    result.relations = std::move(parsed.relations);
    result.usage = a.usage;
    // Must follow the moves above: the linker reads the lists in result, and those in parsed have
    // been emptied into them. The cards keep the answer's order on this path.
    result.markdown = entity_link_markdown(q.markdown, result.cards, result.relations);
    return result;
  }

  const std::vector<std::string> chunks = compile_chunks(q.markdown);
  spdlog::info("[compile] 长文档 {} 字 → {} 块并发编译", count, chunks.size());
  // Sized before the threads start and not resized later, so references into it stay valid. Each
  // slot is written by the one thread that claimed its index, so no lock is needed.
  std::vector<ChunkOutcome> outcomes(chunks.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each atomic increment hands out a different index. A thread that finishes early takes the
    // next chunk instead of waiting for a fixed share.
    for (size_t i = next++; i < chunks.size(); i = next++) {
      ChunkOutcome& out = outcomes[i];
      const std::string user = fmt::format("文档（第 {} 部分）：\n\n", i + 1) + chunks[i];
      LlmAnswer a;
      // An exception leaving a thread's function would end the process, so failures are caught
      // here and stored in the chunk's slot.
      try {
        a = send(system, user, compile_options(chars_of(chunks[i]), 4096, 16384));
      } catch (const Error& e) {
        out.failure = e.message();
        const auto* f = e.find<LlmCallFailed>();
        out.usage = f ? f->spent : UsageTotals{0, 0, 0, false};
        continue;
      } catch (const std::exception& e) {
        out.failure = e.what();  // counted as a failed chunk like any other
        out.usage = UsageTotals{0, 0, 0, false};
        continue;
      }
      // Stored before the answer is read, so a chunk whose answer turns out unusable still counts
      // towards the usage.
      out.usage = a.usage;
      try {
        out.parsed = compile_output_parse(a.text, card_codes, relation_codes);
      } catch (const std::exception&) {
        // Error or the JSON library's own: either way the chunk's answer is unusable.
        out.failure = fmt::format("第 {} 块解析失败", i + 1);
      }
    }
  };
  {
    // The inner scope matters: jthread joins in its destructor, and the loop over outcomes needs
    // every write finished.
    std::vector<std::jthread> lanes;
    for (size_t k = 0; k < std::min<size_t>(3, chunks.size()); ++k) lanes.emplace_back(work);
  }  // joined here

  size_t failures = 0;
  UsageTotals usage;
  CompileParsed merged;
  // Runs in chunk order whatever order the calls finished in, so the summary is that of the
  // earliest chunk with a non-empty one, and ties below go to the earlier chunk.
  for (auto& o : outcomes) {
    llm_usage_add(usage, o.usage);
    if (!o.parsed) {
      spdlog::error("[compile] 分块编译失败: {}", o.failure);
      ++failures;
      continue;
    }
    if (merged.summary.empty()) merged.summary = o.parsed->summary;
    for (auto& c : o.parsed->cards) merged.cards.push_back(std::move(c));
    for (auto& r : o.parsed->relations) merged.relations.push_back(std::move(r));
  }
  // Integer division with a minimum of one: 5 chunks tolerate 1 failure, 9 tolerate 3, and 2
  // tolerate 1.
  const size_t tolerance = std::max<size_t>(1, chunks.size() / 3);
  if (failures > tolerance)
    throw Error(fmt::format("编译失败：{}/{} 块失败（容忍上限 {} 块）", failures, chunks.size(), tolerance));
  // Needed besides the tolerance: a single chunk that fails is within the allowance of one. An
  // empty chunk list also ends here, as 0 equals 0.
  if (failures == chunks.size()) throw Error("所有分块编译均失败");

  // Maps kind and title to the card's position in result.cards. A duplicate replaces the kept card
  // in place when its weight is greater, so stored positions stay right; on equal weight the
  // earlier card stays.
  std::map<std::pair<std::string, std::string>, size_t> card_at;
  for (auto& c : merged.cards) {
    auto key = std::make_pair(c.kind, c.title);
    auto it = card_at.find(key);
    if (it == card_at.end()) {
      card_at.emplace(std::move(key), result.cards.size());
      result.cards.push_back(std::move(c));
    } else if (card_weight(c) > card_weight(result.cards[it->second])) {
      result.cards[it->second] = std::move(c);
    }
  }
  // The key is directed and includes the kind, so A to B and B to A are separate relations. The
  // higher confidence wins, and a tie keeps the earlier one.
  std::map<std::tuple<std::string, std::string, std::string>, size_t> rel_at;
  for (auto& r : merged.relations) {
    auto key = std::make_tuple(r.src, r.dst, r.kind);
    auto it = rel_at.find(key);
    if (it == rel_at.end()) {
      rel_at.emplace(std::move(key), result.relations.size());
      result.relations.push_back(std::move(r));
    } else if (r.confidence > result.relations[it->second].confidence) {
      result.relations[it->second] = std::move(r);
    }
  }
  // Sorting has to wait until both maps are done with, because it changes the positions they hold.
  std::stable_sort(result.cards.begin(), result.cards.end(), [](const auto& a, const auto& b) {
    return std::tie(a.kind, a.title) < std::tie(b.kind, b.title);
  });
  // The kind is not compared, so relations of different kinds between the same pair keep their
  // first-seen order, which the stable sort guarantees.
  std::stable_sort(result.relations.begin(), result.relations.end(), [](const auto& a, const auto& b) {
    return std::tie(a.src, a.dst) < std::tie(b.src, b.dst);
  });
  spdlog::info("[compile] 分块合并完成：{} 卡片、{} 关系（失败 {} 块）", result.cards.size(),
               result.relations.size(), failures);
  result.summary = std::move(merged.summary);
  result.usage = usage;
  // Links are put into the whole original document, not the chunks, using the merged lists.
  result.markdown = entity_link_markdown(q.markdown, result.cards, result.relations);
  result.elapsed_ms = ms_since(start);
  return result;
}

}  // namespace varo::knowledge
