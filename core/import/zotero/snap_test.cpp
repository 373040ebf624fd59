/*
 * Runs small pages through cleaning, reading and packing and checks what survives, which code a
 * refused file gets, and how a stored name is formed. Cleaning takes strings in memory; the
 * reading and packing tests lay out a real folder under a temporary directory, because size,
 * symlinks and permissions are part of what is checked. Packed results are decompressed again
 * before their text is searched.
 */
#include "core/import/zotero/snap.h"

#include <gtest/gtest.h>
#include <zstd.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "libs/platform/files.h"

namespace varo::zotero {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a test can name a nested path at once. Binary mode keeps
// the byte count exact, which the size limit test depends on.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sizes the buffer from the length in the zstd frame header, so it works for frames that record
// their content size.
std::string unpack(const std::string& z) {
  std::string out(ZSTD_getFrameContentSize(z.data(), z.size()), '\0');
  EXPECT_FALSE(ZSTD_isError(ZSTD_decompress(out.data(), out.size(), z.data(), z.size())));
  return out;
}

TEST(SnapshotClean, ActiveContentAlwaysGoesHiddenPartsUnlessTooMuchText) {
  // Long enough to set the shares: in the second case 3 hidden characters of 203 are about 1.5 %,
  // below the 2 % limit, while in the third 200 of 205 are hidden and force the fallback.
  const std::string body(200, 'x');
  struct Case {
    const char* what;
    std::string html;
    std::vector<std::string> gone, kept;
    bool fell_back;
  } cases[] = {
      {"scripts, frames, handlers and script addresses",
       "<html><head><script src=a.js></script><base href=/x/><meta http-equiv=refresh content=0>"
       "<link rel=preload href=f.woff></head><body onload=go()><p onclick='x()'>" +
           body +
           "</p><a href='javascript:alert(1)'>a</a><iframe src=ad.html></iframe><object data=x.swf></object>"
           "<img src=t.gif width=1 height=1><noscript>n</noscript></body></html>",
       {"<script", "a.js", "<base", "refresh", "preload", "onload", "onclick", "javascript:", "<iframe",
        "<object", "t.gif", "<noscript", "<!--"},
       {"<p>" + body + "</p>", "<a>a</a>"},
       false},
      {"a little hidden text goes",
       "<!DOCTYPE html><p>" + body +
           "</p><div hidden>h</div><span style='display: none'>s</span>"
           "<i aria-hidden=true>i</i><!-- c --><link rel=stylesheet href=s.css>",
       {"hidden", "display", "aria", "<!--"},
       {"<!DOCTYPE html>", "<p>" + body + "</p>", "<link rel=\"stylesheet\" href=\"s.css\">"},
       false},
      {"a page whose text sits in a hidden part keeps it",
       "<p>shown</p><div style='display:none'>" + body + "</div><script>x()</script>",
       {"<script"},
       {body},
       true},
  };
  // The script is gone in the third case too: falling back spares hidden elements, not active
  // content.
  for (const auto& c : cases) {
    auto page = snapshot_clean(c.html);
    ASSERT_TRUE(page) << c.what;
    for (const auto& g : c.gone) EXPECT_EQ(page->html.find(g), std::string::npos) << c.what << ": " << g;
    for (const auto& k : c.kept) EXPECT_NE(page->html.find(k), std::string::npos) << c.what << ": " << k;
    EXPECT_EQ(page->fell_back, c.fell_back) << c.what;
    EXPECT_GE(page->visible_before, page->visible_after) << c.what;
  }
  auto hidden = snapshot_clean("<p>shown</p><div hidden>" + body + "</div>");
  ASSERT_TRUE(hidden);
  // The count before cleaning includes hidden text: 5 for "shown" and 200 for the hidden div.
  EXPECT_EQ(hidden->visible_before, 5u + 200u);
  EXPECT_EQ(hidden->visible_after, 5u + 200u);  // fell back: nothing was taken

  std::string many;
  // A page past the parser's guards gives none rather than a partly cleaned page. 400001 tags and
  // 600 nested divs both trip them, two nested divs do not.
  for (int i = 0; i < 400001; ++i) many += "<b>";
  EXPECT_FALSE(snapshot_clean(many));
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<div>";
  EXPECT_FALSE(snapshot_clean(deep + "x"));
  EXPECT_TRUE(snapshot_clean("<div><div>x</div></div>"));
}

TEST(SnapshotRead, EightMebibytesAreTheLimit) {
  platform::TempDir tmp;
  // The limit is inclusive: 8388608 bytes are read, one more is refused. A missing file gets a
  // different code, and packing hands on the code of the read.
  write(tmp.path() / "ok.html", std::string(kSnapshotFileLimit, 'a'));
  write(tmp.path() / "big.html", std::string(kSnapshotFileLimit + 1, 'a'));
  EXPECT_TRUE(std::holds_alternative<std::string>(snapshot_read(tmp.path() / "ok.html")));
  EXPECT_EQ(std::get<Missing>(snapshot_read(tmp.path() / "big.html")), Missing::SnapshotRefused);
  EXPECT_EQ(std::get<Missing>(snapshot_read(tmp.path() / "none.html")), Missing::SnapshotUnreadable);
  EXPECT_EQ(std::get<Missing>(snapshot_pack(tmp.path() / "big.html", std::nullopt)),
            Missing::SnapshotRefused);
}

TEST(SnapshotPack, OnlyPlainLocalFilesAreInlined) {
  platform::TempDir tmp;
  const fs::path dir = tmp.path() / "KEY";
  fs::create_directories(dir / "sub");
  write(dir / "a b.css", "p{}");
  write(dir / "sub" / "deep.css", "q{}");
  write(dir / "x.png", "PNG");
  write(dir / "x.bmp", "BMP");
  fs::create_symlink(dir / "x.png", dir / "link.png");
  write(dir / "page.html",
        "<html><head><link rel='Alternate StyleSheet' href='./a%20b.css?v=1#top'>"
        "<link rel=stylesheet href='sub/deep.css'><link rel=stylesheet href='https://cdn.example/c.css'>"
        "<link rel=stylesheet href='a%2Fb.css'><link rel=stylesheet href='a%zzb.css'></head><body>"
        "<img src=x.png><img src=x.bmp><img src=link.png><img src='../KEY/x.png'></body></html>");
  auto r = snapshot_pack(dir / "page.html", std::string("utf-8"));
  ASSERT_TRUE(std::holds_alternative<PackedSnapshot>(r));
  const auto& p = std::get<PackedSnapshot>(r);
  // Two of nine references: the first stylesheet, whose name becomes "a b.css" once query and
  // fragment are cut and %20 is decoded, and x.png.
  EXPECT_EQ(p.tallies.inlined, 2u);
  EXPECT_EQ(p.tallies.packed_bytes, p.packed.size());
  const std::string page = unpack(p.packed);
  EXPECT_NE(page.find("<style>p{}</style>"), std::string::npos) << page;
  EXPECT_NE(page.find("src=\"data:image/png;base64,UE5H\""), std::string::npos) << page;
  // References that are not taken in stay as written, even where the file exists, as with
  // sub/deep.css and ../KEY/x.png, which leads back to the same folder.
  for (const char* left : {"sub/deep.css", "https://cdn.example/c.css", "a%2Fb.css", "a%zzb.css", "x.bmp",
                           "link.png", "../KEY/x.png"})
    EXPECT_NE(page.find(left), std::string::npos) << left << "\n" << page;
  EXPECT_EQ((*p.notes)["encoding"], "UTF-8");

  // A stylesheet that cannot be read stops the snapshot rather than pack it half.
  write(dir / "locked.html", "<link rel=stylesheet href=locked.css><p>t</p>");
  write(dir / "locked.css", "z{}");
  fs::permissions(dir / "locked.css", fs::perms::none);
  // Root reads files whatever their permission bits say, so the check means nothing there.
  if (::geteuid() != 0) {
    EXPECT_EQ(std::get<Missing>(snapshot_pack(dir / "locked.html", std::nullopt)),
              Missing::SnapshotUnreadable);
  }
}

// Only the last extension is replaced: page.v2.htm has the stem page.v2. A name without a dot just
// gets the suffix.
TEST(SnapshotStoredName, StemBeforeTheLastDot) {
  EXPECT_EQ(snapshot_stored_name("/s/index.html"), "index.html.zst");
  EXPECT_EQ(snapshot_stored_name("/s/page.v2.htm"), "page.v2.html.zst");
  EXPECT_EQ(snapshot_stored_name("/s/noext"), "noext.html.zst");
}

}  // namespace
}  // namespace varo::zotero
