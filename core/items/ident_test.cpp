/*
 * Fixes which texts the identifier parsers accept, the exact value they give and which near misses
 * they refuse. A table drives ident_parse kind by kind; the other tests build on it for equality,
 * the bounded list and the order in which the kinds are tried. Values are compared as exact
 * strings, so a change in case or punctuation handling shows up here.
 */
#include "core/items/ident.h"

#include <gtest/gtest.h>

namespace varo::items {
namespace {

struct Case {
  IdentKind kind;
  const char* in;
  const char* want;  // nullptr: nothing
};

TEST(IdentParse, Table) {
  // Many rows are pairs around one limit: a registrant of 3 or 10 digits is refused where 4 to 9
  // pass. "080442957x" shows X as 10: the sum is 209, or 19 times 11. "ISBN 13 978..." gives
  // nothing because the blank before "13" keeps it from being read as a label, which leaves 15
  // digits.
  const Case cases[] = {
      {IdentKind::Doi, "https://doi.org/10.1000/ABC.def", "10.1000/ABC.def"},
      {IdentKind::Doi, "doi:10.1000/ABC.def", "10.1000/ABC.def"},
      {IdentKind::Doi, "  DOI: 10.1000/xyz ", "10.1000/xyz"},
      {IdentKind::Doi, "https://dx.doi.org/10.1000/a%2Fb?x=1", "10.1000/a/b"},
      {IdentKind::Doi, "10.1000/abc).", "10.1000/abc"},
      {IdentKind::Doi, "10.1000/a(b)c)", "10.1000/a(b)c"},
      {IdentKind::Doi, "10.1000/a(b)", "10.1000/a(b)"},
      {IdentKind::Doi, "10.1000/abc）", "10.1000/abc"},
      {IdentKind::Doi, "10.100/abc", nullptr},
      {IdentKind::Doi, "10.1234567890/abc", nullptr},
      {IdentKind::Doi, "10.10a0/abc", nullptr},
      {IdentKind::Doi, "10.1000/", nullptr},
      {IdentKind::Doi, "10.1000/a b", nullptr},
      {IdentKind::Doi, "https://onlinelibrary.wiley.com/doi/10.1000/xyz.pdf", "10.1000/xyz"},
      {IdentKind::Doi, "https://link.springer.com/content/10.1000", nullptr},
      {IdentKind::Doi, "https://academic.oup.com/x/article/10.1093/a/b/c", "10.1093/a/b/c"},
      {IdentKind::Doi, "https://example.com/10.1000/xyz", nullptr},
      {IdentKind::Doi, "see 10.1000/xyz", nullptr},
      {IdentKind::Isbn, "0-306-40615-2", "9780306406157"},
      {IdentKind::Isbn, "0306406152", "9780306406157"},
      {IdentKind::Isbn, "978-0-306-40615-7", "9780306406157"},
      {IdentKind::Isbn, "ISBN-13: 978-0-306-40615-7", "9780306406157"},
      {IdentKind::Isbn, "0306406153", nullptr},
      {IdentKind::Isbn, "9780306406158", nullptr},
      {IdentKind::Isbn, "9770306406157", nullptr},
      {IdentKind::Isbn, "080442957x", "9780804429573"},
      {IdentKind::Isbn, "ISBN 13 9780306406157", nullptr},
      {IdentKind::Isbn, "https://www.worldcat.org/search?q=bn:9780306406157", "9780306406157"},
      {IdentKind::Isbn, "https://www.worldcat.org/search?q=9780306406157", nullptr},
      {IdentKind::Isbn, "https://book.douban.com/isbn/9780306406157/", "9780306406157"},
      {IdentKind::Isbn, "https://example.com/isbn/9780306406157", nullptr},
      {IdentKind::Arxiv, "arXiv:2101.00001v3", "2101.00001"},
      {IdentKind::Arxiv, "https://arxiv.org/abs/2101.00001v3", "2101.00001"},
      {IdentKind::Arxiv, "arxiv.org/pdf/2101.00001v3.pdf", "2101.00001"},
      {IdentKind::Arxiv, "https://arxiv.org/html/2101.00001v3/", "2101.00001"},
      {IdentKind::Arxiv, "hep-th/9901001v2", "hep-th/9901001"},
      {IdentKind::Arxiv, "solv-int/9901001", "solv-int/9901001"},
      {IdentKind::Arxiv, "math.AG/0601001", "math.AG/0601001"},
      {IdentKind::Arxiv, "2101.001", nullptr},
  };
  for (const auto& c : cases) {
    auto id = ident_parse(c.kind, c.in);
    if (!c.want) {
      EXPECT_FALSE(id) << c.in << " gave " << (id ? id->value : "");
    } else {
      // ASSERT rather than EXPECT, because the next lines dereference `id`.
      ASSERT_TRUE(id) << c.in;
      EXPECT_EQ(id->value, c.want) << c.in;
      EXPECT_EQ(id->kind, c.kind);
    }
  }
}

TEST(IdentParse, EqualityAndLists) {
  auto a = ident_parse(IdentKind::Doi, "10.1000/ABC.def");
  auto b = ident_parse(IdentKind::Doi, "10.1000/abc.def");
  ASSERT_TRUE(a && b);
  // The two values differ in case and still count as equal, since the comparison uses the
  // lower-cased key.
  EXPECT_TRUE(ident_eq(*a, *b));
  EXPECT_EQ(ident_key(*a), "10.1000/abc.def");

  std::vector<Ident> list;
  ident_list_add(list, IdentKind::Doi, "10.1000/abc");
  ident_list_add(list, IdentKind::Doi, "10.1000/ABC");
  // The 10-digit and 13-digit forms normalise to the same value, so the second adds nothing. With
  // the one DOI that makes two entries.
  ident_list_add(list, IdentKind::Isbn, "0306406152");
  ident_list_add(list, IdentKind::Isbn, "9780306406157");
  ident_list_add(list, IdentKind::Isbn, "not an isbn");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].value, "10.1000/abc");

  std::vector<Ident> full;
  // Offers x0 to x24. The last entry being x19 shows that a full list turns newcomers away and
  // does not push out older entries.
  for (int i = 0; i < 25; ++i) ident_list_add(full, IdentKind::Doi, "10.1000/x" + std::to_string(i));
  EXPECT_EQ(full.size(), kIdentListMax);
  EXPECT_EQ(full.back().value, "10.1000/x19");
}

TEST(IdentParse, AnyTriesDoiThenArxivThenIsbn) {
  // The link is refused as a DOI and so reaches the arXiv parser. "0306406152" has no slash or
  // dot, fails both of those and is left for the ISBN parser.
  EXPECT_EQ(ident_parse_any("https://arxiv.org/abs/2101.00001")->kind, IdentKind::Arxiv);
  EXPECT_EQ(ident_parse_any("10.1000/x")->kind, IdentKind::Doi);
  EXPECT_EQ(ident_parse_any("0306406152")->kind, IdentKind::Isbn);
  EXPECT_FALSE(ident_parse_any("hello"));
}

}  // namespace
}  // namespace varo::items
