/*
 * Tests the list pick from the JSON answer up to the drawn slot, mostly on plain State values with
 * fixed times and hand-made outcomes, so no process or real clock is involved. The last test
 * instead runs the varo program against a local HTTP stub. Within a test the steps build on each
 * other: runs started early are answered later, and the order of the starts decides which one
 * counts as newest.
 */
#include "desktop/shell/list_pick/list_pick.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/shell/test_library.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace varo_desktop::shell::list_pick {
namespace {

using nlohmann::json;
// An arbitrary fixed start; tests add to it or subtract from it instead of waiting.
const Clock::time_point kT0{std::chrono::seconds(100)};

// Returns an empty page when the answer was refused, so the caller's checks fail one by one
// instead of std::get throwing.
ListPage page_of(const std::string& answer) {
  auto o = list_page_read(answer, "https://l.example/list");
  EXPECT_TRUE(std::holds_alternative<ListPage>(o)) << answer;
  return std::holds_alternative<ListPage>(o) ? std::get<ListPage>(o) : ListPage{};
}

TEST(ListPick, ReadsTheListAnswer) {
  // Of the five entries two survive: the others have no url, are no object, or carry a number as
  // url. The title comes back without its surrounding spaces.
  auto p = page_of(R"({"type":"expand","title":"  秋天读的书 ","total":3,"skipped_other":1,"truncated":true,
      "stopped":{"page":2},"entries":[{"url":"https://a","title":"河流","in_library":true},
      {"url":"https://b"},{"title":"no url"},5,{"url":7}]})");
  EXPECT_EQ(p.link, "https://l.example/list");
  EXPECT_EQ(p.title, "秋天读的书");
  EXPECT_EQ(p.total, 3u);
  EXPECT_EQ(p.skipped_other, 1u);
  EXPECT_TRUE(p.truncated);
  EXPECT_EQ(p.stopped_page, 2u);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_TRUE(p.entries[0].in_library);
  EXPECT_EQ(p.entries[1].title, "");
  EXPECT_FALSE(p.entries[1].in_library);

  // Fields of the wrong kind count as absent and do not fail the page: a blank title, a negative
  // total, a count given as text, and a `stopped` without a page number.
  auto odd =
      page_of(R"({"type":"expand","title":"   ","total":-1,"skipped_other":"2","stopped":{},"entries":[]})");
  EXPECT_FALSE(odd.title);
  EXPECT_FALSE(odd.total);
  EXPECT_EQ(odd.skipped_other, 0u);
  EXPECT_FALSE(odd.stopped_page);
  EXPECT_TRUE(odd.entries.empty());
  EXPECT_FALSE(page_of(R"({"type":"expand","total":2.5,"entries":[]})").total);

  struct Case {
    const char* answer;
    // Covers both messages: a wrong type, a missing type and a non-object give the first; missing
    // entries and entries that are an object give the second.
    const char* text;
  } bad[] = {{R"({"type":"result","entries":[]})", "不是列表结果"},
             {R"({"entries":[]})", "不是列表结果"},
             {R"([1])", "不是列表结果"},
             {R"({"type":"expand"})", "没有 entries"},
             {R"({"type":"expand","entries":{}})", "没有 entries"}};
  for (const auto& c : bad) {
    auto o = list_page_read(c.answer, "x");
    ASSERT_TRUE(std::holds_alternative<cli::RunError>(o)) << c.answer;
    EXPECT_EQ(std::get<cli::RunError>(o).kind, cli::RunError::Kind::Shape);
    EXPECT_EQ(std::get<cli::RunError>(o).text, c.text);
  }
  EXPECT_EQ(list_pick_args("https://l"), (std::vector<std::string>{"https://l", "--list-only", "--json"}));
}

