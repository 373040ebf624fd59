/*
 * Runs enex_to_markdown on exports built in memory and checks the Markdown, the assets and the
 * error texts. The main test converts the same export twice, because the picture's digest must be
 * known before an en-media element can refer to it. The second test covers failures, xml_escape
 * and the route by which xml_file_read handles an export stored as a plain .xml file.
 */
#include "core/convert/enex.h"

#include <gtest/gtest.h>

#include "core/convert/data_files.h"
#include "core/text/base64.h"
#include "core/text/xml_escape.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

// An empty result means that nothing was thrown, so a missing error shows up as a failed
// comparison.
std::string error_of(std::string_view text) {
  try {
    enex_to_markdown(text);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

// A resource element as Evernote writes one: Base64 folded over lines.
std::string resource(std::string_view bytes, std::string_view mime, std::string_view name = "") {
  std::string b64 = base64_encode(bytes);
  // The first line keeps 20 characters; two are inserted, so the step of 21 leaves 19 on later
  // lines. The 27-byte picture below encodes to 36 characters and is folded once, which makes the
  // reader's whitespace removal matter.
  for (std::size_t i = 20; i < b64.size(); i += 21) b64.insert(i, "\n ");
  std::string out =
      "<resource><data encoding=\"base64\">" + b64 + "</data><mime> " + std::string(mime) + " </mime>";
  if (!name.empty())
    out += "<resource-attributes><file-name>" + std::string(name) + "</file-name></resource-attributes>";
  return out + "</resource>";
}

TEST(Enex, NotesPicturesAndAttachments) {
  const std::string png = "\x89PNG\r\n\x1a\n fake picture bytes";
  const std::string md5 = "enex-media/";  // the digest is checked through the asset's name below
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-export SYSTEM \"x\">\n"
      "<en-export export-date=\"20230101T000000Z\"><note><title>会议 &amp; 记录</title>"
      "<content><![CDATA[<?xml version=\"1.0\"?><!DOCTYPE en-note SYSTEM \"y\"><en-note class=\"x\">"
      "<div><en-todo checked='TRUE'/>买书</div><div><en-todo></en-todo>复印</div>"
      "<en-media hash=\"PLACEHOLDER\" type=\"image/png\"/><en-crypt>secret\nlines</en-crypt>"
      "<en-media type=\"application/pdf\" hash=\"zz\"></en-media></en-note>]]></content>"
      "<tag>never shown</tag><created>20230101T000000Z</created>" +
      resource(png, "image/png") + resource("%PDF", "application/pdf", "a&lt;b&gt;.pdf") +
      resource("", "text/plain") +
      "<resource><data>!!!</data><mime>image/jpeg</mime></resource></note>"
      "<note><title>  </title><content>&lt;en-note&gt;&lt;en-media hash=\"PLACEHOLDER\" "
      "type=\"image/png\"/&gt;"
      "&lt;/en-note&gt;</content>" +
      resource(png, "image/png") + "</note></en-export>";
  // The picture is named by the MD5 of its bytes: compute it through a first run.
  const ReaderOutput first = enex_to_markdown(text);
  // The placeholder hashes do no harm in this run, since assets are made from the resources and
  // not from the en-media elements.
  ASSERT_EQ(first.assets.size(), 1u) << "the same picture in two notes is one asset";
  // "images/" takes 7 characters, and an MD5 in hex takes the next 32.
  const std::string digest = first.assets[0].name.substr(7, 32);
  std::string with_hash = text;
  // 11 is the length of the placeholder. A hex digest cannot contain that word, so the loop ends
  // once both places are filled.
  for (auto pos = with_hash.find("PLACEHOLDER"); pos != std::string::npos;
       pos = with_hash.find("PLACEHOLDER"))
    with_hash.replace(pos, 11, digest);
  const ReaderOutput r = enex_to_markdown(with_hash);
  const std::string& m = r.markdown;
  EXPECT_EQ(r.format, "enex");
  EXPECT_NE(m.find("# 会议 & 记录"), std::string::npos) << m;
  EXPECT_NE(m.find("☑ 买书"), std::string::npos) << m;
  EXPECT_NE(m.find("☐ 复印"), std::string::npos) << m;
  EXPECT_NE(m.find("（加密内容，未转换）"), std::string::npos) << m;
  EXPECT_EQ(m.find("secret"), std::string::npos) << m;
  EXPECT_EQ(m.find("never shown"), std::string::npos) << m;
  EXPECT_NE(m.find("# （无标题）"), std::string::npos) << m;
  EXPECT_EQ(m.find(md5), std::string::npos) << "every picture reference points at its asset\n" << m;
  EXPECT_NE(m.find("](images/" + digest + ".png)"), std::string::npos) << m;
  // The name is decoded from XML, escaped again for the HTML and finally written as Markdown,
  // where the opening bracket gains a backslash.
  EXPECT_NE(m.find("a\\<b>.pdf（application/pdf）"), std::string::npos) << m;
  // Empty data counts as an attachment without content, not as damage; the three exclamation marks
  // below it are not Base64 and do count as damage.
  EXPECT_NE(m.find("（未命名附件）（text/plain）"), std::string::npos) << m;
  EXPECT_NE(m.find("（未命名附件）（image/jpeg，数据损坏，未取出）"), std::string::npos) << m;
}

TEST(Enex, FailuresAndXmlRoute) {
  EXPECT_EQ(error_of("<en-export></en-export>"), "文档转换错误: 这份 .enex 里没有笔记");
  EXPECT_NE(error_of("<en-export><note>").find(".enex 不是合法的 XML："), std::string::npos);
  EXPECT_EQ(xml_escape("<a & \"b\" 'c'>"), "&lt;a &amp; &quot;b&quot; 'c'&gt;");
  EXPECT_EQ(xml_escape("'", true), "&apos;");

  platform::TempDir dir;
  const auto p = dir.path() / "notes.xml";
  // The upper-case root must still be taken for a notes export. Reader itself does not look at the
  // root's name.
  platform::write_replace(p,
                          "<EN-EXPORT><note><title>T</title><content>&lt;en-note&gt;hi&lt;/en-note&gt;</"
                          "content></note></EN-EXPORT>");
  const ReaderOutput x = xml_file_read(p);
  EXPECT_EQ(x.format, "xml");
  EXPECT_NE(x.markdown.find("# T"), std::string::npos) << x.markdown;
  EXPECT_NE(x.markdown.find("hi"), std::string::npos) << x.markdown;
  // An export without notes must fail on this route too.
  platform::write_replace(p, "<en-export></en-export>");
  EXPECT_THROW(xml_file_read(p), Error);
}

}  // namespace
}  // namespace varo
