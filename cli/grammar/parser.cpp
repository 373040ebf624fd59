// Parsing the command line: the argument tree builds the CLI11 parser; what
// CLI11 2.1 lacks (values only after '=', optional values) is handled here by
// rewriting the tokens before CLI11 sees them.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "cli/grammar/arg_tree.h"
#include "cli/grammar/cli.h"
#include "cli/grammar/help.h"

namespace varo::cli {

using namespace grammar;

namespace {

// Stands for "given without a value" of a value-optional option.
constexpr std::string_view kBare = "\x1f<bare>";
// Id under which collect files the words that no option or positional took, for commands with
// accept_extra.
constexpr std::string_view kExtra = "__extra";
// Stands for the n-th word after "--" while CLI11 parses.
constexpr std::string_view kHeld = "\x1f<held>";

struct Frame {
  const CommandSpec* def;
  std::vector<const ArgSpec*> globals;  // inherited from ancestors
};

// Finds the option a long name means at command `c`. The command's own arguments come first,
// hidden aliases included, then the globals from above. The result points into the command tree,
// or is null for an unknown name.
const ArgSpec* find_long(const CommandSpec& c, const std::vector<const ArgSpec*>& globals,
                         const std::string& name) {
  for (const auto& a : c.args) {
    if (a.kind == ArgKind::Positional) continue;
    if (a.long_name == name) return &a;
    for (const auto& al : a.long_aliases)
      if (al == name) return &a;
    for (const auto& al : a.hidden_long_aliases)
      if (al == name) return &a;
  }
  for (const auto* g : globals) {
    // An argument with the same id in this command shadows the global, just as build_app does not
    // add such a global.
    if (c.find_arg(g->id)) continue;
    if (g->long_name == name) return g;
    for (const auto& al : g->long_aliases)
      if (al == name) return g;
  }
  return nullptr;
}

const ArgSpec* find_short(const CommandSpec& c, const std::vector<const ArgSpec*>& globals, char letter) {
  for (const auto& a : c.args)
    if (a.kind != ArgKind::Positional && a.short_letter == letter) return &a;
  for (const auto* g : globals)
    if (!c.find_arg(g->id) && g->short_letter == letter) return g;
  return nullptr;
}

// Takes the list by value and returns it longer, so each level of the tree has its own. The
// pointers aim into `c.args`, which must not be resized while they are in use.
std::vector<const ArgSpec*> globals_below(const CommandSpec& c, std::vector<const ArgSpec*> inherited) {
  for (const auto& a : c.args)
    if (a.global) inherited.push_back(&a);
  return inherited;
}

// What scan_tokens learns before CLI11 runs. `path` decides which parsers are built and which
// command help and errors speak of; `tokens` is what CLI11 parses. The pointers aim into the
// command tree, which has to outlive this.
struct Scan {
  std::vector<std::string> tokens;       // rewritten, without the program name
  std::vector<const CommandSpec*> path;  // root first
  bool help = false;
  bool version = false;
  // The first word standing where only a subcommand of `word_parent` fits.
  std::optional<std::string> unknown_word;
  // Set together with `unknown_word`; null as long as there is none.
  const CommandSpec* word_parent = nullptr;
  // The words after "--" that went to CLI11 disguised, in order.
  std::vector<std::string> held;
};

// Looks through the whole tree below `c`, not just its direct subcommands, so a name nested at any
// depth counts.
bool names_a_command(const CommandSpec& c, const std::string& w) {
  for (const auto& sub : c.subcommands) {
    if (sub.name == w || std::find(sub.aliases.begin(), sub.aliases.end(), w) != sub.aliases.end())
      return true;
    if (names_a_command(sub, w)) return true;
  }
  return false;
}

// Whether every word from `from` on is one no parser could take for an option or a command.
bool only_plain_words_after(const CommandSpec& root, const std::vector<std::string>& args, size_t from) {
  for (size_t k = from; k < args.size(); ++k) {
    const std::string& w = args[k];
    // A lone "-" counts as a plain word; "-x" and "--" do not.
    if ((w.size() > 1 && w[0] == '-') || names_a_command(root, w)) return false;
  }
  return true;
}

// Puts the words after "--" back in place of their stand-ins. Free words
// get the "--" back in front of them: their readers take it as the end of
// the options.
void held_words_restore(CommandArgs& args, const std::vector<std::string>& held) {
  for (auto& [id, values] : args.values) {
    bool first = true;
    for (size_t k = 0; k < values.size(); ++k) {
      if (values[k].rfind(kHeld, 0) != 0) continue;
      size_t n = 0;
      std::from_chars(values[k].data() + kHeld.size(), values[k].data() + values[k].size(), n);
      values[k] = n < held.size() ? held[n] : std::string();
      if (first && id == kExtra) {
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(k), "--");
        ++k;
      }
      first = false;
    }
  }
}

// Walks the tokens as the parser will, following subcommands, and rewrites
// `--opt` of value-optional / equals-only options.
Scan scan_tokens(const CommandSpec& root, const std::vector<std::string>& args) {
  Scan s;
  s.path.push_back(&root);
  std::vector<const ArgSpec*> globals = globals_below(root, {});
  const CommandSpec* cur = &root;
  // args[0] is the program name and is skipped.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& t = args[i];
    if (t == "--") {
      // CLI11 hands the words after "--" back to the parent command once a
      // list of paths has its first one, and keeps the "--" itself as a
      // word. So "--" goes; when any word after it could pass for an option
      // or a command, they all go in disguised, to be put back after.
      const bool plain = only_plain_words_after(root, args, i + 1);
      for (size_t k = i + 1; k < args.size(); ++k) {
        if (plain) {
          s.tokens.push_back(args[k]);
        } else {
          s.tokens.push_back(std::string(kHeld) + std::to_string(s.held.size()));
          s.held.push_back(args[k]);
        }
      }
      break;
    }
    // A word consumed as an option's value further down never gets here, so after an option that
    // needs a value "--help" is that value and not a call for help.
    if (t == "--help" || t == "-h") s.help = true;
    if ((t == "--version" || t == "-V") && cur == &root) s.version = true;
    if (t.size() > 2 && t.rfind("--", 0) == 0) {
      auto eq = t.find('=');
      // The name lies between the dashes and the '='. For "--pages=1-3" the '=' is at 7, so five
      // characters from 2 on give "pages".
      std::string name = t.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const ArgSpec* a = find_long(*cur, globals, name);
      if (a && a->takes_value() && eq == std::string::npos) {
        // Such an option never takes the following word: in `--opt word`, `word` stays a free
        // word. The missing value is filled in as default_missing, or as kBare when there is none.
        if (a->requires_equals || a->value_optional) {
          std::string v = a->default_missing.empty() ? std::string(kBare) : a->default_missing.front();
          s.tokens.push_back("--" + a->long_name + "=" + v);
          continue;
        }
        s.tokens.push_back(t);
        // The value goes along with its option. Left to the next round, a value spelled like a
        // subcommand would move `cur` and add a wrong step to the path.
        if (i + 1 < args.size()) s.tokens.push_back(args[++i]);
        continue;
      }
      if (a && eq != std::string::npos && a->long_name != name) {
        // Aliases reach CLI11 under the option's own name.
        s.tokens.push_back("--" + a->long_name + t.substr(eq));
        continue;
      }
      s.tokens.push_back(t);
      continue;
    }
    if (t.size() >= 2 && t[0] == '-' && t[1] != '-') {
      const ArgSpec* a = find_short(*cur, globals, t[1]);
      if (a && a->takes_value()) {
        if (a->requires_equals || a->value_optional) {
          // With short letter s and long name speaker, "-s" becomes "--speaker=" plus the missing
          // value, and "-s=3" becomes "--speaker=3", since substr(2) keeps the '='. "-s3" goes on
          // unchanged.
          if (t.size() == 2) {
            std::string v = a->default_missing.empty() ? std::string(kBare) : a->default_missing.front();
            s.tokens.push_back("--" + a->long_name + "=" + v);
          } else if (t[2] == '=') {
            s.tokens.push_back("--" + a->long_name + t.substr(2));
          } else {
            s.tokens.push_back(t);
          }
          continue;
        }
        s.tokens.push_back(t);
        // Only a bare "-o" pulls in the next word; in "-ofile" the value is already attached.
        if (t.size() == 2 && i + 1 < args.size()) s.tokens.push_back(args[++i]);
        continue;
      }
      s.tokens.push_back(t);
      continue;
    }
    // From here on options are looked up in the subcommand. The token is its own name even when an
    // alias was typed, so it matches what build_app registers.
    if (const CommandSpec* next = cur->find_subcommand(t)) {
      cur = next;
      s.path.push_back(cur);
      globals = globals_below(*cur, globals);
      s.tokens.push_back(next->name);
      continue;
    }
    const bool takes_words = std::any_of(cur->args.begin(), cur->args.end(),
                                         [](const ArgSpec& a) { return a.kind == ArgKind::Positional; });
    // Only the first such word is kept, and only where it can be nothing but a misspelt
    // subcommand: below the root, in a command that has subcommands but takes neither positionals
    // nor extra words.
    if (!s.unknown_word && cur != &root && !cur->subcommands.empty() && !takes_words && !cur->accept_extra) {
      s.unknown_word = t;
      s.word_parent = cur;
    }
    s.tokens.push_back(t);
  }
  return s;
}

