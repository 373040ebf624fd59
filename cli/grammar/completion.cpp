/*
 * Turns a command tree into the text of a completion script for one of five shells. The entry
 * point reduces the tree to its visible part, picks a generator by shell name and adjusts one term
 * in the finished text. Each generator flattens the tree into a list of nodes, parents before
 * children, and appends script text for every node in that order. The nodes point into the reduced
 * tree, so it must stay alive and unchanged until the generator returns.
 */
#include "cli/grammar/completion.h"

#include <functional>
#include <vector>

namespace varo::cli {

using namespace grammar;

namespace {

struct Node {
  std::vector<std::string> path;  // command words below the root
  // Not owned: points into the tree that walk was given.
  const CommandSpec* def;
};

// Lists a command before its subcommands, the root first with an empty path. For a root holding
// `tasks` with `list` below it, the paths are {}, {"tasks"} and {"tasks","list"}. Each child
// extends its own copy of the path, so siblings do not see each other's names.
void walk(const CommandSpec& c, std::vector<std::string> path, std::vector<Node>& out) {
  out.push_back({path, &c});
  for (const auto& s : c.subcommands) {
    auto p = path;
    p.push_back(s.name);
    walk(s, p, out);
  }
}

// The flat candidate list used for bash, elvish and PowerShell: subcommand names first, then each
// option's short form, long form and long aliases. Positionals are skipped because they have no
// fixed word to offer.
std::vector<std::string> words_of(const CommandSpec& c) {
  std::vector<std::string> w;
  for (const auto& s : c.subcommands) w.push_back(s.name);
  for (const auto& a : c.args) {
    if (a.kind == ArgKind::Positional) continue;
    if (a.short_letter) w.push_back(std::string("-") + a.short_letter);
    w.push_back("--" + a.long_name);
    for (const auto& al : a.long_aliases) w.push_back("--" + al);
  }
  w.push_back("--help");
  return w;
}

// The separator goes in only once the result has text, so an empty list gives an empty string and
// no separator ends up at either end.
std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : sep) + x;
  return s;
}

// Single quotes for shells: ' becomes '\''.
std::string sq(const std::string& s) {
  // `it's` becomes 'it'\''s': the quote is closed, an escaped quote is added, and the quote is
  // opened again.
  std::string o = "'";
  for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return o + "'";
}

// Without a newline, find gives npos and substr returns the whole text.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// The script finds the current command by replaying the words before the cursor through a case
// table, with `cmd` as the state. For `varo tasks list`, `cmd` goes from empty to `varo`,
// `varo__tasks` and `varo__tasks__list`. An option or file name matches no entry and leaves the
// state as it is.
std::string bash(const CommandSpec& root) {
  std::vector<Node> nodes;
  walk(root, {}, nodes);
  std::string s = "_" + root.name + "() {\n    local i cur prev opts cmd\n    COMPREPLY=()\n";
  s += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n    cmd=\"\"\n\n";
  s += "    for i in \"${COMP_WORDS[@]:0:COMP_CWORD}\"; do\n        case \"${cmd},${i}\" in\n";
  s += "            \",$1\")\n                cmd=\"" + root.name + "\"\n                ;;\n";
  for (const auto& n : nodes) {
    std::string here = root.name;
    for (const auto& p : n.path) here += "__" + p;
    for (const auto& sub : n.def->subcommands)
      s += "            " + here + "," + sub.name + ")\n                cmd=\"" + here + "__" + sub.name +
           "\"\n                ;;\n";
  }
  s += "            *)\n                ;;\n        esac\n    done\n\n    case \"${cmd}\" in\n";
  // The labels must be spelled exactly as the transitions above spell them, parts joined by two
  // underscores, or the state reached would select no candidates.
  for (const auto& n : nodes) {
    std::string here = root.name;
    for (const auto& p : n.path) here += "__" + p;
    s += "        " + here + ")\n            opts=\"" + join(words_of(*n.def), " ") + "\"\n";
    s += "            COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") $(compgen -f -- \"${cur}\") )\n";
    s += "            return 0\n            ;;\n";
  }
  s += "    esac\n}\n\ncomplete -F _" + root.name + " -o bashdefault -o default " + root.name + "\n";
  return s;
}

