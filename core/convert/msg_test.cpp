/*
 * Builds Outlook messages in memory and checks the Markdown, pictures and errors that
 * msg_to_markdown gives for them. The small helpers turn property ids and values into CfbNode
 * entries, message() and add_attachment() arrange these into the storages of a message, and
 * make_cfb_tree turns the list into the bytes of a compound file. Strings and binary values become
 * streams of their own, while numbers and times go into a fixed-property table. Node order matters
 * in one test, which finds a directory entry by its position in the list.
 */
#include "core/convert/msg.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/error/error.h"
#include "libs/parchy/testing/cfb_builder.h"

namespace varo {
namespace {

using parchy::testing::CfbNode;

// Writes UTF-16 with the low byte first, one unit per character and no surrogates, so sequences of
// at most three bytes fit. "季" is E5 AD A3: 5 << 12 | 0x2D << 6 | 0x23 gives 0x5B63, written as 63
// 5B.
std::string utf16(std::string_view ascii_or_utf8) {
  // Test texts are ASCII or hold a few BMP characters written as UTF-8.
  std::string out;
  std::size_t i = 0;
  while (i < ascii_or_utf8.size()) {
    unsigned char c = ascii_or_utf8[i];
    char32_t cp;
    if (c < 0x80) {
      cp = c;
      i += 1;
    } else if ((c >> 5) == 6) {
      // The masks also drop the sign bits that a negative char brings along when it is widened to
      // int.
      cp = (c & 0x1F) << 6 | (ascii_or_utf8[i + 1] & 0x3F);
      i += 2;
    } else {
      cp = (c & 0x0F) << 12 | (ascii_or_utf8[i + 1] & 0x3F) << 6 | (ascii_or_utf8[i + 2] & 0x3F);
      i += 3;
    }
    out += char(cp & 0xFF);
    out += char(cp >> 8);
  }
  return out;
}

// A fixed-property table: `header` bytes, then one 16-byte entry per value.
struct Fixed {
  std::uint16_t id, type;
  std::uint64_t value;
};
// The header is 32 bytes for the message itself and 8 for a recipient or an attachment; a wrong
// size would shift the entries after it. In an entry, bytes 0 to 3 hold the tag, 4 to 7 stay zero
// and 8 to 15 hold the value.
std::string table(std::size_t header, const std::vector<Fixed>& values) {
  std::string out(header, '\0');
  for (const auto& f : values) {
    std::string e(16, '\0');
    // The id takes the high half and the type the low half: 0x0C15 with type 0x0003 gives
    // 0x0C150003.
    const std::uint32_t tag = std::uint32_t(f.id) << 16 | f.type;
    std::memcpy(&e[0], &tag, 4);
    std::memcpy(&e[8], &f.value, 8);
    out += e;
  }
  return out;
}

// The stream's name carries both id and type, so one property can exist in several types side by
// side. An empty storage means the message itself: 0x0037 with 0x001F gives
// "/__substg1.0_0037001F". The name takes 20 characters and a NUL, which fits the buffer.
std::string prop(const std::string& storage, std::uint16_t id, std::uint16_t type) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "__substg1.0_%04X%04X", id, type);
  return storage + "/" + buf;
}
// Type 0x001F marks a Unicode string, hence the conversion to UTF-16.
CfbNode text(const std::string& storage, std::uint16_t id, std::string_view value) {
  return {prop(storage, id, 0x001F), utf16(value), false};
}
// Type 0x001E marks an 8-bit string. The bytes go in unconverted, so their meaning depends on the
// code page the message states.
CfbNode bytes8(const std::string& storage, std::uint16_t id, std::string value) {
  return {prop(storage, id, 0x001E), std::move(value), false};
}
CfbNode binary(const std::string& storage, std::uint16_t id, std::string value) {
  return {prop(storage, id, 0x0102), std::move(value), false};
}

// 2024-03-05T06:07:08Z as a Windows file time.
constexpr std::uint64_t kWhen = (1709618828ULL + 11644473600ULL) * 10000000ULL;

// The PNG signature and 13 more bytes, 21 in all, which is the size the attachment lists below
// expect. It is no complete picture; the tests compare bytes only.
const std::string kMsgPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes";

// The type is stored as property 0x0C15. The tests expect 1 on the recipient line, 2 on the copy
// line and 3 nowhere in the output.
struct Recipient {
  std::string name, address;
  int type;
};

// The message's own property table comes first, then its streams, then one storage per recipient
// with a table of its own. Recipient storages are numbered from 0 in eight hexadecimal digits.
std::vector<CfbNode> message(const std::vector<CfbNode>& root_props, const std::vector<Fixed>& root_fixed,
                             const std::vector<Recipient>& recipients) {
  std::vector<CfbNode> nodes = {{"/__properties_version1.0", table(32, root_fixed), false}};
  nodes.insert(nodes.end(), root_props.begin(), root_props.end());
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/__recip_version1.0_#%08zX", i);
    nodes.push_back({name, "", true});
    nodes.push_back({std::string(name) + "/__properties_version1.0",
                     table(8, {{0x0C15, 0x0003, std::uint64_t(recipients[i].type)}}), false});
    // An empty name or address gets no stream at all, which differs from a stream of length zero.
    if (!recipients[i].name.empty()) nodes.push_back(text(name, 0x3001, recipients[i].name));
    if (!recipients[i].address.empty()) nodes.push_back(text(name, 0x39FE, recipients[i].address));
  }
  return nodes;
}

