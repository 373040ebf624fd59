/*
 * Checks the saved-search commands at two levels: folding options into a condition tree is called
 * directly, and the commands run against a library built on disk. Apart from the test on
 * concurrent changes, the command tests create a Library, drive it through run() and saved(), and
 * compare the output with the store file or with later commands. Keys are generated by save, so
 * later steps take them from its output and the calls in a test must keep their order. The
 * concurrent-change test calls dispatch with an environment of its own, so that a hook can alter
 * the file while an action is writing it.
 */
#include "cli/library/saved_search_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "cli/dispatch/dispatch.h"
#include "core/error/error.h"
#include "core/library/safe_write.h"
#include "core/library/test_library.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The JSON type of value counts in comparisons: 2020 is a number here, while "2019..2021" stays a
// string, and the two kinds never compare equal.
json cond(const std::string& field, const std::string& op, const json& value) {
  return json{{"field", field}, {"op", op}, {"value", value}};
}
// The shape every folded tree is expected to have, unless an any-group is saved alone. Members
// compare by content, so their order here does not matter.
json all_of(std::vector<json> c) { return json{{"match", "all"}, {"conditions", c}}; }

TEST(SavedSearchTree, OptionsFoldIntoOneTree) {
  using O = std::optional<std::string>;
  // An any-group that itself contains a group. It can be saved alone, but beside another option it
  // would have to go one level deeper under an all-group, which the second table expects to be
  // refused.
  const json any_nested = json::parse(
      R"({"match":"any","conditions":[{"field":"tag","op":"is","value":"a"},
          {"match":"all","conditions":[{"field":"year","op":"after","value":2000}]}]})");
  // The contrasting any-group without inner groups: it fits as one member of the outer all-group.
  const json any_flat =
      json::parse(R"({"match":"any","conditions":[{"field":"source","op":"is","value":"pdf"}]})");
  // Year bounds are inclusive in the option but exclusive in the tree, so 2019..2021 becomes after
  // 2018 and before 2022, and ..2010 becomes before 2011. A negated range stays one is_not
  // condition, because "not in the range" means before or after it, which two conditions under
  // match all cannot express.
  struct Case {
    const char* name;
    O search;
    std::optional<json> where;
    O year, added;
    json want;
  } cases[] = {
      {"single year", {}, {}, "2020", {}, all_of({cond("year", "is", 2020)})},
      {"year range",
       {},
       {},
       "2019..2021",
       {},
       all_of({cond("year", "after", 2018), cond("year", "before", 2022)})},
      {"open year range", {}, {}, "..2010", {}, all_of({cond("year", "before", 2011)})},
      {"negated year term", "-年:2019..2021", {}, {}, {}, all_of({cond("year", "is_not", "2019..2021")})},
      {"terms in order",
       "\"deep learning\" 标签:待读 -类型:book -作者:张",
       {},
       {},
       {},
       all_of({cond("any", "contains", "deep learning"), cond("tag", "contains", "待读"),
               cond("type", "is_not", "book"), cond("creator", "not_contains", "张")})},
      {"collection keeps its subcollections",
       "分类:论文",
       {},
       {},
       {},
       all_of({cond("collection", "is", "论文")})},
      {"search, year, added, then where", "x",
       json::parse(R"({"conditions":[{"field":"source","op":"is","value":"web"}]})"), "2020", "2w",
       all_of({cond("any", "contains", "x"), cond("year", "is", 2020), cond("added", "within", "2w"),
               cond("source", "is", "web")})},
      {"an any-group alone is kept whole", {}, any_nested, {}, {}, any_nested},
      {"an any-group without groups joins as one",
       "x",
       any_flat,
       {},
       {},
       all_of({cond("any", "contains", "x"), any_flat})},
      {"an empty any-group adds nothing",
       "x",
       json::parse(R"({"match":"any","conditions":[]})"),
       {},
       {},
       all_of({cond("any", "contains", "x")})},
      {"a single condition object joins whole",
       {},
       cond("tag", "is", "a"),
       {},
       {},
       all_of({cond("tag", "is", "a")})},
  };
  // The comparison is on whole trees, so an extra, missing or reordered condition fails the row.
  // The order is search terms, year, added, then where.
  for (const auto& c : cases)
    EXPECT_EQ(saved_search_tree_build(c.search, c.where, c.year, c.added), c.want) << c.name;

  // Option sets that must throw. Blank search text counts as no condition at all, so it gives the
  // same message as giving nothing.
  struct Bad {
    const char* name;
    O search;
    std::optional<json> where;
    O year;
    std::string message;
  } bad[] = {
      {"nothing", {}, {}, {}, "没有条件：--search、--where、--year、--added 至少给一个"},
      {"only spaces", "   ", {}, {}, "没有条件：--search、--where、--year、--added 至少给一个"},
      {"bad year", {}, {}, "19", "--year 认不出：19（写 2019、2019..2021、..2010、2020..）"},
      {"any-group with a group beside a search",
       "x",
       any_nested,
       {},
       "--where 是「中一个」（match any）且里面有组时，不能再和 --search、--year、--added 一起存"},
  };
  for (const auto& b : bad) {
    try {
      // Only the throw matters, so the result is dropped. Reaching the next line means nothing was
      // thrown; ADD_FAILURE records that and lets the remaining rows run.
      saved_search_tree_build(b.search, b.where, b.year, std::nullopt);
      ADD_FAILURE() << b.name;
    } catch (const Error& e) {
      // Compared in full, because the message also tells the user which forms are accepted.
      EXPECT_EQ(e.message(), b.message) << b.name;
    }
  }
}

