/*
 * Checks the confirmation step from its text pieces up to the whole run. The plain tests feed
 * hand-made figures and string streams to the prompt functions and compare the exact text; the
 * StepFixture tests write real files to a temporary directory and drive metered_work_confirm with
 * a substitute for the account fetch. The expected-quote store is shared by the process, so the
 * fixture resets it around each of its tests.
 */
#include "cli/convert/metered_confirm.h"

#include "core/cloud/cloud_stop.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/dispatch/quotes.h"
#include "cli/grammar/cli.h"
#include "core/error/error.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"

namespace varo::cli::convert {
namespace {

namespace fs = std::filesystem;

// A real, decodable picture, so that the image stage can be estimated from its content.
std::string small_png() {
  // Width 8 times height 6 times 3 channels; the buffer must match the sizes passed to the
  // encoder.
  std::vector<uint8_t> px(8 * 6 * 3, 90);
  return strata::encode_png(px.data(), 8, 6, 3);
}

// Puts the program name in front, as on a real command line. A parse failure is reported but an
// empty Cli is returned, so the test goes on without dereferencing nothing.
Cli parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "varo");
  auto r = parse_command_line(args);
  EXPECT_TRUE(r.cli) << r.err;
  return r.cli ? *r.cli : Cli{};
}

TEST(MeteredConfirmTest, PointsAreRoundedUpToTheHundredth) {
  // With 10000 mc to the point, a hundredth is 100 mc: 100 still gives 0.01, 101 already gives
  // 0.02, and 12345 is 123.45 hundredths, so 1.24.
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "0.00"},     {1, "0.01"},     {100, "0.01"},       {101, "0.02"},
      {10000, "1.00"}, {12345, "1.24"}, {1000000, "100.00"},
  };
  for (const auto& [mc, text] : cases) EXPECT_EQ(points_from_mc(mc), text) << mc;
}

TEST(MeteredConfirmTest, AnswersConfirmDeclineOrCannotBeAsked) {
  struct Case {
    std::string input;
    bool confirmed;
  };
  // "YES" without a line feed is an answer that ends with the input and counts, while "" is the
  // end of input with no answer and declines, although an empty line confirms. "yess" shows that
  // the whole word is compared, not its start.
  const Case cases[] = {{"\n", true}, {"y\n", true},  {"Y\n", true},   {"  yes \n", true}, {"YES", true},
                        {"", false},  {"n\n", false}, {"no\n", false}, {"取消\n", false},  {"yess\n", false}};
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream err;
    const QuestionIo io{&in, &err, true, true, false};
    EXPECT_EQ(confirm_prompt("继续？[Y/n] ", io), c.confirmed) << c.input;
    EXPECT_EQ(err.str(), c.confirmed ? "继续？[Y/n] " : "继续？[Y/n] 已取消。\n") << c.input;
  }
  // The stream holds a yes, yet without a terminal it must not be taken as one.
  std::istringstream in("y\n");
  std::ostringstream err;
  try {
    confirm_prompt("继续？[Y/n] ", QuestionIo{&in, &err, false, false, false});
    // Reached only if nothing was thrown; without it the test would pass silently when the refusal
    // is lost.
    ADD_FAILURE() << "asked without a terminal";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is<ConfirmationRequired>());
    EXPECT_EQ(e.code(), std::optional<std::string>("confirmation_required"));
  }
  // The refusal comes before the prompt is written.
  EXPECT_EQ(err.str(), "");
}