// Appends a storage, its table and the given properties, so the list grows by props.size() + 2
// nodes. Callers build the properties with an empty storage, and the attachment's name is put in
// front here. Method 1 is used for attachments that carry their data, 5 for an embedded message.
void add_attachment(std::vector<CfbNode>& nodes, int index, const std::vector<CfbNode>& props, int method) {
  char name[64];
  std::snprintf(name, sizeof name, "/__attach_version1.0_#%08X", index);
  nodes.push_back({name, "", true});
  nodes.push_back({std::string(name) + "/__properties_version1.0",
                   table(8, {{0x3705, 0x0003, std::uint64_t(method)}}), false});
  for (auto p : props) {
    p.path = name + p.path;
    nodes.push_back(p);
  }
}

TEST(OutlookMessage, HeadersBodyAndAttachments) {
  auto nodes = message({text("", 0x0037, "季度报告 Q1"), text("", 0x0042, "Zhang San"),
                        text("", 0x0065, "/O=EXCHANGELABS/OU=EXCHANGE/CN=ZHANG"),
                        text("", 0x1000, "第一行\r\n第二行\r\n"), binary("", 0x1013, "<p>html body</p>")},
                       {{0x0039, 0x0040, kWhen}},
                       {{"Li Si", "li@example.com", 1},
                        {"WANG@example.com", "wang@example.com", 1},
                        {"Chen", "chen@example.com", 2},
                        {"Hidden", "bcc@example.com", 3}});
  // The stated type says nothing useful, so image/jpeg and the lower-case .jpg must come from the
  // name "photo.JPG".
  add_attachment(nodes, 0,
                 {text("", 0x3707, "photo.JPG"), text("", 0x370E, "application/octet-stream"),
                  binary("", 0x3701, kMsgPng)},
                 1);
  add_attachment(nodes, 1, {text("", 0x3707, "report.pdf"), binary("", 0x3701, std::string(300, 'p'))}, 1);
  add_attachment(nodes, 2, {text("", 0x3001, "Forwarded note")}, 5);
  const MailResult m = msg_to_markdown(parchy::testing::make_cfb_tree(nodes));
  EXPECT_EQ(m.title, "季度报告 Q1");
  const std::vector<std::string> want = {
      "> **主题**：季度报告 Q1  \n",
      "> **发件人**：Zhang San  \n",  // an Exchange address without "@" is dropped
      "> **收件人**：Li Si <li@example.com>, wang@example.com  \n",
      "> **抄送**：Chen <chen@example.com>  \n",
      "> **日期**：2024-03-05T06:07:08Z  \n",
      "第一行\n第二行\n",
      "- photo.JPG (image/jpeg, 21 字节) → ![](images/attachment-1.jpg)\n",
      "- report.pdf (application/octet-stream, 300 字节)\n",
      "- Forwarded note（转发的邮件，没有展开） (message/rfc822)\n",
  };
  for (const auto& w : want) EXPECT_NE(m.markdown.find(w), std::string::npos) << w << "\n---\n" << m.markdown;
  EXPECT_EQ(m.markdown.find("bcc@example.com"), std::string::npos);
  EXPECT_EQ(m.markdown.find("html body"), std::string::npos);  // the plain body wins
  EXPECT_EQ(m.markdown.find('\r'), std::string::npos);
  // The PDF and the embedded message are listed but bring no asset.
  ASSERT_EQ(m.assets.size(), 1u);
  EXPECT_EQ(m.assets[0].data, kMsgPng);
}

