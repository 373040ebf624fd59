// The strip at the foot of the page column: the one job of the list page
// shown now (an AI batch over picked materials, a make started from a list
// page, or the synthesis being written on the Cards page), with its text,
// its buttons and, for a finished batch outside pick mode, the lines of
// what was left out. Nothing on other pages, and nothing while the page's
// own pick bar has the place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/shell/batch.h"
#include "desktop/shell/shelf/panel.h"

namespace varo_desktop::shell::shelf {

// The batch record as the strip reads it: the documents that ran (or, before
// the run, those admitted), their outcomes and what was left out.
BatchPanel batch_panel_of(const BatchRecord& b);

struct JobStrip {
  PanelContent content = PanelContent::None;  // Batch, BatchWithList, MakeJob or Synthesis
  PanelView view;
  uint64_t run = 0;  // the make run the buttons were drawn with
};
std::optional<JobStrip> job_strip(Page page, uint8_t pick_kind, const make::MakeRecord* make,
                                  const BatchRecord* batch, const SynthesisPanel* synth,
                                  std::optional<bool> local_only);

}  // namespace varo_desktop::shell::shelf
