/*
 * Signs the computer in and out, reports the account's state, and settles what happens to a
 * library left from before profiles. auth_command picks the action and hands the chosen streams
 * down; login drives the device sign-in, whose callbacks show the code and switch the profile
 * before the result is printed. Human text goes to the error stream and JSON to the output stream,
 * one object per line, so a program can read the latter alone. Credentials, configuration and the
 * active profile live in the core modules, and each action reads them afresh.
 */
#include "cli/commands/auth_command.h"

#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands/transport_words.h"
#include "cli/dispatch/dispatch.h"
#include "core/account/cloud.h"
#include "core/account/profile_switch.h"
#include "core/account/sign_in.h"
#include "core/account/sign_out.h"
#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/error/work_kinds.h"
#include "core/paths/paths.h"
#include "core/text/redact.h"
#include "libs/platform/process.h"

namespace varo::cli {

namespace {

using json = nlohmann::json;

// The transfer library's usual failure texts in the user's words; others stay as they are.
constexpr const char* kUsage =
    "用法:\n  varo auth          登录（默认）\n  varo auth status   查看状态\n  varo auth logout   "
    "退出登录\n";

// Requires the fixed 10,000 scale and at least one rate being present; a rate that is present but
// 0 still counts. The scale check also means auth_balance_text never divides by zero.
bool points_mode(const AccountInfo& i) {
  return i.mc_per_point == 10'000 && (i.pages_per_point || i.minutes_per_point || i.tokens_per_point);
}

// The date one calendar month after the period start, local time.
std::optional<std::string> reset_date(const std::optional<std::string>& start) {
  // Text shorter than a full date gives no result. Whatever follows the day, such as a time, is
  // ignored.
  if (!start || start->size() < 10) return std::nullopt;
  int y = 0, m = 0, d = 0;
  if (std::sscanf(start->c_str(), "%d-%d-%d", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 || d > 31)
    return std::nullopt;
  // December rolls into the next year: 2025-12-15 gives 2026-01-15.
  if (++m > 12) {
    m = 1;
    ++y;
  }
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month was already advanced, so this is the length of the target month. A start of
  // 2026-01-31 gives 2026-02-28, and 2024-01-31 gives 2024-02-29, because the day is capped at the
  // month's last.
  int last = days[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", y, m, std::min(d, last));
}

// Describes every state as data and leaves the exit code to the caller. Without credentials both
// `info` and `failure` are empty; with them, exactly one is filled.
json account_status_json(const std::optional<AccountInfo>& info, const std::optional<Error>& failure,
                         bool signed_in, const AppConfig& cfg) {
  json o;
  // Only a rejected credential turns this off. When the service cannot be reached, the result is
  // logged_in true, verified false and reason "unreachable", so being offline does not look like
  // being signed out.
  o["logged_in"] = signed_in && !(failure && failure->find<CredentialRejected>());
  o["verified"] = info.has_value();
  o["reason"] = !failure                              ? json(nullptr)
                : failure->find<CredentialRejected>() ? json("rejected")
                                                      : json("unreachable");
  // The expiry comes from the configuration file, so it is withheld whenever ORAV_TOKEN is set,
  // even to an empty value.
  o["expires_at"] = signed_in && cfg.auth.expires_at && !std::getenv("ORAV_TOKEN")
                        ? json(*cfg.auth.expires_at)
                        : json(nullptr);
  // The key is present in every answer; null covers both an unknown account and a period start
  // that cannot be read.
  o["quota_resets_on"] =
      info ? (reset_date(info->period_start) ? json(*reset_date(info->period_start)) : json(nullptr))
           : json(nullptr);
  // Account and balance keys are left out entirely without fresh account data. With it, either
  // `points` or `quota` appears, never both.
  if (info) {
    o["account"] = {{"name", info->name}, {"email", info->email}};
    if (points_mode(*info)) {
      o["points"] = {{"available_mc", info->available_mc},
                     {"monthly_mc", info->monthly_mc},
                     {"used_mc", info->used_mc},
                     {"topup_mc", info->topup_mc},
                     {"topup_usable", info->topup_usable},
                     {"rates",
                      {{"tokens_per_point", info->tokens_per_point.value_or(0)},
                       {"pages_per_point", info->pages_per_point.value_or(0)},
                       {"minutes_per_point", info->minutes_per_point.value_or(0)}}}};
    } else {
      o["quota"] = {
          {"pdf_pages", {{"used", info->pdf_pages}, {"limit", info->pdf_pages_limit}}},
          {"audio_minutes", {{"used", info->audio_minutes}, {"limit", info->audio_minutes_limit}}},
          {"generate_chars", {{"used", info->generate_chars}, {"limit", info->generate_chars_limit}}}};
    }
  }
  return o;
}

// With JSON the exit code is 0 even when signed out or unreachable, since the fields carry the
// state. The human form returns 1 in those cases.
int status(bool as_json, std::ostream& out, std::ostream& err) {
  const std::string base = api_base_default();
  try {
    account_key_upkeep(base);
  } catch (...) {
    // Upkeep is tried again on the next run; signing in does not depend on it.
  }
  const auto creds = cloud_credentials();
  const AppConfig cfg = app_config_load();
  std::optional<AccountInfo> info;
  std::optional<Error> failure;
  // Without credentials no request is made and `failure` stays empty, which is how the JSON tells
  // "not signed in" from "rejected" or "unreachable".
  if (creds) {
    try {
      info = account_info(base, creds->token);
    } catch (const Error& e) {
      failure = e;
    }
  }
  // The offer of a library from before profiles lives in the default
  // profile's configuration and names the profile it waits for.
  std::optional<LegacyPending> offer;
  try {
    // A lookup that fails with an Error counts as no offer, so it cannot block the status report.
    offer = legacy_vault_pending(active_profile_name());
  } catch (const Error&) {
  }
  // Must come before the checks below, which end the human form early.
  if (as_json) {
    json o = account_status_json(info, failure, creds.has_value(), cfg);
    o["profile"] = active_profile_name();
    const auto vault = active_library_dir();
    o["vault"] = vault ? json(vault->string()) : json(nullptr);
    o["pending"] = offer ? json("confirm_legacy_vault") : json(nullptr);
    if (offer)
      o["legacy_vault"] = {{"docs", offer->docs},
                           {"modified", offer->modified ? json(*offer->modified) : json(nullptr)}};
    out << o.dump() << "\n";
    return 0;
  }
  if (!creds) {
    err << "\033[33m✗\033[0m 未登录\n\n  登录: varo auth\n";
    return 1;
  }
  if (!info) {
    // `failure` is set here: credentials existed, and account_info either filled `info` or threw
    // the Error kept above.
    err << "\033[33m✗\033[0m " << redact_text(failure->message()) << "\n\n  重新登录: varo auth\n";
    return 1;
  }
  err << "\n  \033[32m✓\033[0m 已登录\n";
  err << fmt::format("  用户: {} ({})\n", info->name, info->email);
  if (offer) err << "  这台电脑上以前留下的库在等你确认，请打开 varo 桌面端回答。\n";
  err << "\n" << auth_balance_text(*info);
  if (auto d = reset_date(info->period_start)) err << fmt::format("  额度 {} 重置\n", *d);
  err << "\n";
  return 0;
}

// Prints the code to enter, waits for approval, then reports the profile and library now in use.
// Refusals raised inside, including being signed in already, go through the handler at the end.
int login(bool as_json, std::ostream& out, std::ostream& err) {
  const std::string base = api_base_default();
  try {
    const StaleOutcome stale = auth_stale_check(base);
    // Both conditions are needed: a sign-in that is still valid but has no token in the
    // configuration does not stop a new one.
    if (std::holds_alternative<StillValid>(stale) && config_has_token()) throw Error::of(AlreadyLoggedIn{});
    // A legacy library whose sign-in went stale is offered to the account
    // that signs in now.
    const LegacySnapshot snapshot =
        std::holds_alternative<LegacySnapshot>(stale) ? std::get<LegacySnapshot>(stale) : LegacySnapshot{};
    // Filled only by choose_profile during device_sign_in, and read after that returns. If the
    // callback never ran, it stays empty and no offer is reported.
    std::optional<SwitchOutcome> switched;
    if (!as_json) err << "\nvaro 账号登录\n\n";
    // Names the profile after the account's name, or its email when the name is empty, and passes
    // the snapshot on so the switch can answer with an offer.
    auto choose_profile = [&](const SignedIn& account) {
      const std::string profile = account_slug(account.name.empty() ? account.email : account.name);
      switched = profile_switch(profile, snapshot);
      return profile;
    };
    const SignedIn who = device_sign_in(
        base,
        [&](const DeviceCode& c) {
          // The complete address is preferred for the human prompt; the JSON form sends both and
          // leaves the choice to its reader.
          const std::string address =
              c.verification_uri_complete.empty() ? c.verification_uri : c.verification_uri_complete;
          if (as_json) {
            out << json{{"type", "verification"},
                        {"verification_uri", c.verification_uri},
                        {"verification_uri_complete", c.verification_uri_complete.empty()
                                                          ? json(nullptr)
                                                          : json(c.verification_uri_complete)},
                        {"user_code", c.user_code},
                        {"expires_in", c.expires_in}}
                       .dump()
                << "\n";
            // The sign-in goes on to wait for approval. Without the flush, a program reading
            // through a pipe might not get the code in time to show it.
            out.flush();
          } else {
            err << "\n  请在浏览器中打开: \033[4m" << address << "\033[0m\n";
            err << "  输入授权码: \033[1;36m" << c.user_code << "\033[0m\n\n";
            try {
              // Only the human form starts a browser; with JSON, opening the address is left to
              // the calling program.
              platform::SpawnOptions o;
              platform::detached_child_setup(o);
              platform::spawn_detached({"xdg-open", address}, o);
            } catch (...) {
              // The address is printed as well: a browser that will not start is no failure.
            }
          }
          // Printed in both forms. It goes to the error stream, so the JSON lines on the other
          // stream stay intact.
          err << "  等待授权";
          err.flush();
        },
        nullptr, choose_profile);
    err << "\n";
    const std::string name = who.name.empty() ? who.email : who.name;
    const bool offered = switched && std::holds_alternative<LegacySnapshot>(*switched);
    if (as_json) {
      const auto vault = active_library_dir();
      json r{{"type", "result"},
             {"logged_in", true},
             {"account", {{"name", name}}},
             {"profile", active_profile_name()},
             {"vault", vault && !offered ? json(vault->string()) : json(nullptr)},
             {"pending", offered ? json("confirm_legacy_vault") : json(nullptr)}};
      if (offered) {
        const auto& o = std::get<LegacySnapshot>(*switched);
        r["legacy_vault"] = {{"docs", o.docs}, {"modified", o.modified ? json(*o.modified) : json(nullptr)}};
      }
      out << r.dump() << "\n";
      return 0;
    }
    err << "\n  \033[32m✓\033[0m 登录成功！欢迎, " << name << "\n\n";
    if (offered) err << "  这台电脑上以前留下的库在等你确认，请打开 varo 桌面端回答。\n\n";
    err << "  现在可以使用 AI 功能：\n"
        << "    varo scan.pdf --ocr        AI 识别（扫描件）\n"
        << "    varo lecture.mp3           AI 转录\n"
        << "    varo tools translate a.md  AI 翻译\n\n"
        << "  查看状态: varo auth status\n"
        << "  退出登录: varo auth logout\n";
    return 0;
  } catch (const Error& e) {
    // JSON callers get a warning line and the error is rethrown for the caller to turn into an
    // exit code. The human form words the error here and returns 1.
    if (as_json) {
      json w{{"type", "warning"}, {"message", e.alternate()}};
      if (e.find<AlreadyLoggedIn>()) w["code"] = "already_logged_in";
      out << w.dump() << "\n";
      throw;
    }
    // Checked before the general case, which would print the library's own wording.
    if (e.find<Transient>()) {
      // The transfer library words its failures in English; the user gets ours and a next step.
      err << "\033[31m✗\033[0m 登录失败：连不上账号服务器（" << transport_words(e.find<Transient>()->text)
          << "）\n\n  检查网络（或代理设置）是否连通，再运行: varo auth\n";
      return 1;
    }
    err << "\033[31m✗\033[0m 登录失败: " << redact_text(e.alternate()) << "\n";
    return 1;
  }
}

int logout(bool as_json, std::ostream& out, std::ostream& err) {
  auth_sign_out(api_base_default());
  if (as_json)
    out << json{{"logged_in", false}}.dump() << "\n";
  else
    err << "\033[32m✓\033[0m 已退出登录\n";
  return 0;
}

int auth_command(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const bool as_json = cli.json_anywhere || a.flag("json");
  const std::string action = a.get("action").value_or("login");
  const auto second = a.get("arg");
  // Handled ahead of the check for extra words, because this is the one action that takes a second
  // one.
  if (action == "legacy-vault") {
    if (!second || (*second != "claim" && *second != "decline"))
      throw Error(fmt::format("用法：varo auth {} claim（接回来）或 decline（另建新库）", "legacy-vault"));
    const bool claim = *second == "claim";
    const std::filesystem::path vault = claim ? legacy_vault_claim() : legacy_vault_decline();
    if (as_json)
      out << json{{"legacy_vault", claim ? "claimed" : "declined"}, {"vault", vault.string()}}.dump() << "\n";
    else if (claim)
      err << "\x1b[32m✓\x1b[0m 已接回这个库：" << vault.string() << "\n";
    else
      err << "\x1b[32m✓\x1b[0m 已另建一个新库：" << vault.string() << "（以前的库原样留在这台电脑上）\n";
    return 0;
  }
  // `varo auth status x` is refused here instead of quietly ignoring the `x`.
  if (second) throw Error(fmt::format("`varo auth {}` 后面不用再跟 `{}`", action, *second));
  if (action == "login") return login(as_json, out, err);
  if (action == "status" || action == "info") return status(as_json, out, err);
  if (action == "logout") return logout(as_json, out, err);
  // With JSON an unknown action becomes an error, so the plain usage text is not mixed into what a
  // program reads.
  if (as_json) throw Error("`--json` 只支持 `varo auth status` / `login` / `logout`");
  err << "未知操作: " << action << "\n" << kUsage;
  return 1;
}

}  // namespace

std::string auth_balance_text(const AccountInfo& i) {
  if (points_mode(i)) {
    // Hundredths of a point: rounded down, except what was used (rounded up).
    auto down = [&](uint64_t mc) { return fmt::format("{:.2f}", double(mc * 100 / i.mc_per_point) / 100.0); };
    // Adding the divisor less one rounds up. With 10,000 per point, 12,345 used shows as 1.24,
    // while the same amount remaining shows as 1.23, so the balance is never overstated.
    auto up = [&](uint64_t mc) {
      return fmt::format("{:.2f}", double((mc * 100 + i.mc_per_point - 1) / i.mc_per_point) / 100.0);
    };
    return fmt::format("  AI 点数  剩 {} 点（本月 {} 点，已用 {} 点；加油包 {} 点）\n", down(i.available_mc),
                       down(i.monthly_mc), up(i.used_mc), down(i.topup_mc));
  }
  // The last line counts in thousands of characters, hence the division; the JSON status gives the
  // undivided numbers.
  return fmt::format("  AI 识别: {}/{} 页\n", i.pdf_pages, i.pdf_pages_limit) +
         fmt::format("  AI 转录: {}/{} 分钟\n", i.audio_minutes, i.audio_minutes_limit) +
         fmt::format("  AI 生成: {}/{} 千字（翻译 / 编译 / 优化 / 策展 / 综述 / 热词共享）\n",
                     i.generate_chars / 1000, i.generate_chars_limit / 1000);
}

void auth_install() { set_command_handler(CommandKind::Auth, auth_command); }

}  // namespace varo::cli
