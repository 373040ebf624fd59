#include "cli/grammar/arg_tree.h"

#include <charconv>

namespace varo::cli::grammar {

const CommandSpec* CommandSpec::find_subcommand(const std::string& word) const {
  for (const auto& s : subcommands) {
    if (s.name == word) return &s;
    for (const auto& a : s.aliases)
      if (a == word) return &s;
  }
  return nullptr;
}

const ArgSpec* CommandSpec::find_arg(const std::string& id) const {
  for (const auto& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

ArgSpec* CommandSpec::find_arg(const std::string& id) {
  for (auto& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

CommandSpec command(std::string name, std::string about, std::vector<ArgSpec> args, bool accept_extra) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.args = std::move(args);
  c.accept_extra = accept_extra;
  return c;
}

ArgSpec positional(std::string id, std::string value_name, std::string help) {
  ArgSpec a;
  a.id = std::move(id);
  a.kind = ArgKind::Positional;
  a.value_name = std::move(value_name);
  a.help = std::move(help);
  return a;
}

ArgSpec flag(std::string id, std::string long_name, char short_letter, std::string help) {
  ArgSpec a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.short_letter = short_letter;
  a.kind = ArgKind::Switch;
  a.help = std::move(help);
  return a;
}

ArgSpec option(std::string id, std::string long_name, char short_letter, std::string value_name,
               std::string help) {
  ArgSpec a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.short_letter = short_letter;
  a.kind = ArgKind::Option;
  a.value_name = std::move(value_name);
  a.help = std::move(help);
  return a;
}

ValueCheck check_unsigned(uint64_t min, uint64_t max) {
  return [min, max](const std::string& v) -> std::optional<std::string> {
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return "不是非负整数：" + v;
    if (n < min || n > max) return v + " 不在 " + std::to_string(min) + ".." + std::to_string(max) + " 之内";
    return std::nullopt;
  };
}

CommandSpec visible_tree(const CommandSpec& root) {
  CommandSpec copy = root;
  copy.args.clear();
  copy.subcommands.clear();
  for (const auto& a : root.args)
    if (!a.hidden) copy.args.push_back(a);
  for (const auto& s : root.subcommands)
    if (!s.hidden) copy.subcommands.push_back(visible_tree(s));
  return copy;
}

namespace {
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}
}  // namespace

void rewrite_texts(CommandSpec& root, const std::string& from, const std::string& to) {
  replace_all(root.about, from, to);
  replace_all(root.long_about, from, to);
  replace_all(root.after_help, from, to);
  for (auto& a : root.args) {
    replace_all(a.help, from, to);
    replace_all(a.long_help, from, to);
    for (auto& c : a.choices) replace_all(c.help, from, to);
  }
  for (auto& s : root.subcommands) rewrite_texts(s, from, to);
}

}  // namespace varo::cli::grammar
