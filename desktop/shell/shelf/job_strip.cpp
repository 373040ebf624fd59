/*
 * Reduces the batch record to a BatchPanel, lets panel_choose decide which job owns the strip, and
 * builds the view of that job alone. The batch is converted first because the choice depends on
 * its phase. Nothing is kept between calls, so the caller asks again after each change of a
 * record.
 */
#include "desktop/shell/shelf/job_strip.h"

#include <algorithm>

#include "desktop/feeder/feeder.h"

namespace varo_desktop::shell::shelf {

namespace {

// Failed shares the default branch with Done, so a failed batch is drawn as a finished one;
// batch_panel_of tells them apart by setting unfinished.
make::BatchPhase phase_of(BatchRecord::State s) {
  switch (s) {
    case BatchRecord::State::Estimating:
      return make::BatchPhase::Estimating;
    case BatchRecord::State::Confirm:
      return make::BatchPhase::Confirming;
    case BatchRecord::State::Running:
      return make::BatchPhase::Running;
    case BatchRecord::State::Stopping:
      return make::BatchPhase::Stopping;
    default:
      return make::BatchPhase::Done;
  }
}

// Paths are matched with path_equal, not ==, so two spellings of one path still meet.
bool quoted(const BatchRecord& b, const std::string& path) {
  return std::any_of(b.quotes.begin(), b.quotes.end(),
                     [&](const auto& q) { return feeder::path_equal(q.first, path); });
}

}  // namespace

BatchPanel batch_panel_of(const BatchRecord& b) {
  using S = BatchRecord::State;
  BatchPanel p;
  p.kind = b.op.kind;
  p.lang = b.op.lang;
  p.phase = phase_of(b.state);
  // Once priced, the documents that run are those with a quote.
  const bool priced = b.state == S::Confirm || b.state == S::Running || b.state == S::Stopping ||
                      (b.state == S::Done && !b.quotes.empty());
  // The view takes its running and failed counts from items. With three inputs and quotes for two
  // of them, the priced phases list two.
  for (const auto& [path, title] : b.inputs)
    if (!priced || quoted(b, path)) p.items.push_back({path, title});
  p.already = b.exists.size();
  p.left_in_cloud = b.done_in_cloud;
  p.busy = b.in_use;
  p.over_limit = b.over_limit;
  for (const auto& [title, why] : b.bad_names) p.unpriced.push_back({title, why});
  // Before the run the price's own gaps are counted with the entries; the
  // report names each with its reason.
  if (b.state == S::Done || b.state == S::Failed)
    for (const auto& [path, why] : b.unpriced) p.unpriced.push_back({batch_title_for(b.inputs, path), why});
  for (size_t i = 0; i < b.quotes.size(); ++i) p.entries.push_back({BatchEntry::Kind::Priced});
  for (size_t i = 0; i < b.unpriced.size(); ++i) p.entries.push_back({BatchEntry::Kind::Unpriced});
  p.total = b.prededuct_mc;
  for (const auto& o : b.outcomes)
    p.outcomes.push_back({o.done ? BatchOutcome::Kind::Succeeded : BatchOutcome::Kind::Failed, o.path,
                          o.done ? "" : o.message});
  if (b.stopped) p.stop = BatchPanel::Stop::Stopped;
  // An estimate or run that gave nothing back ends the batch with its reason.
  if (b.state == S::Failed) {
    // With no items the failed count comes out as 0, so the text gives the reason instead of
    // calling every input a failure.
    p.items.clear();
    p.unfinished = b.message;
  }
  return p;
}

std::optional<JobStrip> job_strip(Page page, uint8_t pick_kind, const make::MakeRecord* make,
                                  const BatchRecord* batch, const SynthesisPanel* synth,
                                  std::optional<bool> local_only) {
  std::optional<BatchPanel> b;
  if (batch) b = batch_panel_of(*batch);
  JobStrip s;
  // A job is named only when its pointer was given, which the dereferences below rely on.
  s.content = panel_choose(page, pick_kind, make, b ? &*b : nullptr, synth);
  switch (s.content) {
    case PanelContent::Batch:
    case PanelContent::BatchWithList:
      s.view = batch_panel_view(*b, s.content == PanelContent::BatchWithList);
      return s;
    case PanelContent::MakeJob:
      s.view = make_job_panel_view(*make, local_only);
      s.run = make->counter;
      return s;
    case PanelContent::Synthesis:
      s.view = synthesis_panel_view(*synth);
      return s;
    // PickBar and None both end here.
    default:
      return std::nullopt;
  }
}

}  // namespace varo_desktop::shell::shelf
