/*
 * Exercises the conversion of pictures and comic archives with small generated files in temporary
 * folders, while lambdas stand in for the engine choice and the recogniser. The tests cover the
 * stages of one conversion: input kind and ledger signature, local engine or cloud, the private
 * work copy, reading an archive's pages, and building the document. The warning for skipped
 * pictures is checked alone and again as part of a built document. Helpers supply a decodable PNG,
 * a parsed command line and an input of a chosen size.
 */
#include "cli/convert/image_task.h"

#include <gtest/gtest.h>

#include "cli/grammar/cli.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"

namespace varo::cli::convert {
namespace {

namespace fs = std::filesystem;

// Four by three pixels with three bytes each, 36 bytes in all, every one set to `shade`. Different
// shades give different pictures, so a test can tell pages apart by their bytes.
std::string small_png(uint8_t shade) {
  std::vector<uint8_t> px(4 * 3 * 3, shade);
  return strata::encode_png(px.data(), 4, 3, 3);
}

// A failed parse is recorded as a test failure and yields a default Cli, so the empty result is
// never dereferenced.
Cli parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "varo");
  auto r = parse_command_line(args);
  EXPECT_TRUE(r.cli) << r.err;
  return r.cli ? *r.cli : Cli{};
}

// Writes one byte and then resizes the file, so even a 30 MB input needs no buffer of that size.
// `in.size` is set to the same number, keeping the record and the file on disk in agreement.
PreparedInput sized(const fs::path& dir, const std::string& name, uint64_t size) {
  const fs::path p = dir / name;
  platform::write_replace(p, "x");
  fs::resize_file(p, size);
  PreparedInput in;
  in.text = p.string();
  in.path = p;
  in.size = size;
  return in;
}

// The cut-off is checked on both sides: with 10 names all are listed and the sentence just ends,
// while with 12 the list stops at p10.png and a suffix gives the full total. An empty list gives
// no warning.
TEST(ImageTaskTest, SkippedPicturesWarningNamesTheFirstTenAndCountsAll) {
  struct Case {
    size_t count;
    std::optional<std::string> message;
  };
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("p" + std::to_string(i) + ".png");
  const Case cases[] = {
      {0, std::nullopt},
      {2, "包里有 2 张图读不出，已跳过，没算页：p1.png、p2.png。"},
      {10,
       "包里有 10 张图读不出，已跳过，没算页：p1.png、p2.png、p3.png、p4.png、p5.png、p6.png、p7.png、"
       "p8.png、p9.png、p10.png。"},
      {12,
       "包里有 12 张图读不出，已跳过，没算页：p1.png、p2.png、p3.png、p4.png、p5.png、p6.png、p7.png、"
       "p8.png、p9.png、p10.png 等 12 张。"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> names(twelve.begin(), twelve.begin() + static_cast<long>(c.count));
    auto w = images_skipped_warning(names);
    // Comparing presence first, with an ASSERT, makes both dereferences below valid once the empty
    // case has been skipped.
    ASSERT_EQ(w.has_value(), c.message.has_value()) << c.count;
    if (!w) continue;
    EXPECT_EQ(w->code, "images_skipped");
    EXPECT_EQ(w->message, *c.message);
  }
}

TEST(ImageTaskTest, InputKindAndLedgerSignature) {
  EXPECT_EQ(image_input_kind("book.cbz"), 42);
  EXPECT_EQ(image_input_kind("BOOK.CBZ"), 42);
  EXPECT_EQ(image_input_kind("photo.png"), 48);
  EXPECT_EQ(image_input_kind("scan.jpeg"), 48);

  // A ledger written under local recognition never applies to a cloud run.
  const Cli cli = parsed({"a.png"});
  EXPECT_EQ(image_ocr_signature(cli, false), run_params_signature(cli, "image-ocr") + "|cloud=false");
  EXPECT_EQ(image_ocr_signature(cli, true), run_params_signature(cli, "image-ocr") + "|cloud=true");
  // The cloud flag is equal on both sides here, so the difference must come from the `--into`
  // option.
  EXPECT_NE(image_ocr_signature(parsed({"a.png", "--into", "x"}), true), image_ocr_signature(cli, true));
}

TEST(ImageTaskTest, EngineCheckSendsTheGroupToTheCloudForPicturesOverTheLocalLimit) {
  platform::TempDir dir;
  const PreparedInput small = sized(dir.path(), "small.png", 1000);
  // 26214400 bytes is 25 MiB, and an input of exactly this size still stays local. The
  // 30,000,000-byte photo does not.
  const PreparedInput edge = sized(dir.path(), "edge.png", 26214400);
  const PreparedInput photo = sized(dir.path(), "photo.png", 30ULL * 1000 * 1000);
  const PreparedInput comic = sized(dir.path(), "big.cbz", 30ULL * 1000 * 1000);
  // Has a path but no file behind it and no size filled in, which makes it the unreadable input.
  PreparedInput gone;
  gone.text = (dir.path() / "gone.png").string();
  gone.path = dir.path() / "gone.png";

  auto local = [] { return EngineDecision::Local; };
  auto cloud = [] { return EngineDecision::Cloud; };
  struct Case {
    std::string name;
    std::vector<PreparedInput> inputs;
    std::function<EngineDecision()> choose;
    bool explicit_local;
    // `chosen` is expected only where `choose` itself answers Cloud. A group moved there by size
    // or by an unreadable file has `cloud` set and `chosen` clear.
    bool cloud, chosen;
  };
  const Case cases[] = {
      {"local, small pictures", {small, edge}, local, false, false, false},
      {"local, one 30 MB picture among them", {small, photo}, local, false, true, false},
      {"--engine local keeps the 30 MB picture local", {small, photo}, local, true, false, false},
      {"archives are measured per picture, not here", {comic}, local, false, false, false},
      {"unreadable size", {small, gone}, local, false, true, false},
      {"cloud chosen", {small}, cloud, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageEngineCheck r = image_ocr_engine_check(c.inputs, c.choose, c.explicit_local);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.cloud, c.cloud);
    EXPECT_EQ(r.chosen, c.chosen);
  }

  // The exception must come back inside the result instead of escaping. The lambda spells out its
  // return type because a body that only throws would deduce void and not fit the std::function.
  const ImageEngineCheck failed = image_ocr_engine_check(
      {small}, []() -> EngineDecision { throw Error("要选引擎"); }, false);
  EXPECT_TRUE(failed.failed);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message(), "要选引擎");
}

