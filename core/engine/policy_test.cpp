/*
 * Checks how policy files are read, how a library is found from a path, which steps are refused
 * and how the refusals are worded. Tests that need files, configuration or environment variables
 * build an EngineEnv first, because its constructor redirects the home folders and clears engine
 * state; the pure message tests fill in a policy or refusal by hand and touch no disk. Whole
 * messages are compared in several places, so a change of wording in policy.cpp has to be repeated
 * here.
 */
#include "core/engine/policy.h"

#include <gtest/gtest.h>

#include "core/engine/engine_test_env.h"

namespace varo::engine {
namespace {
namespace fs = std::filesystem;
using test::EngineEnv;

// Runs each form of the file through a real library folder. The open results are an absent file,
// an absent `processing` and allow_cloud; the other forms must close the library, and local_only
// is the one that does so without a note.
TEST(LibraryPolicyRead, FileFormsAndNotes) {
  EngineEnv env;
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool local_only;
    // Holds only the tail of the note, because the path in front of it depends on the temporary
    // folder.
    std::optional<std::string> note;  // after the file's path
  };
  const Case cases[] = {
      {"no file", std::nullopt, false, std::nullopt},
      {"format 1 without processing", R"({"format":1})", false, std::nullopt},
      {"allow cloud", R"({"format":1,"processing":"allow_cloud"})", false, std::nullopt},
      {"local only", R"({"processing":"local_only"})", true, std::nullopt},
      {"newer format", R"({"format":2,"processing":"allow_cloud"})", true,
       " 是新版 varo 写的（格式 2），请升级 varo"},
      {"letter case matters", R"({"processing":"Local_Only"})", true,
       " 里的 processing 值不认识：Local_Only"},
      {"processing not a text", R"({"processing":true})", true, " 里的 processing 值不认识：true"},
      {"not an object", "[1]", true, " 读不懂：不是一个对象"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own folder, lib0, lib1 and so on, so a policy.json written
    // for one case cannot be read by the next, which matters for the case with no file.
    const fs::path lib = env.library("lib" + std::to_string(n++), c.file);
    const LibraryPolicy p = library_policy_read(lib);
    EXPECT_EQ(p.local_only, c.local_only) << c.name;
    // library() returns a canonical path, and the note is built from the path passed in, so the
    // two texts can be compared directly.
    const std::string file = (lib / ".varo" / "policy.json").string();
    if (c.note)
      EXPECT_EQ(p.note, file + *c.note) << c.name;
    else
      EXPECT_FALSE(p.note) << c.name;
  }
  const fs::path broken = env.library("broken", "{\"processing\":");
  const LibraryPolicy p = library_policy_read(broken);
  EXPECT_TRUE(p.local_only);
  ASSERT_TRUE(p.note);
  // The rest of this note is the JSON parser's own message, so only the beginning is fixed; rfind
  // with position 0 can match nowhere but at the start.
  EXPECT_EQ(p.note->rfind((broken / ".varo" / "policy.json").string() + " 读不懂：", 0), 0u) << *p.note;
}

TEST(LibraryRootOf, NearestLibraryOfAnExistingPath) {
  EngineEnv env;
  const fs::path lib = env.library("outer");
  fs::create_directories(lib / "docs" / "2026-01-01");
  platform::write_replace(lib / "docs" / "2026-01-01" / "a.md", "x");
  EXPECT_EQ(library_root_of(lib / "docs" / "2026-01-01" / "a.md"), lib);
  // The library folder counts as inside itself.
  EXPECT_EQ(library_root_of(lib), lib);
  // The docs folder is in the library, but the path has to exist to be resolved, so there is no
  // result.
  EXPECT_FALSE(library_root_of(lib / "docs" / "missing.md"));
  // home() exists and sits beside the library folder rather than in it, so the upward walk never
  // meets the library's mark.
  EXPECT_FALSE(library_root_of(env.home()));
}

TEST(LocalOnlyRefusal, MessagesOfCloudSteps) {
  LibraryPolicy p;
  p.library = "/data/我的库";
  p.local_only = true;
  auto e = local_only_refusal(Purpose::CloudTranscription, p);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "local_only");
  EXPECT_EQ(
      e->message(),
      "这个库（/data/"
      "我的库）设为仅本地处理，这一步要云端转录，已暂停。要用云端，先在设置中关闭「仅本地处理」（或 `varo "
      "library policy '/data/我的库' --set allow-cloud`）。");

