/*
 * Checks which image targets of a markup document become assets and which stay as written, using
 * real files in a temporary folder. The fixture builds a document folder with two pictures of the
 * same name, a text file and a link to a picture outside. The tests enter either through
 * markup_pictures_collect with hand-made nodes or through the rst, tex and adoc readers with that
 * folder as the base.
 */
#include "core/convert/markup_pictures.h"

#include <gtest/gtest.h>

#include "core/convert/asciidoc.h"
#include "core/convert/doc_nodes.h"
#include "core/convert/latex.h"
#include "core/convert/rst.h"
#include "core/error/error.h"
#include "libs/platform/files.h"
#include "testing/error_of.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

class MarkupPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.path() / "doc";
    fs::create_directories(base_ / "fig/a");
    fs::create_directories(base_ / "fig/b");
    put(base_ / "fig/a/x.png", "A");
    put(base_ / "fig/b/x.png", "B");
    put(base_ / "plot.jpg", "J");
    put(base_ / "notes.txt", "T");
    put(dir_.path() / "outside.png", "O");
    // The link's own path lies inside the folder but it leads out of it, so a check of the path
    // text alone would let it through.
    fs::create_symlink(dir_.path() / "outside.png", base_ / "link.png");
  }
  static void put(const fs::path& p, const std::string& bytes) { platform::write_create_new(p, bytes); }

  platform::TempDir dir_;
  fs::path base_;
};

TEST_F(MarkupPictures, OnlyPicturesInsideTheFolderComeAlong) {
  struct Case {
    const char* target;
    const char* becomes;  // the new target, or the old one when kept
    const char* bytes;    // the asset's bytes, empty when none
  };
  // Row order matters: fig/a claims "x.png" first, so the other file of that name gets "-2", and
  // the repeated row reuses the earlier name.
  const Case cases[] = {
      {"fig/a/x.png", "images/x.png", "A"},
      {"fig/b/x.png", "images/x-2.png", "B"},
      {"plot", "images/plot.jpg", "J"},
      {"fig/a/x.png", "images/x.png", ""},  // the same picture again: one asset
      {"../outside.png", "../outside.png", ""},
      {"link.png", "link.png", ""},
      {"notes.txt", "notes.txt", ""},
      {"missing.png", "missing.png", ""},
      {"https://example.org/a.png", "https://example.org/a.png", ""},
  };
  kiv::md::DocNodes nodes;
  for (const auto& c : cases) nodes.push_back(image_node(c.target, ""));
  // This file exists inside the folder and was already taken as "plot", so only its absolute form
  // keeps it out.
  nodes.push_back(image_node((base_ / "plot.jpg").string(), ""));
  const auto assets = markup_pictures_collect(nodes, base_);
  // Counts the assets met so far. It moves only on rows with bytes, so rows 0 to 2 match assets 0
  // to 2 and the final size check catches extras.
  std::size_t a = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(nodes[i].as<kiv::md::Image>()->url, cases[i].becomes) << cases[i].target;
    if (*cases[i].bytes) {
      ASSERT_LT(a, assets.size());
      EXPECT_EQ(assets[a].name, cases[i].becomes);
      EXPECT_EQ(assets[a].data, cases[i].bytes);
      ++a;
    }
  }
  EXPECT_EQ(nodes.back().as<kiv::md::Image>()->url, (base_ / "plot.jpg").string()) << "absolute paths stay";
  EXPECT_EQ(assets.size(), a);
}

TEST_F(MarkupPictures, EveryReaderBringsItsPictures) {
  const std::pair<ReaderOutput, const char*> outputs[] = {
      {rst_text_to_markdown(".. image:: plot.jpg\n", &base_), "rst"},
      {tex_text_to_markdown("\\includegraphics[width=2cm]{plot}", &base_), "tex"},
      {adoc_text_to_markdown("image::plot.jpg[Plot]\n", &base_), "adoc"},
      {tex_text_to_markdown(
           "\\graphicspath{{fig/}{./}}\\begin{document}\\includegraphics{plot}\\end{document}", &base_),
       "tex graphics path"},
  };
  for (const auto& [out, name] : outputs) {
    ASSERT_EQ(out.assets.size(), 1u) << name;
    EXPECT_EQ(out.assets[0].name, "images/plot.jpg") << name;
    EXPECT_NE(out.markdown.find("](images/plot.jpg)"), std::string::npos) << name << ": " << out.markdown;
  }
}

TEST_F(MarkupPictures, GraphicsPathFoldersAreSearchedInsideTheFolderOnly) {
  const ReaderOutput r = tex_text_to_markdown(
      "\\graphicspath{{fig/a/}{../"
      "}}\\begin{document}\\includegraphics{x}\\includegraphics{outside}\\end{document}",
      &base_);
  // "x" is found only through fig/a/. "outside" would match ../outside.png if the "../" folder
  // were searched, so it must stay as written.
  ASSERT_EQ(r.assets.size(), 1u);
  EXPECT_EQ(r.assets[0].data, "A");
  EXPECT_NE(r.markdown.find("![](images/x.png)"), std::string::npos) << r.markdown;
  EXPECT_NE(r.markdown.find("![](outside)"), std::string::npos) << r.markdown;
}

TEST_F(MarkupPictures, UnreadableFilesFailWithTheFormatsMessage) {
  const fs::path missing = base_ / "missing";
  const std::pair<std::string, std::string> cases[] = {
      {varo::testing::error_of<Error>([&] { rst_file_read(missing); }), "读取 .rst 失败: "},
      {varo::testing::error_of<Error>([&] { tex_file_read(missing); }), "读取 .tex 失败: "},
      {varo::testing::error_of<Error>([&] { adoc_file_read(missing); }), "读取 .adoc 失败: "},
  };
  // Only the prefix is required, so the rest of the message may vary.
  for (const auto& [message, prefix] : cases) EXPECT_NE(message.find(prefix), std::string::npos) << message;
}

}  // namespace
}  // namespace varo
