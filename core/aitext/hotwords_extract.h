// The hot-word extraction task (`tools.hotwords`): the named entities of a
// Markdown document, asked of the cloud service once, reported or written
// beside the input as JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/account/cloud.h"

namespace varo::aitext {

struct HotwordsExtractArgs {
  uint32_t top_k = 100;
  bool save = false;
};

struct HotwordsExtractResult {
  std::string entities_json;  // the entities value, compact JSON (null when the answer had none)
  uint64_t count = 0;         // elements when it is an array
  std::optional<std::filesystem::path> path;
  uint64_t bytes = 0;
};

// kind ("hotwords"), message.
using HotwordsProgress = std::function<void(const std::string&, const std::string&)>;

// One request per run, no retry. Without credentials: the credentials error
// of "tools.hotwords"; the library policy of the input is checked before
// anything is sent.
HotwordsExtractResult hotwords_extract_task(const std::filesystem::path& input,
                                            const HotwordsExtractArgs& args,
                                            const std::optional<CloudCredentials>& ai,
                                            const HotwordsProgress& progress = {});

// Installs the registry executor of "tools.hotwords" (options "top_k" and
// "save"; credentials of the signed-in account). Its output holds the
// entities as a Json artifact, and the written file when saved.
void hotwords_task_install();

}  // namespace varo::aitext
