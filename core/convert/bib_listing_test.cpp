/*
 * Checks the bibliography listing from three sides: the shared field helpers, the RIS and PubMed
 * exports, and the BibTeX libraries. The two fixtures write literal bytes into a temporary
 * directory, run the real reader on that file and turn a thrown Error into text, so that a test
 * compares a failure like any other string. Many expectations look for a fragment of the Markdown;
 * where order or leftover output matters, the whole text, its start or its end is compared.
 */
#include "core/convert/bib_listing.h"

#include <gtest/gtest.h>

#include "core/convert/document_dispatch.h"
#include "core/convert/front_matter.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

// The DOI is the value that must not repeat: the second "10.1/x" adds nothing, while the keyword
// "a" given twice stays twice. Two fields remain, in the order in which their names first came up.
TEST(BibFields, AddKeepsOrderAndListsADoiOnce) {
  BibFields f;
  bib_fields_add(f, "doi", "10.1/x");
  bib_fields_add(f, "keyword", "a");
  bib_fields_add(f, "doi", "10.1/x");
  bib_fields_add(f, "keyword", "a");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].values, std::vector<std::string>{"10.1/x"});
  EXPECT_EQ(f[1].values, (std::vector<std::string>{"a", "a"}));

  // A flush with nothing pending must leave the list alone, so a reader can flush before its first
  // value without a check of its own.
  std::string pending;
  std::vector<std::string> values;
  bib_pending_flush(pending, values);
  EXPECT_TRUE(values.empty());
  pending = "x";
  bib_pending_flush(pending, values);
  EXPECT_EQ(values, std::vector<std::string>{"x"});
  EXPECT_TRUE(pending.empty());
}

TEST(BibListing, FieldItemsByKind) {
  struct Case {
    const char* name;
    BibFields fields;
    std::string expected;  // the listing below the count and heading
  };
  // The field name picks the form. A bare DOI gets the resolver in front, one that has a scheme is
  // its own target. A url turns into an automatic link only behind a scheme of more than one
  // letter, so "c:/x" stays text.
  const std::vector<Case> cases = {
      {"people nest", {{"author", {"Ada", " Bob ", "  "}}}, "- **author**：\n  - Ada\n  - Bob\n"},
      {"blank field gives nothing", {{"note", {" ", ""}}}, ""},
      {"doi to resolver", {{"doi", {"10.1/x"}}}, "- **doi**：[10.1/x](https://doi.org/10.1/x)\n"},
      {"doi with scheme links itself",
       {{"doi", {"https://doi.org/10.1/x"}}},
       "- **doi**：[https\\://doi.org/10.1/x](https://doi.org/10.1/x)\n"},
      {"url autolink", {{"url", {"https://a.org/p"}}}, "- **url**：<https://a.org/p>\n"},
      {"url without scheme is text", {{"url", {"a.org/p"}}}, "- **url**：a.org/p\n"},
      {"one-letter scheme is text", {{"url", {"c:/x"}}}, "- **url**：c:/x\n"},
      {"joined values", {{"keyword", {"x", "y"}}}, "- **keyword**：x; y\n"},
  };
  for (const auto& c : cases) {
    const std::string md = bib_entries_to_markdown({BibEntry{"misc", "k", c.fields}});
    const std::string head = "> 共 1 条文献。\n\n## [misc] k\n";
    ASSERT_TRUE(md.starts_with(head)) << c.name << "\n" << md;
    // One blank line stands between heading and list; it is cut off so that a case can state the
    // list alone. For the blank note nothing follows the heading and the rest is already empty.
    std::string rest = md.substr(head.size());
    if (!rest.empty() && rest[0] == '\n') rest.erase(0, 1);
    EXPECT_EQ(rest, c.expected) << c.name;
  }
  // A space inside an address keeps it out of the automatic-link form.
  const std::string spaced =
      bib_entries_to_markdown({BibEntry{"misc", "k", {{"url", {"https://a.org/a b"}}}}});
  // Markdown needs angle brackets around a link target that holds a space, which is the form the
  // second check asks for.
  EXPECT_EQ(spaced.find("：<https"), std::string::npos) << spaced;
  EXPECT_NE(spaced.find("](<https://a.org/a b>)"), std::string::npos) << spaced;
}

class CitationExport : public ::testing::Test {
 protected:
  platform::TempDir dir_;
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path p = dir_.path() / name;
    platform::write_replace(p, bytes);
    return p;
  }
  // Gives an empty string when the conversion succeeds, so an expected failure that does not come
  // shows up as a mismatch. An exception of a type other than Error is not caught and fails the
  // test.
  std::string error_of(const fs::path& p, CitationFlavour f) {
    try {
      citation_to_markdown(p, f);
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  }
};

