/*
 * Checks the MODS reader on small hand-built records and the punctuation helpers on single
 * strings. Most records pass through mods(), which supplies the response envelope, so they also
 * exercise the search for the nested element; the punctuation cases call the helpers directly.
 */
#include "core/lookup/mods.h"

#include <gtest/gtest.h>

namespace varo::lookup {
namespace {

std::string mods(const std::string& inner) {
  return R"(<zs:searchRetrieveResponse xmlns:zs="http://www.loc.gov/zing/srw/"><zs:records><zs:record>)"
         R"(<zs:recordData><mods xmlns="http://www.loc.gov/mods/v3">)" +
         inner + "</mods></zs:recordData></zs:record></zs:records></zs:searchRetrieveResponse>";
}

// The Latin forms come first in the input, so simply taking the first variant would fail here.
TEST(ModsRecordRead, NativeScriptsWinOverTheirRomanisedForms) {
  const auto r = mods_record_read(mods(R"(
    <titleInfo script="Latn" altRepGroup="01"><title>Hong lou meng /</title></titleInfo>
    <titleInfo altRepGroup="01"><title>红楼梦 /</title></titleInfo>
    <titleInfo type="alternative"><title>Dream of the Red Chamber</title></titleInfo>
    <name type="personal" script="Latn" altRepGroup="02"><namePart>Cao, Xueqin,</namePart>
      <namePart type="date">1715-1763</namePart><role><roleTerm>author</roleTerm></role></name>
    <name type="personal" altRepGroup="02"><namePart>曹雪芹，</namePart><role><roleTerm>Author</roleTerm></role></name>
    <name type="personal" script="Latn"><namePart>Smith, J.</namePart></name>
    <name type="personal"><namePart type="family">Wang</namePart><namePart type="given">Li</namePart>
      <role><roleTerm>editor</roleTerm></role></name>
    <name type="corporate"><namePart>Some Society</namePart></name>
    <name type="corporate" usage="primary"><namePart>Library Board.</namePart></name>
    <name><namePart>Untyped</namePart></name>
    <originInfo eventType="manufacture"><publisher>Printer</publisher><dateIssued>1970</dateIssued></originInfo>
    <originInfo script="Latn" altRepGroup="03"><place><placeTerm type="code">cc</placeTerm></place>
      <place><placeTerm type="text">Beijing :</placeTerm></place><publisher>Ren min wen xue chu ban she,</publisher>
      <dateIssued>c1998.</dateIssued></originInfo>
    <originInfo altRepGroup="03"><place><placeTerm type="text">北京：</placeTerm></place>
      <agent><namePart>人民文学</namePart><namePart>出版社</namePart><role><roleTerm>publisher</roleTerm></role></agent>
      <dateIssued>[1999?]</dateIssued></originInfo>
    <language><languageTerm type="text">Chinese</languageTerm><languageTerm type="code">chi</languageTerm></language>
  )"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "红楼梦");
  // "Cao, Xueqin" gives way to its partner in group 02, while "Smith, J." stays because it has no
  // group. Wang is only an editor, Some Society lacks usage="primary", and Untyped has no type.
  EXPECT_EQ(r->creators, (std::vector<CatalogueCreator>{
                             {"曹雪芹", false}, {"Smith, J.", false}, {"Library Board.", true}}));
  // The two name parts of the agent are joined with a space, and the native block wins over the
  // Latin one.
  EXPECT_EQ(r->publisher, "人民文学 出版社");
  EXPECT_EQ(r->place, "北京");
  // 1970 belongs to a manufacture event and is skipped; 1998 comes before 1999 in the document.
  EXPECT_EQ(r->year, 1998);
  EXPECT_EQ(r->language, "chi");
}

TEST(ModsRecordRead, TitlesYearsAndRefusals) {
  struct Case {
    std::string inner;
    // No value means that the whole record must be refused, not that its title is empty.
    std::optional<std::string> title;
    std::optional<int> year;
  } cases[] = {
      {"<titleInfo><nonSort>The</nonSort><title>Art of Peace.</title></titleInfo>", "The Art of Peace", {}},
      {"<titleInfo><nonSort>L'</nonSort><title>Étranger</title></titleInfo>", "L'Étranger", {}},
      {"<titleInfo><title>T</title></titleInfo><originInfo><dateIssued>19985</dateIssued></originInfo>",
       "T",
       {}},
      {"<titleInfo><title>T</title></titleInfo><originInfo><dateIssued>[1998?]</dateIssued></originInfo>",
       "T", 1998},
      {"<titleInfo type=\"translated\"><title>Only translated</title></titleInfo>", std::nullopt, {}},
      {"<titleInfo><title>  </title></titleInfo>", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner);
    auto r = mods_record_read(mods(c.inner));
    ASSERT_EQ(r.has_value(), c.title.has_value());
    if (!r) continue;
    EXPECT_EQ(r->title, *c.title);
    EXPECT_EQ(r->year, c.year);
  }
  // The first input is well-formed but has no mods element. The second holds a full record, yet
  // the unclosed tag after it makes the parse fail, and a partly read document is not used.
  EXPECT_FALSE(mods_record_read("<r><numberOfRecords>0</numberOfRecords></r>"));
  EXPECT_FALSE(mods_record_read(mods("<titleInfo><title>T</title></titleInfo>") + "<unclosed>"));
}

TEST(ModsRecordRead, TrailingPunctuationAndPeriods) {
  struct Case {
    const char* in;
    // The two results differ only where a closing period is dropped: "Press. ;" first loses the
    // semicolon and the blank, then the period too, as "Press" has five letters.
    const char* trimmed;
    const char* cleaned;
  } cases[] = {
      {"Beijing :", "Beijing", "Beijing"},
      {"人民文学出版社，", "人民文学出版社", "人民文学出版社"},
      {"Oxford University Press.", "Oxford University Press.", "Oxford University Press"},
      {"Smith, J.", "Smith, J.", "Smith, J."},
      {"U.S.A.", "U.S.A.", "U.S.A."},
      {"Inc.", "Inc.", "Inc."},
      {"Etc...", "Etc...", "Etc..."},
      {"Press. ;", "Press.", "Press"},
      {" = ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_trim_trailing_punct(c.in), c.trimmed) << c.in;
    EXPECT_EQ(text_clean_period(c.in), c.cleaned) << c.in;
  }
}

}  // namespace
}  // namespace varo::lookup
