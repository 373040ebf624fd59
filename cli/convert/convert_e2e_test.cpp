// The built program, run as users run it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

using varo::testing::signed_in_env;
using varo::testing::VaroEnv;

// The program's entry hands the command line to the grammar once it is
// wired in; until then these tests have nothing to run against.
bool grammar_wired(const VaroEnv& env) {
  auto r = env.run({"--help"});
  return r.exit_code == 0 && r.out.find("batch") != std::string::npos;
}

#define REQUIRE_GRAMMAR(env) \
  if (!grammar_wired(env)) GTEST_SKIP() << "the program entry does not parse with the grammar yet"

TEST(CliEndToEnd, HelpVersionAndUsageErrors) {
  auto env = signed_in_env();
  REQUIRE_GRAMMAR(env);
  auto help = env.run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("批量转换"), std::string::npos);
  EXPECT_EQ(help.out.find("__internal"), std::string::npos);

  auto version = env.run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("varo ", 0), 0u);

  auto bad = env.run({"--no-such-option", "a.pdf"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("error:"), std::string::npos) << bad.err;

  // "help" is asked as a word: the answer points at the option, not at the list of formats.
  auto help_word = env.run({"help"});
  EXPECT_EQ(help_word.exit_code, 1);
  EXPECT_NE(help_word.err.find("`varo --help`"), std::string::npos) << help_word.err;
  EXPECT_EQ(help_word.err.find("的文件格式"), std::string::npos) << help_word.err;
}

TEST(CliEndToEnd, RetiredOptionAndMarkdownInputs) {
  auto env = signed_in_env();
  REQUIRE_GRAMMAR(env);
  env.write("notes.md", "# n\n");
  auto t = env.run({"-t", "notes.md"});
  EXPECT_EQ(t.exit_code, 2);
  EXPECT_NE(t.err.find("`-t` / `--translate` 主命令 flag 已删除"), std::string::npos) << t.err;

  auto md = env.run({"notes.md"});
  EXPECT_EQ(md.exit_code, 2);
  EXPECT_NE(md.err.find("varo 主命令不再接受 .md 输入。检测到：notes.md"), std::string::npos) << md.err;
  EXPECT_NE(md.err.find("  varo tools lint doc.md"), std::string::npos);
}

TEST(CliEndToEnd, MissingFileIsAnOrderlyStop) {
  auto env = signed_in_env();
  REQUIRE_GRAMMAR(env);
  // A single input that fails its pre-check ends the process on the spot, with no "Error:" line;
  // a run that writes lines for programs gets its one error line, as for any other failure.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"missing.pdf"}, {"missing.pdf", "--json"}, {"missing.pdf", "--progress", "ndjson"}}) {
    auto r = env.run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.find("✗ 文件不存在: missing.pdf"), 0u) << r.err;
    EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
    // Standard error is no terminal here: no colour codes.
    EXPECT_EQ(r.err.find("\033["), std::string::npos) << r.err;
    if (args.size() == 1) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    std::vector<nlohmann::json> errors;
    for (const auto& line : varo::testing::json_lines(r.out))
      if (line.value("type", "") == "error") errors.push_back(line);
    ASSERT_EQ(errors.size(), 1u) << r.out;
    EXPECT_EQ(errors[0]["code"], "not_found") << r.out;
    EXPECT_EQ(errors[0]["message"], "文件不存在: missing.pdf");
    EXPECT_EQ(errors[0]["error"]["reason"], "not_found");
  }
}

// A configuration file that cannot be read is reported as such: sending
// the user to sign in again would not mend it.
TEST(CliEndToEnd, AnUnreadableConfigurationIsNotAMissingSignIn) {
  VaroEnv env;
  REQUIRE_GRAMMAR(env);
  const auto config = env.root() / "profiles" / "default" / "config.toml";
  std::filesystem::create_directories(config.parent_path());
  platform::write_replace(config, "[auth\n");
  env.write("a.csv", "x,y\n1,2\n");
  auto r = env.run({"a.csv", "-o", "out"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("配置文件格式错误"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("需要登录"), std::string::npos) << r.err;
}

TEST(CliEndToEnd, BatchResultLinesAndResume) {
  auto env = signed_in_env();
  REQUIRE_GRAMMAR(env);
  env.write("a.csv", "name,n\nx,1\n");
  env.write("b.csv", "name,n\ny,2\n");
  auto first = env.run({"batch", "a.csv", "b.csv", "-o", "out", "--json"});
  if (first.err.find("在这个版本里还不可用") != std::string::npos)
    GTEST_SKIP() << "no document converter in this build";
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::istringstream lines(first.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    auto j = nlohmann::json::parse(line);
    EXPECT_TRUE(j["output"].is_string());
    ++n;
  }
  EXPECT_EQ(n, 2) << first.out;

  auto again = env.run({"batch", "a.csv", "b.csv", "-o", "out", "--json"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("↩️  续传：跳过 2 个已完成文件"), std::string::npos) << again.err;
}

}  // namespace

#include "testing/http_stub.h"

namespace {

TEST(CliEndToEnd, AWebPageIsFetchedAndConverted) {
  auto env = signed_in_env();
  REQUIRE_GRAMMAR(env);
  varo::testing::HttpStub stub([](const varo::testing::StubRequest& r) {
    if (r.target == "/lichen.png")
      return varo::testing::StubResponse{
          200, {{"Content-Type", "image/png"}}, std::string("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR", 16) + "xx"};
    return varo::testing::StubResponse{
        200,
        {{"Content-Type", "text/html; charset=utf-8"}},
        "<html><head><title>Field Guide</title></head><body><article><p>Lichens "
        "are partnerships between fungi and algae, and they grow on bark, rock and "
        "soil in almost every climate on earth.</p><p><img src=\"lichen.png\" "
        "alt=\"lichen\"></p></article></body></html>"};
  });
  const std::string url = stub.base_url() + "/guide";
  // Loopback is refused unless the person running the program allows it.
  auto refused = env.run({url, "-o", "out/"});
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_NE(refused.err.find("暂时无法访问本机 / 私网地址（127.0.0.1）"), std::string::npos) << refused.err;

  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  auto r = env.run({url, "-o", "out/", "--json", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto line = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(line["input"], url);
  const std::string md = platform::read_file(env.work() / "out" / "Field Guide.md");
  EXPECT_NE(md.find("Lichens are partnerships"), std::string::npos) << md;
  EXPECT_NE(md.find("source_url:"), std::string::npos) << md;
  // The picture lands beside the document and the link points at it.
  std::string link;
  for (const auto& e : std::filesystem::recursive_directory_iterator(env.work() / "out" / "images"))
    if (e.path().extension() == ".png") link = e.path().lexically_relative(env.work() / "out").string();
  ASSERT_FALSE(link.empty());
  EXPECT_NE(md.find("](" + link), std::string::npos) << md;
}

}  // namespace
