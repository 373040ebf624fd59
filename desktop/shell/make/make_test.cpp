/*
 * Drives the make flow by hand: plain records, contexts and JSON event lines go into its
 * functions, and the returned codes, texts and argument lists, or the changed flow, are compared
 * with literals. No process is started, so what `varo` would print is written inline and fed to
 * the readers. The run tests follow the order the flow demands, begin, estimated, start, settled,
 * passing on the counter each step returned, because an answer with another counter is dropped.
 * The dialog tests do the same with listing tokens. Each test builds its own flow; only the
 * constant full capability list is shared.
 */
#include "desktop/shell/make/make.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::make {
namespace {

// A list that has finished loading and is not being checked. An empty `names` therefore means
// "loaded, but offers nothing", which differs from a default Capabilities, where `loaded` is
// false: the first lets cards through, the second blocks them with code 2.
Capabilities caps(std::vector<std::string> names) { return {true, false, std::move(names)}; }
// The switch, unfinished-order, tidy and leftover flags stay false; a test that needs one sets it
// on the result. `make` is kept as a bare pointer, so the record must outlive the context.
BlockContext ctx(std::optional<bool> local_only, Capabilities c, const MakeRecord* make = nullptr,
                 std::optional<BatchPhase> batch = std::nullopt) {
  BlockContext b;
  b.local_only = local_only;
  b.caps = std::move(c);
  b.make = make;
  b.batch = batch;
  return b;
}

// True for Cancel alone: a token asked to Stop, which lets the run finish its piece, does not
// count. The handle is dereferenced unchecked, so it must hold a token.
bool cancelled(const cli::CancelHandle& t) { return t->state == cli::CancelToken::Cancel; }
const Capabilities kAll = caps({"topic_direct", "topic_update_direct"});

// Puts a record straight into a state without going through the flow. Its counter is 0, its key
// empty and its cancel handle unset, so a test that looks at any of these fills it in first.
MakeRecord record(MakeKind kind, MakeState state) {
  MakeRecord r;
  r.kind = kind;
  r.state = state;
  return r;
}

TEST(MakeBlock, TheCodeFollowsTheSettingsTheCapabilitiesAndTheWorkInFlight) {
  // These records are declared ahead of the table because its rows hold pointers to them.
  MakeRecord stopped_left = record(MakeKind::Cards, MakeState::StoppedLeft);
  MakeRecord confirming = record(MakeKind::Cards, MakeState::Confirming);
  MakeRecord running = record(MakeKind::Topic, MakeState::Running);
  // One row is the whole input of the check plus the code expected from it; `name` is printed when
  // the row fails.
  struct Case {
    const char* name;
    std::optional<bool> local_only;
    Capabilities caps;
    const MakeRecord* make;
    std::optional<BatchPhase> batch;
    MakeKind kind;
    uint8_t code;
  };
  // The rows pin which reason wins when several could apply. With local-only on and the list not
  // loaded the code is 0, not 2, while unknown settings (nullopt) do not count as local-only. For
  // the same kind, a running make gives 4 and cards left in the cloud give 5, so the user is told
  // to fetch them and not to wait.
  const Case cases[] = {
      {"settings unknown, local-only would be set: capabilities decide", std::nullopt, kAll, nullptr,
       std::nullopt, MakeKind::UpdateTopic, kNoBlock},
      {"local-only before an unloaded list", true, {}, nullptr, std::nullopt, MakeKind::Cards, 0},
      {"cards need a loaded list", false, {}, nullptr, std::nullopt, MakeKind::Cards, 2},
      {"while checking", std::nullopt, {false, true, {}}, nullptr, std::nullopt, MakeKind::Cards, 1},
      {"cards need no capability name", false, caps({}), nullptr, std::nullopt, MakeKind::Cards, kNoBlock},
      {"make-topic needs topic_direct", false, caps({"topic_update_direct"}), nullptr, std::nullopt,
       MakeKind::Topic, 3},
      {"names match byte for byte", false, caps({"Topic_Update_Direct"}), nullptr, std::nullopt,
       MakeKind::UpdateTopic, 3},
      {"awaiting confirmation is not in flight", false, kAll, &confirming, std::nullopt, MakeKind::Cards,
       kNoBlock},
      {"cards left in the cloud", false, kAll, &stopped_left, std::nullopt, MakeKind::Cards, 5},
      {"another make running", false, kAll, &running, std::nullopt, MakeKind::UpdateTopic, 4},
      {"a confirming batch blocks", false, kAll, nullptr, BatchPhase::Confirming, MakeKind::Cards, 4},
      {"a done batch does not", false, kAll, nullptr, BatchPhase::Done, MakeKind::Cards, kNoBlock},
  };
  for (const auto& c : cases) {
    BlockContext b = ctx(c.local_only, c.caps, c.make, c.batch);
    // The in-flight flag is an argument of its own, not read from the context, so it has to be
    // worked out from the same make and batch the context holds.
    EXPECT_EQ(capability_state(b, c.kind, work_in_flight(c.make, c.batch)), c.code) << c.name;
  }
  EXPECT_EQ(block_text(0), "已设为仅本地处理，此项需云端。可在设置中关闭「仅本地处理」。");
  EXPECT_EQ(block_text(5), "上一项加工还有卡片没取回，先点「取回」");
  EXPECT_EQ(block_text(kNoBlock), "");
}

TEST(MakeBlock, ThePickBarAndTheTopicActionsTestInTheirOwnOrder) {
  BlockContext ok = ctx(false, kAll);
  PickedRow doc{"docs/a.md", 0, false, false};
  PickedRow converting{"docs/b.md", 0, true, false};
  PickedRow no_body{std::nullopt, 0, false, false};
  BlockContext tidy = ok;
  tidy.tidy = true;
  // Nothing is picked here either, so this also shows that the tidy is reported ahead of the empty
  // pick.
  EXPECT_EQ(pick_make_block(tidy, MakeKind::Cards, {}), "库正在整理，整理完再试。");
  EXPECT_EQ(pick_make_block(ok, MakeKind::Cards, {}), "先勾选素材");
  // One unfit row is enough to block the whole pick, even beside a good one.
  EXPECT_EQ(pick_make_block(ok, MakeKind::Cards, {doc, converting}), "有一份正在转换");
  EXPECT_EQ(pick_make_block(ok, MakeKind::Cards, {doc, no_body}), "有一份还没有正文");
  EXPECT_EQ(pick_make_block(ok, MakeKind::Cards, {doc}), std::nullopt);
  BlockContext local = ctx(true, {});
  // Three reasons hold at once: local-only, an unloaded list and an empty pick. The capability
  // code is reported first.
  EXPECT_EQ(pick_make_block(local, MakeKind::Cards, {}), block_text(0));

  // A switch running wins over local-only when clicked, but the tooltip
  // names the code first.
  BlockContext both = ctx(true, kAll);
  both.topic_switch = true;
  EXPECT_EQ(topic_checks(both), "正在换成新版，换完再来");
  EXPECT_EQ(topic_action_block_reason(both, std::nullopt), block_text(0));
  BlockContext unfinished = ok;
  unfinished.unfinished_order = true;
  EXPECT_EQ(topic_checks(unfinished), "正在读上次没做完的那一单，稍等再点");
  EXPECT_EQ(topic_checks(tidy), std::nullopt) << "a tidy is enforced by the disabled controls only";
  EXPECT_EQ(topic_action_block_reason(tidy, std::nullopt), "库正在整理，整理完再试。");
  EXPECT_EQ(topic_action_block_reason(ok, std::string("旧专题")), "这是另存的新版，先换成新版");

  // `both` is also local-only and switching, and the source has no path, yet the rule that a topic
  // keeps one source is named first: with a single source nothing else matters.
  EXPECT_EQ(source_remove_block(both, 1, "", std::nullopt), "专题至少要留一份素材");
  // With two sources left the count passes, and the empty document path becomes the reason; the
  // next line differs only in having a path.
  EXPECT_EQ(source_remove_block(ok, 2, "", std::nullopt), "更新 varo 之后才能移出这一份");
  EXPECT_EQ(source_remove_block(ok, 2, "docs/a.md", std::nullopt), std::nullopt);

  // An update counts as unfinished even before its run, here at Confirming. Running cards do not
  // hold back a switch, nor does an update that is Finished.
  MakeRecord update = record(MakeKind::UpdateTopic, MakeState::Confirming);
  MakeRecord cards = record(MakeKind::Cards, MakeState::Running);
  MakeRecord done = record(MakeKind::UpdateTopic, MakeState::Finished);
  EXPECT_EQ(topic_switch_block(&update), "更新专题还没做完，做完再换");
  EXPECT_EQ(topic_switch_block(&cards), std::nullopt);
  EXPECT_EQ(topic_switch_block(&done), std::nullopt);
}

TEST(MakeRuns, TheArgumentsAndTheEstimateAndResultLines) {
  MakeRecord r = record(MakeKind::UpdateTopic, MakeState::Confirming);
  r.target = MakeTarget{"topics/书", {"docs/a.md"}};
  r.materials = {{"docs/b.md", 0}};
  // The key is set before both builders are called, to show that the estimate leaves it out and
  // only the run carries it.
  r.key = "k-1";
  EXPECT_EQ(make_estimate_args(r), (std::vector<std::string>{"kb", "update-topic", "topics/书", "docs/b.md",
                                                             "--remove=docs/a.md", "--estimate", "--json"}));
  // Against the estimate, "-y" goes in front of the command, "--estimate" is dropped and the key
  // comes last. The additions stay plain paths, while each removal is an option of its own.
  EXPECT_EQ(make_run_args(r),
            (std::vector<std::string>{"-y", "kb", "update-topic", "topics/书", "docs/b.md",
                                      "--remove=docs/a.md", "--json", "--idempotency-key", "k-1"}));
  // The two materials differ in their kind byte, but only their paths reach the command line.
  EXPECT_EQ(kb_make_args(MakeKind::Cards, std::nullopt, {{"a.md", 0}, {"b.md", 1}}),
            (std::vector<std::string>{"kb", "make-cards", "a.md", "b.md"}));
  // The synthesis: "-y" and the engine only for the run; the theme one argument.
  struct Synth {
    // The expected arguments are written out in full, since their order matters: everything after
    // "--" is a document.
    SynthMode mode;
    std::vector<std::string> docs, args;
  } synth[] = {
      {SynthMode::Estimate,
       {"cards/a.md"},
       {"kb", "synthesize", "--theme=量子 计算", "--estimate", "--json", "--", "cards/a.md"}},
      {SynthMode::Cloud,
       {"cards/a.md", "-b.md"},
       {"-y", "kb", "synthesize", "--theme=量子 计算", "--engine", "cloud", "--json", "--", "cards/a.md",
        "-b.md"}},
      {SynthMode::Local,
       {},
       {"-y", "kb", "synthesize", "--theme=量子 计算", "--engine", "local", "--json", "--"}},
  };
  // The "--" is what lets "-b.md" pass as a path and not as an option; it is there even when no
  // document follows, as in the local row. The theme keeps its space because it is one element of
  // the list.
  for (const auto& c : synth) EXPECT_EQ(kb_synthesize_args(c.docs, "量子 计算", c.mode), c.args);

  // Of the seven entries under "removing", those whose title is a string are kept: "A", "", "C"
  // and the second "A". The number 3, the entry without a title and the one titled 4 are passed
  // over. An empty title stays and duplicates are not merged, so the list has four items in the
  // order given.
  auto e = estimate_events_read({"not json",
                                 R"({"type":"estimate","text":"预计 1.20 点","removing":)"
                                 R"([{"title":"A"},3,{"id":"x"},{"title":4},{"title":""},{"title":"C"},)"
                                 R"({"title":"A"}]})"});
  EXPECT_EQ(e.text, "预计 1.20 点");
  EXPECT_EQ(e.removing, (std::vector<std::string>{"A", "", "C", "A"}));
  for (const char* removing : {"null", R"({"title":"A"})", R"("A")"})
    EXPECT_TRUE(
        estimate_events_read({std::string(R"({"type":"estimate","text":"t","removing":)") + removing + "}"})
            .removing.empty())
        << removing;
  EXPECT_FALSE(e.error);
  // An error event fills `error` with its own message.
  EXPECT_EQ(estimate_events_read({R"({"type":"error","message":"没登录"})"}).error, "没登录");

  // `cards` is filled for a stopped run only; a finished one tells its count in the message and
  // leaves the field at 0.
  struct Case {
    MakeKind make;
    const char* line;
    MakeResult::Kind kind;
    std::string message;
    uint64_t cards;
  };
  // How a stopped run is counted depends on the kind. The update counts its "cards" array, two
  // here. Make-cards adds the skipped to the written, so one written and two skipped give 3. A
  // "failed" flag beside "cancelled" still reads as Stopped. Paths are shown by their last
  // component: "/回收站/书" becomes 「书」. With no result event at all the kind stays Other.
  const Case cases[] = {
      {MakeKind::UpdateTopic, R"({"type":"result","cancelled":true,"cards":[{"path":"a"},{"path":"b"}]})",
       MakeResult::Kind::Stopped, "", 2},
      {MakeKind::Cards, R"({"type":"result","cancelled":true,"written":[{"path":"a"}],"skipped":2})",
       MakeResult::Kind::Stopped, "", 3},
      {MakeKind::Cards, R"({"type":"result","cancelled":true,"failed":true,"written":[],"skipped":1})",
       MakeResult::Kind::Stopped, "", 1},
      {MakeKind::UpdateTopic, R"({"type":"result","outcome":"already","path":"t"})",
       MakeResult::Kind::Message, "这一版已在库里", 0},
      {MakeKind::UpdateTopic,
       R"({"type":"result","outcome":"replaced","path":"t","trashed_as":"/回收站/书"})",
       MakeResult::Kind::Message, "专题已按现在的素材更新，更新前那一版在回收站里，叫「书」", 0},
      {MakeKind::UpdateTopic, R"({"type":"result","outcome":"local","path":"t"})", MakeResult::Kind::Message,
       "只改了专题记下的素材，内容都还在专题里，没有扣点数", 0},
      {MakeKind::Cards, R"({"type":"result","written":[{"path":"a"},{"path":"b"}],"skipped":0})",
       MakeResult::Kind::Message, "已写进库里 2 张卡片", 0},
      {MakeKind::Cards, R"({"type":"result","written":[{"path":"a"}],"changed_docs":["/l/docs/甲.md"]})",
       MakeResult::Kind::Message,
       "已写进库里 1 张卡片。「甲.md」在提交之后改过或挪走了，做好的卡片照样放进了库里", 0},
      {MakeKind::Topic, R"({"type":"result","path":"/l/topics/书","cards":[]})", MakeResult::Kind::Message,
       "专题已做好", 0},
      {MakeKind::UpdateTopic, R"({"type":"progress"})", MakeResult::Kind::Other, "", 0},
  };
  // The message names the new version by its last component, but `new_version` keeps the whole
  // path.
  auto beside = make_result_read(
      MakeKind::UpdateTopic,
      {R"({"type":"result","outcome":"saved","path":"/l/topics/书-2","new_version_of":"/l/topics/书"})"});
  EXPECT_EQ(beside.message, "新版另存成了「书-2」，原专题没动（本机这份专题改过）。看过后点「换成新版」");
  EXPECT_EQ(beside.new_version, "/l/topics/书-2");
  // A replaced topic has a path in its result too; that alone must not be taken for a new version.
  EXPECT_FALSE(
      make_result_read(MakeKind::UpdateTopic, {R"({"type":"result","outcome":"replaced","path":"t"})"})
          .new_version);
  // make-cards names its cards as written, also when stopped on the way.
  auto stopped = make_result_read(
      MakeKind::Cards, {R"({"type":"result","cancelled":true,"written":[{"path":"a"}],"skipped":0})"});
  EXPECT_EQ(stopped.kind, MakeResult::Kind::Stopped);
  EXPECT_EQ(stopped.cards, 1u);
  EXPECT_EQ(make_result_read(MakeKind::Cards, {R"({"type":"result","written":[{"path":"a"},{"path":"b"}]})"})
                .message,
            "已写进库里 2 张卡片");
  // A skipped count above zero adds the bracketed part, even when nothing was written; with 0 or
  // no count the sentence ends after the cards.
  EXPECT_EQ(make_result_read(MakeKind::Cards, {R"({"type":"result","written":[],"skipped":3})"}).message,
            "已写进库里 0 张卡片（3 张库里已有，没动）");
  for (const auto& c : cases) {
    auto got = make_result_read(c.make, {c.line});
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.message, c.message) << c.line;
    EXPECT_EQ(got.cards, c.cards) << c.line;
  }
  // A result without what its kind must tell is no result: the run failed.
  for (auto [make, line] : {std::pair{MakeKind::Cards, R"({"type":"result","cancelled":true})"},
                            {MakeKind::Cards, R"({"type":"result","job_id":"j"})"},
                            {MakeKind::UpdateTopic, R"({"type":"result","outcome":"odd"})"}}) {
    // The three lines are a stopped make-cards without "written", a finished one without it, and
    // an update with an outcome that is not known. The message must not be empty, since it is what
    // tells the user why the run failed.
    auto got = make_result_read(make, {line});
    EXPECT_EQ(got.kind, MakeResult::Kind::Unreadable) << line;
    EXPECT_FALSE(got.message.empty()) << line;
  }
}

