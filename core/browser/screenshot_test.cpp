/*
 * Tests file naming and the default folder without a browser, then the scroll pass and the whole
 * run against pages served by a local stub. The browser tests skip themselves when no executable
 * is found. Waits are replaced by callbacks that count or record them, which keeps the tests fast
 * and makes the number of scroll steps observable.
 */
#include "core/browser/screenshot.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/error/error.h"
#include "core/web/robots.h"
#include "libs/platform/child_group.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo::browser {
namespace {

namespace fs = std::filesystem;

TEST(ScreenshotStem, PrefixesAndSeparators) {
  const std::string long_tail(100, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://host/a/b?x=1&y=2#top", "host_a_b_x_1_y_2_top"},
      {"HTTPS://HOST", "HTTPS___HOST"},
      {"http://http://host/", "host_"},
      {"http://https://host", "host"},
      {"https://http://host", "http___host"},
      {"https://h/" + long_tail, "h_" + long_tail.substr(0, 78)},
      {"https://例子.中国/路径", "例子.中国_路径"},
      {"https://h/" + std::string(90, 'x') + "中", "h_" + std::string(78, 'x')},
  };
  for (const auto& [url, stem] : cases) EXPECT_EQ(screenshot_stem(url), stem) << url;
  // Characters, not bytes, are counted.
  std::string cjk;
  for (int i = 0; i < 90; ++i) cjk += "字";
  // Each of these characters is 3 bytes in UTF-8, so 80 of them make 240 bytes.
  EXPECT_EQ(screenshot_stem("https://" + cjk), cjk.substr(0, 80 * 3));
}

TEST(ScreenshotPath, DefaultPlaceNeverReusesAName) {
  platform::TempDir tmp;
  const auto before = platform::get_env("TMPDIR");
  // temp_directory_path reads TMPDIR on POSIX systems, which moves the default folder into the
  // test's own directory. The old value is put back before the expectations run.
  platform::set_env("TMPDIR", tmp.path().string());
  const fs::path first = screenshot_default_path("https://host/a/b?x=1&y=2#top");
  // The function returns a free name without creating the file. The test has to create it, or the
  // second call would give the same name again.
  std::ofstream(first) << "taken";
  const fs::path second = screenshot_default_path("https://host/a/b?x=1&y=2#top");
  if (before)
    platform::set_env("TMPDIR", *before);
  else
    platform::unset_env("TMPDIR");
  EXPECT_EQ(first, tmp.path() / "varo-screenshot" / "host_a_b_x_1_y_2_top.png");
  EXPECT_EQ(second, tmp.path() / "varo-screenshot" / "host_a_b_x_1_y_2_top_1.png");
}

struct PngSize {
  unsigned width = 0, height = 0;
};

// Reads the size straight from the start of the file: 8 signature bytes, 4 of chunk length,
// "IHDR", then width at offset 16 and height at 20, which makes 24 bytes. A shorter file or
// another format gives nullopt.
std::optional<PngSize> png_size(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string head(24, '\0');
  if (!in.read(head.data(), 24)) return std::nullopt;
  if (head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0) return std::nullopt;
  // PNG integers are big-endian. The bytes 00 00 0E D8 give 14 * 256 + 216 = 3800. Going through
  // unsigned char keeps bytes above 0x7F from being sign-extended.
  auto be = [&](size_t at) {
    return (unsigned(static_cast<unsigned char>(head[at])) << 24) |
           (unsigned(static_cast<unsigned char>(head[at + 1])) << 16) |
           (unsigned(static_cast<unsigned char>(head[at + 2])) << 8) |
           unsigned(static_cast<unsigned char>(head[at + 3]));
  };
  return PngSize{be(16), be(20)};
}

TEST(Screenshot, WholePageInOnePng) {
  if (!browser_executable_find()) GTEST_SKIP() << "chromium is not installed";
  robots_cache_reset_for_tests();
  testing::HttpStub stub([](const testing::StubRequest& q) {
    if (q.target == "/long")
      return testing::StubResponse{
          200,
          {{"Content-Type", "text/html; charset=utf-8"}},
          "<html><head><title>长页面</title><style>body{margin:0}</style></head><body>"
          "<div style='height:3200px;background:linear-gradient(#fff,#08f)'>顶</div>"
          // Loads more on the first scroll, at once (the test's waits do not sleep).
          "<script>const go=window.scrollTo.bind(window);window.scrollTo=(x,y)=>{"
          "if(!document.getElementById('more')){"
          "const d=document.createElement('div');d.id='more';d.style.height='600px';"
          "d.textContent='滚动后才加载';document.body.appendChild(d);}go(x,y);};</script></body></html>"};
    return testing::StubResponse::text("", 404);
  });
  platform::TempDir tmp;
  ScreenshotOptions o;
  // The "deep" folder does not exist yet, so the run has to create it.
  o.output = tmp.path() / "deep" / "shot.png";
  o.render.allow_loopback = true;
  o.render.settle = std::chrono::milliseconds(200);
  int waits = 0;
  o.sleep = [&](std::chrono::milliseconds) { ++waits; };
  std::vector<std::string> progress;
  o.progress = [&](const std::string& line) { progress.push_back(line); };
  ScreenshotResult r = screenshot_run(stub.base_url() + "/long", o);
  EXPECT_EQ(r.path, o.output->string());
  EXPECT_EQ(r.title, "长页面");
  ASSERT_GT(r.size, 0u);
  EXPECT_EQ(r.size, fs::file_size(*o.output));
  auto size = png_size(*o.output);
  ASSERT_TRUE(size);
  // The content that loaded on scrolling is in the picture too.
  EXPECT_EQ(size->height, 3800u);
  EXPECT_EQ(size->width, 1280u);
  // At least one scroll step and the final wait must have gone through the callback.
  EXPECT_GT(waits, 1);
  EXPECT_EQ(progress,
            (std::vector<std::string>{o.output->string() + "（" + std::to_string(r.size) + " bytes）"}));
}

TEST(Screenshot, ScrollPassIsBoundedWhateverThePageDoes) {
  if (!browser_executable_find()) GTEST_SKIP() << "chromium is not installed";
  robots_cache_reset_for_tests();
  auto page = [](const std::string& script) {
    return testing::StubResponse{200,
                                 {{"Content-Type", "text/html; charset=utf-8"}},
                                 "<html><body style='margin:0'><div style='height:500px'>x</div><script>" +
                                     script + "</script></body></html>"};
  };
  testing::HttpStub stub([&](const testing::StubRequest& q) {
    // Without a body the height cannot be read: 3000 px high, 800 px window.
    if (q.target == "/nobody") return page("document.documentElement.removeChild(document.body);");
    // Grows on every scroll: the pass stops after 30 steps.
    if (q.target == "/endless")
      return page(
          "const go=window.scrollTo.bind(window);window.scrollTo=(x,y)=>{const "
          "d=document.createElement('div');"
          "d.style.height='5000px';document.body.appendChild(d);go(x,y);};");
    // Shorter than the window: one step.
    if (q.target == "/short") return page("");
    return testing::StubResponse::text("", 404);
  });
  RenderOptions o;
  o.allow_loopback = true;
  o.settle = std::chrono::milliseconds(100);
  // The pages are opened without a robots check, as only scrolling is under test.
  o.check_robots = false;
  // Without a body both evaluations throw, and the defaults give 4 steps (3000 / 800, rounded up).
  // The endless page gains 5000 px a step, more than a window height, so only the limit of 30 ends
  // it.
  const std::vector<std::pair<std::string, size_t>> cases = {{"/nobody", 4}, {"/endless", 30}, {"/short", 1}};
  for (const auto& [path, steps] : cases) {
    BrowserSession session = browser_open_page(stub.base_url() + path, o);
    std::vector<long> waits;
    scroll_through_page(*session.browser, [&](std::chrono::milliseconds ms) { waits.push_back(ms.count()); });
    // One 400 ms wait follows each step, whether or not its script succeeded, and a single 1000 ms
    // wait ends the pass.
    std::vector<long> expected(steps, 400);
    expected.push_back(1000);
    EXPECT_EQ(waits, expected) << path;
  }
}

TEST(Screenshot, UnreachableOutputFolderIsToldBeforeAnyBrowserStarts) {
  platform::TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  ScreenshotOptions o;
  // "file" is a regular file, so no folder can be made below it and create_directories must fail.
  o.output = tmp.path() / "file" / "sub" / "shot.png";
  o.render.executable = "/nonexistent/browser";  // would fail differently if reached
  std::string text;
  try {
    screenshot_run("https://example.com/", o);
  } catch (const Error& e) {
    text = e.message();
  }
  // The message has to name the folder and must not contain the word for browser, which shows that
  // the run stopped before trying to launch one.
  EXPECT_NE(text.find((tmp.path() / "file" / "sub").string()), std::string::npos) << text;
  EXPECT_EQ(text.find("浏览器"), std::string::npos) << text;
}

}  // namespace
}  // namespace varo::browser
