// A journal read back by a later run of the same work.
#include <gtest/gtest.h>

#include "core/ai/job_context.h"
#include "core/ai/journal.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

// Round trip of one answered and one pending call, which between them set every mark and leave the
// notice both present and absent.
TEST(AiJournalResume, ABookReadsBackAsWritten) {
  JournalBook b;
  b.key = "varo.ai-calls";
  b.job = "j1";
  b.created_at = 5;
  b.updated_at = 9;
  JournalCall settled;
  settled.seq = 2;
  settled.results[0] = {"答案「一」\n", 10, 20, 3, true, false, 7, false, std::string("提示")};
  settled.results[3] = {"二", 1, 2, 0, false, true, 0, true, std::nullopt};
  JournalCall pending;
  pending.sent_at_ms = 1234;
  pending.unresolved = true;
  pending.paid_resend_used = true;
  pending.seq = 1;
  b.calls["aa"] = settled;
  b.calls["bb"] = pending;
  auto back = journal_book_parse(journal_book_json(b));
  ASSERT_TRUE(back);
  // Comparing the texts covers every written field at once; the two checks after it look at parsed
  // values directly.
  EXPECT_EQ(journal_book_json(*back), journal_book_json(b));
  EXPECT_EQ(back->calls["aa"].results[0], settled.results[0]);
  EXPECT_EQ(back->calls["bb"].sent_at_ms, 1234u);
  // Each text fails at a different point: unparsable, not an object, another key, calls not an
  // object, and a slot name "x" that is no number.
  for (const char* bad :
       {"", "[]", "{\"key\":\"other\",\"calls\":{}}", "{\"key\":\"varo.ai-calls\",\"calls\":[]}",
        "{\"key\":\"varo.ai-calls\",\"calls\":{\"k\":{\"results\":{\"x\":{}}}}}"})
    EXPECT_FALSE(journal_book_parse(bad)) << bad;
}

// The journal is placed on disk by hand, under the file name that resume derives from "sig".
TEST(AiJournalResume, ALaterRunFindsTheAnswersAlreadyPaidFor) {
  platform::TempDir dir;
  platform::FakeClock clock;
  JournalBook b;
  b.key = "varo.ai-calls";
  b.job = "j-old";
  b.created_at = 42;
  b.calls["k1"].results[0] = {"早先的答案", 1, 1, 0, true, false, 5, false, std::nullopt};
  platform::write_replace(dir.path() / "ai-calls-sig.json", journal_book_json(b));

  auto ctx = ai_job_context_resume(dir.path(), "sig", "j-new", 2, clock);
  JournalLookup found = journal_lookup(ctx->journal(), "k1", 0);
  ASSERT_TRUE(found.answer);
  EXPECT_EQ(found.answer->text, "早先的答案");
  // The book takes the new run's job id but keeps its first creation time, so the old file was
  // continued and not replaced by a fresh book.
  EXPECT_EQ(ctx->journal().book().job, "j-new");
  EXPECT_EQ(ctx->journal().book().created_at, 42u);

  // An unreadable journal starts over rather than failing the run.
  platform::write_replace(dir.path() / "ai-calls-broken.json", "{not json");
  // The parser returns none for this text, and resuming must then give an empty book instead of
  // throwing.
  auto fresh = ai_job_context_resume(dir.path(), "broken", "j2", 2, clock);
  EXPECT_TRUE(fresh->journal().book().calls.empty());
  // No journal yet: a fresh one.
  EXPECT_TRUE(ai_job_context_resume(dir.path(), "none", "j3", 2, clock)->journal().book().calls.empty());
}

}  // namespace
}  // namespace varo
