// The `kb` family's frame and its cloud card runs: sign-in, the cloud
// context, the processing-policy check, `kb capabilities` and
// `kb make-cards` with the document checks the topic runs share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varo::cli {

// The library root above `path` whose folder `folder` ("docs", "topics")
// holds it: the path as given first, then its canonical form.
std::optional<std::filesystem::path> library_root_by_folder(const std::filesystem::path& path,
                                                            const std::string& folder);

// "已停下，额度已退回" for none; else the cards or the topic sentence.
std::string stopped_line(bool topic, uint64_t count);

void kb_commands_install();

}  // namespace varo::cli
