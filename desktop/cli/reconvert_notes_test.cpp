/*
 * Checks the wording of reconversion notes against small JSON results, mostly as tables of input,
 * expected text and expected diagnostic lines. The tables pin both halves of the contract: what
 * the user reads, and what goes only to the sink.
 */
#include "desktop/cli/reconvert_notes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace varo_desktop::cli {
namespace {

TEST(ReconvertNotes, SavedBesideNote) {
  struct Case {
    const char* result;
    std::string note;
    std::vector<std::string> diag;
  };
  // "replace_failed" is not a listed reason, so its note goes to the sink and the text stays
  // empty. "Modified" shows that codes match by exact case; having no note, it logs nothing.
  for (const auto& c : std::vector<Case>{
           {R"({"note_reason":"incomplete","note":"x"})", "新结果不完整或文字很少，因此没有换下旧稿", {}},
           {R"({"note_reason":"trash_failed"})",
            "新结果与旧稿相同，多出的那份没能移到回收站，可自行删除",
            {}},
           {R"({"note_reason":"modified"})", "旧稿导入后改过，或判断不出是否改过，因此没有覆盖", {}},
           {R"({"note_reason":"replace_failed","note":"另存为 b.md"})",
            "",
            {"重新转换另存了一份：另存为 b.md"}},
           {R"({"note_reason":"Modified"})", "", {}},
           {R"({})", "", {}},
       }) {
    // A fresh list for each case, so lines logged by one cannot satisfy the next.
    std::vector<std::string> lines;
    EXPECT_EQ(
        reconvert_note_message(json::parse(c.result), [&](const std::string& l) { lines.push_back(l); }),
        c.note)
        << c.result;
    EXPECT_EQ(lines, c.diag) << c.result;
  }
}

TEST(ReconvertNotes, FailureTexts) {
  struct Case {
    const char* result;
    const char* member;
    std::string text;
    std::vector<std::string> diag;
  };
  const std::string generic = "这份这次没能重新转换，旧稿没动，请稍后再试";
  // A non-empty reason decides the text and leaves the free member unlogged, as in the first case.
  // An empty, null or numeric reason counts as none. The last case asks for "message" while the
  // result has only "error", so nothing is logged.
  for (const auto& c : std::vector<Case>{
           {R"({"reason":"not_found","error":"e"})", "error", "原件已不在，库里也没有副本，无法重新转换", {}},
           {R"({"reason":"cannot_replace"})", "error", "这一份无法原地换，两份都还在", {}},
           {R"({"reason":"no_such_code"})", "error", "没有转出新结果，旧稿没动", {}},
           {R"({"reason":"","error":"磁盘满"})", "error", generic, {"重新转换没做成：磁盘满"}},
           {R"({"reason":null,"message":"estimate failed"})",
            "message",
            generic,
            {"重新转换没做成：estimate failed"}},
           {R"({"reason":3,"error":"e"})", "message", generic, {}},
       }) {
    std::vector<std::string> lines;
    auto diag = [&](const std::string& l) { lines.push_back(l); };
    EXPECT_EQ(reconvert_error_message(json::parse(c.result), c.member, diag), c.text) << c.result;
    EXPECT_EQ(lines, c.diag) << c.result;
  }
  EXPECT_TRUE(answer_has_reason(json::parse(R"({"reason":"x"})")));
  EXPECT_FALSE(answer_has_reason(json::parse(R"({"reason":""})")));
  EXPECT_FALSE(answer_has_reason(json::parse(R"({"reason":1})")));
}

TEST(ReconvertNotes, ExtraNotesAndPartlyReplaced) {
  const std::string head = "新稿已换上，原来那份留在『重新转换前的旧稿』里。";
  // An empty leftover counts as absent: no note is added and no path is set.
  auto bare = partly_replaced_read(json::parse(R"({"reason":"partly_replaced","leftover":""})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->text, head);
  EXPECT_FALSE(bare->leftover);

  // The item note comes first although leftover stands first in the JSON. The trailing slash is
  // dropped for the name in the text but kept in the path.
  auto both = partly_replaced_read(
      json::parse(R"({"reason":"partly_replaced","leftover":"/lib/.new/论文 v2/","item_error":"locked"})"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->text, head + "条目信息里的标题、语言没能跟着新正文更新（你填的都没动）；" +
                            "新结果剩下的文件夹「论文 v2」没能移到回收站，可自行删除");
  EXPECT_EQ(both->leftover, std::filesystem::path("/lib/.new/论文 v2/"));
  // Any other reason yields nothing, even with a leftover present.
  EXPECT_FALSE(partly_replaced_read(json::parse(R"({"reason":"not_found","leftover":"/x"})")));

  // A root path has no last component, so the note is still made, with an empty name.
  EXPECT_EQ(reconvert_extra_notes(json::parse(R"({"leftover":"/"})")),
            std::vector<std::string>{"新结果剩下的文件夹「」没能移到回收站，可自行删除"});
  EXPECT_TRUE(reconvert_extra_notes(json::parse(R"({"leftover":"","item_error":""})")).empty());
}

}  // namespace
}  // namespace varo_desktop::cli