// "不认识的子命令" with the nearest visible subcommand, or the list of them when none is near.
std::string unknown_subcommand_text(const CommandSpec& parent, const std::vector<const CommandSpec*>& path,
                                    const std::string& word) {
  // The root's name is written here, so the loop leaves out the first entry of the path. For a
  // path of root and `batch` the prefix is "varo batch".
  std::string prefix = "varo";
  for (const auto* c : path)
    if (c != path.front()) prefix += " " + c->name;
  // The views point into the names held by `parent`, which outlives them.
  std::vector<std::string_view> spellings;
  std::string names;
  for (const auto& sub : parent.subcommands) {
    if (sub.hidden) continue;
    names += (names.empty() ? "" : "、") + sub.name;
    spellings.push_back(sub.name);
  }
  std::string out = "不认识的子命令「" + word + "」（" + prefix + " 下没有这个子命令）";
  std::optional<std::string_view> near = word_close_to(word, spellings);
  // A word that is one part of a longer name ("search" of "saved-search") also points at it.
  for (size_t k = 0; !near && k < spellings.size() && word.size() >= 3; ++k) {
    // Dashes on both sides make only whole parts match: "-search-" is found in "-saved-search-",
    // but "-sea-" is not.
    const std::string dashed = "-" + std::string(spellings[k]) + "-";
    if (dashed.find("-" + word + "-") != std::string::npos) near = spellings[k];
  }
  if (near)
    out += "\n\n  最接近的是：" + prefix + " " + std::string(*near);
  else if (!names.empty())
    out += "\n\n  " + prefix + " 的子命令有：" + names;
  return out;
}

