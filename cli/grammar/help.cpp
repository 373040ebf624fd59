/*
 * Builds the help page and the one-line usage text of a command as plain strings, from the same
 * CommandSpec tree the parser is built from. render_help first gathers rows of label and help
 * text, then measures the labels to get one shared column, and only then writes the sections, so a
 * new kind of row has to be gathered before the column is fixed. arg_label and arg_help make the
 * two halves of an argument's row, and render_usage reuses arg_label. Hidden commands and
 * arguments get no row of their own.
 */
#include "cli/grammar/help.h"
#include "libs/textkit/utf8.h"

namespace varo::cli {

using namespace grammar;

namespace {

// Display width: CJK and other wide characters take two columns.
size_t width(const std::string& s) {
  // Counts by encoded length: a step of three bytes or more is two columns, a shorter one is one.
  // "选项" is six bytes and counts as 4.
  size_t w = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t len = textkit::utf8_step(s, i);
    w += len >= 3 ? 2 : 1;
    i += len;
  }
  return w;
}

std::string pad(const std::string& s, size_t to) {
  // The test keeps the unsigned difference from wrapping: text already wider than `to` comes back
  // uncut and unpadded.
  size_t w = width(s);
  return s + std::string(to > w ? to - w : 0, ' ');
}

std::string arg_label(const ArgSpec& a) {
  std::string l;
  if (a.kind == ArgKind::Positional) {
    // Required unless another option is given: shown as required, the help says when it is not.
    l = a.required || !a.required_unless.empty() ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
    if (a.repeatable) l += "...";
    return l;
  }
  // Four spaces stand in for "-x, ", so long names line up with or without a letter.
  l = a.short_letter ? std::string("-") + a.short_letter + ", " : "    ";
  l += "--" + a.long_name;
  for (const auto& al : a.long_aliases) l += ", --" + al;
  if (a.takes_value()) {
    if (a.value_optional || a.requires_equals)
      l += "[=<" + a.value_name + ">]";
    else
      l += " <" + a.value_name + ">";
  }
  return l;
}

std::string arg_help(const ArgSpec& a, const CommandSpec& cmd) {
  std::string h = a.help;
  if (!a.required_unless.empty())
    if (const ArgSpec* other = cmd.find_arg(a.required_unless); other && !other->long_name.empty())
      h += "（给了 --" + other->long_name + " 时可以不写）";
  if (!a.choices.empty()) {
    std::string words;
    for (const auto& c : a.choices) words += (words.empty() ? "" : ", ") + c.word;
    h += " [可选：" + words + "]";
  }
  if (!a.defaults.empty()) h += " [默认：" + a.defaults.front() + "]";
  return h;
}

}  // namespace

std::string render_usage(const std::vector<const CommandSpec*>& path) {
  std::string u = "用法: ";
  for (size_t i = 0; i < path.size(); ++i) u += (i ? " " : "") + path[i]->name;
  // back() needs a path that is not empty.
  const CommandSpec& cmd = *path.back();
  u += " [选项]";
  for (const auto& a : cmd.args)
    if (a.kind == ArgKind::Positional && !a.hidden) u += " " + arg_label(a);
  if (!cmd.subcommands.empty()) u += cmd.subcommand_required ? " <命令>" : " [命令]";
  return u;
}

std::string render_help(const CommandSpec& cmd, const std::vector<const CommandSpec*>& path) {
  std::string out;
  if (!cmd.about.empty()) out += cmd.about + "\n\n";
  if (!cmd.long_about.empty()) out += cmd.long_about + "\n\n";
  out += render_usage(path) + "\n";

  std::vector<std::pair<std::string, std::string>> cmds;
  for (const auto& s : cmd.subcommands)
    if (!s.hidden) cmds.emplace_back(s.name, s.about);
  size_t col = 0;
  for (const auto& [n, _] : cmds) col = std::max(col, width(n));
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> groups;
  auto group_of = [&](const std::string& heading) -> std::vector<std::pair<std::string, std::string>>& {
    for (auto& g : groups)
      if (g.first == heading) return g.second;
    groups.push_back({heading, {}});
    return groups.back().second;
  };
  std::vector<std::pair<std::string, std::string>> positionals;
  for (const auto& a : cmd.args) {
    if (a.hidden) continue;
    auto row = std::make_pair(arg_label(a), arg_help(a, cmd));
    if (a.kind == ArgKind::Positional)
      positionals.push_back(row);
    else
      group_of(a.heading.empty() ? "选项" : a.heading).push_back(row);
  }
  // Taken only after the loop: a new heading can move the elements of `groups`, which would leave
  // an earlier reference dangling. The lines below add rows, not groups.
  auto& general = group_of("选项");
  general.emplace_back("-h, --help", "显示帮助");
  if (!cmd.version.empty()) general.emplace_back("-V, --version", "显示版本");
  // The general options go last.
  std::stable_partition(groups.begin(), groups.end(), [](const auto& g) { return g.first != "选项"; });

  for (const auto& [l, _] : positionals) col = std::max(col, width(l));
  for (const auto& g : groups)
    for (const auto& [l, _] : g.second) col = std::max(col, width(l));
  // One very long label must not push all help texts to the right. A label of 46 columns overruns
  // the 40 and is followed by just the two spaces.
  col = std::min<size_t>(col, 40);

  if (!cmds.empty()) {
    out += "\n命令:\n";
    for (const auto& [n, a] : cmds) out += "  " + pad(n, col) + "  " + a + "\n";
  }
  if (!positionals.empty()) {
    out += "\n参数:\n";
    for (const auto& [l, h] : positionals) out += "  " + pad(l, col) + "  " + h + "\n";
  }
  for (const auto& g : groups) {
    if (g.second.empty()) continue;
    out += "\n" + g.first + ":\n";
    for (const auto& [l, h] : g.second) out += "  " + pad(l, col) + "  " + h + "\n";
  }
  for (const auto& a : cmd.args) {
    if (a.hidden || a.choices.empty()) continue;
    // The words already stand in the argument's own row, so this section appears only when at
    // least one of them has a help text.
    bool any_help = false;
    for (const auto& c : a.choices) any_help = any_help || !c.help.empty();
    if (!any_help) continue;
    out +=
        "\n" + (a.kind == ArgKind::Positional ? "<" + a.value_name + ">" : "--" + a.long_name) + " 的取值:\n";
    size_t w = 0;
    for (const auto& c : a.choices) w = std::max(w, width(c.word));
    for (const auto& c : a.choices) out += "  " + pad(c.word, w) + "  " + c.help + "\n";
  }
  if (!cmd.after_help.empty()) out += "\n" + cmd.after_help + "\n";
  return out;
}

}  // namespace varo::cli