TEST(ListPick, OnlyTheNewestListingFillsTheListOrTheHint) {
  State s;
  auto a = list_pick_start(s, "https://a", kT0);
  ASSERT_TRUE(a);
  EXPECT_FALSE(list_pick_start(s, "https://a", kT0)) << "that link is being listed already";
  auto b = list_pick_start(s, "https://b", kT0);
  ASSERT_TRUE(b);
  EXPECT_EQ(s.runs.size(), 2u);

  ListPage pa;
  pa.entries = {{"https://a/1", "一", false}};
  // Run b has already started, so a's page is dropped although its box text still matches.
  auto late = list_pick_apply(s, a->generation, pa, std::string("https://a"), std::string("https://a"));
  EXPECT_TRUE(late.found);
  EXPECT_FALSE(late.link_box) << "an older list is dropped, the box keeps its text";
  EXPECT_FALSE(s.page);
  // The returned Run and the one kept in the state share a token, so the cancel made while
  // applying is visible through this copy.
  EXPECT_TRUE(a->token->state == cli::CancelToken::Cancel) << "the run's token is released as cancelled";

  ListPage pb;
  pb.entries = {{"https://b/1", "一", false}, {"https://b/2", "二", true}};
  // The spaces around the box text are trimmed before the comparison, so the box may still be
  // emptied.
  auto shown = list_pick_apply(s, b->generation, pb, std::string("https://b"), std::string(" https://b "));
  EXPECT_TRUE(shown.link_box);
  ASSERT_TRUE(s.page);
  EXPECT_EQ(s.checked, (std::vector<bool>{true, false})) << "entries in the library start unticked";
  EXPECT_TRUE(s.runs.empty());
  // The first answer erased the run, so a second one with the same generation finds nothing.
  EXPECT_FALSE(list_pick_apply(s, b->generation, pb, std::nullopt, std::nullopt).found) << "answered once";

  // The user edited the box meanwhile: it keeps the edited text.
  auto c = list_pick_start(s, "https://c", kT0);
  EXPECT_FALSE(s.page) << "a new listing drops the shown list";
  EXPECT_FALSE(
      list_pick_apply(s, c->generation, ListPage{}, std::string("https://c"), std::string("https://c2"))
          .link_box);

  // Not a list, even for an older run: the link is queued.
  auto d = list_pick_start(s, "https://d", kT0);
  // Starting e makes d an older run. Run e is left unanswered here and serves as the older run in
  // the failure case below.
  auto e = list_pick_start(s, "https://e", kT0);
  // Without a submitted text there is nothing to compare the box with, so link_box stays false
  // while the link is still queued.
  auto queued = list_pick_apply(s, d->generation, NotAList{}, std::nullopt, std::nullopt);
  EXPECT_TRUE(queued.to_queue);
  EXPECT_FALSE(queued.link_box) << "a hand-over from the web-clip service never touches the box";

  // Failures: an older one only logs; the newest sets the hint; a cancel shows nothing.
  auto f = list_pick_start(s, "https://f", kT0);
  // Run f is the newest by now, so this timeout of e gives a log line but leaves the hint alone.
  auto old = list_pick_apply(s, e->generation, cli::RunError::timed_out(std::chrono::seconds(120)),
                             std::nullopt, std::nullopt);
  EXPECT_TRUE(old.log && old.log->rfind("列表没读到：", 0) == 0);
  EXPECT_FALSE(s.hint);
  // The box text matches here, so link_box is false because of the failure itself and not because
  // of an edit.
  auto failed = list_pick_apply(s, f->generation, cli::RunError::exit(1, std::string("blocked"), ""),
                                std::string("https://f"), std::string("https://f"));
  EXPECT_FALSE(failed.link_box) << "after a failure the box keeps the text";
  EXPECT_TRUE(s.hint);
  auto g = list_pick_start(s, "https://g", kT0);
  EXPECT_FALSE(s.hint) << "a new listing clears the hint";
  // Run g is the newest, which shows that the missing hint comes from the Cancelled kind and not
  // from the run's age.
  auto cancelled = list_pick_apply(s, g->generation, cli::RunError::simple(cli::RunError::Kind::Cancelled),
                                   std::nullopt, std::nullopt);
  EXPECT_FALSE(cancelled.log);
  EXPECT_FALSE(s.hint);
}

// What a switch to another library hands on: the list shown, else the
// newest listing still running.
TEST(ListPick, TheSourceHandedOnAfterASwitch) {
  State s;
  EXPECT_FALSE(list_pick_source(s));
  auto a = list_pick_start(s, "https://a", kT0);
  list_pick_start(s, "https://b", kT0);
  // No page is set yet, so the source comes from the last run in the list.
  EXPECT_EQ(list_pick_source(s), "https://b") << "the newest listing";
  ListPage pb;
  pb.link = "https://b";
  pb.entries = {{"https://b/1", "一", false}};
  // Applies the answer to b, the last run. Run a is still going, so the next check shows that the
  // page is preferred over a running listing.
  list_pick_apply(s, s.runs.back().generation, pb, std::nullopt, std::nullopt);
  ASSERT_TRUE(s.page);
  EXPECT_EQ(list_pick_source(s), "https://b") << "the list shown";
  // Ends run a as well as dropping the page; if that run stayed, its link would be the source.
  list_pick_dismiss(s);
  EXPECT_FALSE(list_pick_source(s));
  (void)a;
}

