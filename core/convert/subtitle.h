// Subtitle files (SubRip, (Advanced) SubStation, WebVTT, lyrics, YouTube SBV,
// Timed Text) to Markdown: one paragraph per cue, "[mm:ss] text".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo {

struct SubtitleCue {
  std::string text;
  std::uint64_t start_ms = 0;
};

// Converts subtitle text of the given flavour (the subtitle sub-kind: 0 srt,
// 1 ass, 2 vtt, 3 ssa, 4 lrc, 5 sbv, 6 ttml). Throws a document error when no
// cue is found or a Timed Text document is not well-formed.
std::string subtitle_to_markdown(std::string_view text, std::uint8_t flavour);

// Blank-line separated blocks, each the join of its lines.
std::vector<std::string> subtitle_blocks(std::string_view text);
// "[h:]m:s[<sep>fraction]" in milliseconds; one fraction digit counts
// hundreds, two tens, any other length milliseconds.
std::optional<std::uint64_t> subtitle_time_ms(std::string_view text, char separator);
// The characters outside angle brackets.
std::string strip_angle_tags(std::string_view text);
// The rest after a prefix compared ignoring ASCII case, leading blanks removed.
std::optional<std::string_view> strip_prefix_ci(std::string_view text, std::string_view prefix);

}  // namespace varo
