// The browser-extension page: the browsers paired with the web-clip
// service (revoke one, reconnect a revoked one) and the unpacked extension
// that varo prepares for installing by hand. Every change is a varo
// command; the page shows what varo answered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/answers.h"
#include "desktop/webclip/clip_service.h"

namespace varo_desktop::upkeep {

using Program = std::optional<std::filesystem::path>;

// ---- the paired list ----

// What the last revoke or reconnect came to, shown under the rows.
enum class PairOutcome : uint8_t { None, Revoked, Revoking, RevokeFailed, Reconnected, ReconnectFailed };

struct PairedList {
  enum class State : uint8_t { NotLoaded, Loading, Loaded, Failed };
  State state = State::NotLoaded;
  std::vector<records::PairedBrowser> browsers;
  std::string failure;
  uint64_t run = 0;        // the newest list request
  bool edit_busy = false;  // an unpair or reconnect is in flight
  PairOutcome outcome = PairOutcome::None;
  std::string outcome_text;               // the failure's user text
  std::optional<std::string> details_id;  // the one row whose origin shows
};
// The request's number; a loaded list stays shown meanwhile.
uint64_t paired_reload(PairedList& p);
// Applies a list answer when it is the newest request's.
bool paired_apply(PairedList& p, uint64_t run,
                  const cli::Result<std::vector<records::PairedBrowser>>& answer);
std::vector<std::string> pairing_edit_args(const std::string& id, bool reconnect);
cli::Result<bool> pairing_edit(const std::string& id, bool reconnect, const Program& program = {});
// An unpair or reconnect begins: false while another one runs.
bool pairing_edit_start(PairedList& p);
// Its outcome (a revoke also closes the details line); the list reloads.
// `stderr_line` gets the diagnostic of a failure.
void pairing_edit_apply(PairedList& p, bool reconnect, const cli::Result<bool>& outcome,
                        std::string& stderr_line);
// The line under the rows and its tone ("muted", "error", "success").
struct ToneText {
  std::string text, tone;
};
std::optional<ToneText> pair_outcome_line(const PairedList& p);
// Opens a row's details, or closes them when that row is open.
void pair_details_toggle(PairedList& p, const std::string& id);
// Whether a browser still paired is in the list; none while it loads or
// after a failed read.
std::optional<bool> paired_connected(const PairedList& p);
// "连接列表未加载：{}".
std::string paired_failed_text(const std::string& failure);
inline constexpr const char* kPairedEmpty = "还没有连上过浏览器。装好插件、打开它，就会自己连上。";

// One row: an active browser's time line and details switch, or a revoked
// one's word. `label` turns Unix seconds into the short local time.
struct PairedRow {
  std::string id, name, time_line, details_label, origin_line;
  bool revoked = false;
};
PairedRow paired_row(const records::PairedBrowser& b, const std::function<std::string(uint64_t)>& label,
                     bool expanded);

// ---- the web-clip service's status row ----

enum class ClipCase : uint8_t { NotRunning, Starting, Running, PortTaken, Stopped };
struct ClipStatusRow {
  std::string text, tone;  // tone: "idle", "success", "warning", "error"
  bool start_button = false, port_row = false;
};
ClipStatusRow clip_status_row(ClipCase c, std::optional<bool> connected);
// The service's own state in the section's five cases: a run given up after
// repeated ends is "stopped"; ending, or served by another receiver, counts
// as running.
ClipCase clip_case_of(webclip::ClipState s);
inline constexpr const char* kClipPortInvalid = "填一个 1024 到 65535 之间的数。";

// ---- the unpacked extension ----

struct Extension {
  std::string dir, version;
  std::optional<std::string> previous;
};
struct ExtPack {
  enum class State : uint8_t { Idle, Preparing, Ready, Failed };
  State state = State::Idle;
  Extension ready;
  std::string failure;
  bool manual_open = false;  // the manual-install part of the card
};
// The folder button's label, and whether it takes a click.
std::pair<std::string, bool> ext_pack_button(const ExtPack& e);
// The one line under the folder row, if any.
std::optional<ToneText> ext_pack_line(const ExtPack& e);
cli::Result<Extension> extension_read(const std::string& answer);
cli::Result<Extension> ext_pack_job(const Program& program = {});
// False while a preparation runs.
bool ext_pack_start(ExtPack& e);
// The folder to reveal after a success; `stderr_line` for a failure.
std::optional<std::string> ext_pack_finish(ExtPack& e, const cli::Result<Extension>& outcome,
                                           std::string& stderr_line);
// "插件已更新到 {}，到扩展页点一下 varo 的「重新加载」。" when the version moved.
std::optional<std::string> ext_reload_hint(const Extension& x);

}  // namespace varo_desktop::upkeep
