/*
 * Checks the option value functions in two ways. Tables of raw texts go through run, which
 * compares the accepted value or expects a refusal with a message. The second test sends whole
 * command lines through parse_command_line, to show that the checks run during parsing and that
 * the command receives the converted value.
 */
#include "cli/grammar/value_checks.h"

#include <gtest/gtest.h>

#include "cli/grammar/cli.h"

namespace varo::cli::grammar {
namespace {

struct ValueChecksCase {
  std::string raw;
  std::optional<std::string> value;  // none = refused
};

// A mismatch is reported without stopping, so one run shows the failing rows of a table together.
// The name and raw text in the message identify the row.
void run(const char* name, Checked (*check)(const std::string&), const std::vector<ValueChecksCase>& cases) {
  for (const auto& c : cases) {
    Checked r = check(c.raw);
    EXPECT_EQ(r.value, c.value) << name << " '" << c.raw << "': " << r.refusal;
    if (!c.value) {
      EXPECT_FALSE(r.refusal.empty()) << name << " " << c.raw;
    }
  }
}

TEST(ValueChecksTest, YearsSpansDaysSourcesTypesDigestsCounts) {
  run("year", check_year,
      {{"2019", "2019"},
       {"2019..2021", "2019..2021"},
       {"..2010", "..2010"},
       {"2020..", "2020.."},
       {" 2019 ", "2019"},
       {"..", std::nullopt},
       {"19..20", std::nullopt},
       {"2021..2019", std::nullopt},
       {"2019..2021..2022", std::nullopt}});
  run("added", check_added,
      {{"7d", "7d"},
       {"2W", "2W"},
       {" 3m ", "3m"},
       {"  2w", "2w"},
       {"0d", std::nullopt},
       {"7", std::nullopt},
       {"d", std::nullopt},
       {"7h", std::nullopt},
       {"-1d", std::nullopt}});
  // Covers the change from dashes to slashes, a leap day that exists, and dates with the right
  // shape that the calendar lacks, such as 2026-02-30.
  run("day", check_day,
      {{"none", "none"},
       {"2026-10-30", "2026/10/30"},
       {"2026-10", "2026/10"},
       {"2026-10-01..2026-10-30", "2026/10/01..2026/10/30"},
       {"2024-02-29", "2024/02/29"},
       {"2026-13-01", std::nullopt},
       {"2026-02-30", std::nullopt},
       {"2026/10/30", std::nullopt},
       {"2026-10-30..2026-10-01", std::nullopt}});
  EXPECT_EQ(check_day("2026-10-30..2026-10-01").refusal, "起始日期晚于结束日期：2026-10-30..2026-10-01");
  // The message shows the date as tested, with the day that check_day adds to a month.
  EXPECT_EQ(check_day("2026-13").refusal, "日期要写成 2026-10-30：2026-13-01");
  run("source", check_source,
      {{"pdf", "pdf"}, {"markdown", "markdown"}, {"PDF", std::nullopt}, {" pdf", std::nullopt}});
  EXPECT_EQ(check_source("x").refusal, "来源只能是 pdf / scan / document / web / clip / audio / markdown");
  // Blanks around a type name survive; only a wholly blank one is refused.
  run("type", check_type_name, {{" book ", " book "}, {"   ", std::nullopt}});
  const std::string hex(64, 'a');
  run("sha", check_sha256,
      {{std::string(64, 'A'), hex},
       {std::string(63, 'a'), std::nullopt},
       {std::string(65, 'a'), std::nullopt},
       {std::string(63, 'a') + "g", std::nullopt}});
  // The largest 64-bit value, 2^64 - 1, passes and the next number up is refused.
  run("count", check_count,
      {{"+3", "3"},
       {"0", "0"},
       {"18446744073709551615", "18446744073709551615"},
       {"18446744073709551616", std::nullopt},
       {"1 2", std::nullopt},
       {"-1", std::nullopt},
       {"", std::nullopt}});
}

TEST(ValueChecksTest, ChecksRefuseAtParseTimeAndHandOnTheirValue) {
  auto parse = [](std::vector<std::string> a) {
    a.insert(a.begin(), "varo");
    return parse_command_line(a);
  };
  auto r = parse({"library", "list", "lib", "--day", "2026-10", "--year", "2019.."});
  ASSERT_TRUE(r.cli) << r.err;
  EXPECT_EQ(r.cli->command->args.get("day"), "2026/10");
  // The digest is given in capitals and must arrive in lower case.
  r = parse({"item", "write", "a.md", "--expect-sha256", std::string(64, 'F'), "--new-sha256",
             std::string(64, '0')});
  ASSERT_TRUE(r.cli) << r.err;
  EXPECT_EQ(r.cli->command->args.get("expect_sha256"), std::string(64, 'f'));
  r = parse({"batch", "a.pdf", "--max-depth", "+2"});
  ASSERT_TRUE(r.cli) << r.err;
  EXPECT_EQ(r.cli->command->batch->max_depth, 2u);
  // A refused value ends parsing with exit code 2, and the check's own message must appear in the
  // error text.
  auto bad = parse({"library", "list", "lib", "--added", "7h"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("要写成 7d、2w、3m 或 1y（天、周、月、年）：7h"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace varo::cli::grammar
