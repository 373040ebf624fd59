// The process-wide table of quotes the caller already confirmed, filled from
// `--expect-quote` before any work starts and read before billed work is sent.
#pragma once

#include <optional>
#include <string>

namespace varo::cli {

// Stores `quote` for `input` (a later one replaces an earlier one).
void expected_quote_store(const std::string& input, const std::string& quote);
// The quote stored for an input, as written on the command line.
std::optional<std::string> lookup_expected_quote(const std::string& input);
// Whether any quote was given for this run.
bool expected_quotes_given();
void set_expected_quotes_given();
// Empties the table (tests).
void expected_quotes_reset();

// Splits one `--expect-quote` entry at its last '='; nothing when malformed
// (no '=', nothing before it, or a quote without a known prefix).
std::optional<std::pair<std::string, std::string>> parse_expect_quote(const std::string& entry);

}  // namespace varo::cli
