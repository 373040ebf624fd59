/*
 * Works out, from the library's policy and whatever is running, how the two halves of the switch
 * look, which lines stand under it and whether a click leads to a change. An unreadable policy is
 * drawn as local only, but a click may still write either value.
 */
#include "desktop/shell/settings/local_only.h"

#include <algorithm>

namespace varo_desktop::shell::settings {

LocalOnlyCard local_only_card(const LocalOnlyInputs& in) {
  using P = LocalOnlyInputs::Policy;
  LocalOnlyCard c;
  c.on = {"local-only-on", "开"};
  c.off = {"local-only-off", "关"};
  // Before the policy is known, and while it changes, neither half is the
  // answer and neither can be clicked.
  if (in.policy != P::NotLoaded && !in.pending) {
    const bool local = in.policy == P::Unreadable || in.local_only;
    c.on.selected = local;
    c.off.selected = !local;
    const bool usable = in.location_known && !in.engine_busy;
    c.on.enabled = c.off.enabled = usable;
  }
  if (in.policy == P::Unreadable) c.notes.push_back("设置无法读取，暂按仅本地处理；点「开」重新写入。");
  c.error = in.error;
  // Unlike the halves, this ignores pending, so the count line stays while a change runs. A
  // local_only value held while nothing is loaded does not count.
  const bool local = in.policy == P::Unreadable || (in.policy == P::Loaded && in.local_only);
  if (local && in.cloud_count > 0)
    c.notes.push_back("已经交给云端的 " + std::to_string(in.cloud_count) +
                      " 项会照常做完、照常计费；之后的不再上传。");
  return c;
}

bool local_only_set_wanted(const LocalOnlyInputs& in, bool want_local) {
  using P = LocalOnlyInputs::Policy;
  if (in.pending || in.engine_busy || !in.location_known) return false;
  // Only a loaded value can make a click redundant; when unreadable or not loaded, asking for the
  // value already in local_only still runs.
  if (in.policy == P::Loaded && in.local_only == want_local) return false;
  return true;
}

uint64_t feeder_cloud_count(const std::vector<FeederWork>& entries) {
  return static_cast<uint64_t>(std::count_if(entries.begin(), entries.end(),
                                             [](const FeederWork& w) { return w.running && w.engine == 1; }));
}

}  // namespace varo_desktop::shell::settings