// Spells the names the way CLI11 wants them, as a comma list such as "-o,--output". Hidden aliases
// are in it too: arg_label leaves them out of the help, but they still parse.
std::string option_names(const ArgSpec& a) {
  std::string n;
  if (a.short_letter) n += std::string("-") + a.short_letter;
  if (!a.long_name.empty()) {
    if (!n.empty()) n += ",";
    n += "--" + a.long_name;
  }
  for (const auto& al : a.long_aliases) n += ",--" + al;
  for (const auto& al : a.hidden_long_aliases) n += ",--" + al;
  return n;
}

std::string display_name(const ArgSpec& a) {
  if (a.kind == ArgKind::Positional) return "<" + a.value_name + ">";
  return "--" + a.long_name;
}

// One value through the argument's closed set and check. Aliases become
// their word; a refusal is thrown as the parser's validation error.
std::string check_value(const ArgSpec& a, std::string v) {
  // The mark for "no value" must pass untouched, or the choices and checks below would refuse it.
  if (v == kBare) return v;
  // Results are files with pictures and records beside them, never a stream: "-" would be a file named "-".
  if (a.long_name == "output" && v == "-")
    throw CLI::ValidationError(
        "-o - 不能写到标准输出：结果要落成文件，请给出文件或文件夹路径（比如 -o out/）");
  if (!a.choices.empty()) {
    const Choice* hit = nullptr;
    for (const auto& c : a.choices) {
      // Either the word itself or one of its aliases is a hit, and the search ends with the first
      // choice that has one.
      if (c.word == v) hit = &c;
      for (const auto& al : c.aliases)
        if (al == v) hit = &c;
      if (hit) break;
    }
    if (!hit) {
      std::string list;
      for (const auto& c : a.choices) list += (list.empty() ? "" : ", ") + c.word;
      throw CLI::ValidationError("取值 '" + v + "' 无效，可选：" + list);
    }
    v = hit->word;
  }
  if (a.convert) {
    // The order matters: convert sees the main word, not the alias that was typed, and check sees
    // what convert made of it.
    Checked c = a.convert(v);
    if (!c.value) throw CLI::ValidationError("取值 '" + v + "' 无效：" + c.refusal);
    v = *c.value;
  }
  if (a.check) {
    if (auto why = a.check(v)) throw CLI::ValidationError("取值 '" + v + "' 无效：" + *why);
  }
  return v;
}

