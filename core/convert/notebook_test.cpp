/*
 * Feeds notebooks to ipynb_to_markdown, built as JSON values or written as raw text, and checks
 * the Markdown, the assets and the error messages. The cell() helper makes one cell, and
 * error_of() turns a thrown Error into a string to compare. The last test covers the base64
 * functions, whose strict variant decides whether a notebook picture is used.
 */
#include "core/convert/notebook.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text/base64.h"

namespace varo {
namespace {

using json = nlohmann::json;

// An empty result means the conversion succeeded, so a comparison with a message also fails when
// nothing was thrown. Exceptions other than Error pass through.
std::string error_of(std::string_view bytes) {
  try {
    ipynb_to_markdown(bytes);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

// The source may be one string or a list of strings, as notebooks allow both. Outputs are only
// added to code cells; for other types the argument is ignored.
json cell(const char* type, json source, json outputs = json::array()) {
  json c = {{"cell_type", type}, {"metadata", json::object()}, {"source", source}};
  if (std::string_view(type) == "code") {
    c["outputs"] = outputs;
    c["execution_count"] = 1;
  }
  return c;
}

TEST(Notebook, CellsAndOutputs) {
  const std::string png_b64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  // The plot cell holds one output per rule: HTML preferred to plain text, base64 broken by a line
  // end, a picture that does not decode and so gives way to its plain text, and a coloured
  // traceback.
  json nb = {
      {"nbformat", 4},
      {"nbformat_minor", 5},
      {"metadata", {{"kernelspec", {{"name", "ir"}, {"language", "R"}}}}},
      {"cells",
       {cell("markdown", {"# 分析\n", "\n", "一段 *说明*。"}),
        cell("code", "x <- 1\n\n", {{{"output_type", "stream"}, {"name", "stdout"}, {"text", {"[1] 1\n"}}}}),
        cell("raw", ""),
        cell("code", "plot(x)",
             {{{"output_type", "execute_result"},
               {"data", {{"text/html", "<b>粗</b>"}, {"text/plain", "plain repr"}}}},
              {{"output_type", "display_data"},
               {"data",
                {{"image/png", png_b64.substr(0, 40) + "\n" + png_b64.substr(40)},
                 {"text/plain", "<Figure>"}}}},
              {{"output_type", "display_data"},
               {"data", {{"image/png", "!!not base64"}, {"text/plain", "fallback"}}}},
              {{"output_type", "error"},
               {"traceback", {"\x1b[0;31mError\x1b[0m in plot", "\x1b[1mline 2\x1b[0m"}}}}),
        cell("unknown", "ignored")}}};
  const ReaderOutput r = ipynb_to_markdown(nb.dump());
  EXPECT_EQ(r.format, "ipynb");
  EXPECT_EQ(
      r.markdown,
      "# 分析\n\n一段 *说明*。\n\n```R\nx <- 1\n```\n\n```\n[1] 1\n```\n\n```R\nplot(x)\n```\n\n**粗**\n\n"
      "![](images/cell-3-1.png)\n\n```\nfallback\n```\n\n```\nError in plot\nline 2\n```\n");
  ASSERT_EQ(r.assets.size(), 1u);
  // The blank raw cell still counts, so the plot is cell 3, and its picture is output 1 after the
  // HTML result.
  EXPECT_EQ(r.assets[0].name, "images/cell-3-1.png");
  EXPECT_TRUE(r.assets[0].data.starts_with("\x89PNG"));
}

// Pictures pasted into a Markdown cell travel in the cell's attachments.
TEST(Notebook, MarkdownCellAttachments) {
  const std::string png_b64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  json pasted = cell("markdown", {"截图：\n", "\n", "![image.png](attachment:image.png)\n",
                                  "![missing](attachment:other.png)"});
  // Only image.png is attached; the reference to other.png has no entry on purpose.
  pasted["attachments"] = {{"image.png", {{"image/png", png_b64}}}};
  json nb = {{"nbformat", 4},
             {"nbformat_minor", 5},
             {"metadata", json::object()},
             {"cells", {cell("code", "1"), pasted}}};
  const ReaderOutput r = ipynb_to_markdown(nb.dump());
  EXPECT_NE(r.markdown.find("![image.png](images/cell-1-attachment-0.png)"), std::string::npos) << r.markdown;
  // A reference to nothing attached is left as written.
  EXPECT_NE(r.markdown.find("![missing](attachment:other.png)"), std::string::npos) << r.markdown;
  ASSERT_EQ(r.assets.size(), 1u);
  // The pasted cell is at index 1 after the code cell, and its first picture gets number 0.
  EXPECT_EQ(r.assets[0].name, "images/cell-1-attachment-0.png");
  EXPECT_TRUE(r.assets[0].data.starts_with("\x89PNG"));
}

TEST(Notebook, Failures) {
  EXPECT_NE(error_of("{not json").find("ipynb JSON 解析失败: "), std::string::npos);
  EXPECT_EQ(error_of(R"({"cells": []})"), "文档转换错误: 无 cell 内容");
  // The list of cells is not empty here, so this passes the earlier check and fails only once no
  // node has been produced.
  EXPECT_EQ(error_of(R"({"cells": [{"cell_type": "code", "source": "  ", "outputs": []}]})"),
            "文档转换错误: ipynb 无可转换内容");
  // No kernelspec: Python.
  EXPECT_NE(ipynb_to_markdown(R"({"cells": [{"cell_type": "code", "source": ["a = 1"]}]})")
                .markdown.find("```python\n"),
            std::string::npos);
}

TEST(Notebook, Base64) {
  EXPECT_EQ(base64_text_decode("aGk="), std::optional<std::string>("hi"));
  // The strict decoder wants full padding and accepts "=" only at the end; nullopt is what makes
  // an output fall back to its plain text.
  EXPECT_EQ(base64_text_decode("aGk"), std::nullopt);
  EXPECT_EQ(base64_text_decode("a=Gk"), std::nullopt);
  EXPECT_EQ(base64_text_decode(""), std::optional<std::string>(""));
  // Lengths 0 to 3 go through each padding: none, two signs, one sign, none.
  for (const std::string bytes : {"", "a", "ab", "abc", "\xff\x00\x10 tail"})
    EXPECT_EQ(base64_text_decode(base64_encode(bytes)), std::optional<std::string>(bytes)) << bytes;
  // The lenient decoder passes over line breaks and stops at the padding, so "aGk=" is what
  // counts.
  EXPECT_EQ(base64_decode_lenient("aG\r\nk=ignored"), "hi");
}

}  // namespace
}  // namespace varo
