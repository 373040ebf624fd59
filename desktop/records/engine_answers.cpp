/*
 * Turns JSON answers about engines, policy and points into typed values. The engine and policy
 * readers match words exactly and throw ReadError when a field is malformed or the answer names
 * something other than what was asked. A start answer goes through the check reader first, so it
 * obeys the same rules. The points reader never throws that way: it returns the best kind it has
 * established so far.
 */
#include "desktop/records/engine_answers.h"

#include <limits>

#include "desktop/records/json_read.h"
#include "desktop/records/recipe_summary.h"

namespace varo_desktop::records {

using nlohmann::json;

namespace {

// An empty string counts as blank. Only these four ASCII characters are skipped, so an ideographic
// space is text here, though not for the warning of engine_use_answer_read.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Missing and null both give nullopt; a value of another type still reaches rd::text and fails
// there.
std::optional<std::string> optional_text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  return rd::text(*it);
}

std::string required_text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) rd::missing(key);
  return rd::text(*it);
}

}  // namespace

std::optional<std::string> engine_use_answer_read(const json& answer, uint8_t kind, uint8_t choice) {
  static const char* const kinds[] = {"scan", "audio", "ai"};
  static const char* const choices[] = {"cloud", "kestrel", "ask", "prefer-local"};
  if (!answer.is_object()) rd::wrong_type(answer, "struct Raw");
  // All three read first: a value of another type is the reader's error.
  auto for_ = optional_text(answer, "for");
  auto set = optional_text(answer, "set");
  auto warning = optional_text(answer, "warning");
  // Every kind above 2 means all three, which also keeps kinds[kind] within its table below.
  const bool all = kind > 2;
  const std::string choice_word = choice < 4 ? choices[choice] : "";
  // For all three at once "for" must be missing or null; otherwise it must be the exact name, so
  // kind 1 accepts only "audio".
  const bool for_ok = all ? !for_ : (for_ && *for_ == kinds[kind]);
  if (!for_ok || !set || *set != choice_word) {
    // dump() adds the quotes and escapes inner ones, so a received word stays distinguishable from
    // None in the message.
    auto debug = [](const std::optional<std::string>& v) {
      return v ? "Some(" + json(*v).dump() + ")" : std::string("None");
    };
    throw ReadError("要把 " + std::string(all ? "三类" : kinds[kind]) + " 改成 " + choice_word +
                    "，CLI 报的是 " + debug(for_) + " / " + debug(set));
  }
  // Trimming only decides whether there is a warning; the text returned keeps its outer spaces.
  if (!warning || unicode_trim(*warning).empty()) return std::nullopt;
  return warning;
}

EngineChoice engine_choice_parse(std::string_view word, bool all_allowed) {
  if (word == "cloud") return EngineChoice::Cloud;
  if (word == "kestrel") return EngineChoice::Local;
  if (all_allowed && word == "ask") return EngineChoice::Ask;
  if (all_allowed && word == "prefer-local") return EngineChoice::PreferLocal;
  throw ReadError("认不出的引擎设定：" + std::string(word));
}

const char* engine_choice_word(EngineChoice c) {
  switch (c) {
    case EngineChoice::Local:
      return "kestrel";
    case EngineChoice::Ask:
      return "ask";
    case EngineChoice::PreferLocal:
      return "prefer-local";
    default:
      return "cloud";
  }
}

EngineStatus engine_status_read(const json& answer) {
  if (!answer.is_object() || !answer.contains("default")) throw ReadError("engine status 结果里没有 default");
  // The texts are all read before any word is parsed, so a wrong type is reported ahead of an
  // unknown word.
  auto def = optional_text(answer, "default");
  auto rec = optional_text(answer, "recognize");
  auto tra = optional_text(answer, "transcribe");
  auto err = optional_text(answer, "config_error");
  EngineStatus s;
  // A null local_found throws, while a null local_installed leaves Unknown.
  if (auto it = answer.find("local_found"); it != answer.end()) s.local_found = rd::boolean(*it);
  if (auto it = answer.find("local_installed"); it != answer.end() && !it->is_null())
    s.local_installed = rd::boolean(*it) ? Known::Yes : Known::No;
  // Must be set before the next two lines, which fall back to it: "kestrel" alone gives Local for
  // all three.
  s.default_choice = def ? engine_choice_parse(*def, false) : EngineChoice::Cloud;
  s.recognize = rec ? engine_choice_parse(*rec, true) : s.default_choice;
  s.transcribe = tra ? engine_choice_parse(*tra, true) : s.default_choice;
  if (err && !blank(*err)) s.config_error = err;
  return s;
}