// The first two records have no ER line, so the next TY has to close them. Line endings change
// from CRLF to LF midway, and the byte order mark must not hide the first TY.
TEST_F(CitationExport, RisRecords) {
  const auto p =
      write("a.ris",
            "\xEF\xBB\xBFTY  - JOUR\r\nAU  - Smith, J\r\nAU  - 王, 小明\r\nTI  - A long\r\n  title\r\n"
            "SP  - 10\r\nEP  - 20\r\nDO  - 10.1/x\r\nDO  - 10.1/x\r\n"
            "TY  - CHAP\nEP  - 7\nID  - key1\n"
            "TY  - ZZZ\nKW  - a\nKW  - b\nER  -\n");
  const std::string md = citation_to_markdown(p, CitationFlavour::Ris);
  EXPECT_NE(md.find("共 3 条文献。"), std::string::npos) << md;
  // Without an ID the DOI becomes the key. The second record uses its ID "key1"; the third has
  // neither and is numbered by its position.
  EXPECT_NE(md.find("## [article] 10.1/x"), std::string::npos) << md;
  EXPECT_NE(md.find("- **title**：A long title"), std::string::npos) << md;
  // SP 10 and EP 20 join into one range, with no second pages item for the 20. An EP without SP,
  // as in the second record, is listed alone.
  EXPECT_NE(md.find("- **pages**：10–20"), std::string::npos) << md;
  EXPECT_EQ(md.find("- **pages**：20"), std::string::npos) << md;
  // The second search starts just past the first hit, so it finds something only if the repeated
  // DO line gave a second link. The heading shows the key without brackets and is no hit.
  EXPECT_EQ(md.find("[10.1/x]", md.find("[10.1/x]") + 1), std::string::npos) << "one DOI item\n" << md;
  EXPECT_NE(md.find("  - 王, 小明"), std::string::npos) << md;
  EXPECT_NE(md.find("## [incollection] key1\n\n- **pages**：7"), std::string::npos) << md;
  EXPECT_NE(md.find("## [zzz] 条目 3\n\n- **keywords**：a; b"), std::string::npos) << md;
}

// "SN" names an ISSN for a journal and an ISBN for a book or a chapter.
TEST_F(CitationExport, RisStandardNumbers) {
  // Each title stands in front of its number in the expected text, so a number that lands in
  // another record is noticed. GEN is neither a journal nor a book, yet its 9780198526636 must
  // come out as an ISBN.
  const auto p = write("sn.ris",
                       "TY  - BOOK\nTI  - 红楼梦\nSN  - 978-7-02-000220-7\nER  -\n"
                       "TY  - CHAP\nTI  - A chapter\nSN  - 0-19-852663-6\nER  -\n"
                       "TY  - JOUR\nTI  - A paper\nSN  - 0028-0836\nER  -\n"
                       "TY  - GEN\nTI  - A report\nSN  - 9780198526636\nER  -\n");
  const std::string md = citation_to_markdown(p, CitationFlavour::Ris);
  EXPECT_NE(md.find("红楼梦\n- **isbn**：978-7-02-000220-7"), std::string::npos) << md;
  EXPECT_NE(md.find("A chapter\n- **isbn**：0-19-852663-6"), std::string::npos) << md;
  EXPECT_NE(md.find("A paper\n- **issn**：0028-0836"), std::string::npos) << md;
  EXPECT_NE(md.find("A report\n- **isbn**：9780198526636"), std::string::npos) << md;
}

TEST_F(CitationExport, PubMedRecords) {
  const auto p = write("a.nbib",
                       "PMID- 123\nTI  - Cells and\n      more cells\nAU  - Doe J\nFAU - Doe, Jane\n"
                       "PT  - Journal Article\nPT  - Review\nLID - 10.2/y [doi]\nAID - S0 [pii]\n\n"
                       "TI  - Second\nAU  - Roe R\nPT  - Letter\n");
  const std::string md = citation_to_markdown(p, CitationFlavour::Nbib);
  // Of the two PT lines the heading shows "article", for Journal Article, and no pt field may be
  // left in the list.
  EXPECT_NE(md.find("## [article] PMID 123"), std::string::npos) << md;
  EXPECT_NE(md.find("- **title**：Cells and more cells"), std::string::npos) << md;
  EXPECT_NE(md.find("  - Doe, Jane"), std::string::npos) << md;
  // FAU replaces AU in the first record only; the second has just AU and must still list Roe R.
  EXPECT_EQ(md.find("Doe J"), std::string::npos) << "short names dropped when full ones exist\n" << md;
  // The bracketed suffix decides the field: "[doi]" moves the value to doi and is removed, while
  // "[pii]" stays in aid with its suffix.
  EXPECT_NE(md.find("- **doi**：[10.2/y](https://doi.org/10.2/y)"), std::string::npos) << md;
  EXPECT_NE(md.find("- **aid**：S0 [pii]"), std::string::npos) << md;
  EXPECT_EQ(md.find("**pt**"), std::string::npos) << md;
  EXPECT_NE(md.find("## [letter] 条目 2"), std::string::npos) << md;
  EXPECT_NE(md.find("  - Roe R"), std::string::npos) << md;
}

