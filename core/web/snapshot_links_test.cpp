/*
 * Pins the limits and string rules of the snapshot helpers, mostly with tables of inputs and
 * expected results. Size and depth cases are built exactly at a limit and one past it, so an
 * off-by-one change shows. The resource cases need real files, which are created in a temporary
 * folder; the other tests work on strings alone.
 */
#include "core/web/snapshot_links.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/files.h"

namespace varo::library {
namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Gives nullopt when the page was parsed, so acceptance and each refusal can be compared with one
// macro.
std::optional<SnapshotRefusal> refusal_of(const std::string& html) {
  auto r = snapshot_html_parse(html);
  if (auto* why = std::get_if<SnapshotRefusal>(&r)) return *why;
  return std::nullopt;
}

TEST(SnapshotScan, CountsTagsAndAttributeNames) {
  struct Case {
    const char* html;
    uint64_t tags, attributes;
  };
  // In the fourth row each of the three openings is a tag, and "html", "lang" and "x?" count as
  // the three names. In the last row the quoted "<b c d>" adds nothing.
  const Case cases[] = {
      {"<p>a < b</p>", 2, 0},
      {"<a href=\"x y z\" title='p q' hidden>t</a>", 2, 3},
      {"<img src = \"a b.png\" / >", 1, 1},
      {"<!doctype html><html lang=en><?xml x?>", 3, 3},
      {"<div data-x=\"<b c d>\">", 1, 1},
  };
  for (const auto& c : cases) {
    const auto n = snapshot_scan(c.html);
    EXPECT_EQ(n.tags, c.tags) << c.html;
    EXPECT_EQ(n.attributes, c.attributes) << c.html;
  }
}

TEST(SnapshotScan, RefusesWhatIsTooLargeOrTooDeep) {
  // "<p>" takes three bytes, so the text fills the rest up to exactly the limit.
  std::string at_limit = "<p>" + std::string(kSnapshotMaxBytes - 3, 'x');
  ASSERT_EQ(at_limit.size(), kSnapshotMaxBytes);
  EXPECT_EQ(refusal_of(at_limit), std::nullopt);
  EXPECT_EQ(refusal_of(at_limit + "x"), SnapshotRefusal::TooLarge);
  // These 400001 tags take about 1.2 million bytes, well below the size limit, so the tag count is
  // what refuses them.
  EXPECT_EQ(refusal_of(repeat("<b>", kSnapshotMaxTags + 1)), SnapshotRefusal::TooManyTags);
  // A single tag with 400001 names, so neither the size nor the tag limit can answer first.
  EXPECT_EQ(refusal_of("<p " + repeat("a ", kSnapshotMaxAttributes + 1) + ">"),
            SnapshotRefusal::TooManyAttributes);
  // <html> and <body> count too: 510 divs make 512 levels.
  EXPECT_EQ(refusal_of("<html><body>" + repeat("<div>", 510) + "x"), std::nullopt);
  // html and body plus 511 divs make 513 levels, one more than allowed.
  EXPECT_EQ(refusal_of("<html><body>" + repeat("<div>", 511) + "x"), SnapshotRefusal::TooDeep);
  // 500000 bytes and 100000 tags pass the earlier limits, which leaves nesting as the reason.
  EXPECT_EQ(refusal_of(repeat("<div>", 100000)), SnapshotRefusal::TooDeep);
}

TEST(SnapshotHelpers, AttributesRelAndImageTypes) {
  // The doubled blank and mixed case exercise token splitting; the repeated href checks that the
  // first value is the one returned.
  auto doc = html_parse_text("<link rel=\"Preload  STYLESHEET\" href=\"a.css\" href=\"b.css\"><img src=x>");
  auto link = doc->first("link");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(element_attr(link, "href"), "a.css");
  EXPECT_EQ(element_attr(link, "src"), std::nullopt);
  EXPECT_TRUE(rel_has_stylesheet(*element_attr(link, "rel")));
  EXPECT_FALSE(rel_has_stylesheet("alternate stylesheets"));
  EXPECT_FALSE(rel_has_stylesheet(""));
  // The last entry has no dot, so the path has no extension even though its name is "png".
  const std::pair<const char*, std::optional<std::string>> types[] = {
      {"a.PNG", "image/png"},   {"a.jpg", "image/jpeg"}, {"a.JPEG", "image/jpeg"}, {"a.gif", "image/gif"},
      {"a.webp", "image/webp"}, {"a.svg", std::nullopt}, {"png", std::nullopt}};
  for (const auto& [name, want] : types) EXPECT_EQ(image_mime_by_ext(name), want) << name;
}

TEST(SnapshotHelpers, ResourcesOnlyFromThePagesOwnFolder) {
  platform::TempDir tmp;
  const fs::path dir = tmp.path();
  std::ofstream(dir / "a b.png") << "x";
  std::ofstream(dir / "s.css") << "x";
  // A folder named like a reference: the "sub" case must give a path but report that it is no
  // regular file.
  fs::create_directories(dir / "sub");
  struct Case {
    const char* ref;
    // Unset means the reference must be refused; exists is then not looked at.
    std::optional<std::string> name;
    bool exists;
  };
  // "100%" keeps its final percent sign, whereas "bad%zz.png" is refused for its invalid digits.
  // "?only" is empty once the query is cut.
  const Case cases[] = {
      {"a%20b.png", "a b.png", true},
      {"  ./s.css?v=3#top ", "s.css", true},
      {"missing.js", "missing.js", false},
      {"100%", "100%", false},
      {"sub/x.png", std::nullopt, false},
      {"sub%2Fx.png", std::nullopt, false},
      {"../s.css", std::nullopt, false},
      {"%2e%2e", std::nullopt, false},
      {"C:\\x.png", std::nullopt, false},
      {"/etc/passwd", std::nullopt, false},
      {"https://example.com/a.png", std::nullopt, false},
      {"bad%zz.png", std::nullopt, false},
      {"?only", std::nullopt, false},
      {"sub", "sub", false},
  };
  for (const auto& c : cases) {
    auto r = snapshot_resource_path(dir, c.ref);
    if (!c.name) {
      EXPECT_EQ(r, std::nullopt) << c.ref;
      continue;
    }
    // Stops here on an empty result, since the next lines dereference it.
    ASSERT_TRUE(r) << c.ref;
    EXPECT_EQ(r->first, dir / *c.name) << c.ref;
    EXPECT_EQ(r->second, c.exists) << c.ref;
  }
}

TEST(SnapshotHelpers, LinksOfTheSamePageSite) {
  const std::string page = "https://www.Example.com./news/a.html";
  EXPECT_EQ(site_key(page), "example.com");
  struct Case {
    const char* link;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {" https://EXAMPLE.com/b#part ", "https://example.com/b"},
      {"/c?x=1", "https://www.example.com./c?x=1"},
      {"d.html", "https://www.example.com./news/d.html"},
      {"http://www.example.com/e", "http://www.example.com/e"},
      {"https://other.com/a", std::nullopt},
      {"https://sub.example.com/a", std::nullopt},
      {"ftp://example.com/a", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(same_site_link(c.link, page), c.want) << c.link;
  // The link is 20 + 4100 = 4120 characters on the page's own host, so the 4096 limit is what
  // refuses it.
  EXPECT_EQ(same_site_link("https://example.com/" + std::string(4100, 'a'), page), std::nullopt);
}

}  // namespace
}  // namespace varo::library