EngineState engine_check_read(const json& answer, bool local) {
  if (!answer.is_object()) rd::wrong_type(answer, "struct EngineCheck");
  std::string engine = required_text(answer, "engine"), state = required_text(answer, "state");
  const char* asked = local ? "kestrel" : "cloud";
  // Compared before the state, so a good state of the other engine is never taken for the one
  // asked about.
  if (engine != asked) throw ReadError(std::string("检测的是 ") + asked + "，CLI 报的是 " + engine);
  if (state == "connected") return EngineState::Connected;
  if (state == "disconnected") return EngineState::Disconnected;
  if (state == "stopped") return EngineState::Stopped;
  if (state == "missing") return EngineState::Absent;
  throw ReadError("认不出的检测结果：" + state);
}

EngineStart engine_start_read(const json& answer) {
  EngineStart s;
  s.state = engine_check_read(answer, true);
  if (answer.is_object())
    if (auto it = answer.find("warning");
        it != answer.end() && it->is_string() && !blank(it->get<std::string>()))
      s.warning = it->get<std::string>();
  return s;
}

ProcessingPolicy policy_answer_read(const json& answer) {
  if (!answer.is_object()) rd::wrong_type(answer, "struct PolicyAnswer");
  std::string word = required_text(answer, "processing");
  auto problem = optional_text(answer, "problem");
  ProcessingPolicy p;
  if (word == "allow_cloud")
    p.processing = Processing::AllowCloud;
  else if (word == "local_only")
    p.processing = Processing::LocalOnly;
  else
    throw ReadError("认不出的处理方式：" + word);
  if (problem && !blank(*problem)) p.problem = problem;
  return p;
}

const char* processing_set_word(Processing p) {
  return p == Processing::LocalOnly ? "local-only" : "allow-cloud";
}

// Only the processing is compared; a problem in the policy read back does not fail the change.
void policy_change_check(const ProcessingPolicy& read_back, Processing asked) {
  if (read_back.processing != asked)
    throw ReadError(std::string("要改成 ") + processing_set_word(asked) + "，CLI 读回的是另一种");
}

PointsSummary points_from_status(const json& answer) {
  PointsSummary s;
  if (!answer.is_object()) return s;
  auto quota = answer.find("quota");
  if (quota == answer.end() || quota->is_null()) return s;
  // From here a failed test returns Unpriced; the amounts stay zero until every field has passed.
  s.kind = PointsSummary::Kind::Unpriced;
  auto points = answer.find("points");
  if (points == answer.end() || !points->is_object()) return s;
  auto u64 = [](const json& o, const char* key) -> std::optional<uint64_t> {
    auto it = o.find(key);
    // Negative numbers, fractions and strings are not unsigned, so they count as missing.
    if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
  };
  const json& p = *points;
  auto available = u64(p, "available_mc"), monthly = u64(p, "monthly_mc"), topup = u64(p, "topup_mc");
  auto usable_it = p.find("topup_usable");
  auto rates = p.find("rates");
  if (!available || !monthly || !topup || usable_it == p.end() || !usable_it->is_boolean() ||
      rates == p.end() || !rates->is_object())
    return s;
  auto tokens = u64(*rates, "tokens_per_point"), pages = u64(*rates, "pages_per_point"),
       minutes = u64(*rates, "minutes_per_point");
  if (!tokens || !pages || !minutes || *tokens == 0 || *pages == 0 || *minutes == 0) return s;
  s.kind = PointsSummary::Kind::Priced;
  s.available = *available;
  uint64_t extra = usable_it->get<bool>() ? *topup : 0;
  // Subtracting from the maximum avoids wrapping in the test itself. 500 plus a usable 300 gives
  // 800; two maximum values give the maximum.
  s.usable = *monthly > std::numeric_limits<uint64_t>::max() - extra ? std::numeric_limits<uint64_t>::max()
                                                                     : *monthly + extra;
  s.pages_per_point = *pages;
  s.minutes_per_point = *minutes;
  return s;
}

}  // namespace varo_desktop::records
