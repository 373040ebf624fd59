/*
 * Turns account data and the engine section into the texts, tones and current marks of the Account
 * page. The functions keep no state: each works from its arguments alone. Text is handled through
 * ICU, so blanks and first letters are judged by Unicode characters and not by bytes.
 */
#include "desktop/shell/view/account.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>

namespace varo_desktop::shell::view {

namespace {

// Blank by Unicode's white space, the ideographic space among it.
bool account_blank(const std::string& s) {
  // Steps by whole code points. An empty string has nothing to test and counts as blank.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
    if (!u_isUWhiteSpace(u.char32At(i))) return false;
  return true;
}

}  // namespace

std::string account_title(const std::optional<std::string>& name, const std::optional<std::string>& email) {
  if (name && !account_blank(*name)) return *name;
  if (email) {
    // Without an "@" find gives npos and the whole address is used. "@example.org" leaves an empty
    // part and falls through to 用户.
    std::string local = email->substr(0, email->find('@'));
    if (!local.empty()) return local;
  }
  return "用户";
}

std::string avatar_text(const std::string& title) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(title);
  if (u.isEmpty()) return "?";
  // moveIndex32 takes a surrogate pair as one character, so a letter outside the basic plane is
  // not cut in half.
  icu::UnicodeString first = u.tempSubString(0, u.moveIndex32(0, 1));
  std::string out;
  first.toUpper().toUTF8String(out);
  return out;
}

std::string point_text(uint64_t amount) {
  char buf[48];
  // For 12345 the whole part is 1 and the rest is 123 % 100 = 23, giving "1.23". Integer division
  // does the cutting.
  std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(amount / 10000),
                static_cast<unsigned long long>((amount / 100) % 100));
  return buf;
}

EngineLine account_local_engine(const settings::EngineSection& e) {
  using settings::Tone;
  EngineLine l;
  const auto& c = e.choices;
  // Decides how loudly a missing engine is reported. Choices {0,0,0} do not use the local engine
  // and stay faint, while {1,1,1} do and warn.
  bool local_in_use = e.read() && ((c[0] >= 1 && c[0] <= 3) || (c[0] == 0 && (c[1] != 0 || c[2] != 0)));
  Tone use = local_in_use ? Tone::Warn : Tone::Faint;
  const auto& check = e.checks[settings::kLocal];
  auto set = [&](const char* t, Tone tone) {
    l.text = t;
    l.tone = tone;
  };
  // With the choices unread, or the third one set to 1, the card spells out the check. Otherwise
  // only an engine that is absent or not open gets a line.
  if (!e.read() || c[2] == 1) {
    switch (check.state) {
      case 1:
        set("正在检测", Tone::Faint);
        break;
      case 2:
        if (check.code == 0)
          set("已连接", Tone::Ok);
        else if (check.code == 1)
          set("未连接", Tone::Danger);
        else
          set(check.code == 2 ? "kestrel已安装，还没打开" : "未安装kestrel", use);
        break;
      default: {
        const char* unknown = check.state == 3 ? "未连接" : "未检测";
        Tone unknown_tone = check.state == 3 ? Tone::Danger : Tone::Faint;
        // The order matters: a local_found of 2 is answered before the installed flag is looked
        // at, whereas a value of 1 counts only once the engine is installed.
        if (e.local_found == 2)
          set(unknown, unknown_tone);
        else if (!e.local_installed)
          set("未安装kestrel", use);
        else if (e.local_found == 1)
          set(unknown, unknown_tone);
        else
          set("kestrel已安装，还没打开", use);
      }
    }
  } else if (check.state == 2) {
    // Other codes set nothing, so a working engine that is not the chosen one leaves the text
    // empty and shows no line.
    if (check.code == 2) set("kestrel已安装，还没打开", Tone::Faint);
    if (check.code == 3) set("未安装kestrel", Tone::Faint);
  } else if (e.local_found == 0) {
    set(e.local_installed ? "kestrel已安装，还没打开" : "未安装kestrel", Tone::Faint);
  }
  l.current = e.read() && c[2] == 1;
  return l;
}

bool account_cloud_current(const settings::EngineSection& e, settings::Policy p) {
  // Unread choices make neither card current.
  return p != settings::Policy::LocalOnly && e.read() && e.choices[2] != 1;
}

}  // namespace varo_desktop::shell::view
