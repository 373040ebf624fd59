#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "libs/strata/ocr/merge.h"
#include "libs/strata/ocr/ocr_types.h"

namespace strata {
namespace {

std::string reply_error(const std::string& body) {
  try {
    parse_ocr_reply(body);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(OcrReply, BothShapes) {
  EXPECT_TRUE(parse_ocr_reply(R"({"results": []})").empty());
  auto prod = parse_ocr_reply(R"({"result": [[[[10,20],[110,20],[110,40],[10,40]], "Hello", 0.98]]})");
  ASSERT_EQ(prod.size(), 1u);
  EXPECT_EQ(prod[0].text, "Hello");
  EXPECT_EQ(prod[0].bbox, (std::array<float, 4>{10, 20, 110, 40}));
  ASSERT_TRUE(prod[0].polygon);
  EXPECT_FLOAT_EQ(prod[0].confidence, 0.98f);
  auto three = parse_ocr_reply(R"({"result": [[[[0,0],[5,1],[2,9]], "t", 1]]})");
  EXPECT_EQ(three[0].bbox, (std::array<float, 4>{0, 0, 5, 9}));
  EXPECT_FALSE(three[0].polygon);
  auto none = parse_ocr_reply(R"({"result": [[[], "e", 1]]})");
  EXPECT_TRUE(std::isinf(none[0].bbox[0]) && none[0].bbox[0] > 0);
  EXPECT_TRUE(std::isinf(none[0].bbox[2]) && none[0].bbox[2] < 0);
  for (const char* body :
       {R"({"results": [{"text": "a", "bbox": [1, 2, 3, 4], "confidence": 1}]})",
        R"({"results": [{"text": "a", "bbox": [1, 2, 3, 4], "confidence": 1, "polygon": null}]})",
        R"({"result": "x", "results": [["a", [1, 2, 3, 4], 1]]})"}) {
    auto s = parse_ocr_reply(body);
    ASSERT_EQ(s.size(), 1u) << body;
    EXPECT_EQ(s[0].bbox, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(s[0].polygon);
  }
}

TEST(OcrReply, UnreadableBodies) {
  const std::string mismatch =
      "OCR server returned unparseable response: data did not match any variant of untagged enum "
      "HttpOcrResponse; body starts: ";
  for (const char* body :
       {R"({"results": [{"text": "a", "bbox": [1,2,3,4], "confidence": 1, "polygon": [[0,0],[1,1],[2,2]]}]})",
        R"({"results": [{"text": "a", "bbox": [1,2,3,4,5], "confidence": 1}]})",
        R"({"results": [{"text": "a", "bbox": [1,2,3,4]}]})", R"({"other": 1})", R"([1, 2])"})
    EXPECT_EQ(reply_error(body), mismatch + body);
  std::string plain = reply_error("Internal error");
  EXPECT_EQ(plain.rfind("OCR server returned unparseable response: ", 0), 0u);
  EXPECT_NE(plain.find("; body starts: Internal error"), std::string::npos);
  std::string han;
  for (int i = 0; i < 5000; ++i) han += "字";
  std::string long_err = reply_error(han);
  std::string want_tail;
  for (int i = 0; i < 200; ++i) want_tail += "字";
  EXPECT_EQ(long_err.substr(long_err.size() - want_tail.size()), want_tail);
  EXPECT_EQ(long_err.find(want_tail + "字"), std::string::npos);
}

TextItem native(std::string text, float x, float y, float w, float h) {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = y, t.width = w, t.height = h;
  t.font_size = h;
  return t;
}

OcrWord word(std::string text, float x0, float y0, float x1, float y1, float conf = 0.9f) {
  OcrWord w;
  w.text = std::move(text);
  w.box = {x0, y0, x1, y1};
  w.confidence = conf;
  return w;
}

TEST(OcrMerge, AddsWordsWhereNativeTextIsMissing) {
  PageText page;
  page.width = 612, page.height = 792;
  page.items = {native("Native heading text", 100, 100, 100, 12)};
  std::vector<OcrWord> words = {
      word("skip", 0, 0, 10, 10, 0.1f),     // confidence too low
      word("kept", 0, 0, 10, 10, 0.1001f),  //
      word("near", 201.5, 100, 220, 112),   // within 2 points of the native right edge
      word("clear", 202.5, 100, 220, 112),  //
      word(" [12] ", 300, 300, 320, 312),   //
      word("(a)", 400, 400, 410, 412),      //
      word("|N/A|", 500, 500, 520, 512),    //
      word("[ ]", 500, 600, 520, 612),      //
      word("   ", 500, 700, 520, 712),      //
  };
  merge_ocr_words(page, words, 1.0f);
  std::vector<std::string> got;
  for (const auto& t : page.items) got.push_back(t.text);
  EXPECT_EQ(got,
            (std::vector<std::string>{"Native heading text", "kept", "clear", "12", "(a)", "N/A", "[ ]"}));
  const TextItem& k = page.items[1];
  EXPECT_EQ(k.font_name, "OCR");
  EXPECT_FLOAT_EQ(k.ocr_score.value(), 0.1f);
  EXPECT_FLOAT_EQ(k.font_size.value(), 10);
}

TEST(OcrMerge, GarbledPageLosesItsTextAndPolygonsGiveRotation) {
  PageText page;
  page.items = {native("xkcd qwrt zpfl vbnm xkcd qwrt zpfl vbnm", 0, 0, 100, 10)};
  merge_ocr_words(page, {word("low", 0, 0, 1, 1, 0.05f)}, 0.48f);
  EXPECT_TRUE(page.items.empty());

  OcrWord up;
  up.text = "Up";
  up.confidence = 0.8f;
  up.polygon = std::array<std::array<float, 2>, 4>{{{10, 100}, {10, 20}, {30, 20}, {30, 100}}};
  merge_ocr_words(page, {up, up}, 1.0f);
  ASSERT_EQ(page.items.size(), 2u) << "words never test against each other";
  EXPECT_FLOAT_EQ(page.items[0].rotation, 90);
  EXPECT_FLOAT_EQ(page.items[0].font_size.value(), 20);
  EXPECT_FLOAT_EQ(polygon_rotation({{{0, 0}, {10, 0}, {10, 9}, {0, 9}}}), 0) << "nearly square";
}

}  // namespace
}  // namespace strata
