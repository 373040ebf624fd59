/*
 * Checks the picker's row building, its query and choice rules, the citation card's view, and the
 * reading and writing of citation settings. Most tests run a table of cases through one function
 * and print the case on failure. Rows are compared as flat lists of headings and labels, so order
 * and grouping are checked together. The settings() fixture goes through the real reader, so a
 * reader failure also shows up in the tests that build on it.
 */
#include "desktop/shell/cite_picker/cite_picker.h"

#include <nlohmann/json.hpp>

#include "desktop/shell/cite_picker/cite_section.h"

#include <gtest/gtest.h>

#include "desktop/records/records.h"

namespace varo_desktop::shell::cite_picker {
namespace {

// Flattens groups into one list with headings in brackets. A group without a heading appears as
// "[]", so its boundary stays visible in the expected values.
std::vector<std::string> labels(const std::vector<CiteGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) {
    out.push_back("[" + g.heading.value_or("") + "]");
    for (const auto& r : g.rows) out.push_back(r.label);
  }
  return out;
}

// The current style "apa" is also in the common list, so the default groups need no extra row for
// it. "my" is custom and "apa" builtin, which lets tests tell the user's own styles from the rest.
CiteSettings settings() {
  CiteSettings s;
  cite_settings_read(
      s, R"({"copy_html":false,"include_urls":true,"style":{"id":"apa","name":"APA 第 7 版"}})",
      R"({"styles":[{"id":"my","name":"我的样式","source":"custom"},{"id":"apa","name":"APA","source":"builtin"}]})",
      R"({"recent":[{"id":"nature","name":"Nature"}],"common":[{"id":"apa","name":"APA 第 7 版"}]})");
  return s;
}

// Covers the default rows with full and with bare settings, the title of the current style, and
// what remains after a style list that does not read.
TEST(CitePicker, DefaultGroupsAndTheCurrentStyle) {
  // "apa" is in the files too but not custom, so 我的 holds only "my".
  EXPECT_EQ(labels(cite_default_groups(settings())),
            (std::vector<std::string>{"[最近]", "nature", "[常用]", "apa", "[我的]", "my", "[]",
                                      "添加样式文件（.csl）…"}));
  CiteSettings bare;
  bare.style_id = "ieee";
  bare.style_name = "IEEE";
  // "ieee" is in no list, so a recent group is opened for it ahead of the add-file row.
  EXPECT_EQ(labels(cite_default_groups(bare)),
            (std::vector<std::string>{"[最近]", "ieee", "[]", "添加样式文件（.csl）…"}));
  auto p = cite_picker_create(settings());
  // The title comes from the name in the settings, although the row's label is the id.
  EXPECT_EQ(cite_trigger_text(p), "APA 第 7 版");
  CitePickerShared sh;
  cite_picker_set_current(sh, "gbt7714-2025-en", "x");
  // The passed title "x" is ignored for a GB/T id.
  EXPECT_EQ(sh.current_title, "国标 GB/T 7714—2025");
  // A recent list that does not read leaves both lists empty and says why.
  CiteSettings broken;
  auto why = cite_settings_read(broken, R"({"style":{"id":"apa","name":"APA"}})", R"({"styles":[]})",
                                R"({"recent":[{"id":"x"}]})");
  // The recent row has an id and no name, so reading stops there and common is never reached.
  EXPECT_EQ(why, "recent 里的一行缺 name");
  EXPECT_TRUE(broken.common.empty());
  // "{}" has no style.id, so the throw comes before the nameless style in the second argument is
  // read.
  EXPECT_THROW(cite_settings_read(broken, "{}", R"({"styles":[{"id":"a"}]})", "{}"), records::ReadError);
}

// Checks the rows for good answers, the exact message for each malformed one, and the single row
// of a failed search.
TEST(CitePicker, SearchAnswersBecomeRows) {
  auto ans = [](const char* text) { return std::variant<SearchAnswer, std::string>(cite_search_read(text)); };
  struct Case {
    const char* answer;
    std::vector<std::string> want;
  };
  // The cases cover a null note, a note with a closing separator, a group without items whose note
  // is replaced, and an answer without groups.
  const Case cases[] = {
      {R"({"groups":[{"group":"理工","items":[{"id":"nature","name":"Nature"}]}],"note":null})",
       {"[理工]", "nature"}},
      {R"({"groups":[{"group":"理工","items":[{"id":"nature","name":"Nature"}]}],"note":"共 52 条；查具体些；"})",
       {"[理工]", "nature", "[]", "共 52 条", "查具体些"}},
      {R"({"groups":[{"group":"理工","items":[]}],"note":"共 0 条"})", {"[]", "无匹配的引用格式"}},
      {R"({"groups":[]})", {"[]", "无匹配的引用格式"}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels(cite_search_rows(ans(c.answer))), c.want) << c.answer;
  // Each answer breaks one level further in than the last: groups, the group's heading, its items,
  // then a field of an item.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"note":"x"})", "没有 groups"},
      {R"({"groups":[{"items":[]}]})", "组缺 group"},
      {R"({"groups":[{"group":"a"}]})", "没有 items"},
      {R"({"groups":[{"group":"a","items":[{"id":"x"}]}]})", "items 里的一行缺 name"},
  };
  for (const auto& [answer, why] : bad) {
    try {
      cite_search_read(answer);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining answers are still tried.
      ADD_FAILURE() << answer;
    } catch (const records::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), why);
    }
  }
  EXPECT_EQ(labels(cite_search_rows(std::string("等待超时，已停止，请重试"))),
            (std::vector<std::string>{"[]", "等待超时，已停止，请重试"}));
}

