/*
 * Keeps confirmed quotes by input in one map and a separate "given" flag, both behind a single
 * mutex; parse_expect_quote touches neither.
 */
#include "cli/dispatch/quotes.h"

#include <map>
#include <mutex>

namespace varo::cli {

namespace {
std::mutex g_mu;
// Built on first use, so it is ready even if called during static initialisation.
std::map<std::string, std::string>& g_table() {
  static std::map<std::string, std::string> value;
  return value;
}
bool g_given = false;
}  // namespace

void expected_quote_store(const std::string& input, const std::string& quote) {
  std::lock_guard lk(g_mu);
  g_table()[input] = quote;
}

std::optional<std::string> lookup_expected_quote(const std::string& input) {
  std::lock_guard lk(g_mu);
  auto it = g_table().find(input);
  if (it == g_table().end()) return std::nullopt;
  return it->second;
}

bool expected_quotes_given() {
  std::lock_guard lk(g_mu);
  return g_given;
}

// Storing a quote does not set this flag; the caller has to do both.
void set_expected_quotes_given() {
  std::lock_guard lk(g_mu);
  g_given = true;
}

void expected_quotes_reset() {
  std::lock_guard lk(g_mu);
  g_table().clear();
  g_given = false;
}

std::optional<std::pair<std::string, std::string>> parse_expect_quote(const std::string& entry) {
  // The last '=' lets the input contain some itself: "a=b.pdf=v1:x" splits into "a=b.pdf" and
  // "v1:x".
  auto eq = entry.rfind('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  std::string quote = entry.substr(eq + 1);
  if (quote.rfind("v1:", 0) != 0 && quote.rfind("t1:", 0) != 0 && quote.rfind("g1:", 0) != 0)
    return std::nullopt;
  return std::make_pair(entry.substr(0, eq), quote);
}

}  // namespace varo::cli
