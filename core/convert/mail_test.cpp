#include "core/convert/mail.h"

#include <gtest/gtest.h>

#include "core/convert/mime.h"
#include "libs/platform/files.h"

#include "testing/error_of.h"

namespace varo {
namespace {

using varo::testing::error_of;

namespace fs = std::filesystem;

fs::path fixture(const char* name) { return fs::path(VARO_CORE_SOURCE_DIR) / "convert/testdata/mail" / name; }

TEST(Mime, HeaderPieces) {
  EXPECT_EQ(mime::decode_header_text("=?utf-8?b?5byg5LiJ?= =?UTF-8?Q?_and_=E6=9D=8E?= (x)"),
            "张三 and 李 (x)");
  EXPECT_EQ(mime::decode_header_text("=?gb2312?B?1tDOxA==?="), "中文");

  struct AddrCase {
    const char* raw;
    std::vector<std::pair<std::string, std::string>> expected;  // name, address
  };
  const AddrCase addrs[] = {
      {"\"Doe, Jane\" <jane@x.org>, bob@x.org", {{"Doe, Jane", "jane@x.org"}, {"", "bob@x.org"}}},
      {"team: a@x.org, B <b@x.org>;, c@x.org", {{"", "a@x.org"}, {"B", "b@x.org"}, {"", "c@x.org"}}},
      {"undisclosed-recipients:;", {}},
      {"jdoe@x.org (John Doe)", {{"John Doe", "jdoe@x.org"}}},
  };
  for (const auto& c : addrs) {
    const auto list = mime::parse_address_list(c.raw);
    std::vector<std::pair<std::string, std::string>> got;
    if (list)
      for (const auto& a : *list) got.emplace_back(a.name, a.address);
    EXPECT_EQ(got, c.expected) << c.raw;
  }

  const auto d = mime::parse_date("Tue, 1 Aug 2023 10:20:30 -0500 (EST)");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->year, 2023);
  EXPECT_EQ(d->month, 8);
  EXPECT_EQ(d->zone_hours, 5);
  EXPECT_TRUE(d->zone_behind);
  EXPECT_FALSE(mime::parse_date("yesterday"));
  EXPECT_EQ(mime::html_to_plain("<head><title>t</title></head><p>a &amp; b</p>c<br>d<!-- x -->"),
            "a & b\nc\nd");
}

TEST(Mail, RichMessage) {
  const ReaderOutput r = eml_file_read(fixture("rich.eml"));
  EXPECT_EQ(r.format, "eml");
  EXPECT_EQ(r.title, std::optional<std::string>("项目周报：第 3 周"));
  const std::string& md = r.markdown;
  EXPECT_TRUE(
      md.starts_with("> **主题**：项目周报：第 3 周  \n> **发件人**：张三 <zhang@example.org>  \n"
                     "> **收件人**：li@example.org, Wang Wu <wang@example.org>  \n"
                     "> **抄送**：Zhao <zhao@example.org>  \n> **日期**：2023-08-01T10:20:30+08:00  \n\n"))
      << md;
  EXPECT_NE(md.find("大家好，\n\n本周完成了数据清洗。\nFrom now on we meet on Fridays.\n\n## 附件\n\n"),
            std::string::npos)
      << "the plain alternative is the body\n"
      << md;
  EXPECT_EQ(md.find("HTML"), std::string::npos) << md;
  EXPECT_NE(md.find("- chart \\[v2\\].png (image/png, "), std::string::npos) << md;
  EXPECT_NE(md.find(" 字节) → ![](images/attachment-1.png)\n"), std::string::npos) << md;
  EXPECT_NE(md.find("- report\\<final\\>.pdf (application/pdf, 16 字节)\n"), std::string::npos) << md;
  EXPECT_NE(md.find("→ ![](images/attachment-2.webp)"), std::string::npos) << "a large picture becomes WebP\n"
                                                                           << md;
  EXPECT_NE(md.find("→ ![](images/attachment-3.bin)"), std::string::npos) << md;
  ASSERT_EQ(r.assets.size(), 3u);
  EXPECT_EQ(r.assets[0].name, "images/attachment-1.png");
  EXPECT_TRUE(r.assets[0].data.starts_with("\x89PNG"));
  EXPECT_EQ(r.assets[2].data, "xyz");
}

TEST(Mail, HtmlOnlyAndEmlx) {
  const ReaderOutput h = eml_file_read(fixture("html_only.eml"));
  EXPECT_NE(h.markdown.find("**日期**：2023-08-02T08:00:00-05:00"), std::string::npos) << h.markdown;
  EXPECT_NE(h.markdown.find("\nFirst & foremost\nSecond\nline\n\n"), std::string::npos) << h.markdown;
  EXPECT_EQ(h.markdown.find("x()"), std::string::npos) << h.markdown;

  const ReaderOutput x = emlx_file_read(fixture("apple.emlx"));
  EXPECT_EQ(x.format, "emlx");
  EXPECT_EQ(x.markdown, eml_file_read(fixture("rich.eml")).markdown)
      << "the trailing property list is ignored";

  platform::TempDir dir;
  const auto bad = dir.path() / "bad.emlx";
  platform::write_replace(bad, "not a count\nSubject: x\n\nbody");
  EXPECT_EQ(error_of<Error>([&] { emlx_file_read(bad); }),
            "文档转换错误: 不是 Apple Mail 邮件（.emlx 首行应为邮件字节数）");
  const auto longer = dir.path() / "long.emlx";
  platform::write_replace(longer, "9999\nSubject: cut\n\nrest of it");
  EXPECT_NE(emlx_file_read(longer).markdown.find("rest of it"), std::string::npos);
}

TEST(Mail, RenderEdges) {
  MailHeaders only_subject;
  only_subject.subject = "Hi";
  EXPECT_EQ(mail_markdown_render(only_subject, "", {}, false).markdown, "> **主题**：Hi  \n\n");
  MailAttachment pic{0, "p.png", "image/png", ""};
  const auto listed = mail_markdown_render({}, "", {pic}, false);
  EXPECT_EQ(listed.markdown, "## 附件\n\n- p.png (image/png, 0 字节)\n\n")
      << "a picture without bytes is listed only";
  EXPECT_EQ(error_of<Error>([] { mail_markdown_render({}, "  ", {}, false); }),
            "文档转换错误: 邮件无可转换内容");
  EXPECT_EQ(error_of<Error>([] { eml_to_markdown("", false); }),
            "文档转换错误: 邮件解析失败：不是合法的 RFC 5322 邮件");
}

TEST(Mail, Mailbox) {
  const ReaderOutput r = mbox_file_read(fixture("box.mbox"));
  EXPECT_EQ(r.format, "mbox");
  EXPECT_TRUE(r.assets.empty());
  const std::string& md = r.markdown;
  EXPECT_TRUE(md.starts_with("# One\n\n")) << md;
  EXPECT_NE(md.find("first\nFrom the start\n>From two"), std::string::npos) << md;
  EXPECT_NE(md.find("# Two bell\n\n"), std::string::npos) << md;
  EXPECT_NE(md.find("second\nFrom here on, same message"), std::string::npos) << md;
  EXPECT_NE(md.find("- p.png (image/png, "), std::string::npos) << md;
  EXPECT_EQ(md.find("→ ![]"), std::string::npos) << "mailbox pictures are listed only\n" << md;
  EXPECT_TRUE(md.ends_with("> 另有 1 封邮件解析失败，未收入。\n")) << md;

  platform::TempDir dir;
  const auto none = dir.path() / "none.mbox";
  platform::write_replace(none, "Subject: no separator\n\nbody\n");
  EXPECT_EQ(error_of<Error>([&] { mbox_file_read(none); }),
            "文档转换错误: 邮箱里没有能转换的邮件（mbox 每封邮件应以 `From ` 行开头）");
  EXPECT_NE(error_of<Error>([&] { mbox_file_read(dir.path() / "missing.mbox"); }).find("读取邮箱失败: "),
            std::string::npos);
}

}  // namespace
}  // namespace varo
