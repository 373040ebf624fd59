/*
 * Checks the path from recognised text and images to files on disk. The first tests call the link
 * and image helpers with values in memory; the later ones run the whole conversion against a fake
 * service, in a temporary folder, and read the written files back. A run that reaches polling gets
 * a fake clock, so its waits take no real time.
 */
#include "core/pdf/cloud_to_file.h"

#include <gtest/gtest.h>

#include "core/work/inflight.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"
#include "testing/fake_cloud.h"

namespace varo {
namespace {
namespace fs = std::filesystem;
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;

// The key is decoded and then cut at the last "/": "x%2Fy%zz.png" becomes "x/y%zz.png" and gives
// "y%zz.png", with the malformed escape kept. One trailing slash is ignored, so "folder/" gives
// "folder".
TEST(CloudToFileParts, LinkTargets) {
  struct Case {
    const char* target;
    const char* path;
    const char* rest;
    const char* key;
  } cases[] = {
      {"images/a.png", "images/a.png", "", "a.png"},
      {"  <images/my%20pic.png> \"t\"", "images/my%20pic.png", " \"t\"", "my pic.png"},
      {"dir/b.png \"title\"", "dir/b.png", " \"title\"", "b.png"},
      {"x%2Fy%zz.png", "x%2Fy%zz.png", "", "y%zz.png"},
      {"folder/", "folder/", "", "folder"},
  };
  for (const auto& c : cases) {
    auto [path, rest] = link_target_split(c.target);
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(rest, c.rest) << c.target;
    EXPECT_EQ(image_link_key(c.target), c.key) << c.target;
  }
}

// Two of five images survive. The link "my%20pic.png" finds "my pic.png" through decoding, its
// title is kept, and the link to missing.png stays as written because no image answers to it.
TEST(CloudToFileParts, TidyKeepsLinkedImagesOnce) {
  std::string md = "![a](<images/my%20pic.png> \"t\") ![b](images/b.png) ![c](images/missing.png)";
  std::vector<RecognizedImage> images = {{"images/my pic.png", "1"},
                                         {"images/b.png", "2"},
                                         {"images/sub/b.png", "3"},  // same name: dropped
                                         {"images/unused.png", "4"},
                                         {"images/..", "5"}};
  auto t = tidy_recognized_images(md, images);
  EXPECT_EQ(t.markdown, "![a](images/my pic.png \"t\") ![b](images/b.png) ![c](images/missing.png)");
  ASSERT_EQ(t.images.size(), 2u);
  EXPECT_EQ(t.images[0].path, "images/my pic.png");
  EXPECT_EQ(t.images[1].path, "images/b.png");
  EXPECT_EQ(t.images[1].bytes, "2");
  auto p = tidy_recognized_images("![](images/b.png)", {{"images/b.png", "2"}}, "p3-5-");
  EXPECT_EQ(p.markdown, "![](images/p3-5-b.png)");
  EXPECT_EQ(p.images.at(0).path, "images/p3-5-b.png");
}

// A noisy picture: its PNG is well over the WebP threshold.
std::string noisy_png(uint32_t seed) {
  std::vector<uint8_t> px(96 * 96 * 3);
  // A fixed generator, so a seed gives the same picture on every run. Its noise hardly compresses,
  // which keeps the PNG of 27648 raw bytes large.
  for (auto& b : px) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return strata::encode_png(px.data(), 96, 96, 3);
}

TEST(CloudToFileParts, LargePicturesBecomeWebpWithUniqueNames) {
  std::string big = noisy_png(1), big2 = noisy_png(2);
  // Guards the premise of the test: a smaller PNG might keep its format, and the names below would
  // then prove nothing.
  ASSERT_GT(big.size(), 10239u);
  std::string small(10239, 'p');
  auto t =
      tidy_recognized_images("![](images/fig.png) ![](images/fig.jpg) ![](images/tiny.png)",
                             {{"images/fig.png", big}, {"images/fig.jpg", big2}, {"images/tiny.png", small}});
  ASSERT_EQ(t.images.size(), 3u);
  // Both pictures lose their own extension and meet at fig.webp, so the second gets "-2". The
  // 10239 bytes of tiny.png stay below the conversion size and come back unchanged.
  EXPECT_EQ(t.images[0].path, "images/fig.webp");
  EXPECT_EQ(t.images[1].path, "images/fig-2.webp");
  // A WebP file is a RIFF container: four bytes "RIFF", four of size, then "WEBP" at offset 8.
  EXPECT_EQ(t.images[0].bytes.substr(8, 4), "WEBP");
  EXPECT_EQ(t.images[2].path, "images/tiny.png");
  EXPECT_EQ(t.images[2].bytes, small);
  EXPECT_EQ(t.markdown, "![](images/fig.webp) ![](images/fig-2.webp) ![](images/tiny.png)");
}

TEST(CloudToFileParts, NoImagesLeavesTheText) {
  auto t = tidy_recognized_images("![x](images/a.png)", {});
  EXPECT_EQ(t.markdown, "![x](images/a.png)");
  EXPECT_TRUE(t.images.empty());
}

// The extension alone decides, without regard to case; a name without one needs no preparation.
TEST(CloudToFileParts, ImagesThatMustBePreparedFirst) {
  for (const char* n : {"a.GIF", "b.heic", "c.tif", "d.jp2", "e.bmp", "f.avif"})
    EXPECT_TRUE(needs_local_image_preparation(n)) << n;
  for (const char* n : {"a.pdf", "b.png", "c.jpg", "d", "e.webp"})
    EXPECT_FALSE(needs_local_image_preparation(n)) << n;
}

// The cloud's figures: fig.png, which the Markdown links, and extra.png.
struct Service : testing::FakeCloud {
  // Linking only one of the two images lets a test tell a kept image from a dropped one.
  Service() {
    markdown = "# R\n\n![](images/fig.png)\n";
    images = {"fig.png", "extra.png"};
  }
};

TEST(CloudToFile, WritesMarkdownAndLinkedImagesBesideTheInput) {
  cloud_inflight_reset_for_tests();
  Service s;
  platform::TempDir dir;
  auto input = dir.path() / "report.pdf";
  platform::write_replace(input, "%PDF");
  platform::FakeClock clock;
  CloudToFileOptions o;
  o.clock = &clock;
  // A visible mark at the end shows that the given clean-up ran in place of the default one.
  o.postprocess = [](const std::string& md) { return md + "<!-- tidied -->\n"; };
  CloudRecognitionSettings st{s.stub.base_url(), "vk", "quality", std::nullopt};
  auto out = cloud_recognize_to_file(input, std::nullopt, st, o);
  EXPECT_EQ(out, dir.path() / "report.md");
  EXPECT_EQ(platform::read_file(out), "# R\n\n![](images/fig.png)\n<!-- tidied -->\n");
  EXPECT_EQ(platform::read_file(dir.path() / "images" / "fig.png"), "PNG:fig.png");
  EXPECT_FALSE(fs::exists(dir.path() / "images" / "extra.png")) << "not linked, not written";

  s.markdown = "no pictures";
  // Neither "out" nor "deep" exists yet, so the call has to create the whole chain of folders.
  auto nested = dir.path() / "out" / "deep" / "r.md";
  cloud_recognize_to_file(input, nested, st, o);
  EXPECT_EQ(platform::read_file(nested), "no pictures<!-- tidied -->\n");
  EXPECT_FALSE(fs::exists(nested.parent_path() / "images")) << "no image folder without images";
}

// No postprocess is set, so the default must run: the superscript becomes a footnote mark, each
// "&nbsp;" a blank, the leading blank lines go and the run of newlines shrinks to two.
TEST(CloudToFile, CleanUpRulesRunByDefault) {
  cloud_inflight_reset_for_tests();
  Service s;
  s.markdown = "\n\nA$^{1}$&nbsp;&nbsp;b\n\n\n\nc\n";
  platform::TempDir dir;
  auto input = dir.path() / "paper.pdf";
  platform::write_replace(input, "%PDF");
  platform::FakeClock clock;
  CloudToFileOptions o;
  o.clock = &clock;
  CloudRecognitionSettings st{s.stub.base_url(), "vk", "quality", std::nullopt};
  EXPECT_EQ(platform::read_file(cloud_recognize_to_file(input, std::nullopt, st, o)), "A[^1]  b\n\nc\n");
}

// No clock is passed because the refusal comes before any wait. The empty request list shows that
// it also comes before task creation.
TEST(CloudToFile, PreparedImageKindsAreNotUploaded) {
  Service s;
  platform::TempDir dir;
  auto input = dir.path() / "scan.GIF";
  platform::write_replace(input, "GIF89a");
  try {
    cloud_recognize_to_file(input, std::nullopt, {s.stub.base_url(), "vk", "quality", std::nullopt});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "这份图片要先在本机处理好再上传，这一份没有处理，没有上传。");
  }
  EXPECT_TRUE(s.stub.requests().empty());
}

}  // namespace
}  // namespace varo
