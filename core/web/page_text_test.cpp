/*
 * Tests decoding, the garbled-text limits and content negotiation. The first two work on byte
 * strings built in place; the last sends real requests to a local HTTP stub, whose answer depends
 * on the path, and then inspects the headers the stub received.
 */
#include "core/web/page_text.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/web/host_pace.h"
#include "libs/platform/clock.h"
#include "testing/http_stub.h"

namespace varo {
namespace {

using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

const std::string kGbk = "\xD6\xD0\xCE\xC4";  // two ideographs in GBK

TEST(PageText, BodyDecoding) {
  std::string gbk_text;
  for (int i = 0; i < 20; ++i) gbk_text += kGbk;
  struct Case {
    const char* name;
    std::string body, content_type, expected_part;
  };
  // The GBK and Shift_JIS samples are not valid UTF-8, so the declarations get their say. 5000
  // spaces push one meta past the 4096 bytes searched. The UTF-16 sample needs its explicit length
  // because of the zero bytes, and its literal is split so that the "a" is not read as part of the
  // hex escape.
  const std::vector<Case> cases = {
      {"meta declaration", "<meta charset=gbk><p>" + gbk_text, "text/html", "中文"},
      {"meta beyond the window: GB18030 from the bytes",
       std::string(5000, ' ') + "<meta charset=gbk>" + gbk_text, "text/html", "中文"},
      {"content type parameter, quoted, any case", "\x93\xFA\x96\x7B", "text/html; Charset='Shift_JIS'",
       "日本"},
      {"unknown label passed over", "\x93\xFA\x96\x7B", "text/html; charset=unknown-x; charset=shift_jis",
       "日本"},
      {"utf-16 meta in an 8-bit page", "<meta charset=utf-16><p>caf\xC3\xA9", "text/html", "café"},
      {"byte-order mark wins",
       std::string("\xFF\xFE"
                   "a\0b\0",
                   6),
       "text/html; charset=utf-8", "ab"},
      // A declaration the bytes contradict: valid UTF-8 is UTF-8.
      {"gb2312 declared over UTF-8 bytes", "<meta charset=gb2312><p>中文正文", "text/html; charset=gb2312",
       "中文正文"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = body_decode(c.body, c.content_type);
    EXPECT_NE(text.find(c.expected_part), std::string::npos) << text;
  }
}

TEST(PageText, GarbledTextCheck) {
  // One byte short of the minimum, so even nothing but control characters passes.
  EXPECT_NO_THROW(garbled_text_check(std::string(63, '\x01'), "u"));
  // 949 letters and 51 replacement characters make 1000 characters, or 5.1 %; the 950 and 50 below
  // make exactly 5.0 %, which still passes.
  std::string text(1000 - 51, 'a');
  for (int i = 0; i < 51; ++i) text += "\xEF\xBF\xBD";
  EXPECT_THROW(garbled_text_check(text, "u"), Error);
  std::string ok(1000 - 50, 'a');
  for (int i = 0; i < 50; ++i) ok += "\xEF\xBF\xBD";
  EXPECT_NO_THROW(garbled_text_check(ok, "u"));
  // About 200 of the decoded characters are controls, far over the limit, although the decoding
  // itself succeeds.
  const std::string png = "\x89PNG\r\n\x1A\n" + std::string(100, '\0') + std::string(100, '\x03');
  try {
    garbled_text_check(body_decode(png, "text/html"), "https://e.com/p.png");
    // Reached only if nothing was thrown.
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("响应内容疑似乱码或非文本：https://e.com/p.png。"), std::string::npos)
        << e.message();
  }
}

TEST(PageText, NegotiatedFetch) {
  host_slots_reset_for_tests();
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/doc.md" || r.target == "/DOC.MD")
      return StubResponse{200, {{"Content-Type", "text/plain"}}, "# Hi"};
    if (r.target == "/md")
      return StubResponse{200, {{"Content-Type", "text/markdown; charset=utf-8"}}, "# Hi"};
    // The meta stands after the text it describes; its place within the searched bytes does not
    // matter.
    return StubResponse{200, {{"Content-Type", "text/html"}}, "<p>" + kGbk + "</p><meta charset=gbk>"};
  });
  platform::FakeClock clock;
  FetchContext c = fetch_context_new(0, true);
  c.primary.direct = true;
  c.fallback.reset();
  c.clock = &clock;
  // Both plain-text answers are the same; only the case of the ending in the address differs.
  EXPECT_TRUE(fetch_page_negotiated(c, stub.base_url() + "/doc.md", "ua").markdown);
  EXPECT_FALSE(fetch_page_negotiated(c, stub.base_url() + "/DOC.MD", "ua").markdown);
  EXPECT_TRUE(fetch_page_negotiated(c, stub.base_url() + "/md", "ua").markdown);
  const FetchedText page = fetch_text(c, stub.base_url() + "/page", "ua");
  EXPECT_FALSE(page.markdown);
  EXPECT_EQ(page.text, "<p>中文</p><meta charset=gbk>");
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(stub.requests_of("GET", "/md")[0].headers.at("accept"), kAcceptMarkdownFirst);
  EXPECT_EQ(stub.requests_of("GET", "/page")[0].headers.at("accept"), kAcceptHtml);
}

}  // namespace
}  // namespace varo