// Walks one picker through a whole session; the steps depend on each other, since later picks use
// the rows and query left by earlier ones.
TEST(CitePicker, QueriesAnswersAndChoices) {
  auto s = settings();
  auto p = cite_picker_create(s);
  EXPECT_TRUE(cite_set_query(p, "gb"));
  EXPECT_FALSE(cite_set_query(p, "gb"));  // the same text asks nothing again
  EXPECT_TRUE(cite_set_query(p, "gbt"));
  auto answer = cite_search_read(
      R"({"groups":[{"group":"国标","items":[{"id":"gbt7714-2025-en","name":"GB/T 7714—2025 顺序编码制（西文术语）"},
          {"id":"acta","name":"Acta","uses_name":"APA 第 7 版"}]}]})");
  EXPECT_FALSE(cite_search_apply(p, s, "gb", answer));  // an older query's answer
  // An ASSERT, because the picks below need the rows of this answer. The selection was (1, 0) for
  // "apa" under 常用; the answer has one section, so it becomes (0, 0).
  ASSERT_TRUE(cite_search_apply(p, s, "gbt", answer));
  // Choosing the add-file row asks for a file and keeps the style.
  CitePicker q = p;
  // The copy is given the default rows and a matching matched_query, as if no search were shown.
  q.matched = q.full;
  q.matched_query = q.shared.query;
  // Section 3 is the add-file group, after the recent, common and own groups.
  cite_pick_confirm(q, 3, 0);
  EXPECT_TRUE(q.shared.add_file_requested);
  EXPECT_EQ(q.shared.current_title, "APA 第 7 版");
  // A style row: current, picked, listed first under the recent ones.
  cite_pick_confirm(p, 0, 0);
  EXPECT_EQ(p.shared.picked, "gbt7714-2025-en");
  EXPECT_EQ(cite_trigger_text(p), "国标 GB/T 7714—2025");
  // Index 0 is the recent heading, so index 1 is the first row below it, ahead of "nature".
  EXPECT_EQ(labels(p.full)[1], "gbt7714-2025-en");
  // A journal row is chosen by its own identifier.
  cite_pick_confirm(p, 0, 1);
  EXPECT_EQ(p.shared.picked, "acta");
  // A choice made while another query waits for its answer changes nothing.
  cite_set_query(p, "nat");
  // The rows still answer "gbt" while the query is "nat", so picked keeps its value.
  cite_pick_confirm(p, 0, 0);
  EXPECT_EQ(p.shared.picked, "acta");
  // Emptying the query shows the defaults at once.
  EXPECT_FALSE(cite_set_query(p, ""));
  EXPECT_EQ(labels(p.matched), labels(p.full));
}

// Checks which controls the card offers for a style, and that the example and the removal question
// belong to the current style.
TEST(CiteSection, GbtChoicesExampleAndRemoval) {
  CiteSettings s;
  s.files = {{"gbt7714-2025", "n", std::nullopt, false},
             {"gbt7714-2025-en", "e", std::nullopt, false},
             {"gbt7714-2025-author-date", "a", std::nullopt, false},
             {"mine", "我的", std::nullopt, true}};
  CiteSectionState st;
  struct Case {
    std::string id;
    bool sort, western, remove;
  };
  // The flags say whether sort, western and remove are expected to be present rather than null.
  const Case cases[] = {
      {"gbt7714-2025-en", true, true, false},
      {"gbt7714-2025-author-date", true, false, false},  // never the Western row
      {"apa", false, false, false},
      {"mine", false, false, true},
  };
  for (const auto& c : cases) {
    s.style_id = c.id;
    auto v = cite_section_view(s, st);
    EXPECT_EQ(!v["sort"].is_null(), c.sort) << c.id;
    EXPECT_EQ(!v["western"].is_null(), c.western) << c.id;
    EXPECT_EQ(!v["remove"].is_null(), c.remove) << c.id;
  }
  s.style_id = "gbt7714-2025-en";
  EXPECT_TRUE(cite_section_view(s, st)["western"]["checked"]);
  // Without the author-date style installed: no sort row, the Western row stays.
  auto without = s;
  // Index 2 is the author-date style in the list above.
  without.files.erase(without.files.begin() + 2);
  EXPECT_TRUE(cite_section_view(without, st)["sort"].is_null());
  EXPECT_FALSE(cite_section_view(without, st)["western"].is_null());
  // Author-date wins over the Western choice, as no variant combines the two.
  EXPECT_EQ(cite_gbt_variant_set(true, true), "gbt7714-2025-author-date");
  EXPECT_EQ(cite_gbt_variant_set(false, true), "gbt7714-2025-en");
  EXPECT_EQ(cite_gbt_variant_set(false, false), "gbt7714-2025");
  // The example shows only once made for the current style.
  st.preview = CitePreview{"apa", CitePreview::State::Ready, "[1] 示例"};
  // The example was made for "apa" while the current style is a GB/T one, so the waiting text
  // shows even though the state is Ready.
  EXPECT_EQ(cite_section_view(s, st)["preview"]["text"], "正在排…");
  st.preview->style_id = s.style_id;
  EXPECT_EQ(cite_section_view(s, st)["preview"]["text"], "[1] 示例");
  s.style_id = "mine";
  st.remove_pending = "mine";
  EXPECT_TRUE(cite_section_view(s, st)["remove"]["asking"]);
  EXPECT_EQ(cite_preview_read(R"({"text":"[1] 张三"})"), "[1] 张三");
  EXPECT_THROW(cite_preview_read("{}"), records::ReadError);
}

