/*
 * Tests citing without a real CSL engine: a fake formatter implements `CiteFormatter`, and the
 * tests drive the functions of cite.h through it. The fake keeps the items, locale and custom flag
 * of its last `render` call, so a test calls `cite_items` first and reads those fields afterwards.
 * Each test builds its own fake, so nothing recorded carries over. The last test works on files on
 * disk, and the style it stores in its loop is what the lookup at its end finds.
 */
#include "core/library/cite/cite.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/library/test_library.h"
#include "libs/platform/files.h"

namespace varo::library {
namespace {

using json = nlohmann::json;
using testing::TestLibrary;

// A formatter double: "parses" styles whose text holds "<style", renders
// one entry per item as "<title>" (nothing when the style says "empty-bib"),
// and records what it was asked.
struct Style : ParsedStyle {
  // Kept whole so that `render` can look for the "empty-bib" marker.
  std::string text;
  std::optional<std::string> default_locale() const override { return std::nullopt; }
};
struct FakeFormatter : CiteFormatter {
  json last_items;
  std::string last_locale;
  bool last_custom = false;
  std::shared_ptr<const ParsedStyle> style_parse(const std::string& t) override {
    // This error carries no `CiteError`, so the "unreadable" code expected further down has to be
    // attached by the function that called the parser.
    if (t.find("<style") == std::string::npos) throw Error("not CSL");
    auto s = std::make_shared<Style>();
    s->text = t;
    return s;
  }
  // An id that is in the full catalogue but not among the built-in rows, so a clash with either
  // can be tested separately.
  bool catalog_has(const std::string& id) override { return id == "nature"; }
  std::optional<BuiltinStyleRow> catalog_builtin(const std::string& id) override {
    // The temporary vector lives until the loop ends, and returning `r` copies the row out before
    // that.
    for (auto& r : builtin_rows())
      if (r.id == id) return r;
    return std::nullopt;
  }
  std::vector<BuiltinStyleRow> builtin_rows() override {
    return {{"gbt7714-2025", "GB/T 7714—2025 顺序编码制", 0}, {"apa", "APA 第 7 版", 1}, {"ieee", "IEEE", 3}};
  }
  std::shared_ptr<const ParsedStyle> builtin_style(const std::string& id) override {
    return style_parse("<style id='" + id + "'/>");
  }
  std::vector<FormattedEntry> render(const json& items, const ParsedStyle& style, bool custom, bool,
                                     const std::string& locale) override {
    last_items = items;
    last_locale = locale;
    last_custom = custom;
    std::vector<FormattedEntry> out;
    // The cast holds because the styles this fake is given come from its own `style_parse`. An
    // empty bibliography is rendered as two spaces, so blank text has to count as no output.
    bool empty = static_cast<const Style&>(style).text.find("empty-bib") != std::string::npos;
    for (const auto& i : items)
      out.push_back({i["id"], empty ? "  " : i.value("title", ""), "<i>" + i.value("title", "") + "</i>"});
    return out;
  }
};

// The record's own type is journalArticle while its csl says book, which lets a test see which one
// wins. A null `id` or `lang` leaves the field out instead of storing a null.
json item(const char* id, const char* lang, const char* title, bool author = true) {
  json r = {{"type", "journalArticle"}, {"csl", {{"title", title}, {"type", "book"}}}};
  if (id) r["id"] = id;
  if (lang) r["csl"]["language"] = lang;
  if (author) r["csl"]["author"] = json::array({{{"family", "A"}}});
  return r;
}

// No fixed locale, so the locale is decided by the argument or by the items.
ResolvedStyle apa(FakeFormatter& f) {
  return {{"apa", "APA", "社科", false}, f.builtin_style("apa"), std::nullopt};
}

TEST(Cite, KeysRecordsAndMarks) {
  FakeFormatter f;
  json noid = {{"csl", {{"title", "T"}}}};
  // Four items give three entries. The second K1 is dropped as a duplicate, while both records
  // without an id stay, keyed by their one-based input position. The dropped duplicate still
  // counts there, so the keys are @item-3 and @item-4.
  auto r = cite_items(f, {item("K1", "en", "One"), item("K1", "en", "Again"), noid, noid}, apa(f),
                      std::nullopt, false);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].key, "K1");
  EXPECT_EQ(r.entries[1].key, "@item-3");
  EXPECT_EQ(r.entries[2].key, "@item-4");
  EXPECT_EQ(f.last_items[0]["type"], "article-journal");  // from the item type, not csl
  EXPECT_EQ(f.last_items[1]["type"], "document");
  // The helper sets an author but no date, so only the year is missing here; the bare record lacks
  // both.
  EXPECT_EQ(r.entries[0].missing, std::vector<std::string>{"year"});
  EXPECT_EQ(r.entries[1].missing, (std::vector<std::string>{"author", "year"}));
  EXPECT_EQ(cite_entries_html({r.entries[0]}), "<div class=\"csl-entry\"><i>One</i></div>");
  EXPECT_EQ(cite_entries_plain(r.entries), "One\nT\nT");
  EXPECT_THROW(cite_items(f, {}, apa(f), std::nullopt, false), Error);
}

