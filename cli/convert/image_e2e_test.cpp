// Pictures and comic archives recognised through the cloud stand-in on
// loopback by the built program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <regex>
#include <set>

#include "cli/convert/cloud_e2e_env.h"
#include "core/convert/image_quote.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"
#include "testing/archive_builder.h"
#include "testing/fake_cloud.h"
#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::cloud_env;
using varo::testing::FakeCloud;
using varo::testing::json_lines;
using varo::testing::VaroEnv;

// A small RGB picture whose 144 bytes count up from the shade and wrap past 255. Different shades
// give different files, so a test can tell which picture was sent by searching a request body for
// its bytes.
std::string picture(uint8_t shade) {
  std::vector<uint8_t> px(8 * 6 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(shade + i);
  return strata::encode_png(px.data(), 8, 6, 3);
}

TEST(ImageEndToEnd, APictureThroughTheCloudBecomesMarkdownWithThePictureBesideIt) {
  FakeCloud cloud;
  // The cloud answers with a figure of its own, which has to be fetched and saved besides the
  // uploaded picture.
  cloud.markdown = "# 便签\n\n图里写着的字\n\n![](images/fig.png)\n";
  cloud.images = {"fig.png"};
  auto env = cloud_env(cloud);
  const std::string png = picture(40);
  env.write("note.png", png);
  auto r = env.run({"note.png", "--engine", "cloud", "--yes", "-o", "out", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const fs::path md = env.work() / "out" / "note.md";
  ASSERT_TRUE(fs::exists(md)) << r.err;
  const std::string text = platform::read_file(md);
  EXPECT_NE(text.find("engine: \"cloud\""), std::string::npos) << text;
  // The picture is linked first, the recognised text follows, and every
  // link points at a picture that landed beside the document.
  std::smatch m;
  // The part of the file name before note.png is left open. The captured path is relative to the
  // out folder and is used next to open the saved copy.
  ASSERT_TRUE(std::regex_search(
      text, m, std::regex(R"(!\[note\.png\]\((images/[^)]*note\.png)\)\n\n# 便签\n\n图里写着的字)")))
      << text;
  // The saved copy is the input byte for byte, not a picture encoded again.
  EXPECT_EQ(platform::read_file(env.work() / "out" / m[1].str()), png);
  size_t links = 0;
  const std::regex link(R"(\]\((images/[^)]+)\))");
  // Counts the links while checking their targets, so the total below also catches a link that is
  // missing altogether.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator();
       ++it, ++links)
    EXPECT_TRUE(fs::exists(env.work() / "out" / (*it)[1].str())) << (*it)[1].str();
  EXPECT_EQ(links, 2u) << text;  // the picture and the figure the cloud returned

  // The picture itself was uploaded, under the account's key.
  const auto uploads = cloud.of("POST", "/v1/convert");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].body.find(png), std::string::npos);
  // at(0) throws when no task was made, which fails the test instead of reading past the end of an
  // empty list.
  EXPECT_EQ(cloud.of("POST", "/v1/tasks").at(0).headers.at("x-api-key"), "vk-e2e");
  bool result = false;
  // Lines without an output may be printed for the same input, so the result is known by that key.
  // The flag catches a run that prints no such line at all.
  for (const auto& j : json_lines(r.out))
    if (j.value("input", "") == "note.png" && j.contains("output")) {
      result = true;
      EXPECT_EQ(fs::path(j.value("output", "")).filename(), "note.md") << j.dump();
    }
  EXPECT_TRUE(result) << r.out;
  EXPECT_NE(r.err.find("  已保存: " + md.string()), std::string::npos) << r.err;

  // A second cloud run takes the product over from the ledger.
  auto again = env.run({"note.png", "--engine", "cloud", "--yes", "-o", "out"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // The count covers both runs, so 1 means that the second one uploaded nothing.
  EXPECT_EQ(cloud.of("POST", "/v1/convert").size(), 1u) << again.err;
}

// A 2×2 bitmap of 24-bit pixels, bottom row first.
std::string bitmap() {
  // Gives the low n bytes of v, lowest first: le(54, 4) is 36 00 00 00 in hex.
  auto le = [](uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  std::string rows;
  // A row of two pixels takes 6 bytes, and bitmap rows are filled up to a multiple of four, hence
  // the 2 zeros. Both rows together make 16 bytes.
  for (int y = 0; y < 2; ++y) rows += std::string("\x10\x20\x30\x40\x50\x60", 6) + std::string(2, '\0');
  // The two headers take 14 and 40 bytes, so the pixels start at byte 54 and the whole file has 54
  // + 16 = 70 bytes. Both sums have to follow if the picture's size changes.
  return "BM" + le(54 + static_cast<uint32_t>(rows.size()), 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(2, 4) +
         le(2, 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(static_cast<uint32_t>(rows.size()), 4) +
         le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4) + rows;
}

TEST(ImageEndToEnd, APictureTheCloudDoesNotTakeIsSentAsPng) {
  FakeCloud cloud;
  cloud.markdown = "位图里的字\n";
  auto env = cloud_env(cloud);
  const std::string bmp = bitmap();
  env.write("old.bmp", bmp);
  auto r = env.run({"old.bmp", "--engine", "cloud", "--yes", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto uploads = cloud.of("POST", "/v1/convert");
  ASSERT_EQ(uploads.size(), 1u);
  // The upload must show a PNG signature and must not contain the bitmap's bytes, so the picture
  // was converted and not just sent along with a copy.
  EXPECT_NE(uploads[0].body.find("\x89PNG\r\n"), std::string::npos);
  EXPECT_EQ(uploads[0].body.find(bmp), std::string::npos);
  const std::string text = platform::read_file(env.work() / "out" / "old.md");
  EXPECT_NE(text.find("位图里的字"), std::string::npos) << text;
  // The original bitmap is what stays beside the document.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(!\[old\.bmp\]\(images/[^)]*old\.bmp\))"))) << text;
}

// The third entry is plain text under a picture's name. It is left out with a warning instead of
// failing the whole book, and it counts neither in the PDF nor in the page number of the front
// matter.
TEST(ImageEndToEnd, AComicWithAnUnreadablePictureIsConvertedWithAWarning) {
  FakeCloud cloud;
  cloud.markdown = "一页的字\n";
  auto env = cloud_env(cloud);
  env.write("book.cbz", parchy::testing::make_zip(
                            {{"p1.png", picture(1)}, {"p2.png", picture(2)}, {"p3.png", "torn page"}}));
  auto r = env.run({"book.cbz", "--engine", "cloud", "--yes", "-o", "out", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The readable pictures went up as one PDF of two pages.
  const auto uploads = cloud.of("POST", "/v1/convert");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].body.find("%PDF-1.4"), std::string::npos);
  // The page objects have the numbers 5 and 8, three apart, and the count has to agree with the
  // list.
  EXPECT_NE(uploads[0].body.find("/Kids [5 0 R 8 0 R] /Count 2"), std::string::npos);
  const std::string message = "包里有 1 张图读不出，已跳过，没算页：p3.png。";
  EXPECT_NE(r.err.find(message + "\n  已保存: "), std::string::npos) << r.err;
  // Ends up true when the JSON item with this code carries the very text printed on the error
  // stream, so the two outputs cannot drift apart unseen.
  bool warned = false;
  for (const auto& j : json_lines(r.out))
    if (j.value("input", "") == "book.cbz" && j.contains("warning_items"))
      for (const auto& w : j["warning_items"])
        if (w.value("code", "") == "images_skipped") warned = w.value("message", "") == message;
  EXPECT_TRUE(warned) << r.out;
  const std::string text = platform::read_file(env.work() / "out" / "book.md");
  for (const char* want : {"engine: \"cloud\"", "pages: 2", "一页的字\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // The first and the last find at one place mean that the text occurs once: the two pictures were
  // read as one document.
  EXPECT_EQ(text.find("一页的字"), text.rfind("一页的字")) << text;
  // The files made for the upload beside the archive are gone again.
  EXPECT_FALSE(fs::exists(env.work() / "book.pdf"));
  EXPECT_FALSE(fs::exists(env.work() / "book.md"));
  EXPECT_FALSE(fs::exists(env.work() / "images"));
}

TEST(ImageEndToEnd, ThePictureIsReadByTheLocalEngine) {
  struct Case {
    std::string name;
    varo::kestrel::ScriptedReply reply;
    int exit_code;
  };
  const Case cases[] = {
      {"read", varo::kestrel::reply("本机读出的字"), 0},
      {"an engine failure fails the picture", varo::kestrel::failing(500), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second reply would succeed. If the 500 were tried again, as --retry 2 might suggest, the
    // run would exit with 0 and show two requests; the failing row expects exit 1 after a single
    // one.
    varo::kestrel::KestrelStandin engine({c.reply}, varo::kestrel::reply("第二次才读出"));
    engine.set_abilities(R"([{"ability":"ocr","available":true}])");
    FakeCloud cloud;
    auto env = cloud_env(cloud);
    env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
    const std::string png = picture(9);
    env.write("note.png", png);
    auto r = env.run({"batch", "note.png", "--engine", "local", "--retry", "2", "-o", "out"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(engine.ocr_requests(), 1u) << r.err;
    // Nothing reaches the cloud, not even after the engine has failed: a run forced to the local
    // engine does not turn to metered reading.
    EXPECT_TRUE(cloud.stub.requests().empty());
    const fs::path md = env.work() / "out" / "note.md";
    EXPECT_EQ(fs::exists(md), c.exit_code == 0) << r.err;
    // After a failure there is no document, so the checks on its text apply to the first row
    // alone.
    if (c.exit_code != 0) continue;
    const std::string text = platform::read_file(md);
    EXPECT_NE(text.find("engine: \"local\""), std::string::npos) << text;
    EXPECT_NE(text.find("model: \"kestrel-ocr\""), std::string::npos) << text;
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"(!\[note\.png\]\(images/[^)]*note\.png\)\n\n本机读出的字\n$)")))
        << text;
    // Finding the input's bytes whole in the request shows that a PNG goes to the engine
    // unchanged.
    bool sent = false;
    for (const auto& q : engine.requests())
      if (q.target == "/api/ocr") sent = q.body.find(png) != std::string::npos;
    EXPECT_TRUE(sent);
  }
}

// Comics packed as 7z, tar, or a ZIP under the RAR name convert like a CBZ: pages in reading order,
// each beside the Markdown before its text, the book's ComicInfo.xml in the front matter.
TEST(ImageEndToEnd, ComicsInEveryPackingAreReadPageByPage) {
  using varo::testing::Packing;
  const std::string info =
      "<?xml version=\"1.0\"?><ComicInfo><Title>海边的一天</Title><Writer>张三, 李四</Writer>"
      "<Year>2021</Year></ComicInfo>";
  // p10 stands before p2 here and would in a plain text sort as well, so getting p2 first takes a
  // comparison of the numbers in the names. The __MACOSX entry has a picture's name but holds
  // none, and must not become a page or a warning of a failed one.
  const std::vector<std::pair<std::string, std::string>> entries = {{"book/p10.png", picture(10)},
                                                                    {"book/p2.png", picture(2)},
                                                                    {"book/ComicInfo.xml", info},
                                                                    {"__MACOSX/book/._p2.png", "junk"}};
  struct Case {
    const char* file;
    Packing packing;
  };
  // The last one is a ZIP under the RAR name, so the packing has to be told from the content and
  // not from the extension.
  const Case cases[] = {
      {"book.cb7", Packing::SevenZip}, {"book.cbt", Packing::Tar}, {"book.cbr", Packing::Zip}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    varo::kestrel::KestrelStandin engine({}, varo::kestrel::reply("这一页的字"));
    engine.set_abilities(R"([{"ability":"ocr","available":true}])");
    FakeCloud cloud;
    auto env = cloud_env(cloud);
    env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
    env.write(c.file, varo::testing::make_archive(c.packing, entries));
    auto r = env.run({c.file, "--engine", "local", "-o", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Two requests for four entries: neither the XML nor the junk entry is read as a page.
    EXPECT_EQ(engine.ocr_requests(), 2u) << r.err;
    EXPECT_TRUE(cloud.stub.requests().empty());
    const std::string text = platform::read_file(env.work() / "out/book.md");
    // The one Writer field is split at its comma into two list items, without the blank that
    // follows the comma.
    for (const char* want :
         {"title: \"海边的一天\"", "  - \"张三\"", "  - \"李四\"", "year: 2021", "pages: 2"})
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    std::smatch m;
    // Captures the two saved paths in reading order. Comparing their bytes next shows that each
    // picture really lies under its own name and was not swapped with the other.
    ASSERT_TRUE(std::regex_search(text, m,
                                  std::regex(R"(!\[p2\.png\]\((images/[^)]*p2\.png)\)\n\n这一页的字\n\n)"
                                             R"(!\[p10\.png\]\((images/[^)]*p10\.png)\)\n\n这一页的字\n$)")))
        << text;
    EXPECT_EQ(platform::read_file(env.work() / "out" / m[1].str()), picture(2));
    EXPECT_EQ(platform::read_file(env.work() / "out" / m[2].str()), picture(10));
  }
}

// A tall page (a scroll-style strip comic) is read locally in strips of about A4 proportion, top to
// bottom, under the one page picture; a page of ordinary proportion goes whole.
TEST(ImageEndToEnd, ATallComicPageIsReadInStrips) {
  // A flat grey picture 23 times as tall as it is wide, against two tiny pages in the same book,
  // so one run shows both ways of reading.
  std::vector<uint8_t> px(100 * 2300 * 3, 200);
  const std::string tall = strata::encode_png(px.data(), 100, 2300, 3);
  varo::kestrel::KestrelStandin engine({}, varo::kestrel::reply("一段"));
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
  env.write("scroll.cb7",
            varo::testing::make_archive(varo::testing::Packing::SevenZip,
                                        {{"01.png", tall}, {"02.png", picture(3)}, {"03.bmp", bitmap()}}));
  auto r = env.run({"scroll.cb7", "--engine", "local", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Three strips, the ordinary page, and the bitmap (a kind the engine does not take as it is).
  ASSERT_EQ(engine.ocr_requests(), 5u) << r.err;
  std::vector<std::string> kinds;
  // Each recognition request is named by the signature found in its body, with JPEG looked for
  // first. Strips and the bitmap are encoded as JPEG on the way, while the small PNG goes out as
  // it is.
  for (const auto& q : engine.requests())
    if (q.target == "/api/ocr")
      kinds.push_back(q.body.find("\xFF\xD8\xFF") != std::string::npos  ? "jpeg"
                      : q.body.find("\x89PNG\r\n") != std::string::npos ? "png"
                                                                        : "other");
  EXPECT_EQ(kinds, (std::vector<std::string>{"jpeg", "jpeg", "jpeg", "png", "jpeg"}));
  const std::string text = platform::read_file(env.work() / "out/scroll.md");
  // The first link is followed by three texts with no further link between them: strips are a
  // matter of reading and leave the saved page in one piece.
  EXPECT_TRUE(
      std::regex_search(text, std::regex(R"(!\[01\.png\]\(images/[^)]*01\.png\)\n\n一段\n\n一段\n\n一段\n\n)"
                                         R"(!\[02\.png\]\(images/[^)]*02\.png\)\n\n一段\n\n)"
                                         R"(!\[03\.bmp\]\(images/[^)]*03\.bmp\)\n\n一段\n$)")))
      << text;
  // Counts the pictures in the archive, not the five requests.
  EXPECT_NE(text.find("pages: 3"), std::string::npos) << text;
}

// A comic archive that is no archive at all fails with a clear message and writes nothing.
TEST(ImageEndToEnd, ABrokenComicArchiveFails) {
  varo::kestrel::KestrelStandin engine({}, varo::kestrel::reply("字"));
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
  // The first six bytes are a proper 7z signature and plain text follows, so the kind of archive
  // is plain and it is the reading of it that fails.
  env.write("torn.cb7", std::string("7z\xBC\xAF\x27\x1C", 6) + "torn");
  auto r = env.run({"torn.cb7", "--engine", "local", "-o", "out"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("读取漫画包失败"), std::string::npos) << r.err;
  EXPECT_EQ(engine.ocr_requests(), 0u);
  EXPECT_FALSE(fs::exists(env.work() / "out/torn.md"));
}

TEST(ImageEndToEnd, MeteredPicturesNeedAConfirmationThatAPipeCannotGive) {
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.write("note.png", picture(3));
  // The y waits on standard input, but a pipe is no terminal and its answer does not count. The
  // message names the flag to give instead.
  auto r = env.run({"note.png", "--engine", "cloud", "-o", "out"}, std::string("y\n"));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("-y / --yes"), std::string::npos) << r.err;
  // The list holds requests of every kind, so the run stopped before it spoke to the cloud at all.
  EXPECT_TRUE(cloud.stub.requests().empty());
  EXPECT_FALSE(fs::exists(env.work() / "out" / "note.md"));
}

TEST(ImageEndToEnd, ThePictureGroupNeedsASignInForTheCloud) {
  FakeCloud cloud;
  // A plain environment that gets the cloud address but no sign-in. --yes is given below, so it is
  // the missing account that stops the run and not the missing confirmation.
  VaroEnv env;
  env.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
  env.write("note.png", picture(4));
  auto r = env.run({"note.png", "--engine", "cloud", "--yes", "-o", "out"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(cloud.stub.requests().empty());
  EXPECT_FALSE(fs::exists(env.work() / "out" / "note.md"));
}

}  // namespace

namespace {

TEST(ImageEndToEnd, APictureReadLocallyInAMixedRunIsTakenOverByALaterLocalRun) {
  varo::kestrel::KestrelStandin engine({}, varo::kestrel::reply("本机读出的字"));
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  FakeCloud cloud;
  cloud.markdown = "# 云端读出的字\n";
  auto env = cloud_env(cloud);
  env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
  env.write("small.png", picture(5));
  // Over the local engine's limit: this one goes to the cloud, the other stays local.
  env.write("big.png", picture(6) + std::string(26 * 1024 * 1024, '\0'));
  // No engine is named, so the choice is made for each picture by itself. The zeros behind big.png
  // bring it above 26 MiB without touching the picture in front of them.
  auto mixed = env.run({"batch", "small.png", "big.png", "--yes", "-o", "out"});
  ASSERT_EQ(mixed.exit_code, 0) << mixed.err;
  // A single request means that the big picture did not go to the engine.
  ASSERT_EQ(engine.ocr_requests(), 1u) << mixed.err;
  ASSERT_NE(platform::read_file(env.work() / "out" / "small.md").find("本机读出的字"), std::string::npos);

  // The first run left the engine open and this one forces it, yet small.png was read locally
  // then. Its ledger entry therefore has to be recorded by the engine that did the work and not by
  // the option given.
  auto local = env.run({"batch", "small.png", "--engine", "local", "-o", "out"});
  ASSERT_EQ(local.exit_code, 0) << local.err;
  EXPECT_EQ(engine.ocr_requests(), 1u) << "the local run read the picture again:\n" << local.err;
  EXPECT_NE(local.err.find("跳过 1 个已完成文件"), std::string::npos) << local.err;
}

}  // namespace

namespace {

// A white screenshot with ink at the start of every row, except the rows listed.
std::string screenshot(uint32_t w, uint32_t h, const std::set<uint32_t>& blank) {
  // The sizes are widened to size_t before they are multiplied. The width must be at least 40: the
  // ink is 40 pixels long and would otherwise run into the next row, and past the buffer in the
  // last one.
  std::vector<uint8_t> px(size_t(w) * h * 3, 255);
  // A row in the set stays white from end to end, which makes it a gap between lines. Ink at the
  // start is enough to make each other row count as written on.
  for (uint32_t y = 0; y < h; ++y)
    if (!blank.count(y)) std::fill_n(px.begin() + std::ptrdiff_t(size_t(y) * w * 3), size_t(40) * 3, 0);
  return strata::encode_png(px.data(), w, h, 3);
}

// The heights of the PNG pictures in a request body, in order.
std::vector<uint32_t> png_heights(const std::string& body) {
  // The height stands at bytes 20 to 23 of a PNG, highest byte first: before it come the signature
  // of 8 bytes, the chunk's length and type of 4 each, and the width of 4. The bytes 00 00 06 A4
  // give 1700. The body must hold at least 24 bytes from each signature on.
  std::vector<uint32_t> out;
  for (size_t at = body.find("\x89PNG\r\n"); at != std::string::npos; at = body.find("\x89PNG\r\n", at + 1)) {
    // Read as unsigned, since a byte such as A4 could be negative as a plain char and spoil the
    // sum.
    const auto* b = reinterpret_cast<const unsigned char*>(body.data() + at);
    out.push_back(uint32_t(b[20]) << 24 | uint32_t(b[21]) << 16 | uint32_t(b[22]) << 8 | b[23]);
  }
  return out;
}

TEST(ImageEndToEnd, ALongScreenshotIsReadLocallyBandByBandBetweenItsLines) {
  // There is one reply for each expected band, in order, so the texts also show the order of
  // reading. A fourth request would get the spare text and bring it into the document.
  varo::kestrel::KestrelStandin engine(
      {varo::kestrel::reply("第一段"), varo::kestrel::reply("第二段"), varo::kestrel::reply("第三段")},
      varo::kestrel::reply("多出来的"));
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
  const std::string png = screenshot(800, 5000, {1700, 3500});
  env.write("chat.png", png);
  auto r = env.run({"chat.png", "--engine", "local", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(engine.ocr_requests(), 3u) << r.err;
  // The bands were cut on the blank rows, top to bottom.
  std::vector<uint32_t> heights;
  for (const auto& q : engine.requests())
    if (q.target == "/api/ocr")
      for (auto h : png_heights(q.body)) heights.push_back(h);
  // A cut falls on the upper edge of a blank row, giving rows 0 to 1699, 1700 to 3499 and 3500 to
  // 4999. The heights add up to 5000, so no row is lost or sent twice.
  EXPECT_EQ(heights, (std::vector<uint32_t>{1700, 1800, 1500}));
  const std::string text = platform::read_file(env.work() / "out" / "chat.md");
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(!\[chat\.png\]\(images/[^)]*chat\.png\)\n\n第一段\n\n第二段\n\n第三段\n$)")))
      << text;
  EXPECT_TRUE(cloud.stub.requests().empty());
}

// A picture that is not tall enough, or not narrow enough, goes to the engine whole.
TEST(ImageEndToEnd, APictureOfOrdinaryProportionIsReadWhole) {
  varo::kestrel::KestrelStandin engine({}, varo::kestrel::reply("整张"));
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
  // The picture is taller than each band of the long screenshot, but less than twice as tall as it
  // is wide, so height alone does not lead to bands.
  env.write("wide.png", screenshot(1500, 2800, {}));
  auto r = env.run({"wide.png", "--engine", "local", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(engine.ocr_requests(), 1u);
}

// A tall picture of 200 x 3,300 pixels is planned as three pages.
std::string tall_page() { return screenshot(200, 3300, {}); }

TEST(ImageEndToEnd, AComicGoesToTheCloudAsOnePdfOnlyWhenItsChecksPass) {
  // Three pages for the tall picture and one for the small one make the 4 that the quote and the
  // PDF are checked against below. The XML adds no page, but its title and year must reach the
  // front matter.
  const std::string book = parchy::testing::make_zip(
      {{"01.png", tall_page()},
       {"02.png", picture(7)},
       {"ComicInfo.xml",
        "<?xml version=\"1.0\"?><ComicInfo><Title>海边</Title><Year>2020</Year></ComicInfo>"}});
  // None passes no quote at all, which --yes alone is enough for. The others pass a quote that
  // differs in content, differs in its count, or fits.
  enum class Quote { None, OtherContent, OtherCount, This };
  struct Case {
    const char* name;
    // Runs after the archive is written and before the program starts, so it can put something in
    // the program's way.
    std::function<void(VaroEnv&)> prepare;
    Quote quote;
    std::string error;  // empty: converts
  };
  const Case cases[] = {
      {"converts", [](VaroEnv&) {}, Quote::None, ""},
      {"an images folder beside the archive", [](VaroEnv& e) { fs::create_directories(e.work() / "images"); },
       Quote::None, "images 已经在了，识别回来的图会写进去、可能覆盖同名的图，没有上传。"},
      {"a file of the PDF's name beside the archive", [](VaroEnv& e) { e.write("book.pdf", "mine"); },
       Quote::None, "book.pdf（已有同名文件就不覆盖），没有上传。"},
      {"a price confirmed for other content", [](VaroEnv&) {}, Quote::OtherContent,
       "这一份在估价之后变了，没有上传、没扣额度，请重新转一次。"},
      {"a price confirmed for another page count", [](VaroEnv&) {}, Quote::OtherCount,
       "这一份在估价之后变了"},
      {"the price confirmed for this content", [](VaroEnv&) {}, Quote::This, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCloud cloud;
    cloud.markdown = "漫画里的字\n";
    auto env = cloud_env(cloud);
    env.write("book.cbz", book);
    c.prepare(env);
    std::vector<std::string> args = {"book.cbz", "--engine", "cloud", "--yes", "-o", "out"};
    // The second argument is true for a comic archive and false for a single picture, as in the
    // test of a lone picture further down. The identity is taken from the file on disk, so the
    // archive has to be written first.
    const auto id = varo::image_quote_identity(env.work() / "book.cbz", true);
    ASSERT_TRUE(id);
    ASSERT_EQ(id->rfind("v1:4:", 0), 0u) << *id;
    // Drops the five characters "v1:4:" and keeps the content part, from which a quote with the
    // right content and a wrong count can be built.
    const std::string content = id->substr(5);
    if (c.quote == Quote::OtherContent)
      args.insert(args.end(), {"--expect-quote", "book.cbz=v1:4:0123456789abcdef"});
    // The content is right and the count says 3 in place of 4, which alone is enough to refuse the
    // upload.
    if (c.quote == Quote::OtherCount) args.insert(args.end(), {"--expect-quote", "book.cbz=v1:3:" + content});
    if (c.quote == Quote::This) args.insert(args.end(), {"--expect-quote", "book.cbz=" + *id});
    auto r = env.run(args);
    if (c.error.empty()) {
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const auto uploads = cloud.of("POST", "/v1/convert");
      ASSERT_EQ(uploads.size(), 1u);
      // Four page objects follow each other in steps of three: 5, 8, 11 and 14. The tall picture
      // accounts for three of them.
      EXPECT_NE(uploads[0].body.find("/Kids [5 0 R 8 0 R 11 0 R 14 0 R] /Count 4"), std::string::npos);
      const std::string text = platform::read_file(env.work() / "out/book.md");
      // The front matter counts the 2 pictures, while the PDF and the quote go by 4 pages.
      for (const char* want : {"漫画里的字", "title: \"海边\"", "year: 2020", "pages: 2"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    } else {
      EXPECT_NE(r.exit_code, 0);
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      EXPECT_TRUE(cloud.of("POST", "/v1/convert").empty());
      EXPECT_FALSE(fs::exists(env.work() / "out/book.md"));
    }
    // Holds after success and refusal alike: what is made beside the archive for the upload does
    // not outlive the run.
    EXPECT_FALSE(fs::exists(env.work() / "book.md"));
    // The branch is picked by words in the row's name, so renaming that row changes what is
    // checked. There book.pdf was in the folder beforehand and has to keep its content, so
    // cleaning up must not remove it.
    if (std::string(c.name).find("PDF's name") == std::string::npos) {
      EXPECT_FALSE(fs::exists(env.work() / "book.pdf"));
    } else {
      EXPECT_EQ(platform::read_file(env.work() / "book.pdf"), "mine");
    }
  }
}

TEST(ImageEndToEnd, AComicOverTheCloudPageLimitIsRefusedBeforeAnyFileIsMade) {
  // 100 x 100,000 pixels plan as 91 pages each: eleven of them make 1,001.
  std::vector<uint8_t> px(size_t(100) * 100000 * 3, 255);
  // The pixels take 30,000,000 bytes before encoding, so the strip is encoded once and all eleven
  // entries carry the same file.
  const std::string strip = strata::encode_png(px.data(), 100, 100000, 3);
  parchy::testing::Parts parts;
  // With ten strips the book would plan as 910 pages and pass; the eleventh takes it one page over
  // the limit of 1000.
  for (int i = 1; i <= 11; ++i) parts.push_back({std::to_string(i) + ".png", strip});
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.write("long.cbz", parchy::testing::make_zip(parts));
  auto r = env.run({"long.cbz", "--engine", "cloud", "--yes", "-o", "out"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(
      r.err.find("这本漫画折合 1001 页，超出云端一次识别 1000 页的上限。请拆成几本再转，或改用本机识别。"),
      std::string::npos)
      << r.err;
  EXPECT_TRUE(cloud.of("POST", "/v1/convert").empty());
  EXPECT_FALSE(fs::exists(env.work() / "long.pdf"));
}

}  // namespace

namespace {

// A picture sent to the cloud only when it is what its confirmed price was for.
TEST(ImageEndToEnd, APictureGoesToTheCloudOnlyWithItsConfirmedIdentity) {
  struct Case {
    const char* name;
    bool right;
  };
  for (const Case c : {Case{"the identity of this picture", true}, Case{"the identity of another", false}}) {
    SCOPED_TRACE(c.name);
    FakeCloud cloud;
    cloud.markdown = "图里的字\n";
    auto env = cloud_env(cloud);
    env.write("note.png", picture(11));
    const auto id = varo::image_quote_identity(env.work() / "note.png", false);
    ASSERT_TRUE(id);
    std::string quote = *id;
    // Changes the last character to one that surely differs: 0 becomes 1 and anything else becomes
    // 0. Length and form stay as they were, so the refusal comes from the mismatch and not from a
    // quote that cannot be read.
    if (!c.right) quote.back() = quote.back() == '0' ? '1' : '0';
    auto r = env.run(
        {"note.png", "--engine", "cloud", "--yes", "-o", "out", "--expect-quote", "note.png=" + quote});
    EXPECT_EQ(r.exit_code == 0, c.right) << r.err;
    // With the wrong identity the picture is held back even though --yes is given: a quote that
    // was passed has to fit.
    EXPECT_EQ(cloud.of("POST", "/v1/convert").size(), c.right ? 1u : 0u);
    if (!c.right) {
      EXPECT_NE(r.err.find("这一份在估价之后变了"), std::string::npos) << r.err;
    }
  }
}

}  // namespace

namespace {

// Two bands read by two models: the result names no model and says so once.
TEST(ImageEndToEnd, BandsReadByDifferentModelsLeaveTheModelOut) {
  // The second argument names the model of a reply. As before, the spare reply would show as an
  // additional text if a third band were sent.
  varo::kestrel::KestrelStandin engine(
      {varo::kestrel::reply("上半", "ocr-a"), varo::kestrel::reply("下半", "ocr-b")},
      varo::kestrel::reply("多出来的"));
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
  // 2401 rows are one more than three times the width of 800. No row is blank here, so the cut
  // between the two bands has to go through ink.
  env.write("chat.png", screenshot(800, 2401, {}));
  auto r = env.run({"chat.png", "--engine", "local", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(engine.ocr_requests(), 2u);
  const std::string text = platform::read_file(env.work() / "out" / "chat.md");
  EXPECT_EQ(text.find("model:"), std::string::npos) << text;
  // The change of model costs nothing but the model line; both texts are kept and joined in order.
  EXPECT_NE(text.find("上半\n\n下半\n"), std::string::npos) << text;
  const std::string warning =
      "\x1b[33m⚠\x1b[0m 本次识别中途换过模型（ocr-a / ocr-b），产物不记录单一 model —— 横评请加 "
      "`--ocr-model <id>` 固定模型\n";
  const auto at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  // The search goes on from just behind the first find, so a warning repeated for each band would
  // be caught.
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Where the picture cannot be read as asked, nothing is sent anywhere.
TEST(ImageEndToEnd, APictureIsRefusedWhereItsEngineCannotReadItAsAsked) {
  const std::string model_text =
      "这次识别实际会走云端。`--ocr-model` 只有本地引擎支持。\n"
      "  可能原因：没连上本地引擎，或图片超过 25MB 上限。\n"
      "  用 `varo engine status` 看当前走哪条路。确认走本地后再重试，或去掉 `--ocr-model`。";
  // The size is in UTF-8 bytes and not in characters, so a changed word or another source encoding
  // fails here before the program is run.
  ASSERT_EQ(model_text.size(), 254u);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t padding;  // zero bytes after the picture
    std::string error;
  };
  // In the first row no engine is named, so the size sends the picture to the cloud, which has no
  // use for a local model id. In the second the local engine is forced and its size limit rules
  // the picture out.
  const Case cases[] = {
      {"a model id for a picture that goes to the cloud for its size",
       {"--ocr-model", "ocr-a"},
       30 * 1048576 - 200,
       model_text},
      {"30 MiB forced local",
       {"--engine", "local"},
       30 * 1048576 - 200,
       "图片体积 30.0MB 超出本地引擎识别上限（25MB）。已用 --engine local 强制本地，所以不回落计费云端。"
       "请压缩图片后重试，或改用云端识别。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    varo::kestrel::KestrelStandin engine({}, varo::kestrel::reply("字"));
    engine.set_abilities(R"([{"ability":"ocr","available":true}])");
    FakeCloud cloud;
    auto env = cloud_env(cloud);
    env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
    std::string png = picture(12);
    // The 200 taken off in the table is added back and the picture's own length subtracted, so the
    // file has 31,457,280 bytes whatever the picture takes; the message shows that as 30.0MB. A
    // padding of 0 would leave the picture as it is.
    png += std::string(c.padding ? c.padding + 200 - png.size() : 0, '\0');
    env.write("photo.png", png);
    // --yes is given in both rows, so a missing confirmation cannot be what stops the run.
    std::vector<std::string> args = {"photo.png", "--yes", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = env.run(args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // Neither side gets the picture: the engine sees no recognition request and the cloud no
    // upload.
    EXPECT_EQ(engine.ocr_requests(), 0u);
    EXPECT_TRUE(cloud.of("POST", "/v1/convert").empty());
    EXPECT_FALSE(fs::exists(env.work() / "out" / "photo.md"));
  }
}

}  // namespace
