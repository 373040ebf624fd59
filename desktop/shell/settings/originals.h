// 保存原件 of the Settings page: whether imports copy their source file into
// the library or only note where it lies. varo holds the value; the desktop
// reads it when the page shows and writes it when the switch flips, and the
// newest start wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/runners.h"

namespace varo_desktop::shell::settings {

struct Originals {
  uint8_t copy = 2;  // 0 reference only, 1 keep copies, 2 unread
  bool saving = false;
  uint64_t generation = 0;
  std::optional<std::string> notice;
};

// A new generation for a read, none while a change is being saved.
std::optional<uint64_t> originals_read_start(Originals& o);
// A new generation for a change to `keep`, none when it would change
// nothing, before the first read, or while another change is saved.
std::optional<uint64_t> keep_originals_switch(Originals& o, bool keep);
// `config original copy|reference --json`.
std::vector<std::string> originals_set_args(bool keep);
// The read (`set` none) or the change, through varo (60 s): the value varo
// holds afterwards. `program` none: the varo beside the desktop.
cli::Result<cli::OriginalMode> originals_job(std::optional<bool> set,
                                             const std::optional<std::filesystem::path>& program);
// The answer of the start with `generation`; an older one is dropped.
// `log` gets the diagnostic line of a failure.
void originals_read_apply(Originals& o, uint64_t generation, const cli::Result<cli::OriginalMode>& r,
                          const std::function<void(const std::string&)>& log);
void originals_set_apply(Originals& o, uint64_t generation, const cli::Result<cli::OriginalMode>& r,
                         const std::function<void(const std::string&)>& log);

// The row "保存原件": none before a read unless there is something to say.
struct OriginalsRow {
  bool control = false;  // the 开 / 关 switch
  bool on = false, pending = false;
  std::string hint;  // "" none
  std::optional<std::string> message;
};
std::optional<OriginalsRow> originals_row(const Originals& o);

}  // namespace varo_desktop::shell::settings
