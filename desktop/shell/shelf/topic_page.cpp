/*
 * Puts a topic's files into one flat list, the lead at index 0 and the chapters from 1, and
 * answers questions about the current file by its index there. Stepping and labelling share one
 * lookup, so a file outside the list gets no step and the same label as the lead. Nothing is kept
 * between calls.
 */
#include "desktop/shell/shelf/topic_page.h"

#include "desktop/feeder/feeder.h"

namespace varo_desktop::shell::shelf {

namespace {

// Uses path_equal rather than ==, so /t//02.md still finds /t/02.md. The first match wins if
// entries repeat.
std::optional<size_t> position(const std::vector<std::string>& list,
                               const std::optional<std::string>& current) {
  if (!current) return std::nullopt;
  for (size_t i = 0; i < list.size(); ++i)
    if (feeder::path_equal(list[i], *current)) return i;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> topic_reading_list(const std::string& index, bool contents_loaded,
                                            const std::vector<std::string>& chapters) {
  std::vector<std::string> l{index};
  if (contents_loaded) l.insert(l.end(), chapters.begin(), chapters.end());
  return l;
}

std::optional<std::string> reading_list_step(const std::vector<std::string>& list,
                                             const std::optional<std::string>& current, int delta) {
  auto at = position(list, current);
  if (!at) return std::nullopt;
  if (delta < 0 && *at == 0) return std::nullopt;
  // Only the sign of delta counts: -3 moves one entry back, and 0 moves one forward like +1.
  size_t next = delta < 0 ? *at - 1 : *at + 1;
  if (next >= list.size()) return std::nullopt;
  return list[next];
}

std::string chapter_position_label(const std::vector<std::string>& list,
                                   const std::optional<std::string>& current) {
  auto at = position(list, current);
  if (!at || *at == 0) return "导语";
  // The lead is left out of the total: index 2 in a list of four reads 2 / 3.
  return "第 " + std::to_string(*at) + " / " + std::to_string(list.size() - 1) + " 章";
}

std::string topic_crumb_text(std::optional<Page> from) {
  if (!from || *from == Page::Topics || *from == Page::Topic) return "专题";
  // The Document page is a material: its crumb word is the Materials one.
  return *from == Page::Document ? "素材" : page_title(*from);
}

}  // namespace varo_desktop::shell::shelf
