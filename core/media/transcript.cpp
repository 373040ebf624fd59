/*
 * Turns timed segments into a Markdown document, in one pass over the segments after the speakers
 * are counted and the duration is known. `render_transcript` builds segments from raw recogniser
 * items and hands them to `transcript_markdown`, which can also be called directly with numbered
 * speakers.
 */
#include "core/media/transcript.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/convert/front_matter.h"

namespace varo {

std::string transcript_markdown(const std::string& title, const std::vector<TranscriptSegment>& segments,
                                const std::string& engine) {
  std::vector<int32_t> speakers;
  for (const auto& s : segments)
    if (s.speaker) speakers.push_back(*s.speaker);
  std::sort(speakers.begin(), speakers.end());
  // `unique` drops only neighbouring repeats, hence the sort. Segments without a speaker are not
  // counted.
  speakers.erase(std::unique(speakers.begin(), speakers.end()), speakers.end());
  const uint64_t speaker_count = speakers.size();

  std::optional<int64_t> duration_s;
  // Relies on segments being in time order. Whole seconds are cut, not rounded: 0 to 65900 ms
  // gives 65, shown as 1分5秒.
  if (!segments.empty()) duration_s = (segments.back().end_ms - segments.front().start_ms) / 1000;

  DocFrontMatter fm;
  fm.title = title;
  fm.source = "audio";
  fm.engine = engine;
  if (duration_s) fm.duration = static_cast<double>(*duration_s);
  if (speaker_count >= 2) fm.speakers = speaker_count;
  std::string md;
  md.reserve(256 + segments.size() * 50);
  md += front_matter_write(fm);
  md += "\n";
  md += fmt::format("# 转录：{}\n\n", title);
  if (duration_s) {
    md += fmt::format("**时长**：{}分{}秒", *duration_s / 60, *duration_s % 60);
    if (speaker_count >= 2) md += fmt::format(" | **说话人**：{} 人", speaker_count);
    md += "\n\n---\n\n";
  }
  const bool any_speaker = !speakers.empty();
  std::optional<int32_t> previous;
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    // Zero and negative starts both read 00:00. Minutes run on past the hour: 4500000 ms becomes
    // 75:00.
    const std::string label = s.start_ms < 1
                                  ? std::string("00:00")
                                  : fmt::format("{:02}:{:02}", s.start_ms / 60000, (s.start_ms / 1000) % 60);
    if (any_speaker) {
      // With at least one numbered speaker, an unnumbered segment appears under speaker 0.
      const int32_t who = s.speaker.value_or(0);
      if (i == 0 || previous != who) md += fmt::format("\n**说话人{}**\n\n", who);
      previous = who;
    }
    md += fmt::format("[{}] {}\n\n", label, s.text);
  }
  return md;
}

Transcript render_transcript(const std::string& title, const std::vector<TimedText>& items,
                             const std::string& engine) {
  Transcript t;
  t.title = title;
  for (const auto& item : items)
    if (!item.text.empty()) t.segments.push_back({item.text, std::nullopt, item.start_ms, item.end_ms});
  // Dropped items do not stretch the duration, which is taken from the kept segments.
  t.markdown = transcript_markdown(title, t.segments, engine);
  return t;
}

}  // namespace varo
