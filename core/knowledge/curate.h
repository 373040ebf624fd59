// Topic curation: a set of candidate essays becomes a curated topic through
// fixed model phases (topic type, chapter structure, then the introduction,
// every chapter and the golden sentences side by side), cleaned before it is
// returned. Nothing is written to disk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/knowledge/curate_prompts.h"
#include "core/knowledge/model_json.h"

namespace varo::knowledge {

struct BookMeta {
  std::string title, subtitle, keywords, description;
};

struct StyleRule {
  std::string name, curator_role, reader_pain, reader_aid, structure_rules;
};

struct CurateFullRequest {
  BookMeta book;
  std::vector<CandidateEssay> candidates;
  PromptOverrides prompts;
  std::map<std::string, StyleRule> style_rules;
};

struct ChapterPlan {
  uint64_t number = 0;
  std::string title, focus, advance_point, narrative_outline;
  std::vector<uint64_t> source_essays;
};

struct BookStructure {
  std::string core_value, thread;
  std::vector<uint64_t> excluded_essays;
  std::vector<ChapterPlan> chapters;
};

struct ChapterResult {
  uint64_t number = 0;
  std::string title, content;
};

struct GoldenSentence {
  std::string text, source, date, context;
};

struct CurateResult {
  std::string style_code;
  BookStructure structure;
  std::string intro;
  std::vector<ChapterResult> chapters;
  std::vector<GoldenSentence> golden_sentences;
  UsageTotals usage;
  uint64_t elapsed_ms = 0;
};

// The request as the service receives it; throws Error when `book`,
// `prompts` or `style_rules` is missing or a member has the wrong type.
CurateFullRequest curate_request_parse(const std::string& json_text);
// The result as the service answers it (members in the answer's order).
std::string curate_result_json(const CurateResult& result);

// The whole pipeline. Throws the error of the phase that failed (with its
// usage), or Error "策展配置缺失" for a missing template or unknown type.
CurateResult curate_full(CurateFullRequest request, const AiCallContext& context,
                         const CurateSettings& settings);

// The "{{ core_value_hint }}" of a style code.
std::string core_value_hint(const std::string& style_code);

// One chapter of Phase 2; `previous`/`next` are the neighbouring plans.
struct ChapterWritten {
  ChapterResult chapter;
  UsageTotals usage;
};
ChapterWritten write_chapter(const std::string& template_text, const std::string& book_title,
                             const ChapterPlan& plan, const ChapterPlan* previous, const ChapterPlan* next,
                             const std::vector<CandidateEssay>& candidates, const AiCallContext& context,
                             const CurateSettings& settings);
// The chapter prompt write_chapter sends.
std::string chapter_prompt(const std::string& template_text, const std::string& book_title,
                           const ChapterPlan& plan, const ChapterPlan* previous, const ChapterPlan* next,
                           const std::vector<CandidateEssay>& candidates);

// Phases 1.5, 2 and 3 at once.
struct LaterPhases {
  std::string intro;
  std::vector<ChapterResult> chapters;  // by number
  std::vector<GoldenSentence> golden;
  UsageTotals intro_usage, chapter_usage, golden_usage;
};
LaterPhases curate_later_phases(const CurateFullRequest& request, const StyleRule& style,
                                const std::string& style_code, const BookStructure& structure,
                                const AiCallContext& context, const CurateSettings& settings);

// The clean-up of model texts: uniform heading levels, no template section
// names left as headings, no runs of empty lines.
std::string chapter_clean(std::string content);
std::string intro_clean(std::string intro);

}  // namespace varo::knowledge