TEST(MakeFlowRecord, EstimateConfirmRunAndTheSupersededAnswers) {
  MakeFlow f;
  BlockContext c = ctx(false, kAll);
  // The refusals come first, on an empty flow, so that the check after them can show that none
  // left a record behind.
  EXPECT_FALSE(make_begin(f, c, MakeKind::UpdateTopic, {}, std::nullopt, 0)) << "an update needs its topic";
  EXPECT_FALSE(make_begin(f, c, MakeKind::Cards, {}, std::nullopt, 1)) << "cards need materials";
  BlockContext no_caps = ctx(false, {});
  EXPECT_FALSE(make_begin(f, no_caps, MakeKind::Cards, {{"a.md", 0}}, std::nullopt, 1));
  EXPECT_FALSE(f.make);

  // An update may begin with neither materials nor removals: the topic alone is enough, which is
  // how a topic is simply made again.
  auto first = make_begin(f, c, MakeKind::UpdateTopic, {}, MakeTarget{"topics/t", {}}, 0);
  ASSERT_TRUE(first);
  // A copy of the handle, so that the estimate's token can still be read after the record is gone.
  auto old_token = f.make->cancel;
  // The context now points at the record inside the flow, so the checks below see the estimate in
  // progress. The pointer holds only while that record stays in place.
  c.make = &*f.make;
  EXPECT_FALSE(make_begin(f, c, MakeKind::Cards, {{"a.md", 0}}, std::nullopt, 1)) << "one estimate at a time";
  EXPECT_FALSE(make_start(f, "k")) << "nothing to confirm yet";
  // Any counter other than the one handed out counts as superseded, so a later number is dropped
  // just like an earlier one.
  make_estimated(f, *first + 7, {R"({"type":"estimate","text":"别的"})"}, std::nullopt, true);
  EXPECT_EQ(f.make->state, MakeState::Estimating) << "a superseded answer is dropped";
  make_estimated(f, *first, {R"({"type":"estimate","text":"预计 0.50 点"})"}, std::nullopt, true);
  ASSERT_EQ(f.make->state, MakeState::Confirming);
  EXPECT_EQ(f.make->estimate, "预计 0.50 点");

  // The start hands out a counter of its own, so the estimate's number is no longer valid for this
  // record.
  auto run = make_start(f, "key-1");
  ASSERT_TRUE(run);
  EXPECT_TRUE(f.make->run_started);
  EXPECT_FALSE(parked_request_take(f)) << "a running make stays";
  make_settled(f, *first, {}, std::nullopt, false);
  EXPECT_EQ(f.make->state, MakeState::Running) << "the estimate's counter cannot settle the run";
  make_settled(f, *run, {}, std::string("网络断了"), true);
  ASSERT_EQ(f.make->state, MakeState::Failed);
  // None here does not mean refused: no estimate has to be run, and the state shows that the retry
  // took effect. A caller that only looks at the return value cannot tell the two apart.
  EXPECT_FALSE(make_retry(f, c));
  EXPECT_EQ(f.make->state, MakeState::Confirming) << "a started run goes back to its confirmation";
  EXPECT_EQ(f.make->estimate, "预计 0.50 点");
  // A result that does not tell what the update did is a failure to retry.
  auto again = make_start(f, "key-1");
  ASSERT_TRUE(again);
  // The call passes no failure and says not retryable, yet the unreadable outcome ends as Failed
  // with `retryable` on and no result kept. The reader's verdict overrides the caller's flag.
  make_settled(f, *again, {R"({"type":"result","outcome":"odd"})"}, std::nullopt, false);
  ASSERT_EQ(f.make->state, MakeState::Failed) << (f.make->result ? f.make->result->message : "");
  EXPECT_FALSE(f.make->result);
  EXPECT_TRUE(f.make->retryable);
  EXPECT_FALSE(make_retry(f, c));

  // The retry has put the record back to Confirming, which is not running, so it may now be taken
  // off.
  EXPECT_TRUE(parked_request_take(f));
  EXPECT_FALSE(f.make);
  EXPECT_FALSE(cancelled(old_token)) << "the estimate had ended; only the taken record's token is cancelled";
}

