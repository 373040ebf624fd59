/*
 * Turns a clicked search hit into the topic and chapter to open, by splitting the row's argument,
 * listing the library's topics with one run of the program and matching the hit's folder against
 * that listing. Settling keeps no state of its own: the caller says whether the answer still
 * matters.
 */
#include "desktop/shell/search/topic_hit.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/feeder/feeder.h"
#include "desktop/records/records.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace varo_desktop::shell::search {

std::optional<ChapterHit> chapter_hit_from_arg(const std::string& arg) {
  auto cut = arg.find('\n');
  // Both parts must be non-empty: "a\n" has its newline at 1 and size 2, so 2 >= 2 rejects it.
  if (cut == std::string::npos || cut == 0 || cut + 1 >= arg.size()) return std::nullopt;
  return ChapterHit{arg.substr(0, cut), arg.substr(cut + 1)};
}

std::vector<std::string> topic_hit_args(const std::string& library) {
  return {"library", "topics", library, "--json"};
}

cli::Result<std::string> topic_hit_list(const std::string& library, const cli::CancelHandle& token,
                                        const std::optional<fs::path>& program) {
  return cli::cli_json_text(topic_hit_args(library), 60, token, program);
}

TopicHitOutcome topic_hit_settle(bool current, bool on_search, const cli::Result<std::string>& answer,
                                 const ChapterHit& hit) {
  using K = TopicHitOutcome::Kind;
  TopicHitOutcome out;
  if (!current || !on_search) return out;
  auto failed = [&](const cli::RunError& e) {
    out.kind = K::Failed;
    out.diagnostic = "搜索里点开专题时专题列表读不出来：" + cli::run_error_detail(e);
    out.notice = cli::run_error_message(e, 3);
    return out;
  };
  if (!answer.ok()) return failed(answer.error());
  std::vector<records::Topic> topics;
  try {
    json v = json::parse(answer.value());
    if (!v.is_object() || !v.contains("topics")) throw records::ReadError("missing field `topics`");
    topics = records::topic_list_from_value(v["topics"]);
  } catch (const std::exception& e) {
    // Broken JSON, a missing list and a malformed topic all end here as one kind of failure.
    return failed(cli::RunError::shape(e.what()));
  }
  for (const auto& t : topics)
    if (feeder::path_equal(t.path.string(), hit.book.string())) {
      out.kind = K::Found;
      // The listing's spelling of the path is handed on, not the hit's.
      out.topic = t.path.string();
      out.chapter = hit.file;
      return out;
    }
  out.kind = K::NotFound;
  out.notice = kTopicHitGone;
  return out;
}

}  // namespace varo_desktop::shell::search
