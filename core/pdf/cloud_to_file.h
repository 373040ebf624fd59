// Cloud recognition of one file into a Markdown file with an "images"
// folder beside it: the downloaded images that the Markdown links get final
// names (WebP when that is smaller), the others are dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/pdf/cloud_recognize.h"

namespace varo {

// (path, rest) of a link target: "<a b> "t"" gives ("a b", " \"t\"").
std::pair<std::string, std::string> link_target_split(const std::string& target);
// The part after the last "/" (a single trailing "/" ignored).
std::string path_last_part(const std::string& text);
// The file name a link target names, percent-decoded.
std::string image_link_key(const std::string& target);

struct TidiedImages {
  std::string markdown;
  std::vector<RecognizedImage> images;  // final "images/..." paths and bytes
};
// Keeps the images the Markdown links (first of each name), renames them
// and rewrites their links.
// `prefix` goes before every final file name.
TidiedImages tidy_recognized_images(std::string markdown, const std::vector<RecognizedImage>& images,
                                    const std::string& prefix = {});

// The Markdown clean-up applied before writing.
using MarkdownPostprocess = std::function<std::string(const std::string&)>;

// The PDF clean-up rules with every rule on.
std::string pdf_markdown_cleanup_all(const std::string& markdown);

struct CloudToFileOptions {
  platform::Clock* clock = nullptr;
  CloudPollTiming timing;
  MarkdownPostprocess postprocess = pdf_markdown_cleanup_all;  // empty: the text as is
  std::string image_prefix;                                    // keeps the images of several calls apart
};

// Image kinds that must be prepared on this computer before an upload.
bool needs_local_image_preparation(const std::filesystem::path& input);

// Writes the Markdown (default: the input with the extension "md") and its
// images; answers the output path. Throws varo::Error.
std::filesystem::path cloud_recognize_to_file(const std::filesystem::path& input,
                                              const std::optional<std::filesystem::path>& output,
                                              const CloudRecognitionSettings& settings,
                                              const CloudToFileOptions& options = {});

}  // namespace varo
