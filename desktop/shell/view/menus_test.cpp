/*
 * Checks the menus entry by entry: which ids appear and in what order, which are disabled, and
 * what argument they carry. A small builder makes records with just the fields the menu rules
 * read, and two helpers reduce a menu to its ids or look up one entry. The reconversion table
 * tests the offer and the request number side by side, since the two are decided separately.
 */
#include "desktop/shell/view/menus.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

using records::SourceKind;

// `failed` has two levels: an empty outer optional means no failure is recorded, and an empty
// inner one means a failure without a reason.
records::Doc doc(SourceKind source, bool body, bool converting,
                 std::optional<std::optional<std::string>> failed) {
  records::Doc d;
  d.path = "docs/a.md";
  d.title = "甲";
  d.source = source;
  d.has_body = body;
  d.converting = converting;
  if (failed) d.convert_failed = records::Failed{*failed};
  return d;
}

// Separators become "-", so their places are checked along with the ids.
std::vector<std::string> ids(const std::vector<MenuEntry>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.separator ? "-" : e.id);
  return out;
}

// Returns the first match or null. The pointer goes into `m`, so it must not be kept once the menu
// is reassigned.
const MenuEntry* find(const std::vector<MenuEntry>& m, const std::string& id) {
  for (const auto& e : m)
    if (e.id == id) return &e;
  return nullptr;
}

