// A chapter found by search opens its topic at that chapter: the topics of
// the library are listed, the hit's topic is looked up among them by path,
// and the Topic page opens on it with the chapter in its reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop::shell::search {

struct ChapterHit {
  std::filesystem::path book;  // the topic's folder
  std::string file;            // the chapter's file
};
// The row's argument: the topic's folder and the chapter's file, a line
// each; none when it does not hold both.
std::optional<ChapterHit> chapter_hit_from_arg(const std::string& arg);

std::vector<std::string> topic_hit_args(const std::string& library);
// The listing for one hit, or its failure.
cli::Result<std::string> topic_hit_list(const std::string& library, const cli::CancelHandle& token,
                                        const std::optional<std::filesystem::path>& program = std::nullopt);

struct TopicHitOutcome {
  enum class Kind : uint8_t { Dropped, Failed, NotFound, Found } kind = Kind::Dropped;
  std::string topic, chapter;  // Found
  std::string notice;          // Failed, NotFound
  std::string diagnostic;      // Failed
};
inline constexpr const char* kTopicHitGone = "没找到这个专题，可能刚被移走或删掉了";
// The listing's answer. `current`: the answer's generation is still the
// newest and its token was not released; `on_search`: the Search page is
// still shown (else the answer is dropped).
TopicHitOutcome topic_hit_settle(bool current, bool on_search, const cli::Result<std::string>& answer,
                                 const ChapterHit& hit);

}  // namespace varo_desktop::shell::search
