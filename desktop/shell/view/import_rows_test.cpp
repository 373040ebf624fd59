/*
 * Checks the Import rows as plain values, with no window or toolkit. Two tests run tables of cases
 * through one row builder and print the case's name or source on a mismatch; the others compare
 * colours, joined extensions and terms lines with literal values.
 */
#include "desktop/shell/view/import_rows.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

// The detail line: the detail, " · " only between a detail and a state,
// and the state's hover text.
TEST(ImportRows, TheDetailLineJoinsDetailAndState) {
  struct Case {
    const char* name;
    FeederRowState in;
    bool separator;
    std::optional<std::string> state;
    std::string tooltip;
  } cases[] = {
      {"detail and state",
       {"1.2 万字", "3 页没识别出来", "第 3 页起没识别出来", false},
       true,
       "3 页没识别出来",
       "第 3 页起没识别出来"},
      {"state alone", {"", "没有转换成功", std::nullopt, false}, false, "没有转换成功", "没有转换成功"},
      {"detail alone", {"等待转换", std::nullopt, std::nullopt, false}, false, std::nullopt, ""},
      {"nothing", {}, false, std::nullopt, ""},
  };
  // Key, kind and name stay fixed here, so differences between the rows come from the state alone.
  for (const auto& c : cases) {
    auto r = feeder_entry_row("/in/a.pdf", "PDF", "a.pdf", c.in);
    EXPECT_EQ(r.detail, c.in.detail) << c.name;
    EXPECT_EQ(r.separator, c.separator) << c.name;
    EXPECT_EQ(r.state, c.state) << c.name;
    EXPECT_EQ(r.tooltip, c.tooltip) << c.name;
    EXPECT_EQ(r.alert_id, "alert-/in/a.pdf") << c.name;
  }
  // Kind and name are empty in both rows, so the ids can differ through the key alone.
  EXPECT_NE(feeder_entry_row("/in/a.pdf", "", "", {}).alert_id,
            feeder_entry_row("/in/b.pdf", "", "", {}).alert_id);
}

TEST(ImportRows, StateColoursByLookAndAppearance) {
  EXPECT_EQ(feeder_state_rgb(true, false), 0x165F8Du);
  EXPECT_EQ(feeder_state_rgb(true, true), 0x4AA9E0u);
  EXPECT_EQ(feeder_state_rgb(false, false), 0x0C3EBAu);
  EXPECT_EQ(feeder_state_rgb(false, true), 0x446DE9u);
  // Neither a detail nor a state text is set; the colours follow link_look all the same.
  FeederRowState link;
  link.link_look = true;
  auto r = feeder_entry_row("k", "", "", link);
  EXPECT_EQ(r.state_light, 0x165F8Du);
  EXPECT_EQ(r.state_dark, 0x4AA9E0u);
}

// An input not yet classified: its kind and name, nothing else.
TEST(ImportRows, IntakeRowsShowKindAndName) {
  // page.old.xhtml expects XHTM: the last extension alone counts, in capitals and cut to four
  // letters. The leading dot of .env makes no extension, and "/" leaves both fields empty.
  struct Case {
    const char *source, *kind, *name;
  } cases[] = {
      {"https://example.org/paper.pdf", "URL", "https://example.org/paper.pdf"},
      {"/in/page.old.xhtml", "XHTM", "page.old.xhtml"},
      {"/in/photo.jpeg", "JPEG", "photo.jpeg"},
      {"/in/.env", "", ".env"},
      {"/in/README", "", "README"},
      {"/", "", ""},
  };
  for (const auto& c : cases) {
    auto r = intake_entry_row(c.source);
    EXPECT_EQ(r.kind_label, c.kind) << c.source;
    EXPECT_EQ(r.name, c.name) << c.source;
    EXPECT_EQ(r.detail, "") << c.source;
    EXPECT_FALSE(r.state) << c.source;
    EXPECT_FALSE(r.separator) << c.source;
    EXPECT_EQ(r.alert_id, std::string("alert-") + c.source);
  }
}

TEST(ImportRows, FormatRowsKeepTheListOrder) {
  EXPECT_EQ(format_group_row({"电子书", {"epub", "mobi", "azw3"}}).extensions, "epub · mobi · azw3");
  EXPECT_EQ(format_group_row({"字幕", {"srt", "ass"}}).extensions, "srt · ass") << "never sorted";
  // A group without extensions keeps its name and gets an empty string, with no stray separator.
  auto empty = format_group_row({"其他", {}});
  EXPECT_EQ(empty.name, "其他");
  EXPECT_EQ(empty.extensions, "");
}

TEST(ImportRows, TermsLines) {
  // ASSERT ends the test on a wrong count, before the indexing below could run past the array.
  ASSERT_EQ(kTermsRules.size(), 3u);
  EXPECT_EQ(terms_rule_line(kTermsRules[0]), "· 网页获取仅供个人阅读使用。");
  EXPECT_STREQ(kTermsRules[2], "转换内容的版权归原作者所有。");
}

}  // namespace
}  // namespace varo_desktop::shell::view