// Each fish rule carries a guard saying when it applies. The root's rules hold until a subcommand
// has been typed. Those of `tasks` need `tasks` to be seen and none of its own subcommands, so its
// options are no longer offered once `list` follows.
std::string fish(const CommandSpec& root) {
  std::vector<Node> nodes;
  walk(root, {}, nodes);
  std::string s;
  for (const auto& n : nodes) {
    std::string guard;
    if (n.path.empty()) {
      guard = "__fish_use_subcommand";
    } else {
      std::vector<std::string> checks;
      for (const auto& p : n.path) checks.push_back("__fish_seen_subcommand_from " + p);
      std::vector<std::string> subs;
      for (const auto& sub : n.def->subcommands) subs.push_back(sub.name);
      guard = join(checks, "; and ");
      if (!subs.empty()) guard += "; and not __fish_seen_subcommand_from " + join(subs, " ");
    }
    for (const auto& a : n.def->args) {
      if (a.kind == ArgKind::Positional) continue;
      s += "complete -c " + root.name + " -n " + sq(guard);
      if (a.short_letter) s += " -s " + std::string(1, a.short_letter);
      s += " -l " + a.long_name;
      if (a.takes_value()) s += " -r";
      // With fixed choices, -f turns file names off and -a lists the words; other options that
      // take a value keep fish's file completion.
      if (!a.choices.empty()) {
        std::vector<std::string> w;
        for (const auto& c : a.choices) w.push_back(c.word);
        s += " -f -a " + sq(join(w, " "));
      }
      s += " -d " + sq(first_line(a.help)) + "\n";
    }
    for (const auto& sub : n.def->subcommands)
      s += "complete -c " + root.name + " -n " + sq(guard) + " -f -a " + sq(sub.name) + " -d " +
           sq(first_line(sub.about)) + "\n";
  }
  return s;
}

// Writes one zsh function per command. A parent drops the first word and lowers CURRENT before it
// calls the child's function, so every function finds its own name first and can test for position
// 2. For `varo tasks li`, CURRENT is 3 at the root and 2 inside `_varo_tasks`, which then offers
// its subcommands.
std::string zsh(const CommandSpec& root) {
  std::vector<Node> nodes;
  walk(root, {}, nodes);
  std::string s = "#compdef " + root.name + "\n\n";
  for (const auto& n : nodes) {
    std::string fname = "_" + root.name;
    for (const auto& p : n.path) fname += "_" + p;
    s += fname + "() {\n  local -a commands\n  commands=(\n";
    for (const auto& sub : n.def->subcommands) {
      std::string about = first_line(sub.about);
      std::string esc;
      // _describe splits each entry into name and description at a colon, so colons in the
      // description are escaped.
      for (char c : about) esc += c == ':' ? std::string("\\:") : std::string(1, c);
      s += "    " + sq(sub.name + ":" + esc) + "\n";
    }
    s += "  )\n  local -a opts\n  opts=(\n";
    for (const auto& a : n.def->args) {
      if (a.kind == ArgKind::Positional) continue;
      std::string h = first_line(a.help);
      std::string esc;
      // Brackets delimit the description and colons separate the fields of an _arguments spec, so
      // all three are escaped inside the text.
      for (char c : h) esc += (c == ']' || c == '[' || c == ':') ? std::string("\\") + c : std::string(1, c);
      std::string value =
          a.takes_value() ? (a.requires_equals ? "=" : "") + std::string(":") + a.value_name + ":" : "";
      if (a.short_letter)
        s += "    " + sq(std::string("-") + a.short_letter + "[" + esc + "]" + value) + "\n";
      s += "    " + sq("--" + a.long_name + (a.requires_equals ? "=" : "") + "[" + esc + "]" + value) + "\n";
    }
    s += "  )\n";
    // A command without subcommands has nothing to dispatch to; its function ends here with
    // options and files.
    if (n.def->subcommands.empty()) {
      s += "  _arguments -s $opts '*:file:_files'\n}\n\n";
      continue;
    }
    s += "  if (( CURRENT == 2 )); then\n    _describe -t commands 'command' commands\n    _arguments -s "
         "$opts "
         "'*:file:_files'\n    return\n  fi\n  case ${words[2]} in\n";
    for (const auto& sub : n.def->subcommands)
      s += "    " + sub.name + ") shift words; (( CURRENT-- )); " + fname + "_" + sub.name + " ;;\n";
    s += "    *) _arguments -s $opts '*:file:_files' ;;\n  esac\n}\n\n";
  }
  s += "_" + root.name + " \"$@\"\n";
  return s;
}

