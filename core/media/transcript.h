// The Markdown document of a transcribed recording: front matter, a title
// line, a summary with duration and speaker count, and one timestamped
// paragraph per segment with a speaker heading whenever the speaker changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo {

struct TranscriptSegment {
  std::string text;
  std::optional<int32_t> speaker;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool operator==(const TranscriptSegment&) const = default;
};

struct Transcript {
  std::string markdown;
  std::string title;
  std::vector<TranscriptSegment> segments;
};

// A recogniser's timed text, as it comes back.
struct TimedText {
  std::string text;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

// Items with empty text are dropped; the rest become segments without
// speaker. `engine` is "cloud" or "local".
Transcript render_transcript(const std::string& title, const std::vector<TimedText>& items,
                             const std::string& engine);
std::string transcript_markdown(const std::string& title, const std::vector<TranscriptSegment>& segments,
                                const std::string& engine);

}  // namespace varo
