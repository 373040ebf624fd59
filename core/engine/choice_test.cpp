/*
 * Checks how an engine is picked, from the parsing of one setting up to the address that a run
 * would use. Most of it is tables: a row fills a LocalEngineConfig or a configuration file, and
 * the result is compared as a mode, an address, the word cloud or an exact error text. Answers and
 * the process address outlive a single call, so tests that touch them build an EngineEnv first,
 * and within a test the order of the recording calls is part of what is checked.
 */
#include "core/engine/choice.h"

#include <gtest/gtest.h>

#include "core/engine/engine_test_env.h"
#include "core/error/error.h"

namespace varo::engine {
namespace {
using test::EngineEnv;

// tools.mystery stands for an id that no table knows: it lands in generation, and both its label
// and its matrix key are the id itself.
TEST(AbilityTable, GroupsLabelsAndMatrixKeys) {
  struct Case {
    const char* id;
    Target target;
    const char* label;
    const char* key;
  };
  const Case cases[] = {
      {"ocr", Target::Scans, "图片 / 文档识别", "ocr"},
      {"asr", Target::Recordings, "语音转写", "asr"},
      {"tools.translate", Target::Generation, "翻译", "translate"},
      {"tools.improve", Target::Generation, "优化", "chat"},
      {"tools.summarize", Target::Generation, "摘要", "chat"},
      {"kb.synthesize", Target::Generation, "综述", "chat"},
      {"tools.mystery", Target::Generation, "tools.mystery", "tools.mystery"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ability_target_group(c.id), c.target) << c.id;
    EXPECT_EQ(ability_label(c.id), c.label) << c.id;
    EXPECT_EQ(ability_matrix_key(c.id), c.key) << c.id;
  }
  EXPECT_STREQ(target_name(Target::Scans), "扫描件与图片");
  EXPECT_STREQ(target_name(Target::Recordings), "录音");
  EXPECT_STREQ(target_name(Target::Generation), "AI 生成");
}

TEST(EngineModeParse, KeysFallbacksAndCase) {
  struct Case {
    // An unset optional means that the key is missing; a string of spaces is a key that is present
    // but blank, and both must lead to the fallback.
    std::optional<std::string> def, recognize, transcribe;
    Target target;
    EngineMode mode;
  };
  // The rows also keep the groups apart: recognize "Ask" leaves recordings at prefer-local, and
  // generation follows default "local" although both other keys say something else.
  const Case cases[] = {
      {{}, {}, {}, Target::Scans, EngineMode::PreferLocal},
      {{}, {}, {}, Target::Recordings, EngineMode::PreferLocal},
      {{}, {}, {}, Target::Generation, EngineMode::Cloud},
      {"local", {}, {}, Target::Scans, EngineMode::Local},
      {"local", {}, {}, Target::Generation, EngineMode::Local},
      {"Cloud", {}, {}, Target::Recordings, EngineMode::Cloud},
      {{}, "Ask", {}, Target::Scans, EngineMode::Ask},
      {{}, "Ask", {}, Target::Recordings, EngineMode::PreferLocal},
      {"cloud", "  prefer-local ", {}, Target::Scans, EngineMode::PreferLocal},
      {"cloud", "   ", {}, Target::Scans, EngineMode::Cloud},
      {"local", "cloud", "ask", Target::Generation, EngineMode::Local},
      {{}, {}, "LOCAL", Target::Recordings, EngineMode::Local},
  };
  // engine_mode_parse works on the section it is given and reads no process state, so no EngineEnv
  // is needed here.
  for (const auto& c : cases) {
    LocalEngineConfig s;
    s.default_choice = c.def;
    s.recognize = c.recognize;
    s.transcribe = c.transcribe;
    EXPECT_EQ(engine_mode_parse(s, c.target), c.mode)
        << c.def.value_or("-") << "/" << c.recognize.value_or("-") << "/" << c.transcribe.value_or("-");
  }
}

TEST(EngineModeParse, RefusedValuesListTheAcceptedWords) {
  struct Case {
    std::optional<std::string> def, transcribe;
    Target target;
    const char* message;
  };
  // The first two values are valid words under a group's own key and are refused because they
  // stand under `default`; the last one is valid nowhere. The list of accepted words differs
  // accordingly.
  const Case cases[] = {
      {"ask",
       {},
       Target::Generation,
       "无效的 config [local_engine].default 值「ask」，应为 \"local\" 或 \"cloud\"。"},
      {"prefer-local",
       {},
       Target::Scans,
       "无效的 config [local_engine].default 值「prefer-local」，应为 \"local\" 或 \"cloud\"。"},
      {{},
       "remote",
       Target::Recordings,
       "无效的 config [local_engine].transcribe 值「remote」，应为 \"local\"、\"cloud\"、\"ask\" 或 "
       "\"prefer-local\"。"},
  };
  for (const auto& c : cases) {
    LocalEngineConfig s;
    s.default_choice = c.def;
    s.transcribe = c.transcribe;
    try {
      engine_mode_parse(s, c.target);
      // Names the row whose value was accepted when it should have been refused.
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    // The value that throws above must give false here, since this query swallows parse errors.
    EXPECT_FALSE(engine_mode_is_local(s, c.target));
  }
}

TEST(EngineAnswers, OneAnswerPerGroup) {
  EngineEnv env;
  EXPECT_EQ(engine_choice_for(Target::Scans, Choice::None), Choice::None);
  engine_answer_record(Target::Recordings, Choice::Cloud);
  // Recordings are answered first and scans twice, so replacing the scans answer would show if it
  // disturbed the other group.
  engine_answer_record(Target::Scans, Choice::Cloud);
  engine_answer_record(Target::Scans, Choice::Local);
  EXPECT_EQ(engine_choice_for(Target::Scans, Choice::None), Choice::Local);
  // An explicit choice wins over the recorded answer for this call; the answer itself is
  // unchanged.
  EXPECT_EQ(engine_choice_for(Target::Scans, Choice::Cloud), Choice::Cloud);
  EXPECT_EQ(engine_choice_for(Target::Recordings, Choice::None), Choice::Cloud);
  EXPECT_EQ(engine_choice_for(Target::Generation, Choice::None), Choice::None);
}

TEST(ProcessEngineAddress, FirstValueStays) {
  EngineEnv env;
  EXPECT_FALSE(local_engine_process_url());
  local_engine_process_url_set("http://127.0.0.1:3002", true);
  // Differs in both fields, so the checks below would notice if either the address or the flag
  // were overwritten.
  local_engine_process_url_set("http://127.0.0.1:3003", false);
  ASSERT_TRUE(local_engine_process_url());
  EXPECT_EQ(local_engine_process_url()->url, "http://127.0.0.1:3002");
  EXPECT_TRUE(local_engine_process_url()->on_this_computer);
}

// Folds the three kinds of result into one string so that a table can compare them. An error with
// a code shows the code, as in "error engine_choice_required"; one without a code shows its whole
// message.
std::string outcome(Target t, Choice c) {
  try {
    auto url = engine_mode_from_config(t, c);
    return url ? *url : "cloud";
  } catch (const Error& e) {
    if (e.code()) return "error " + *e.code();
    return "error " + e.message();
  }
}

TEST(EngineModeFromConfig, AddressesByChoiceAndMode) {
  const std::string forced_local_missing =
      "error 已用 --engine local 强制本地，但没找到本地引擎地址。请设置环境变量 ORAV_LOCAL_ENGINE_URL，或在 "
      "config.toml "
      "里设 [local_engine].url。地址指向本地的 `varo serve`。例如 http://127.0.0.1:3002。";
  struct Case {
    const char* name;
    // None leaves the variable unset, while spaces set it to a blank value; the two take different
    // paths in engine_mode_from_config.
    std::optional<std::string> env_url;
    LocalEngineConfig section;
    // Stands for an engine found earlier in the process, without running a takeover.
    std::optional<std::string> process;
    Target target;
    Choice choice;
    std::string expected;
  };
  LocalEngineConfig none;
  LocalEngineConfig cloud_default;
  cloud_default.default_choice = "cloud";
  LocalEngineConfig local_default;
  local_default.default_choice = "local";
  LocalEngineConfig local_with_url = local_default;
  // The spaces around the address must be gone in the result, which the rows with port 3004 check.
  local_with_url.url = " http://127.0.0.1:3004 ";
  // Holds an address that prefer-local must not use: the mode goes by what this process found, so
  // its row expects the cloud.
  LocalEngineConfig prefer_with_url;
  prefer_with_url.recognize = "prefer-local";
  prefer_with_url.url = "http://127.0.0.1:3004";
  const Case cases[] = {
      {"no configuration, scans", {}, none, {}, Target::Scans, Choice::None, "cloud"},
      {"no configuration, generation", {}, none, {}, Target::Generation, Choice::None, "cloud"},
      {"no configuration, found engine",
       {},
       none,
       "http://127.0.0.1:3002",
       Target::Scans,
       Choice::None,
       "http://127.0.0.1:3002"},
      {"found engine is not used for generation",
       {},
       none,
       "http://127.0.0.1:3002",
       Target::Generation,
       Choice::None,
       "cloud"},
      {"forced local without address", {}, none, {}, Target::Scans, Choice::Local, forced_local_missing},
      {"forced local takes the environment",
       "http://127.0.0.1:3009",
       local_with_url,
       {},
       Target::Scans,
       Choice::Local,
       "http://127.0.0.1:3009"},
      {"forced local takes the configured url",
       {},
       local_with_url,
       {},
       Target::Generation,
       Choice::Local,
       "http://127.0.0.1:3004"},
      {"environment wins over cloud mode",
       "http://127.0.0.1:3005",
       cloud_default,
       {},
       Target::Generation,
       Choice::None,
       "http://127.0.0.1:3005"},
      {"forced cloud", "http://127.0.0.1:3005", local_with_url, {}, Target::Scans, Choice::Cloud, "cloud"},
      {"blank environment ignores the configuration",
       "  ",
       local_with_url,
       {},
       Target::Generation,
       Choice::None,
       "cloud"},
      {"local mode with configured url",
       {},
       local_with_url,
       {},
       Target::Generation,
       Choice::None,
       "http://127.0.0.1:3004"},
      {"local mode without address",
       {},
       local_default,
       {},
       Target::Recordings,
       Choice::None,
       "error 本地引擎已设为录音的引擎，但还没连上（没有本地引擎地址）。先运行 `varo engine status` "
       "看看。也可以设置 "
       "[local_engine].url，指向本地的 `varo serve`。设环境变量 ORAV_LOCAL_ENGINE_URL 也行。要改回云端，运行 "
       "`varo "
       "engine use cloud`。"},
      {"prefer-local ignores the configured url",
       {},
       prefer_with_url,
       {},
       Target::Scans,
       Choice::None,
       "cloud"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, because a process address stays once it is set: a row that expects
    // the cloud must not start with the address of the row before.
    EngineEnv env;
    if (c.env_url) platform::set_env("ORAV_LOCAL_ENGINE_URL", *c.env_url);
    env.local_engine(c.section);
    if (c.process) local_engine_process_url_set(*c.process, true);
    EXPECT_EQ(outcome(c.target, c.choice), c.expected) << c.name;
  }
}

TEST(EngineModeFromConfig, AskUsesTheAnswerOfItsOwnGroup) {
  EngineEnv env;
  LocalEngineConfig s;
  s.recognize = "ask";
  s.transcribe = "ask";
  s.url = "http://127.0.0.1:3003";
  env.local_engine(s);
  // The configured address does not settle the question; `ask` without an answer throws even
  // though 3003 could be used.
  EXPECT_EQ(outcome(Target::Scans, Choice::None), "error engine_choice_required");
  engine_answer_record(Target::Recordings, Choice::Cloud);
  // Here the recorded answer is turned into an explicit choice first. The scans check further down
  // passes None instead, so that engine_mode_from_config looks the answer up itself.
  EXPECT_EQ(outcome(Target::Recordings, engine_choice_for(Target::Recordings, Choice::None)), "cloud");
  // The answer for recordings must not count for scans, although both groups are set to ask.
  EXPECT_EQ(outcome(Target::Scans, Choice::None), "error engine_choice_required");
  engine_answer_record(Target::Scans, Choice::Local);
  EXPECT_EQ(outcome(Target::Scans, Choice::None), "http://127.0.0.1:3003");
  // The mode query has to agree with the addresses above: local for scans, and not local for
  // recordings, which were answered with cloud.
  EXPECT_TRUE(engine_mode_is_local(s, Target::Scans));
  EXPECT_FALSE(engine_mode_is_local(s, Target::Recordings));
}

TEST(EngineModeFromConfig, AskUnansweredInALocalOnlyLibraryIsLocal) {
  EngineEnv env;
  auto lib = env.active_library("lib");
  // No answer is recorded in this test, so this policy of the active library is what turns `ask`
  // into local.
  platform::write_replace(lib / ".varo" / "policy.json", R"({"format":1,"processing":"local_only"})");
  LocalEngineConfig s;
  s.transcribe = "ask";
  s.url = "http://127.0.0.1:3003";
  env.local_engine(s);
  EXPECT_EQ(outcome(Target::Recordings, Choice::None), "http://127.0.0.1:3003");
  EXPECT_TRUE(engine_mode_is_local(s, Target::Recordings));
}

TEST(EngineModeFromConfig, UnreadableConfigurationCarriesTheContext) {
  EngineEnv env;
  // The table header is not closed, so the file cannot be parsed as TOML.
  platform::write_replace(config_path("default"), "[local_engine\n");
  try {
    engine_mode_from_config(Target::Scans, Choice::None);
    ADD_FAILURE();
  } catch (const Error& e) {
    // Just the context is expected as the message. The two contexts differ, which shows that the
    // call without a choice and the forced local one load the configuration at different places.
    EXPECT_EQ(e.message(), "读取配置（判定本地/云端引擎）失败");
  }
  try {
    engine_mode_from_config(Target::Scans, Choice::Local);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "读取配置（解析本地引擎地址）失败");
  }
  // The cloud choice never reads the configuration.
  EXPECT_EQ(outcome(Target::Scans, Choice::Cloud), "cloud");
  // The same broken file gives false here instead of an exception.
  EXPECT_FALSE(prefers_local(Target::Scans, Choice::None));
}

TEST(EngineModeFromConfig, BadWordsInTheFileAreRefusedByKey) {
  struct Case {
    const char* file;
    Target target;
    const char* message;
  };
  // In the second row `default` is valid but scans have a key of their own, so the error names
  // `recognize` and quotes the value with its spaces.
  const Case cases[] = {
      {"[local_engine]\ndefault = \"ask\"\n", Target::Generation,
       "无效的 config [local_engine].default 值「ask」，应为 \"local\" 或 \"cloud\"。"},
      {"[local_engine]\ndefault = \"local\"\nrecognize = \" Remote \"\n", Target::Scans,
       "无效的 config [local_engine].recognize 值「 Remote 」，应为 \"local\"、\"cloud\"、\"ask\" 或 "
       "\"prefer-local\"。"},
  };
  for (const auto& c : cases) {
    EngineEnv env;
    std::filesystem::create_directories(config_path("default").parent_path());
    platform::write_replace(config_path("default"), c.file);
    // Goes through the file rather than a filled section, so a refused word must come out of
    // engine_mode_from_config with its message unchanged.
    EXPECT_EQ(test::error_of([&] { engine_mode_from_config(c.target, Choice::None); }), c.message) << c.file;
    // The explicit cloud choice does not depend on the setting.
    EXPECT_EQ(outcome(c.target, Choice::Cloud), "cloud");
  }
}

TEST(PrefersLocal, OnlyWithoutChoiceOrEnvironment) {
  EngineEnv env;
  // Nothing is configured, so scans are at prefer-local by default; generation is false below
  // because its default is cloud.
  EXPECT_TRUE(prefers_local(Target::Scans, Choice::None));
  EXPECT_FALSE(prefers_local(Target::Scans, Choice::Local));
  EXPECT_FALSE(prefers_local(Target::Generation, Choice::None));
  platform::set_env("ORAV_LOCAL_ENGINE_URL", "http://127.0.0.1:3002");
  // Recordings would be prefer-local as well, so the environment address is what makes this false.
  EXPECT_FALSE(prefers_local(Target::Recordings, Choice::None));
}

}  // namespace
}  // namespace varo::engine