TEST(MakeFlowRecord, AFailedEstimateRetriesWithANewEstimate) {
  MakeFlow f;
  BlockContext c = ctx(false, kAll);
  auto g = make_begin(f, c, MakeKind::Cards, {{"a.md", 0}}, std::nullopt, 1);
  make_estimated(f, *g, {}, std::string("没登录"), false);
  EXPECT_EQ(f.make->message, "没登录");
  c.make = &*f.make;
  // The refusal and the step back to a confirmation both return none; what rules the retry out
  // here is the flag the failed estimate was given.
  EXPECT_FALSE(make_retry(f, c)) << "not retryable";
  f.make->retryable = true;
  auto again = make_retry(f, c);
  ASSERT_TRUE(again);
  // The number must grow: a late answer to the first estimate then no longer matches and cannot
  // fill in the second.
  EXPECT_GT(*again, *g);
  EXPECT_EQ(f.make->state, MakeState::Estimating);
  // The retry works from the record's own materials, since the caller passes none.
  EXPECT_EQ(f.make->materials, (std::vector<DocRef>{{"a.md", 0}}));
}

TEST(TopicChoice, TheRemovalQuestionTurnsIntoTheUpdateOfTheOpenTopic) {
  MakeFlow f;
  // Local-only is on at first, so the first confirmation is refused; it is turned off below to let
  // the same question through.
  BlockContext c = ctx(true, kAll);
  std::optional<std::string> open = "/lib/topics/书";
  // The question is simply a field of the flow, so setting it is all it takes to open the dialog.
  f.removal = RemovalRequest{"/lib/topics/书", "docs/a.md", "量子"};
  EXPECT_EQ(topic_dialog_mode(f, true, open), DialogMode::Removal);
  auto v = topic_dialog_view(f, DialogMode::Removal, 0, true);
  EXPECT_EQ(v.title, "从专题里移出「量子」？");
  EXPECT_TRUE(v.ok.enabled) << "移出 is not greyed out by local-only";
  EXPECT_FALSE(topic_remove_confirm(f, c));
  // The refusal's reason is stored in the flow, where the dialog finds it, and is cleared once a
  // confirmation succeeds.
  EXPECT_EQ(f.notice, block_text(0));
  ASSERT_TRUE(f.removal) << "a blocked removal keeps its question";

  c.local_only = false;
  auto g = topic_remove_confirm(f, c);
  ASSERT_TRUE(g);
  EXPECT_FALSE(f.removal);
  EXPECT_FALSE(f.notice);
  EXPECT_EQ(f.make->target->removals, (std::vector<std::string>{"docs/a.md"}));
  EXPECT_EQ(topic_dialog_mode(f, true, std::string("/lib//topics/./书/")), DialogMode::Update)
      << "paths compare component by component";
  // The record still matches the open topic; it is the page that hides the dialog.
  EXPECT_EQ(topic_dialog_mode(f, false, open), DialogMode::None);
  EXPECT_EQ(topic_dialog_view(f, DialogMode::Update, 0, false).lines,
            (std::vector<std::string>{"正在估算点数…"}));

  make_estimated(f, *g, {R"({"type":"estimate","text":"整本重做","removing":[{"title":"量子"}]})"},
                 std::nullopt, true);
  // The body is built from the estimate: its text, then a heading and one line for each title
  // being removed.
  v = topic_dialog_view(f, DialogMode::Update, 0, false);
  EXPECT_EQ(v.lines, (std::vector<std::string>{"整本重做", "将从专题里移出：", "· 量子"}));
  EXPECT_TRUE(v.ok.enabled);
  // The same record is drawn again with local-only on. The setting is read at each drawing, so
  // turning it on after the estimate still disables the start button and gives the reason as its
  // tooltip.
  v = topic_dialog_view(f, DialogMode::Update, 0, true);
  EXPECT_FALSE(v.ok.enabled);
  EXPECT_EQ(v.ok.tooltip, block_text(0));

  make_start(f, "k");
  EXPECT_EQ(topic_dialog_mode(f, true, open), DialogMode::None) << "the dialog goes once the run starts";
}