// Ties a CLI11 parser to the command it was built from, so collect can read the results by
// argument. `app` and the options belong to CLI11: they live as long as the App made in
// parse_command_line. Only the children are owned here.
struct Built {
  CLI::App* app;
  const CommandSpec* def;
  std::vector<std::pair<const ArgSpec*, CLI::Option*>> options;
  std::vector<std::unique_ptr<Built>> children;
  std::vector<const ArgSpec*> inherited;  // globals added here from above
};

// With `path` (the commands the scan followed, root first), only the subcommand on it is built at each
// level; the names and aliases of those left out go to `left_out`.
void build_app(CLI::App* app, const CommandSpec& def, std::vector<const ArgSpec*> inherited, Built& out,
               const std::vector<const CommandSpec*>* path = nullptr, std::size_t depth = 0,
               std::set<std::string>* left_out = nullptr) {
  out.app = app;
  out.def = &def;
  // Without this CLI11 would refuse leftover words itself, and collect could not fetch them with
  // remaining().
  if (def.accept_extra) app->allow_extras();
  auto add_arg = [&](const ArgSpec& a) {
    CLI::Option* o = nullptr;
    if (a.kind == ArgKind::Switch) {
      o = app->add_flag(option_names(a), a.help);
    } else if (a.kind == ArgKind::Positional) {
      // A positional is registered under its id, so CLI11's messages name it by that id;
      // parse_command_line turns this back into the usage line's wording.
      o = app->add_option(a.id, a.help);
      if (a.repeatable) o->expected(-1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    } else {
      o = app->add_option(option_names(a), a.help);
      if (a.repeatable) {
        o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      }
    }
    if (a.takes_value()) {
      // The callback runs during parse, long after this call. It holds a pointer into the command
      // tree, so the tree must stay alive and unmoved until parsing is over.
      const ArgSpec* spec_ptr = &a;
      o->transform([spec_ptr](std::string v) { return check_value(*spec_ptr, std::move(v)); }, "", "");
      if (!a.value_name.empty()) o->type_name(a.value_name);
    }
    // An argument with required_unless is not marked here, as CLI11 would then insist on it in
    // every case. check_relations tests it after parsing.
    if (a.required && a.required_unless.empty()) o->required();
    out.options.emplace_back(&a, o);
  };
  for (const auto& a : def.args) add_arg(a);
  for (const auto* g : inherited) {
    if (def.find_arg(g->id)) continue;
    // CLI11 throws when a name is registered twice on one parser, so a global whose short letter
    // or long name the command already uses is not added.
    bool clash = false;
    for (const auto& a : def.args)
      if ((g->short_letter && a.short_letter == g->short_letter) || (a.long_name == g->long_name))
        clash = true;
    if (clash) continue;
    add_arg(*g);
    // Remembered so that collect files its value with the top-level arguments instead of the
    // command's own.
    out.inherited.push_back(g);
  }
  if (def.subcommand_required)
    app->require_subcommand(1);
  else if (!def.subcommands.empty())
    app->require_subcommand(0, 1);
  // Holds this command's globals as well as the inherited ones, so an option of the root also
  // parses when typed after a nested subcommand.
  auto below = globals_below(def, inherited);
  for (const auto& s : def.subcommands) {
    // path[0] is the root at depth 0, so the child to build at each level is path[depth + 1]. With
    // a path of root and `batch`, the root builds only `batch`, and `batch` builds none of its
    // subcommands because 2 < 2 fails. The comparison is by address, so the path must come from
    // this same tree.
    if (path && !(depth + 1 < path->size() && (*path)[depth + 1] == &s)) {
      left_out->insert(s.name);
      left_out->insert(s.aliases.begin(), s.aliases.end());
      continue;
    }
    CLI::App* sub = app->add_subcommand(s.name, s.about);
    for (const auto& al : s.aliases) sub->alias(al);
    auto child = std::make_unique<Built>();
    build_app(sub, s, below, *child, path, depth + 1, left_out);
    out.children.push_back(std::move(child));
  }
}

// Moves one parser's results into `args`; values of inherited options go to `top` instead. For the
// root `top` is null. Only what was typed is entered in `given`; values from the environment or
// from defaults are stored without it.
void collect(const Built& b, CommandArgs& args, CommandArgs* top) {
  for (const auto& [a, o] : b.options) {
    CommandArgs* target = &args;
    bool inherited = std::find(b.inherited.begin(), b.inherited.end(), a) != b.inherited.end();
    if (inherited && top) target = top;
    if (o->count() == 0) {
      if (!a->env_var.empty())
        if (const char* env = std::getenv(a->env_var.c_str()); env && *env) {
          std::string part;
          std::istringstream ss(env);
          while (std::getline(ss, part, a->delimiter ? a->delimiter : '\n'))
            if (!part.empty()) target->values[a->id].push_back(part);
          continue;
        }
      // An inherited option gets no default here, because the command that declares it has already
      // set it in its own collect. The count test matters for nested subcommands, which share one
      // CommandArgs: a value filed earlier under the same id stands.
      if (!inherited && !a->defaults.empty() && !target->values.count(a->id))
        target->values[a->id] = a->defaults;
      continue;
    }
    target->given.insert(a->id);
    auto& dst = target->values[a->id];
    if (a->kind == ArgKind::Switch) {
      // One "true" for each time the switch was typed; CommandArgs::flag looks at the last one.
      for (size_t k = 0; k < o->count(); ++k) dst.push_back("true");
      continue;
    }
    // A later value of an inherited option overrides an earlier default.
    if (inherited && !a->repeatable) dst.clear();
    for (auto v : o->results()) {
      // Each result is split on its own and empty parts are dropped: with ',' as the delimiter,
      // "a,,b" gives a and b.
      if (a->delimiter) {
        std::string part;
        std::istringstream ss(v);
        while (std::getline(ss, part, a->delimiter))
          if (!part.empty()) dst.push_back(part);
      } else {
        dst.push_back(v);
      }
    }
  }
  if (b.def->accept_extra) {
    auto extras = b.app->remaining();
    if (b.def->extra_words_only)
      for (const auto& x : extras) {
        if (x == "--") break;
        if (x.size() > 1 && x[0] == '-') throw CLI::ExtrasError(std::vector<std::string>{x});
      }
    if (!extras.empty()) {
      args.values[std::string(kExtra)] = extras;
      args.given.emplace(kExtra);
    }
  }
}

// Conflicts and "required unless" of one command's arguments.
void check_relations(const CommandSpec& def, const CommandArgs& args) {
  // Runs after collect, as it asks for arguments by id. A refusal is thrown as a CLI11 error, so
  // it takes the same way out as one from the parser.
  for (const auto& a : def.args) {
    bool given = args.has(a.id);
    if (!a.required_unless.empty() && !given && !args.has(a.required_unless)) {
      const ArgSpec* other = def.find_arg(a.required_unless);
      throw CLI::RequiredError(display_name(a) + " 是必填的（除非给了 " +
                                   (other ? display_name(*other) : a.required_unless) + "）",
                               CLI::ExitCodes::RequiredError);
    }
    if (!given) continue;
    // One side naming the other is enough: if a lists b and both are there, it is refused whatever
    // b lists.
    for (const auto& c : a.conflicts) {
      if (args.has(c)) {
        const ArgSpec* other = def.find_arg(c);
        throw CLI::ExcludesError(display_name(a), other ? display_name(*other) : c);
      }
    }
  }
}

std::optional<std::string> opt_text(const CommandArgs& a, const std::string& id) { return a.get(id); }

// An absent or bare option gives nullopt, which callers tell apart from a number or replace with
// value_or.
template <class T>
std::optional<T> opt_number(const CommandArgs& a, const std::string& id) {
  auto v = a.get(id);
  if (!v || *v == kBare) return std::nullopt;
  T n{};
  std::from_chars(v->data(), v->data() + v->size(), n);
  return n;
}

OcrMode ocr_of(const CommandArgs& a) {
  // get() also returns nothing for an option without a value, so a bare one ends as Default too,
  // as does a word ocr_mode_from_word does not know.
  auto v = a.get("ocr");
  if (!v) return OcrMode::Default;
  return ocr_mode_from_word(*v).value_or(OcrMode::Default);
}

EngineChoice engine_of(const CommandArgs& a) {
  auto v = a.get("engine");
  // An empty optional equals no string, so an absent engine falls through to None.
  if (v == "local") return EngineChoice::Local;
  if (v == "cloud") return EngineChoice::Cloud;
  return EngineChoice::None;
}

SpeakerOption speaker_of(const CommandArgs& a) {
  SpeakerOption s;
  if (!a.has("speaker")) return s;
  s.present = true;
  // `present` with an empty `count` means the option was given without a number; with
  // "--speaker=3" the count is 3.
  s.count = opt_number<uint32_t>(a, "speaker");
  return s;
}

std::optional<TimestampMode> timestamps_of(const CommandArgs& a) {
  auto v = a.get("timestamps");
  if (!v) return std::nullopt;
  // Any value other than "word" means Sentence; nullopt is kept for an option that is absent or
  // bare.
  return *v == "word" ? TimestampMode::Word : TimestampMode::Sentence;
}

ProgressMode progress_of(const CommandArgs& a) {
  return a.get("progress") == std::optional<std::string>("ndjson") ? ProgressMode::Ndjson
                                                                   : ProgressMode::None;
}

// Turns the top-level values into typed fields, by id. Globals typed after a subcommand are in
// here as well, because collect files them with `top`; so this may run only after the whole
// command chain has been collected.
Cli cli_from(const CommandArgs& top) {
  Cli c;
  c.top = top;
  c.given = top.given;
  c.inputs = top.all("inputs");
  c.ocr = ocr_of(top);
  c.pages = opt_text(top, "pages");
  c.speaker = speaker_of(top);
  c.hotwords = opt_text(top, "hotwords");
  c.timestamps = timestamps_of(top);
  c.punctuate = top.flag("punctuate");
  c.language = opt_text(top, "language");
  c.asr_model = opt_text(top, "asr_model");
  c.engine = engine_of(top);
  c.fresh = top.flag("fresh");
  c.ocr_model = opt_text(top, "ocr_model");
  c.ocr_dpi = opt_number<uint32_t>(top, "ocr_dpi");
  c.ocr_long_doc = top.flag("ocr_long_doc");
  c.recursive = top.flag("recursive");
  c.max_depth = opt_number<uint64_t>(top, "max_depth");
  c.output = opt_text(top, "output");
  c.beside = top.flag("beside");
  c.into = opt_text(top, "into");
  c.expect_library = opt_text(top, "expect_library");
  c.retry_entry = opt_text(top, "retry_entry");
  c.json = top.flag("json");
  c.progress = progress_of(top);
  // 0 stands for a count that was not given; batch_from does the same.
  c.workers = opt_number<uint64_t>(top, "workers").value_or(0);
  c.yes = top.flag("yes");
  c.paid = top.get("paid") == std::optional<std::string>("skip") ? PaidMode::Skip : PaidMode::Ask;
  c.no_sync = top.flag("no_sync");
  c.timeout = opt_number<uint64_t>(top, "timeout");
  c.stop_on_block = top.flag("stop_on_block");
  c.list_only = top.flag("list_only");
  c.select = opt_text(top, "select");
  c.refresh = top.flag("refresh");
  c.suppress_images = top.flag("suppress_images");
  c.estimate = top.flag("estimate");
  c.expect_quote = top.all("expect_quote");
  c.background = top.flag("background");
  return c;
}

// Like cli_from, but reads the values filed under the command itself, and is called only when the
// chosen command is Batch. A new option needs its line here before the batch code can see it.
Batch batch_from(const CommandArgs& b) {
  Batch x;
  x.inputs = b.all("inputs");
  x.recursive = b.flag("recursive");
  x.max_depth = opt_number<uint64_t>(b, "max_depth");
  x.workers = opt_number<uint64_t>(b, "workers").value_or(0);
  x.output = opt_text(b, "output");
  x.ocr = ocr_of(b);
  x.engine = engine_of(b);
  x.ocr_model = opt_text(b, "ocr_model");
  x.ocr_dpi = opt_number<uint32_t>(b, "ocr_dpi");
  x.ocr_long_doc = b.flag("ocr_long_doc");
  x.pages = opt_text(b, "pages");
  x.hotwords = opt_text(b, "hotwords");
  x.timestamps = timestamps_of(b);
  x.punctuate = b.flag("punctuate");
  x.asr_model = opt_text(b, "asr_model");
  x.language = opt_text(b, "language");
  x.json = b.flag("json");
  x.progress = progress_of(b);
  x.beside = b.flag("beside");
  x.fresh = b.flag("fresh");
  x.timeout = opt_number<uint64_t>(b, "timeout");
  x.retry = opt_number<uint32_t>(b, "retry");
  x.images = b.flag("images");
  x.into = opt_text(b, "into");
  x.speaker = speaker_of(b);
  x.from_list = opt_text(b, "from_list");
  x.expand = opt_text(b, "expand");
  x.list_only = b.flag("list_only");
  // Without the option the limit is 50.
  x.expand_max = opt_number<uint64_t>(b, "expand_max").value_or(50);
  x.download_workers = opt_number<uint64_t>(b, "download_workers").value_or(0);
  if (b.has("translate")) {
    auto v = b.get("translate");
    x.translate = (v && *v != kBare) ? std::optional<std::string>(*v) : std::nullopt;
  }
  x.improve = b.flag("improve");
  x.prompt = opt_text(b, "prompt");
  x.yes = b.flag("yes");
  return x;
}

// The parser's error in the user's language; the parser's own words follow
// in brackets where they name what went wrong.
std::string parse_error_text(const CLI::ParseError& e) {
  // The error is caught by its base class, so its real kind is found by casting. A kind not listed
  // here keeps the parser's own words.
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) return "有认不出的参数（" + what + "）";
  if (dynamic_cast<const CLI::ValidationError*>(&e) || dynamic_cast<const CLI::ConversionError*>(&e))
    return "参数值不对：" + what;
  if (dynamic_cast<const CLI::ExcludesError*>(&e)) return "这两个参数不能同用（" + what + "）";
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    // CLI11 uses the same error type for a missing subcommand and a missing argument; only its
    // text tells them apart.
    if (what.find("subcommand") != std::string::npos) return "缺少子命令（" + what + "）";
    return "缺少必填参数（" + what + "）";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) return "参数给的值个数不对（" + what + "）";
  return what;
}

}  // namespace

