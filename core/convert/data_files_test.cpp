/*
 * Runs the three data file readers and the root name lookup on small inputs, with the files
 * written to a temporary directory. Each reader is tested both for its richer form and for the
 * code block, so a change in when the fallback applies shows up here.
 */
#include "core/convert/data_files.h"

#include <gtest/gtest.h>

#include "libs/platform/files.h"

namespace varo {
namespace {

class DataFiles : public ::testing::Test {
 protected:
  platform::TempDir dir_;
  // A name may be written again within a test: the JSON cases all reuse d.json, each replacing the
  // one before.
  std::filesystem::path write(const std::string& name, std::string_view bytes) {
    const auto p = dir_.path() / name;
    platform::write_replace(p, bytes);
    return p;
  }
};

TEST_F(DataFiles, JsonRecordsOrCodeBlock) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // In the first case null and absent keys both give empty cells, and the CR LF inside a string
  // becomes one <br>.
  const std::vector<Case> cases = {
      {"union of keys",
       "\xEF\xBB\xBF [{\"a\": \" x \", \"b\": true}, {\"c\": 1.5, \"a\": null}, {\"b\": false, \"d\": "
       "\"l1\\r\\nl2\"}]\n",
       "| a | b | c | d |\n|---|---|---|---|\n| x | true |  |  |\n|  |  | 1.5 |  |\n|  | false |  | l1<br>l2 "
       "|\n"},
      {"one object", "{\"a\": 1}\n\n", "```json\n{\"a\": 1}\n```\n"},
      {"empty array", "[]", "```json\n[]\n```\n"},
      {"empty object", "[{}]", "```json\n[{}]\n```\n"},
      {"nested value", "[{\"a\": 1}, {\"a\": [1]}]", "```json\n[{\"a\": 1}, {\"a\": [1]}]\n```\n"},
      {"repeated key", "[{\"a\": 1, \"a\": 2}]", "```json\n[{\"a\": 1, \"a\": 2}]\n```\n"},
      {"trailing text", "[{\"a\": 1}] x", "```json\n[{\"a\": 1}] x\n```\n"},
      {"not objects", "[1, 2]", "```json\n[1, 2]\n```\n"},
  };
  for (const auto& c : cases) {
    const auto out = json_file_read(write("d.json", c.text));
    EXPECT_EQ(out.format, "json");
    EXPECT_EQ(out.markdown, c.expected) << c.name;
  }
  // Well-formed JSON 200 levels deep, past the handler's limit of 128, so the parse is refused and
  // the text shown.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_TRUE(json_file_read(write("deep.json", deep)).markdown.starts_with("```json\n")) << "deep nesting";
}

TEST_F(DataFiles, JsonLines) {
  // The empty line and the line of spaces add no rows.
  EXPECT_EQ(jsonl_file_read(write("a.jsonl", "{\"k\": \"v1\"}\n\n  \n{\"k\": \"v2\", \"n\": 3}\n")).markdown,
            "| k | n |\n|---|---|\n| v1 |  |\n| v2 | 3 |\n");
  // One bad line puts the whole file in a code block, the good lines around it included.
  EXPECT_EQ(jsonl_file_read(write("b.jsonl", "{\"k\": 1}\nnot json\n{\"k\": 2}\n")).markdown,
            "```jsonl\n{\"k\": 1}\nnot json\n{\"k\": 2}\n```\n");
  EXPECT_EQ(jsonl_file_read(write("c.jsonl", "[1]\n")).markdown, "```jsonl\n[1]\n```\n");
}

TEST_F(DataFiles, XmlByRoot) {
  // The declaration and the comment before the root are passed over.
  EXPECT_EQ(xml_root_name("<?xml version=\"1.0\"?><!-- c --><EN-EXPORT/>"), "en-export");
  EXPECT_EQ(xml_root_name("<a:tt xmlns:a=\"u\"></a:tt>"), "tt");
  EXPECT_FALSE(xml_root_name("<a><b></a>"));
  EXPECT_FALSE(xml_root_name("just text"));

  EXPECT_EQ(xml_file_read(write("s.xml", "<tt><body><p begin=\"2s\">hi</p></body></tt>\n")).markdown,
            "[00:02] hi\n");
  EXPECT_EQ(xml_file_read(write("e.xml", "<tt><body/></tt>")).markdown, "```xml\n<tt><body/></tt>\n```\n")
      << "a subtitle file without cues falls back to the text";
  const auto page = xml_file_read(write("p.xml", "<html><body><h1>T</h1><p>Body text.</p></body></html>"));
  // Checked loosely: the body text must be present, and the absence of a fence tells the HTML
  // conversion from the fallback.
  EXPECT_NE(page.markdown.find("Body text."), std::string::npos) << page.markdown;
  EXPECT_EQ(page.markdown.find("```"), std::string::npos) << page.markdown;
  // An unknown root shows the text, with both trailing CR LF pairs dropped before the closing
  // fence.
  EXPECT_EQ(xml_file_read(write("r.xml", "<rss><item/></rss>\r\n\r\n")).markdown,
            "```xml\n<rss><item/></rss>\n```\n");
}

TEST_F(DataFiles, UnreadableFile) {
  try {
    // The file was never written, so the read must throw; reaching the next line fails the test.
    json_file_read(dir_.path() / "none.json");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("读取 JSON 文件 失败: "), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace varo
