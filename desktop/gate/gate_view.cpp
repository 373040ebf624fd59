/*
 * Turns a gate phase and the updater's state into the data of one card. `gate_card` fills the
 * lines and button rows by phase kind, then sets the update notice and the footnote, which are
 * decided outside the switch. `date_cn` and its helper `number` parse the earlier library's date
 * by hand, and a date they reject is left out of the sentence.
 */
#include "desktop/gate/gate_view.h"

namespace varo_desktop::gate {

using K = Phase::Kind;

namespace {

std::optional<uint64_t> number(const std::string& s) {
  std::string t = !s.empty() && s[0] == '+' ? s.substr(1) : s;
  // Eighteen digits stay below 10^18, so the 64-bit sum cannot wrap before the range check;
  // leading zeros count towards the limit.
  if (t.empty() || t.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // Each part is an unsigned 32-bit number.
  if (n > 4294967295u) return std::nullopt;
  return n;
}

constexpr const char* kBrowserHint = "点了会打开浏览器，在那里确认后自动回到这里。";

}  // namespace

std::optional<std::string> date_cn(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t dash = text.find('-', at);
    // The piece after the last dash is pushed before the loop ends, so two dashes give three
    // parts; `2026--02` gives an empty middle part, which `number` refuses.
    parts.push_back(text.substr(at, dash == std::string::npos ? std::string::npos : dash - at));
    if (dash == std::string::npos) break;
    at = dash + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  auto y = number(parts[0]), m = number(parts[1]), d = number(parts[2]);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  return std::to_string(*y) + " 年 " + std::to_string(*m) + " 月 " + std::to_string(*d) + " 日";
}

std::optional<GateCard> gate_card(const Phase& p, const updater::Updater& u) {
  if (p.kind == K::LibraryOpen) return std::nullopt;
  GateCard c;
  if (p.kind != K::LegacyChoice)
    c.features = {"拖进来就转成 Markdown，认得 " + std::to_string(kFormatsCount) + " 种格式",
                  "本地转换、整理、检索都免费", "素材、卡片、专题都是你电脑上的 Markdown 文件"};
  switch (p.kind) {
    case K::Checking:
      c.lines.push_back({"正在确认登录状态…"});
      break;
    case K::SigningOut:
      c.lines.push_back({"正在退出…"});
      break;
    case K::CheckFailed:
      c.lines.push_back({"登录状态未确认：" + p.message});
      c.rows.push_back({{"retry", "重试"}, {"check-failed-logout", "退出登录"}});
      break;
    case K::SignedOut:
      // A notice wins over `rejected`, and it alone changes the button's label.
      if (p.notice)
        c.lines.push_back({*p.notice});
      else if (p.rejected)
        c.lines.push_back({"登录已失效，请重新登录。"});
      c.rows.push_back({{"login", p.notice ? "重新登录" : "登录 / 注册"}});
      c.after.push_back({kBrowserHint});
      break;
    case K::SigningIn:
      if (!p.verification) {
        // Until the verification arrives the login button stays visible, disabled and loading, and
        // only cancel can be pressed.
        c.rows.push_back({{"login", "登录 / 注册", false, true}, {"cancel", "取消"}});
        c.after.push_back({kBrowserHint});
      } else {
        c.lines.push_back({"已在浏览器打开授权页面，请在那里确认。"});
        c.lines.push_back({"授权码 " + p.verification->user_code + "：和浏览器页面上的一致，再点确认。"});
        c.lines.push_back(
            {"浏览器没有打开？请访问 " + p.verification->verification_uri + "，输入上面的授权码。"});
        c.rows.push_back({{"reopen", "重新打开浏览器"}, {"cancel", "取消"}});
      }
      break;
    case K::LegacyChoice: {
      c.lines.push_back({"这个库是你的吗？", true});
      const std::string closing = "是你的就接回来；不是的话，它原样留在这台电脑上，不会删。";
      if (p.legacy.docs == 0) {
        c.lines.push_back({"这台电脑上有一个以前登录时留下的空库。" + closing});
      } else {
        // Stays empty when there is no date or it cannot be parsed; the sentence then reads on
        // without it.
        std::string when;
        if (p.legacy.modified)
          if (auto d = date_cn(*p.legacy.modified)) when = "，最后在 " + *d + "改过";
        c.lines.push_back({"这台电脑上有一个以前登录时留下的库：" + std::to_string(p.legacy.docs) +
                           " 份素材" + when + "。" + closing});
      }
      if (p.error) c.lines.push_back({*p.error});
      // While an answer is on its way both buttons are disabled, and the chosen one alone shows
      // loading.
      const bool running = p.choice != Choice::None;
      c.rows.push_back({{"legacy-mine", "是我的，接回来", !running, p.choice == Choice::Claim},
                        {"legacy-not-mine", "不是我的", !running, p.choice == Choice::Decline}});
      break;
    }
    case K::LibraryOpen:
      break;
  }
  if (updater::update_blocked_banner_shown(u))
    c.update_notice = updater::update_blocked_text(u.state.version, u.state.error);
  // For SignedOut the footnote belongs to the plain state only; a notice or a rejected login
  // removes it.
  c.footnote =
      p.kind == K::Checking || p.kind == K::SigningIn || (p.kind == K::SignedOut && !p.notice && !p.rejected);
  return c;
}

}  // namespace varo_desktop::gate
