// The copy that moves a library to its new place, and the clean-up of a copy
// that was interrupted. Until the new place is recorded the library stays
// complete where it was; a journal beside the profile's settings and a
// marker inside the copy tell the next run what to finish or undo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/relocate.h"

namespace varo::library {

struct RelocateJournal {
  fs::path from, to, staging;
  std::string token;
  uint64_t files = 0, bytes = 0;
};
// Compact JSON, keys in the order from, to, staging, token, files, bytes;
// "搬家记录序列化失败" when a path is not text.
std::string relocate_journal_text(const RelocateJournal& j);
RelocateJournal relocate_journal_parse(std::string_view text);

struct RelocateProgress {
  bool verify = false;  // copy phase otherwise
  uint64_t done = 0, total = 0;
  uint64_t bytes = 0, total_bytes = 0;  // copy phase
};

struct RelocateHooks {
  std::function<bool()> stop;                             // the user asked to stop
  std::function<void(const RelocateProgress&)> progress;  // after each file
  std::function<void(const fs::path&)> record;            // records the new place
  std::function<void(const fs::path&)> trash;             // to the recycle bin
  std::function<void(const std::string&)> warn;           // a log line
  std::function<void(std::string_view step)> step;        // after each numbered step
};

struct RelocateOutcome {
  fs::path to;
  std::optional<fs::path> leftover;  // the old folder, when it stayed
  uint64_t files = 0, bytes = 0;
};

// Copies `from` (surveyed as `scan`) into `staging`, verifies it, renames it
// to `to`, records `to` and retires `from`. Fails with the library still
// recorded at `from`; what was made is removed, or left to the journal at
// `journal_path` when removing it failed.
RelocateOutcome relocate_run(const fs::path& from, const fs::path& to, const fs::path& staging,
                             const std::vector<SurveyEntry>& scan, const fs::path& journal_path,
                             const RelocateHooks& hooks);

struct Recovered {
  enum class Kind : uint8_t { Nothing, Leftover, RolledBack };
  Kind kind = Kind::Nothing;
  fs::path from, to;
};
// Finishes or undoes the move the journal describes, given the folder the
// profile records now.
Recovered relocate_recover(const fs::path& journal_path, const fs::path& recorded,
                           const std::function<void(const std::string&)>& warn);

}  // namespace varo::library