TEST(TopicChoice, LeavingTheTopicDropsItsPreRunUpdateAndTheAddDialogFollowsTheMaterialsPage) {
  BlockContext c = ctx(false, kAll);
  std::optional<std::string> open = "/lib/topics/书";
  // The flags and `target` say where the Shell is going; the last two tell what must survive the
  // move.
  struct Case {
    const char* name;
    bool to_topic, to_materials;
    std::optional<std::string> target;
    bool update_stays, listing_stays;
  };
  // The two halves follow different rules. The update stays only when the target is the topic it
  // belongs to; the listing stays only on the way to the Materials page. No row keeps both.
  const Case cases[] = {
      {"the same topic", true, false, open, true, false},
      {"another topic", true, false, std::string("/lib/topics/别的"), false, false},
      {"the Materials page", false, true, std::nullopt, false, true},
      {"the Cards page", false, false, std::nullopt, false, false},
  };
  for (const auto& k : cases) {
    MakeFlow f;
    topic_remake(f, c, open);
    ASSERT_TRUE(f.make) << k.name;
    // Taken before the move, because the record that holds the token may be gone afterwards.
    auto token = f.make->cancel;
    // Both the update and the listing are open before the move, so each row checks that dropping
    // one does not depend on the other.
    topic_add_open(f);
    topic_dialog_navigate(f, k.to_topic, k.to_materials, k.target);
    EXPECT_EQ(f.make.has_value(), k.update_stays) << k.name;
    EXPECT_EQ(cancelled(token), !k.update_stays) << k.name << ": a dropped estimate is cancelled";
    EXPECT_EQ(f.listing.has_value(), k.listing_stays) << k.name;
  }
}

