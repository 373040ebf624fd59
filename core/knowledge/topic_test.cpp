/*
 * Exercises topic folders in temporary directories and the chapter fetch against a local stub
 * server. The first tests pin down which changes alter a fingerprint and which do not, since both
 * the unchanged check and the swap recovery depend on that. The recovery tests build the folders a
 * crash would leave, set the journal's step and check the event as well as the disk. The last part
 * makes requests wait for each other, to prove that they overlap and stay within the limit.
 */
#include "core/knowledge/topic.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/cloud/http_client.h"
#include "core/error/error.h"
#include "core/knowledge/topic_swap.h"
#include "core/text/sha256.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo::knowledge {
namespace {

using json = nlohmann::json;

// Binary mode writes the text byte for byte, which the CRLF and non-UTF-8 cases need.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Uses a fresh folder and the same file name each time, so two results differ only if the text
// does.
std::string one(const std::string& text) {
  platform::TempDir d;
  put(d.path() / "a.md", text);
  return topic_fingerprints(d.path()).at("a.md");
}

TEST(TopicFolder, FingerprintsIgnoreWhatChangesWithoutAnEdit) {
  const std::string base = one("---\ntitle: A\nid: x\nsources: [a]\n---\n\nbody\n");
  struct Case {
    const char* name;
    std::string text;
    // Whether the text must give the same fingerprint as `base`. The volatile keys may change,
    // appear or vanish freely; the title, a key of the user's own and the body may not.
    bool same;
  };
  const Case cases[] = {
      {"CRLF and no final line feed", "---\r\ntitle: A\r\nid: x\r\nsources: [a]\r\n---\r\n\r\nbody", true},
      {"keys reordered", "---\nid: x\ntitle: A\nsources: [a]\n---\n\nbody\n", true},
      {"volatile keys changed",
       "---\ntitle: A\nid: x\nsources: [b, c]\ncloud_version: v9\ncontent_stale: true\nupdatedAt: now\n"
       "new_version_of: T\nsource_items: [i]\n---\n\nbody\n",
       true},
      {"title changed", "---\ntitle: B\nid: x\nsources: [a]\n---\n\nbody\n", false},
      {"user key added", "---\ntitle: A\nid: x\ntags: [t]\nsources: [a]\n---\n\nbody\n", false},
      {"body edited", "---\ntitle: A\nid: x\nsources: [a]\n---\n\nbody2\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(one(c.text) == base, c.same) << c.name;
  // Text without front matter is hashed as if its mapping were JSON null: `null`, a `---` line,
  // then the text itself.
  EXPECT_EQ(one("just text\n"), sha256_hex("null\n---\njust text\n"));
  // The explicit length covers ff, fe, three dashes and the line feed. These bytes are not valid
  // UTF-8, so the file is hashed raw and marked by a prefix: 6 characters for `bytes:` plus 64 hex
  // digits.
  const std::string bytes = one(std::string("\xff\xfe---\n", 6));
  EXPECT_TRUE(bytes.starts_with("bytes:")) << bytes;
  EXPECT_EQ(bytes.size(), 6u + 64u);
}

// Stored fingerprints hold a link's target as the hex of its UTF-16 units;
// the form must not drift, or every topic with a link reads as edited.
TEST(TopicFolder, ALinkIsFingerprintedByItsTargetInUtf16) {
  struct Case {
    const char* name;
    // Each UTF-16 unit is written low byte first: `a` is 0061 and gives 6100, 图 is 56fe and gives
    // fe56. The emoji U+1F600 needs the pair d83d de00 and gives 3dd800de. The stray byte ff
    // becomes the single unit 00ff, so ff00.
    std::string target, hex;
  };
  const Case cases[] = {
      {"ASCII", "a.md", "61002e006d006400"},
      {"Chinese and a character beyond the first plane", "图a\xF0\x9F\x98\x80", "fe5661003dd800de"},
      {"a byte that starts no character", std::string("a\xFF", 2), "6100ff00"},
  };
  for (const auto& c : cases) {
    platform::TempDir d;
    // The target does not exist, so the value can come only from the link itself, not from the
    // file it names.
    fs::create_symlink(c.target, d.path() / "l.md");
    EXPECT_EQ(topic_fingerprints(d.path()).at("l.md"), "link:" + c.hex) << c.name;
  }
}

TEST(TopicFolder, IntroReadAndUnchanged) {
  platform::TempDir d;
  const fs::path t = d.path() / "t";
  put(t / "_index.md", "---\nid: b1\ntitle: 标题\nnew_version_of: \"原来\"\n---\n\n导语\n");
  put(t / "01-一.md", "---\nid: c1\n---\n\n正文\n");
  EXPECT_FALSE(topic_unchanged(t));  // no state file yet: no baseline
  // The fingerprints are taken before the state file exists, yet they still match afterwards,
  // because its name starts with a dot and hidden entries are skipped.
  file_write_atomic(t / ".varo-topic.json", json{{"files", topic_fingerprints(t)}}.dump(2));
  EXPECT_TRUE(topic_unchanged(t));
  put(t / ".hidden", "x");
  EXPECT_TRUE(topic_unchanged(t));
  TopicIntro intro = topic_intro_read(t);
  EXPECT_EQ(topic_title(intro), "标题");
  EXPECT_EQ(topic_new_version_of(intro), std::optional<std::string>("原来"));
  front_matter_set_text(*intro.front_matter, "new_version_of", std::nullopt);
  topic_intro_write(intro);
  // Writing the intro back quotes the strings, so the file's bytes differ in more than the dropped
  // key. The next check holds only because the fingerprint is taken from the parsed values.
  EXPECT_EQ(platform::read_file(t / "_index.md"), "---\nid: \"b1\"\ntitle: \"标题\"\n---\n\n导语\n");
  EXPECT_TRUE(topic_unchanged(t));  // the mark is volatile
  // A file added by the user counts as an edit although no recorded file changed.
  put(t / "notes.md", "mine\n");
  EXPECT_FALSE(topic_unchanged(t));

  // The block is closed properly but holds a plain word instead of a mapping; the error must name
  // the file.
  put(d.path() / "bad" / "_index.md", "---\nhello\n---\n");
  try {
    topic_intro_read(d.path() / "bad");
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), (d.path() / "bad" / "_index.md").string() + " 开头不是能读的 frontmatter");
  }
}

// A library with a topic T, its parked previous version B and a staged S as
// a crash left them, and the journal's step.
struct Crash {
  platform::TempDir dir;
  fs::path root, T, B, S;
  SwapJournal j;
  std::vector<fs::path> trashed;
  bool trash_refuses = false;
  // Stands in for the recycle bin: it notes the path and deletes the folder, or throws when told
  // to refuse. It captures `this`, so a Crash has to be used where it was built.
  TrashOp trash = [this](const fs::path& p) {
    if (trash_refuses) throw Error("回收站不可用");
    trashed.push_back(p);
    fs::remove_all(p);
  };
  // Begins a real swap before any topic folder exists, so only the journal is written; each case
  // then creates the folders its crash would have left. The journal carries this process's id,
  // which the recovery does not treat as another running process.
  Crash() {
    root = dir.path() / "lib";
    T = root / "topics" / "专题";
    S = root / "topics" / ".专题.s.tmp";
    j = topic_swap_begin(root, T, S);
    B = j.backup;
  }
  // Without the state file there is no baseline, and the recovery must take the folder as edited
  // by the user.
  static void topic(const fs::path& at, const std::string& body, bool with_state = true) {
    put(at / "_index.md", "---\nid: \"b1\"\ntitle: \"专题\"\n---\n\n" + body + "\n");
    if (with_state)
      file_write_atomic(at / ".varo-topic.json", json{{"files", topic_fingerprints(at)}}.dump(2));
  }
  // Overwrites the journal with the given step, runs the recovery once and returns its single
  // event.
  json recover(const std::string& step) {
    j.step = step;
    swap_journal_save(j);
    auto events = topic_swaps_recover(root, trash);
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? json() : json::parse(events[0]);
  }
  bool journal_kept() const { return fs::exists(j.file); }
};

TEST(TopicSwapRecovery, DecidesByWhatIsOnDisk) {
  {
    SCOPED_TRACE("moved aside, not recorded: the old one goes back, the staged one is saved aside");
    Crash c;
    Crash::topic(c.B, "旧");
    Crash::topic(c.S, "新");
    // The backup exists although the step still says "staged": the crash fell between the move and
    // its record, so the disk has to win over the journal.
    json ev = c.recover("staged");
    EXPECT_EQ(ev["outcome"], "restored");
    // The restored topic takes back `专题` first, which leaves ` 2` for the staged one.
    EXPECT_EQ(ev["new_version"], (c.root / "topics" / "专题 2").string());
    EXPECT_TRUE(platform::read_file(c.T / "_index.md").ends_with("旧\n"));
    EXPECT_TRUE(
        platform::read_file(c.root / "topics" / "专题 2" / "_index.md").find("new_version_of: \"专题\"") !=
        std::string::npos);
    EXPECT_FALSE(c.journal_kept());
  }
  {
    SCOPED_TRACE("placed, previous unchanged: to the recycle bin");
    Crash c;
    Crash::topic(c.T, "新");
    Crash::topic(c.B, "旧");
    json ev = c.recover("placed");
    EXPECT_EQ(ev["outcome"], "trashed");
    // ASSERT ends the test here on an empty list, before the next line indexes into it.
    ASSERT_EQ(c.trashed.size(), 1u);
    EXPECT_EQ(ev["trashed_as"], c.trashed[0].filename().string());
    // Only the start is compared, since the rest holds the time of the run.
    EXPECT_TRUE(ev["trashed_as"].get<std::string>().starts_with("专题（更新前 "));
    EXPECT_FALSE(c.journal_kept());
  }
  {
    SCOPED_TRACE("placed, recycle bin refuses: the previous version stays in the holding folder");
    Crash c;
    c.trash_refuses = true;
    Crash::topic(c.T, "新");
    Crash::topic(c.B, "旧");
    json ev = c.recover("placed");
    EXPECT_EQ(ev["outcome"], "backup_left");
    // The path comes from the event, because the old version has already left `c.B` for the
    // holding folder when the recycle bin refuses.
    EXPECT_TRUE(fs::exists(fs::path(ev["backup"].get<std::string>()) / "_index.md"));
  }
  {
    SCOPED_TRACE("placed, previous edited by the user: kept as a version of its own");
    Crash c;
    Crash::topic(c.T, "新");
    Crash::topic(c.B, "旧", false);
    json ev = c.recover("placed");
    EXPECT_EQ(ev["outcome"], "writer_copy");
    EXPECT_TRUE(c.trashed.empty());
    EXPECT_TRUE(fs::exists(fs::path(ev["new_version"].get<std::string>()) / "_index.md"));
  }
  {
    SCOPED_TRACE("both occupied before the trash move: nothing touched, journal kept");
    Crash c;
    Crash::topic(c.T, "新");
    Crash::topic(c.B, "旧");
    // This state arises when the crash falls after the journal names the trash move and before the
    // rename.
    json ev = c.recover("to_trash");
    EXPECT_EQ(ev["outcome"], "both");
    EXPECT_TRUE(c.journal_kept());
    EXPECT_TRUE(fs::exists(c.B));
  }
  {
    SCOPED_TRACE("unreadable journal: reported, kept");
    Crash c;
    // Valid JSON, but the other required members are missing.
    put(c.j.file, "{\"topic\":\"x\"}");
    auto events = topic_swaps_recover(c.root, c.trash);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::parse(events[0])["outcome"], "unreadable");
    EXPECT_TRUE(c.journal_kept());
  }
  {
    SCOPED_TRACE("a journal of a process still running is left alone");
    Crash c;
    Crash::topic(c.B, "旧");
    // Process 1 exists for as long as a Unix system runs, so the journal belongs to a live process
    // that is not this one.
    c.j.pid = 1;
    swap_journal_save(c.j);
    EXPECT_TRUE(topic_swaps_recover(c.root, c.trash).empty());
    EXPECT_TRUE(fs::exists(c.B));
  }
}

