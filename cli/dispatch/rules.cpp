/*
 * Checks parsed command-line options against each other and words the refusals. Most checks return
 * an empty optional to let the run go on, or a Refusal whose form tells how to stop;
 * list_page_input throws instead. merge_batch_options copies what was written after `batch` into
 * the main Cli fields, so the checks that read those fields, such as check_into_rule and
 * check_batch_ai_rules, need it to have run first. The last two functions build hints for removed
 * or mistyped options.
 */
#include "cli/dispatch/rules.h"

#include <array>
#include <sstream>

#include "core/error/error.h"
#include "core/listpage/site.h"
#include "core/run/placement.h"
#include "core/text/utf8.h"

namespace varo::cli {

namespace {

Refusal error_return(std::string m) { return {RefusalForm::ErrorReturn, std::move(m)}; }
Refusal usage(std::string m) { return {RefusalForm::Usage, std::move(m)}; }
Refusal stop(std::string m) { return {RefusalForm::OrderlyStop, std::move(m)}; }

bool is_batch(const Cli& cli) { return cli.command && cli.command->kind == CommandKind::Batch; }

bool batch_from_list(const Cli& cli) {
  return is_batch(cli) && cli.command->batch && cli.command->batch->from_list;
}

}  // namespace

std::string library_folder_normalize(const std::string& into) { return into_folder_normalise(into); }

std::string NotAList::message() const {
  return "--list-only、--select、--refresh 只用于集合页网址（目前认豆瓣豆列 " +
         listpage::list_address_pattern() + "），什么都没做";
}

std::optional<std::string> list_page_input(const Cli& cli) {
  size_t list_pages = 0;
  for (const auto& in : cli.inputs)
    if (is_valid_utf8(in) && listpage::list_page_recognise(in)) ++list_pages;
  // Also refuses two list pages together. Past this line a count of 1 means that the page is the
  // sole input, which makes front() right.
  if (list_pages > 0 && cli.inputs.size() > 1)
    throw Error("集合页网址要单独给（一次一个），不能和别的输入写在一起，什么都没做");
  if (list_pages == 1) return cli.inputs.front();
  // No list page was found, so options that work on one have nothing to act on.
  if (cli.list_only || cli.select || cli.refresh) throw Error::of(NotAList{});
  return std::nullopt;
}

std::optional<Refusal> check_command_rules(const Cli& cli) {
  if (!cli.command) return std::nullopt;
  const auto& cmd = *cli.command;
  // The plain form of batch. `varo --estimate batch --from-list …` is refused below because this
  // is false for it.
  const bool batch_ok = is_batch(cli) && !batch_from_list(cli);
  if (cli.estimate) {
    // Of the tools, these three accept an estimate. Without a subcommand the function has already
    // returned, so the main conversion is not limited here.
    bool tool_ok =
        cmd.kind == CommandKind::Tools &&
        (cmd.args.sub() == "translate" || cmd.args.sub() == "improve" || cmd.args.sub() == "summarize");
    if (!batch_ok && !tool_ok)
      return error_return(
          "--estimate 只用于转换主命令（`varo <输入> --estimate`）、`varo --estimate batch <输入>` 与 `varo "
          "--estimate tools "
          "translate / improve / summarize <文件>`，其他子命令与 `batch --from-list` "
          "不支持估算，已停止、什么都没做");
  }
  if (cli.paid == PaidMode::Skip && !batch_ok)
    return error_return(
        "--paid=skip 只用于转换主命令（`varo <输入> --paid=skip`）与 `varo batch "
        "<输入>`，已停止、什么都没做");
  if (cli.given.count("into") && !batch_ok)
    return error_return(
        "`--into` 写在子命令前面只用于 `varo --into <库内文件夹> batch <输入>`；`library add` "
        "请写在它后面（`varo library "
        "add … --into <库内文件夹>`），`batch --from-list` 不支持");
  return std::nullopt;
}

// Works in two stages: conflicts are looked for with local copies of into and speaker, and cli is
// written to only after the last check. A refusal therefore leaves cli unchanged.
std::optional<Refusal> merge_batch_options(Cli& cli, const IntoNormalizer& normalize) {
  if (!is_batch(cli) || !cli.command->batch) return std::nullopt;
  const Batch& b = *cli.command->batch;

  // R4: two different library folders.
  std::optional<std::string> into = cli.into;
  if (b.into) {
    // A folder that does not normalise is compared as written; R15 refuses it later.
    auto norm = [&](const std::string& t) {
      try {
        return normalize(t);
      } catch (const Error&) {
        return t;
      }
    };
    // Two spellings that normalise to the same folder are no conflict; the one after `batch` is
    // then kept, as written.
    if (cli.into && norm(*cli.into) != norm(*b.into))
      return error_return("`--into` 写了两个不同的库内文件夹，只写一个");
    into = b.into;
  }
  // R5: `--speaker` written differently before and after `batch`.
  SpeakerOption speaker = cli.speaker;
  if (b.speaker.present) {
    // Writing the option on both sides is fine as long as the counts match.
    if (cli.speaker.present && cli.speaker.count != b.speaker.count)
      return error_return("`--speaker` 在 batch 前后各写了一次、写法不同，只写一处；什么都没做");
    speaker = b.speaker;
  }
  // R6: list-page options in front of `batch`.
  if (cli.list_only || cli.select || cli.refresh)
    return error_return(
        "--list-only、--select、--refresh 写在 batch 前面不生效：集合页请写 `varo <集合页网址> --select "
        "…`，或 `varo "
        "batch --expand <集合页网址> --list-only`，什么都没做");

  // From here the values after `batch` replace those in front of it, even where they are unset.
  // The exceptions are beside, fresh and yes, which hold if written on either side, and into and
  // speaker, settled above.
  cli.inputs = b.inputs;
  cli.recursive = b.recursive;
  cli.max_depth = b.max_depth;
  cli.workers = b.workers;
  cli.output = b.output;
  cli.ocr = b.ocr;
  cli.engine = b.engine;
  cli.ocr_model = b.ocr_model;
  cli.ocr_dpi = b.ocr_dpi;
  cli.ocr_long_doc = b.ocr_long_doc;
  cli.pages = b.pages;
  cli.hotwords = b.hotwords;
  cli.timestamps = b.timestamps;
  cli.punctuate = b.punctuate;
  cli.asr_model = b.asr_model;
  cli.language = b.language;
  cli.json = b.json;
  cli.progress = b.progress;
  cli.beside = cli.beside || b.beside;
  cli.fresh = cli.fresh || b.fresh;
  cli.timeout = b.timeout.value_or(60);
  // True when no timeout was written, so the 60 of the line above can be told from a 60 the user
  // asked for.
  cli.per_page_timeout = !b.timeout.has_value();
  cli.retry = b.retry.value_or(1);
  // The sense flips: batch states whether images are wanted, Cli whether they are suppressed.
  cli.suppress_images = !b.images;
  cli.into = into;
  cli.speaker = speaker;
  cli.yes = cli.yes || b.yes;
  return std::nullopt;
}

std::optional<Refusal> check_batch_ai_rules(const Cli& cli) {
  if (!is_batch(cli) || !cli.command->batch) return std::nullopt;
  const Batch& b = *cli.command->batch;
  // Translation wins when both are set: the messages then name `--translate`, and the template
  // that improving demands is not required.
  const bool translate = b.translate.has_value();
  const std::string tool = translate ? "translate" : "improve";
  const std::string flag = translate ? "--translate" : "--improve";
  if (b.prompt && !translate && !b.improve) return usage("`--prompt` 只配 `--translate` 或 `--improve` 用");
  if (!translate && !b.improve) return std::nullopt;
  // Compared as optionals, so a missing prompt is simply unequal.
  if (b.prompt == std::optional<std::string>("list"))
    return usage("batch 不列模板，可选的见 `varo tools " + tool + " --prompt list`");
  if (b.improve && !translate && !b.prompt)
    return usage("AI 优化要用 `--prompt` 选模板，可选的见 `varo tools improve --prompt list`");
  // The first conflict in this order is named; with `--beside` and `--fresh` both set, the message
  // speaks of `--beside`.
  std::optional<std::string> bad;
  if (cli.beside)
    bad = "--beside";
  else if (cli.into)
    bad = "--into";
  else if (cli.fresh)
    bad = "--fresh";
  else if (cli.speaker.present)
    bad = "--speaker";
  if (bad) return usage("`" + *bad + "` 不能与 `" + flag + "` 同用：结果放在原文旁边");
  return std::nullopt;
}

std::optional<Refusal> check_into_rule(Cli& cli, const IntoNormalizer& normalize) {
  if (!cli.into) return std::nullopt;
  if (cli.output || cli.beside)
    return error_return("`--into` 只在进本机库时能用，不能与 `-o` / `--beside` 同用");
  try {
    // Replaces the folder by its normalised form for later readers. If normalising throws, the
    // assignment does not happen and the error's text becomes the refusal.
    cli.into = normalize(*cli.into);
  } catch (const Error& e) {
    return error_return(e.message());
  }
  return std::nullopt;
}

std::optional<Refusal> check_ocr_word_inputs(const std::vector<std::string>& inputs) {
  // Catches `--ocr <word>` written with a space, where the word has become an input. The match is
  // exact, against the word and the aliases of each mode, so a real file of that name can still be
  // given with a path in front, as in ./name.
  for (const auto& in : inputs) {
    for (OcrMode m : ocr_modes()) {
      const auto& v = ocr_mode_value(m);
      std::vector<std::string_view> words = {v.word};
      words.insert(words.end(), v.aliases.begin(), v.aliases.end());
      for (auto w : words) {
        if (in == w) {
          std::string l(w);
          return stop("`--ocr` 带值要用等号：`--ocr=" + l + "`（不能写 `--ocr " + l +
                      "`）。\n                   现在 `" + l +
                      "` 被当成了输入文件，而 `--ocr` 被当成裸用（= force，整份都识别）。");
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<Refusal> check_cloud_only_options(const Cli& cli) {
  if (cli.engine != EngineChoice::Cloud) return std::nullopt;
  // Holds the first local-only option found and its reason, so several at once are reported one
  // per run.
  std::optional<std::pair<std::string, std::string>> hit;
  if (cli.ocr_model)
    hit = {"--ocr-model", "云端识别不接受指定模型"};
  else if (cli.ocr_dpi)
    hit = {"--ocr-dpi", "云端识别的渲染精度由服务端决定"};
  else if (cli.ocr_long_doc)
    hit = {"--ocr-long-doc", "云端识别不支持长文档模式"};
  else if (cli.timestamps == TimestampMode::Word)
    hit = {"--timestamps", "云端转写恒回逐句时间戳，粒度不由命令行决定"};
  else if (cli.punctuate)
    hit = {"--punctuate", "云端转写自带标点"};
  else if (cli.language)
    hit = {"--language", "云端转写自动检测语言"};
  else if (cli.asr_model)
    hit = {"--asr-model", "云端转写不接受指定模型"};
  if (!hit) return std::nullopt;
  return stop("`" + hit->first + "` 只对本地引擎有效：" + hit->second +
              "。\n  去掉 `--engine cloud` 用本地引擎（kestrel）跑，或去掉 `" + hit->first + "`。");
}

std::string removed_option_hint(int entry) {
  // The position in the table is the entry number callers pass, from 0 to 8. Inserting a row in
  // the middle would give later numbers the wrong hint.
  static const std::array<std::pair<const char*, const char*>, 9> table = {{
      {"`-t` / `--translate` 主命令 flag 已删除", "  请改用：varo tools translate <文件.md> --target zh"},
      {"`--fix` 主命令 flag 已删除", "  请改用：varo tools lint <文件.md> --fix"},
      {"`-b` / `--bilingual` 主命令 flag 已删除",
       "  双语对照功能下线；如需翻译请使用：varo tools translate <文件.md> --target zh"},
      {"`--site` 主命令 flag 已删除",
       "  请改用：varo tools download <网址> --site -o ./pdfs/  （当前仅开放 PDF）"},
      {"`-a` / `--assets` 主命令 flag 已删除",
       "  请改用：varo tools download <网址> -o ./pdfs/  （当前仅开放 PDF）"},
      {"`varo translate` 顶层子命令已迁移", "  请改用：varo tools translate <文件.md> --target zh"},
      {"`varo lint` 顶层子命令已迁移", "  请改用：varo tools lint <文件.md> [--check | --fix]"},
      {"`varo hotwords` 顶层子命令已迁移", "  请改用：varo tools hotwords <文件.md>..."},
      {"`varo screenshot` / `ss` 顶层子命令已迁移", "  请改用：varo tools screenshot <网址>"},
  }};
  // Tested before the cast to size_t, where a negative number would turn into a huge index. An
  // unknown entry gives an empty string.
  if (entry < 0 || entry >= static_cast<int>(table.size())) return {};
  const auto& [head, advice] = table[static_cast<size_t>(entry)];
  return std::string(head) + "\n\n" + advice + "\n\n  查看全部 .md 工具：varo tools list";
}

// name comes without its dash: "ocr" is shown as `-ocr` and suggested as `--ocr`. The `-o cr`
// example in the text is fixed, whatever the name.
std::string single_dash_hint(const std::string& name) {
  return "参数 `-" + name +
         "`（单破折号）会被当成「短选项 + 值」或触发难懂的短选项错误——例如 `-ocr` 会被解析成 `-o cr`（用 -o "
         "指定输出到名为 cr 的文件），几乎肯定不是你想要的。\n\n  你可能想用：--" +
         name + "\n\n  提示：长选项要用**双**破折号 `--" + name +
         "`；单破折号只用于单字母短选项（如 -o / -q / -w）。";
}

}  // namespace varo::cli