TEST(TopicChoice, TheAddDialogListsChoosesAndHandsTheAdditionToThePanel) {
  MakeFlow f;
  BlockContext c = ctx(false, kAll);
  // Each opening has its own token; the first one is kept to play a late answer after the dialog
  // was closed and opened again.
  uint64_t t1 = topic_add_open(f);
  auto v = topic_dialog_view(f, DialogMode::Add, 2, false);
  EXPECT_EQ(v.lines, (std::vector<std::string>{"把选中的 2 份加进哪个专题：", "正在列出专题…"}));
  EXPECT_FALSE(v.ok.enabled);
  topic_dialog_close(f, false, std::nullopt);
  uint64_t t2 = topic_add_open(f);
  topic_choices_settle(f, t1, std::vector<TopicChoiceRow>{{"old", "旧", 1}}, "");
  EXPECT_EQ(f.listing->state, Listing::State::Listing) << "a listing of the closed dialog is ignored";
  // An empty list is a valid answer, not a failure: the dialog says there is no topic to add to.
  topic_choices_settle(f, t2, std::vector<TopicChoiceRow>{}, "");
  EXPECT_EQ(topic_dialog_view(f, DialogMode::Add, 2, false).lines.back(), "库里还没有可以加进去的专题");
  // Opening again without closing starts a fresh listing, which needs the new token.
  t2 = topic_add_open(f);
  topic_choices_settle(f, t2, std::vector<TopicChoiceRow>{{"/t/a", "甲", 3}, {"/t/b", "乙", 1}}, "");
  EXPECT_FALSE(topic_add_confirm(f, c, {{"docs/x.md", 0}})) << "nothing chosen";
  topic_choose(f, 1);
  // Choosing the same row twice leaves it chosen; a second click does not clear it.
  topic_choose(f, 1);
  v = topic_dialog_view(f, DialogMode::Add, 2, false);
  EXPECT_EQ(v.choices,
            (std::vector<std::pair<std::string, bool>>{{"甲（3 章）", false}, {"乙（1 章）", true}}));
  EXPECT_TRUE(v.ok.enabled);
  EXPECT_FALSE(topic_dialog_view(f, DialogMode::Add, 2, true).ok.enabled);

  // The row has no path, so no material can be named. The listing and the choice survive the
  // refusal, and the next call succeeds without choosing again.
  EXPECT_FALSE(topic_add_confirm(f, c, {{std::nullopt, 0, false, false}}));
  EXPECT_EQ(f.notice, "选中的素材有变，关掉后重新勾选");
  auto g = topic_add_confirm(f, c, {{"docs/x.md", 0}});
  ASSERT_TRUE(g);
  EXPECT_FALSE(f.listing);
  // Placement 1 is what sends the addition to the list page's panel, and so keeps the update
  // dialog closed on the Topic page, although that very topic is open there.
  EXPECT_EQ(f.make->placement, 1);
  EXPECT_EQ(f.make->target->topic, "/t/b");
  EXPECT_EQ(topic_dialog_mode(f, true, std::string("/t/b")), DialogMode::None)
      << "an addition shows in the panel";

  MakeFlow failed;
  auto t = topic_add_open(failed);
  // An older notice is put in place to show that the listing's error takes over from it in the
  // dialog.
  failed.notice = "旧提示";
  topic_choices_settle(failed, t, std::nullopt, "列不出来");
  EXPECT_EQ(topic_dialog_view(failed, DialogMode::Add, 1, false).notice, "列不出来");
}

