#include "cli/dispatch/rules.h"

#include <gtest/gtest.h>

#include "cli/dispatch/quotes.h"
#include "core/error/error.h"

namespace varo::cli {
namespace {

Cli rules_parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "varo");
  auto r = parse_command_line(args);
  EXPECT_TRUE(r.cli) << r.err;
  return r.cli ? *r.cli : Cli{};
}

struct RuleCase {
  std::vector<std::string> args;
  std::optional<std::string> refusal;  // start of the message; none = allowed
};

TEST(RulesTest, CommandRulesR1ToR3) {
  const std::vector<RuleCase> cases = {
      {{"--estimate", "batch", "a.pdf"}, std::nullopt},
      {{"--estimate", "batch", "--from-list", "l.txt"}, "--estimate 只用于转换主命令"},
      {{"--estimate", "tools", "summarize", "a.md"}, std::nullopt},
      {{"--estimate", "tools", "translate", "a.md"}, std::nullopt},
      {{"--estimate", "tools", "lint", "a.md"}, "--estimate 只用于转换主命令"},
      {{"--estimate", "kb", "search", "x"}, "--estimate 只用于转换主命令"},
      {{"--paid=skip", "batch", "a.pdf"}, std::nullopt},
      {{"--paid=skip", "tools", "translate", "a.md"}, "--paid=skip 只用于转换主命令"},
      {{"--paid=skip", "batch", "--from-list", "l.txt"}, "--paid=skip 只用于转换主命令"},
      {{"--into", "资料", "batch", "a.pdf"}, std::nullopt},
      {{"--into", "资料", "library", "add", "lib", "a.md"}, "`--into` 写在子命令前面只用于"},
      {{"--into", "资料", "batch", "--from-list", "l.txt"}, "`--into` 写在子命令前面只用于"},
      {{"a.pdf", "--estimate"}, std::nullopt},  // the default convert command is not checked here
  };
  for (const auto& c : cases) {
    Cli cli = rules_parsed(c.args);
    auto r = check_command_rules(cli);
    if (!c.refusal) {
      EXPECT_FALSE(r) << c.args[0] << " " << c.args[1] << ": " << (r ? r->message : "");
    } else {
      ASSERT_TRUE(r) << c.args[0] << " " << c.args[1];
      EXPECT_EQ(r->form, RefusalForm::ErrorReturn);
      EXPECT_EQ(r->message.rfind(*c.refusal, 0), 0u) << r->message;
    }
  }
}

TEST(RulesTest, BatchMergeR4ToR6) {
  const std::vector<RuleCase> cases = {
      {{"--speaker", "batch", "--speaker=3", "a.mp3"}, "`--speaker` 在 batch 前后各写了一次"},
      {{"--speaker=3", "batch", "--speaker=3", "a.mp3"}, std::nullopt},
      {{"--speaker", "batch", "--speaker", "a.mp3"}, std::nullopt},
      {{"--speaker=2", "batch", "--speaker=3", "a.mp3"}, "`--speaker` 在 batch 前后各写了一次"},
      {{"--into", "资料", "batch", "--into", "资料/", "a.pdf"}, std::nullopt},
      {{"--into", "资料/子", "batch", "--into", "/资料/子/", "a.pdf"}, std::nullopt},
      {{"--into", "资料", "batch", "--into", "别处", "a.pdf"}, "`--into` 写了两个不同的库内文件夹"},
      {{"--list-only", "batch", "a.pdf"}, "--list-only、--select、--refresh 写在 batch 前面不生效"},
      {{"--select", "1-3", "batch", "a.pdf"}, "--list-only、--select、--refresh 写在 batch 前面不生效"},
  };
  for (const auto& c : cases) {
    Cli cli = rules_parsed(c.args);
    auto r = merge_batch_options(cli);
    if (!c.refusal) {
      EXPECT_FALSE(r) << c.args[0] << ": " << (r ? r->message : "");
    } else {
      ASSERT_TRUE(r) << c.args[0];
      EXPECT_EQ(r->message.rfind(*c.refusal, 0), 0u) << r->message;
    }
  }
}

