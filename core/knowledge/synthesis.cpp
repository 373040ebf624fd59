/*
 * Turns the JSON grouping of a batch of cards into one Markdown synthesis card, after checking
 * each key point against the card it claims to come from. synthesis_land drives the work: it looks
 * for a card already stored under the batch key, builds one token set per batch card, lets
 * key_point_cite confirm, move or drop each declared source, and writes a note that links to the
 * cited cards. Points and cards are both split by cite_tokens, so their tokens are comparable. The
 * token sets and the batch share one index order, which the citing relies on.
 */
#include "core/knowledge/synthesis.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/error/error.h"
#include "core/export/merge_split.h"
#include "core/items/front_matter.h"
#include "core/knowledge/note_write.h"
#include "core/library/handle.h"
#include "core/library/identity.h"
#include "core/library/knowledge/card_kinds.h"
#include "core/paths/paths.h"
#include "core/text/sha256.h"
#include "libs/platform/files.h"
#include "libs/textkit/utf8.h"

namespace varo::knowledge {

using json = nlohmann::json;

namespace {

// Code points of UTF-8 text (invalid bytes read as U+FFFD).
std::u32string code_points(std::string_view s) { return textkit::utf8_decode(s); }

std::string utf8(char32_t cp) {
  std::string out;
  textkit::utf8_append(out, cp);
  return out;
}

bool ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3134F);
}

// Inserted text is not scanned again, so replacing a backslash with two comes to an end. `from`
// must not be empty, because the scan advances by its length.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (size_t p; (p = s.find(from, at)) != std::string::npos; at = p + from.size()) {
    out.append(s, at, p - at);
    out.append(to);
  }
  out.append(s, at, std::string::npos);
  return out;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out, word;
  for (char32_t c : code_points(text)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (!word.empty()) out += (out.empty() ? "" : " ") + word;
      word.clear();
    } else {
      word += utf8(c);
    }
  }
  if (!word.empty()) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Path, digest and from_search stay out of the key, so moving a card file leaves it unchanged
// while an edit to kind, title or markdown does not.
std::string synth_batch_key(const std::string& theme, const std::vector<SynthCard>& batch) {
  std::vector<const SynthCard*> sorted;
  for (const auto& c : batch) sorted.push_back(&c);
  std::sort(sorted.begin(), sorted.end(),
            [](const SynthCard* a, const SynthCard* b) { return a->id < b->id; });
  // This prefix goes into every key; changing it makes synthesis_find_existing miss the cards
  // already stored.
  std::string text = "synthesis-v1\n" + theme + "\n";
  for (const auto* c : sorted) {
    std::string content = c->kind;
    // The zero bytes keep the field borders in the hash: without them title "ab" with text "c"
    // would hash like title "a" with text "bc".
    content += '\0';
    content += c->title;
    content += '\0';
    content += c->markdown;
    content += '\0';
    text += c->id + "\t" + sha256_hex(content) + "\n";
  }
  return sha256_hex(text);
}