TEST(TopicChoice, ClosingDropsAPreRunUpdateButNotARemovalsMake) {
  BlockContext c = ctx(false, kAll);
  std::optional<std::string> open = "/lib/topics/书";
  MakeFlow f;
  topic_remake(f, c, open);
  topic_dialog_close(f, true, open);
  EXPECT_FALSE(f.make);
  MakeFlow q;
  // Question and update exist side by side here. The question is shown first, so closing applies
  // to it alone; without it, as in the flow above, closing drops the update.
  q.removal = RemovalRequest{*open, "d", "量子"};
  topic_remake(q, c, open);
  topic_dialog_close(q, true, open);
  EXPECT_FALSE(q.removal);
  EXPECT_TRUE(q.make) << "closing the question leaves the make alone";
  MakeFlow blocked;
  BlockContext switching = c;
  switching.topic_switch = true;
  auto r = topic_remake(blocked, switching, open);
  // The reason comes back in the return value, and no record is made.
  EXPECT_EQ(r.notice, "正在换成新版，换完再来");
  EXPECT_FALSE(blocked.make);
}

TEST(MakeFlowRecord, ACardJobCountsForItsDocumentsAndTheirSidecars) {
  MakeFlow f;
  EXPECT_EQ(card_job_for_doc(f, "docs/a.md", {}), nullptr);
  f.make = record(MakeKind::Cards, MakeState::Running);
  f.make->materials = {{"docs/a_en.md", 0}};
  // The flow does not work out sidecar names itself: without the list the document's own path is
  // compared alone, and that is not the file the make holds.
  EXPECT_EQ(card_job_for_doc(f, "docs/a.md", {}), nullptr);
  // The doubled slash still matches, and the pointer returned is to the flow's own record, not to
  // a copy.
  EXPECT_EQ(card_job_for_doc(f, "docs/a.md", {"docs/a_summary.md", "docs//a_en.md"}), &*f.make);
  EXPECT_EQ(card_job_for_doc(f, "docs/a_en.md", {}), &*f.make);
  f.make->kind = MakeKind::UpdateTopic;
  EXPECT_EQ(card_job_for_doc(f, "docs/a_en.md", {}), nullptr) << "only make-cards counts";
  // 255 equals neither page kind, so the button offers to start picking, just as it does while the
  // other page's kind is picked.
  EXPECT_EQ(pick_toggle_label(255, 0), "选择");
  EXPECT_EQ(pick_toggle_label(1, 0), "选择");
  EXPECT_EQ(pick_toggle_label(1, 1), "完成");
}

