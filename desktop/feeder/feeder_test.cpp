/*
 * Checks the feeder from its small parts up to whole runs. The early tests feed plain values to
 * the functions that build entries, word their status, form the batch's arguments and save the
 * queue, and compare exact results. The later ones drive a Feeder against the varo program in a
 * temporary directory: they set the library, wait for the restore, hand in paths, then tick until
 * the queue is idle. Nothing advances between ticks as far as the tests can see, so each check of
 * entries follows a tick or a finished restore. The run tests use POSIX shell scripts, pipes and
 * file permissions.
 */
#include "desktop/feeder/feeder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "desktop/records/feeder_list.h"
#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"
#include "testing/scoped_env.h"

namespace fs = std::filesystem;
using Tag = varo_desktop::feeder::EntryState::Tag;

namespace varo_desktop::feeder {
namespace {

using varo::testing::ScopedEnv;

TEST(FeederEntry, NewEntriesStartByKindAndName) {
  struct Case {
    std::string path;
    EntryKind kind;
    Tag state;
    bool thumb;
  } cases[] = {
      {"/d/a.pdf", EntryKind::Document, Tag::Waiting, false},
      {"10.1000/xyz", EntryKind::Identifier, Tag::Waiting, false},
      {"/d/a.md", EntryKind::Markdown, Tag::Waiting, false},
      {"/d/talk.mp3", EntryKind::Audio, Tag::AwaitingEngine, false},
      {"/d/scan.JpEg", EntryKind::Image, Tag::AwaitingEngine, true},
      {"/d/scan.png", EntryKind::Image, Tag::AwaitingEngine, true},
      {"/d/scan.webp", EntryKind::Image, Tag::AwaitingEngine, false},
      {"https://example.org/x.png", EntryKind::Image, Tag::AwaitingEngine, false},
      {"/d/a.xyz", EntryKind::Unsupported, Tag::Unsupported, false},
      {"/d/\xff\xfe.png", EntryKind::Image, Tag::Failed, true},
      {"/d/\xc0\xaf.pdf", EntryKind::Document, Tag::Failed, false},  // overlong form
  };
  for (const auto& c : cases) {
    auto e = entry_new(c.path, c.kind);
    EXPECT_EQ(e.state.tag, c.state) << c.path;
    EXPECT_EQ(e.thumb.has_value(), c.thumb) << c.path;
    // Only the failed cases carry a reason worth checking; it is the code "bad_name", not a
    // sentence for the user.
    if (c.state == Tag::Failed) {
      EXPECT_EQ(e.state.reason, "bad_name") << c.path;
    }
    EXPECT_FALSE(e.run_id);
    EXPECT_EQ(e.paid, 255);
    EXPECT_EQ(e.progress.unit, 255);
  }
}

// Both slash directions separate, and doubled separators, an inner "." and a trailing slash drop
// out. Letter case and the leading slash still count, so "/d/a.pdf" differs from both "/d/A.pdf"
// and "d/a.pdf".
TEST(FeederEntry, PathsCompareByComponents) {
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"/d/a.pdf", "/d/a.pdf", true},
      {"/d/a.pdf", "\\d\\a.pdf", true},
      {"/d//a.pdf", "/d/./a.pdf", true},
      {"/d/sub/", "/d/sub", true},
      {"./a.pdf", "a.pdf", false},  // a leading "." counts
      {"/d/A.pdf", "/d/a.pdf", false},
      {"/d/a.pdf", "d/a.pdf", false},
      {"https://example.org/a", "https://example.org/a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(FeederStatus, TextsFollowStateKindAndRun) {
  // Builds an entry in any state, whatever its kind would start as. The state is emptied before
  // the tag is set, so nothing entry_new put there, such as a reason, can leak into the expected
  // text.
  auto with = [](EntryKind k, Tag t) {
    QueueEntry e = entry_new("/d/x", k);
    e.state = {};
    e.state.tag = t;
    return e;
  };
  struct Case {
    QueueEntry e;
    std::string text;
    // An empty optional expects no note at all, which is different from a note with empty text.
    std::optional<std::string> note;
  };
  std::vector<Case> cases;
  cases.push_back({with(EntryKind::Document, Tag::Waiting), "等待转换", {}});
  cases.push_back({with(EntryKind::Identifier, Tag::Waiting), "等待加进库", {}});
  cases.push_back({with(EntryKind::Identifier, Tag::Running), "正在查这一条的信息…", {}});
  cases.push_back({with(EntryKind::Document, Tag::Running), "正在转换…", {}});
  {
    auto e = with(EntryKind::Document, Tag::Running);
    // Page numbers show only while the progress belongs to the entry's current run. Run 7 against
    // run_id 7 gives page 3 of 12; with run 6 the text falls back to the plain one.
    e.run_id = 7;
    e.progress = {3, 12, 7, 1};
    cases.push_back({e, "正在转换（第 3/12 页）…", {}});
    e.progress.run = 6;  // an earlier run's numbers are not shown
    cases.push_back({e, "正在转换…", {}});
  }
  cases.push_back({with(EntryKind::Audio, Tag::AwaitingEngine), "待转录", {}});
  cases.push_back({with(EntryKind::Image, Tag::AwaitingEngine), "待识别", {}});
  cases.push_back({with(EntryKind::Unsupported, Tag::Unsupported), "暂不支持这种文件", {}});
  cases.push_back({with(EntryKind::Document, Tag::NeedsOcr), "没取出文字，可以识别", {}});
  {
    // A failure leaves the main text empty and puts its reason in the note, so the reason is not
    // shown twice.
    auto e = with(EntryKind::Document, Tag::Failed);
    e.state.reason = "文件坏了";
    cases.push_back({e, "", "文件坏了"});
  }
  {
    auto e = with(EntryKind::Document, Tag::Done);
    e.state.done.chars = 12345;
    e.state.done.pages = 9;
    cases.push_back({e, "1.2 万字 · 9 页", {}});
    // Page ranges include both ends: 2 to 4 counts as 3 pages.
    e.state.done.failed_pages = {{2, 4}};
    // The note joins its parts with "；" and uses a shorter wording for low_text than the detail
    // does. The two unknown codes share one general sentence, so three warnings add only two
    // parts.
    e.state.done.warnings = {{"low_text", ""}, {"zzz", "?"}, {"yyy", "?"}};
    cases.push_back(
        {e, "1.2 万字 · 9 页", "3 页没识别出来；文字很少，可能是扫描件；部分内容未转换成功，点「打开」查看"});
  }
  {
    auto e = with(EntryKind::Document, Tag::Stopped);
    cases.push_back({e, "已停止", {}});
  }
  for (const auto& c : cases) {
    auto s = entry_status(c.e);
    EXPECT_EQ(s.text, c.text) << int(c.e.state.tag);
    EXPECT_EQ(s.note, c.note) << c.text;
  }
  // Without warnings there is no detail, even with a failed-pages note.
  auto e = with(EntryKind::Document, Tag::Done);
  // A range without an end has no page count to give, so the note names the page it starts from
  // instead.
  e.state.done.failed_pages = {{5, std::nullopt}};
  EXPECT_EQ(entry_status(e).note, "第 5 页起没识别出来");
  EXPECT_FALSE(entry_status(e).detail);
  // One known warning is enough to bring the detail back. It puts the failed pages on the first
  // line and the long wording of the warning below.
  e.state.done.warnings = {{"low_text", ""}};
  EXPECT_EQ(entry_status(e).detail, "第 5 页起没识别出来\n文字很少，可能是扫描件，正文多半没取全");
}

// The long texts of a conversion's warnings, one a line, none twice.
TEST(FeederStatus, WarningSummary) {
  // Two fixed texts: one belongs to the code low_text, the other stands in for any code the
  // summary does not know, whose own message is then ignored. Codes such as missing_images show
  // the message they came with.
  const std::string low = "文字很少，可能是扫描件，正文多半没取全",
                    other = "部分内容未转换成功，点「打开」查看";
  struct Case {
    const char* name;
    std::optional<std::string> first;
    std::vector<Warning> warnings;
    std::string summary;
  } cases[] = {
      {"repeated and unknown",
       std::nullopt,
       {{"low_text", ""}, {"low_text", ""}, {"x", "?"}},
       low + "\n" + other},
      {"two unknown codes", std::nullopt, {{"x", "a"}, {"y", "b"}}, other},
      {"own message",
       std::nullopt,
       {{"missing_images", "缺 2 张图"}, {"changed_on_disk", "文件改过"}},
       "缺 2 张图\n文件改过"},
      {"an own message equal to the first", std::string("缺图"), {{"missing_images", "缺图"}}, "缺图"},
      {"first text leads",
       std::string("3 页没识别出来"),
       {{"word_timestamps_coarse", "时间粗略"}},
       "3 页没识别出来\n时间粗略"},
      {"nothing", std::nullopt, {}, ""},
  };
  // Repeats are found by the resulting line, not by the code: "x" and "y" differ but yield the
  // same sentence, so one line remains. The leading text takes part too, which is why a warning
  // equal to it adds nothing.
  for (const auto& c : cases) EXPECT_EQ(feeder_warning_summary(c.first, c.warnings), c.summary) << c.name;
  auto line = feeder_text_line("等待转换");
  EXPECT_EQ(line.text, "等待转换");
  EXPECT_FALSE(line.note || line.detail);
}

// Below 10,000 the exact number is shown with a thousands separator; from there on it is counted
// in 万 with one rounded decimal, and a zero decimal is dropped. So 99950 is 9.995 万, rounds to
// 10.0 and reads "10 万字", while 1234567 becomes 123.5.
TEST(FeederStatus, LengthsInCharactersAndTenThousands) {
  std::pair<uint64_t, const char*> cases[] = {{0, "0 字"},        {8532, "8,532 字"},     {9999, "9,999 字"},
                                              {10000, "1 万字"},  {12345, "1.2 万字"},    {20000, "2 万字"},
                                              {99950, "10 万字"}, {1234567, "123.5 万字"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(length_text(n), text) << n;
}

TEST(FeederBatch, ArgumentsByAction) {
  BatchJob none;
  none.inputs = {"/d/a.pdf"};
  EXPECT_FALSE(batch_args(none));  // refused: no library known
  BatchJob conv;
  // The second input begins with a dash and would be read as an option, so it is expected back as
  // "./-rf.pdf". The web address must pass unchanged.
  conv.inputs = {"/d/a.pdf", "-rf.pdf", "https://example.org/p"};
  conv.library = "/lib";
  conv.into = "论文";
  EXPECT_EQ(*batch_args(conv),
            (std::vector<std::string>{"/d/a.pdf", "./-rf.pdf", "https://example.org/p", "--progress",
                                      "ndjson", "--into=论文", "--expect-library", "/lib"}));
  // Adding to the library uses a different command line: the options come first, and "--" ends
  // them before the library and the inputs, so no input can be taken for an option.
  BatchJob add;
  add.inputs = {"10.1000/xyz"};
  add.library = "/lib";
  add.action = 0;
  EXPECT_EQ(*batch_args(add),
            (std::vector<std::string>{"--expect-library", "/lib", "library", "add", "--progress", "ndjson",
                                      "--no-fetch", "--", "/lib", "10.1000/xyz"}));
  add.action = 1;
  // The command for action 0 has ten arguments; losing --no-fetch leaves nine.
  EXPECT_EQ(batch_args(add)->size(), 9u);  // no --no-fetch
  // A library path that is not valid UTF-8 is refused in the same way as a missing one, by an
  // empty result.
  BatchJob bad = conv;
  bad.library = fs::path("/l\xff");
  EXPECT_FALSE(batch_args(bad));
}

TEST(FeederSaved, WhatIsSavedAndHowItComesBack) {
  std::vector<QueueEntry> q;
  // Appends an entry in the given state and returns a reference into the vector. The next call may
  // move the storage, so each reference has to be used up before another entry is added.
  auto add = [&](const std::string& p, EntryKind k, Tag t) -> QueueEntry& {
    q.push_back(entry_new(p, k));
    q.back().state = {};
    q.back().state.tag = t;
    return q.back();
  };
  add("/d/done.pdf", EntryKind::Document, Tag::Done).state.done.output = "/lib/docs/done.md";
  auto& partial = add("/d/part.pdf", EntryKind::Document, Tag::Done);
  // Done but with pages missing: 2 to 4, and from 9 onwards. Such an entry is still saved, unlike
  // the complete one above it.
  partial.state.done = {1200, 9, "/lib/docs/part.md", {{2, 4}, {9, std::nullopt}}, {}};
  add("/d/run.pdf", EntryKind::Document, Tag::Running).run_id = 3;
  add("/d/talk.mp3", EntryKind::Audio, Tag::Waiting).paid = 2;
  add("/d/a.xyz", EntryKind::Unsupported, Tag::Unsupported);
  add("/d/bad.pdf", EntryKind::Document, Tag::Failed).state.reason = "文件坏了";
  auto& charged = add("/d/stop.pdf", EntryKind::Document, Tag::Stopping);
  // This note has to survive the trip through the file with retry_free still set, as checked
  // further down.
  charged.state.note = records::SavedNoteValue{records::SavedNoteValue::Tag::Charged, 0, 0, 0, true};
  add("/d/wait.png", EntryKind::Image, Tag::AwaitingEngine).into = "图";

  // Eight entries go in and six are saved, in queue order. The complete document and the
  // unsupported file are left out.
  auto saved = saved_entries(q);
  std::vector<std::string> paths;
  for (const auto& s : saved) paths.push_back(s.path.string());
  EXPECT_EQ(paths, (std::vector<std::string>{"/d/part.pdf", "/d/run.pdf", "/d/talk.mp3", "/d/bad.pdf",
                                             "/d/stop.pdf", "/d/wait.png"}));
  // Through the file and back.
  varo::testing::VaroEnv env;
  // The list's place is derived from the program's root and the library's directory. The test pins
  // the folder and the length of the file name.
  auto file = list_path(env.root(), env.dir());
  EXPECT_EQ(file.filename().string().size(), 26u);
  EXPECT_EQ(file.parent_path(), env.root() / "desktop" / "feeder");
  list_write(file, env.dir(), saved);
  std::ifstream f(file, std::ios::binary);
  auto back = records::feeder_list_read(std::string((std::istreambuf_iterator<char>(f)), {})).items;
  // This must stop the test on a mismatch: the loop below uses one index for the read entries, the
  // six expectations and the paths, and a different size would run past them.
  ASSERT_EQ(back, saved);
  struct Expect {
    Tag tag;
    bool note;
  } expect[] = {{Tag::Done, false},   {Tag::Stopped, false}, {Tag::Stopped, true},
                {Tag::Failed, false}, {Tag::Stopped, true},  {Tag::AwaitingEngine, false}};
  // Work that was waiting, running or stopping comes back as Stopped. The audio entry that had
  // only been waiting gains an Interrupted note, while the running document gets none. An image
  // still waiting for an engine keeps its state.
  for (size_t i = 0; i < back.size(); ++i) {
    auto e = restored_entry(back[i]);
    EXPECT_EQ(e.state.tag, expect[i].tag) << paths[i];
    EXPECT_EQ(e.state.note.has_value(), expect[i].note) << paths[i];
    EXPECT_FALSE(e.run_id) << paths[i];  // nothing restored runs again by itself
  }
  auto part = restored_entry(back[0]);
  EXPECT_EQ(part.state.done.failed_pages, (std::vector<records::PageRange>{{2, 4}, {9, std::nullopt}}));
  EXPECT_EQ(restored_entry(back[2]).state.note->tag, records::SavedNoteValue::Tag::Interrupted);
  EXPECT_TRUE(restored_entry(back[4]).state.note->retry_free);
  EXPECT_EQ(restored_entry(back[5]).into, "图");
  // No temporary file is left beside the list.
  size_t files = 0;
  for ([[maybe_unused]] const auto& d : fs::directory_iterator(file.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

// Ticks as the window's pump does until the queue is idle.
bool pump_until_idle(Feeder& f) {
  // A steady clock keeps the 90 second limit independent of changes to the system time. The limit
  // turns a hang into a false result, which the callers assert on.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < until) {
    // The tick comes before the check, so at least one runs even if the queue is already idle.
    f.pump_tick();
    if (!f.busy()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string read_all(const fs::path& p) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string, with no error.
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

TEST(FeederRun, DroppedFilesAndFolderClassifyAndConvert) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  // Declared after the library and before the feeder, so that it is undone once the feeder is gone
  // and while the library's directory still exists.
  ScopedEnv scoped(t.env.env);
  auto page = t.env.write("页.html", "<html><body><h1>网页</h1><p>正文一段。</p></body></html>").string();
  auto odd = t.env.write("odd.xyz", "?").string();
  auto note = t.env.write("夹/笔记.md", "# 笔记\n\n内容。\n");
  Feeder f(t.env.root(), varo::testing::varo_program());
  f.set_library(t.lib);
  f.await_restore(std::nullopt);
  // The same page twice, once with a doubled separator: one entry.
  std::string twice = page;
  twice.insert(twice.rfind('/'), "/");
  f.intake({page, twice, odd, note.parent_path().string()});
  // All four paths count as pending, including the duplicate and the unsupported file. They are
  // merged and classified later, which leaves three entries.
  EXPECT_EQ(f.pending_intakes(), 4u);
  ASSERT_TRUE(pump_until_idle(f));
  f.join();
  ASSERT_EQ(f.entries().size(), 3u);
  const QueueEntry* p = f.find(page);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->state.tag, Tag::Done) << entry_status(*p).note.value_or("");
  EXPECT_TRUE(fs::exists(p->state.done.output)) << p->state.done.output;
  ASSERT_TRUE(p->state.done.chars);
  EXPECT_GT(*p->state.done.chars, 0u);
  EXPECT_NE(entry_status(*p).text.find(" 字"), std::string::npos) << entry_status(*p).text;
  // A search from position 0 that must match at 0 is a test for a prefix: the output has to lie
  // under the library's docs folder.
  EXPECT_EQ(p->state.done.output.rfind((t.lib / "docs").string(), 0), 0u) << p->state.done.output;
  EXPECT_EQ(f.find(odd)->state.tag, Tag::Unsupported);
  const QueueEntry* n = f.find(note.string());
  ASSERT_TRUE(n);
  EXPECT_EQ(n->kind, EntryKind::Markdown);
  // A file found through a dropped folder takes that folder's name as its target.
  EXPECT_EQ(n->into, "夹");
  EXPECT_EQ(n->state.tag, Tag::Done) << entry_status(*n).note.value_or("");
  EXPECT_GE(f.library_changes(), 1u);
  // Finished entries leave the saved queue; unsupported ones never enter it.
  ASSERT_TRUE(f.list_file());
  auto saved = records::feeder_list_read(read_all(*f.list_file()));
  EXPECT_TRUE(saved.items.empty());
  EXPECT_EQ(saved.library, t.lib);
  // Dropping a finished page again converts it again.
  f.intake({page});
  ASSERT_TRUE(pump_until_idle(f));
  EXPECT_EQ(f.find(page)->state.tag, Tag::Done);
  // The page and the note are finished and go; the unsupported file is not counted as finished and
  // remains.
  EXPECT_EQ(f.remove_finished(), 2u);
  EXPECT_EQ(f.entries().size(), 1u);
}

TEST(FeederRun, ARestartBringsBackTheQueueWithoutRunningItAgain) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  ScopedEnv scoped(t.env.env);
  auto page = t.env.write("页.html", "<html><body><h1>网页</h1><p>正文。</p></body></html>").string();
  fs::path file;
  // Keeps the text of the saved list as it stood during the run, to be put back after the first
  // feeder has ended.
  std::string mid_run;
  {
    // The batch's run is held back until the in-flight list has been read:
    // the list is written off the UI thread, and on a loaded machine a
    // quick conversion could otherwise finish before it lands. A page is
    // converted straight into the library (no `library add`): the hold
    // goes by the batch's progress option, and says when it held one.
    fs::path hold = t.env.work() / "hold";
    fs::path was_held = t.env.work() / "was-held";
    // The file must exist before the feeder can start a batch, since its presence is what keeps
    // the script waiting.
    std::ofstream(hold) << "";
    // The first matching pattern wins, so a call with --estimate passes straight through even if
    // it also asks for progress. Spaces around the joined arguments let a pattern match the first
    // or last of them. The final exec replaces the shell, so the process the feeder started
    // becomes the converter itself.
    fs::path held = t.env.write("held-varo.sh",
                                "#!/bin/sh\ncase \" $* \" in *' --estimate '*) ;;\n"
                                "  *' --progress ndjson '*)\n    : > '" +
                                    was_held.string() + "'\n    while [ -e '" + hold.string() +
                                    "' ]; do sleep 0.02; done ;;\nesac\nexec '" +
                                    varo::testing::varo_program().string() + "' \"$@\"\n");
    fs::permissions(held, fs::perms::owner_all);
    Feeder f(t.env.root(), held);
    f.set_library(t.lib);
    f.await_restore(std::nullopt);
    f.intake({page});
    // Once a batch has started, the saved list holds the page in flight:
    // that is what a killed desktop leaves behind.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && mid_run.empty()) {
      f.pump_tick();
      if (f.find(page) && f.find(page)->run_id && f.list_file() && fs::exists(*f.list_file())) {
        auto text = read_all(*f.list_file());
        // The file may exist before the page is in it, so only a text that parses to at least one
        // item is accepted.
        if (!records::feeder_list_read(text).items.empty()) mid_run = text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Released before the assertion, because a failed assertion leaves the test at once and would
    // leave the script waiting.
    fs::remove(hold);
    ASSERT_FALSE(mid_run.empty());
    EXPECT_TRUE(fs::exists(was_held)) << "the batch ran unheld: the list was read by chance";
    file = *f.list_file();
    ASSERT_TRUE(pump_until_idle(f));
  }
  // Counted once the first run has finished, so it includes that run's output and any later growth
  // means a second conversion.
  auto docs_before = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& d : fs::recursive_directory_iterator(t.lib / "docs")) ++n;
    return n;
  }();
  // The finished run has taken the page off the list. Writing the earlier text back recreates the
  // moment in mid-run, and it must happen before the next feeder restores.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << mid_run;
  Feeder again(t.env.root(), varo::testing::varo_program());
  again.intake({});  // a live intake meanwhile does not disturb the restore
  again.set_library(t.lib);
  // The restore is complete when this returns: the entries are checked straight after it, without
  // a tick.
  again.await_restore(std::nullopt);
  ASSERT_EQ(again.entries().size(), 1u);
  EXPECT_EQ(again.entries()[0].state.tag, Tag::Stopped);
  EXPECT_EQ(entry_status(again.entries()[0]).text, "已停止");
  ASSERT_TRUE(pump_until_idle(again));
  again.join();
  size_t docs_after = 0;
  for ([[maybe_unused]] const auto& d : fs::recursive_directory_iterator(t.lib / "docs")) ++docs_after;
  EXPECT_EQ(docs_after, docs_before);  // nothing converted twice
  // The user starts it again on purpose.
  ASSERT_TRUE(again.retry(page));
  ASSERT_TRUE(pump_until_idle(again));
  EXPECT_EQ(again.find(page)->state.tag, Tag::Done);
}

TEST(FeederRun, IntakeNoticesTellWhatWasNotAdded) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  ScopedEnv scoped(t.env.env);
  auto page = t.env.write("页.html", "<html><body><p>正文。</p></body></html>").string();
  t.env.write("夹/a.md", "# a\n");
  // A folder without any permissions, inside the one that is dropped, makes part of the intake
  // unreadable.
  fs::path locked = t.env.work() / "夹" / "锁";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::none);
  std::error_code ec;
  fs::directory_iterator probe(locked, ec);
  const bool reads_all = !ec;  // a superuser reads every folder
  Feeder f(t.env.root(), varo::testing::varo_program());
  f.set_library(t.lib);
  f.await_restore(std::nullopt);
  // Both intakes settle in one tick: the second finds the page queued.
  f.intake({page});
  f.intake({page, (t.env.work() / "夹").string()});
  // Waiting for the background work first makes the outcome of both intakes ready, so that the
  // single tick below can settle them together.
  f.join();
  f.pump_tick();
  // Access is given back only after the folder has been read, and before any assertion can end the
  // test, so that the directory can be removed again.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(f.already_queued(), 1u);
  auto notices = f.intake_notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices[0], "1 份已经在下面的列表里了，没有再加");
  EXPECT_EQ(f.entries().size(), 2u);
  bool unreadable = std::find(notices.begin(), notices.end(), "部分文件夹无法读取") != notices.end();
  if (!reads_all) {
    EXPECT_TRUE(unreadable);
  }
  ASSERT_TRUE(pump_until_idle(f));
}

// An input held at its pipe keeps the batch running until the user stops
// it: the entry ends stopped, not failed, and nothing lands.
TEST(FeederRun, StoppingEndsTheBatchAsStopped) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  ScopedEnv scoped(t.env.env);
  // Opening a named pipe for reading blocks until something opens it for writing, so the
  // conversion cannot finish by itself.
  fs::path fifo = t.env.work() / "慢.html";
  ASSERT_EQ(varo::testing::run_process({"/usr/bin/mkfifo", fifo.string()}, t.env.env).exit_code, 0);
  Feeder f(t.env.root(), varo::testing::varo_program());
  f.set_library(t.lib);
  f.await_restore(std::nullopt);
  f.intake({fifo.string()});
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until &&
         !(f.find(fifo.string()) && f.find(fifo.string())->run_id)) {
    f.pump_tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(f.find(fifo.string()) && f.find(fifo.string())->run_id);
  EXPECT_FALSE(f.remove(fifo.string()));  // an entry in flight stays
  ASSERT_TRUE(f.stop(fifo.string()));
  // Stopping is a request: the entry shows that it is stopping until the batch has really ended.
  EXPECT_EQ(entry_status(*f.find(fifo.string())).text, "正在停止，取消云端任务…");
  // The child may sit in its open of the pipe; a reader that gives up
  // after a moment lets a stuck open go.
  std::thread unblock([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Opening with 3<> takes both ends at once, which on Linux does not block, and so supplies the
    // writer that a stuck open waits for. The timeout bounds the helper, so the join below cannot
    // wait forever.
    varo::testing::run_process(
        {"/usr/bin/timeout", "2", "/bin/sh", "-c", "exec 3<>'" + fifo.string() + "'; sleep 1"}, t.env.env);
  });
  // The result is stored and asserted only after the join. Asserting here could return while the
  // thread is still joinable, and destroying such a thread ends the whole process.
  bool idle = pump_until_idle(f);
  unblock.join();
  ASSERT_TRUE(idle);
  EXPECT_EQ(f.find(fifo.string())->state.tag, Tag::Stopped);
  EXPECT_FALSE(f.find(fifo.string())->run_id);
  // The same call was refused while the run was active; with the run id gone it succeeds.
  EXPECT_TRUE(f.remove(fifo.string()));
  EXPECT_TRUE(f.entries().empty());
}

TEST(FeederRun, AnUnreadableListIsSetAsideNotLost) {
  varo::testing::VaroEnv env;
  auto lib = env.dir() / "lib";
  fs::create_directories(lib);
  auto file = list_path(env.root(), lib);
  fs::create_directories(file.parent_path());
  // Valid JSON that the reader does not accept as a list, which shows that more than broken syntax
  // leads to setting aside.
  std::ofstream(file) << "{\"format\":2}";
  Feeder f(env.root(), varo::testing::varo_program());
  f.set_library(lib);
  f.await_restore(std::nullopt);
  EXPECT_TRUE(f.entries().empty());
  EXPECT_FALSE(fs::exists(file));
  size_t aside = 0;
  // Exactly one renamed copy is expected beside the old place, with its bytes unchanged.
  for (const auto& d : fs::directory_iterator(file.parent_path()))
    if (d.path().filename().string().find(".unreadable-") != std::string::npos) {
      ++aside;
      EXPECT_EQ(read_all(d.path()), "{\"format\":2}");
    }
  EXPECT_EQ(aside, 1u);
}

TEST(FeederRun, WithoutALibraryNothingRuns) {
  varo::testing::VaroEnv env;
  ScopedEnv scoped(env.env);
  auto page = env.write("p.html", "<html><body><p>x</p></body></html>").string();
  Feeder f(env.root(), varo::testing::varo_program());
  f.intake({page});
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits only for the intake to settle, because no batch is expected to start. The entry then
  // stays Waiting without a run id.
  while (std::chrono::steady_clock::now() < until && f.pending_intakes() > 0) {
    f.pump_tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(f.entries().size(), 1u);
  EXPECT_EQ(f.entries()[0].state.tag, Tag::Waiting);
  EXPECT_FALSE(f.entries()[0].run_id);
  // Without a library there is no list path either, so this queue is not saved.
  EXPECT_FALSE(f.list_file());
}

}  // namespace
}  // namespace varo_desktop::feeder
