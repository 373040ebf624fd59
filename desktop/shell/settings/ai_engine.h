// The Settings page's AI-engine section: which engine does the work (the
// main choice and the separate ones for scans and recordings, as `varo`
// keeps them), whether each engine answers, and the switch between the
// cloud and the local engine. The state changes here; the commands run in
// the background and their answers come back through the *_apply steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::shell::settings {

// Sides: 0 the local engine, 1 the cloud; 2 none.
inline constexpr uint8_t kLocal = 0, kCloud = 1, kNoSide = 2;
// Choices: 0 cloud, 1 local, 2 ask, 3 prefer local; kinds: 0 scan, 1 audio, 2 ai.

struct EngineCheck {
  uint8_t state = 0;   // 0 not checked, 1 checking, 2 checked, 3 the check failed
  uint8_t code = 255;  // checked: 0 connected, 1 disconnected, 2 stopped, 3 missing
  uint64_t ticket = 0;
};

struct EngineSection {
  std::array<uint8_t, 3> choices{255, 255, 255};  // by kind; 255 first: not read
  uint8_t local_found = 2;                        // 1 answered, 0 not, 2 unknown
  bool local_installed = false;
  std::optional<std::string> message;
  uint8_t message_kind = 255;
  bool busy = false, busy_reload = false;
  uint64_t generation = 0;
  std::array<EngineCheck, 2> checks{};  // by side
  uint64_t check_counter = 0;
  uint8_t switch_target = kNoSide, check_request = kNoSide;
  bool more_open = false;
  bool probe_done = false;  // 每次问我 was settled during this visit
  bool read() const { return choices[0] != 255; }
  // The main engine's side.
  uint8_t main_side() const { return choices[2] == 1 ? kLocal : kCloud; }
};

enum class Policy : uint8_t { Allowed, LocalOnly, Unknown };

// "正在用：…" with the kinds that go elsewhere; none before the first read
// unless a read is running.
std::optional<std::string> engine_summary(const EngineSection& e, Policy p);
std::string engine_description(const EngineSection& e);

enum class Tone : uint8_t { Text, Faint, Ok, Warn, Danger };
struct EngineCard {
  bool selected = false, in_use = false;
  std::string status;
  Tone tone = Tone::Faint;
  bool detect_shown = false, detect_enabled = false;
  std::string way_out_id, way_out_label;  // empty id: no link
  bool way_out_enabled = false;
};
EngineCard engine_card(const EngineSection& e, uint8_t side, Policy p);
// The confirmation's two lines (the second may be empty), none when no
// switch waits.
std::optional<std::pair<std::string, std::string>> engine_switch_texts(const EngineSection& e);
bool engine_switch_ok_enabled(const EngineSection& e, Policy p);

// The separate choices of scans (kind 0) and recordings (kind 1): the
// offered choices in order (cloud, local, prefer local, ask).
struct ChoiceButton {
  std::string id, label;
  uint8_t choice = 0;
  bool selected = false, enabled = false;
  std::string tooltip;
};
std::vector<ChoiceButton> engine_choice_buttons(const EngineSection& e, uint8_t kind, Policy p);

// ---- changes ----

// An `engine use` answer checked against the choice asked (kind 0 scan,
// 1 audio, 255 all; choice 0 cloud, 1 kestrel, 2 ask, 3 prefer-local):
// the failure text when varo recorded something else, else none, with
// the answer's warning in `warning`.
std::optional<std::string> engine_use_check(const std::string& answer, uint8_t kind, uint8_t choice,
                                            std::optional<std::string>& warning);
// A re-read: the generation its answer must carry, or none (a change runs).
std::optional<uint64_t> engine_reload_start(EngineSection& e);
// The status answer (JSON text) or the user message of a failed run.
void engine_status_apply(EngineSection& e, uint64_t generation, const std::optional<std::string>& answer,
                         const std::string& failure);
// A click on a card's title: opens the confirmation when it names the other
// engine (and the cloud is not refused by the library's policy).
void engine_card_click(EngineSection& e, uint8_t side, Policy p);
void engine_switch_cancel(EngineSection& e);
// "确认切换": the command to run and its generation, or none when refused.
std::optional<std::pair<std::vector<std::string>, uint64_t>> engine_switch_start(EngineSection& e, Policy p);
// The switch's answer: none on success (a re-read follows), else the message.
void engine_switch_apply(EngineSection& e, uint64_t generation, uint8_t side,
                         const std::optional<std::string>& failure);
// A click on a kind's choice: the command and its generation, or none.
std::optional<std::pair<std::vector<std::string>, uint64_t>> engine_kind_start(EngineSection& e, uint8_t kind,
                                                                               uint8_t choice, Policy p);
// Its answer: none on success (a re-read follows), else the row's message.
void engine_kind_apply(EngineSection& e, uint64_t generation, uint8_t kind, uint8_t choice,
                       const std::optional<std::string>& failure);
// 检测 and 重试 of the section: they ask again only while no change or start
// of the engine runs.
bool engine_probe_click(const EngineSection& e);
// A check: its command and ticket.
std::pair<std::vector<std::string>, uint64_t> engine_check_start(EngineSection& e, uint8_t side);
void engine_check_apply(EngineSection& e, uint8_t side, uint64_t ticket,
                        const std::optional<std::string>& answer);
// "打开kestrel": `engine start --json` and its generation, or none while busy.
std::optional<uint64_t> engine_start_local(EngineSection& e);
// The start's answer (JSON text) or none when the run failed.
void engine_start_apply(EngineSection& e, uint64_t generation, const std::optional<std::string>& answer,
                        const std::string& failure);
// Kinds left on 每次问我 are settled once per visit of the section: to the
// local engine when it is the main one or the library keeps everything
// here, else to the cloud. The commands to run in order and their
// generation, or none when nothing is to settle (or it cannot be now).
std::optional<std::pair<std::vector<std::vector<std::string>>, uint64_t>> engine_settle_start(
    EngineSection& e, Policy p);
// The settling ended; true when its answer still counts (a re-read follows).
bool engine_settle_done(EngineSection& e, uint64_t generation);
// After a read: the check a switch asked for, when it is due.
std::optional<uint8_t> engine_requested_check(EngineSection& e, Policy p);

}  // namespace varo_desktop::shell::settings
