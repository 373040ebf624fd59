// Checks of option values: each accepts a raw value (turning it into the
// form the command receives) or refuses it with a message naming the
// accepted forms.
#pragma once

#include <optional>
#include <string>

namespace varo::cli::grammar {

// The accepted value, or the refusal message.
struct Checked {
  std::optional<std::string> value;
  std::string refusal;
};

Checked check_year(const std::string& raw);    // 2019, 2019..2021, ..2010, 2020..
Checked check_added(const std::string& raw);   // 7d, 2w, 3m, 1y
Checked check_day(const std::string& raw);     // none, 2026-10-30, 2026-10, a..b -> "YYYY/MM/DD" forms
Checked check_source(const std::string& raw);  // pdf, scan, document, web, clip, audio, markdown
Checked check_type_name(const std::string& raw);
Checked check_sha256(const std::string& raw);  // 64 hex digits, handed on in lower case
Checked check_count(const std::string& raw);   // unsigned 64-bit, optional leading '+'

// Whether a text is a real calendar date written YYYY-MM-DD.
bool is_date(const std::string& text);

}  // namespace varo::cli::grammar