TEST(MeteredConfirmTest, PromptInAllowanceAndPointsForms) {
  const std::vector<PricedInput> inputs = {
      {"talk.mp3", true, 12.5, "分钟", BillingKind::Transcription},
      {"book.cbz", false, 0, "页", BillingKind::Recognition},
      {"photo.png", true, 1, "页", BillingKind::Recognition},
  };
  // Without account figures: only the lines of the inputs.
  EXPECT_EQ(metered_prompt_text(inputs, std::nullopt, false),
            "\n⚠ 即将消耗额度：\n"
            "  talk.mp3 （约 12.5 分钟）\n"
            "  book.cbz （无法预估，以实际为准）\n"
            "  photo.png （约 1 页）\n"
            "\n继续？[Y/n] ");

  AccountFigures allowance;
  allowance.minutes = AccountFigures::Allowance{30, 100};
  // More used than granted: what is left must show as 0, not as a wrapped unsigned number.
  allowance.pages = AccountFigures::Allowance{120, 100};
  // Figures are present for generation too, so the missing line below comes from the inputs and
  // not from the account.
  allowance.chars = AccountFigures::Allowance{5000, 9000};
  const std::string a = metered_prompt_text(inputs, allowance, false);
  EXPECT_NE(
      a.find("\n当前余额：\n  AI 识别  120/100 页（剩 0）\n  AI 转录  30/100 分钟（剩 70）\n\n继续？[Y/n] "),
      std::string::npos)
      << a;
  EXPECT_EQ(a.find("AI 生成"), std::string::npos) << a;  // no generation among the inputs
  // An account in the allowance form whose answer gave no figures: no heading.
  EXPECT_EQ(metered_prompt_text(inputs, AccountFigures{}, false),
            metered_prompt_text(inputs, std::nullopt, false));

  AccountFigures points;
  points.points = true;
  // The only rate that is set, so the photo keeps its plain page count while the recording gets a
  // points figure.
  points.rate_minutes = 5;  // minutes a point buys
  points.available_mc = 123456;
  points.monthly_mc = 1000000;
  // One mc over a full point, to show that use rounds up to 2, while the 123456 available round
  // down to 12.
  points.used_mc = 10001;
  points.topup_mc = 20000;
  const std::string p = metered_prompt_text(inputs, points, false);
  // The 12.5 minutes are charged as 13: 13 / 5 = 2.60 points.
  EXPECT_EQ(p,
            "\n⚠ 即将消耗点数：\n"
            "  talk.mp3 （约 12.5 分钟，约 2.60 点）\n"
            "  book.cbz （无法预估，以实际为准）\n"
            "  photo.png （约 1 页）\n"
            "\n当前余额：\n  AI 点数  剩 12 点（本月 100 点，已用 2 点；加油包 2 点）\n"
            "\n继续？[Y/n] ");
}

TEST(MeteredConfirmTest, TheAccountAnswerGivesTheFormAndTheRates) {
  const std::vector<PricedInput> inputs = {
      {"talk.mp3", true, 12.5, "分钟", BillingKind::Transcription},
      {"photo.png", true, 3, "页", BillingKind::Recognition},
      {"notes.md", true, 2, "千字", BillingKind::Generation},
  };
  // A positive mc_per_point selects the points form. The 3 pages at 10 per point cost 0.30; the
  // token rate is set as well, yet the generation line must stay without points.
  AccountInfo info;
  info.mc_per_point = 1000;
  info.available_mc = 1000000;
  info.monthly_mc = 1000000;
  info.pages_per_point = 10;
  info.minutes_per_point = 5;
  info.tokens_per_point = 1000;
  const std::string p = metered_prompt_text(inputs, account_figures_of(info), false);
  EXPECT_EQ(p,
            "\n⚠ 即将消耗点数：\n"
            "  talk.mp3 （约 12.5 分钟，约 2.60 点）\n"
            "  photo.png （约 3 页，约 0.30 点）\n"
            "  notes.md （约 2 千字）\n"
            "\n当前余额：\n  AI 点数  剩 100 点（本月 100 点，已用 0 点；加油包 0 点）\n"
            "\n继续？[Y/n] ");
  // Without points the account bills by allowance; its answer has no totals.
  info.mc_per_point = 0;
  EXPECT_EQ(metered_prompt_text(inputs, account_figures_of(info), false).find("当前余额"), std::string::npos);
}

// Holds a request whose metered inputs are files on disk.
struct StepFixture : ::testing::Test {
  platform::TempDir dir;
  Cli cli;
  RunnerRequest req;
  void SetUp() override {
    // Clears quotes that an earlier test in the same process may have left behind.
    expected_quotes_reset();
    cli = parsed({"a.png"});
    // The request keeps a pointer to the fixture's member, so assigning a new value to cli later
    // changes what the request sees.
    req.cli = &cli;
  }
  void TearDown() override { expected_quotes_reset(); }
  // Writes the file and adds the input to the request together with its display label. The label
  // differs from the name, so a lookup by "label:" proves that quotes are stored under the label.
  PreparedInput metered(const std::string& name, const std::string& stage, const std::string& content) {
    PreparedInput in;
    in.path = dir.path() / name;
    platform::write_replace(in.path, content);
    in.text = name;
    in.kind = detect_input_kind(in.path.string());
    in.stage = stage;
    in.size = content.size();
    in.engine = EngineDecision::Cloud;
    req.metered.push_back(in);
    req.labels[in.text] = "label:" + name;
    return in;
  }
};

