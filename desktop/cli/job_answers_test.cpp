/*
 * Checks how job answers and failures become what the user is shown, using literal JSON and
 * hand-made RunError values, so no program is started. The first three tests go through
 * card_job_answer_read with tables of cases: good answers, answers lacking a needed member, and
 * notes on source documents. The last two cover the failure side, where the reason code decides
 * what happens to the pickup text and whether a retry is offered. The Chinese texts are compared
 * in full, so a change of wording in the reader has to be made here as well.
 */
#include "desktop/cli/job_answers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/cli/run_error.h"

namespace varo_desktop::cli {
namespace {

using json = nlohmann::json;
using K = JobDone::Kind;

// The stopped cases add skipped and listed cards: 2 skipped plus a, b and c give 5. A skip of -1
// or 2.5 adds nothing, which leaves just the length of the list.
TEST(CardJobAnswer, CountsAndTopicMessages) {
  struct Case {
    const char* name;
    JobKind kind;
    const char* answer;
    K done;
    uint64_t count;
    // Stays empty for the kinds that report a count or a made topic, since the reader sets a
    // message for topic updates alone.
    std::string message;
  } cases[] = {
      {"cards stopped", JobKind::Cards, R"({"cancelled":true,"skipped":2,"written":["a","b","c"]})",
       K::Stopped, 5, ""},
      {"cards stopped after a failure", JobKind::Cards,
       R"({"cancelled":true,"failed":true,"skipped":2,"written":["a","b","c"]})", K::StoppedAfterFailure, 5,
       ""},
      {"a negative skip counts as 0", JobKind::Cards, R"({"cancelled":true,"skipped":-1,"written":["a"]})",
       K::Stopped, 1, ""},
      {"a fractional skip counts as 0", JobKind::Topic,
       R"({"cancelled":true,"skipped":2.5,"cards":["a","b"]})", K::Stopped, 2, ""},
      {"cards written", JobKind::Cards, R"({"written":["a","b"]})", K::Written, 2, ""},
      {"topic made from nothing more", JobKind::Topic, R"({})", K::TopicMade, 0, ""},
      {"saved beside, only the folder name shown", JobKind::TopicUpdate,
       R"({"outcome":"saved","path":"/lib/topics/AI 入门","note_reason":"no_baseline"})", K::TopicUpdated, 0,
       "新版另存成了「AI 入门」，原专题没动（这份专题是旧版 varo "
       "做的，判不出别处有没有改过）。看过后点「换成新版」"},
      {"saved because the old folder is gone", JobKind::TopicUpdate,
       R"({"outcome":"saved","path":"C:\\lib\\topics\\AI 入门","note_reason":"gone"})", K::TopicUpdated, 0,
       "专题已更新：原来的文件夹不在了，新版放在「AI 入门」"},
      {"saved with no reason", JobKind::TopicUpdate, R"({"outcome":"saved"})", K::TopicUpdated, 0,
       "新版另存成了「」，原专题没动（本机这份专题改过）。看过后点「换成新版」"},
      {"local change", JobKind::TopicUpdate, R"({"outcome":"local","skipped":[3]})", K::TopicUpdated, 0,
       "只改了专题记下的素材，内容都还在专题里，没有扣点数"},
      {"replaced with all three clauses and the left-out documents", JobKind::TopicUpdate,
       R"({"outcome":"replaced","backup_left":"/lib/.old/AI","writer_copy":"/lib/topics/AI 的改动.md",
           "trashed_as":"/trash/AI 2","skipped":["x.md",1,"y.md"]})",
       K::TopicUpdated, 0,
       "专题已按现在的素材更新，更新前那一版在回收站里，叫「AI 2」。你在更新时改过的那份另存成了「AI "
       "的改动.md」"
       "。更新前那一版没能移到回收站，留在 /lib/.old/AI，确认没用可以删掉。这几份没能收进专题：x.md、y.md"},
  };
  for (const auto& c : cases) {
    auto r = card_job_answer_read(c.kind, json::parse(c.answer));
    // Stops the test at the first bad case, because value() below needs a successful result.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text;
    EXPECT_EQ(r.value().kind, c.done) << c.name;
    EXPECT_EQ(r.value().count, c.count) << c.name;
    EXPECT_EQ(r.value().message, c.message) << c.name;
    // None of these answers names changed, missing or unattributed sources, so a note here would
    // be made up from other members.
    EXPECT_FALSE(r.value().note) << c.name;
  }
}

// The third case has a "written" list but is a topic update, whose stopped answer is read from
// "cards", so it fails all the same. "Saved" with a capital fails because outcomes are matched
// exactly, and a list or string in the wrong place counts as absent.
TEST(CardJobAnswer, AnswersMissingTheirListOrOutcome) {
  struct Case {
    JobKind kind;
    const char* answer;
    const char* text;
  } cases[] = {
      {JobKind::Cards, R"({"cancelled":true,"failed":true})", "没做完的结果里没有卡片清单"},
      {JobKind::Cards, R"({"cancelled":true})", "停下的结果里没有卡片清单"},
      {JobKind::TopicUpdate, R"({"cancelled":true,"written":[]})", "停下的结果里没有卡片清单"},
      {JobKind::Cards, R"({})", "结果里没有 written"},
      {JobKind::Cards, R"({"written":"a"})", "结果里没有 written"},
      {JobKind::Cards, R"([])", "结果里没有 written"},
      {JobKind::TopicUpdate, R"({})", "更新专题的结果里没有 outcome"},
      {JobKind::TopicUpdate, R"({"outcome":"Saved"})", "更新专题的结果里没有 outcome"},
  };
  for (const auto& c : cases) {
    auto r = card_job_answer_read(c.kind, json::parse(c.answer));
    ASSERT_FALSE(r.ok()) << c.answer;
    EXPECT_EQ(r.error().kind, RunError::Kind::Shape) << c.answer;
    // The text tells the branches apart, as the error kind is the same for all of them.
    EXPECT_EQ(r.error().text, c.text) << c.answer;
  }
}