TEST(RulesTest, BatchMergeMovesValuesAndAppliesDefaults) {
  Cli cli =
      rules_parsed({"--beside", "-o", "top", "batch", "a.pdf", "b.pdf", "-o", "out", "--json", "-w", "3"});
  ASSERT_FALSE(merge_batch_options(cli));
  EXPECT_EQ(cli.inputs, (std::vector<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_EQ(cli.output, "out");
  EXPECT_TRUE(cli.json);
  EXPECT_TRUE(cli.beside);  // either place turns it on
  EXPECT_EQ(cli.workers, 3u);
  EXPECT_EQ(cli.timeout, 60u);
  EXPECT_TRUE(cli.per_page_timeout);
  EXPECT_EQ(cli.retry, 1u);
  EXPECT_TRUE(cli.suppress_images);

  cli = rules_parsed({"batch", "a.pdf", "--timeout", "0", "--retry", "0", "--images"});
  ASSERT_FALSE(merge_batch_options(cli));
  EXPECT_EQ(cli.timeout, 0u);
  EXPECT_FALSE(cli.per_page_timeout);
  EXPECT_EQ(cli.retry, 0u);
  EXPECT_FALSE(cli.suppress_images);
}

TEST(RulesTest, BatchAiRulesR7ToR10) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {{"batch", "--prompt", "p", "a.md"}, "`--prompt` 只配 `--translate` 或 `--improve` 用"},
      {{"batch", "--translate", "--prompt", "list", "a.md"},
       "batch 不列模板，可选的见 `varo tools translate --prompt list`"},
      {{"batch", "--improve", "--prompt", "list", "a.md"},
       "batch 不列模板，可选的见 `varo tools improve --prompt list`"},
      {{"batch", "--improve", "a.md"},
       "AI 优化要用 `--prompt` 选模板，可选的见 `varo tools improve --prompt list`"},
      {{"batch", "--translate", "--beside", "a.md"},
       "`--beside` 不能与 `--translate` 同用：结果放在原文旁边"},
      {{"batch", "--improve", "--prompt", "p", "--fresh", "a.md"},
       "`--fresh` 不能与 `--improve` 同用：结果放在原文旁边"},
      {{"batch", "--translate=en", "--speaker", "a.md"},
       "`--speaker` 不能与 `--translate` 同用：结果放在原文旁边"},
      {{"batch", "--translate=en", "a.md"}, std::nullopt},
      {{"batch", "--improve", "--prompt", "p", "a.md"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Cli cli = rules_parsed(c.args);
    ASSERT_FALSE(merge_batch_options(cli));
    auto r = check_batch_ai_rules(cli);
    if (!c.message) {
      EXPECT_FALSE(r) << (r ? r->message : "");
    } else {
      ASSERT_TRUE(r) << c.args[1];
      EXPECT_EQ(r->form, RefusalForm::Usage);
      EXPECT_EQ(r->message, *c.message);
    }
  }
}

TEST(RulesTest, IntoRuleR15) {
  Cli cli = rules_parsed({"--into", "/a/b/", "x.pdf"});
  EXPECT_FALSE(check_into_rule(cli));
  EXPECT_EQ(cli.into, "a/b");

  for (auto args : std::vector<std::vector<std::string>>{{"--into", "a", "-o", "o", "x.pdf"},
                                                         {"--into", "a", "--beside", "x.pdf"}}) {
    Cli c = rules_parsed(args);
    auto r = check_into_rule(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, "`--into` 只在进本机库时能用，不能与 `-o` / `--beside` 同用");
  }
  Cli bad = rules_parsed({"--into", "../up", "x.pdf"});
  EXPECT_TRUE(check_into_rule(bad));
}

TEST(RulesTest, OcrLevelWrittenAsInputR16) {
  for (const char* w : {"off", "default", "auto", "smart", "force"}) {
    auto r = check_ocr_word_inputs({"a.pdf", w});
    ASSERT_TRUE(r) << w;
    EXPECT_EQ(r->form, RefusalForm::OrderlyStop);
    std::string l = w;
    EXPECT_EQ(r->message, "`--ocr` 带值要用等号：`--ocr=" + l + "`（不能写 `--ocr " + l +
                              "`）。\n                   现在 `" + l +
                              "` 被当成了输入文件，而 `--ocr` 被当成裸用（= force，整份都识别）。");
  }
  EXPECT_FALSE(check_ocr_word_inputs({"Smart", "force.pdf"}));
}

TEST(RulesTest, LocalOnlyOptionsWithCloudR17) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> option;
  };
  const std::vector<Case> cases = {
      {{"--engine", "cloud", "--ocr-model", "m", "--punctuate", "a.docx"}, "--ocr-model"},
      {{"--engine", "cloud", "--ocr-dpi", "300", "a.pdf"}, "--ocr-dpi"},
      {{"--engine", "cloud", "--ocr-long-doc", "a.pdf"}, "--ocr-long-doc"},
      {{"--engine", "cloud", "--timestamps", "word", "a.mp3"}, "--timestamps"},
      {{"--engine", "cloud", "--timestamps", "sentence", "a.mp3"}, std::nullopt},
      {{"--engine", "cloud", "--punctuate", "a.mp3"}, "--punctuate"},
      {{"--engine", "cloud", "--language", "zh", "a.mp3"}, "--language"},
      {{"--engine", "cloud", "--asr-model", "x", "a.mp3"}, "--asr-model"},
      {{"--engine", "local", "--asr-model", "x", "a.mp3"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Cli cli = rules_parsed(c.args);
    auto r = check_cloud_only_options(cli);
    if (!c.option) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << *c.option;
    EXPECT_EQ(r->form, RefusalForm::OrderlyStop);
    EXPECT_EQ(r->message.rfind("`" + *c.option + "` 只对本地引擎有效：", 0), 0u) << r->message;
    EXPECT_NE(r->message.find("或去掉 `" + *c.option + "`。"), std::string::npos);
  }
}

TEST(RulesTest, ExpectQuoteEntries) {
  struct Case {
    std::string entry;
    std::optional<std::pair<std::string, std::string>> parsed;
  };
  const std::vector<Case> cases = {
      {"a.pdf=v1:3:abc", std::make_pair("a.pdf", "v1:3:abc")},
      {"https://x/?a=b=t1:9", std::make_pair("https://x/?a=b", "t1:9")},
      {"in=g1:", std::make_pair("in", "g1:")},
      {"=v1:3", std::nullopt},
      {"a.pdf=", std::nullopt},
      {"a.pdf=x1:3", std::nullopt},
      {"a.pdf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_expect_quote(c.entry), c.parsed) << c.entry;
}

TEST(RulesTest, HintTexts) {
  EXPECT_EQ(removed_option_hint(1),
            "`--fix` 主命令 flag 已删除\n\n  请改用：varo tools lint <文件.md> --fix\n\n  查看全部 .md "
            "工具：varo tools list");
  EXPECT_EQ(removed_option_hint(9), "");
  auto h = single_dash_hint("ocr");
  EXPECT_EQ(h.rfind("参数 `-ocr`（单破折号）", 0), 0u);
  EXPECT_NE(h.find("\n\n  你可能想用：--ocr\n\n  提示：长选项要用**双**破折号 `--ocr`"), std::string::npos);
}

}  // namespace
}  // namespace varo::cli
