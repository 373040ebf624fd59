// The command line described as data: one tree of commands and arguments.
// The parser is built from it, and help, completion and the recipe verbs walk
// the same tree, so they can never disagree with what is accepted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/value_checks.h"

namespace varo::cli::grammar {

enum class ArgKind { Positional, Switch, Option };

// One accepted word of a closed value set. Aliases are accepted but never
// shown in help or completion.
struct Choice {
  std::string word;
  std::vector<std::string> aliases;
  std::string help;
};

// Checks one raw value; returns the refusal text, or nothing when accepted.
using ValueCheck = std::function<std::optional<std::string>(const std::string&)>;

struct ArgSpec {
  std::string id;         // the field name: "output", "max_depth"
  std::string long_name;  // without dashes; empty for positionals
  char short_letter = 0;
  std::vector<std::string> long_aliases;  // visible aliases ("jobs")
  std::vector<std::string> hidden_long_aliases;
  ArgKind kind = ArgKind::Option;
  std::string help;
  std::string long_help;
  bool required = false;
  std::vector<std::string> defaults;         // shown and used when absent
  std::vector<Choice> choices;               // closed set; empty = free text
  bool repeatable = false;                   // may be given several times / many positionals
  bool value_optional = false;               // `--speaker` alone is allowed
  bool requires_equals = false;              // a value only as `--opt=value`
  std::vector<std::string> default_missing;  // value when given bare
  std::string value_name;
  bool hidden = false;
  std::string heading;  // help heading ("转换选项")
  char delimiter = 0;   // one value may hold several, split at this
  std::string env_var;  // supplies the values when the option is absent
  ValueCheck check;     // extra value check (numbers, dates …)
  // Accepts a value in the form the command receives, or refuses it.
  std::function<Checked(const std::string&)> convert;
  std::vector<std::string> conflicts;  // ids this cannot go with
  std::vector<std::string> requires_ids;
  std::string required_unless;  // required unless this id is given
  bool global = false;          // accepted after any subcommand too

  bool takes_value() const { return kind != ArgKind::Switch; }
};

struct CommandSpec {
  std::string name;
  std::string about;
  std::string long_about;
  std::string after_help;
  bool hidden = false;
  std::vector<std::string> aliases;
  std::vector<ArgSpec> args;
  std::vector<CommandSpec> subcommands;
  bool subcommand_required = false;
  std::string version;  // root only
  // Options and words this definition does not list yet are kept, in order,
  // under the id "__extra" for the command's module to read.
  bool accept_extra = false;
  // The kept words are inputs only: one that starts with "-" (before "--") is refused as unknown.
  bool extra_words_only = false;

  const CommandSpec* find_subcommand(const std::string& word) const;
  const ArgSpec* find_arg(const std::string& id) const;
  ArgSpec* find_arg(const std::string& id);
};

// Builders that keep definitions short.
CommandSpec command(std::string name, std::string about, std::vector<ArgSpec> args = {},
                    bool accept_extra = false);
ArgSpec positional(std::string id, std::string value_name, std::string help);
ArgSpec flag(std::string id, std::string long_name, char short_letter, std::string help);
ArgSpec option(std::string id, std::string long_name, char short_letter, std::string value_name,
               std::string help);

// Value checks shared by many options.
ValueCheck check_unsigned(uint64_t min, uint64_t max);

// A copy of the tree without hidden commands and hidden arguments, order kept.
CommandSpec visible_tree(const CommandSpec& root);

// Replaces `from` with `to` in every about and help text of the tree.
void rewrite_texts(CommandSpec& root, const std::string& from, const std::string& to);

}  // namespace varo::cli::grammar