// In the first case one name comes from each list, so the note quotes b.md and counts 2. In the
// second, "c/" has nothing after its slash and gives an empty name, while the 7 is passed over as
// it is not a string; one name is left, so no count of documents appears.
TEST(CardJobAnswer, NoteOnChangedMissingAndUnattributedSources) {
  struct Case {
    const char* answer;
    std::optional<std::string> note;
  } cases[] = {
      {R"({"written":[],"changed_docs":["a/b.md"],"missing_docs":["c\\d.md"]})",
       "「b.md」等 2 份文档在提交之后改过或挪走了，做好的卡片照样放进了库里"},
      {R"({"written":[],"missing_docs":["c/",7],"unattributed":3})",
       "「」在提交之后改过或挪走了，做好的卡片照样放进了库里，其中 3 张没记上出自哪份文档"},
      {R"({"written":[],"unattributed":2})", "其中 2 张没记上出自哪份文档"},
      {R"({"written":[],"unattributed":0,"changed_docs":[]})", std::nullopt},
      {R"({"written":[],"unattributed":-4})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = card_job_answer_read(JobKind::Cards, json::parse(c.answer));
    ASSERT_TRUE(r.ok()) << c.answer;
    EXPECT_EQ(r.value().note, c.note) << c.answer;
  }
}

// The same pickup variable runs through all the steps, so each expectation on it depends on the
// assignment before it.
TEST(JobOutcome, FailuresByTheirReason) {
  std::optional<std::string> pickup = "task-7";
  auto expired = job_outcome(pickup, Result<json>(RunError::exit(3, "fetch_expired", "")), JobKind::Cards);
  EXPECT_EQ(expired.kind, JobOutcome::Kind::MustResubmit);
  EXPECT_FALSE(pickup);
  // Compared with the message built directly from an equal error, so this test does not depend on
  // the wording.
  EXPECT_EQ(expired.message, run_error_message(RunError::exit(3, "fetch_expired", ""), 2));

  pickup = "task-8";
  auto too_long =
      job_outcome(pickup, Result<json>(RunError::exit(3, "match_doc_too_long", "")), JobKind::Cards);
  EXPECT_EQ(too_long.kind, JobOutcome::Kind::Failed);
  EXPECT_EQ(pickup, "task-8");
  // Checks the ending alone, as the part before it comes from run_error_message.
  EXPECT_TRUE(too_long.message.ends_with("，不另扣（提交后 7 天内）")) << too_long.message;

  // The run itself succeeds here; the failure arises from reading an empty object as a topic
  // update, which has no outcome.
  auto bad_shape = job_outcome(pickup, Result<json>(json::object()), JobKind::TopicUpdate);
  EXPECT_EQ(bad_shape.kind, JobOutcome::Kind::Failed);
  EXPECT_EQ(pickup, "task-8");

  auto done = job_outcome(pickup, Result<json>(json::parse(R"({"written":["a"]})")), JobKind::Cards);
  EXPECT_EQ(done.kind, JobOutcome::Kind::Done);
  EXPECT_EQ(done.done.count, 1u);
}

TEST(JobOutcome, WhichFailuresMayBeTriedAgain) {
  EXPECT_FALSE(failure_note(RunError::simple(RunError::Kind::Missing)).retryable);
  EXPECT_FALSE(failure_note(RunError::simple(RunError::Kind::ShuttingDown)).retryable);
  EXPECT_TRUE(failure_note(RunError::simple(RunError::Kind::Cancelled)).retryable);
  // A code without an entry in the message table leaves the default of true.
  EXPECT_TRUE(failure_note(RunError::exit(2, "no_such_reason_here", "")).retryable);
  // A known code carries its own flag.
  auto known = cli_error_message(std::string_view("topic_remove_unmatched"), 2);
  ASSERT_TRUE(known);
  // The default is already true, so only a code whose flag is false can show that the table was
  // consulted.
  ASSERT_FALSE(known->retry);
  EXPECT_EQ(failure_note(RunError::exit(2, "topic_remove_unmatched", "")).retryable, known->retry);
  for (auto code : {"job_failed", "fetch_expired", "topic_quote_changed", "topic_is_new_version",
                    "topic_version_conflict", "topic_remove_unmatched"})
    EXPECT_TRUE(needs_resubmit(code)) << code;
  // This code gets an extra clause in its message but keeps the job, so it must stay out of the
  // resubmit list.
  EXPECT_FALSE(needs_resubmit("match_doc_too_long"));
  EXPECT_FALSE(needs_resubmit(""));
}

}  // namespace
}  // namespace varo_desktop::cli