// The quote from the earlier question must be reused as it stands; "v1:1:asked" is made up so that
// a freshly computed one would be noticed.
TEST_F(StepFixture, ConfirmedGroupsAreNotAskedAgainAndKeepTheirQuestionQuotes) {
  const PreparedInput photo = metered("photo.png", "convert.image", small_png());
  req.engine_context.confirmed = {BillingGroup::Scans};
  req.engine_context.question_quotes = {{photo.path.string(), "v1:1:asked"}};
  int fetched = 0;
  // Null streams and no terminal: an attempt to prompt would throw instead of returning true.
  const QuestionIo io{nullptr, nullptr, false, false, false};  // nobody to ask
  EXPECT_TRUE(metered_work_confirm(req, io, [&] {
    ++fetched;
    return std::optional<AccountFigures>();
  }));
  // With nothing left to confirm, the account is not queried.
  EXPECT_EQ(fetched, 0);
  EXPECT_EQ(lookup_expected_quote("label:photo.png"), std::optional<std::string>("v1:1:asked"));
  EXPECT_TRUE(expected_quotes_given());
}

TEST_F(StepFixture, AnUnconfirmedInputIsPricedAndAsked) {
  metered("photo.png", "convert.image", small_png());
  metered("scan.pdf", "convert.pdf-cloud", "%PDF-1.4\n");
  struct Case {
    std::string answer;
    bool go;
  };
  for (const Case& c : {Case{"\n", true}, Case{"n\n", false}}) {
    // Both rounds share the request and the store; without this reset the quotes of the confirmed
    // round would still be found in the declined one.
    expected_quotes_reset();
    std::istringstream in(c.answer);
    std::ostringstream err;
    const QuestionIo io{&in, &err, true, true, false};
    EXPECT_EQ(metered_work_confirm(req, io, [] { return std::optional<AccountFigures>(); }), c.go);
    EXPECT_NE(err.str().find("即将消耗额度：\n  photo.png （约 1 页）\n  scan.pdf "), std::string::npos)
        << err.str();
    // Quotes are recorded only once the work is confirmed.
    const auto quote = lookup_expected_quote("label:photo.png");
    EXPECT_EQ(quote.has_value(), c.go);
    if (quote) {
      // Only the prefix is compared, as the rest is computed from the input.
      EXPECT_TRUE(quote->starts_with("v1:1:")) << *quote;
    }
    // The mark that quotes are in force follows the answer just as the quotes do.
    EXPECT_EQ(expected_quotes_given(), c.go);
  }
}

TEST_F(StepFixture, NoTerminalOrYesDecideWithoutAPrompt) {
  metered("talk.mp3", "convert.audio", "not really audio");
  std::ostringstream err;
  std::istringstream in("y\n");
  try {
    // The empty account function is never reached, since the missing terminal is noticed first.
    metered_work_confirm(req, QuestionIo{&in, &err, false, false, false}, {});
    ADD_FAILURE() << "went on without a confirmation";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is<ConfirmationRequired>()) << e.message();
  }
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(lookup_expected_quote("label:talk.mp3"));

  // --yes: the step is skipped, nothing recorded.
  cli = parsed({"a.png", "--yes"});
  // The same streams without a terminal now pass, because --yes is tested before anything else.
  EXPECT_TRUE(metered_work_confirm(req, QuestionIo{&in, &err, false, false, false}, {}));
  EXPECT_FALSE(lookup_expected_quote("label:talk.mp3"));
  EXPECT_FALSE(expected_quotes_given());
}

TEST(MeteredConfirmTest, BillingGroupMembership) {
  PreparedInput image, audio, doc;
  image.stage = "convert.image";
  audio.stage = "convert.audio";
  doc.stage = "convert.document";
  const std::set<BillingGroup> scans = {BillingGroup::Scans};
  EXPECT_TRUE(input_kind_in(scans, image));
  EXPECT_FALSE(input_kind_in(scans, audio));
  // The document stage belongs to neither group, so even a set holding both does not match it.
  EXPECT_FALSE(input_kind_in({BillingGroup::Scans, BillingGroup::Recordings}, doc));
}

}  // namespace
}  // namespace varo::cli::convert
