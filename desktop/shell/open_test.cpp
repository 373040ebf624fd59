/*
 * Pins down the two planning functions of the opening window without a toolkit or a window. Each
 * test is a table run through one loop, and the label of a case is printed when its check fails.
 * The first table feeds start conditions in and compares whole step lists; the second feeds a
 * hand-over, the page shown and whether the window is free, and compares the resulting plan field
 * by field.
 */
#include "desktop/shell/open.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell {
namespace {

using S = OpenStep;

// The inputs are positional: safe_record, safe_on, place_loaded, hand_over. A field added or moved
// in OpenInputs changes what these rows mean.
TEST(ShellOpen, StepsRunInTheirOrder) {
  struct Case {
    const char* what;
    OpenInputs in;
    std::vector<OpenStep> want;
  } cases[] = {
      {"a plain start",
       {false, false, false, false},
       {S::StartupSettle, S::AccountLoad, S::PairedWatch, S::BackupTimer, S::PlaceLoad, S::CapsLoad,
        S::AiCheck, S::WebclipPending}},
      {"a second shell: the place is known",
       {true, false, true, false},
       {S::SafeModeCount, S::StartupSettle, S::AccountLoad, S::PairedWatch, S::BackupTimer, S::CapsLoad,
        S::AiCheck, S::WebclipPending}},
      // Safe mode: no backup timer, no AI check; the loads and the web-clip
      // hand-over still run.
      {"safe mode",
       {true, true, false, false},
       {S::SafeModeCount, S::StartupSettle, S::AccountLoad, S::PairedWatch, S::PlaceLoad, S::CapsLoad,
        S::WebclipPending}},
      {"with a hand-over",
       {false, false, true, true},
       {S::StartupSettle, S::AccountLoad, S::PairedWatch, S::BackupTimer, S::CapsLoad, S::AiCheck,
        S::WebclipPending, S::HandOver}},
  };
  // Comparing whole vectors makes a missing, extra or reordered step fail alike.
  for (const auto& c : cases) EXPECT_EQ(shell_open_steps(c.in), c.want) << c.what;
}

// With both a note and an import, the import decides the page, so to_settings stays false although
// the note is kept.
TEST(ShellOpen, HandOverShowsItsNoteOrTakesItsImport) {
  const std::string note = "这个库刚有改动，先没接回。";
  struct Case {
    const char* what;
    HandOver h;
    bool free;
    Page shown;
    bool to_import, take_import, to_settings;
  } cases[] = {
      {"a note opens the Settings page", {note, {}}, true, Page::Home, false, false, true},
      {"already on the Settings page", {note, {}}, true, Page::Settings, false, false, false},
      {"an import goes to the Import page",
       {note, {"https://example.org/a"}},
       true,
       Page::Home,
       true,
       true,
       false},
      {"already on the Import page", {std::nullopt, {"/tmp/a.pdf"}}, true, Page::Import, false, true, false},
      {"a dialog is open: the page stays", {note, {"/tmp/a.pdf"}}, false, Page::Home, false, false, false},
  };
  for (const auto& c : cases) {
    auto p = shell_handover_plan(c.h, c.free, c.shown);
    EXPECT_EQ(p.to_import, c.to_import) << c.what;
    EXPECT_EQ(p.take_import, c.take_import) << c.what;
    EXPECT_EQ(p.to_settings, c.to_settings) << c.what;
    // Holds for the busy case too, because the plan copies the note before it looks at `free`.
    EXPECT_EQ(p.place_notice, c.h.note) << c.what << ": the note is kept either way";
  }
  EXPECT_FALSE(shell_handover_plan({}, true, Page::Home).place_notice) << "no note clears the old one";
}

}  // namespace
}  // namespace varo_desktop::shell
