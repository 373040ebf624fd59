// Recipes saved in the account, listed and looked up through the stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/cloud_standin/test_standin.h"
#include "tools/cloud_standin/test_terminal.h"

namespace {

using nlohmann::json;

// The sample account holds four saved recipes: `cloud-notes`, one that shares its name with the
// built-in `pdf2book`, one whose YAML does not parse and a blank one. Only the first may add a
// row, so the row count also shows that the other three were left out.
TEST(RecipeCloud, CloudRecipesJoinTheListUnlessNamedLikeALocalOne) {
  standin::testing::SignedIn s;
  auto r = s.env.run({"recipe", "list", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json rows = json::parse(r.out)["recipes"];
  ASSERT_EQ(rows.size(), 9u) << r.out;  // eight built-ins and the one cloud recipe that parses
  bool cloud = false;
  for (const auto& row : rows) {
    if (row["name"] == "cloud-notes") {
      cloud = true;
      EXPECT_EQ(row["source"], "cloud");
    }
    // Of the two recipes with this name the built-in one has to keep the row.
    if (row["name"] == "pdf2book") {
      EXPECT_EQ(row["source"], "builtin");
    }
  }
  EXPECT_TRUE(cloud);
  EXPECT_NE(r.err.find("云端编排 `pdf2book` 与内置/本地同名，已隐藏，用的是内置或本机那份"),
            std::string::npos)
      << r.err;
  // A cloud recipe that does not parse is dropped without a word, while a hidden one is reported.
  EXPECT_EQ(r.err.find("broken"), std::string::npos) << r.err;

  auto info = s.env.run({"recipe", "info", "cloud-notes", "--json"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(json::parse(info.out)["source"], "cloud");
}

TEST(RecipeCloud, AKeyTheServiceRefusesIsANoteNotAFailure) {
  standin::testing::SignedIn s;
  s.env.env["ORAV_TOKEN"] = "wrong-key";
  auto r = s.env.run({"recipe", "list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("云端编排未列出："), std::string::npos) << r.err;
  // The note about the refusal must not repeat the key itself.
  EXPECT_EQ(r.err.find("wrong-key"), std::string::npos) << r.err;
  // Listing can go on without the cloud, but a lookup by a name found nowhere else has to fail.
  auto missing = s.env.run({"recipe", "info", "cloud-notes"});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("未找到 recipe `cloud-notes`"), std::string::npos) << missing.err;
}

TEST(RecipeCloud, RecipeSavedInTheAccountRunsById) {
  standin::testing::SignedIn s;
  s.env.write("page.html", "<html><body><h1>云</h1></body></html>");
  auto dry = s.env.run({"recipe", "run", "@ r1 ", "page.html", "--dry-run", "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(json::parse(dry.out)["name"], "cloud-page");
  struct Case {
    std::string ref, message;
  };
  // The two refusals come from different answers: `gone` gets a 404, while `empty` gets a 200
  // whose content is a single blank.
  for (const Case& c : std::vector<Case>{{"@gone", "未找到云端编排 @gone（确认 id 正确且属于你）"},
                                         {"@empty", "云端编排 @empty 内容为空"}}) {
    auto r = s.env.run({"recipe", "run", c.ref, "page.html"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(RecipeCloud, AssistQuotesWithoutYesAndWritesARecipeWithIt) {
  standin::testing::SignedIn s;
  auto quote = s.env.run({"recipe", "assist", "把网页转成笔记", "--json"});
  ASSERT_EQ(quote.exit_code, 0) << quote.err;
  const json est = json::parse(quote.out)["estimate"];
  EXPECT_TRUE(est["expected"].is_number_unsigned()) << quote.out;
  EXPECT_TRUE(est.contains("prededuct_mc")) << quote.out;
  auto human = s.env.run({"recipe", "assist", "把网页转成笔记"});
  EXPECT_NE(human.out.find("确认生成加 -y。"), std::string::npos) << human.out;

  auto made = s.env.run({"-y", "recipe", "assist", "把网页转成笔记", "--json"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const json o = json::parse(made.out);
  EXPECT_EQ(o["name"], "ai-recipe");
  EXPECT_EQ(o["description"], "");
  EXPECT_EQ(o["yaml"].get<std::string>().rfind("name: ai-recipe\n", 0), 0u) << o["yaml"];  // trimmed
  // The editing forms of the generated text, as `recipe info` gives them.
  EXPECT_EQ(o["form"]["name"], "ai-recipe") << made.out;
  EXPECT_TRUE(o["steps_form"].is_array() && !o["steps_form"].empty()) << made.out;
  auto plain = s.env.run({"-y", "recipe", "assist", "无名", "--json"});
  EXPECT_EQ(json::parse(plain.out)["name"], "") << plain.out;

  // One text is blank without being empty, the other is a single character over the limit of 300.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"   ", "写一句话说说想让这条编排做什么"}, {std::string(301, 'a'), "描述太长了（最多 300 字）"}};
  for (const auto& [text, message] : refused) {
    auto r = s.env.run({"recipe", "assist", text});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// A billed recipe asks once on a console; declining runs nothing, agreeing
// runs every step, and its children ask nothing more.
TEST(RecipeCloud, OneQuestionThenTheRun) {
  standin::testing::SignedIn s;
  s.env.write("page.html", "<html><body><h1>Title</h1><p>One paragraph of text.</p></body></html>");
  // Counts the chat requests the stub has recorded so far, so zero after a declined run means that
  // nothing was sent to the model.
  auto chats = [&] { return s.standin.stub.requests_of("POST", "/v1/ai/chat/completions").size(); };
  const std::vector<std::string> args = {"recipe", "run", "web2zh", "page.html", "--set", "lang=English"};
  auto [no_code, no_screen] = standin::testing::run_on_terminal(s.env, args, "n", "继续？[y/N] ");
  EXPECT_EQ(no_code, 0) << no_screen;
  EXPECT_NE(no_screen.find("recipe `web2zh` 含计费步骤："), std::string::npos) << no_screen;
  EXPECT_NE(no_screen.find("已取消。"), std::string::npos) << no_screen;
  // The progress label of the first step must be missing, which shows that the refusal came before
  // any step began.
  EXPECT_EQ(no_screen.find("[1/2]"), std::string::npos) << no_screen;
  EXPECT_EQ(chats(), 0u);

  auto [yes_code, yes_screen] = standin::testing::run_on_terminal(s.env, args, "y", "继续？[y/N] ");
  ASSERT_EQ(yes_code, 0) << yes_screen;
  EXPECT_NE(yes_screen.find("[2/2] AI 翻译"), std::string::npos) << yes_screen;
  EXPECT_NE(yes_screen.find("✓ recipe `web2zh` 完成："), std::string::npos) << yes_screen;
  EXPECT_GT(chats(), 0u);
  // The first and the last occurrence are at the same place, so the question was not put a second
  // time.
  EXPECT_EQ(yes_screen.find("继续？[y/N] "), yes_screen.rfind("继续？[y/N] "))
      << "asked twice: " << yes_screen;
  EXPECT_EQ(yes_screen.find("继续？[Y/n]"), std::string::npos) << "a step asked again: " << yes_screen;
}

// A run whose later step fails keeps what its AI step paid for: the rerun
// gets those answers from the call journal, and a run that succeeds leaves
// no journal behind.
TEST(RecipeCloud, ARerunDoesNotPayAgainForAFinishedStep) {
  standin::testing::SignedIn s;
  namespace fs = std::filesystem;
  auto chats = [&] { return s.standin.stub.requests_of("POST", "/v1/ai/chat/completions").size(); };
  fs::create_directories(s.env.root() / "recipes");
  // The second step fails while its preset is one lint does not know.
  std::ofstream(s.env.root() / "recipes" / "twice.yaml")
      << "name: twice\nparams:\n  - name: p\n    default: paper\nsteps:\n  - id: zh\n    run: "
         "tools.translate\n"
         "    with: [\"{{ input }}\", \"--target\", \"中文\"]\n    billed: true\n"
         "  - id: tidy\n    run: tools.lint\n    with: [\"{{ steps.zh.output }}\", \"--preset\", \"{{ "
         "params.p }}\"]\n";
  s.env.write("notes.md", "A first paragraph to translate.\n");
  // Only the preset differs between the runs. Recipe, input file and translate step stay the same,
  // so the first step's requests can be matched with the journal.
  auto run = [&](const std::string& preset) {
    return s.env.run({"recipe", "run", "twice", "notes.md", "-y", "--set", "p=" + preset});
  };
  // Counts the files that lie directly in a folder named `ai-calls`, wherever under the root that
  // folder is, so the test does not depend on the journal's exact place.
  auto journals = [&] {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(s.env.root()))
      if (e.is_regular_file() && e.path().parent_path().filename() == "ai-calls") ++n;
    return n;
  };
  auto first = run("nosuch");
  EXPECT_NE(first.exit_code, 0) << first.err;
  // Everything after this is compared with the number of requests the first run needed.
  const size_t paid = chats();
  EXPECT_GT(paid, 0u) << first.err;
  EXPECT_EQ(journals(), 1u);

  auto again = run("nosuch");
  EXPECT_NE(again.exit_code, 0);
  // The count is of requests, not of charges: a replay by the service would raise it too, so the
  // answers must have come from the local journal.
  EXPECT_EQ(chats(), paid) << again.err;

  auto done = run("paper");
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(chats(), paid);
  EXPECT_EQ(journals(), 0u);
}

}  // namespace
