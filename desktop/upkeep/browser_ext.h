// The browser-extension page: the browsers paired with the web-clip
// service (revoke one, reconnect a revoked one) and the unpacked extension
// that varo prepares for installing by hand. Every change is a varo
// command; the page shows what varo answered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/answers.h"

namespace varo_desktop::upkeep {

using Program = std::optional<std::filesystem::path>;

// ---- the paired list ----

struct PairedList {
  enum class State : uint8_t { NotLoaded, Loading, Loaded, Failed };
  State state = State::NotLoaded;
  std::vector<records::PairedBrowser> browsers;
  std::string failure;
  uint64_t run = 0;        // the newest list request
  bool edit_busy = false;  // an unpair or reconnect is in flight
  std::optional<std::string> notice;
};
// The request's number; a loaded list stays shown meanwhile.
uint64_t paired_reload(PairedList& p);
// Applies a list answer when it is the newest request's.
bool paired_apply(PairedList& p, uint64_t run,
                  const cli::Result<std::vector<records::PairedBrowser>>& answer);
std::vector<std::string> pairing_edit_args(const std::string& id, bool reconnect);
cli::Result<bool> pairing_edit(const std::string& id, bool reconnect, const Program& program = {});
// The outcome of an unpair or reconnect: its notice; the list reloads.
void pairing_edit_apply(PairedList& p, const records::PairedBrowser& b, bool reconnect,
                        const cli::Result<bool>& outcome);
// One row's lines: the browser's name, its state and when it paired.
struct PairedRow {
  std::string id, name, state, detail, action, action_label;
};
PairedRow paired_row(const records::PairedBrowser& b, int64_t utc_offset_secs = 0);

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
  bool steps_open = false;
};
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
