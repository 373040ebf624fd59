/*
 * Feeds literal JSON to the answer readers and compares the typed results, or the exact error
 * text, with tables of expected values. A helper turns a thrown ReadError into a string, so
 * success and failure can be checked the same way. The cases cover fallbacks between fields, exact
 * word matching, blank warnings and the limits of the points sum. Error texts are compared
 * literally in most cases, so rewording a message in the readers means changing it here too.
 */
#include "desktop/records/engine_answers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "desktop/records/records.h"

namespace varo_desktop::records {
namespace {

using nlohmann::json;

// Gives "" when f finishes without throwing. Exceptions other than ReadError are not caught, so
// they fail the running test instead of passing as an expected message.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

TEST(EngineAnswers, StatusChoicesAndFields) {
  // The first two rows show the fallback: with no "recognize" or "transcribe", both take the
  // default, and a null default is Cloud. The last row also carries keys the reader ignores, such
  // as "recognize_set".
  struct Case {
    const char* answer;
    EngineChoice def, rec, tra;
  } ok[] = {
      {R"({"default":null})", EngineChoice::Cloud, EngineChoice::Cloud, EngineChoice::Cloud},
      {R"({"default":"kestrel"})", EngineChoice::Local, EngineChoice::Local, EngineChoice::Local},
      {R"({"default":"cloud","recognize":"ask","transcribe":"prefer-local"})", EngineChoice::Cloud,
       EngineChoice::Ask, EngineChoice::PreferLocal},
      // What the engine answers today.
      {R"({"config_error":null,"default":null,"local_found":false,"local_installed":false,"recognize":"prefer-local","recognize_set":false,"transcribe":"prefer-local","transcribe_set":false})",
       EngineChoice::Cloud, EngineChoice::PreferLocal, EngineChoice::PreferLocal},
  };
  for (const auto& c : ok) {
    auto s = engine_status_read(json::parse(c.answer));
    EXPECT_EQ(s.default_choice, c.def) << c.answer;
    EXPECT_EQ(s.recognize, c.rec) << c.answer;
    EXPECT_EQ(s.transcribe, c.tra) << c.answer;
  }
  // An array and an object without "default" share one message. "ask" is refused as a default
  // although it is valid for "recognize", and "Cloud" fails because case matters.
  struct Bad {
    const char* answer;
    const char* text;
  } bad[] = {
      {R"({"recognize":"cloud","transcribe":"cloud","local_found":true})",
       "engine status 结果里没有 default"},
      {R"([1])", "engine status 结果里没有 default"},
      {R"({"default":"ask"})", "认不出的引擎设定：ask"},
      {R"({"default":"cloud","transcribe":"Cloud"})", "认不出的引擎设定：Cloud"},
      {R"({"default":"cloud","local_found":null})", "invalid type: null, expected a boolean"},
  };
  for (const auto& b : bad)
    EXPECT_EQ(failure_of([&] { engine_status_read(json::parse(b.answer)); }), b.text) << b.answer;
  // With only a null default and a blank error, the remaining fields must keep their initial
  // values: local_installed stays Unknown, not No.
  auto s = engine_status_read(json::parse(R"({"default":null,"config_error":"   "})"));
  EXPECT_FALSE(s.local_found);
  EXPECT_EQ(s.local_installed, Known::Unknown);
  EXPECT_FALSE(s.config_error);
  s = engine_status_read(json::parse(R"({"default":null,"local_installed":true,"config_error":"坏了"})"));
  EXPECT_EQ(s.local_installed, Known::Yes);
  EXPECT_EQ(s.config_error, "坏了");
}

TEST(EngineAnswers, ChecksStartsAndPolicies) {
  EXPECT_EQ(engine_check_read(json::parse(R"({"engine":"kestrel","state":"connected"})"), true),
            EngineState::Connected);
  // The flag must agree with the engine named in the answer; false goes with "cloud".
  EXPECT_EQ(engine_check_read(json::parse(R"({"engine":"cloud","state":"missing"})"), false),
            EngineState::Absent);
  // The state here is valid, so only the mismatch of engine can cause the failure.
  EXPECT_EQ(
      failure_of([] { engine_check_read(json::parse(R"({"engine":"cloud","state":"connected"})"), true); }),
      "检测的是 kestrel，CLI 报的是 cloud");
  EXPECT_EQ(
      failure_of([] { engine_check_read(json::parse(R"({"engine":"cloud","state":"Connected"})"), false); }),
      "认不出的检测结果：Connected");
  EXPECT_EQ(failure_of([] { engine_check_read(json::parse(R"({"state":"stopped"})"), false); }),
            "missing field `engine`");
  // A blank warning is dropped without affecting the state, which is read by the same check as
  // above.
  auto start = engine_start_read(json::parse(R"({"engine":"kestrel","state":"stopped","warning":" "})"));
  EXPECT_EQ(start.state, EngineState::Stopped);
  EXPECT_FALSE(start.warning);
  EXPECT_EQ(
      engine_start_read(json::parse(R"({"engine":"kestrel","state":"connected","warning":"慢"})")).warning,
      "慢");

  auto p = policy_answer_read(json::parse(R"({"current":true,"problem":null,"processing":"allow_cloud"})"));
  EXPECT_EQ(p.processing, Processing::AllowCloud);
  EXPECT_FALSE(p.problem);
  p = policy_answer_read(json::parse(R"({"processing":"local_only","problem":"库不在了"})"));
  EXPECT_EQ(p.processing, Processing::LocalOnly);
  EXPECT_EQ(p.problem, "库不在了");
  // The answer's word has an underscore; the hyphenated form is what processing_set_word gives and
  // is not accepted when reading.
  EXPECT_EQ(failure_of([] { policy_answer_read(json::parse(R"({"processing":"allow-cloud"})")); }),
            "认不出的处理方式：allow-cloud");
  EXPECT_EQ(failure_of([&] {
              policy_change_check(policy_answer_read(json::parse(R"({"processing":"allow_cloud"})")),
                                  Processing::LocalOnly);
            }),
            "要改成 local-only，CLI 读回的是另一种");
  // p still holds the LocalOnly policy read above, with its problem text, so this also shows that
  // a problem alone does not fail the check.
  EXPECT_EQ(failure_of([&] { policy_change_check(p, Processing::LocalOnly); }), "");
}

// The choice must come back as asked, for the kind asked; a blank warning
// is none.
TEST(EngineAnswers, EngineUseAnswerIsTheChoiceAsked) {
  struct Case {
    const char* answer;
    uint8_t kind, choice;
    std::optional<std::string> warning;
    const char* failure;  // "" none
  } cases[] = {
      {R"({"for":"scan","set":"cloud","warning":"   "})", 0, 0, std::nullopt, ""},
      {R"({"for":"scan","set":"cloud","warning":"\u3000"})", 0, 0, std::nullopt, ""},
      {R"({"for":"audio","set":"ask","warning":" 本地引擎没开 "})", 1, 2, " 本地引擎没开 ", ""},
      {R"({"for":"Scan","set":"cloud"})", 0, 0, std::nullopt,
       "要把 scan 改成 cloud，CLI 报的是 Some(\"Scan\") / Some(\"cloud\")"},
      {R"({"for":null,"set":"kestrel"})", 255, 1, std::nullopt, ""},
      {R"({"set":"kestrel","status":{"state":"running"}})", 255, 1, std::nullopt, ""},
      {R"({"for":"ai","set":"kestrel"})", 255, 1, std::nullopt,
       "要把 三类 改成 kestrel，CLI 报的是 Some(\"ai\") / Some(\"kestrel\")"},
      {R"({"for":"audio"})", 1, 3, std::nullopt,
       "要把 audio 改成 prefer-local，CLI 报的是 Some(\"audio\") / None"},
      {R"({"for":"scan","set":"say \"hi\""})", 0, 0, std::nullopt,
       "要把 scan 改成 cloud，CLI 报的是 Some(\"scan\") / Some(\"say \\\"hi\\\"\")"},
      {R"({"for":"scan","set":7})", 0, 0, std::nullopt, "invalid type"},
  };
  for (const auto& c : cases) {
    // Stays empty when the reader throws, because the assignment inside the lambda is then never
    // reached.
    std::optional<std::string> got;
    std::string failure =
        failure_of([&] { got = engine_use_answer_read(json::parse(c.answer), c.kind, c.choice); });
    if (*c.failure) {
      // Looks for a part of the message, so the "invalid type" row need not spell out the rest.
      EXPECT_NE(failure.find(c.failure), std::string::npos) << c.answer << " → " << failure;
      // A "set" of 7 must fail as a wrong type while being read, before the comparison that would
      // word it as a mismatch.
      if (std::string(c.failure) == "invalid type") {
        EXPECT_EQ(failure.find("CLI 报的是"), std::string::npos);
      }
    } else {
      EXPECT_EQ(failure, "") << c.answer;
      EXPECT_EQ(got, c.warning) << c.answer;
    }
  }
}