TEST(Cite, LocaleFollowsTheMaterials) {
  FakeFormatter f;
  // Two of the four items are Chinese, with zh-TW counted alongside zh-CN, and that half is enough
  // for zh-CN. In the next call at most one of three is, and the result is en-US.
  cite_items(f,
             {item("a", "zh-CN", "x"), item("b", "zh-TW", "x"), item("c", "en", "x"), item("d", "fr", "x")},
             apa(f), std::nullopt, false);
  EXPECT_EQ(f.last_locale, "zh-CN");
  cite_items(f, {item("a", nullptr, "中文题目"), item("b", "en", "x"), item("c", "en", "x")}, apa(f),
             std::nullopt, false);
  EXPECT_EQ(f.last_locale, "en-US");
  // An explicit locale wins over the language of the items.
  cite_items(f, {item("a", "zh", "x")}, apa(f), std::string("de-DE"), false);
  EXPECT_EQ(f.last_locale, "de-DE");
  // The name is spelled differently from the listed id gbt7714-2025-en and the folder does not
  // exist, so the style is found without any custom file. Its fixed locale then beats even the
  // explicit zh-CN below.
  auto en = style_by_name_in(f, "/nonexistent", "GB-T-7714-2025-en");
  EXPECT_EQ(en.fixed_locale, "en-US");
  cite_items(f, {item("a", "zh", "x")}, en, std::string("zh-CN"), false);
  EXPECT_EQ(f.last_locale, "en-US");
}

TEST(Cite, SettingsAndNames) {
  EXPECT_FALSE(cite_locale_parse(std::nullopt));
  EXPECT_FALSE(cite_locale_parse(std::string(" AUTO ")));
  EXPECT_EQ(cite_locale_parse(std::string(" zh-CN ")), "zh-CN");
  // Blank text is an error, unlike an absent value, which means automatic.
  EXPECT_THROW(cite_locale_parse(std::string("  ")), Error);
  EXPECT_EQ(cite_style_default(std::nullopt), "apa");
  std::vector<std::string> recent = {"a", "b", "c", "d", "e"};
  // c moves to the front and the list is cut to four, so e drops off the end.
  cite_recent_push(recent, "c");
  EXPECT_EQ(recent, (std::vector<std::string>{"c", "a", "b", "d"}));
  std::vector<std::string> empty;
  cite_recent_push(empty, "x");
  EXPECT_EQ(empty, std::vector<std::string>{"x"});
  for (const char* ok : {"my-style_2", "a.b"}) EXPECT_TRUE(custom_style_name_ok(ok)) << ok;
  for (const char* bad : {".x", "-x", "x.", "x.CSL", "中文", ""})
    EXPECT_FALSE(custom_style_name_ok(bad)) << bad;
  // The entity is decoded and the control character dropped. The `\x01` escape ends at `<`, which
  // is not a hex digit.
  auto e = style_info_read("/d/my.csl", "<style><info><title>A &amp; B\x01</title></info></style>");
  EXPECT_EQ(e.id, "my");
  EXPECT_EQ(e.name, "A & B");
  EXPECT_EQ(style_info_read("/d/t.csl", "<style/>").name, "t");
}

TEST(Cite, StyleListAndCheckAndStore) {
  FakeFormatter f;
  TestLibrary lib;
  auto dir = lib.root() / "csl";
  // ieee clashes with a built-in id and is skipped with the one warning. mine.CSL shows that the
  // extension matches in capitals too, and notes.txt is passed over silently.
  lib.file("csl/ieee.csl", "<style/>");
  lib.file("csl/mine.CSL", "<style><info><title>Mine</title></info></style>");
  lib.file("csl/notes.txt", "x");
  std::vector<std::string> warnings;
  auto list = cite_styles_load_custom(f, dir, &warnings);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"gbt7714-2025", "gbt7714-2025-en", "apa", "ieee", "mine"}));
  EXPECT_EQ(list[1].name, "GB/T 7714—2025 顺序编码制（西文术语）");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("自备引用样式与内置同名、选不中，跳过："), std::string::npos);

  // An empty code marks the file that must be accepted; the others name the reason the check has
  // to give.
  struct Case {
    const char* name;
    const char* text;
    const char* code;
  } cases[] = {{"garbage.csl", "not xml", "unreadable"},
               {"中文.csl", "<style/>", "bad_name"},
               {"apa.csl", "<style/>", "name_taken"},
               {"nature.csl", "<style/>", "name_taken"},
               {"empty.csl", "<style>empty-bib</style>", "no_bibliography"},
               {"good.csl", "<style><info><title>Good</title></info></style>", ""}};
  for (const auto& c : cases) {
    auto p = lib.file(std::string("cand/") + c.name, c.text);
    try {
      auto accepted = cite_style_check(f, p);
      // Reached only when the check accepted the file, so a case that should have been refused
      // fails here.
      EXPECT_STREQ(c.code, "") << c.name;
      auto stored = custom_style_store(dir, accepted);
      EXPECT_TRUE(stored.custom);
      EXPECT_EQ(platform::read_file(dir / "good.csl"), c.text);
      // The same style again meets the file just stored, and must be refused rather than overwrite
      // it.
      try {
        custom_style_store(dir, accepted);
        ADD_FAILURE() << "stored twice";
      } catch (const Error& e) {
        EXPECT_EQ(style_skip_row("good.csl", e).code, "name_taken");
      }
    } catch (const Error& e) {
      ASSERT_TRUE(e.find<CiteError>()) << c.name << ": " << e.message();
      EXPECT_EQ(e.find<CiteError>()->code, c.code) << c.name;
    }
  }
  // Neither the successful store nor the refused one may leave its temporary file behind.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp"));
  EXPECT_EQ(style_by_name_in(f, dir, "good").entry.name, "Good");
  EXPECT_THROW(style_by_name_in(f, dir, "absent"), Error);
}

}  // namespace
}  // namespace varo::library
