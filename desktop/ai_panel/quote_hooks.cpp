/*
 * Folds the event lines of a price question, one call per event, into a small notes value the
 * caller keeps between calls. The AI hook holds on to the first usable estimate and the first
 * warning independently, while the reconversion hook adds units up until a warning replaces the
 * sum for good. Events of other types change nothing.
 */
#include "desktop/ai_panel/quote_hooks.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/reconvert_notes.h"

namespace varo_desktop::ai_panel {
namespace {

using json = nlohmann::json;

// Ten thousands make one unit: 124 gives "12.4", and 120 gives "12" without a trailing ".0".
std::string tenths(uint64_t thousands) {
  std::string s = std::to_string(thousands / 10);
  if (thousands % 10) s += "." + std::to_string(thousands % 10);
  return s;
}

bool of_type(const json& e, const char* type) {
  if (!e.is_object()) return false;
  auto t = e.find("type");
  return t != e.end() && t->is_string() && *t == type;
}

std::optional<std::string> quote_text_at(const json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Negative, fractional and text values all give none, so a caller never computes with a wrapped
// count.
std::optional<uint64_t> count_at(const json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

}  // namespace

// Rounds up by the remainder; adding 999 first would overflow near the top of the range.
std::string wan_ceil(uint64_t chars) { return tenths(chars / 1000 + (chars % 1000 ? 1 : 0)); }

std::string wan_round(uint64_t chars) {
  // (chars + 500) / 1000 without overflow at the top of the range.
  return tenths(chars / 1000 + (chars % 1000 >= 500 ? 1 : 0));
}

std::optional<std::string> warning_text_of(const json& event) {
  if (!of_type(event, "warning")) return std::nullopt;
  auto reason = quote_text_at(event, "reason");
  if (reason == "too_large") return "这份太长了，超过了一次能处理的字数，拆小后再试";
  if (reason == "empty") return "这份是空的，没有可处理的内容";
  return "读不出这份的内容";
}

void ai_quote_hook(AiQuoteNotes& notes, const json& event) {
  // An estimate the reader refuses leaves the field empty, so a later one can still fill it.
  if (!notes.estimate && of_type(event, "estimate")) notes.estimate = ai_estimate_read(event.dump());
  if (notes.warning || !of_type(event, "warning")) return;
  // Both counts are needed for the detailed text; otherwise the general one is used.
  auto units = count_at(event, "units"), max = count_at(event, "max");
  if (quote_text_at(event, "reason") == "too_large" && units && max)
    notes.warning = "这份约 " + wan_ceil(*units) + " 万字，一次最多 " + wan_round(*max) +
                    " 万字，可以先拆成几份再分别处理";
  else
    notes.warning = warning_text_of(event);
}

void reconvert_quote_hook(ReconvertQuote& q, const json& event) {
  using F = ReconvertQuote::Form;
  if (q.form == F::Warning) return;
  if (of_type(event, "warning")) {
    // Clears units and unit already summed.
    q = ReconvertQuote{};
    q.form = F::Warning;
    q.warning = cli::reconvert_error_message(event, "message");
    return;
  }
  if (!of_type(event, "estimate")) return;
  auto quota = event.find("quota");
  if (quota == event.end() || quota->is_null()) return;
  std::optional<double> units;
  if (auto u = event.find("units"); u != event.end() && u->is_number()) units = u->get<double>();
  if (q.form == F::Empty) {
    q.form = F::Estimate;
    q.units = units;
    q.unit = quote_text_at(event, "unit").value_or("");
  } else if (q.units && units) {
    *q.units += *units;
  } else {
    // Final: an empty total fails the test above for each later estimate.
    q.units.reset();
  }
}

}  // namespace varo_desktop::ai_panel
