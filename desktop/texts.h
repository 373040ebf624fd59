// Short texts the pages show: credit amounts and shortfalls, highlighted
// search excerpts, and a body without the heading that repeats its title.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varo_desktop {

// The site of an http(s) address (no user part, no "www."), else none.
std::optional<std::string> site_of_url(std::string_view text);
// 1234567 → "1,234,567".
std::string fmt_thousands(uint64_t n);
// A web address whole, else the last component of the path.
std::string path_or_url_name(std::string_view text);
// "URL" for a web address, else the extension in upper case (at most four).
std::string file_kind_badge(std::string_view text);

// Amounts are ten-thousandths of a point (点).
std::optional<std::string> credit_amount_label(uint64_t amount);
std::optional<std::string> credit_shortfall_text(uint64_t needed, uint64_t available);
// The price of a piece the AI writes from the user's sentence ("编排",
// "初稿"): the cost rounded up to hundredths, then the shortfall when the
// credit is known and smaller than the reserve.
std::string credit_cost_line(const std::string& word, uint64_t cost, uint64_t reserve,
                             std::optional<uint64_t> available);

struct ExcerptRun {
  std::string text;
  bool highlighted = false;
  bool operator==(const ExcerptRun&) const = default;
};
// Splits varo's excerpt markup (<span class="keyword">…</span>) into runs.
std::vector<ExcerptRun> excerpt_runs(std::string_view excerpt);

// Removes an early level-1 or level-2 heading that repeats the title.
void strip_title_heading(std::string& text, std::string_view title);

// The last-backup line of the Settings and Account pages. `error_text`
// words a backup error code; times are seconds since 1970, shown in local
// time against `now`.
std::string backup_status_line(
    const std::optional<std::string>& last_error, uint32_t failures_in_a_row, bool ever_succeeded,
    int64_t last_success, int64_t now,
    const std::function<std::string(const std::optional<std::string>&)>& error_text);

enum class EngineSetting : uint8_t { Cloud, Kestrel, Ask, PreferLocal };
// The setting a word names; the refusal message otherwise.
std::variant<EngineSetting, std::string> engine_setting_word(std::string_view word, bool allow_choices);

}  // namespace varo_desktop