TEST(ImageTaskTest, WorkFolderHoldsACopyAndGoesWithItsHandle) {
  platform::TempDir dir;
  const fs::path src = dir.path() / "photo.png";
  platform::write_replace(src, "bytes");
  fs::path folder;
  {
    // The inner scope ends the handle's life before the checks below; the folder's path is copied
    // out first so it can still be tested. The source must outlive the copy.
    RecognitionWorkFolder w = cloud_ocr_workdir(src);
    folder = w.dir.path();
    EXPECT_EQ(w.copy, folder / "photo.png");
    EXPECT_EQ(platform::read_file(w.copy), "bytes");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(src));
  try {
    // Appending an empty name leaves a trailing separator, so the path has no file name to give
    // the copy.
    cloud_ocr_workdir(dir.path() / "");
    ADD_FAILURE() << "a path without a file name was taken";
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("source 无文件名"), std::string::npos) << e.message();
  }
}

TEST(ImageTaskTest, ComicPicturesComeInPageOrderAndUnreadableOnesAreNamed) {
  platform::TempDir dir;
  const fs::path cbz = dir.path() / "book.cbz";
  // p10 is stored before p2, and plain text order would keep it there, so the expected result
  // proves that numbers in names are compared by value. The .jpg holds the first 20 bytes of a
  // PNG, too few to decode. The text file, the __MACOSX entry and the folder entry must appear in
  // neither list.
  platform::write_replace(cbz, parchy::testing::make_zip({
                                   {"ch1/p10.png", small_png(10)},
                                   {"ch1/p2.png", small_png(20)},
                                   {"ch1/p3.png", "not a picture"},
                                   {"ch1/p4.jpg", small_png(30).substr(0, 20)},
                                   {"notes.txt", "text"},
                                   {"__MACOSX/ch1/._p2.png", "fork"},
                                   {"ch1/", ""},
                               }));
  const ComicPictures pics = comic_pictures_read(cbz);
  ASSERT_EQ(pics.pages.size(), 2u);
  EXPECT_EQ(pics.pages[0].name, "ch1/p2.png");
  EXPECT_EQ(pics.pages[0].bytes, small_png(20));
  EXPECT_EQ(pics.pages[1].name, "ch1/p10.png");
  EXPECT_EQ(pics.unreadable, (std::vector<std::string>{"ch1/p3.png", "ch1/p4.jpg"}));

  // An archive that cannot be opened as a whole throws, unlike a single bad picture, which is only
  // listed.
  platform::write_replace(dir.path() / "broken.cbz", "PK not a zip");
  EXPECT_THROW(comic_pictures_read(dir.path() / "broken.cbz"), Error);
}