// A library of three documents whose differences decide the counts below. Deep is tagged 待读 and
// dated 2020, History is a book from 2015, and Notes has no item data. "neural" occurs in Deep and
// Notes, "history" only in History.
struct Library {
  library::testing::TestLibrary lib;
  testing::VaroEnv env;
  Library() {
    lib.doc("2024-03-01", "Deep", "neural networks and more",
            R"({"schema":"varo.item/1","id":"DEEP2345","type":"journalArticle",
                "csl":{"title":"Deep Learning","issued":{"date-parts":[[2020]]}},"tags":[{"tag":"待读"}]})");
    lib.doc("2024-03-02", "History", "old things",
            R"({"schema":"varo.item/1","id":"HIST2345","type":"book",
                "csl":{"title":"A History","issued":{"date-parts":[[2015]]}}})");
    lib.doc("2024-03-03", "Notes", "neural notes");
  }
  // Takes args by value because it puts "library" in front. The optional input becomes the
  // command's standard input.
  testing::RunResult run(std::vector<std::string> args, const std::optional<std::string>& input = {}) {
    args.insert(args.begin(), "library");
    return env.run(args, input);
  }
  // The library root goes directly after the action, ahead of the caller's arguments:
  // saved("show", {key}) runs `library saved-search show <root> <key>`.
  testing::RunResult saved(const std::string& action, std::vector<std::string> args,
                           const std::optional<std::string>& input = {}) {
    args.insert(args.begin(), {"saved-search", action, lib.root().string()});
    return run(args, input);
  }
  // Lets tests read or plant the store directly, without going through a command.
  fs::path file() const { return lib.root() / ".varo" / "saved-searches.json"; }
};

// Joins both streams, so a test on an error text does not depend on which one carries it.
std::string failure(const testing::RunResult& r) { return r.out + r.err; }

