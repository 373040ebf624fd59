// The rules of the lint table, each from a context to its findings.
#pragma once

#include <vector>

#include "core/lint/lint.h"

namespace varo::lint {

using RuleFn = std::vector<LintFinding> (*)(const LintContext&);

// Chinese typography (ids 0 to 10).
std::vector<LintFinding> rule_space_cjk_latin(const LintContext& ctx);
std::vector<LintFinding> rule_space_cjk_digit(const LintContext& ctx);
std::vector<LintFinding> rule_space_cjk_link(const LintContext& ctx);
std::vector<LintFinding> rule_no_space_after_fullwidth(const LintContext& ctx);
std::vector<LintFinding> rule_space_after_halfwidth(const LintContext& ctx);
std::vector<LintFinding> rule_fullwidth_in_chinese(const LintContext& ctx);
std::vector<LintFinding> rule_fullwidth_digits(const LintContext& ctx);
std::vector<LintFinding> rule_bracket_kind(const LintContext& ctx);
std::vector<LintFinding> rule_ellipsis(const LintContext& ctx);
std::vector<LintFinding> rule_repeated_marks(const LintContext& ctx);
std::vector<LintFinding> rule_curly_quotes(const LintContext& ctx);
// Markdown structure and clean-up (ids 11 to 20).
std::vector<LintFinding> rule_heading_levels(const LintContext& ctx);
std::vector<LintFinding> rule_blank_around_headings(const LintContext& ctx);
std::vector<LintFinding> rule_blank_runs(const LintContext& ctx);
std::vector<LintFinding> rule_trailing_space(const LintContext& ctx);
std::vector<LintFinding> rule_list_marker(const LintContext& ctx);
std::vector<LintFinding> rule_invisible_chars(const LintContext& ctx);
std::vector<LintFinding> rule_join_wrapped_lines(const LintContext& ctx);
std::vector<LintFinding> rule_broken_links(const LintContext& ctx);
std::vector<LintFinding> rule_heading_end_punct(const LintContext& ctx);
std::vector<LintFinding> rule_ideographic_space(const LintContext& ctx);

// Shared by rules 3 and 5: the half-width mark at byte offset `i` sits in
// Chinese text and should be full-width.
bool needs_fullwidth(const LintContext& ctx, size_t i);

}  // namespace varo::lint
