// The Topic page's reading order: the topic's lead (its index file) and
// then its chapters, the step to the chapter before or after the one shown,
// and the position line between the two buttons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell_state.h"

namespace varo_desktop::shell::shelf {

// Only the lead while the contents are not read.
std::vector<std::string> topic_reading_list(const std::string& index, bool contents_loaded,
                                            const std::vector<std::string>& chapters);
// None without a current entry, for one not in the list, or past either end.
std::optional<std::string> reading_list_step(const std::vector<std::string>& list,
                                             const std::optional<std::string>& current, int delta);
// "第 {} / {} 章" from the first chapter on; "导语" otherwise.
std::string chapter_position_label(const std::vector<std::string>& list,
                                   const std::optional<std::string>& current);

// The crumb back from the page: the label of the page the topic was opened
// from, else "专题".
std::string topic_crumb_text(std::optional<Page> from);

}  // namespace varo_desktop::shell::shelf
