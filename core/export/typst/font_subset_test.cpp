#include "core/export/typst/font_subset.h"

#include <gtest/gtest.h>
#include <hb.h>

#include "core/export/typst/engine.h"
#include "core/export/typst/md2pdf.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/run.h"

namespace varo::typst {
namespace {
namespace fs = std::filesystem;

// Whether the font file at `path` maps `c` to a glyph.
bool maps(const fs::path& path, hb_codepoint_t c) {
  hb_blob_t* blob = hb_blob_create_from_file(path.c_str());
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_codepoint_t glyph = 0;
  const bool found = hb_font_get_nominal_glyph(font, c, &glyph);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return found;
}

// The CJK faces named in a font argument are written cut down to the
// source's characters under a family of their own, and only the font
// arguments name it: the same words elsewhere in the text stay. A family
// typst subsets itself (TrueType) and one that is not installed are left.
TEST(FontSubsets, CjkFacesCutDownAndRenamedInTheFontArguments) {
  platform::TempDir dir({}, "subset-");
  const std::string source =
      "#set text(font: (\"Noto Serif CJK SC\", \"Noto Serif\", \"No Such Family\"))\n"
      "#show heading: set text(font: \"noto sans cjk sc\")\n"
      "= 标题\n\n正文说 \"Noto Serif CJK SC\" 这个名字。\n";
  FontSubsets cut = font_subsets_write(source, platform::font_folders(), dir.path());
  if (cut.faces == 0) GTEST_SKIP() << "the Noto CJK fonts are not installed (scripts/packages.txt)";
  EXPECT_EQ(cut.source,
            "#set text(font: (\"Varo Subset Noto Serif CJK SC\", \"Noto Serif\", \"No Such Family\"))\n"
            "#show heading: set text(font: \"Varo Subset noto sans cjk sc\")\n"
            "= 标题\n\n正文说 \"Noto Serif CJK SC\" 这个名字。\n");
  std::vector<fs::path> written;
  for (const auto& e : fs::directory_iterator(dir.path())) written.push_back(e.path());
  EXPECT_EQ(written.size(), cut.faces);
  for (const auto& f : written) {
    SCOPED_TRACE(f.string());
    EXPECT_LT(fs::file_size(f), 200u * 1024) << "a face of a few characters";
    EXPECT_TRUE(maps(f, U'标'));
    EXPECT_TRUE(maps(f, U'A'));
    EXPECT_FALSE(maps(f, U'鬱')) << "a character the source does not use";
  }
  // No CJK family named: nothing written, the source as it was.
  platform::TempDir none({}, "subset-");
  FontSubsets plain =
      font_subsets_write("#set text(font: \"Noto Serif\")\n文字\n", platform::font_folders(), none.path());
  EXPECT_EQ(plain.faces, 0u);
  EXPECT_EQ(plain.source, "#set text(font: \"Noto Serif\")\n文字\n");
}

// A short Chinese note carries only the glyphs it uses (it weighed 1.5 MB
// with the whole faces embedded) and its text still extracts.
TEST(FontSubsets, ShortChineseNoteIsSmallAndItsTextExtracts) {
  if (!typst_program()) GTEST_SKIP() << "typst is not installed (scripts/setup installs it)";
  platform::TempDir dir({}, "note-");
  // The font list's cache goes to a data root of the test's own.
  const auto old_root = platform::get_env("ORAV_ROOT");
  platform::set_env("ORAV_ROOT", (dir.path() / "root").string());
  struct Restore {
    const std::optional<std::string>& old;
    ~Restore() {
      if (old)
        platform::set_env("ORAV_ROOT", *old);
      else
        platform::unset_env("ORAV_ROOT");
    }
  } restore{old_root};
  const fs::path md = dir.path() / "note.md";
  platform::write_replace(
      md,
      "---\ntitle: 读书笔记\n---\n\n# 第一章\n\n今天读了一本书，*很有意思*，**值得**再读。\n\n"
      "```\nprint(\"你好\")\n```\n");
  Md2pdfInput in;
  in.input = md;
  const fs::path out = dir.path() / "note.pdf";
  md2pdf_write(in, out);
  EXPECT_LT(fs::file_size(out), 300u * 1024);
  auto text = platform::run_program({"pdftotext", out.string(), "-"}, std::chrono::seconds(60));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  for (const char* want : {"读书笔记", "第一章", "今天读了一本书，很有意思，值得再读。", "print(\"你好\")"})
    EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;
}

}  // namespace
}  // namespace varo::typst