TEST(EngineAnswers, PointsSummary) {
  // Valid rates shared by the rows that vary something else, so a result of Unpriced there comes
  // from the balance fields.
  const std::string rates = R"("rates":{"tokens_per_point":1000,"pages_per_point":10,"minutes_per_point":2})";
  // Wraps the inner fields with a non-null quota; without one, each row would stop at NoBalance
  // before its points were looked at.
  auto points = [&](const std::string& inner) {
    return json::parse(R"({"quota":{},"points":{)" + inner + "}}");
  };
  using K = PointsSummary::Kind;
  // Rows go from no balance through defective points to priced ones. The quota-null row has
  // complete points, which shows that the quota decides first. With 500 monthly and 300 top-up,
  // usable is 800 when the top-up may be used and 500 when it is held back. The last row would
  // wrap around if the two maximum values were simply added.
  struct Case {
    const char* name;
    json answer;
    K kind;
    uint64_t usable;
  } cases[] = {
      {"not an object", json::array(), K::NoBalance, 0},
      {"quota null",
       json::parse(
           R"({"quota":null,"points":{"available_mc":1,"monthly_mc":1,"topup_mc":1,"topup_usable":true,"rates":{"tokens_per_point":1,"pages_per_point":1,"minutes_per_point":1}}})"),
       K::NoBalance, 0},
      {"no points", json::parse(R"({"quota":{}})"), K::Unpriced, 0},
      {"no topup_usable", points(R"("available_mc":1,"monthly_mc":1,"topup_mc":1,)" + rates), K::Unpriced, 0},
      {"rates without minutes",
       points(
           R"("available_mc":1,"monthly_mc":1,"topup_mc":1,"topup_usable":true,"rates":{"tokens_per_point":1,"pages_per_point":1})"),
       K::Unpriced, 0},
      {"tokens 0",
       points(
           R"("available_mc":1,"monthly_mc":1,"topup_mc":1,"topup_usable":true,"rates":{"tokens_per_point":0,"pages_per_point":1,"minutes_per_point":1})"),
       K::Unpriced, 0},
      {"negative balance",
       points(R"("available_mc":-1,"monthly_mc":1,"topup_mc":1,"topup_usable":true,)" + rates), K::Unpriced,
       0},
      {"top-up usable",
       points(R"("available_mc":700,"monthly_mc":500,"topup_mc":300,"topup_usable":true,)" + rates),
       K::Priced, 800},
      {"top-up held back",
       points(R"("available_mc":700,"monthly_mc":500,"topup_mc":300,"topup_usable":false,)" + rates),
       K::Priced, 500},
      {"saturates",
       points(
           R"("available_mc":1,"monthly_mc":18446744073709551615,"topup_mc":18446744073709551615,"topup_usable":true,)" +
           rates),
       K::Priced, 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    auto s = points_from_status(c.answer);
    // The name is printed on failure, as several rows share the same kind and amount.
    EXPECT_EQ(s.kind, c.kind) << c.name;
    EXPECT_EQ(s.usable, c.usable) << c.name;
  }
  // Index 7 is the "top-up usable" row, so inserting a row before it changes what is checked here.
  // Its available amount stays 700 although usable is 800: the two are not derived from each
  // other.
  auto s = points_from_status(cases[7].answer);
  EXPECT_EQ(s.available, 700u);
  EXPECT_EQ(s.pages_per_point, 10u);
  EXPECT_EQ(s.minutes_per_point, 2u);
}

}  // namespace
}  // namespace varo_desktop::records
