/*
 * Holds the logic of the engine settings: texts, cards and buttons are computed from an
 * `EngineSection`, and the section is changed by pairs of start and apply functions. A start marks
 * the section busy and returns a new generation, often with the command to run; the matching apply
 * takes the outcome and ignores it if the generation has moved on. Checks of one side run beside
 * this with tickets of their own. After a switch, the apply leaves a request that
 * `engine_requested_check` later hands out once.
 */
#include "desktop/shell/settings/ai_engine.h"

#include <nlohmann/json.hpp>

#include "desktop/records/engine_answers.h"
#include "desktop/records/records.h"
#include "desktop/shell/view/small_views.h"

namespace varo_desktop::shell::settings {

namespace {

uint8_t choice_byte(records::EngineChoice c) { return static_cast<uint8_t>(c); }

// Refuses while the policy is still unknown too, unlike the tests for `LocalOnly` elsewhere, which
// block the cloud only once that policy is established.
bool cloud_refused(Policy p) { return p != Policy::Allowed; }

const char* installed_text(const EngineSection& e) {
  // 2 means the last status could not tell, or that a change has made it stale, so no claim is
  // made about the installation.
  if (e.local_found == 2) return nullptr;
  if (!e.local_installed) return "未安装kestrel";
  if (e.local_found == 0) return "kestrel已安装，还没打开";
  return nullptr;
}

}  // namespace

std::optional<std::string> engine_summary(const EngineSection& e, Policy p) {
  if (!e.read()) {
    if (e.busy && !e.message) return std::string("正在读取你选的引擎…");
    return std::nullopt;
  }
  // Index 2 is the main choice, and the two kinds below are only mentioned where they differ from
  // it.
  std::string out = std::string("正在用：") + (e.choices[2] == 1 ? "本地引擎" : "云端引擎");
  static const char* names[] = {"扫描件", "录音"};
  static const char* phrases[] = {"用云端引擎", "用本地引擎", "每次问我", "优先本地"};
  for (uint8_t c = 0; c < 4; ++c) {
    std::string kinds;
    // Kinds with the same choice share one phrase. With choices {3, 3, 0} the line reads "正在用：云端引擎
    // · 扫描件、录音优先本地".
    for (uint8_t k = 0; k < 2; ++k)
      if (e.choices[k] == c && c != e.choices[2] && c != 2)
        kinds += (kinds.empty() ? "" : "、") + std::string(names[k]);
    if (!kinds.empty()) out += " · " + kinds + phrases[c];
  }
  if (p == Policy::LocalOnly) out += " · 仅本地处理";
  return out;
}

std::string engine_description(const EngineSection& e) {
  if (!e.read()) return "";
  return e.choices[2] == 1 ? "离线处理，隐私保护；但受制于本地算力，性能可能有限。"
                           : "云端处理，节省本地算力。";
}

EngineCard engine_card(const EngineSection& e, uint8_t side, Policy p) {
  EngineCard c;
  const bool local = side == kLocal;
  if (e.read()) {
    c.selected = local ? e.choices[2] == 1 : e.choices[2] != 1;
    for (uint8_t k = 0; k < 3; ++k) {
      uint8_t v = e.choices[k];
      // Choices 2 and 3 can lead to either engine, so they count as use of both sides.
      if (v >= 2 || (local ? v == 1 : v == 0)) c.in_use = true;
    }
  }
  const auto& check = e.checks[side];
  // An engine that is not installed or not open is a warning only if some kind may need it;
  // otherwise the note stays faint.
  auto install_tone = [&] { return c.in_use ? Tone::Warn : Tone::Faint; };
  if (!local && p == Policy::LocalOnly) {
    c.status = view::tooltip_local_only();
  } else if (e.read() && !c.selected) {
    // A card that is not selected reports only installation facts, with a finished check taking
    // precedence over the last status. An unselected cloud card shows no status here.
    if (local) {
      if (check.state == 2 && check.code == 2)
        c.status = "kestrel已安装，还没打开";
      else if (check.state == 2 && check.code == 3)
        c.status = "未安装kestrel";
      else if (const char* t = installed_text(e))
        c.status = t;
    }
  } else {
    switch (check.state) {
      case 1:
        c.status = "正在检测";
        break;
      case 2:
        c.status = check.code == 0   ? "已连接"
                   : check.code == 1 ? "未连接"
                   : check.code == 2 ? "kestrel已安装，还没打开"
                                     : "未安装kestrel";
        c.tone = check.code == 0 ? Tone::Ok : check.code == 1 ? Tone::Danger : install_tone();
        break;
      // State 0 is unchecked and 3 is a failed check. For the local engine a known installation
      // problem is shown instead of either, since it explains more than "未连接".
      default: {
        const char* t = local ? installed_text(e) : nullptr;
        if (t) {
          c.status = t;
          c.tone = install_tone();
        } else {
          c.status = check.state == 3 ? "未连接" : "未检测";
          c.tone = check.state == 3 ? Tone::Danger : Tone::Faint;
        }
      }
    }
  }
  // Before the choices are read neither card is selected, so both may offer the check, the cloud
  // one only under a policy that allows it.
  c.detect_shown = (c.selected || !e.read()) && (local || !cloud_refused(p));
  c.detect_enabled = !e.busy;
  if (local) {
    // A finished check decides by its code; without one the last status does. On the selected card
    // the button is withheld while a check runs, as its result may change what is offered.
    bool way =
        (check.state == 2 && (check.code == 2 || check.code == 3)) ||
        ((check.state == 0 || check.state == 3 || (check.state == 1 && !c.selected)) && installed_text(e));
    if (way) {
      bool installed = check.state == 2 ? check.code == 2 : e.local_installed;
      c.way_out_id = "engine-local-way-out";
      c.way_out_label = installed ? "打开kestrel" : "下载kestrel";
      // Opening the engine has to wait for a running command, but the download stays available
      // meanwhile.
      c.way_out_enabled = !installed || !e.busy;
    }
  } else if (e.read() && p == Policy::LocalOnly &&
             (e.choices[0] == 0 || e.choices[1] == 0 || e.choices[2] == 0)) {
    // Offered when some kind is set to exactly the cloud, which this policy rules out. Asking or
    // preferring local does not bring it up.
    c.way_out_id = "engine-use-local";
    c.way_out_label = "改用本地引擎";
    c.way_out_enabled = !e.busy;
  }
  return c;
}

std::optional<std::pair<std::string, std::string>> engine_switch_texts(const EngineSection& e) {
  // Sides are 0 and 1, so any larger value means that no switch is being confirmed.
  if (e.switch_target > 1) return std::nullopt;
  bool local = e.switch_target == kLocal;
  std::string first = std::string("即将改用") + (local ? "本地引擎" : "云端引擎") +
                      "，扫描件、录音和 AI 翻译、摘要、优化都会用它。";
  std::string second;
  if (local && e.local_found != 2) {
    if (!e.local_installed)
      second = "kestrel还没装，装好之前本地引擎用不了。";
    else if (e.local_found == 0)
      second = "kestrel还没打开，打开之后本地引擎才用得了。";
  }
  return std::make_pair(first, second);
}

// `engine_switch_start` asks this again, so a policy that turned to local only while the dialog
// was open still stops the switch.
bool engine_switch_ok_enabled(const EngineSection& e, Policy p) {
  return !e.busy && !(e.switch_target == kCloud && p == Policy::LocalOnly);
}

namespace {
// Indexed by the choice and kind numbers that the section stores, so reordering either list would
// send the wrong words to the program.
const char* const kChoiceWords[] = {"cloud", "kestrel", "ask", "prefer-local"};
const char* const kKindWords[] = {"scan", "audio", "ai"};
}  // namespace

std::vector<ChoiceButton> engine_choice_buttons(const EngineSection& e, uint8_t kind, Policy p) {
  // The order here is that of display; the stored number travels with each label, because
  // prefer-local (3) comes before ask (2).
  static const std::pair<uint8_t, const char*> offered[] = {
      {0, "云端引擎"}, {1, "本地引擎"}, {3, "优先本地"}, {2, "每次问我"}};
  static const char* const id_words[] = {"cloud", "local", "ask", "prefer-local"};
  std::vector<ChoiceButton> out;
  for (const auto& [c, label] : offered) {
    ChoiceButton b;
    b.id = std::string("engine-") + kKindWords[kind] + "-" + id_words[c];
    b.label = label;
    b.choice = c;
    bool blocked = c == 0 && p == Policy::LocalOnly;
    // While a command runs no button is shown as selected, since the stored choice may be about to
    // change.
    b.selected = e.read() && !e.busy && e.choices[kind] == c;
    b.enabled = e.read() && !e.busy && !blocked;
    if (blocked) b.tooltip = view::tooltip_local_only();
    out.push_back(std::move(b));
  }
  return out;
}

std::optional<std::pair<std::vector<std::string>, uint64_t>> engine_kind_start(EngineSection& e, uint8_t kind,
                                                                               uint8_t choice, Policy p) {
  // Only scans (0) and recordings (1) are set one at a time; the main choice changes through
  // `engine_switch_start`.
  if (e.busy || kind > 1 || choice > 3) return std::nullopt;
  if (e.read() && e.choices[kind] == choice) return std::nullopt;
  if (choice == 0 && p == Policy::LocalOnly) return std::nullopt;
  e.message.reset();
  e.message_kind = 255;
  // `busy_reload` also makes `engine_reload_start` back off. A reload would otherwise raise the
  // generation and the outcome of this change would be dropped.
  e.busy = e.busy_reload = true;
  // A check in flight refers to the old setup. Taking it out of state 1 makes `engine_check_apply`
  // ignore its late answer.
  for (auto& c : e.checks)
    if (c.state == 1) c.state = 0;
  // The raised number is what the outcome must carry: if the generation goes from 4 to 5 here,
  // anything still on its way with 4 is discarded.
  return std::make_pair(
      std::vector<std::string>{"engine", "use", kChoiceWords[choice], "--for", kKindWords[kind], "--json"},
      ++e.generation);
}

// Returns the reason why the answer does not confirm this kind and choice, or nothing when it
// does. The warning is cleared first, so one from an earlier call cannot survive a failed read.
std::optional<std::string> engine_use_check(const std::string& answer, uint8_t kind, uint8_t choice,
                                            std::optional<std::string>& warning) {
  warning.reset();
  try {
    auto j = nlohmann::json::parse(answer, nullptr, true);
    warning = records::engine_use_answer_read(j, kind, choice);
    return std::nullopt;
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  } catch (const records::ReadError& e) {
    return std::string(e.what());
  }
}

void engine_kind_apply(EngineSection& e, uint64_t generation, uint8_t kind, uint8_t choice,
                       const std::optional<std::string>& failure) {
  if (generation != e.generation) return;
  e.busy = e.busy_reload = false;
  // Ties a failure message to the kind it belongs to. On success the value goes back to 255, for
  // no kind.
  e.message_kind = kind;
  if (failure) {
    e.message = *failure;
    return;
  }
  if (e.read()) e.choices[kind] = choice;
  // The change was made after the last status, so what that said about the local engine and the
  // checks is dropped until it is read anew.
  e.local_found = 2;
  for (auto& c : e.checks) c.state = 0;
  e.message.reset();
  e.message_kind = 255;
}

std::optional<uint64_t> engine_reload_start(EngineSection& e) {
  // Old check results go even when the reload itself is turned down below.
  for (auto& c : e.checks) c.state = 0;
  // Only a change in progress blocks a reload. A plain reload leaves this flag false, so a second
  // one may start and supersede the first.
  if (e.busy_reload) return std::nullopt;
  e.message.reset();
  e.busy = true;
  e.busy_reload = false;
  return ++e.generation;
}

void engine_status_apply(EngineSection& e, uint64_t generation, const std::optional<std::string>& answer,
                         const std::string& failure) {
  if (generation != e.generation) return;
  e.busy = e.busy_reload = false;
  for (auto& c : e.checks) c.state = 0;
  e.switch_target = kNoSide;
  e.message_kind = 255;
  // Shared by the three ways a status can fail: no answer, a configuration error reported inside a
  // readable answer, and an answer that cannot be parsed. Old choices are not kept, and a pending
  // check request is cancelled.
  auto unread = [&](std::string msg) {
    e.choices = {255, 255, 255};
    e.local_found = 2;
    e.message = std::move(msg);
    e.check_request = kNoSide;
  };
  if (!answer) return unread(failure);
  try {
    auto st = records::engine_status_read(nlohmann::json::parse(*answer));
    if (st.config_error) return unread(*st.config_error);
    e.choices = {choice_byte(st.recognize), choice_byte(st.transcribe), choice_byte(st.default_choice)};
    // 1 is found, 0 is not found with the installation known, 2 is undecided. An unknown
    // installation is stored as not installed on the next line, and the 2 keeps `installed_text`
    // from reporting that as fact.
    e.local_found = st.local_found ? 1 : st.local_installed == records::Known::Unknown ? 2 : 0;
    e.local_installed = st.local_installed == records::Known::Yes;
    e.message.reset();
  } catch (const std::exception& ex) {
    unread(ex.what());
  }
}

void engine_card_click(EngineSection& e, uint8_t side, Policy p) {
  bool blocked = side == kCloud && p == Policy::LocalOnly;
  // Clicking the side already in use, or a blocked one, also closes a confirmation that was open
  // for the other side.
  if (!e.busy && e.read()) e.switch_target = side != e.main_side() && !blocked ? side : kNoSide;
}

void engine_switch_cancel(EngineSection& e) { e.switch_target = kNoSide; }

std::optional<std::pair<std::vector<std::string>, uint64_t>> engine_switch_start(EngineSection& e, Policy p) {
  if (e.switch_target > 1 || !engine_switch_ok_enabled(e, p)) return std::nullopt;
  // The side is taken before the target is cleared, because the command below still needs it.
  uint8_t side = e.switch_target;
  e.switch_target = kNoSide;
  e.message.reset();
  e.message_kind = 255;
  e.busy = e.busy_reload = true;
  for (auto& c : e.checks)
    if (c.state == 1) c.state = 0;
  return std::make_pair(
      std::vector<std::string>{"engine", "use", side == kLocal ? "kestrel" : "cloud", "--json"},
      ++e.generation);
}

void engine_switch_apply(EngineSection& e, uint64_t generation, uint8_t side,
                         const std::optional<std::string>& failure) {
  if (generation != e.generation) return;
  e.busy = e.busy_reload = false;
  // The choices stay as they were, and no check is requested after a failed switch.
  if (failure) {
    e.message = *failure;
    return;
  }
  // The command ran without `--for`, so it covers scans, recordings and the main choice together.
  if (e.read()) e.choices.fill(side == kLocal ? 1 : 0);
  e.local_found = 2;
  for (auto& c : e.checks) c.state = 0;
  e.check_request = side;
  e.message.reset();
  e.message_kind = 255;
}

std::pair<std::vector<std::string>, uint64_t> engine_check_start(EngineSection& e, uint8_t side) {
  auto& c = e.checks[side];
  c.state = 1;
  // Both sides draw from one counter, so no two checks share a ticket.
  c.ticket = ++e.check_counter;
  return {{"engine", "check", side == kLocal ? "kestrel" : "cloud", "--json"}, c.ticket};
}

void engine_check_apply(EngineSection& e, uint8_t side, uint64_t ticket,
                        const std::optional<std::string>& answer) {
  auto& c = e.checks[side];
  // Checking one side twice may give tickets 7 and 8; the answer to 7 is then ignored and only 8
  // can settle the state.
  if (c.state != 1 || c.ticket != ticket) return;
  // A missing answer and an unreadable one both fall through to state 3, the failed check.
  if (answer) try {
      auto st = records::engine_check_read(nlohmann::json::parse(*answer), side == kLocal);
      c.state = 2;
      c.code = static_cast<uint8_t>(st);
      return;
    } catch (const std::exception&) {  // an answer of another shape: the check failed
    }
  c.state = 3;
  c.code = 255;
}

bool engine_probe_click(const EngineSection& e) { return !e.busy; }

// Gives only the generation; the outcome belongs in `engine_start_apply`. Like the changes above,
// it holds off reloads and retires running checks.
std::optional<uint64_t> engine_start_local(EngineSection& e) {
  if (e.busy) return std::nullopt;
  e.message.reset();
  e.busy = e.busy_reload = true;
  for (auto& c : e.checks)
    if (c.state == 1) c.state = 0;
  return ++e.generation;
}

void engine_start_apply(EngineSection& e, uint64_t generation, const std::optional<std::string>& answer,
                        const std::string& failure) {
  if (generation != e.generation) return;
  e.busy = e.busy_reload = false;
  if (!answer) {
    e.message = failure;
    return;
  }
  try {
    auto st = records::engine_start_read(nlohmann::json::parse(*answer));
    // The start's answer already tells the engine's state, so it is stored as a finished check and
    // the card needs no further run.
    e.checks[kLocal].state = 2;
    e.checks[kLocal].code = static_cast<uint8_t>(st.state);
    e.message.reset();
  } catch (const std::exception& ex) {
    e.message = ex.what();
  }
}

// Replaces a stored "ask every time" for scans and recordings with a fixed engine, one command per
// kind. With choices {2, 0, 1} it returns a single run that sets scans to the local engine.
std::optional<std::pair<std::vector<std::vector<std::string>>, uint64_t>> engine_settle_start(
    EngineSection& e, Policy p) {
  // The policy must be known because it helps pick the engine, and an open switch confirmation is
  // left to finish first.
  if (!e.read() || e.busy || p == Policy::Unknown || e.probe_done || e.switch_target != kNoSide)
    return std::nullopt;
  const char* c = e.choices[2] == 1 || p == Policy::LocalOnly ? "kestrel" : "cloud";
  std::vector<std::vector<std::string>> runs;
  for (uint8_t kind : {uint8_t{0}, uint8_t{1}})
    if (e.choices[kind] == 2)
      runs.push_back({"engine", "use", c, "--for", kKindWords[kind], "--json", "--no-start"});
  if (runs.empty()) return std::nullopt;
  // Set only when there is something to run, so a call that found nothing to settle does not use
  // up the one attempt.
  e.probe_done = true;
  e.busy = e.busy_reload = true;
  for (auto& ch : e.checks)
    if (ch.state == 1) ch.state = 0;
  return std::make_pair(std::move(runs), ++e.generation);
}

// Tells the caller whether the runs still count. The stored choices are not touched, so they show
// the new setting only after another status read.
bool engine_settle_done(EngineSection& e, uint64_t generation) {
  if (generation != e.generation) return false;
  e.busy = e.busy_reload = false;
  return true;
}

std::optional<uint8_t> engine_requested_check(EngineSection& e, Policy p) {
  uint8_t r = e.check_request;
  // The request is cleared before it is judged, so one that fails the tests below is not tried
  // again later.
  e.check_request = kNoSide;
  if (r > 1 || !e.read() || e.busy || r != e.main_side()) return std::nullopt;
  if (r == kCloud && cloud_refused(p)) return std::nullopt;
  return r;
}

}  // namespace varo_desktop::shell::settings
