// `varo clip paired`, run as the built program against a pairing store made
// in its temporary data root.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/clip/pairing.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using varo::testing::VaroEnv;
namespace clip = varo::clip;

const std::string kChrome = "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kEdge = "chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Two live pairings (one already used) and one revoked extension.
struct Store {
  clip::IssuedPairing chrome, edge, gone;
};
Store fill(const fs::path& clip_dir) {
  fs::create_directories(clip_dir);
  Store s;
  s.chrome = *clip::pairing_claim(clip_dir, 1000, {kChrome, kChrome, "chrome", "native-host", 1});
  s.edge = *clip::pairing_claim(clip_dir, 1001, {kEdge, kEdge, "edge", "native-host", 2});
  s.gone = *clip::pairing_claim(clip_dir, 1002, {"firefox:x@y", "", "firefox", "native-host", 1});
  clip::last_used_touch(clip_dir, s.chrome.id, 5000);
  clip::pairing_revoke(clip_dir, s.gone.id, 7000);
  return s;
}

TEST(ClipPaired, EmptyStoreSaysSoAndListsNothing) {
  VaroEnv env;
  auto r = env.run({"clip", "paired", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"browsers": []})"));
  EXPECT_TRUE(fs::is_directory(env.root() / "clip"));

  r = env.run({"clip", "paired"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("还没有连上浏览器"), std::string::npos) << r.err;
}

TEST(ClipPaired, JsonListsLivePairingsThenRevocationsWithoutKeys) {
  VaroEnv env;
  const Store s = fill(env.root() / "clip");
  auto r = env.run({"clip", "paired", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // One line, members in sorted order.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(r.out.rfind("{\"browsers\":[{\"browser\":", 0), 0u) << r.out;
  for (const auto& key : {s.chrome.key, s.edge.key, s.gone.key})
    EXPECT_EQ(r.out.find(key), std::string::npos);

  const json expected = {{"browsers",
                          {{{"id", s.chrome.id},
                            {"browser", "chrome"},
                            {"origin", kChrome},
                            {"via", "native-host"},
                            {"protocol", 1},
                            {"paired_at", 1000},
                            {"last_used", 5000}},
                           {{"id", s.edge.id},
                            {"browser", "edge"},
                            {"origin", kEdge},
                            {"via", "native-host"},
                            {"protocol", 2},
                            {"paired_at", 1001},
                            {"last_used", nullptr}},
                           {{"id", s.gone.id},
                            {"browser", "firefox"},
                            {"origin", ""},
                            {"source", "firefox:x@y"},
                            {"via", "native-host"},
                            {"revoked", true},
                            {"revoked_at", 7000}}}}};
  EXPECT_EQ(json::parse(r.out), expected) << r.out;
}

TEST(ClipPaired, TextListsOneLinePerEntry) {
  VaroEnv env;
  const Store s = fill(env.root() / "clip");
  auto r = env.run({"clip", "paired"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, s.chrome.id + "  chrome  " + kChrome + "\n" + s.edge.id + "  edge  " + kEdge + "\n" +
                       s.gone.id + "  firefox  firefox:x@y  已撤销（`varo clip reconnect " + s.gone.id +
                       "` 恢复）\n");
  EXPECT_EQ(r.err, "");
}

TEST(ClipPaired, UnreadableStoreFailsAndIsLeftAsItWas) {
  VaroEnv env;
  const fs::path store = env.root() / "clip" / "paired.json";
  fs::create_directories(store.parent_path());
  const std::string broken = R"({"browsers": [{"id": "x"}]})";
  std::ofstream(store) << broken;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"clip", "paired", "--json"}, std::vector<std::string>{"clip", "paired"}}) {
    auto r = env.run(args);
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_NE((r.out + r.err).find("读不懂"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("\"browsers\""), std::string::npos) << r.out;
  }
  std::ifstream in(store);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
}

}  // namespace
