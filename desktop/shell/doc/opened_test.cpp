#include "desktop/shell/doc/opened.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::doc {
namespace {

using State = OpenedPending::State;

TEST(OpenedRecord, EachOpeningIsSentOnceByWhicheverComesFirst) {
  OpenedPending p;
  uint64_t count = 0;
  // Opened, then its bibliographic load completes: the after-load work takes it.
  auto a = opened_open(p, count, "/lib/docs/a/a.md", "/lib");
  EXPECT_EQ(a.open, 1u);
  EXPECT_FALSE(a.send);
  auto taken = opened_take_for(p, a.open);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, (OpenedRecord{"/lib/docs/a/a.md", "/lib", 1}));
  EXPECT_EQ(p.state, State::Taken);
  EXPECT_FALSE(opened_take_for(p, a.open));  // never twice
  // Taken records are not sent again by the next opening.
  auto b = opened_open(p, count, "/lib/docs/b/b.md", "/lib");
  EXPECT_FALSE(b.send);
  // Another opening before b's load completes: b goes at once, before c's
  // record is made; b's late completion sends nothing.
  auto c = opened_open(p, count, "/lib/docs/c/c.md", "/lib");
  ASSERT_TRUE(c.send);
  EXPECT_EQ(*c.send, (OpenedRecord{"/lib/docs/b/b.md", "/lib", 2}));
  EXPECT_FALSE(opened_take_for(p, b.open));
  EXPECT_EQ(p.state, State::Held);
  EXPECT_EQ(p.record.open, 3u);
  EXPECT_TRUE(opened_take_for(p, c.open));
}

TEST(OpenedRecord, NoRecordWithoutABodyOrALibrary) {
  struct Case {
    std::optional<std::string> body, library;
  } cases[] = {{std::nullopt, "/lib"}, {"/lib/docs/a/a.md", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    OpenedPending p;
    uint64_t count = 4;
    opened_open(p, count, "/lib/docs/x/x.md", "/lib");
    // The previous record still goes; nothing is made for this opening.
    auto step = opened_open(p, count, c.body, c.library);
    EXPECT_EQ(step.open, 6u);
    ASSERT_TRUE(step.send);
    EXPECT_EQ(step.send->open, 5u);
    EXPECT_EQ(p.state, State::Absent);
    EXPECT_FALSE(opened_take_for(p, step.open));
    EXPECT_FALSE(opened_open(p, count, "/lib/docs/y/y.md", "/lib").send);
  }
}

}  // namespace
}  // namespace varo_desktop::shell::doc