bool CommandArgs::flag(const std::string& id) const {
  auto it = values.find(id);
  // The last value decides; an unknown id is false.
  return it != values.end() && !it->second.empty() && it->second.back() == "true";
}

std::optional<std::string> CommandArgs::get(const std::string& id) const {
  auto it = values.find(id);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  // Given without a value looks the same here as not given; a caller that must tell them apart
  // asks has(), as speaker_of does. With several values the last one wins.
  if (it->second.back() == kBare) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> CommandArgs::all(const std::string& id) const {
  auto it = values.find(id);
  if (it == values.end()) return {};
  std::vector<std::string> out;
  for (const auto& v : it->second)
    if (v != kBare) out.push_back(v);
  return out;
}

// Runs in steps: build the tree, scan the tokens, answer help or version, then let CLI11 parse and
// turn its results into a Cli. The caller gets either `out`, a `cli`, or `err` with exit code 2.
ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  ParseOutcome result;
  CommandSpec root = cli_command_for(args);
  // Must come before the scan: from there on, the path, the globals and the parser callbacks hold
  // pointers into `root`, so the tree may not change any more.
  rewrite_texts(root, "废纸篓", "回收站");

  Scan scan = scan_tokens(root, args);
  // Answered before CLI11 runs, so help works even when required arguments are missing. It also
  // goes before the version when both are asked for.
  if (scan.help) {
    result.out = render_help(*scan.path.back(), scan.path);
    return result;
  }
  if (scan.version) {
    result.out = "varo " + std::string(program_version()) + "\n";
    return result;
  }

  // Building every command's parser costs more than the rest of a small conversion, so only the
  // commands on the scanned path are built. A word that names a command left out, or any parse error,
  // takes the whole tree instead: the result and the messages are those of the whole tree.
  bool whole = false;
  // Runs at most twice: both `continue`s set `whole` first and happen only while it is false. Each
  // round makes a new App, as the parser of the first cannot be reused for the larger tree.
  while (true) {
    CLI::App app(root.about, "varo");
    // Called without a name this removes CLI11's own help option. It has to come before build_app,
    // because a new subcommand copies its parent's help flag.
    app.set_help_flag();
    Built built;
    std::set<std::string> left_out;
    build_app(&app, root, {}, built, whole ? nullptr : &scan.path, 0, &left_out);
    if (!whole && std::any_of(scan.tokens.begin(), scan.tokens.end(),
                              [&](const std::string& t) { return left_out.count(t) > 0; })) {
      whole = true;
      continue;
    }

    // CLI11's parse on a vector takes the words from the back, so they are handed over in reverse.
    std::vector<std::string> reversed(scan.tokens.rbegin(), scan.tokens.rend());
    try {
      app.parse(reversed);

      CommandArgs top;
      collect(built, top, nullptr);
      check_relations(root, top);

      // The chosen command chain.
      const Built* level = &built;
      std::optional<CliCommand> command;
      CommandArgs* cmd_args = nullptr;
      std::vector<const CommandSpec*> chain;
      while (true) {
        const Built* next = nullptr;
        // At most one child is parsed at each level, since build_app allows no more than one
        // subcommand.
        for (const auto& ch : level->children)
          if (ch->app->parsed()) next = ch.get();
        if (!next) break;
        if (!command) {
          command.emplace();
          auto kind = command_from_name(next->def->name);
          // Read without a test, so each command directly under the root needs a name that
          // command_from_name knows.
          command->kind = *kind;
          cmd_args = &command->args;
        } else {
          // Only the first level sets the kind; deeper names go to `path`. For `varo a b`, the
          // kind comes from a, the path is {"b"}, and the values of both share one CommandArgs.
          cmd_args->path.push_back(next->def->name);
        }
        collect(*next, *cmd_args, &top);
        check_relations(*next->def, *cmd_args);
        chain.push_back(next->def);
        level = next;
      }
      // Only after the last collect, so that nothing in between takes a restored word for an
      // option. When all words after "--" were plain, `held` is empty.
      if (!scan.held.empty()) {
        held_words_restore(top, scan.held);
        if (cmd_args) held_words_restore(*cmd_args, scan.held);
      }

      Cli cli = cli_from(top);
      // A command with its own json argument keeps the value in its own set, so both places are
      // looked at.
      cli.json_anywhere = cli.json || (command && command->args.flag("json"));
      if (command && command->kind == CommandKind::Batch) command->batch = batch_from(command->args);
      cli.command = std::move(command);
      result.cli = std::move(cli);
    } catch (const CLI::ParseError& e) {
      // Errors thrown by collect and check_relations land here too. `top` and `command` belong to
      // the try block, so the second round starts with nothing left over from the first.
      if (!whole) {
        whole = true;
        continue;
      }
      result.exit_code = 2;
      std::vector<const CommandSpec*> path = scan.path;
      // The unknown word is blamed only if the scan ended at the command where it stood. If a
      // later word led on to a subcommand, the parser's own error is told instead.
      const bool word_at_fault = scan.unknown_word && path.back() == scan.word_parent;
      std::string text = word_at_fault ? unknown_subcommand_text(*scan.word_parent, path, *scan.unknown_word)
                                       : parse_error_text(e);
      // The parser names a missing word by its id ("dir is required"): say it as the usage line does.
      if (dynamic_cast<const CLI::RequiredError*>(&e) && !word_at_fault) {
        const std::string what = e.what();
        const std::string tail = " is required";
        // From "dir is required" the last 12 characters are cut, which leaves the id "dir". Texts
        // with another ending, such as those of check_relations, stay as they are.
        if (what.size() > tail.size() && what.compare(what.size() - tail.size(), tail.size(), tail) == 0)
          if (const ArgSpec* a = path.back()->find_arg(what.substr(0, what.size() - tail.size()));
              a && a->kind == ArgKind::Positional)
            text = "缺少必填参数 " + display_name(*a) + (a->help.empty() ? "" : "（" + a->help + "）");
      }
      // Words after "--" are named as they were given.
      for (size_t n = scan.held.size(); n-- > 0;) {
        const std::string stand_in = std::string(kHeld) + std::to_string(n);
        for (size_t at; (at = text.find(stand_in)) != std::string::npos;)
          text.replace(at, stand_in.size(), scan.held[n]);
      }
      result.err = "error: " + text + "\n\n" + render_usage(path) + "\n\n更多信息请用 '--help'。\n";
    }
    break;
  }
  return result;
}

}  // namespace varo::cli