// Reports tokens in text order, each with a flag for whether it is telling enough to compare.
// Ideographs become overlapping pairs, so four in a row give three tokens and a lone one stands
// for itself; other letters and digits form lower-cased words. Only one of `run` and `word` is
// ever filled, because each branch flushes the other before adding to its own.
void cite_tokens(std::string_view text, const std::function<void(const std::string&, bool)>& sink) {
  std::vector<char32_t> run;
  std::vector<char32_t> word;
  auto flush_run = [&] {
    if (run.size() == 1) sink(utf8(run[0]), true);
    for (size_t i = 0; i + 1 < run.size(); ++i) sink(utf8(run[i]) + utf8(run[i + 1]), true);
    run.clear();
  };
  auto flush_word = [&] {
    if (word.empty()) return;
    std::string lower;
    bool non_letter = false, letter = false, all_upper = true;
    for (char32_t c : word) {
      if (u_isalpha(static_cast<UChar32>(c))) {
        letter = true;
        if (!u_isupper(static_cast<UChar32>(c))) all_upper = false;
      } else {
        non_letter = true;
      }
      lower += utf8(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
    // A word of one or two characters needs a digit or capitals throughout: "5G" and "AI" are
    // significant, "ok" and "Ai" are not.
    sink(lower, non_letter || word.size() >= 3 || (letter && all_upper));
    word.clear();
  };
  for (char32_t c : code_points(text)) {
    if (ideograph(c)) {
      flush_word();
      run.push_back(c);
    } else if (u_isalnum(static_cast<UChar32>(c))) {
      flush_run();
      word.push_back(c);
    } else if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      // White space ends a word but leaves the ideograph run open, so a line break inside Chinese
      // text does not lose the pair that spans it.
      flush_word();
    } else {
      flush_run();
      flush_word();
    }
  }
  flush_run();
  flush_word();
}

std::set<std::string> card_token_set(const SynthCard& card) {
  std::set<std::string> out;
  auto add = [&](const std::string& t, bool significant) {
    if (significant) out.insert(t);
  };
  cite_tokens(card.title, add);
  cite_tokens(card.markdown, add);
  return out;
}

// Scores each card by the share of the point's distinct significant tokens it contains, with a
// bias towards the declared one. `declared` must be a valid index into `sets`. A point without a
// significant token is unsourced; one with fewer than three tokens, repeats and weak ones
// included, keeps its declared card unchecked.
std::optional<size_t> key_point_cite(std::string_view point, size_t declared,
                                     const std::vector<std::set<std::string>>& sets) {
  std::vector<std::string> tokens;
  size_t all = 0;
  cite_tokens(point, [&](const std::string& t, bool significant) {
    ++all;
    if (significant && std::find(tokens.begin(), tokens.end(), t) == tokens.end()) tokens.push_back(t);
  });
  if (tokens.empty()) return std::nullopt;
  if (all < 3) return declared;
  auto score = [&](size_t j) {
    size_t hit = 0;
    for (const auto& t : tokens) hit += sets[j].count(t);
    return static_cast<double>(hit) / static_cast<double>(tokens.size());
  };
  std::vector<size_t> order(sets.size());
  for (size_t j = 0; j < order.size(); ++j) order[j] = j;
  std::vector<double> scores(sets.size());
  for (size_t j = 0; j < sets.size(); ++j) scores[j] = score(j);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  const double u = scores[order[0]], w = order.size() > 1 ? scores[order[1]] : 0.0, s = scores[declared];
  // With shares of 0.3 declared, 0.9 best and 0.7 next, the gap of 0.6 fails this test and the
  // next one moves the point. With 0.8 next the lead is only 0.1, so the declared card stays, as
  // it reaches 0.25. The 1e-9 lets a margin of exactly 0.3 or 0.2 count as reached despite
  // rounding.
  if (s >= 0.25 && u - s < 0.3 - 1e-9) return declared;
  if (u >= 0.6 && u - w >= 0.2 - 1e-9) return order[0];
  if (s >= 0.25) return declared;
  return std::nullopt;
}

std::string card_link_text(const std::string& title, const fs::path& card, const fs::path& folder) {
  // Backslashes must come first, or this step would double the ones added before the brackets.
  std::string text = replace_all(collapse_whitespace(title), "\\", "\\\\");
  text = replace_all(text, "[", "\\[");
  text = replace_all(text, "]", "\\]");
  const fs::path from = library::canonical_path_lenient(folder);
  const fs::path to = library::canonical_path_lenient(card.parent_path()) / card.filename();
  auto fi = from.begin();
  auto ti = to.begin();
  while (fi != from.end() && ti != to.end() && *fi == *ti) ++fi, ++ti;
  std::vector<std::string> parts;
  for (; fi != from.end(); ++fi) parts.push_back("..");
  for (; ti != to.end(); ++ti) parts.push_back(ti->string());
  std::string target;
  for (size_t i = 0; i < parts.size(); ++i) target += (i ? "/" : "") + parts[i];
  // The target stands between angle brackets, so a path may hold spaces, but a bracket inside it
  // would break the link.
  target = replace_all(replace_all(target, "<", "%3C"), ">", "%3E");
  return fmt::format("[{}](<{}>)", text, target);
}

// A missing folder sets `ec` and ends the loop at once, so a library without syntheses gives none
// instead of an error.
std::optional<fs::path> synthesis_find_existing(const fs::path& root, const std::string& key) {
  const fs::path folder = cards_dir(root) / library::card_kind_label("synthesis");
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".md") continue;
    std::string text;
    try {
      text = platform::read_file(it->path());
    } catch (const std::exception&) {
      continue;  // an unreadable card cannot be this batch's
    }
    auto doc = items::front_matter_read(text);
    if (doc.front_matter && doc.front_matter->is_object() && doc.front_matter->contains("synth_key") &&
        (*doc.front_matter)["synth_key"] == key)
      return it->path();
  }
  return std::nullopt;
}

