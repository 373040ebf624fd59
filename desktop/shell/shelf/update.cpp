/*
 * Works out what the Cards and Topic pages should do after a make ends or a list changes, and
 * hands the answer back as data for the caller to carry out. The only outside state changed here
 * is the run counter passed in by reference.
 */
#include "desktop/shell/shelf/update.h"

#include "desktop/feeder/feeder.h"
#include "desktop/records/recipe_summary.h"

namespace varo_desktop::shell::shelf {

using make::MakeKind;
using make::MakeResult;
using make::MakeState;

UpdateSettle topic_update_settle(const make::MakeFlow& f, const std::optional<std::string>& open_topic) {
  UpdateSettle out;
  // Any other make returns an empty settle, which means nothing to do.
  if (!f.make || f.make->kind != MakeKind::UpdateTopic || f.make->placement != 0) return out;
  const make::MakeRecord r = *f.make;
  if (r.state == MakeState::Failed) {
    // take_parked stays false, so a failed record is not taken away, but the reload below still
    // applies.
    out.notice = r.message;
  } else if (r.state == MakeState::Finished && r.result && r.result->kind == MakeResult::Kind::Message) {
    out.notice = r.result->message;
    out.take_parked = true;
  } else if (r.state == MakeState::Finished && r.result && r.result->kind == MakeResult::Kind::Stopped) {
    out.notice = r.result->cards ? "已停下：专题没更新，顺带做好的 " + std::to_string(r.result->cards) +
                                       " 张卡片已放进卡片页"
                                 : std::string("已停下，点数已退回");
    out.take_parked = true;
  } else {
    // Not ended yet, or finished without a usable result: neither notice nor reload.
    return out;
  }
  if (r.target && open_topic && feeder::path_equal(r.target->topic, *open_topic))
    out.reload = r.target->topic;
  return out;
}

CardsTotalStep cards_total_refresh(bool cards_page_shown, const std::string& search, bool source_filter,
                                   bool library_known, uint64_t& run_counter) {
  CardsTotalStep s;
  if (!cards_page_shown) {
    s.stale = true;
    return s;
  }
  s.reload = true;
  if (records::unicode_trim(search).empty() && !source_filter) return s;
  if (!library_known) return s;
  // Advanced only when a count starts, so 4 becomes 5 and a count started as 4 can be told from
  // the current one.
  s.count = ++run_counter;
  return s;
}

std::vector<std::string> topic_new_versions(const std::vector<records::Topic>& topics,
                                            const std::string& open_topic) {
  std::filesystem::path open(open_topic);
  while (!open.empty() && open.filename().empty()) open = open.parent_path();  // a trailing separator
  const std::string name = open.filename().string();
  std::vector<std::string> out;
  for (const auto& t : topics) {
    if (!t.new_version_of || feeder::path_equal(t.path.string(), open_topic)) continue;
    // The mark may be a bare folder name, compared exactly, or a whole path, compared by
    // path_equal.
    if (*t.new_version_of == name || feeder::path_equal(*t.new_version_of, open_topic))
      out.push_back(t.path.string());
  }
  return out;
}

}  // namespace varo_desktop::shell::shelf
