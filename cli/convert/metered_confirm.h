// The confirmation of metered work before the recordings and pictures of a
// run are sent: every metered input gets its quote, the inputs whose cost
// was not confirmed at the engine question are priced and the user is asked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/convert/runner.h"
#include "cli/dispatch/engine_choice.h"
#include "core/account/keys.h"

namespace varo::cli::convert {

// What a confirmation needs and nobody could be asked; code
// "confirmation_required".
struct ConfirmationRequired {
  std::string message() const;
  const char* code() const { return "confirmation_required"; }
};

// Whether the input's billing group is in the set (never for an input
// without one).
bool input_kind_in(const std::set<BillingGroup>& groups, const PreparedInput& in);

// Billing kinds of an estimate.
enum class BillingKind : uint8_t { Recognition = 0, Transcription = 1, Generation = 2, None = 3 };

// The account as the prompt shows it.
struct AccountFigures {
  struct Allowance {
    uint64_t used = 0;
    uint64_t total = 0;
  };
  bool points = false;  // billed in points rather than allowances
  std::optional<Allowance> pages, minutes, chars;
  // Points form: units of a billing kind one point buys, by kind.
  std::optional<double> rate_pages, rate_minutes, rate_chars;
  uint64_t available_mc = 0, monthly_mc = 0, used_mc = 0, topup_mc = 0;
};

// One priced input of the prompt.
struct PricedInput {
  std::string name;  // file name, or the input as written
  bool estimated = false;
  double amount = 0;
  std::string unit;
  BillingKind kind = BillingKind::None;
};

// "  AI 点数  剩 {} 点（本月 {} 点，已用 {} 点；加油包 {} 点）".
std::string points_balance_line(const AccountFigures& a);
// The prompt, from the first line feed to "继续？[Y/n] ".
std::string metered_prompt_text(const std::vector<PricedInput>& inputs,
                                const std::optional<AccountFigures>& account, bool colors);

// Writes the prompt and reads one answer when standard input is a terminal:
// an empty line, "y" or "yes" confirm; anything else, and the end of input,
// prints "已取消。" and declines: nothing is billed unasked. Throws
// ConfirmationRequired without a terminal, and a read failure.
bool confirm_prompt(const std::string& prompt, const QuestionIo& io);

// The figures the account's answer gives: the billing form, and in the
// points form the rates of recognition pages and transcription minutes.
// The answer carries no allowance totals, so no allowance lines.
AccountFigures account_figures_of(const AccountInfo& info);
// The signed-in account's figures; none when not signed in or unavailable.
using AccountFiguresFetch = std::function<std::optional<AccountFigures>()>;
std::optional<AccountFigures> account_figures_fetch();

// The whole step: false when the user declined; throws the confirmation's
// failure. Records every metered input's quote under its display label and
// marks quotes as in force.
bool metered_work_confirm(const RunnerRequest& req, const QuestionIo& io,
                          const AccountFiguresFetch& fetch = account_figures_fetch);

}  // namespace varo::cli::convert
