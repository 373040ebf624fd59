// `varo tools hotwords`: the account's hot-word libraries in the cloud.
// With files it extracts their hot words and stores them in a library;
// without, it shows, exports, deletes from, clears or lists the libraries.
#pragma once

#include <string>
#include <vector>

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

int tools_hotwords(Cli& cli, const DispatchEnv& env);

// The hot-word objects of extracted entities: [term, category?] arrays with
// a non-empty trimmed term; frequency 1, the category only when given.
std::vector<std::string> hotword_sync_items(const std::string& entities_json);

}  // namespace varo::cli