SynthesisLanded synthesis_land(const fs::path& root, const std::string& theme,
                               const std::vector<SynthCard>& batch, const std::string& key,
                               const std::string& content) {
  // A second landing of the same batch returns the stored card with a cited count of 0 and does
  // not parse `content`.
  if (auto existing = synthesis_find_existing(root, key)) return {*existing, 0, true};
  const fs::path folder = cards_dir(root) / library::card_kind_label("synthesis");
  std::vector<std::set<std::string>> sets;
  for (const auto& c : batch) sets.push_back(card_token_set(c));
  // Bad JSON gives a discarded value instead of an exception; it is no object, so no group is read
  // and the error further down is thrown.
  const json c = json::parse(content, nullptr, false);
  auto text_of = [](const json& j, const char* k) {
    return j.is_object() && j.contains(k) && j[k].is_string() ? collapse_whitespace(j[k].get<std::string>())
                                                              : std::string();
  };
  const std::string dim = text_of(c, "dimension"), reason = text_of(c, "dimension_reason");
  std::string body;
  if (!dim.empty() && !reason.empty())
    body = fmt::format("按{}整理：{}\n", dim, reason);
  else if (!dim.empty())
    body = fmt::format("按{}整理。\n", dim);
  else if (!reason.empty())
    body = reason + "\n";
  std::vector<std::string> cited;
  bool any = false;
  if (c.is_object() && c.contains("groups") && c["groups"].is_array()) {
    for (const auto& g : c["groups"]) {
      std::vector<std::string> lines;
      if (g.is_object() && g.contains("items") && g["items"].is_array()) {
        for (const auto& item : g["items"]) {
          if (!item.is_object() || !item.contains("card_id") || !item["card_id"].is_string()) continue;
          const std::string id = item["card_id"].get<std::string>();
          auto at = std::find_if(batch.begin(), batch.end(), [&](const SynthCard& b) { return b.id == id; });
          // Without a batch card there is no declared index to start from, so the item is dropped
          // with all its points.
          if (at == batch.end()) continue;
          if (!item.contains("key_points") || !item["key_points"].is_array()) continue;
          for (const auto& p : item["key_points"]) {
            const std::string point = p.is_string() ? collapse_whitespace(p.get<std::string>()) : "";
            if (point.empty()) continue;
            auto to = key_point_cite(point, static_cast<size_t>(at - batch.begin()), sets);
            if (to) {
              const SynthCard& card = batch[*to];
              lines.push_back(
                  fmt::format("- {}（{}）", point, card_link_text(card.title, card.path, folder)));
              if (std::find(cited.begin(), cited.end(), card.id) == cited.end()) cited.push_back(card.id);
            } else {
              // An unsourced point is kept and marked, and still counts as content, so a card can
              // land with no cited cards.
              lines.push_back(fmt::format("- {}（出处待核）", point));
            }
          }
        }
      }
      if (lines.empty()) continue;
      any = true;
      std::string label = text_of(g, "label");
      if (label.empty()) label = "要点";
      std::string joined;
      for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
      body += fmt::format("\n## {}\n\n{}\n", label, joined);
    }
  }
  // Thrown before the folder is created, so a result without a usable point writes nothing.
  if (!any) throw Error("整理结果里没有对得上这批卡片的要点，没写进库里");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("建 {} 失败", folder.string()));
  std::vector<FrontPair> pairs = {
      {"id", quote_yaml_value(library::uuid_v4())}, {"type", "card"},
      {"kind", quote_yaml_value("synthesis")},      {"title", quote_yaml_value(theme)},
      {"cited_cards", yaml_list_value(cited)},      {"dimension", quote_yaml_value(dim)},
      {"synth_key", quote_yaml_value(key)}};
  const fs::path path = note_write(folder, exporting::title_slug(theme), pairs, body);
  return {path, cited.size(), false};
}

}  // namespace varo::knowledge
