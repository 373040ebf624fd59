/*
 * Prices the inputs of a run that will be billed and asks the user before work on them goes on.
 * metered_work_confirm drives the step: it gathers quotes, turns stage estimates into PricedInput
 * rows, fetches the account figures, has metered_prompt_text build the prompt and passes it to
 * confirm_prompt. Quotes go to the shared expected-quote store last, so a declined or refused run
 * leaves nothing there. Missing account figures only shorten the prompt; a missing terminal ends
 * the step with ConfirmationRequired.
 */
#include "cli/convert/metered_confirm.h"

#include "core/cloud/cloud_stop.h"

#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>

#include "cli/convert/paint.h"
#include "cli/dispatch/quotes.h"
#include "core/account/cloud.h"
#include "core/account/keys.h"
#include "core/error/error.h"
#include "core/text/utf8.h"

namespace varo::cli::convert {

namespace {

// The divisor from mc amounts to points throughout this file: 123456 mc shows as 12 whole points.
constexpr uint64_t kCreditsPerPoint = 10000;

// Maps the estimate's quota name to a billing kind. A quota not listed here becomes None, which
// gets neither a points figure nor a balance line.
BillingKind billing_kind_of(const StageEstimate& e) {
  if (e.quota == "pdf_pages") return BillingKind::Recognition;
  if (e.quota == "audio_minutes") return BillingKind::Transcription;
  if (e.quota == "generate_chars") return BillingKind::Generation;
  return BillingKind::None;
}

// Whole amounts without decimals, others with one.
std::string amount_text(double v) {
  char buf[64];
  // The tolerance lets a value that is a hair off a whole number through floating-point arithmetic
  // still print without decimals: 1 gives "1", 12.5 gives "12.5".
  if (std::fabs(v - std::round(v)) < 1e-9)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Empty when the account has no rate for the kind; the prompt then shows the amount without a
// points figure.
std::optional<double> rate_of(const AccountFigures& a, BillingKind k) {
  switch (k) {
    case BillingKind::Recognition:
      return a.rate_pages;
    case BillingKind::Transcription:
      return a.rate_minutes;
    case BillingKind::Generation:
      return a.rate_chars;
    case BillingKind::None:
      break;
  }
  return std::nullopt;
}

// Leaves "{}" in the text for allowance_line to fill with the unit. With scale 1000, 5000 used of
// 9000 reads "5/9 {}（剩 4）".
std::string left_text(const AccountFigures::Allowance& a, uint64_t scale = 1) {
  // The amounts are unsigned, so an overdrawn allowance such as 120 of 100 must be caught before
  // subtracting; it shows 0 left instead of a huge wrapped number.
  const uint64_t left = a.total > a.used ? a.total - a.used : 0;
  return std::to_string(a.used / scale) + "/" + std::to_string(a.total / scale) + " " + "{}（剩 " +
         std::to_string(left / scale) + "）";
}

std::string allowance_line(const char* label, const std::optional<AccountFigures::Allowance>& a,
                           const char* unit, uint64_t scale = 1) {
  // An allowance the account did not report adds no line, which lets the caller detect that there
  // is nothing to show.
  if (!a) return "";
  std::string t = left_text(*a, scale);
  t.replace(t.find("{}"), 2, unit);
  return std::string("  ") + label + "  " + t + "\n";
}

}  // namespace

std::string ConfirmationRequired::message() const {
  return "需要确认是否继续，但标准输入不是终端，没法问你：确认要花额度请加 -y / --yes 重跑";
}

bool input_kind_in(const std::set<BillingGroup>& groups, const PreparedInput& in) {
  // The group is optional: a stage without one has to be tested before it is dereferenced.
  auto g = billing_group_of(in.stage);
  return g && groups.count(*g) > 0;
}

std::string points_balance_line(const AccountFigures& a) {
  // Use is rounded up while the other amounts are rounded down, so the line does not overstate
  // what is left: 10001 mc used shows as 2 points, 20000 mc of top-up as 2. The remainder test
  // rounds up without an addition that could overflow.
  const uint64_t used_up = a.used_mc / kCreditsPerPoint + (a.used_mc % kCreditsPerPoint ? 1 : 0);
  return "  AI 点数  剩 " + std::to_string(a.available_mc / kCreditsPerPoint) + " 点（本月 " +
         std::to_string(a.monthly_mc / kCreditsPerPoint) + " 点，已用 " + std::to_string(used_up) +
         " 点；加油包 " + std::to_string(a.topup_mc / kCreditsPerPoint) + " 点）";
}

std::string metered_prompt_text(const std::vector<PricedInput>& inputs,
                                const std::optional<AccountFigures>& account, bool colors) {
  const bool points = account && account->points;
  std::string t = "\n" + paint("33", "⚠", colors) + (points ? " 即将消耗点数：\n" : " 即将消耗额度：\n");
  for (const auto& in : inputs) {
    if (!in.estimated) {
      t += "  " + in.name + " （无法预估，以实际为准）\n";
      continue;
    }
    // The bracket stays open here; the branches below close it with or without a points figure.
    const std::string about = "  " + in.name + " （约 " + amount_text(in.amount) + " " + in.unit;
    std::optional<double> rate = points ? rate_of(*account, in.kind) : std::nullopt;
    // Guards the division and the cast: a zero rate would divide by zero, and converting an
    // infinite or NaN amount to an integer is undefined.
    if (rate && *rate > 0 && std::isfinite(in.amount)) {
      // Whole units are charged, then the mc are rounded up as well: 12.5 minutes at 5 per point
      // become 13 * 10000 / 5 = 26000 mc, shown as 2.60.
      const double mc = std::ceil(in.amount) * static_cast<double>(kCreditsPerPoint) / *rate;
      t += about + "，约 " + points_from_mc(static_cast<uint64_t>(std::ceil(mc))) + " 点）\n";
    } else {
      t += about + "）\n";
    }
  }
  if (points) {
    t += "\n" + paint("2", "当前余额：", colors) + "\n" + points_balance_line(*account) + "\n";
  } else if (account) {
    // Indexed by the numeric value of BillingKind, so Recognition, Transcription and Generation
    // must stay 0 to 2. None is 3 and would write past the end, hence the test in the loop.
    bool kinds[3] = {false, false, false};
    for (const auto& in : inputs)
      if (in.kind != BillingKind::None) kinds[static_cast<int>(in.kind)] = true;
    std::string lines;
    if (kinds[0]) lines += allowance_line("AI 识别", account->pages, "页");
    if (kinds[1]) lines += allowance_line("AI 转录", account->minutes, "分钟");
    // Characters are counted singly but shown in thousands, hence the scale.
    if (kinds[2]) lines += allowance_line("AI 生成", account->chars, "千字", 1000);
    // A heading without a figure under it says nothing.
    if (!lines.empty()) t += "\n" + paint("2", "当前余额：", colors) + "\n" + lines;
  }
  return t + "\n继续？[Y/n] ";
}

bool confirm_prompt(const std::string& prompt, const QuestionIo& io) {
  // Checked before anything is written, so a refused run prints no prompt. Past this point io.err
  // is dereferenced and must be set.
  if (!io.stdin_terminal || !io.in) throw Error::of(ConfirmationRequired{});
  *io.err << prompt << std::flush;
  std::string line;
  // The end of input before any answer is no yes: paid work is not started
  // for a closed or exhausted standard input.
  const bool answered = static_cast<bool>(std::getline(*io.in, line));
  if (io.in->bad()) throw Error("读取确认回答失败");
  // Trimming and lowercasing make "  yes " and "Y" count as consent. The cast to unsigned char is
  // needed because tolower is undefined for negative values, which bytes of UTF-8 text can be.
  std::string answer = trim_ws(line);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (answered && (answer.empty() || answer == "y" || answer == "yes")) return true;
  *io.err << "已取消。\n";
  return false;
}

AccountFigures account_figures_of(const AccountInfo& info) {
  AccountFigures a;
  // The value of mc_per_point only selects the billing form; it is not carried into the figures.
  a.points = info.mc_per_point > 0;
  a.available_mc = info.available_mc;
  a.monthly_mc = info.monthly_mc;
  a.used_mc = info.used_mc;
  a.topup_mc = info.topup_mc;
  if (info.pages_per_point) a.rate_pages = static_cast<double>(*info.pages_per_point);
  if (info.minutes_per_point) a.rate_minutes = static_cast<double>(*info.minutes_per_point);
  // The account prices generation in tokens, the estimate counts characters:
  // no rate is better than a wrong one.
  return a;
}

std::optional<AccountFigures> account_figures_fetch() {
  auto creds = cloud_credentials();
  if (!creds) return std::nullopt;
  // A failed account request must not stop the run: it yields no figures, and the prompt is shown
  // without a balance.
  try {
    return account_figures_of(account_info(creds->base, creds->token));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool metered_work_confirm(const RunnerRequest& req, const QuestionIo& io, const AccountFiguresFetch& fetch) {
  // With nothing metered or with --yes the step ends before any quote is computed or stored, so
  // quotes are not marked as given either.
  if (req.metered.empty() || (req.cli && req.cli->yes)) return true;
  const std::set<BillingGroup>& confirmed = req.engine_context.confirmed;
  auto task_of = [](const PreparedInput& in) {
    return EngineTask{in.text, in.path, in.kind, in.stage, in.size};
  };

  // The quote of every metered input: the one fixed for the engine question
  // when its group was confirmed there, else computed now.
  std::vector<std::pair<std::string, std::optional<std::string>>> quotes;
  // Points into req.metered, which is const here and outlives the vector.
  std::vector<const PreparedInput*> to_confirm;
  for (const auto& in : req.metered) {
    std::optional<std::string> quote;
    if (input_kind_in(confirmed, in)) {
      // Matched by path string; if several entries share the path the last one wins, and if none
      // does the quote stays empty and is stored as "v1:unavailable".
      for (const auto& [path, q] : req.engine_context.question_quotes)
        if (path == in.path.string()) quote = q;
    } else {
      quote = stage_quote(task_of(in));
      to_confirm.push_back(&in);
    }
    quotes.emplace_back(input_display(req, in.text), quote);
  }

  if (!to_confirm.empty()) {
    std::vector<PricedInput> priced;
    // Only inputs outside the confirmed groups are estimated; when all were confirmed earlier,
    // neither a terminal nor the account is needed.
    for (const auto* in : to_confirm) {
      const StageEstimate e = stage_estimate(task_of(*in));
      PricedInput p;
      p.name = in->path.has_filename() ? in->path.filename().string() : in->text;
      p.estimated = e.estimated;
      p.amount = e.units;
      p.unit = e.unit;
      p.kind = billing_kind_of(e);
      priced.push_back(std::move(p));
    }
    // Nobody to ask: refused before any account request is made.
    if (!io.stdin_terminal) throw Error::of(ConfirmationRequired{});
    // An empty function is accepted and means no account figures.
    const std::optional<AccountFigures> account = fetch ? fetch() : std::nullopt;
    if (!confirm_prompt(metered_prompt_text(priced, account, io.colors), io)) return false;
  }

  // Reached only after consent, or when nothing was left to ask. The quotes are stored before they
  // are marked as given.
  for (const auto& [label, quote] : quotes) expected_quote_store(label, quote.value_or("v1:unavailable"));
  set_expected_quotes_given();
  return true;
}

}  // namespace varo::cli::convert
