/*
 * Tests link resolution against real files in a temporary library, and the shell's actions against
 * recorded hook calls. Each test that needs files builds its own tree through Library, so cases
 * share nothing across tests. The files must be created before resolving, because a path counts as
 * a card or document only when the disk confirms it.
 */
#include "desktop/reader/links.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/files.h"

namespace fs = std::filesystem;

namespace varo_desktop::reader {
namespace {

// A library rooted in a temporary directory, with the documents folder inside the library folder.
// That nesting is what lets "../../cards/c.md" lead from docs/book to a card.
struct Library {
  platform::TempDir tmp;
  fs::path vault() const { return tmp.path() / "lib"; }
  fs::path docs() const { return vault() / "docs"; }
  LibraryLocation location() const { return {vault(), docs()}; }
  // Creates missing parent folders, writes a short Markdown file and returns the path, so a test
  // can create a file and keep its name in one step.
  fs::path touch(const fs::path& p) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "# x\n";
    return p;
  }
};

TEST(ReaderLinks, Resolution) {
  Library lib;
  fs::path shown = lib.touch(lib.docs() / "book" / "one.md");
  lib.touch(lib.docs() / "book" / "chapter two.md");
  lib.touch(lib.docs() / "book" / "x.md");
  lib.touch(lib.docs() / "book" / "中.md");
  // The name holds a literal percent sign: the link "%FF.md" decodes to itself, as a lone FF byte
  // is not UTF-8, and so finds this file.
  lib.touch(lib.docs() / "book" / "%FF.md");
  lib.touch(lib.docs() / "book" / ".hidden.md");
  lib.touch(lib.docs() / "book" / "images" / "i.md");
  lib.touch(lib.vault() / "cards" / "c.md");
  // Exists on disk on purpose: the link to it must fail for its place outside the library, not for
  // being absent.
  lib.touch(lib.tmp.path() / "outside.md");
  const std::string book = (lib.docs() / "book").string();
  using K = LinkTarget::Kind;
  struct Case {
    std::string link;
    K kind;
    std::string text;
  };
  // Rows run from links that open nothing, through schemes, to paths. Failed rows check the text
  // too, since that is what the notice will name: the whole URL for a refused scheme, the resolved
  // path for a file.
  for (const auto& c : std::vector<Case>{
           {"", K::Nothing, ""},
           {"  #section ", K::Nothing, ""},
           {"<>", K::Nothing, ""},
           {"HTTPS://example.org/a?b#c", K::External, "HTTPS://example.org/a?b#c"},
           {"<MailTo:someone@example.org>", K::External, "MailTo:someone@example.org"},
           {"ftp://host/dir/file.txt", K::Failed, "ftp://host/dir/file.txt"},
           {"<chapter two.md>", K::Document, book + "/chapter two.md"},
           {"chapter%20two.md", K::Document, book + "/chapter two.md"},
           {"./x.md?v=2#top", K::Document, book + "/x.md"},
           {"%e4%b8%ad.md", K::Document, book + "/中.md"},
           {"%FF.md", K::Document, book + "/%FF.md"},
           {"../../cards/c.md", K::Card, (lib.vault() / "cards" / "c.md").string()},
           {(lib.vault() / "cards" / "c.md").string(), K::Card, (lib.vault() / "cards" / "c.md").string()},
           {"../../../outside.md", K::Failed, (lib.tmp.path() / "outside.md").string()},
           {".hidden.md", K::Failed, book + "/.hidden.md"},
           {"images/i.md", K::Failed, book + "/images/i.md"},
           {"missing.md", K::Failed, book + "/missing.md"},
       }) {
    auto t = resolve_reader_link(c.link, shown, lib.location());
    EXPECT_EQ(t.kind, c.kind) << c.link;
    EXPECT_EQ(t.text, c.text) << c.link;
  }
  // Climbing above the root names the joined path as written.
  std::string up;
  // Thirty steps up are meant to exceed the depth of the temporary folder, so that normalising
  // runs past the root.
  for (int i = 0; i < 30; ++i) up += "../";
  auto above = resolve_reader_link(up + "x.md", shown, lib.location());
  EXPECT_EQ(above.kind, K::Failed);
  // No normalised path exists in this case, so the text keeps each "../" after the shown file's
  // folder.
  EXPECT_EQ(above.text, book + "/" + up + "x.md");
  // Without a shown file or a known library nothing opens inside the desktop.
  EXPECT_EQ(resolve_reader_link("x.md", std::nullopt, lib.location()).text, "x.md");
  // The file exists and resolves, yet without a library there is nothing to prove it a card or
  // document.
  EXPECT_EQ(resolve_reader_link("x.md", shown, std::nullopt).kind, K::Failed);
}

// Which files a link may open as a document of the library.
TEST(ReaderLinks, MarkdownFilesUnderTheLibrary) {
  Library lib;
  // The upper-case extension has to pass, as extensions are lowered before comparing.
  fs::path readme = lib.touch(lib.docs() / "a" / "b" / "README.MD");
  lib.touch(lib.docs() / ".git" / "x.md");
  lib.touch(lib.docs() / "a" / "images" / "x.md");
  lib.touch(lib.docs() / "a" / "x.txt");
  lib.touch(lib.docs() / "a" / "x.mdx");
  // A folder with a Markdown name, to show that the type of the last component is checked as well
  // as its extension.
  fs::create_directories(lib.docs() / "notes.md");
  // The link leads back into the library, so the README reached through it is a real, allowed
  // file; the row is refused for the link alone.
  fs::create_directory_symlink(lib.docs() / "a", lib.docs() / "linked");
  lib.touch(lib.tmp.path() / "outside.md");
  struct Case {
    fs::path path;
    bool ok;
  } cases[] = {
      {readme, true},
      {lib.docs() / "linked" / "b" / "README.MD", false},  // reached through a link
      {lib.docs() / ".git" / "x.md", false},
      {lib.docs() / "a" / "images" / "x.md", false},
      {lib.docs() / "a" / "x.txt", false},
      {lib.docs() / "a" / "x.mdx", false},
      {lib.docs() / "notes.md", false},  // a folder
      {lib.docs(), false},
      {lib.tmp.path() / "outside.md", false},
      {lib.docs() / "a" / "missing.md", false},
  };
  // Every path is tried against the same documents folder, including that folder itself.
  for (const auto& c : cases) EXPECT_EQ(md_file_under(lib.docs(), c.path), c.ok) << c.path;
}

TEST(ReaderLinks, SmallRules) {
  // Lower-case hex is accepted, while "%zz" and the final "%" stay as typed.
  EXPECT_EQ(percent_decode_text("a%2fb%zz%"), "a/b%zz%");
  // C3 opens a two-byte sequence, but 28 cannot continue one: the first goes back to "%C3", the
  // second becomes "(".
  EXPECT_EQ(percent_decode_text("%C3%28"), "%C3(");
  EXPECT_EQ(open_failed_text("/a/b/论文.md"), "没能打开「论文.md」");
  EXPECT_EQ(open_failed_text("ftp:"), "没能打开「ftp:」");
  // The open view is kept only when page 5 is already shown; coming from page 4 it is not, even if
  // a view is open.
  EXPECT_EQ(card_link_open(5, true).keep_view, true);
  EXPECT_EQ(card_link_open(5, false).keep_view, false);
  EXPECT_EQ(card_link_open(4, true).switch_page, true);
  EXPECT_EQ(card_link_open(4, true).keep_view, false);

  struct Page {
    double place;
    size_t pages, want;
  };
  // Places outside 0 to 1 are limited first, so 7.0 gives the last page and -2 the first. Zero
  // pages give 0 rather than a wrapped-around index.
  for (const auto& p :
       std::vector<Page>{{1.0, 10, 9}, {0.0, 10, 0}, {0.55, 10, 5}, {7.0, 10, 9}, {-2, 10, 0}, {0.5, 0, 0}})
    EXPECT_EQ(original_page_for_place(p.place, p.pages), p.want) << p.place << " of " << p.pages;
}

TEST(ReaderLinks, WhatTheShellOpens) {
  Library lib;
  fs::path shown = lib.touch(lib.docs() / "book" / "one.md");
  fs::path two = lib.touch(lib.docs() / "book" / "two.md");
  fs::path card = lib.touch(lib.vault() / "cards" / "c.md");
  struct Case {
    std::string link;
    int page;        // shown when the link is clicked
    bool view_open;  // a topic or card view is open
    bool refuse;     // the page switch is refused
    std::string calls;
  };
  const std::string cards = "../../cards/c.md";
  // `calls` lists the hook calls in order, joined by "; ". The last row ends after "go 5": a
  // refused switch must not be followed by opening the card.
  for (const auto& c : std::vector<Case>{
           {"#top", 4, false, false, ""},
           {"https://example.org", 4, false, false, "url https://example.org"},
           {"two.md", 4, false, false, "doc " + two.string()},
           {"missing.md", 4, false, false, "failed " + (lib.docs() / "book" / "missing.md").string()},
           {cards, 4, false, false, "go 5; topic " + card.string() + " keep=0 before=4"},
           {cards, 5, true, false, "topic " + card.string() + " keep=1 before=5"},
           {cards, 5, false, false, "topic " + card.string() + " keep=0 before=5"},
           {cards, 4, true, true, "go 5"},
       }) {
    // Stands in for the shell's current page. The hooks capture it by reference, so a successful
    // go_to is visible to the next shown_page call.
    int page = c.page;
    std::string calls;
    auto note = [&](const std::string& s) { calls += (calls.empty() ? "" : "; ") + s; };
    LinkOpenHooks hooks;
    hooks.open_url = [&](const std::string& u) { note("url " + u); };
    hooks.shown_page = [&] { return page; };
    hooks.go_to = [&](int p) {
      note("go " + std::to_string(p));
      // A refusal leaves the page as it was, which is the one sign reader_link_open has of it.
      if (!c.refuse) page = p;
    };
    hooks.topic_open = [&](const fs::path& p, bool keep, int before) {
      note("topic " + p.string() + " keep=" + std::to_string(keep) + " before=" + std::to_string(before));
    };
    hooks.open_doc = [&](const fs::path& p) { note("doc " + p.string()); };
    hooks.open_failed = [&](const std::string& t) { note("failed " + t); };
    reader_link_open(c.link, shown, lib.location(), c.view_open, hooks);
    // Comparing the whole record catches extra or reordered calls as well as missing ones; "#top"
    // must leave it empty.
    EXPECT_EQ(calls, c.calls) << c.link << " on page " << c.page;
  }
}

}  // namespace
}  // namespace varo_desktop::reader
