/*
 * Checks the Document page's wording and layout choices against exact expected values, so changing
 * a label or sentence means changing its table row too. The meta and notice tests share one small
 * record builder; the empty-state test has its own, because it must tell "never failed" from
 * "failed without a reason".
 */
#include "desktop/document/doc_page.h"

#include <gtest/gtest.h>

namespace varo_desktop::document {
namespace {

TEST(DocPage, LayoutClassesByWidth) {
  // 128 is the 56 + 72 taken off the window width first, so 988 leaves exactly 860 and is still
  // Wide, while 987 is Medium. At 4000 the cap of 1200 applies, which is Wide as well.
  struct Case {
    double w;
    DocLayout l;
    int aside;
  } cases[] = {{860 + 128, DocLayout::Wide, 280},
               {859 + 128, DocLayout::Medium, 240},
               {660 + 128, DocLayout::Medium, 240},
               {659 + 128, DocLayout::Narrow, 0},
               {4000, DocLayout::Wide, 280}};
  for (const auto& c : cases) {
    EXPECT_EQ(doc_layout(c.w), c.l) << c.w;
    EXPECT_EQ(doc_aside_width(c.l, false), c.aside) << c.w;
  }
  EXPECT_EQ(doc_aside_width(DocLayout::Narrow, true), 240);
  EXPECT_STREQ(doc_back_label(std::nullopt), "素材");
  EXPECT_STREQ(doc_back_label(Page::Import), "导入");
  EXPECT_STREQ(doc_back_label(Page::Topic), "专题");
}

records::Doc doc(bool body) {
  records::Doc d;
  d.has_body = body;
  return d;
}

TEST(DocPage, MetaLine) {
  auto d = doc(true);
  // 29 seconds must not read as zero minutes, and 90 seconds go up to 2.
  d.duration_secs = 29;
  EXPECT_EQ(doc_meta_line(d, DocLayout::Wide), "1 分钟");
  d.duration_secs = 90;
  EXPECT_EQ(doc_meta_line(d, DocLayout::Wide), "2 分钟");
  EXPECT_EQ(doc_meta_line(d, DocLayout::Medium), "");
  // The 90 seconds are still set, yet the line expects no minutes: a page count takes the place of
  // the duration.
  d.pages = 12;
  d.convert_failed = records::Failed{};
  d.full_text_missing = "abstract";
  EXPECT_EQ(doc_meta_line(d, DocLayout::Wide), "12 页 \u00B7 没转全 \u00B7 只有摘要");
  d.convert_failed = records::Failed{"stopped"};
  EXPECT_EQ(doc_meta_line(d, DocLayout::Narrow), "只有摘要");
  auto none = doc(false);
  none.pages = 3;
  none.convert_failed = records::Failed{};
  EXPECT_EQ(doc_meta_line(none, DocLayout::Wide), "");
}

TEST(DocPage, NoticeLine) {
  using T = DocNotice::Tone;
  struct Case {
    records::Doc d;
    bool cut;
    std::optional<std::string> text;
    T tone;
  };
  auto converting = doc(false);
  converting.converting = true;
  auto failed = doc(false);
  failed.convert_failed = records::Failed{"bad"};
  auto stopped = doc(false);
  stopped.convert_failed = records::Failed{"stopped"};
  // Used in two rows: with `cut` set, the notice about the shown beginning wins over the one about
  // missing full text.
  auto scanned = doc(true);
  scanned.full_text_missing = "scanned";
  auto abstract = doc(true);
  abstract.full_text_missing = "web";
  std::vector<Case> cases{
      {converting, false, "转换中", T::Muted},
      {doc(false), false, "无正文", T::Muted},
      {failed, false, "没转成", T::Warning},
      {stopped, false, "被打断", T::Muted},
      {scanned, true, "只显示了开头一部分", T::Warning},
      {scanned, false, "这篇论文的 PDF 读不出文字（可能是扫描版），只存到了摘要。", T::Muted},
      {abstract, false, "这一篇只存到了摘要。在浏览器里再收藏一次可以补上全文。", T::Muted},
      {doc(true), false, std::nullopt, T::Muted},
  };
  for (const auto& c : cases) {
    auto n = doc_notice(c.d, c.cut);
    // Must stop the test on a mismatch, or `*c.text` below could read an empty optional.
    ASSERT_EQ(n.has_value(), c.text.has_value()) << c.text.value_or("-");
    if (n) {
      EXPECT_EQ(n->text, *c.text);
      EXPECT_EQ(n->tone, c.tone) << n->text;
    }
  }
  EXPECT_STREQ(doc_copy_notice(true), "已复制正文开头（这份太大，只读了开头）");
}

TEST(DocPage, ReaderCopyText) {
  // Separators alone turn into line breaks and are then trimmed away, so they count as blank.
  // Inside a text, a zero-width space or U+FFFC goes without leaving a gap.
  struct Case {
    const char* selection;
    std::optional<std::string> copied;
  } cases[] = {
      {"  \n\t\u3000 ", std::nullopt},
      {"\u2029\u2029", std::nullopt},
      {"\u200B", std::nullopt},
      {" 量\u200B子\u200B导论 \n", "量子导论"},
      {"第一段\u2029第二段\u2028行", "第一段\n第二段\n行"},
      {"图\uFFFC注", "图注"},
      {"\u3000全角空格\u3000", "全角空格"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_copy_text(c.selection), c.copied) << c.selection;
}

TEST(DocPage, EmptyStateByConversion) {
  using A = EmptyAction;
  // The outer optional says whether a conversion failed, the inner one whether it gave a reason.
  // `std::nullopt` leaves `convert_failed` unset; an empty `std::optional<std::string>()` fills
  // the outer level and makes a Failed without a reason.
  auto no_body = [](std::optional<std::optional<std::string>> failed, bool converting = false,
                    records::SourceKind src = records::SourceKind::Pdf) {
    records::Doc d;
    d.has_body = false;
    d.converting = converting;
    d.source = src;
    if (failed) d.convert_failed = records::Failed{*failed};
    return d;
  };
  struct Case {
    const char* name;
    records::Doc d;
    A action;
    std::string message;
  } cases[] = {
      {"never converted", no_body(std::nullopt), A::ImportNeverConverted,
       "这份还没有正文。选原件导入，转完正文会出现在这里。"},
      {"never converted web page", no_body(std::nullopt, false, records::SourceKind::Web), A::None,
       "这份还没有正文。"},
      {"converting", no_body(std::nullopt, true), A::None, "正在转换，转完正文会出现在这里。"},
      {"stopped", no_body(std::optional<std::string>("stopped")), A::ImportAfterFailure,
       "上次转换被打断了，没有转完。"},
      {"failed without reason", no_body(std::optional<std::string>()), A::None, "没有转换成功"},
      {"timed out", no_body(std::optional<std::string>("timeout")), A::Reconvert, "没转成：转换超时了。"},
      {"empty file", no_body(std::optional<std::string>("empty")), A::ImportAfterFailure,
       "没转成：文件是空的，请检查原文件。"},
      {"empty web clip", no_body(std::optional<std::string>("empty"), false, records::SourceKind::Clip),
       A::None, "没转成：文件是空的，请检查原文件。"},
      {"unknown reason", no_body(std::optional<std::string>("cosmic_ray")), A::None, "没有转换成功"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc_empty_action(c.d), c.action) << c.name;
    EXPECT_EQ(doc_empty_message(c.d), c.message) << c.name;
  }
}

}  // namespace
}  // namespace varo_desktop::document