TEST(TopicSwapRecovery, ReportLines) {
  std::ostringstream out, err;
  KbSinks human{&out, &err, false, false};
  swap_report_print(human,
                    {json{{"outcome", "restored"}, {"topic", "/l/t"}, {"new_version", "/l/t 2"}}.dump(),
                     json{{"outcome", "settled"}, {"topic", "/l/t"}, {"new_version", nullptr}}.dump(),
                     json{{"outcome", "unreadable"}, {"log", "/l/j.json"}}.dump()});
  // Three events give two lines: the settled one has no saved copy and stays silent.
  EXPECT_EQ(err.str(),
            "\033[33m⚠\033[0m 上次换新版没做完，已把原来的专题放回 /l/t；做好的新版另存在 /l/t 2\n"
            "\033[33m⚠\033[0m 上次换新版的记录读不懂，没有动：/l/j.json\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace varo::knowledge

namespace varo::knowledge {
namespace {

// The chapter server holds each request until eight are open together (or
// every request has arrived), so a fetch that never overlaps would not pass.
struct ChapterServer {
  std::mutex mu;
  std::condition_variable cv;
  // `total` has to be set before the fetch. It lets the last request release the others when fewer
  // than eight are sent.
  size_t open = 0, most = 0, arrived = 0, total = 0;
  // Stays true once set, so only the first group is held and later requests pass straight through.
  bool overlapped = false;
  std::vector<std::string> failing;
  testing::HttpStub stub{[this](const testing::StubRequest& q) {
    const std::string id = q.target.substr(q.target.rfind('/') + 1);
    {
      std::unique_lock lk(mu);
      ++open;
      ++arrived;
      most = std::max(most, open);
      if (open >= 8 || arrived == total) overlapped = true;
      cv.notify_all();
      // The time limit keeps a fetch that works one by one from hanging: it goes on, and `most`
      // then falls short of eight.
      cv.wait_for(lk, std::chrono::seconds(10), [&] { return overlapped; });
      // Counted down before the answer is sent, so a client that starts its next request on
      // receiving the answer is not counted twice.
      --open;
    }
    if (std::find(failing.begin(), failing.end(), id) != failing.end())
      return testing::StubResponse::text("gone", 500);
    return testing::StubResponse::json(
        json{{"data", {{"currentVersion", {{"content", "正文 " + id}, {"version", 3}}}}}}.dump());
  }};
  CloudContext context() {
    return CloudContext{
        cloud_http_client_builder(stub.base_url()).build(), stub.base_url(), "vk-test", {}, nullptr};
  }
};

TEST(ChapterBodies, EightAtATimeAndTheFirstFailureFailsAll) {
  ChapterServer s;
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back("c" + std::to_string(i));
  s.total = ids.size();
  auto bodies = chapter_bodies_fetch(s.context(), ids);
  ASSERT_EQ(bodies.size(), 20u);
  EXPECT_EQ(bodies.at("c7").content, "正文 c7");
  EXPECT_EQ(bodies.at("c19").version, 3u);
  // Checks both sides: the wait makes eight overlap, and a ninth open request would raise the
  // peak.
  EXPECT_EQ(s.most, 8u);

  ChapterServer f;
  // With three requests the eight are never reached; the third arrival releases them all.
  f.total = 3;
  f.failing = {"c1"};
  try {
    chapter_bodies_fetch(f.context(), {"c0", "c1", "c2"});
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("取章节正文"), std::string::npos) << e.message();
  }
  EXPECT_TRUE(chapter_bodies_fetch(f.context(), {}).empty());
}

}  // namespace
}  // namespace varo::knowledge
