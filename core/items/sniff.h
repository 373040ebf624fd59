// What an input file really is, by its content, and the check that its
// content fits the conversion lane chosen for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace varo::items {

// Input kinds 0..49; 50 stands for "not detected".
using InputKind = uint8_t;
inline constexpr InputKind kInputKindNone = 50;
// Sub-kind that travels with kind 2 (audio or video); 7 means video.
using MediaSub = uint8_t;

enum class InputLane : uint8_t {
  Markdown = 0,
  Url = 1,
  Pdf = 2,
  Media = 3,
  Image = 4,
  Document = 5,
  Other = 6
};

struct SniffResult {
  InputKind kind = kInputKindNone;
  MediaSub sub = 0;
  bool operator==(const SniffResult&) const = default;
};

std::string_view input_kind_label(InputKind kind, MediaSub sub);
std::string_view input_lane_label(InputLane lane);

// The MIME type that magic numbers give for the first bytes, or "".
std::string_view mime_of_bytes(std::string_view head);
SniffResult sniff_file_kind(const std::filesystem::path& path);
InputKind zip_container_kind(const std::filesystem::path& path);
bool xml_is_svg(const std::filesystem::path& path);
// Kind from the streams of an OLE compound file (8, 5, 18), or 50.
InputKind ole_container_kind(const std::filesystem::path& path);
bool has_video_extension(const std::filesystem::path& path);

// Throws varo::Error when the content does not fit the lane.
void input_content_check(const std::filesystem::path& path, uint64_t size, InputLane lane);

}  // namespace varo::items