// Processing asks whether another job works on the document or one of
// its versions: an AI run, or a make of any kind until it is over.
TEST(MakeFlowRecord, ADocumentsFamilyIsBusyWhileAJobHoldsAnyOfIt) {
  const std::vector<std::string> sidecars{"docs/a_summary.md", "docs/a_en.md"};
  // `make` empty means the flow holds no record at all, and `material` is then unused; `ai` is the
  // path an AI run is working on.
  struct Case {
    const char* what;
    std::optional<MakeState> make;
    MakeKind kind;
    std::string material;
    std::optional<std::string> ai;
    bool busy;
  } cases[] = {
      {"nothing runs", std::nullopt, MakeKind::Cards, "", std::nullopt, false},
      {"a make holds a sidecar", MakeState::Running, MakeKind::Cards, "docs//a_en.md", std::nullopt, true},
      {"a topic make waits for 开始", MakeState::Confirming, MakeKind::Topic, "docs/a.md", std::nullopt,
       true},
      {"stopped with cards in the cloud", MakeState::StoppedLeft, MakeKind::Cards, "docs/a.md", std::nullopt,
       true},
      {"a make that is over", MakeState::Finished, MakeKind::Cards, "docs/a.md", std::nullopt, false},
      {"a failed make", MakeState::Failed, MakeKind::Cards, "docs/a.md", std::nullopt, false},
      {"a make of another document", MakeState::Running, MakeKind::Cards, "docs/b.md", std::nullopt, false},
      {"an AI run on a sidecar", std::nullopt, MakeKind::Cards, "", std::string("docs/a_summary.md"), true},
      {"an AI run elsewhere", std::nullopt, MakeKind::Cards, "", std::string("docs/b.md"), false},
  };
  for (const auto& c : cases) {
    MakeFlow f;
    if (c.make) {
      f.make = record(c.kind, *c.make);
      f.make->materials = {{c.material, 0}};
    }
    EXPECT_EQ(doc_family_busy(f, c.ai, "docs/a.md", sidecars), c.busy) << c.what;
  }
}