// Follows two entries through their whole life in one store. Each step builds on the state left by
// the one before, so steps cannot be reordered or taken out alone.
TEST(SavedSearchCommands, SaveListRunRenameTrashRestore) {
  Library l;
  auto empty = l.saved("list", {});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "没有保存的搜索\n");

  // The spaces around the name are deliberate: the stored name is checked below without them.
  auto saved = l.saved("save", {"--name", "  待读的论文 ", "--search", "标签:待读", "--json"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  auto sj = json::parse(saved.out);
  const std::string key = sj["key"];
  // The length is relied on further down, where the second key is cut out of the human output as
  // eight characters.
  EXPECT_EQ(key.size(), 8u);
  EXPECT_EQ(sj["where"], all_of({cond("tag", "contains", "待读")}));
  auto file = json::parse(platform::read_file(l.file()));
  EXPECT_EQ(file["schema"], "varo.saved-searches/1");
  ASSERT_EQ(file["searches"].size(), 1u);
  EXPECT_EQ(file["searches"][0]["name"], "待读的论文");
  EXPECT_TRUE(file["searches"][0]["created"].is_string());

  // The same name again is another entry with another key.
  auto again = l.saved("save", {"--name", "待读的论文", "--search", "neural"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  ASSERT_EQ(again.out.rfind("已存：", 0), 0u) << again.out;
  // size() counts bytes, not characters: the prefix is three characters of three UTF-8 bytes, so
  // the key starts at byte 9.
  const std::string key2 = again.out.substr(std::string("已存：").size(), 8);
  EXPECT_NE(key2, key);

  auto listed = l.saved("list", {"--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto lj = json::parse(listed.out);
  ASSERT_EQ(lj["searches"].size(), 2u);
  const auto& first = lj["searches"][0];
  EXPECT_EQ(first["key"], key);
  // Only Deep carries the tag.
  EXPECT_EQ(first["count"], 1);
  EXPECT_EQ(first["origin"], "varo");
  EXPECT_TRUE(first["error"].is_null());
  EXPECT_EQ(first["unsupported"], json::array());
  // Deep and Notes both contain "neural".
  EXPECT_EQ(lj["searches"][1]["count"], 2);
  // Members print in alphabetical order.
  EXPECT_LT(listed.out.find("\"count\""), listed.out.find("\"created\""));
  // find gives the first occurrence, so together with the check above this pins the order count,
  // created, error within the first entry.
  EXPECT_LT(listed.out.find("\"created\""), listed.out.find("\"error\""));
  // Entries are listed in the order they were saved. Both show the same name, and only the key
  // tells them apart.
  auto human = l.saved("list", {});
  EXPECT_EQ(human.out, key + "  待读的论文  1 份\n" + key2 + "  待读的论文  2 份\n");

  // Running it: the listing applies the saved tree and shows it.
  auto run = l.run({"list", l.lib.root().string(), "--saved", key, "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto rj = json::parse(run.out);
  EXPECT_EQ(rj["total"], 1);
  EXPECT_EQ(rj["docs"][0]["title"], "Deep Learning");
  EXPECT_EQ(rj["where"], sj["where"]);
  // A saved search and a search on the command line must both match: "neural" gives Deep and
  // Notes, and excluding the tag removes Deep, which leaves one.
  auto combined = l.run({"list", l.lib.root().string(), "--saved", key2, "--search", "-标签:待读", "--json"});
  EXPECT_EQ(json::parse(combined.out)["total"], 1);

  auto shown = l.saved("show", {key, "--json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  auto shj = json::parse(shown.out);
  EXPECT_EQ(shj["name"], "待读的论文");
  EXPECT_EQ(shj["where"], sj["where"]);
  EXPECT_EQ(shj["unsupported"], json::array());
  auto shown_human = l.saved("show", {key});
  // The human form prints the tree indented by two spaces, with the same content as the JSON form.
  EXPECT_EQ(shown_human.out, key + "  待读的论文\n" + sj["where"].dump(2) + "\n");

  auto renamed = l.saved("rename", {key, "--name", "要读", "--json"});
  ASSERT_EQ(renamed.exit_code, 0) << renamed.err;
  // The reply holds just these two members, since the whole object is compared.
  EXPECT_EQ(json::parse(renamed.out), (json{{"key", key}, {"name", "要读"}}));
  EXPECT_EQ(l.saved("rename", {key2, "--name", "神经"}).out, "已改名：" + key2 + "  神经\n");
  auto after_rename = json::parse(platform::read_file(l.file()));
  // Index 0 still: renaming changes the entry in place and does not move it to the end.
  EXPECT_EQ(after_rename["searches"][0]["name"], "要读");
  EXPECT_TRUE(after_rename["searches"][0]["modified"].is_string());

  // Replacing the conditions of an entry keeps its key.
  auto replaced = l.saved("save", {"--name", "要读", "--year", "2015", "--key", key, "--json"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_EQ(json::parse(replaced.out)["key"], key);
  // The old tag condition would have found Deep Learning. Getting A History shows that the
  // conditions were replaced and not added to: no document has both the tag and the year 2015.
  EXPECT_EQ(
      json::parse(l.run({"list", l.lib.root().string(), "--saved", key, "--json"}).out)["docs"][0]["title"],
      "A History");

  auto trashed = l.saved("trash", {key});
  ASSERT_EQ(trashed.exit_code, 0) << trashed.err;
  EXPECT_EQ(trashed.out, "已放进废纸篓：" + key + "\n");
  // Trashed entries leave the default listing and appear under --trashed instead, so each of the
  // two lists holds one entry here.
  auto live = json::parse(l.saved("list", {"--json"}).out);
  ASSERT_EQ(live["searches"].size(), 1u);
  EXPECT_EQ(live["searches"][0]["key"], key2);
  auto bin = json::parse(l.saved("list", {"--trashed", "--json"}).out);
  ASSERT_EQ(bin["searches"].size(), 1u);
  EXPECT_TRUE(bin["searches"][0]["trashed"].is_string());
  auto restored = l.saved("restore", {key, "--json"});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(json::parse(restored.out), (json{{"key", key}}));
  EXPECT_EQ(l.saved("list", {"--trashed"}).out, "废纸篓里没有保存的搜索\n");
  // Trashing marks the entry rather than removing it, and restoring takes the mark off. The entry
  // is therefore still first in the file, and the member is gone, not set to null.
  EXPECT_FALSE(json::parse(platform::read_file(l.file()))["searches"][0].contains("trashed"));
}

TEST(SavedSearchCommands, WhereTreesFromFilesAndStandardInput) {
  Library l;
  // An any-group with a group inside, given without other options, so it must be stored exactly as
  // written. History matches by year and Deep by tag.
  const std::string any = R"({"match":"any","conditions":[{"field":"year","op":"is","value":2015},
                             {"match":"all","conditions":[{"field":"tag","op":"is","value":"待读"}]}]})";
  // A lone "-" makes --where read the tree from standard input.
  auto saved = l.saved("save", {"--name", "任一", "--where", "-", "--json"}, any);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(json::parse(saved.out)["where"], json::parse(any));
  const std::string key = json::parse(saved.out)["key"];
  // One document for each branch of the any-group. Under match all it would be none, since Deep is
  // from 2020.
  EXPECT_EQ(json::parse(l.saved("list", {"--json"}).out)["searches"][0]["count"], 2);

  // A tree from a file, combined with a search: both must match; a
  // reference to a saved search is answered from the library.
  const auto where =
      l.env.write("w.json", R"({"conditions":[{"field":"saved","op":"is","value":")" + key + R"("}]})");
  // The referenced search yields Deep and History, and "history" then keeps only the second. The
  // file names the search by key, so it could be written only after the save above.
  auto listed =
      l.run({"list", l.lib.root().string(), "--where", where.string(), "--search", "history", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(json::parse(listed.out)["total"], 1);
  auto from_stdin = l.run({"list", l.lib.root().string(), "--where", "-", "--json"},
                          R"({"conditions":[{"field":"source","op":"is","value":"markdown"}]})");
  ASSERT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
  // The listing prints the tree it applied, which shows that the piped conditions were really
  // read.
  EXPECT_EQ(json::parse(from_stdin.out)["where"]["conditions"][0]["value"], "markdown");
}

// A failed action must leave the store byte for byte as it was, whether it fails on the key, the
// name or the conditions.
TEST(SavedSearchCommands, ErrorsAreClearAndWriteNothing) {
  Library l;
  // One successful save comes first, so that there is a file with content to compare against.
  auto ok = l.saved("save", {"--name", "a", "--search", "x"});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  const std::string before = platform::read_file(l.file());
  // An empty string in args stands for the library root, which is not known until the fixture
  // exists. A row therefore cannot pass a truly empty argument, and the empty-name row uses two
  // spaces instead.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string message;
  } cases[] = {
      {"unknown key", {"saved-search", "show", "", "NOPE2345"}, {}, "没有这条保存的搜索：NOPE2345"},
      {"rename unknown",
       {"saved-search", "rename", "", "NOPE2345", "--name", "x"},
       {},
       "没有这条保存的搜索：NOPE2345"},
      {"trash unknown", {"saved-search", "trash", "", "NOPE2345"}, {}, "没有这条保存的搜索：NOPE2345"},
      {"listing an unknown key", {"list", "", "--saved", "NOPE2345"}, {}, "没有这条保存的搜索：NOPE2345"},
      {"empty name", {"saved-search", "save", "", "--name", "  ", "--search", "x"}, {}, "名字不能是空的"},
      {"no condition",
       {"saved-search", "save", "", "--name", "x"},
       {},
       "没有条件：--search、--where、--year、--added 至少给一个"},
      {"where not JSON",
       {"saved-search", "save", "", "--name", "x", "--where", "-"},
       "{oops",
       "--where 不是合法的 JSON："},
      // Saved, a tree without a list joins as one group of the outer one.
      {"saved where without conditions",
       {"saved-search", "save", "", "--name", "x", "--where", "-"},
       R"({"match":"any"})",
       "第 1 组：缺 conditions（条件的数组）"},
      {"listing where without conditions",
       {"list", "", "--where", "-"},
       R"({"match":"any"})",
       "最外层：缺 conditions（条件的数组）"},
      {"where with a bad field",
       {"list", "", "--where", "-"},
       R"({"conditions":[{"field":"colour","op":"is","value":"red"}]})",
       "第 1 个条件：不认识 field colour"},
      {"where file missing",
       {"list", "", "--where", "/nonexistent/w.json"},
       {},
       "读不了 --where 的文件 /nonexistent/w.json："},
      {"reversed year",
       {"saved-search", "save", "", "--name", "x", "--year", "2021..2019"},
       {},
       "2021..2019"},
  };
  // Copied, not referenced, because the placeholders are filled in within the row.
  for (auto c : cases) {
    for (auto& a : c.args)
      if (a.empty()) a = l.lib.root().string();
    auto r = l.run(c.args, c.input);
    EXPECT_NE(r.exit_code, 0) << c.name;
    // Searched for as a part of the output: some rows give only the fixed start of a message that
    // goes on with details, such as the reason a file could not be read.
    EXPECT_NE(failure(r).find(c.message), std::string::npos) << c.name << ": " << failure(r);
  }
  // Checked once after all rows, so a mismatch says that some row wrote to the file but not which
  // one.
  EXPECT_EQ(platform::read_file(l.file()), before);

  // A foreign or damaged file is refused and left alone.
  platform::write_replace(l.file(), R"({"schema":"varo.saved-searches/2","searches":[]})");
  auto foreign = l.saved("save", {"--name", "x", "--search", "y"});
  EXPECT_NE(failure(foreign).find("不是这一版（varo.saved-searches/1）的格式，没有读它"), std::string::npos)
      << failure(foreign);
  // Saving over another schema version would lose whatever that version holds, so the refusal must
  // come before any write.
  EXPECT_EQ(platform::read_file(l.file()), R"({"schema":"varo.saved-searches/2","searches":[]})");
}

// Covers entries that the commands cannot fully evaluate. One has Zotero's own conditions and no
// where tree; the other has a tree with an unknown match value.
TEST(SavedSearchCommands, ZoteroEntriesAndUnreadableConditions) {
  Library l;
  platform::write_replace(l.file(), R"({"schema":"varo.saved-searches/1","searches":[
    {"key":"ZOT00001","name":"From Zotero","source":{"app":"zotero"},
     "conditions":[{"condition":"title","operator":"is","value":"Deep"},
                   {"condition":"note","operator":"contains","value":"x"}]},
    {"key":"BROKEN01","name":"Broken","where":{"match":"some","conditions":[]}}]})");
  // One unreadable entry does not fail the listing. Its problem is reported in its own error
  // member, and the other entry is still counted.
  auto listed = l.saved("list", {"--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto lj = json::parse(listed.out);
  ASSERT_EQ(lj["searches"].size(), 2u);
  EXPECT_EQ(lj["searches"][0]["origin"], "zotero");
  // The condition asks for a title that is "Deep" but is evaluated as contains, so it finds Deep
  // Learning. The note condition is left out; counting it as unmet would give zero.
  EXPECT_EQ(lj["searches"][0]["count"], 1);
  // Both kinds of deviation are listed: a condition applied in a looser form, with the form named,
  // and one that was not applied at all.
  EXPECT_EQ(lj["searches"][0]["unsupported"], (json{"title is（按「含」筛）", "note contains"}));
  // Null means the count is unknown, which a zero would hide.
  EXPECT_TRUE(lj["searches"][1]["count"].is_null());
  EXPECT_NE(lj["searches"][1]["error"].get<std::string>().find("match 只认 all / any"), std::string::npos);
  auto human = l.saved("list", {});
  EXPECT_NE(human.out.find("ZOT00001  From Zotero  1 份\n    部分条件不支持（没算进去）：title "
                           "is（按「含」筛）、note contains\n"),
            std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("BROKEN01  Broken  条件读不了\n    "), std::string::npos) << human.out;

  // show gives the translated tree, not the Zotero conditions held in the file.
  auto shown = json::parse(l.saved("show", {"ZOT00001", "--json"}).out);
  EXPECT_EQ(shown["where"]["conditions"][0], cond("title", "contains", "Deep"));

  // Giving --key asks to replace the conditions, which an entry from Zotero does not allow.
  auto refused = l.saved("save", {"--name", "x", "--search", "y", "--key", "ZOT00001"});
  EXPECT_NE(
      failure(refused).find("ZOT00001 来自 Zotero，条件只能在 Zotero 里改。要换条件，不带 --key 另存一条"),
      std::string::npos)
      << failure(refused);
  // Renaming is allowed for such an entry, but the new name goes into local_name and the imported
  // name stays untouched. Listings prefer the local one.
  ASSERT_EQ(l.saved("rename", {"ZOT00001", "--name", "本地名"}).exit_code, 0);
  auto file = json::parse(platform::read_file(l.file()));
  EXPECT_EQ(file["searches"][0]["name"], "From Zotero");
  EXPECT_EQ(file["searches"][0]["local_name"], "本地名");
  EXPECT_EQ(json::parse(l.saved("list", {"--json"}).out)["searches"][0]["name"], "本地名");

  auto warned = l.run({"list", l.lib.root().string(), "--saved", "ZOT00001", "--json"});
  ASSERT_EQ(warned.exit_code, 0) << warned.err;
  // The warning goes to the error stream, apart from the JSON. It names only the condition that
  // was left out, not the title condition that was applied loosely.
  EXPECT_NE(warned.err.find("⚠️  保存的搜索 ZOT00001 有条件没算进去：note contains"),
            std::string::npos)
      << warned.err;
  // Counting can skip an unreadable entry, but running it has no conditions to apply, so this
  // fails as a whole.
  auto broken = l.run({"list", l.lib.root().string(), "--saved", "BROKEN01"});
  EXPECT_NE(failure(broken).find("保存的搜索 BROKEN01 的条件读不了："), std::string::npos) << failure(broken);
}

// Another writer that changes the file between this action's read and its
// write wins: nothing of this action is written, and it says so.
TEST(SavedSearchCommands, AConcurrentChangeIsNeverOverwritten) {
  library::testing::TestLibrary lib;
  platform::TempDir root;
  // dispatch is called directly below, so the handlers have to be registered first.
  library_saved_search_install();
  const fs::path file = lib.root() / ".varo" / "saved-searches.json";
  // Without a value for before, the store does not exist when the action starts. That row covers a
  // file that appears in the meantime, as opposed to one that changes.
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string theirs;
  } cases[] = {
      {"changed", R"({"schema":"varo.saved-searches/1","searches":[]})",
       R"({"schema":"varo.saved-searches/1","searches":[{"key":"THEIRS01","name":"t","where":{"conditions":[]}}]})"},
      {"created meanwhile", std::nullopt, R"({"schema":"varo.saved-searches/1","searches":[]})"},
  };
  for (const auto& c : cases) {
    // Clears what the previous row left behind. Removing a file that is not there is no error.
    fs::remove(file);
    if (c.before) platform::write_replace(file, *c.before);
    // Plays the other writer: when the write reaches its "temp" step, the store is replaced with
    // different content. It is set after the starting file is written and captures the loop's row
    // by reference, so it must be cleared before the row ends.
    library::set_write_fault_hook([&](std::string_view step) {
      if (step == "temp") platform::write_replace(file, c.theirs);
    });
    auto r = parse_command_line(
        {"varo", "library", "saved-search", "save", lib.root().string(), "--name", "mine", "--search", "x"});
    // A fatal check, because the result is dereferenced below.
    ASSERT_TRUE(r.cli) << r.err;
    std::ostringstream out, err;
    std::istringstream in;
    platform::FakeClock clock;
    DispatchEnv env;
    // Variables other than these two read as unset, so the settings of the machine running the
    // test have no influence.
    env.getenv = [&](const std::string& n) -> std::optional<std::string> {
      if (n == "ORAV_ROOT") return root.path().string();
      if (n == "ORAV_NO_AUTO_UPDATE") return "1";
      return std::nullopt;
    };
    env.out = &out;
    env.err = &err;
    env.in = &in;
    env.clock = &clock;
    try {
      // Must throw. A normal return would mean that the action claimed success over a file it had
      // not read.
      dispatch(*r.cli, env);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), file.string() + " 刚被别处改过，没有改它；再试一次") << c.name;
    }
    // The hook is global and would otherwise also act on later writes, through references that are
    // no longer valid.
    library::set_write_fault_hook({});
    EXPECT_EQ(platform::read_file(file), c.theirs) << c.name;
    // No success line may be printed before the write has gone through.
    EXPECT_EQ(out.str(), "") << c.name;
  }
}

}  // namespace
}  // namespace varo::cli

namespace varo::cli {
namespace {

// Saved searches can refer to each other by key, so a cycle would leave evaluation without an end.
// The check has to happen on save, for direct and indirect references alike.
TEST(SavedSearchCommands, AReferenceThatWouldLoopIsRefused) {
  Library l;
  auto a = l.saved("save", {"--name", "甲", "--search", "history", "--json"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string ka = json::parse(a.out)["key"];
  // The extra pair of braces makes conditions an array of one object; without it nlohmann would
  // turn the three pairs into an object.
  const auto refers_to = [](const std::string& key) {
    return json{{"conditions", {{{"field", "saved"}, {"op", "is"}, {"value", key}}}}}.dump();
  };
  // A reference in one direction is fine: the second search uses the first.
  auto b = l.saved("save", {"--name", "乙", "--where", "-", "--json"}, refers_to(ka));
  ASSERT_EQ(b.exit_code, 0) << b.err;
  const std::string kb = json::parse(b.out)["key"];
  auto self = l.saved("save", {"--name", "甲", "--where", "-", "--key", ka}, refers_to(ka));
  EXPECT_NE(self.exit_code, 0);
  EXPECT_NE(failure(self).find("不能引用自己"), std::string::npos) << failure(self);
  // The second already refers to the first, so pointing the first at the second closes the circle.
  // The message names the entry in between.
  auto loop = l.saved("save", {"--name", "甲", "--where", "-", "--key", ka}, refers_to(kb));
  EXPECT_NE(loop.exit_code, 0);
  EXPECT_NE(failure(loop).find(kb + " 引用了这一条，再引用它会绕成环"), std::string::npos) << failure(loop);
  // Nothing was stored: the first search still has its own condition.
  auto still = l.saved("show", {ka, "--json"});
  EXPECT_EQ(json::parse(still.out)["where"].dump().find("saved"), std::string::npos) << still.out;
}

}  // namespace
}  // namespace varo::cli
