// Short texts the pages show: credit amounts and shortfalls, highlighted
// search excerpts, and a body without the heading that repeats its title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop {

// Amounts are ten-thousandths of a point (点).
std::optional<std::string> credit_amount_label(uint64_t amount);
std::optional<std::string> credit_shortfall_text(uint64_t needed, uint64_t available);

struct ExcerptRun {
  std::string text;
  bool highlighted = false;
  bool operator==(const ExcerptRun&) const = default;
};
// Splits varo's excerpt markup (<span class="keyword">…</span>) into runs.
std::vector<ExcerptRun> excerpt_runs(std::string_view excerpt);

// Removes an early level-1 or level-2 heading that repeats the title.
void strip_title_heading(std::string& text, std::string_view title);

}  // namespace varo_desktop