TEST_F(CitationExport, Failures) {
  EXPECT_EQ(error_of(write("x.ris", "just some text\nno tags\n"), CitationFlavour::Ris),
            "文档转换错误: 没有读到 RIS 文献条目");
  EXPECT_EQ(error_of(write("x.nbib", ""), CitationFlavour::Nbib),
            "文档转换错误: 没有读到 PubMed（nbib） 文献条目");
  // Only the fixed start of the message is compared; the reason that follows the colon is left
  // open.
  EXPECT_NE(error_of(dir_.path() / "missing.ris", CitationFlavour::Ris).find("读取 RIS 文件失败: "),
            std::string::npos);
}

TEST_F(CitationExport, DispatcherRoutesBothFlavours) {
  platform::FakeClock clock;
  const auto ris = document_dispatch(write("lib.ris", "TY  - BOOK\nTI  - T\nER  -\n"),
                                     InputKind{InputKindCode::Ris, 0}, &clock);
  EXPECT_EQ(ris.format, "ris");
  // The title is the file name without its extension, not the TI value "T".
  EXPECT_EQ(ris.title, "lib");
  EXPECT_NE(std::string(front_matter_body(ris.markdown)).find("## [book] 条目 1"), std::string::npos);
  const auto nbib =
      document_dispatch(write("p.nbib", "PMID- 9\nTI  - T\n"), InputKind{InputKindCode::Nbib, 0}, &clock);
  EXPECT_EQ(nbib.format, "nbib");
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

class BibtexLibrary : public ::testing::Test {
 protected:
  platform::TempDir dir_;
  // The "ERROR " prefix keeps a failure message apart from any listing.
  std::string convert(std::string_view bytes) {
    const auto p = dir_.path() / "lib.bib";
    platform::write_replace(p, bytes);
    try {
      return bibtex_to_markdown(p);
    } catch (const Error& e) {
      return "ERROR " + e.message();
    }
  }
};

TEST_F(BibtexLibrary, EntriesAsListing) {
  const std::string md = convert(
      "@string{jn = \"Journal of {N}ets\"}\n"
      "@Conference{k1,\n  title = {Deep {GNU} Learning\n    in $O(n^2)$ time},\n"
      "  author = {Ada Lovelace and  and Alan AND Turing and},\n  journal = jn # \" Letters\",\n"
      "  year = 2020, doi = {10.1/x}, url = {www.x.org}}\n"
      "@www{k2, url = {https://x.org/a b}}\n@Weird{k3, note = {  }}\n");
  // Fields come out sorted by name, not in source order: title is first in the file, author in the
  // listing. Only a lower-case "and" between names splits them, so the empty name vanishes and
  // "Alan AND Turing and" stays one name.
  EXPECT_TRUE(md.starts_with(
      "> 共 3 条文献。\n\n## [inproceedings] k1\n\n- **author**：\n  - Ada Lovelace\n"
      "  - Alan AND Turing and\n- **doi**：[10.1/x](https://doi.org/10.1/x)\n"
      "- **journal**：Journal of Nets Letters\n"
      "- **title**：Deep GNU Learning in \\$O(n^2)\\$ time\n- **url**：www\\.x.org\n- **year**：2020\n"))
      << md;
  EXPECT_NE(md.find("## [online] k2\n\n- **url**：[https\\://x.org/a b](<https://x.org/a b>)"),
            std::string::npos)
      << md;
  EXPECT_TRUE(md.ends_with("## [unknown] k3\n")) << "an entry whose fields are blank has no list\n" << md;
}

TEST_F(BibtexLibrary, UnparsableOrEmpty) {
  // Text that does not parse is no error: the source comes back as a code block, and its two final
  // line breaks shrink to one.
  EXPECT_EQ(convert("@book{x, title = {open\n\n"), "```bibtex\n@book{x, title = {open\n```\n");
  EXPECT_EQ(convert("@book{x, title={a}}\n@book{x, title={b}}\n"),
            "```bibtex\n@book{x, title={a}}\n@book{x, title={b}}\n```\n")
      << "a key used twice";
  // Macros, comments and preambles parse but are not entries, hence an error and no code block.
  EXPECT_EQ(convert("@string{a = \"b\"}\n@comment{nothing}\n@preamble{\"x\"}\n"),
            "ERROR 文档转换错误: .bib 文件无任何 entry");
}

}  // namespace
}  // namespace varo