TEST(MaterialMenu, Reconversion) {
  // A bare nullopt empties the outer optional, meaning no failure. The next value is built in
  // place so that the outer level is set and only the reason is empty.
  const std::nullopt_t none = std::nullopt;
  // Failed, with no reason recorded.
  const std::optional<std::optional<std::string>> no_reason(std::in_place);
  // Both answers are listed because they can disagree: the clip that timed out gives request 2 but
  // is not offered.
  struct Case {
    records::Doc d;
    bool offered;
    uint8_t request;
  } cases[] = {
      {doc(SourceKind::Pdf, true, false, none), true, 0},
      {doc(SourceKind::Web, true, false, none), false, 0},
      {doc(SourceKind::Clip, false, false, std::optional<std::string>("timeout")), false, 2},
      // An interrupted conversion without a body offers nothing.
      {doc(SourceKind::Pdf, false, false, std::optional<std::string>("stopped")), false, 0},
      {doc(SourceKind::Pdf, true, false, std::optional<std::string>("stopped")), true, 0},
      {doc(SourceKind::Pdf, true, false, std::optional<std::string>("timeout")), true, 1},
      {doc(SourceKind::Scan, false, false, std::optional<std::string>("timeout")), true, 2},
      {doc(SourceKind::Scan, false, false, no_reason), true, 2},
      {doc(SourceKind::Scan, false, true, no_reason), false, 0},
      {doc(SourceKind::Pdf, false, false, none), false, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(reconvert_offered(cases[i].d), cases[i].offered) << i;
    EXPECT_EQ(reconvert_request(cases[i].d), cases[i].request) << i;
  }
}

TEST(MaterialMenu, EntriesFollowTheMaterial) {
  // The default inputs allow renaming and have no writer installed, so menu-writer is absent here.
  auto m = material_menu(doc(SourceKind::Pdf, true, false, std::nullopt), {});
  EXPECT_EQ(ids(m),
            (std::vector<std::string>{"menu-pick", "-", "menu-rename", "menu-reveal", "menu-open",
                                      "menu-copy-path", "-", "menu-reconvert", "menu-move", "menu-trash"}));
  // 砚笺 installed comes first; no body: both editors disabled.
  m = material_menu(doc(SourceKind::Pdf, false, false, std::nullopt), {std::nullopt, true, true});
  // Index 4 follows pick, the separator, rename and reveal, just ahead of menu-open.
  EXPECT_EQ(ids(m)[4], "menu-writer");
  EXPECT_FALSE(find(m, "menu-writer")->enabled);
  EXPECT_FALSE(find(m, "menu-open")->enabled);
  // Converting: move, trash and reconvert disabled.
  m = material_menu(doc(SourceKind::Pdf, true, true, std::nullopt), {});
  // The material has a body, so the reconvert entry is present but disabled; without one it would
  // be missing and the lookup would return null.
  for (const char* id : {"menu-reconvert", "menu-move", "menu-trash"})
    EXPECT_FALSE(find(m, id)->enabled) << id;
  EXPECT_TRUE(find(m, "menu-copy-path")->enabled);
  // Picking materials: no rename; a refused pick is a disabled line.
  m = material_menu(doc(SourceKind::Pdf, false, false, std::nullopt),
                    {"选择（没有正文，放不进专题）", false, false});
  // Refusing the pick and hiding rename are separate inputs, and both are set here.
  EXPECT_EQ(find(m, "menu-rename"), nullptr);
  EXPECT_EQ(m[0].label, "选择（没有正文，放不进专题）");
  EXPECT_FALSE(m[0].enabled);
}

TEST(MaterialMenu, PickLabelWhilePickingForATopic) {
  PickState s;
  // Kind 0 together with `for_topic` is the state in which the body and limit rules apply.
  s.kind = 0;
  s.for_topic = true;
  s.topic_limit = 3;
  DocRef bodyless;
  bodyless.path = "x";
  // Nothing is picked yet, so the missing body alone causes this refusal.
  EXPECT_EQ(item_pick_label(s, bodyless), "选择（没有正文，放不进专题）");
  for (const char* p : {"a", "b", "c"}) {
    DocRef r;
    r.path = p;
    r.body = p;
    s.picked.push_back(r);
  }
  DocRef other;
  other.path = "d";
  other.body = "d";
  // The three picks above reach the limit of 3, so a fourth material is refused although it has a
  // body.
  EXPECT_EQ(item_pick_label(s, other), "选择（已选满，一个专题放不下更多）");
  EXPECT_EQ(item_pick_label(s, s.picked[0]), std::nullopt);  // a picked row can be unpicked
  s.for_topic = false;
  // Once the picking is not for a topic, neither the missing body nor the full list matters.
  EXPECT_EQ(item_pick_label(s, bodyless), std::nullopt);
  s.kind = 1;
  s.for_topic = true;
  EXPECT_EQ(item_pick_label(s, bodyless), std::nullopt);
  // A material being converted is not picked from its menu, picking or not.
  DocRef busy;
  busy.path = "busy";
  busy.converting = true;
  // The conversion check comes before the one on kind, so the refusal holds even with picking off.
  for (uint8_t kind : {uint8_t{0}, kPickOff}) {
    s.kind = kind;
    EXPECT_EQ(item_pick_label(s, busy), "选择（正在转换，转完再选）") << int(kind);
  }
}

TEST(CardMenu, Entries) {
  // The writer is installed but there is no file, so both editor entries are missing.
  EXPECT_EQ(ids(card_menu({false, true})),
            (std::vector<std::string>{"menu-pick", "-", "menu-reveal", "-", "menu-trash"}));
  EXPECT_EQ(ids(card_menu({true, true})),
            (std::vector<std::string>{"menu-pick", "-", "menu-reveal", "menu-writer", "menu-open", "-",
                                      "menu-trash"}));
}

TEST(FolderMenu, Entries) {
  FolderMenuInputs in;
  in.folders = {{"期刊", 4}, {"期刊/2024", 3}};
  auto m = folder_filter_menu(in);
  // No folder has been acted on, so the menu ends at folder-new, without the rename and trash
  // entries.
  EXPECT_EQ(ids(m),
            (std::vector<std::string>{"folder-pick", "folder-pick", "folder-pick", "-", "folder-new"}));
  EXPECT_EQ(m[0].label, "所有文件夹");
  EXPECT_TRUE(m[0].checked);
  EXPECT_EQ(m[2].label, "期刊/2024  3");
  EXPECT_EQ(m.back().label, "＋ 新建文件夹");

  in.total = 7;
  in.filter_folder = "期刊/2024";
  in.acted_folder = "期刊/2024";
  m = folder_filter_menu(in);
  EXPECT_EQ(m[0].label, "所有文件夹  7");
  EXPECT_FALSE(m[0].checked);
  EXPECT_FALSE(m[1].checked);  // 期刊 is not 期刊/2024
  EXPECT_TRUE(m[2].checked);
  // The labels show just the last part of the path, while the argument checked below keeps all of
  // it.
  EXPECT_EQ(m[m.size() - 2].label, "重命名「2024」…");
  EXPECT_EQ(m.back().label, "把「2024」移到回收站…");
  EXPECT_EQ(m.back().arg, "期刊/2024");
}

}  // namespace
}  // namespace varo_desktop::shell::view
