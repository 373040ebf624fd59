// How many knowledge cards were made from each material, for the "{} 张卡片"
// chip of the Materials views: one card listing of the library per page of
// one card, whose sources list every material with cards. The counts are
// dropped whenever cards may have changed and read again when next wanted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop::shell::view {

using CardCountMap = std::map<std::string, uint64_t>;

struct CardCounts {
  std::optional<CardCountMap> counts;  // none: not read since the last change
  uint32_t generation = 0;
};

// Whether a read should start: counts not held and a library open.
bool card_counts_wanted(const CardCounts& c, bool library_open);
// Cards may have changed: forget the counts; answers under way are dropped.
void card_counts_clear(CardCounts& c);
// `library cards <lib> --per-page 1 --json` (60 s): the count per material
// (its path in the library, "/" separated), materials without cards left out.
std::vector<std::string> card_counts_args(const std::string& library);
cli::Result<CardCountMap> card_counts_answer_read(const std::string& answer);
cli::Result<CardCountMap> card_counts_read(const std::string& library,
                                           const std::optional<std::filesystem::path>& program);
// The answer of a read started for `library` at `generation`; kept only when
// that library is still the open one and nothing changed since. True when the
// counts shown changed.
bool card_counts_apply(CardCounts& c, const std::optional<std::filesystem::path>& open_library,
                       const std::filesystem::path& library, uint32_t generation,
                       const cli::Result<CardCountMap>& r,
                       const std::function<void(const std::string&)>& log);
// A material's key: its path relative to the library folder with "/"; none
// without a body or outside the library. `material` is absolute or relative
// to the library's docs folder.
std::optional<std::string> card_key(const std::filesystem::path& library,
                                    const std::filesystem::path& material, bool has_body);
// "{} 张卡片" for a material that has cards, else "".
std::string card_chip(const CardCounts& c, const std::optional<std::string>& key);

}  // namespace varo_desktop::shell::view