  // The quote in the path appears unchanged in the text but must be escaped in the suggested
  // command. The note also switches the opening to the wording for an unreadable policy, and the
  // caller's sentence goes between the stop and the general advice.
  p.library = "/data/Bob's";
  p.note = "/data/Bob's/.varo/policy.json 读不懂：不是一个对象";
  e = local_only_refusal(Purpose::CloudBackup, p,
                         "确实要把它备份到云端，这一条命令加上 --include-local-only 即可；");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(),
            "这个库（/data/Bob's）的处理方式无法读取（/data/Bob's/.varo/policy.json "
            "读不懂：不是一个对象），暂按仅本地处理：这一步要备份到云端，已暂停。确实要把它备份到云端，这一条"
            "命令加上 "
            "--include-local-only 即可；要用云端，先在设置中关闭「仅本地处理」（或 `varo library policy "
            "'/data/Bob'\\''s' "
            "--set allow-cloud`）。");

  // With no library set, the text falls back to an unnamed library and the command shows the <库>
  // placeholder without quotes.
  LocalOnlyRefusal r;
  r.purpose = Purpose::LiteratureLookup;
  EXPECT_EQ(r.message(),
            "这个库设为仅本地处理，这一步要联网查文献信息，已暂停。要用云端，先在设置中关闭「仅本地处理」（或"
            " `varo "
            "library policy <库> --set allow-cloud`）。");

  // The note from above is still set, which shows that local_only alone decides whether there is a
  // refusal.
  p.local_only = false;
  EXPECT_FALSE(local_only_refusal(Purpose::CloudGeneration, p));
}