TEST(ListPick, TheListSlotAndItsActions) {
  State s;
  auto r = list_pick_start(s, "https://l", kT0);
  // The limit is inclusive: 299 ms draws nothing, 300 ms draws the reading state.
  EXPECT_TRUE(list_slot_view(s, kT0 + std::chrono::milliseconds(299)).is_null())
      << "quick readings never flicker";
  EXPECT_EQ(list_slot_view(s, kT0 + std::chrono::milliseconds(300))["kind"], "reading");
  EXPECT_TRUE(list_slot_view(s, kT0 - std::chrono::seconds(1)).is_null())
      << "a start in the future counts as 0";

  ListPage p;
  p.title = "秋天读的书";
  p.skipped_other = 2;
  p.truncated = true;
  p.stopped_page = 3;
  // Entries 0 to 2 are in the library, so 9 of the 12 start ticked. The empty titles make each row
  // fall back to its url.
  for (int i = 0; i < 12; ++i) p.entries.push_back({"https://l/" + std::to_string(i), "", i < 3});
  list_pick_apply(s, r->generation, p, std::nullopt, std::nullopt);
  auto v = list_slot_view(s, kT0);
  EXPECT_EQ(v["kind"], "card");
  EXPECT_EQ(v["title"], "《秋天读的书》");
  EXPECT_EQ(v["summary"],
            "读出 12 条，其中 3 条已在库里。另有 2 条这里导不了，跳过。列表后面还有，这次只读了前面这些。"
            "读到第 3 页时被网站拦下，停在这里，稍后可以再试。");
  EXPECT_EQ(v["import_label"], "导入 9 条");
  EXPECT_EQ(v["entries"][0]["title"], "https://l/0") << "an entry without a title shows its link";

  EXPECT_FALSE(list_pick_toggle(s, 0)) << "an entry in the library keeps its tick";
  // Valid indexes end at 11, so 12 is refused.
  EXPECT_FALSE(list_pick_toggle(s, 12));
  // Unticks the nine importable entries, which brings the label to 0 and disables the import.
  for (size_t i = 3; i < 12; ++i) EXPECT_TRUE(list_pick_toggle(s, i));
  v = list_slot_view(s, kT0);
  EXPECT_EQ(v["import_label"], "导入 0 条");
  EXPECT_FALSE(v["import_enabled"]);
  list_pick_toggle(s, 5);
  s.checked[1] = true;  // ticked although held: counted, never imported
  EXPECT_EQ(list_slot_view(s, kT0)["import_label"], "导入 2 条");
  // Entries 1 and 5 are ticked, but 1 is in the library, so only 5 is handed over. Taking also
  // clears the page, and the slot draws nothing afterwards.
  auto taken = list_pick_take(s);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].url, "https://l/5");
  EXPECT_FALSE(s.page);
  EXPECT_TRUE(list_slot_view(s, kT0).is_null());

  ListPage plain;
  // Five default entries, none in the library and with no page title, skipped count or stop, so
  // the summary is just its first sentence.
  plain.entries.resize(5);
  auto q = list_pick_start(s, "https://m", kT0);
  auto running = list_pick_start(s, "https://n", kT0);
  // Answers the newer run while q is still going. Drawn at kT0, q has run for 0 ms, so the card is
  // shown and not the reading state.
  list_pick_apply(s, running->generation, plain, std::nullopt, std::nullopt);
  EXPECT_EQ(list_slot_view(s, kT0)["title"], "这个列表");
  EXPECT_EQ(list_slot_view(s, kT0)["summary"], "读出 5 条。");
  list_pick_dismiss(s);
  EXPECT_FALSE(s.page);
  EXPECT_TRUE(s.runs.empty());
  // q was never answered, so its token can only have been cancelled by the dismissal.
  EXPECT_TRUE(q->token->state == cli::CancelToken::Cancel) << "dismissing ends the readings too";
}

// A reading list served on loopback, listed by the real program.
TEST(ListPick, TheRealProgramListsAPage) {
  using varo::testing::StubResponse;
  auto html = [](std::string body, int status = 200) {
    return StubResponse{status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
  };
  // The list path gets a page with two items, one linking to a path on the stub itself and one to
  // another host. Any other path gets an article without a list.
  varo::testing::HttpStub stub{[&](const varo::testing::StubRequest& r) {
    if (r.target == "/doulist/7/")
      return html(
          "<html><body><h1>秋天读的书</h1>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"/subject/101/\">河流 笔记</a></div></div></div>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"https://movie.example/subject/5/\">一部电影</a></div></div></div>"
          "</body></html>");
    return html("<html><body><article><h1>一篇</h1><p>只是一篇文章，没有列表。</p></article></body></html>");
  }};
  auto env = varo::testing::signed_in_env();
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  varo::testing::url_notice_accept(env);
  env.env["VARO_LIST_SITE_BASE_URL"] = stub.base_url();
  // The extra settings are put into `env` before this point, because its map is handed over here.
  varo_desktop::testing::ScopedEnv scoped(env.env);
  auto program = varo::testing::varo_program();

  // Naming the program makes list_pick_job run that one instead of the located varo.
  auto listed = list_pick_job(stub.base_url() + "/doulist/7/", cli::new_token(), program);
  ASSERT_TRUE(std::holds_alternative<ListPage>(listed))
      << (std::holds_alternative<cli::RunError>(listed)
              ? cli::run_error_detail(std::get<cli::RunError>(listed))
              : "not a list");
  const auto& p = std::get<ListPage>(listed);
  // Only the item on the stub's own host becomes an entry; the one on the other host shows up in
  // skipped_other.
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(p.entries[0].title, "河流 笔记");
  EXPECT_EQ(p.skipped_other, 1u);
  EXPECT_EQ(p.title, "秋天读的书");

  // The article page loads normally but holds no list, so the program's error must come back as
  // NotAList and not as a RunError.
  auto article = list_pick_job(stub.base_url() + "/posts/1", cli::new_token(), program);
  EXPECT_TRUE(std::holds_alternative<NotAList>(article))
      << (std::holds_alternative<cli::RunError>(article)
              ? cli::run_error_detail(std::get<cli::RunError>(article))
              : "a list");
}

}  // namespace
}  // namespace varo_desktop::shell::list_pick