TEST(ImageTaskTest, DocumentKeepsEachPictureBesideItsText) {
  platform::TempDir dir;
  std::vector<std::string> seen;
  // Checks that the file on disk and the bytes passed along are the same picture. The returned
  // text carries the call number, so the document shows which call produced which text.
  auto recognize = [&](const fs::path& file, const std::string& bytes, const std::string& prefix) {
    EXPECT_EQ(platform::read_file(file), bytes);
    seen.push_back(prefix);
    return "文字" + std::to_string(seen.size());
  };

  // One picture: linked first, its text after it.
  const fs::path png = dir.path() / "my photo.png";
  platform::write_replace(png, small_png(5));
  ConvertContext ctx;
  ctx.input = png;
  ctx.label = "my photo.png";
  ctx.cloud = true;
  ConvertedDocument doc = image_document_build(ctx, png, recognize);
  EXPECT_NE(doc.markdown.find("engine: \"cloud\""), std::string::npos) << doc.markdown;
  // The space in the file name becomes an underscore in both the link and the stored image name,
  // which must match for the link to resolve.
  EXPECT_NE(doc.markdown.find("![my_photo.png](images/my_photo.png)\n\n文字1"), std::string::npos)
      << doc.markdown;
  ASSERT_EQ(doc.images.size(), 1u);
  EXPECT_EQ(doc.images[0].name, "images/my_photo.png");
  EXPECT_EQ(doc.images[0].bytes, small_png(5));
  EXPECT_TRUE(doc.warnings.empty());
  EXPECT_EQ(doc.outcome.pages, 1u);

  // An archive with twelve unreadable pictures: two pages recognised, the
  // warning counts twelve; pictures of the same name in two folders both stay.
  seen.clear();
  parchy::testing::Parts parts = {{"a/p1.png", small_png(1)}, {"b/p1.png", small_png(2)}};
  // Twelve bad entries exceed the ten names the warning lists, so its counting suffix appears too.
  for (int i = 0; i < 12; ++i) parts.push_back({"z/bad" + std::to_string(i) + ".png", "x"});
  const fs::path cbz = dir.path() / "book.cbz";
  platform::write_replace(cbz, parchy::testing::make_zip(parts));
  ctx.input = cbz;
  ctx.cloud = false;
  doc = image_document_build(ctx, cbz, recognize);
  // Both files are called p1.png, yet the prefixes differ, so images taken out of one page cannot
  // overwrite those of the other.
  EXPECT_EQ(seen, (std::vector<std::string>{"p1-", "p2-"}));
  EXPECT_NE(doc.markdown.find("![p1.png](images/p1.png)\n\n文字1\n\n![2-p1.png](images/2-p1.png)\n\n文字2"),
            std::string::npos)
      << doc.markdown;
  EXPECT_NE(doc.markdown.find("engine: \"local\""), std::string::npos) << doc.markdown;
  EXPECT_EQ(doc.outcome.pages, 2u);
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_EQ(doc.warnings[0].first, "images_skipped");
  EXPECT_NE(doc.warnings[0].second.find("包里有 12 张图读不出"), std::string::npos);
  EXPECT_NE(doc.warnings[0].second.find(" 等 12 张。"), std::string::npos);

  // Nothing readable at all is a failure, not an empty document.
  platform::write_replace(cbz, parchy::testing::make_zip({{"bad.png", "x"}}));
  EXPECT_THROW(image_document_build(ctx, cbz, recognize), Error);
}

}  // namespace
}  // namespace varo::cli::convert
