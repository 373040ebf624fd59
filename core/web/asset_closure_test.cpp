/*
 * Runs asset_closure against a local HTTP stub and checks the rewritten Markdown, the files and
 * the requests the stub saw. The first test mixes one good image under two addresses with images
 * refused for different reasons. The second sets the count limit and the deadline, then feeds
 * image_kind short byte strings.
 */
#include "core/web/asset_closure.h"

#include <gtest/gtest.h>

#include "testing/http_stub.h"

namespace varo {
namespace {

using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

// The length of 16 keeps the NULs, at which the literal would otherwise end. These bytes satisfy
// image_kind; with "pixels" the body is 22 long.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR", 16) + "pixels";

TEST(AssetClosure, ImagesBecomeLocalFilesByContent) {
  HttpStub stub([](const StubRequest& r) {
    auto image = [](std::string type, std::string body) {
      return StubResponse{200, {{"Content-Type", type}}, body};
    };
    if (r.target == "/a.png" || r.target == "/same.png") return image("image/png", kPng);
    // Good PNG bytes under an SVG type, then HTML under a PNG type: the first has to fail by its
    // type, the second by its bytes.
    if (r.target == "/logo.svg") return image("image/svg+xml", kPng);
    if (r.target == "/fake.png") return image("image/png", "<html>not an image</html>");
    if (r.target == "/big.jpg") return image("image/jpeg", "\xFF\xD8\xFF" + std::string(200, 'j'));
    if (r.target == "/to-router.png") return StubResponse{302, {{"Location", "http://10.0.0.1/x.png"}}, ""};
    return StubResponse::text("", 404);
  });
  const std::string b = stub.base_url();
  const std::string md = "# Page\n\n![one](" + b + "/a.png) and again ![](" + b + "/a.png)\n\n![copy](<" + b +
                         "/same.png> \"Title\")\n\n![svg](" + b + "/logo.svg) ![fake](" + b +
                         "/fake.png) ![big](" + b + "/big.jpg) ![far](" + b + "/to-router.png) ![gone](" + b +
                         "/missing.png)\n\n" +
                         "![local](pics/x.png) ![data](data:image/png;base64,AAAA)\n\n`![code](" + b +
                         "/a.png)`\n\n" + "![ref][r]\n\n[r]: " + b + "/same.png\n";
  AssetClosureOptions o;
  o.allow_loopback = true;  // the test's grant for its loopback stand-in
  // Lies between the 22 bytes of kPng and the 203 of big.jpg.
  o.max_image_bytes = 100;
  const AssetClosureResult r = asset_closure(md, o);
  ASSERT_EQ(r.files.size(), 1u);  // identical bytes under two addresses: one file
  const std::string& path = r.files[0].path;
  EXPECT_EQ(path.rfind("images/", 0), 0u);
  // The digits depend on the hash, so only the length is compared: 7 + 16 + 4 = 27.
  EXPECT_EQ(path.size(), std::string("images/0123456789abcdef.png").size());
  EXPECT_EQ(r.files[0].content, kPng);
  EXPECT_NE(r.markdown.find("![one](" + path + ") and again ![](" + path + ")"), std::string::npos)
      << r.markdown;
  EXPECT_NE(r.markdown.find("![copy](<" + path + "> \"Title\")"), std::string::npos) << r.markdown;
  for (const char* kept : {"/logo.svg)", "/fake.png)", "/big.jpg)", "/to-router.png)", "/missing.png)"})
    EXPECT_NE(r.markdown.find(b + kept), std::string::npos) << kept;
  EXPECT_NE(r.markdown.find("![local](pics/x.png) ![data](data:image/png;base64,AAAA)"), std::string::npos);
  EXPECT_NE(r.markdown.find("`![code](" + b + "/a.png)`"), std::string::npos);  // code is no image
  EXPECT_NE(r.markdown.find("[r]: " + b + "/same.png"), std::string::npos);     // reference style stays
  // The svg, fake, big, far and gone images. The local, data and code ones are not counted, and
  // a.png and same.png both have their file.
  EXPECT_EQ(r.not_localized, 5u);
  EXPECT_TRUE(stub.requests_of("GET", "/x.png").empty());
}

TEST(AssetClosure, LimitsAndKinds) {
  HttpStub stub([](const StubRequest&) { return StubResponse{200, {{"Content-Type", "image/png"}}, kPng}; });
  std::string md;
  for (int i = 0; i < 3; ++i) md += "![](" + stub.base_url() + "/" + std::to_string(i) + ".png)\n";
  AssetClosureOptions o;
  o.allow_loopback = true;
  o.max_images = 2;
  const auto r = asset_closure(md, o);
  EXPECT_EQ(r.not_localized, 1u);
  EXPECT_NE(r.markdown.find(stub.base_url() + "/2.png"), std::string::npos);
  EXPECT_EQ(stub.requests().size(), 2u);
  AssetClosureOptions none = o;
  // Already past, so the workers stop before their first request and the text comes back
  // unchanged.
  none.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(asset_closure(md, none).markdown, md);
  EXPECT_EQ(image_kind("GIF89a..."), "gif");
  EXPECT_EQ(image_kind(std::string("RIFF\0\0\0\0WEBPVP8 ", 16)), "webp");
  // 0x18 announces a box of 24 bytes, whose brand at 16 is avif. The literal is split because the
  // f of ftyp would otherwise be read as part of the hex escape.
  EXPECT_EQ(image_kind(std::string("\0\0\0\x18"
                                   "ftypmif1\0\0\0\0avif",
                                   24)),
            "avif");
  EXPECT_FALSE(image_kind(std::string("\x89PNG\r\n\x1a\n", 8)));
  EXPECT_FALSE(image_kind("<svg/>"));
}

}  // namespace
}  // namespace varo