// 先不管 of a job stopped with cards in the cloud: only once it carries a
// notice, and its key is kept aside so that no later run reuses it.
TEST(MakeFlowRecord, SettingAsideAStoppedJobNeedsItsNoticeAndKeepsItsKey) {
  MakeFlow f;
  f.make = record(MakeKind::Cards, MakeState::StoppedLeft);
  f.make->key = "desk-7";
  // A record built by hand has no token, so one is put in; the copy shows afterwards that setting
  // the job aside cancels it.
  auto token = f.make->cancel = cli::new_token();
  EXPECT_FALSE(parked_request_take(f)) << "no notice: the job waits for 取回";
  EXPECT_TRUE(f.make);
  EXPECT_TRUE(f.to_fetch.empty());
  f.make->message = "网络断了";
  EXPECT_TRUE(parked_request_take(f));
  EXPECT_FALSE(f.make);
  // The key moves from the record to the list before the record goes; it is the only reference
  // left to the cards in the cloud.
  EXPECT_EQ(f.to_fetch, std::vector<std::string>{"desk-7"});
  EXPECT_TRUE(cancelled(token));
  // Without a key there is nothing to keep aside.
  f.make = record(MakeKind::Topic, MakeState::StoppedLeft);
  f.make->message = "网络断了";
  EXPECT_TRUE(parked_request_take(f));
  // Still the one key from before: an empty key is not added.
  EXPECT_EQ(f.to_fetch.size(), 1u);
}

// 停止 applies to the run the panel was drawn with, and gives the run its
// long grace so that it can report what it made.
TEST(MakeFlowRecord, StopAppliesToTheDrawnRunOnly) {
  // `asked` is the counter the panel was drawn with; each record below has counter 4, so 3 stands
  // for a panel drawn for an earlier run.
  struct Case {
    const char* name;
    MakeState state;
    bool token;
    uint64_t asked;
    bool stops;
  };
  const Case cases[] = {
      {"the drawn run", MakeState::Running, true, 4, true},
      {"an earlier run's panel", MakeState::Running, true, 3, false},
      {"not running", MakeState::Confirming, true, 4, false},
      {"already stopping", MakeState::Stopping, true, 4, false},
      {"no token", MakeState::Running, false, 4, false},
  };
  for (const auto& c : cases) {
    MakeFlow f;
    f.make = record(MakeKind::Cards, c.state);
    f.make->counter = 4;
    if (c.token) f.make->cancel = cli::new_token();
    EXPECT_EQ(make_stop(f, c.asked), c.stops) << c.name;
    if (c.stops) {
      EXPECT_EQ(f.make->state, MakeState::Stopping) << c.name;
      EXPECT_EQ(f.make->cancel->state.load(), cli::CancelToken::Stop) << c.name;
      EXPECT_EQ(f.make->cancel->grace_ms.load(), kMakeStopGraceMs) << c.name;
    } else {
      // A refused stop must leave no trace, neither in the record's state nor in its token, or a
      // stale panel could end a newer run.
      EXPECT_EQ(f.make->state, c.state) << c.name;
      if (c.token) {
        EXPECT_EQ(f.make->cancel->state.load(), cli::CancelToken::Running) << c.name;
      }
    }
  }
  // A token already abandoned keeps its state.
  MakeFlow f;
  f.make = record(MakeKind::Cards, MakeState::Running);
  f.make->cancel = cli::new_token();
  f.make->cancel->cancel();
  // The record's counter is still 0, so 0 names the drawn run. The stop is accepted, but Cancel
  // outranks Stop: the token must not go back to waiting for a run that was already given up.
  EXPECT_TRUE(make_stop(f, 0));
  EXPECT_EQ(f.make->cancel->state.load(), cli::CancelToken::Cancel);
}

}  // namespace
}  // namespace varo_desktop::shell::make
