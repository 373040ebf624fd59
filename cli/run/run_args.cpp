/*
 * Converts between parsed options and plain word lists, and repairs and classifies path arguments.
 * One function writes parsed values back as command words, another sorts a tool's raw words into
 * inputs and options, and the rest deal with file names. They share no state and do not call one
 * another; only the path rejoining looks at the disk.
 */
#include "cli/run/run_args.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "cli/grammar/arg_tree.h"
#include "cli/grammar/cli.h"
#include "core/text/utf8.h"

namespace varo::cli {
namespace fs = std::filesystem;

namespace {

// A value-optional option given without a value (the parser's mark).
constexpr std::string_view kBare = "\x1f<bare>";

// Options of the Markdown tools that take the next word as their value.
constexpr std::string_view kToolValueOptions[] = {"--prompt", "--target",  "--style", "--type",
                                                  "--depth",  "--workers", "-w",      "--out-dir"};

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool args_from_matches(const grammar::CommandSpec& def, const CommandArgs& args,
                       const std::set<std::string>& leave_out, std::vector<std::string>& out) {
  for (const auto& a : def.args) {
    if (a.kind == grammar::ArgKind::Positional || leave_out.count(a.id) || !args.has(a.id)) continue;
    auto it = args.values.find(a.id);
    if (it == args.values.end()) continue;
    const std::string dash_name =
        a.long_name.empty() ? std::string("-") + a.short_letter : "--" + a.long_name;
    // The stored text of a switch is ignored and only the number of entries counts, so two entries
    // give the name twice.
    if (a.kind == grammar::ArgKind::Switch) {
      for (size_t i = 0; i < it->second.size(); ++i) out.push_back(dash_name);
      continue;
    }
    for (const auto& v : it->second) {
      // Words appended before this point stay in `out` on failure, so the list is usable only when
      // the result is true.
      if (!is_valid_utf8(v)) return false;
      if (v == kBare) {
        out.push_back(dash_name);
      } else if (a.long_name.empty()) {
        out.push_back(dash_name);
        out.push_back(v);
      } else {
        out.push_back(dash_name + "=" + v);
      }
    }
  }
  return true;
}

ToolWords tool_words_split(const std::vector<std::string>& words) {
  ToolWords w;
  bool only_inputs = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& s = words[i];
    // Tested before the option cases, so after "--" even "-y" is kept as an input. A lone "-" is
    // an input too.
    if (only_inputs || s == "-" || !starts_with(s, "-")) {
      w.inputs.push_back(s);
      continue;
    }
    if (s == "--") {
      only_inputs = true;
      continue;
    }
    if (s == "-y" || s == "--yes") continue;
    // The next word is taken whatever it looks like: "--style" then "-y" keeps both. As the last
    // word, such an option is kept without a value.
    if (std::find(std::begin(kToolValueOptions), std::end(kToolValueOptions), s) !=
            std::end(kToolValueOptions) &&
        i + 1 < words.size()) {
      if (s == "--prompt") w.prompt = words[i + 1];
      w.options.push_back(s);
      w.options.push_back(words[++i]);
      continue;
    }
    // The prefix is 9 characters long, so "--prompt=brief" gives "brief". A later prompt replaces
    // an earlier one.
    if (starts_with(s, "--prompt=")) w.prompt = s.substr(9);
    w.options.push_back(s);
  }
  return w;
}

std::vector<std::string> rejoin_split_paths(const std::vector<std::string>& args) {
  auto exists = [](const std::string& p) {
    std::error_code ec;
    // With the error code, a failed lookup counts as a missing path instead of throwing.
    return fs::exists(fs::path(p), ec);
  };
  auto is_web = [](const std::string& s) { return starts_with(s, "http://") || starts_with(s, "https://"); };
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (is_web(args[i]) || exists(args[i])) {
      out.push_back(args[i]);
      continue;
    }
    std::string joined = args[i];
    size_t used = i;
    bool found = false;
    // The shortest join that exists wins: "My", "Paper.pdf" become "My Paper.pdf" if that file
    // exists.
    for (size_t j = i + 1; j < args.size(); ++j) {
      joined += " " + args[j];
      if (exists(joined)) {
        used = j;
        found = true;
        break;
      }
    }
    // Only the first word is given up here; the following ones get their own turn.
    if (!found) {
      out.push_back(args[i]);
      continue;
    }
    std::fprintf(stderr, "\x1b[2mℹ\x1b[0m 已识别含空格路径：「%s」\n", joined.c_str());
    out.push_back(joined);
    i = used;
  }
  return out;
}

bool is_markdown_or_text_path(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  // Covers no extension at all and a name ending in a bare dot.
  if (ext.size() < 2) return false;
  ext = ext.substr(1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "md" || ext == "txt" || ext == "mdx" || ext == "markdown";
}

}  // namespace varo::cli
