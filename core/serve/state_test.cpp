/*
 * Checks how settings are chosen from the environment and mode, and how the gate grants permits.
 * Settings tests pass a map in place of the real environment. The gate is tested once with a real
 * thread for blocking waits and once on a single thread with callbacks, where the order of grants
 * is exact.
 */
#include "core/serve/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace varo::serve {
namespace {

// The lookup holds its own copy of the map, so it may outlive the argument.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ServeState, SettingsComeFromTheEnvironmentAndTheMode) {
  const std::map<std::string, std::string> vars = {
      {"COMPILE_LLM_URL", "http://ai:1"},   {"COMPILE_LLM_TOKEN", "ct"}, {"COMPILE_LLM_MODEL", "chat-m"},
      {"TRANSLATE_LLM_URL", "http://mt:2"}, {"TRANSLATE_LLM_TOKEN", ""}, {"API_INTERNAL_URL", "http://api/"},
  };
  ServeOptions cloud;
  auto s = service_state_build(cloud, env_of(vars));
  EXPECT_FALSE(s->local_engine);
  EXPECT_EQ(s->ai.address, "http://ai:1");
  EXPECT_EQ(s->ai.token, "ct");
  EXPECT_EQ(s->ai.model, "chat-m");
  EXPECT_EQ(s->translation.address, "http://mt:2");
  // This token is set but empty, while the model below is not set at all and so stays nullopt.
  EXPECT_EQ(s->translation.token, "");
  EXPECT_EQ(s->translation.model, std::nullopt);
  // The prefix is joined as plain text, so the slash that ends API_INTERNAL_URL shows up doubled.
  EXPECT_EQ(s->internal_api_prefix, "http://api//v1/internal");
  EXPECT_EQ(s->internal_token, "");

  ServeOptions local;
  local.local_engine = "http://127.0.0.1:11520";
  s = service_state_build(local, env_of(vars));
  EXPECT_TRUE(s->local_engine);
  EXPECT_EQ(s->ai.address, "http://127.0.0.1:11520");
  EXPECT_EQ(s->translation.address, "http://127.0.0.1:11520");
  // The engine replaces the address only; the token is still COMPILE_LLM_TOKEN.
  EXPECT_EQ(s->engine_token(), "ct");

  s = service_state_build(cloud, env_of({}));
  EXPECT_EQ(s->ai.address, "http://localhost:11434");
  EXPECT_EQ(s->internal_api, "http://localhost:3001");
  EXPECT_EQ(s->heavy->total(), 4u);
  EXPECT_EQ(s->engine_pool->total(), 2u);
}

TEST(ServeState, NoWorkersStillLeavesOnePermit) {
  ServeOptions o;
  o.workers = 0;
  EXPECT_EQ(service_state_build(o, env_of({}))->heavy->total(), 1u);
}

TEST(ServeState, TranslationModelFamilies) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"", true},        {"Hunyuan-MT-7B", true}, {"hy-mt2", true},
      {"HYMT", true},       {"Qwen3.5", true}, {"llama3", false},       {"mistral", false},
  };
  for (const auto& [model, known] : cases)
    EXPECT_EQ(translation_model_known(model), known) << model.value_or("-");
}

TEST(ServeGate, AWaiterForTwoPermitsWaitsForBoth) {
  Gate g(2);
  // Taken before the thread starts, so its request for two cannot be met until the release below.
  g.acquire(1);
  std::atomic<bool> released{false};
  std::thread both([&] {
    g.acquire(2);
    EXPECT_TRUE(released.load()) << "took two permits while one was held";
    g.release(2);
  });
  // Must come before the release: set afterwards, the thread could get its permits and still read
  // false.
  released = true;
  g.release(1);
  both.join();
  EXPECT_EQ(g.available(), 2u);
  {
    Gate::Hold h(g, 2);
    EXPECT_EQ(g.available(), 0u);
  }
  EXPECT_EQ(g.available(), 2u);
}

}  // namespace
}  // namespace varo::serve

namespace varo::serve {
namespace {

TEST(ServeGate, ParkedWaitersAreGrantedInArrivalOrderByTheRelease) {
  Gate g(2);
  std::vector<std::string> granted;
  // Two permits are free, so the callback runs inside this call and leaves one.
  g.acquire_async(1, [&] { granted.push_back("first"); });
  g.acquire_async(2, [&] { granted.push_back("both"); });
  // One permit is free, but the earlier waiter for two comes first.
  g.acquire_async(1, [&] { granted.push_back("late"); });
  EXPECT_EQ(granted, std::vector<std::string>{"first"});
  EXPECT_EQ(g.waiting(), 2u);
  // Makes two free; "both" takes them, nothing is left and "late" stays queued.
  g.release(1);
  EXPECT_EQ(granted, (std::vector<std::string>{"first", "both"}));
  // Two come back and "late" takes one, which leaves the one counted at the end.
  g.release(2);
  EXPECT_EQ(granted, (std::vector<std::string>{"first", "both", "late"}));
  EXPECT_EQ(g.waiting(), 0u);
  EXPECT_EQ(g.available(), 1u);
}

}  // namespace
}  // namespace varo::serve
