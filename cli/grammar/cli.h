// The parsed command line of `varo`: the top-level options, the chosen
// command with its arguments, and the parse entry point.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varo::cli {

namespace grammar {
struct CommandSpec;
}

// How scanned pages and images are recognised (`--ocr`).
enum class OcrMode : uint8_t { Off = 0, Default = 1, Smart = 2, Force = 3 };
// Word, hidden aliases and help text of one mode; modes in member order.
struct OcrModeValue {
  std::string_view word;
  std::vector<std::string_view> aliases;
  std::string_view help;
};
const OcrModeValue& ocr_mode_value(OcrMode m);
const std::vector<OcrMode>& ocr_modes();
// The mode a word (or hidden alias) names, compared byte for byte.
std::optional<OcrMode> ocr_mode_from_word(std::string_view word);

// What `tools split --by` follows.
enum class SplitMode : uint8_t { Heading = 0, PageBreak = 1, Bookmark = 2 };
struct SplitModeValue {
  std::string_view word;
  std::string_view help;
};
const SplitModeValue& split_mode_value(SplitMode m);

enum class EngineChoice : uint8_t { None = 0, Local = 1, Cloud = 2 };
enum class PaidMode : uint8_t { Ask = 0, Skip = 1 };
enum class ProgressMode : uint8_t { None = 0, Ndjson = 1 };
enum class TimestampMode : uint8_t { Sentence = 0, Word = 1 };

// `--speaker`: absent, present without a count, or present with a count.
struct SpeakerOption {
  bool present = false;
  std::optional<uint32_t> count;
  friend bool operator==(const SpeakerOption&, const SpeakerOption&) = default;
};

// The commands, in grammar order; the number is the index used everywhere.
enum class CommandKind : uint8_t {
  Batch = 0,
  Kb = 1,
  Library = 2,
  Item = 3,
  Import = 4,
  Tools = 5,
  Recipe = 6,
  Engine = 7,
  Cite = 8,
  Config = 9,
  Prefs = 10,
  Backup = 11,
  Auth = 12,
  Completion = 13,
  Licenses = 14,
  Doctor = 15,
  Schema = 16,
  Siterule = 17,
  Log = 18,
  Upgrade = 19,
  Postprocess = 20,
  Serve = 21,
  InternalUpdateWorker = 22,
  InternalXlsRender = 23,
  Classify = 24,
  RenderPages = 25,
  Tasks = 26,
  Jobs = 27,
  Clip = 28,
};
inline constexpr int kCommandCount = 29;
// The command word ("render-pages", "__internal-xls-render").
std::string_view command_name(CommandKind k);
std::optional<CommandKind> command_from_name(std::string_view word);
// The visible command a mistyped word most likely meant (at most two
// letters off, a swap of neighbours counting as one), or none.
std::optional<std::string_view> command_close_to(std::string_view word);
// The same nearness among the given names.
std::optional<std::string_view> word_close_to(std::string_view word,
                                              const std::vector<std::string_view>& names);

// The parsed arguments of one command below the top level, read by id.
// Every command module reads its own options from here; the values are the
// texts as given (already checked by the grammar), defaults filled in.
struct CommandArgs {
  // Subcommand words below the command, outermost first ({"saved-search","list"}).
  std::vector<std::string> path;
  // Argument id -> values; a switch holds one "true" per use.
  std::map<std::string, std::vector<std::string>> values;
  // Ids whose values came from the command line (not from a default).
  std::set<std::string> given;

  bool has(const std::string& id) const { return given.count(id) != 0; }
  bool flag(const std::string& id) const;
  std::optional<std::string> get(const std::string& id) const;
  std::vector<std::string> all(const std::string& id) const;
  std::string sub() const { return path.empty() ? std::string() : path.front(); }
};