// The lookup key is the command path joined with semicolons, such as `varo;tasks;list`. The script
// stops collecting words at the first one that starts with a dash, and has-key makes an unknown
// path yield no candidates.
std::string elvish(const CommandSpec& root) {
  std::vector<Node> nodes;
  walk(root, {}, nodes);
  std::string s =
      "use builtin;\nuse str;\n\nset edit:completion:arg-completer[" + root.name + "] = {|@words|\n";
  s += "    var command = '" + root.name +
       "'\n    for word $words[1..-1] {\n        if (str:has-prefix $word '-') { break }\n";
  s += "        set command = $command';'$word\n    }\n    var completions = [\n";
  for (const auto& n : nodes) {
    std::string key = root.name;
    for (const auto& p : n.path) key += ";" + p;
    s += "        &'" + key + "'= {\n";
    for (const auto& w : words_of(*n.def)) s += "            cand " + w + " ''\n";
    s += "        }\n";
  }
  s += "    ]\n    if (has-key $completions $command) { $completions[$command] }\n}\n";
  return s;
}

// Uses the same semicolon-joined keys as the elvish script. Words are put between single quotes as
// they are, so command and option names must not contain one. The last line of the script keeps
// the candidates that begin with the typed text.
std::string powershell(const CommandSpec& root) {
  std::vector<Node> nodes;
  walk(root, {}, nodes);
  std::string s =
      "using namespace System.Management.Automation\n\nRegister-ArgumentCompleter -Native -CommandName '" +
      root.name + "' -ScriptBlock {\n    param($wordToComplete, $commandAst, $cursorPosition)\n";
  s += "    $commandElements = $commandAst.CommandElements\n    $command = @(\n        '" + root.name + "'\n";
  s += "        for ($i = 1; $i -lt $commandElements.Count; $i++) {\n            $element = "
       "$commandElements[$i]\n";
  s += "            if ($element -isnot [StringConstantExpressionAst] -or $element.Value.StartsWith('-')) { "
       "break }\n";
  s += "            $element.Value\n        }) -join ';'\n    $completions = @(switch ($command) {\n";
  for (const auto& n : nodes) {
    std::string key = root.name;
    for (const auto& p : n.path) key += ";" + p;
    s += "        '" + key + "' {\n";
    for (const auto& w : words_of(*n.def))
      s += "            [CompletionResult]::new('" + w + "', '" + w +
           "', [CompletionResultType]::ParameterName, '" + w + "')\n";
    s += "            break\n        }\n";
  }
  s += "    })\n    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" }\n}\n";
  return s;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty string is found at every position and
// the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

}  // namespace

// Shell names are compared exactly, so "Bash" gives no script. The reduced tree is a local that
// outlives the generator call, which the node pointers rely on.
std::optional<std::string> completion_script(const std::string& shell, const CommandSpec& full) {
  CommandSpec root = visible_tree(full);
  std::string out;
  if (shell == "bash")
    out = bash(root);
  else if (shell == "zsh")
    out = zsh(root);
  else if (shell == "fish")
    out = fish(root);
  else if (shell == "elvish")
    out = elvish(root);
  else if (shell == "powershell")
    out = powershell(root);
  else
    return std::nullopt;
  // Done on the finished script, so one replacement covers the help texts of every command in all
  // five shells.
  replace_all(out, "废纸篓", "回收站");
  return out;
}

}  // namespace varo::cli