TEST(CiteSettings, TheAnswerOfConfigCiteIsRead) {
  const std::string files = R"({"styles":[]})";
  struct Case {
    const char* answer;
    const char* id;
    const char* name;
    std::optional<std::string> locale;
  } cases[] = {
      {R"({"style":{"id":"apa","name":"APA 第 7 版"},"locale":null})", "apa", "APA 第 7 版", std::nullopt},
      {R"({"style":{"id":"apa","name":"   "},"locale":"en-US"})", "apa", "apa", "en-US"},  // blank name
      {R"({"style":{"id":"ieee"},"locale":"AuTo"})", "ieee", "ieee", std::nullopt},  // "auto" in any case
      {R"({"style":{"id":"x","name":7},"locale":"fr-FR"})", "x", "x", "fr-FR"},
  };
  for (const auto& c : cases) {
    CiteSettings s;
    // A leftover value shows that reading clears the locale when the answer gives none.
    s.locale = "stale";
    // "{}" has no recent list. That failure is only returned as text, so the fields under test are
    // still filled.
    cite_settings_read(s, c.answer, files, "{}");
    EXPECT_EQ(s.style_id, c.id) << c.answer;
    EXPECT_EQ(s.style_name, c.name) << c.answer;
    EXPECT_EQ(s.locale, c.locale) << c.answer;
  }
  // No style, a style without an id and an id that is a number must all give the same message.
  for (const char* bad : {R"({"copy_html":true})", R"({"style":{"name":"APA"}})", R"({"style":{"id":3}})"}) {
    CiteSettings s;
    try {
      cite_settings_read(s, bad, files, "{}");
      ADD_FAILURE() << bad;
    } catch (const records::ReadError& e) {
      EXPECT_STREQ(e.what(), "没有 style.id") << bad;
    }
  }
}

TEST(CiteSettings, EachChangeIsOneOptionWord) {
  using K = CiteChange::Kind;
  struct Case {
    CiteChange change;
    const char* option;
    bool keeps_preview;
  } cases[] = {
      {{K::Style, "gbt7714-2025"}, "--style=gbt7714-2025", false},
      {{K::Locale, "en-GB"}, "--locale=en-GB", false},
      {{K::Locale, std::nullopt}, "--locale=auto", false},
      {{K::CopyHtml, std::nullopt, true}, "--copy-html=true", true},  // the example reads the same
      {{K::CopyHtml, std::nullopt, false}, "--copy-html=false", true},
      {{K::Urls, std::nullopt, false}, "--urls=false", false},
  };
  for (const auto& c : cases) {
    // The whole argument list is compared, so a change may add one option and nothing else.
    EXPECT_EQ(cite_change_args(c.change), (std::vector<std::string>{"config", "cite", "--json", c.option}));
    EXPECT_EQ(cite_change_keeps_preview(c.change), c.keeps_preview) << c.option;
  }
  EXPECT_EQ(cite_locale_label(std::nullopt), "跟随素材语言");
  EXPECT_EQ(cite_locale_label("en-US"), "English (US)");
  EXPECT_EQ(cite_locale_label("fr-FR"), "fr-FR") << "a code outside the menu shows as itself";
  // The four include the entry without a code, which follows the material.
  EXPECT_EQ(cite_locale_options().size(), 4u);
}

TEST(CiteSettings, ARemovalAskedAboutFollowsTheReloadedList) {
  CiteSettings s = settings();  // "my" is the user's own, "apa" built in
  struct Case {
    // "my" is custom and stays; "apa" is listed but built in, and "gone" is not listed, so both
    // are cleared.
    std::optional<std::string> pending, after;
  } cases[] = {{"my", "my"}, {"apa", std::nullopt}, {"gone", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    CiteSectionState st;
    st.remove_pending = c.pending;
    cite_removal_follow(st, s);
    EXPECT_EQ(st.remove_pending, c.after) << c.pending.value_or("-");
  }
}

}  // namespace
}  // namespace varo_desktop::shell::cite_picker