TEST(CloudAllowedCheck, InputLibraryOrActiveLibrary) {
  EngineEnv env;
  const fs::path active = env.active_library("active");
  const fs::path closed = env.library("closed", R"({"processing":"local_only"})");
  platform::write_replace(closed / "a.pdf", "%PDF");
  platform::write_replace(active / "b.pdf", "%PDF");
  // Neither call so far involves a local-only library: the active one has no policy.json, and
  // b.pdf belongs to it.
  EXPECT_FALSE(cloud_allowed_check(Purpose::CloudRecognition, {active / "b.pdf"}));
  // One closed input is enough to stop the whole step, and the message must name that input's
  // library, not the active one.
  auto e = cloud_allowed_check(Purpose::CloudRecognition, {active / "b.pdf", closed / "a.pdf"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "local_only");
  EXPECT_NE(e->message().find("这个库（" + closed.string() + "）"), std::string::npos) << e->message();
  EXPECT_NE(e->message().find("这一步要云端识别"), std::string::npos);

  // The file is rewritten after earlier checks have read it, so the next check passes only if the
  // policy is read afresh. The empty input list leaves the active library as the sole reason to
  // refuse.
  platform::write_replace(active / ".varo" / "policy.json", R"({"processing":"local_only"})");
  e = cloud_allowed_check(Purpose::CloudGeneration, {});
  ASSERT_TRUE(e);
  EXPECT_NE(e->message().find("这个库（" + active.string() + "）"), std::string::npos);
}

TEST(LocalEngineEgressCheck, OnlyTheEngineFoundHereIsTrusted) {
  const std::string closed_policy = R"({"processing":"local_only"})";
  struct Case {
    const char* name;
    std::optional<std::string> env_url;
    std::optional<ProcessEngine> process;
    LocalEngineConfig section;
    std::string address;
    // Empty when the address is to be accepted.
    std::optional<AddressSource> refused;
  };
  LocalEngineConfig with_url;
  with_url.url = "http://127.0.0.1:3004";
  LocalEngineConfig with_engine_url;
  with_engine_url.engine_url = "http://192.168.1.5:11520";
  // The cases follow the order of precedence: an engine found here passes, one found elsewhere
  // does not, and the variable overrides even a matching find. The last three have neither, so the
  // configuration decides, with ConfiguredUrl as the fallback when it is empty too.
  const Case cases[] = {
      {"found here", {}, ProcessEngine{"http://127.0.0.1:3002", true}, {}, "http://127.0.0.1:3002", {}},
      {"found elsewhere",
       {},
       ProcessEngine{"http://127.0.0.1:3002", false},
       {},
       "http://127.0.0.1:3002",
       AddressSource::EngineCommand},
      {"environment, even pointing here",
       "http://127.0.0.1:3002",
       ProcessEngine{"http://127.0.0.1:3002", true},
       {},
       "http://127.0.0.1:3002",
       AddressSource::Environment},
      {"configured url", {}, {}, with_url, "http://127.0.0.1:3004", AddressSource::ConfiguredUrl},
      {"engine command address",
       {},
       {},
       with_engine_url,
       "http://127.0.0.1:3004",
       AddressSource::EngineCommand},
      {"nothing configured", {}, {}, {}, "http://127.0.0.1:3004", AddressSource::ConfiguredUrl},
  };
  for (const auto& c : cases) {
    // A new environment for each case clears the process engine and the variable left by the case
    // before. It must come before set_env below, since its constructor unsets that variable.
    EngineEnv env;
    const fs::path lib = env.active_library("active");
    platform::write_replace(lib / ".varo" / "policy.json", closed_policy);
    if (c.env_url) platform::set_env("ORAV_LOCAL_ENGINE_URL", *c.env_url);
    if (c.process) local_engine_process_url_set(c.process->url, c.process->on_this_computer);
    env.local_engine(c.section);
    auto e = local_engine_egress_check(Target::Scans, c.address);
    // A mismatch ends the test here, so the table's expected source is only dereferenced below
    // when it has a value.
    ASSERT_EQ(e.has_value(), c.refused.has_value()) << c.name;
    if (!e) continue;
    EXPECT_EQ(e->code(), "egress_unknown") << c.name;
    // The code is the same for all three sources, so the typed refusal is taken out of the error
    // to compare the source itself.
    const auto* r = e->find<LocalOnlyRefusal>();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, *c.refused) << c.name;
  }
}

TEST(LocalEngineEgressCheck, MessageOfAnEnvironmentAddress) {
  LocalOnlyRefusal r;
  r.library = "/l";
  r.engine_address = true;
  r.source = AddressSource::Environment;
  EXPECT_EQ(r.message(),
            "这个库（/l）设为仅本地处理，而现在用的本机引擎地址来自环境变量 "
            "ORAV_LOCAL_ENGINE_URL，无法确认内容不被转发出去，已暂停。去掉环境变量 ORAV_LOCAL_ENGINE_URL "
            "就能继续。之后会自动发现这台电脑上的kestrel；或在设置中关闭「仅本地处理」（或 `varo library "
            "policy '/l' "
            "--set allow-cloud`）。");
  // Changing only the source must swap both the origin of the address and the advice that precedes
  // the final alternative.
  r.source = AddressSource::EngineCommand;
  EXPECT_NE(r.message().find("而现在用的本机引擎地址来自`varo engine use kestrel --url`，不在这台电脑上，"),
            std::string::npos);
  EXPECT_NE(
      r.message().find("先把kestrel装在这台电脑上。再运行 `varo engine use kestrel --auto`，就能继续；或"),
      std::string::npos);
}

// The same kind of address that a closed library would refuse passes here, because the check
// returns before it looks at the address or its source.
TEST(LocalEngineEgressCheck, NoLocalOnlyLibraryAllowsAnyAddress) {
  EngineEnv env;
  env.active_library("open");
  platform::set_env("ORAV_LOCAL_ENGINE_URL", "http://10.0.0.2:3002");
  EXPECT_FALSE(local_engine_egress_check(Target::Generation, "http://10.0.0.2:3002"));
}

}  // namespace
}  // namespace varo::engine