// The options of `batch` that it accepts again after its name.
struct Batch {
  std::vector<std::string> inputs;
  bool recursive = false;
  std::optional<uint64_t> max_depth;
  uint64_t workers = 0;  // 0 = automatic
  std::optional<std::string> output;
  OcrMode ocr = OcrMode::Default;
  EngineChoice engine = EngineChoice::None;
  std::optional<std::string> ocr_model;
  std::optional<uint32_t> ocr_dpi;
  bool ocr_long_doc = false;
  std::optional<std::string> pages;
  std::optional<std::string> hotwords;
  std::optional<TimestampMode> timestamps;
  bool punctuate = false;
  std::optional<std::string> asr_model;
  std::optional<std::string> language;
  bool json = false;
  ProgressMode progress = ProgressMode::None;
  bool beside = false;
  bool fresh = false;
  std::optional<uint64_t> timeout;  // seconds; 0 = no limit
  std::optional<uint32_t> retry;
  bool images = false;
  std::optional<std::string> into;
  SpeakerOption speaker;
  std::optional<std::string> from_list;
  std::optional<std::string> expand;
  bool list_only = false;
  uint64_t expand_max = 50;       // books read from a list page at most
  uint64_t download_workers = 0;  // 0 = 16
  // `--translate[=lang]`: absent, or present with an optional language.
  std::optional<std::optional<std::string>> translate;
  bool improve = false;
  std::optional<std::string> prompt;
  bool yes = false;
};

struct CliCommand {
  CommandKind kind = CommandKind::Batch;
  CommandArgs args;            // every command
  std::optional<Batch> batch;  // kind == Batch
};

// The parsed command line.
struct Cli {
  std::vector<std::string> inputs;
  OcrMode ocr = OcrMode::Default;
  std::optional<std::string> pages;
  SpeakerOption speaker;
  std::optional<std::string> hotwords;
  std::optional<TimestampMode> timestamps;
  bool punctuate = false;
  std::optional<std::string> language;
  std::optional<std::string> asr_model;
  EngineChoice engine = EngineChoice::None;
  bool fresh = false;
  std::optional<std::string> ocr_model;
  std::optional<uint32_t> ocr_dpi;
  bool ocr_long_doc = false;
  bool recursive = false;
  std::optional<uint64_t> max_depth;
  std::optional<std::string> output;
  bool beside = false;
  std::optional<std::string> into;
  std::optional<std::string> expect_library;
  std::optional<std::string> retry_entry;
  bool json = false;
  ProgressMode progress = ProgressMode::None;
  uint64_t workers = 0;  // 0 = automatic
  bool yes = false;
  PaidMode paid = PaidMode::Ask;
  bool no_sync = false;
  std::optional<uint64_t> timeout;  // whole seconds; 0 = no limit
  bool stop_on_block = false;
  bool list_only = false;
  std::optional<std::string> select;
  bool refresh = false;
  bool suppress_images = false;
  bool estimate = false;
  std::vector<std::string> expect_quote;
  bool background = false;
  // Set by the batch merge: retries per input and the per-page time limit.
  uint32_t retry = 1;
  bool per_page_timeout = false;

  // Top-level argument ids whose values came from the command line.
  std::set<std::string> given;
  // The values of every top-level argument by id (as CommandArgs does).
  CommandArgs top;
  // None = the default convert command.
  std::optional<CliCommand> command;
  // `--json` given anywhere (top level or on any subcommand).
  bool json_anywhere = false;
};

// What parsing gives: the record, or an exit with its text. Help and version
// exit 0 with their text on `out`; any other parse error exits 2 with the
// parser's usage error on `err`.
struct ParseOutcome {
  std::optional<Cli> cli;
  int exit_code = 0;
  std::string out;
  std::string err;
};

// `args` holds the program name followed by the arguments.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

// The whole grammar, built fresh on each call (the "varo" definition).
grammar::CommandSpec cli_command();

// The grammar as a parse of these words sees it: the top-level commands no word names keep their names
// and descriptions, without their arguments and subcommands (far less to build at every start).
grammar::CommandSpec cli_command_for(const std::vector<std::string>& words);

// Whether standard input is an interactive console.
bool stdin_is_terminal();

// The program version text.
std::string_view program_version();

}  // namespace varo::cli