TEST(OutlookMessage, StringsAndBodiesByCodePage) {
  struct Case {
    const char* what;
    std::vector<CfbNode> props;
    std::vector<Fixed> fixed;
    std::vector<std::string> want;
  };
  const std::string gbk_subject = "\xD6\xD0\xCE\xC4";  // "中文" in GBK
  // Each row sets one source against its fallback. Where no code page is given, bytes that are
  // valid UTF-8 stay as they are, and otherwise windows-1252 applies: E9 is "é" and 80 is "€".
  const std::vector<Case> cases = {
      {"8-bit subject, message code page 936",
       {bytes8("", 0x0037, gbk_subject)},
       {{0x3FFD, 3, 936}},
       {"中文"}},
      {"internet code page when the message one is unknown",
       {bytes8("", 0x0037, gbk_subject)},
       {{0x3FFD, 3, 12345}, {0x3FDE, 3, 936}},
       {"中文"}},
      {"no code page, invalid UTF-8: windows-1252", {bytes8("", 0x0037, "caf\xE9 \x80")}, {}, {"café €"}},
      {"no code page, valid UTF-8 kept", {bytes8("", 0x0037, "设计")}, {}, {"设计"}},
      {"Unicode variant wins and is trimmed of NULs",
       {text("", 0x0037, "  Hello"),
        {prop("", 0x0037, 0x001F), utf16("  Hello") + std::string(4, '\0'), false},
        bytes8("", 0x0037, "other")},
       {},
       {"> **主题**：Hello  \n"}},
      {"display-to text without recipient storages",
       {text("", 0x0037, "s"), text("", 0x0E04, "Team A; Team B")},
       {},
       {"> **收件人**：Team A; Team B  \n"}},
      {"HTML body when there is no plain text",
       {text("", 0x0037, "s"),
        binary("", 0x1013, std::string("<html><body><p>Hi <b>there</b></p></body></html>\0\0", 52))},
       {},
       {"Hi **there**"}},
      {"sender from the representing properties",
       {text("", 0x0037, "s"), text("", 0x0C1A, "Agent"), text("", 0x0C1F, "agent@example.com")},
       {},
       {"> **发件人**：Agent <agent@example.com>  \n"}},
      {"submit time when there is no delivery time",
       {text("", 0x0037, "s")},
       {{0x0E06, 0x0040, kWhen}},
       {"2024-03-05T06:07:08Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is written even when a row has no fixed values; it then consists of its 32-byte
    // header alone, and the string streams still make the file a message.
    std::vector<CfbNode> nodes = {{"/__properties_version1.0", table(32, c.fixed), false}};
    nodes.insert(nodes.end(), c.props.begin(), c.props.end());
    const MailResult m = msg_to_markdown(parchy::testing::make_cfb_tree(nodes));
    for (const auto& w : c.want)
      EXPECT_NE(m.markdown.find(w), std::string::npos) << w << "\n---\n" << m.markdown;
  }
}

TEST(OutlookMessage, ImageAttachmentsWithinLimits) {
  auto nodes = message({text("", 0x0037, "pictures")}, {}, {});
  add_attachment(nodes, 0, {text("", 0x3707, "small.png"), binary("", 0x3701, kMsgPng)}, 1);
  add_attachment(nodes, 1, {text("", 0x3704, "BIG.GIF"), binary("", 0x3701, "GIF89a")}, 1);
  // With no name, the attachment is listed by its position counted from 1, so index 2 becomes "附件
  // 3".
  add_attachment(nodes, 2, {binary("", 0x3701, "x")}, 1);
  std::string file = parchy::testing::make_cfb_tree(nodes);
  // The directory claims 40 MiB for the second picture: listed with that size, never read.
  const std::size_t big_entry = nodes.size() - 3;  // the BIG.GIF data stream (root is entry 0)
  const std::uint32_t forty = 40u << 20;
  // Offset 0x78 in a directory entry is the stream's size. Only the entry changes, so the file
  // still holds the six bytes of "GIF89a" while claiming 41943040.
  std::memcpy(&file[parchy::testing::cfb_tree_entry_offset(file, big_entry) + 0x78], &forty, 4);
  const MailResult m = msg_to_markdown(file);
  EXPECT_NE(m.markdown.find("- small.png (image/png, 21 字节) → ![](images/attachment-1.png)"),
            std::string::npos)
      << m.markdown;
  EXPECT_NE(m.markdown.find("- BIG.GIF (image/gif, 41943040 字节)\n"), std::string::npos) << m.markdown;
  EXPECT_NE(m.markdown.find("- 附件 3 (application/octet-stream, 1 字节)\n"), std::string::npos)
      << m.markdown;
  EXPECT_EQ(m.assets.size(), 1u);
}

TEST(OutlookMessage, FilesThatAreNoMessages) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // A table with only its header counts as no message, while one entry is enough to pass that
  // check and fail later for want of content. The two cases keep these messages apart.
  const std::vector<Case> cases = {
      {"plain text", "Subject: hi\r\n\r\nbody", "不是 Outlook 邮件（.msg）：打不开它的容器"},
      {"compound file without properties", parchy::testing::make_cfb_tree({{"/WordDocument", "x", false}}),
       "不是 Outlook 邮件（.msg）：里面没有邮件属性"},
      {"properties table with only its header",
       parchy::testing::make_cfb_tree({{"/__properties_version1.0", std::string(32, '\0'), false}}),
       "不是 Outlook 邮件（.msg）：里面没有邮件属性"},
      {"properties but nothing to write",
       parchy::testing::make_cfb_tree({{"/__properties_version1.0", table(32, {{0x3FFD, 3, 936}}), false}}),
       "邮件无可转换内容"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      msg_to_markdown(c.bytes);
      // Without this, input that converts without an error would let the case pass.
      ADD_FAILURE() << "converted";
    } catch (const Error& e) {
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
    }
  }
}

}  // namespace
}  // namespace varo
