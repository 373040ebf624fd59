// A converted page made self-contained: the images its Markdown embeds from
// the web are downloaded under the egress rules of every fetch, kept only
// when they really are raster images of a known kind, stored under names
// derived from their content, and the Markdown is pointed at the local
// copies. An image that cannot be had keeps its web link.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/target_rules.h"

namespace varo {

struct AssetClosureOptions {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::uint64_t max_images = 200;
  std::uint64_t hop_limit = 3;
  std::uint64_t max_image_bytes = 10485760;
  std::uint64_t max_total_bytes = 104857600;
  std::uint64_t concurrency = 4;
  std::chrono::milliseconds image_timeout{15000};
  std::chrono::milliseconds total_timeout{40000};
  // The grant of the person running the program (or of a test) to reach
  // loopback, and the lookup (empty: the system resolver).
  bool allow_loopback = false;
  NameLookup lookup;
};

struct AssetFile {
  std::string path;  // "images/<16 hex digits>.<ext>"
  std::string content;
};

struct AssetClosureResult {
  std::string markdown;
  std::vector<AssetFile> files;
  std::uint64_t not_localized = 0;
  std::uint64_t bytes = 0;
};

// "png", "jpg", "gif", "webp" or "avif" by the first bytes; none otherwise.
std::optional<std::string> image_kind(std::string_view bytes);

// Never fails; every problem with an image is logged and leaves its link.
AssetClosureResult asset_closure(const std::string& markdown, const AssetClosureOptions& options = {});

}  // namespace varo
