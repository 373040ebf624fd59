// The Markdown tools that rewrite files: `tools lint` (typography rules)
// and `tools t2s` (traditional to simplified script), as a tidied copy
// beside each input or, with --fix, in place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

struct InplaceTool {
  std::string label, nothing_label, done_label;
  std::string run_name;  // the copy's tag: 笔记_lint.md
  std::string usage;
  std::function<std::string(const std::string&)> transform;
};

// Collects the Markdown inputs (files, folders one level deep unless -r or
// --max-depth), plans them, transforms each and reports.
int inplace_run(Cli& cli, const DispatchEnv& env, const InplaceTool& tool);
// A copy lint or t2s wrote earlier beside its source.
bool is_tool_product(const std::filesystem::path& path);

int tools_lint(Cli& cli, const DispatchEnv& env);
int tools_t2s(Cli& cli, const DispatchEnv& env);
// Traditional to simplified outside code and links; the word tables too when `terms`.
std::string t2s_text(const std::string& text, bool terms);

}  // namespace varo::cli
