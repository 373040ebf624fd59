/*
 * Pins down the outline rules, the card kinds table, the EPUB download name, and the prompt and
 * answer reading of the card check. The cases call the functions directly with fixed inputs, so no
 * service or engine is started.
 */
#include "core/serve/text_routes.h"

#include "core/serve/book_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varo::serve {
namespace {

// One line per node as depth|heading|anchor|parent, with "-" for no parent so that it differs from
// parent index 0.
std::string summary(const std::vector<OutlineNode>& nodes) {
  std::string out;
  for (const auto& n : nodes)
    out += std::to_string(n.depth) + "|" + n.heading + "|" + n.anchor + "|" +
           (n.parent ? std::to_string(*n.parent) : "-") + "\n";
  return out;
}

// The blank heading in the third case leaves no node, so the heading after it still has parent 0.
// "?!" keeps its node although its slug is empty.
TEST(ServeOutline, HeadingsParentsAndAnchors) {
  struct Case {
    const char* markdown;
    const char* nodes;
  } cases[] = {
      {"# A\n\n### B\n\n## C\n\n# D\n", "1|A|a|-\n3|B|b|0\n2|C|c|0\n1|D|d|-\n"},
      {"## `code` and text\n", "2|code and text|code-and-text|-\n"},
      {"# Hello, World!\n\n#   \n\n## 中文 标题\n",
       "1|Hello, World!|hello-world|-\n2|中文 标题|中文-标题|0\n"},
      {"# Named {#custom-id}\n", "1|Named|custom-id|-\n"},
      {"# ?!\n", "1|?!||-\n"},
      {"---\ntitle: x\n---\n\n# Body\n", "1|Body|body|-\n"},
      {"+++\ntitle = 'x'\n+++\n\n# Toml\n", "1|Toml|toml|-\n"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(markdown_outline(c.markdown)), c.nodes) << c.markdown;
}

TEST(ServeKinds, TheTableHoldsElevenKinds) {
  const auto& kinds = kind_rows();
  ASSERT_EQ(kinds.size(), 11u);
  EXPECT_STREQ(kinds.front().code, "basic");
  EXPECT_STREQ(kinds.back().code, "synthesis");
  // The totals catch a field added, dropped or switched between required and optional, so a change
  // to the table must update them too.
  size_t fields = 0, required = 0;
  for (const auto& k : kinds)
    for (const auto& f : k.fields) {
      ++fields;
      required += f.required;
    }
  EXPECT_EQ(fields, 26u);
  EXPECT_EQ(required, 16u);
  EXPECT_EQ(kind_required_fields("new_word"), (std::vector<std::string>{"new_word", "source_sentence"}));
  // Codes are case-sensitive, so "Basic" is unknown.
  EXPECT_EQ(kind_required_fields("Basic"), std::nullopt);
}

// Colon, slash and dot each become "_", a blank title falls back to "output", and 205 characters
// are cut to 200. The plain filename stays book.epub whatever the title.
TEST(ServeEpub, DownloadNameFollowsTheTitle) {
  struct Case {
    std::string title;
    std::string encoded;
  } cases[] = {
      {"第一章: 概述/总结", "%E7%AC%AC%E4%B8%80%E7%AB%A0_%20%E6%A6%82%E8%BF%B0_%E6%80%BB%E7%BB%93"},
      {"a.b", "a_b"},
      {"   ", "output"},
      {"::", "__"},
      {std::string(205, 'x'), std::string(200, 'x')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(book_disposition(c.title),
              "attachment; filename=\"book.epub\"; filename*=UTF-8''" + c.encoded + ".epub")
        << c.title;
}

}  // namespace
}  // namespace varo::serve

#include "core/serve/card_routes.h"

namespace varo::serve {
namespace {

TEST(ServeCardLint, PromptAndAnswerReading) {
  const std::string event = card_lint_prompt("event", "事件", nlohmann::json{{"time", "1900"}});
  // Only the required fields are listed, in table order; space and reaction are left out.
  EXPECT_NE(event.find("\n必填字段：time / actor\n"), std::string::npos);
  EXPECT_NE(card_lint_prompt("nosuch", "x", nullptr)
                .find("（该 kind 未在 KIND_SPECS 中定义必填字段，按通用常识判断）"),
            std::string::npos);
  EXPECT_NE(card_lint_prompt("basic", "x", nullptr).find("```json\nnull\n```"), std::string::npos);
  // 2401 characters of rendering are cut to 2400 and marked.
  const std::string long_text(2397, 'a');  // with its two quotes and two characters: 2401
  const std::string prompt = card_lint_prompt("basic", "x", nlohmann::json(long_text + "字字"));
  // The limit counts characters, not bytes: the opening quote, 2397 letters and both Chinese
  // characters make 2400, so only the closing quote is lost. A cut at 2400 bytes would split the
  // first Chinese character.
  EXPECT_NE(prompt.find("\"" + long_text + "字字…(已截断)\n"), std::string::npos);
  EXPECT_EQ(prompt.substr(prompt.size() - 1), "}");

  // The object is found bare, inside a code fence, or amid other words; text without one gives no
  // value.
  EXPECT_EQ(answer_json_object(R"({"issues":[]})"), nlohmann::json::parse(R"({"issues":[]})"));
  EXPECT_EQ(answer_json_object("```json\n{\"a\":1}\n```"), nlohmann::json::parse(R"({"a":1})"));
  EXPECT_EQ(answer_json_object("好的：{\"a\":2} 以上"), nlohmann::json::parse(R"({"a":2})"));
  EXPECT_EQ(answer_json_object("no json here"), std::nullopt);
}

}  // namespace
}  // namespace varo::serve
