// The registered task of PDF recognition: one input recognised by the local
// engine or the cloud service, its product handed back for landing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/convert/conversion_task.h"

namespace varo::cli::convert {

// Recognises `ctx.input` (a downsized copy stands for `ctx.source_file`).
// The pictures come back with the document, linked as "images/<name>", so
// that landing puts files and links in the same folder; throws varo::Error
// with the engine's or the cloud's refusal.
ConvertedDocument pdf_recognition_convert(const ConvertContext& ctx);

// The pictures a recogniser left in `folder`, in name order, named
// "images/<file>"; none when the folder does not exist.
std::vector<ConvertedImage> workdir_images_take(const std::filesystem::path& folder);

// The line of a single recognised PDF once it landed:
// "  已保存: {path}（{pages}，{n} 字符[，{k} 张图片]）", without the pages
// when their count is unknown.
std::string recognised_saved_line(const std::filesystem::path& landed,
                                  const std::optional<std::string>& pages, uint64_t chars, size_t images);

// The notice of a recognition lane: inputs given, workers, inputs left.
std::string recognition_lane_notice(uint64_t given, uint64_t workers, uint64_t pending);
// The error of a recognition pass in which every input failed.
std::string recognition_all_failed_message(uint64_t given);

}  // namespace varo::cli::convert
