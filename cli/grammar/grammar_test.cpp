/*
 * Drives the command-line grammar from argument words to result and checks what comes back: an
 * exit code, text for standard output or error, and a parsed record when there is something to
 * run. Most tests go through one helper that adds the program name and calls the parser; others
 * walk the command tree directly to compare help texts, completion scripts and the reduced grammar
 * built for a given set of words. Expected messages are matched literally in Chinese, so rewording
 * a help or error text means changing it here too. The tests share no fixture; the one piece of
 * outside state touched is an environment variable, which is set and cleared within a single test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "cli/grammar/arg_tree.h"
#include "cli/grammar/cli.h"
#include "cli/grammar/completion.h"
#include "cli/grammar/help.h"

namespace varo::cli {
namespace {

// Puts the program name in front, since the parser expects the full argument vector: {"--help"} is
// parsed as {"varo", "--help"}. The list is taken by value, so the caller's case table stays
// unchanged and can still be used in failure messages.
ParseOutcome grammar_parse(std::vector<std::string> args) {
  args.insert(args.begin(), "varo");
  return parse_command_line(args);
}

TEST(GrammarTest, CommandsAreInGrammarOrderAndHiddenOnesHidden) {
  auto root = cli_command();
  // Fatal on purpose: the loop below indexes subcommands up to kCommandCount and would run past
  // the end of a shorter list.
  ASSERT_EQ(root.subcommands.size(), static_cast<size_t>(kCommandCount));
  // Ties each enum value to its position in the tree: the subcommand at index i must carry the
  // name of the CommandKind with value i. A new command has to be inserted at the same place in
  // both.
  for (int i = 0; i < kCommandCount; ++i)
    EXPECT_EQ(root.subcommands[i].name, command_name(static_cast<CommandKind>(i))) << i;
  // Collected in a set so that the comparison doesn't depend on where the hidden commands stand in
  // the tree. Hiding or showing a command means editing this list.
  std::set<std::string> hidden;
  for (const auto& s : root.subcommands)
    if (s.hidden) hidden.insert(s.name);
  EXPECT_EQ(hidden, (std::set<std::string>{"__internal-update-worker", "__internal-xls-render", "classify",
                                           "clip", "doctor", "postprocess", "render-pages"}));
}

TEST(GrammarTest, MistypedCommandWordsFindTheirCommand) {
  // nullopt means that no guess is made. Being hidden does not by itself rule a command out:
  // "doctr" still leads to the hidden doctor, while a near miss of an "__internal" name leads
  // nowhere. Ordinary words and file names must stay free, or an input such as report.docx would
  // be mistaken for a mistyped command.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"libary", "library"},
      {"libray", "library"},
      {"doctr", "doctor"},
      {"bach", "batch"},
      {"upgarde", "upgrade"},
      {"paper", std::nullopt},
      {"report.docx", std::nullopt},
      {"kb", std::nullopt},  // too short to guess
      {"__internal-xls-rendr", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(command_close_to(word), want) << word;
}

TEST(GrammarTest, HelpListsVisibleCommandsAndExitsZero) {
  auto r = grammar_parse({"--help"});
  // Help succeeds with exit code 0 yet leaves no record, so a caller has to look at cli, not at
  // the exit code, to know whether there is anything to run.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.cli);
  // The two spaces before and the one after pin the name to a row of the command list; a bare
  // search for "kb" or "tools" could be met by other text.
  for (const char* c : {"batch", "kb", "library", "tools", "serve", "jobs", "siterule", "completion"})
    EXPECT_NE(r.out.find(std::string("  ") + c + " "), std::string::npos) << c;
  EXPECT_EQ(r.out.find("__internal"), std::string::npos);
  EXPECT_EQ(r.out.find("render-pages"), std::string::npos);
  // Searched as list rows, unlike the two names above, because short words such as "clip" may turn
  // up elsewhere in the help without the command being listed.
  for (const char* c : {"  clip ", "  doctor ", "  postprocess "})
    EXPECT_EQ(r.out.find(c), std::string::npos) << c;
  EXPECT_NE(r.out.find("批量转换"), std::string::npos);
  EXPECT_NE(r.out.find("转换选项:"), std::string::npos);
  // Hidden options stay out of the help.
  EXPECT_EQ(r.out.find("--expect-quote"), std::string::npos);
}

TEST(GrammarTest, SubcommandHelpShowsItsOwnOptions) {
  auto r = grammar_parse({"serve", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("--port <PORT>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[默认：3002]"), std::string::npos);
}

// What the checks require, the help shows as required.
TEST(GrammarTest, HelpShowsConditionallyRequiredWordsAsRequired) {
  // The usage line shows both words as required although --detect lifts the need for them; the
  // exception is told in the argument's own description instead.
  auto h = grammar_parse({"import", "zotero", "--help"});
  EXPECT_NE(h.out.find("用法: varo import zotero [选项] <DATA_DIR> <DIR>\n"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("Zotero 数据目录（给了 --detect 时可以不写）"), std::string::npos) << h.out;
  // A single word fills DATA_DIR, the first place, so the one reported missing is DIR.
  auto missing = grammar_parse({"import", "zotero", "~/Zotero"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("<DIR> 是必填的"), std::string::npos) << missing.err;
  EXPECT_TRUE(grammar_parse({"import", "zotero", "--detect"}).cli);
}

TEST(GrammarTest, VersionPrintsAndExitsZero) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = grammar_parse({flag});
    EXPECT_EQ(r.exit_code, 0);
    // Compared whole, not searched: the output is this one line and nothing else.
    EXPECT_EQ(r.out, "varo " + std::string(program_version()) + "\n");
  }
}

// One rejected command line. The needle is text the error must contain; left empty, only the
// checks common to every case apply.
struct ErrorCase {
  std::vector<std::string> args;
  std::string needle;
};

TEST(GrammarTest, ParseErrorsExitTwoWithUsage) {
  // Covers values outside a fixed set of words, numbers that are malformed or out of range (70000
  // is above 65535, the highest port), missing words, options that don't go together, and unknown
  // options. "import zotero --detect" parses by itself, so in that case it is the added --dry-run
  // that causes the refusal.
  const std::vector<ErrorCase> cases = {
      {{"--no-such-option"}, "--no-such-option"},
      {{"--ocr=sometimes", "a.pdf"}, "sometimes"},
      {{"--engine", "gpu", "a.pdf"}, "gpu"},
      {{"--workers", "-3", "a.pdf"}, ""},
      {{"render-pages", "a.pdf", "--dpi", "500", "-o", "out"}, "500"},
      {{"render-pages", "a.pdf"}, "--output"},
      // A missing word is named as the usage line names it, in the user's language.
      {{"library", "list"}, "缺少必填参数 <DIR>"},
      {{"item", "show"}, "缺少必填参数 <PATH>"},
      {{"render-pages", "a.pdf", "--sizes", "--pages", "1"}, "--pages"},
      {{"serve", "--port", "70000"}, "70000"},
      {{"jobs"}, ""},
      {{"completion", "tcsh"}, "tcsh"},
      {{"batch", "--speaker=0", "a.mp3"}, "--speaker"},
      {{"batch", "--expand", "u", "--expand-max", "five"}, "--expand-max"},
      {{"import", "zotero", "--detect", "--dry-run"}, ""},
      // No result is a stream: "-" is refused, not written as a file of that name.
      {{"a.csv", "-o", "-"}, "-o - 不能写到标准输出"},
      {{"tools", "md2html", "a.md", "--output", "-"}, "-o - 不能写到标准输出"},
      {{"batch", "a.csv", "-o", "-"}, "-o - 不能写到标准输出"},
      // The tools take only inputs among their further words.
      {{"tools", "lint", "--bogus-opt", "a.md"}, "--bogus-opt"},
      {{"tools", "md2pdf", "--bogus-opt"}, "--bogus-opt"},
      {{"tools", "md2html", "a.md", "b.md", "-Z"}, "-Z"},
  };
  for (const auto& c : cases) {
    auto r = grammar_parse(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args[0];
    EXPECT_FALSE(r.cli) << c.args[0];
    // rfind with start 0 can match only at the very beginning, which makes this a prefix test.
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("用法: varo"), std::string::npos) << r.err;
    if (!c.needle.empty()) {
      EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
    }
  }
}

// A word where only a subcommand fits is named, with the nearest subcommand or the list of them.
TEST(GrammarTest, UnknownSubcommandNamesTheWordAndTheNearestOne) {
  // Each needle must appear in the error text, in whatever order.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> needles;
  };
  // The third case has an option between the family and the bad word, which must not keep the word
  // from being recognized. "search" shares an ending with saved-search and is led there, while
  // "zzzzzz" resembles nothing and gets the list of subcommands.
  const Case cases[] = {
      {{"item", "shw"}, {"不认识的子命令「shw」", "最接近的是：varo item show"}},
      {{"tools", "md2pfd", "a.md"}, {"不认识的子命令「md2pfd」", "最接近的是：varo tools md2pdf"}},
      {{"library", "--json", "lsit"}, {"不认识的子命令「lsit」", "最接近的是：varo library list"}},
      {{"library", "search"}, {"不认识的子命令「search」", "最接近的是：varo library saved-search"}},
      {{"library", "zzzzzz"}, {"不认识的子命令「zzzzzz」", "varo library 的子命令有：", "list"}},
  };
  for (const auto& c : cases) {
    auto r = grammar_parse(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args[1];
    // A wrong word and a missing word are separate errors; the message for the missing one must
    // not show up when a word was given.
    EXPECT_EQ(r.err.find("缺少子命令"), std::string::npos) << r.err;
    for (const auto& n : c.needles) EXPECT_NE(r.err.find(n), std::string::npos) << n << "\n" << r.err;
  }
  // A family given without any word still asks for one.
  EXPECT_NE(grammar_parse({"item"}).err.find("缺少子命令"), std::string::npos);
}

// Only the commands on the scanned path get a parser; a word that names another command (here as an
// option's value or an input) must still parse as the whole grammar would.
TEST(GrammarTest, WordsNamingOtherCommandsParseAsWithTheWholeGrammar) {
  // "kb" is the value of --into here, so no command is chosen and a.pdf is a plain top-level
  // input.
  auto r = grammar_parse({"--into", "kb", "a.pdf"});
  ASSERT_TRUE(r.cli) << r.err;
  EXPECT_FALSE(r.cli->command);
  EXPECT_EQ(r.cli->into, "kb");
  EXPECT_EQ(r.cli->inputs, (std::vector<std::string>{"a.pdf"}));

  // Once batch is chosen, later words are its inputs even when they spell a command or a
  // subcommand of one.
  auto b = grammar_parse({"batch", "kb", "import"});
  ASSERT_TRUE(b.cli) << b.err;
  ASSERT_TRUE(b.cli->command && b.cli->command->batch);
  EXPECT_EQ(b.cli->command->batch->inputs, (std::vector<std::string>{"kb", "import"}));

  // The usage line must be that of kb, not of the root, which shows that the error was raised
  // inside the kb command's own parser.
  auto e = grammar_parse({"kb", "no-such-kb-command"});
  EXPECT_EQ(e.exit_code, 2);
  EXPECT_NE(e.err.find("用法: varo kb"), std::string::npos) << e.err;
}

TEST(GrammarTest, OcrTakesItsValueOnlyAfterEquals) {
  struct Case {
    std::vector<std::string> args;
    OcrMode mode;
    std::vector<std::string> inputs;
  };
  // Without the option the mode is Default, and "auto" spells the same mode. The bare option means
  // Force, and a word after it, even a valid mode such as "smart", becomes an input. The short
  // form follows the same rule: -q is Force, -q=off is Off.
  const std::vector<Case> cases = {
      {{"a.pdf"}, OcrMode::Default, {"a.pdf"}},
      {{"--ocr", "smart", "a.pdf"}, OcrMode::Force, {"smart", "a.pdf"}},
      {{"-q", "a.pdf"}, OcrMode::Force, {"a.pdf"}},
      {{"--ocr=smart", "a.pdf"}, OcrMode::Smart, {"a.pdf"}},
      {{"--ocr=auto", "a.pdf"}, OcrMode::Default, {"a.pdf"}},
      {{"-q=off", "a.pdf"}, OcrMode::Off, {"a.pdf"}},
      {{"a.pdf", "--ocr"}, OcrMode::Force, {"a.pdf"}},
  };
  for (const auto& c : cases) {
    auto r = grammar_parse(c.args);
    ASSERT_TRUE(r.cli) << r.err;
    EXPECT_EQ(r.cli->ocr, c.mode) << c.args[0];
    EXPECT_EQ(r.cli->inputs, c.inputs) << c.args[0];
    EXPECT_FALSE(r.cli->command);
  }
}

TEST(GrammarTest, OptionalValuesComeOnlyWithEquals) {
  // The "3" is not taken as the count: the option is present without a number, and "3" joins the
  // inputs. Readers must therefore tell "not given" (present is false) from "given without a
  // count".
  auto r = grammar_parse({"--speaker", "3", "a.mp3"});
  ASSERT_TRUE(r.cli) << r.err;
  EXPECT_TRUE(r.cli->speaker.present);
  EXPECT_FALSE(r.cli->speaker.count);
  EXPECT_EQ(r.cli->inputs, (std::vector<std::string>{"3", "a.mp3"}));

  r = grammar_parse({"--speaker=3", "a.mp3"});
  ASSERT_TRUE(r.cli) << r.err;
  EXPECT_EQ(r.cli->speaker.count, 3u);

  r = grammar_parse({"batch", "--translate", "a.md"});
  ASSERT_TRUE(r.cli) << r.err;
  // translate is an optional inside an optional. The outer one says whether the option was given,
  // the inner one holds its value: --translate sets the outer and leaves the inner empty,
  // --translate=en sets both. The outer is asserted first because the next line dereferences it.
  ASSERT_TRUE(r.cli->command->batch->translate);
  EXPECT_FALSE(*r.cli->command->batch->translate);
  EXPECT_EQ(r.cli->command->batch->inputs, (std::vector<std::string>{"a.md"}));

  r = grammar_parse({"batch", "--translate=en", "a.md"});
  ASSERT_TRUE(r.cli) << r.err;
  EXPECT_EQ(*r.cli->command->batch->translate, std::optional<std::string>("en"));
}

TEST(GrammarTest, TopLevelOptionsReachTheRecord) {
  // --jobs fills the workers field, and the values of --expect-quote contain "=" themselves, so
  // they must not be cut there as an option's own value would be.
  auto r =
      grammar_parse({"-o", "out", "--jobs", "3", "--engine", "cloud", "--paid=skip", "--expect-quote",
                     "a.pdf=v1:3:x", "--expect-quote", "b=t1:1", "--timeout", "90", "-y", "--json", "a.pdf"});
  ASSERT_TRUE(r.cli) << r.err;
  const Cli& c = *r.cli;
  EXPECT_EQ(c.output, "out");
  EXPECT_EQ(c.workers, 3u);
  EXPECT_EQ(c.engine, EngineChoice::Cloud);
  EXPECT_EQ(c.paid, PaidMode::Skip);
  // A repeated option adds to the list instead of replacing the earlier value.
  EXPECT_EQ(c.expect_quote.size(), 2u);
  EXPECT_EQ(c.timeout, 90u);
  EXPECT_TRUE(c.yes);
  EXPECT_TRUE(c.json);
  // given holds the ids of options that were typed. It is the way to tell a default from a choice:
  // ocr has a value even when left out, but does not appear here.
  EXPECT_TRUE(c.given.count("output"));
  EXPECT_FALSE(c.given.count("paid") == 0);
  EXPECT_FALSE(c.given.count("ocr"));
}

TEST(GrammarTest, BatchKeepsItsOwnOptionsAndGlobalsFlowUp) {
  // Mixes options before and after the command word: --into stands before batch, -y after it, and
  // both must end up in the top-level record, while -o and --json after batch belong to the batch.
  auto r = grammar_parse(
      {"--into", "资料", "batch", "a.csv", "b.csv", "-o", "out", "--json", "--retry", "3", "-y"});
  ASSERT_TRUE(r.cli) << r.err;
  const Cli& c = *r.cli;
  ASSERT_TRUE(c.command);
  EXPECT_EQ(c.command->kind, CommandKind::Batch);
  const Batch& b = *c.command->batch;
  EXPECT_EQ(b.inputs, (std::vector<std::string>{"a.csv", "b.csv"}));
  EXPECT_EQ(b.output, "out");
  EXPECT_TRUE(b.json);
  EXPECT_EQ(b.retry, 3u);
  EXPECT_FALSE(c.json);  // the batch's own --json
  // Set when --json was given at either level, for code that needs to know before it looks at the
  // command.
  EXPECT_TRUE(c.json_anywhere);
  EXPECT_TRUE(c.yes);  // global, given after the command
  EXPECT_EQ(c.into, "资料");
}

TEST(GrammarTest, ListExpansionCountIsABatchOption) {
  // A leading plus sign is accepted in a number, so "+7" reads as 7.
  auto given = grammar_parse({"batch", "--expand", "u", "--expand-max", "+7"});
  ASSERT_TRUE(given.cli) << given.err;
  EXPECT_EQ(given.cli->command->batch->expand_max, 7u);
  auto left_out = grammar_parse({"batch", "--expand", "u"});
  ASSERT_TRUE(left_out.cli) << left_out.err;
  EXPECT_EQ(left_out.cli->command->batch->expand_max, 50u);
}

TEST(GrammarTest, FamiliesKeepTheirSubcommandAndUnlistedWords) {
  auto r = grammar_parse({"tools", "translate", "doc.md", "--target", "en", "--json"});
  ASSERT_TRUE(r.cli) << r.err;
  ASSERT_TRUE(r.cli->command);
  EXPECT_EQ(r.cli->command->kind, CommandKind::Tools);
  // path holds the words below the family, without "tools" itself, which is already expressed by
  // kind. Values are then looked up by option id, without dashes.
  EXPECT_EQ(r.cli->command->args.path, (std::vector<std::string>{"translate"}));
  EXPECT_TRUE(r.cli->command->args.flag("json"));
  EXPECT_EQ(r.cli->command->args.get("target"), "en");
  EXPECT_EQ(r.cli->command->args.all("inputs"), (std::vector<std::string>{"doc.md"}));
  r = grammar_parse({"tools", "translate", "doc.md", "--glossary", "g.csv"});
  ASSERT_TRUE(r.cli) << r.err;
  // With --target left out, get returns the default of the grammar, so a caller needs no fallback
  // of its own.
  EXPECT_EQ(r.cli->command->args.get("target"), "中文");
  EXPECT_EQ(r.cli->command->args.get("glossary"), "g.csv");
  // A tool that takes only inputs among its further words refuses an option it does not know.
  r = grammar_parse({"tools", "screenshot", "doc.md", "--glossary", "g.csv"});
  EXPECT_FALSE(r.cli);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--glossary"), std::string::npos) << r.err;
  r = grammar_parse({"tools", "md2html", "a.md", "b.md"});
  ASSERT_TRUE(r.cli) << r.err;
  EXPECT_EQ(r.cli->command->args.all("inputs"), (std::vector<std::string>{"a.md", "b.md"}));
  // Each --delete takes exactly one word and may be repeated; doc.md therefore remains the sole
  // input instead of being joined by "a" and "b".
  r = grammar_parse({"tools", "hotwords", "doc.md", "--delete", "a", "--delete", "b", "--library", "项目"});
  ASSERT_TRUE(r.cli) << r.err;
  EXPECT_EQ(r.cli->command->args.all("inputs"), (std::vector<std::string>{"doc.md"}));
  EXPECT_EQ(r.cli->command->args.all("delete"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.cli->command->args.get("library"), "项目");
  EXPECT_EQ(r.cli->command->args.get("limit"), "200");

  r = grammar_parse({"library", "saved-search", "list", "lib", "--json"});
  ASSERT_TRUE(r.cli) << r.err;
  // A nested subcommand adds one entry per level; the operand "lib" is not part of the path.
  EXPECT_EQ(r.cli->command->args.path, (std::vector<std::string>{"saved-search", "list"}));

  r = grammar_parse({"serve"});
  ASSERT_TRUE(r.cli) << r.err;
  // get answers with the default while has stays false, since nobody typed the option. Code that
  // treats an explicit port differently must ask has.
  EXPECT_EQ(r.cli->command->args.get("port"), "3002");
  EXPECT_FALSE(r.cli->command->args.has("port"));

  r = grammar_parse({"jobs", "resume", "r123", "--yes"});
  ASSERT_TRUE(r.cli) << r.err;
  EXPECT_EQ(r.cli->command->args.get("id"), "r123");
  EXPECT_TRUE(r.cli->command->args.flag("yes"));
}

TEST(GrammarTest, SharedOptionGroupsAndFamilyValues) {
  struct Case {
    std::vector<std::string> args;
    std::string id;
    std::vector<std::string> values;
  };
  // Values are kept as strings, defaults included: without --jobs, workers reads "0". "pdf,image"
  // and a repeated --type give the same list, and --font-path is split at ";", so "a;b" followed
  // by "c" yields three folders. Letter case is kept as typed, as "PDF" shows.
  const std::vector<Case> cases = {
      {{"tools", "inspect", "d", "--type", "pdf,image"}, "type", {"pdf", "image"}},
      {{"tools", "compress", "d", "--type", "pdf", "--type", "image"}, "type", {"pdf", "image"}},
      {{"tools", "compress", "d", "--type", "PDF"}, "type", {"PDF"}},
      {{"tools", "inspect", "d", "--jobs", "3"}, "workers", {"3"}},
      {{"tools", "inspect", "d"}, "workers", {"0"}},
      {{"tools", "inspect", "d"}, "min_size", {"0"}},
      {{"tools", "md2pdf", "a.md", "--font-path", "a;b", "--font-path", "c"}, "font_path", {"a", "b", "c"}},
      {{"tools", "split", "a.md"}, "by", {"heading"}},
      {{"tools", "split", "a.md", "--by", "pagebreak"}, "by", {"pagebreak"}},
      {{"backup", "auto", "on"}, "value", {"on"}},
      {{"kb", "search", "x", "--layer", "cards"}, "layer", {"cards"}},
      {{"kb", "search", "x"}, "limit", {"8"}},
      {{"recipe", "run", "-f", "r.yaml"}, "recipe_file", {"r.yaml"}},
      {{"prefs", "words", "list", "t"}, "limit", {"100"}},
  };
  for (const auto& c : cases) {
    auto r = grammar_parse(c.args);
    ASSERT_TRUE(r.cli) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.cli->command->args.all(c.id), c.values) << c.args[1] << " " << c.id;
  }
  // The environment supplies font folders only when the option is absent.
  setenv("TYPST_FONT_PATHS", "x;y", 1);
  // The variable is split like the option's value, so "x;y" gives two folders.
  EXPECT_EQ(grammar_parse({"tools", "fonts"}).cli->command->args.all("font_path"),
            (std::vector<std::string>{"x", "y"}));
  // The option replaces the variable's folders; the two lists are not joined.
  EXPECT_EQ(grammar_parse({"tools", "fonts", "--font-path", "z"}).cli->command->args.all("font_path"),
            (std::vector<std::string>{"z"}));
  // The environment belongs to the whole process, so a value left behind would reach parses in
  // later tests.
  unsetenv("TYPST_FONT_PATHS");

  // The message lists the accepted words and repeats the one passed in, so the user can see what
  // was misread.
  auto bad = grammar_parse({"kb", "search", "x", "--layer", "pages"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("--layer 仅支持 all / item / card / chapter，单复数都行（传入：pages）"),
            std::string::npos)
      << bad.err;
  EXPECT_EQ(grammar_parse({"backup", "auto", "maybe"}).exit_code, 2);
  EXPECT_EQ(grammar_parse({"backup", "restore"}).exit_code, 2);
  EXPECT_EQ(grammar_parse({"recipe", "run"}).exit_code, 2);
  EXPECT_EQ(grammar_parse({"tools", "compress", "d", "--quality", "101"}).exit_code, 2);
  auto help = grammar_parse({"backup", "--help"});
  EXPECT_NE(help.out.find("现在备份一次"), std::string::npos);
  auto run_help = grammar_parse({"backup", "run", "--help"});
  // The help of "backup run" must not mention --auto.
  EXPECT_EQ(run_help.out.find("--auto"), std::string::npos);
}

TEST(GrammarTest, OcrModeWordsAndAliases) {
  EXPECT_EQ(ocr_mode_from_word("auto"), OcrMode::Default);
  EXPECT_EQ(ocr_mode_from_word("force"), OcrMode::Force);
  // Mode words are matched by exact case; an unknown word gives an empty result, not Default.
  EXPECT_FALSE(ocr_mode_from_word("Force"));
  EXPECT_EQ(split_mode_value(SplitMode::PageBreak).word, "pagebreak");
  auto r = grammar_parse({"--help"});
  // Searches the whole root help for these four letters, so even a word such as "automatic" added
  // to a visible description would fail here.
  EXPECT_EQ(r.out.find("auto"), std::string::npos);
}

TEST(GrammarTest, VisibleTreeDropsHiddenPartsAndKeepsOrder) {
  auto root = cli_command();
  // The result is a tree of its own: root is still read below for its version, which must carry
  // over unchanged.
  auto v = grammar::visible_tree(root);
  EXPECT_EQ(v.name, "varo");
  EXPECT_EQ(v.version, root.version);
  EXPECT_EQ(v.subcommands.front().name, "batch");
  for (const auto& s : v.subcommands) EXPECT_FALSE(s.hidden) << s.name;
  // Hidden options are dropped as well as hidden commands. Lookup is by id, with an underscore
  // where the typed option has a dash.
  EXPECT_EQ(v.find_arg("expect_quote"), nullptr);
  EXPECT_NE(v.find_arg("output"), nullptr);
}

}  // namespace
}  // namespace varo::cli

namespace varo::cli {
namespace {

TEST(CompletionTest, ScriptsCoverVisibleCommandsOnly) {
  auto root = cli_command();
  // Each shell gets its own script from the same tree, so a name hidden in the grammar must be
  // missing from all five.
  for (const char* shell : {"bash", "zsh", "fish", "elvish", "powershell"}) {
    auto s = completion_script(shell, root);
    ASSERT_TRUE(s) << shell;
    EXPECT_NE(s->find("batch"), std::string::npos) << shell;
    // fish declares long options with "-l name" and no dashes, so searching it for "--output"
    // would test the wrong form.
    EXPECT_NE(s->find(std::string(shell) == "fish" ? "-l output" : "--output"), std::string::npos) << shell;
    for (const char* hidden : {"render-pages", "classify", "__internal", "expect-quote", "no-sync"})
      EXPECT_EQ(s->find(hidden), std::string::npos) << shell << " " << hidden;
    EXPECT_EQ(s->find("废纸篓"), std::string::npos);
  }
  // zsh's completion system reads the #compdef tag from the first line of the file, so nothing may
  // come before it.
  EXPECT_EQ(completion_script("zsh", root)->rfind("#compdef varo\n", 0), 0u);
  EXPECT_NE(completion_script("zsh", root)->find("_varo \"$@\"\n"), std::string::npos);
  EXPECT_NE(completion_script("bash", root)->find("varo__tools)"), std::string::npos);
  EXPECT_NE(completion_script("fish", root)->find("complete -c varo"), std::string::npos);
  // An unknown shell gives no script at all, not one for some default shell.
  EXPECT_FALSE(completion_script("tcsh", root));
}

// The retry option's help is the promise made to the user about what is
// repeated and how long a lane waits.
TEST(GrammarTest, RetryHelpStatesWhatIsRepeated) {
  auto root = cli_command();
  const auto* batch = root.find_subcommand("batch");
  ASSERT_NE(batch, nullptr);
  const grammar::ArgSpec* retry = nullptr;
  // The pointer refers into batch's argument list, and so into root, which has to outlive it.
  for (const auto& a : batch->args)
    if (a.id == "retry") retry = &a;
  ASSERT_NE(retry, nullptr);
  // Compared in full, so a change to the default count, the waiting time or the kinds of failure
  // retried has to be made in the help text and here together.
  EXPECT_EQ(retry->help,
            "失败后最多再试几次（默认 1，0 = "
            "不再试）；只再试网络断、限流、连不上网站，以及网页、云端识别、云端录音的单篇超时；"
            "翻译、AI 优化只在确认不会重复扣点数时再试；再试前要等 15 秒到 2 分钟，等的时候这一路并发闲着");
}

// The grammar a parse builds for its words: the commands they name are whole, the others keep only what
// the root's help and a command word need. Every help text must read as from the whole grammar.
size_t arg_count(const grammar::CommandSpec& c) {
  // Counts the command's own arguments, then for each subcommand one for itself plus everything
  // below it. A command with 2 arguments and one subcommand with 3 gives 2 + 1 + 3 = 6.
  size_t n = c.args.size();
  for (const auto& s : c.subcommands) n += 1 + arg_count(s);
  return n;
}

TEST(GrammarTest, GrammarForWordsKeepsNamedCommandsWhole) {
  // The full grammar is the yardstick; each reduced one below is held against it.
  const auto whole = cli_command();
  {
    auto none = cli_command_for({});
    // render_help takes the chain of commands from the root down to the one shown, as pointers, so
    // the trees must stay alive during the call.
    EXPECT_EQ(render_help(none, {&none}), render_help(whole, {&whole}));
    // Fatal because the loop walks both lists with one index.
    ASSERT_EQ(none.subcommands.size(), whole.subcommands.size());
    EXPECT_EQ(none.args.size(), whole.args.size());
    for (size_t i = 0; i < whole.subcommands.size(); ++i) {
      const auto &a = none.subcommands[i], &b = whole.subcommands[i];
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.about, b.about);
      EXPECT_EQ(a.hidden, b.hidden);
      EXPECT_EQ(a.aliases, b.aliases);
      // With no words given, every command is a stub: name, description, hidden flag and aliases,
      // but no arguments or subcommands.
      EXPECT_TRUE(a.args.empty() && a.subcommands.empty()) << a.name;
    }
  }
  for (const auto& b : whole.subcommands) {
    // The name stands right after -o, where a real parse would take it as that option's value. It
    // still has to be built whole: building one command too many costs only time, while leaving
    // out a needed one would break the parse.
    auto some = cli_command_for({"varo", "-o", b.name});
    const auto* a = some.find_subcommand(b.name);
    ASSERT_NE(a, nullptr) << b.name;
    // Comparing the counts also catches a lost hidden argument, which the help comparison below
    // would not show.
    EXPECT_EQ(arg_count(*a), arg_count(b)) << b.name;
    EXPECT_EQ(render_help(*a, {&some, a}), render_help(b, {&whole, &b})) << b.name;
    for (const auto& s : b.subcommands) {
      const auto* sa = a->find_subcommand(s.name);
      ASSERT_NE(sa, nullptr) << b.name << " " << s.name;
      EXPECT_EQ(render_help(*sa, {&some, a, sa}), render_help(s, {&whole, &b, &s}))
          << b.name << " " << s.name;
    }
    // The other commands must remain stubs, otherwise the reduced grammar would save nothing.
    for (const auto& other : some.subcommands) {
      if (other.name != b.name) {
        EXPECT_TRUE(other.args.empty() && other.subcommands.empty()) << other.name;
      }
    }
  }
}

// Parses through the reduced grammar end where the whole grammar would: a command word anywhere, help of a
// nested command, errors and a value that happens to be a command name.
TEST(GrammarTest, ParsesThroughTheReducedGrammar) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::optional<std::string> command;  // the chosen command, if parsed
  };
  // nullopt covers two outcomes: a parse that chose no command, as with "-o library", and one that
  // left no record, as with help, version or an error. The exit code separates errors from the
  // rest.
  const Case cases[] = {
      {{"a.pdf", "-o", "out.md"}, 0, std::nullopt},
      {{"a.pdf", "-o", "library"}, 0, std::nullopt},
      {{"library", "list", "lib"}, 0, "library"},
      {{"--yes", "item", "types"}, 0, "item"},
      {{"library", "list", "--no-such-option"}, 2, std::nullopt},
      {{"library", "--help"}, 0, std::nullopt},
      {{"--version"}, 0, std::nullopt},
      {{"cite", "styles", "--search", "nature"}, 0, "cite"},
  };
  for (const auto& c : cases) {
    auto out = grammar_parse(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(out.exit_code, c.exit_code) << line << out.err;
    if (c.command) {
      ASSERT_TRUE(out.cli && out.cli->command) << line;
      EXPECT_EQ(command_name(out.cli->command->kind), *c.command) << line;
    } else if (out.cli) {
      // Reached only when a record exists but no command was expected; after help, version or an
      // error there is nothing more to compare.
      EXPECT_FALSE(out.cli->command) << line;
    }
  }
  EXPECT_NE(grammar_parse({"library", "--help"}).out.find("list"), std::string::npos);
}

// "--" ends the options wherever it stands; the words after it are taken as they are.
TEST(GrammarTest, DoubleDashEndsTheOptions) {
  using Words = std::vector<std::string>;
  struct Case {
    Words args;
    std::string id;
    Words words;
  };
  // The marker itself is not stored, and where it stands among the operands makes no difference.
  // After it, "show" is a path and not the subcommand of that name, and "--json" is an ordinary
  // word.
  const std::vector<Case> cases = {
      {{"item", "cite", "a", "b"}, "paths", {"a", "b"}},
      {{"item", "cite", "--", "a", "b"}, "paths", {"a", "b"}},
      {{"item", "cite", "a", "--", "b"}, "paths", {"a", "b"}},
      {{"item", "cite", "a", "b", "--"}, "paths", {"a", "b"}},
      {{"item", "cite", "--style", "apa", "--", "a"}, "paths", {"a"}},
      {{"item", "cite", "a", "--", "-b", "--json"}, "paths", {"a", "-b", "--json"}},
      {{"item", "cite", "--", "show"}, "paths", {"show"}},
      {{"item", "show", "--", "a"}, "path", {"a"}},
      {{"item", "show", "--", "-a"}, "path", {"-a"}},
      {{"item", "show", "--json", "--", "--json"}, "path", {"--json"}},
      {{"library", "list", "--", "lib"}, "dir", {"lib"}},
      {{"library", "trash", "lib", "--", "a", "b"}, "docs", {"a", "b"}},
      {{"library", "trash", "lib", "a", "--", "-b"}, "docs", {"a", "-b"}},
      {{"library", "move", "lib", "--to", "x", "--", "a"}, "docs", {"a"}},
      {{"tools", "lint", "--", "-a.md"}, "inputs", {"-a.md"}},
      {{"tools", "lint", "a.md", "--", "b.md"}, "inputs", {"a.md", "b.md"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.args) line += w + " ";
    auto r = grammar_parse(c.args);
    ASSERT_TRUE(r.cli && r.cli->command) << line << r.err;
    const auto& a = r.cli->command->args;
    EXPECT_EQ(a.all(c.id), c.words) << line;
    // Works out the expected flag from the case: --json counts as an option only as the third
    // word, before any "--". In "item cite a -- -b --json" it comes after the marker, so the flag
    // stays off. This reads args[2], so each case needs at least three words.
    EXPECT_EQ(a.flag("json"), c.args[2] == "--json") << line;
  }
  // A word after "--" the command does not take is named as it was given.
  auto extra = grammar_parse({"item", "show", "--", "-a", "-b"});
  // "-a" fills the one path that "item show" takes, which leaves "-b" as the word too many.
  EXPECT_FALSE(extra.cli);
  EXPECT_NE(extra.err.find("not expected: -b"), std::string::npos) << extra.err;
  // Free words keep the "--" in front of them for their readers.
  auto fonts = grammar_parse({"tools", "fonts", "--", "-x", "y"});
  ASSERT_TRUE(fonts.cli) << fonts.err;
  EXPECT_EQ(fonts.cli->command->args.all("filter"), (Words{"-x"}));
  // The first word after the marker fills filter; the rest goes under "__extra" with "--" as its
  // first entry, so code reading that list has to expect the marker there.
  EXPECT_EQ(fonts.cli->command->args.all("__extra"), (Words{"--", "y"}));
}

}  // namespace
}  // namespace varo::cli
