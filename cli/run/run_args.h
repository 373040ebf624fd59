// Argument lists rebuilt from a parse result, and the inputs of the Markdown
// tools read from their own words, for resuming and background runs.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varo::cli {

struct CommandArgs;
namespace grammar {
struct CommandSpec;
}

// Appends, in the definition's order, every option of `def` whose value came
// from the command line and whose id is not in `leave_out`: "--name" for a
// switch (once per use), "--name=value" per value, "-x" and the value for an
// option with only a short name. False when a value is not valid UTF-8.
bool args_from_matches(const grammar::CommandSpec& def, const CommandArgs& args,
                       const std::set<std::string>& leave_out, std::vector<std::string>& out);

// The words a Markdown tool received beyond its declared options: its
// inputs, its options (without -y / --yes) and the `--prompt` value.
struct ToolWords {
  std::vector<std::string> inputs;
  std::vector<std::string> options;
  std::optional<std::string> prompt;
};
ToolWords tool_words_split(const std::vector<std::string>& words);

// Rejoins file names the shell split at spaces: an argument that is neither a
// web address nor an existing path takes the following ones, one at a time,
// until the joined text names an existing path (reported on standard error).
std::vector<std::string> rejoin_split_paths(const std::vector<std::string>& args);

// "md", "txt", "mdx" or "markdown" (any case) as the extension.
bool is_markdown_or_text_path(const std::string& path);

}  // namespace varo::cli
