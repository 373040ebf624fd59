#include "desktop/shell/display_names.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varo_desktop::shell {
namespace {

std::vector<std::string> names(const DisplayNames& d) {
  std::vector<std::string> out;
  for (const auto& e : d.entries) out.push_back(e.path.generic_string() + "=" + e.name);
  return out;
}

TEST(DisplayNames, TheFirstEntryOfThePathNamesIt) {
  std::vector<DisplayName> list{{"/l/a.md", "甲", 1, 0}, {"/l/b.md", "乙", 2, 0}, {"/l/a.md", "丙", 3, 0}};
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"/l/a.md", "甲"},    // the first of two
      {"/l//b.md", "乙"},   // by components
      {"/l/b.md/", "乙"},   // a trailing separator does not count
      {"/l/c.md", "原题"},  // none: the slot stays
  };
  for (const auto& c : cases) {
    std::string slot = "原题";
    display_name_of(list, c.path, slot);
    EXPECT_EQ(slot, c.want) << c.path;
  }
}

TEST(DisplayNames, SetTrimsAndAnEmptyNameRemoves) {
  auto start = [] {
    return std::vector<DisplayName>{
        {"/l/a.md", "甲", 1, 0}, {"/l/b.md", "乙", 2, 0}, {"/l/a.md", "丙", 3, 0}};
  };
  struct Case {
    const char* path;
    const char* name;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"/l/a.md", "  新名\u3000", {"/l/a.md=新名", "/l/b.md=乙", "/l/a.md=丙"}},
      {"/l/a.md", " \u3000\t", {"/l/b.md=乙"}},
      {"/l/a.md", "", {"/l/b.md=乙"}},
      {"/l/c.md", "没有这一项", {"/l/a.md=甲", "/l/b.md=乙", "/l/a.md=丙"}},
  };
  for (const auto& c : cases) {
    DisplayNames d{start(), 3};
    display_name_set(d.entries, c.path, c.name);
    EXPECT_EQ(names(d), c.want) << c.name;
  }
}

// A rename shows at once in a page's view and stays until the library's
// own answer says the name; it goes then, once nothing else is reading.
TEST(DisplayNames, AddedNamesLastUntilAListShowsThemItself) {
  DisplayNames d;
  display_name_add(d, "/l/docs/a.md", "旧的新名");
  display_name_add(d, "/l/docs/b.md", "乙");
  display_name_add(d, "/l/docs/a.md", "甲");
  EXPECT_EQ(names(d), (std::vector<std::string>{"/l/docs/b.md=乙", "/l/docs/a.md=甲"}));
  EXPECT_EQ(d.entries.back().seq, 3u);
  EXPECT_EQ(d.entries.back().flag, 0);

  auto file_of = [](const std::string& p) { return std::filesystem::path("/l/docs") / p; };
  // An answer from before the rename: the titles are replaced, nested rows too.
  auto view = nlohmann::json::parse(
      R"({"recent":[{"path":"a.md","title":"原来"},{"path":"c.md","title":"丙"}],)"
      R"("hits":{"rows":[{"path":"b.md","title":"旧乙","extra":{"path":"x"}}]},"title":"首页"})");
  EXPECT_TRUE(display_names_apply_json(d, view, file_of));
  EXPECT_EQ(view["recent"][0]["title"], "甲");
  EXPECT_EQ(view["recent"][1]["title"], "丙");
  EXPECT_EQ(view["hits"]["rows"][0]["title"], "乙");
  EXPECT_EQ(view["title"], "首页");
  display_names_drop_done(d, false);
  EXPECT_EQ(d.entries.size(), 2u) << "nothing said the names itself yet";

  // The library's answer now says 甲 itself; 乙 is still the old one.
  const auto answer =
      nlohmann::json::parse(R"([{"path":"a.md","title":"甲"},{"path":"b.md","title":"旧乙"}])");
  auto fresh = answer;
  display_names_apply_json(d, fresh, file_of);
  EXPECT_EQ(fresh[1]["title"], "乙");
  // Another page still shows its old answer: 甲 is needed there.
  display_names_keep_needed(d, nlohmann::json::parse(R"([{"path":"a.md","title":"原来"}])"), file_of);
  display_names_drop_done(d, false);
  EXPECT_EQ(d.entries.size(), 2u);
  fresh = answer;  // read again
  display_names_apply_json(d, fresh, file_of);
  display_names_keep_needed(d, answer, file_of);
  display_names_drop_done(d, true);  // a read still runs: its rows may be older
  EXPECT_EQ(d.entries.size(), 2u);
  display_names_drop_done(d, false);
  EXPECT_EQ(names(d), (std::vector<std::string>{"/l/docs/b.md=乙"}));

  auto untouched = nlohmann::json::parse(R"({"path":"c.md","title":"丙"})");
  EXPECT_FALSE(display_names_apply_json(d, untouched, file_of));
}

}  // namespace
}  // namespace varo_desktop::shell
