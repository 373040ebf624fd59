/*
 * Runs the record readers on literal JSON, valid and broken, and compares both the records and the
 * failure texts. check_cases feeds each text to a reader through failure, which turns a ReadError
 * into its message. The texts cover the object form, with unknown keys ignored, and the array
 * form, where position decides. Because the wording is compared in full, a changed message, a
 * renamed record or a reordered member can break cases here even when valid objects still read the
 * same.
 */
#include "desktop/records/answers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace varo_desktop::records {
namespace {

// Returns the message of the ReadError that f throws, also of types derived from it such as
// LineTypeError, or an empty string when f returns. Other exceptions pass through, so an nlohmann
// one leaking out of a reader fails the test instead of looking like an expected message.
template <class F>
std::string failure(F f) {
  try {
    f();
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

// A reader given JSON text, its expected failure ("" when it reads).
struct Case {
  const char* json;
  const char* fails;
};
// Parses inside the lambda, and prints the JSON text with a mismatch to name the case. The reader
// is passed as a function, so one table serves one reader.
template <class F>
void check_cases(const std::vector<Case>& cases, F read) {
  for (const auto& c : cases) EXPECT_EQ(failure([&] { read(json::parse(c.json)); }), c.fails) << c.json;
}

// Two ways of reading stand side by side: the word functions take any text and let an unknown one
// fall to a catch-all, while the read functions on JSON throw when the shape is wrong.
TEST(WordMembers, CatchAllSetsAndRefundKeys) {
  EXPECT_EQ(index_state_word("building"), IndexState::Building);
  EXPECT_EQ(index_state_word("Building"), IndexState::Other);
  EXPECT_EQ(index_state_word(""), IndexState::Other);
  EXPECT_EQ(classify_kind_word("unsupported"), IntakeLane::Unsupported);
  EXPECT_EQ(classify_kind_word("pdf"), IntakeLane::Document);
  EXPECT_EQ(classify_kind_word(""), IntakeLane::Document);
  // The tag may also be the single key of an object, and its value must then be null; 1 is refused
  // and so is an object without a key.
  EXPECT_EQ(index_state_read(json::parse(R"({"stale":null})")), IndexState::Stale);
  EXPECT_EQ(failure([] { index_state_read(json::parse(R"({"stale":1})")); }),
            "invalid type: integer `1`, expected unit");
  EXPECT_EQ(failure([] { index_state_read(json::parse("{}")); }),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(failure([] { index_state_read(json::parse("3")); }),
            "invalid type: integer `3`, expected string or map");
  EXPECT_NE(failure([] { recent_how_read(json("")); }), "");
  // The result is the place of the key, with 3 for a word that is none of the three, case
  // included.
  EXPECT_EQ(refund_amount_key("pages"), 0);
  EXPECT_EQ(refund_amount_key("minutes"), 1);
  EXPECT_EQ(refund_amount_key("points"), 2);
  EXPECT_EQ(refund_amount_key("reason"), 3);
  EXPECT_EQ(refund_amount_key("Pages"), 3);
}

TEST(Classified, InputsAndScanCounts) {
  // Four shapes of scan in one answer: null, an object, an array and none at all; null and none
  // both give no scan. The unknown keys input and extra are passed over.
  auto c = classified_read(json::parse(
      R"({"inputs":[{"kind":"markdown","scan":null,"input":"a"},{"kind":"pdf","scan":{"pages":12,"ocr_pages":0}},
                    {"kind":"image","scan":[12,3]},{"kind":"unsupported"}],"extra":{"x":[1]}})"));
  ASSERT_EQ(c.inputs.size(), 4u);
  EXPECT_EQ(c.inputs[0].kind, IntakeLane::Markdown);
  EXPECT_FALSE(c.inputs[0].scan);
  EXPECT_EQ(c.inputs[1].kind, IntakeLane::Document);  // no PDF word of its own
  ASSERT_TRUE(c.inputs[1].scan);
  EXPECT_EQ(c.inputs[1].scan->pages, 12u);
  EXPECT_EQ(c.inputs[1].scan->ocr_pages, 0u);
  // Having a count is not enough: 12 pages with ocr_pages 0 is not a scan.
  EXPECT_FALSE(is_scan(c.inputs[1]));
  EXPECT_EQ(c.inputs[2].scan->ocr_pages, 3u);
  EXPECT_FALSE(c.inputs[3].scan);
  // The outer array is Classified by position, its single element the inputs list, which holds one
  // entry.
  EXPECT_EQ(classified_read(json::parse(R"([[{"kind":"audio"}]])")).inputs[0].kind, IntakeLane::Audio);
  EXPECT_TRUE(classified_read(json::parse(R"({"inputs":[]})")).inputs.empty());

  // The number cases tell type from value: 12.0 is refused as a floating point number though it is
  // whole, -1 as an integer with a bad value. For arrays, too short names the record and its full
  // length, too long says fewer elements; [12] and [1,2,3] against ScanCount show both.
  check_cases(
      {
          {R"({"inputs":[{"kind":"pdf","scan":{"pages":12.0,"ocr_pages":1}}]})",
           "invalid type: floating point `12.0`, expected usize"},
          {R"({"inputs":[{"kind":"pdf","scan":{"pages":-1,"ocr_pages":1}}]})",
           "invalid value: integer `-1`, expected usize"},
          {R"({"inputs":[{"kind":"pdf","scan":{"pages":1}}]})", "missing field `ocr_pages`"},
          {R"({"inputs":[{"kind":"pdf","scan":[12]}]})",
           "invalid length 1, expected struct ScanCount with 2 elements"},
          {R"({"inputs":[{"kind":"pdf","scan":[1,2,3]}]})",
           "invalid length 3, expected fewer elements in array"},
          {R"({"inputs":[{"kind":"pdf","scan":"12"}]})",
           "invalid type: string \"12\", expected struct ScanCount"},
          {R"({"input":[]})", "missing field `inputs`"},
          {R"([])", "invalid length 0, expected struct Classified with 1 element"},
          {R"([[],[]])", "invalid length 2, expected fewer elements in array"},
          {R"("inputs")", "invalid type: string \"inputs\", expected struct Classified"},
          {R"({"inputs":[{"scan":null}]})", "missing field `kind`"},
      },
      classified_read);
}

TEST(SearchHits, ThreeLayers) {
  // The chapter is given by position, in the order title, preview, chapter_path, file, book, and
  // its empty third element stays an empty path. The item's preview keeps its markup and entity as
  // received.
  auto l = layers_from_value(json::parse(R"({
    "items":[{"layer":"item","id":"x","score":1.5,"title":"猫","preview":["<span class=\"keyword\">猫</span> &amp; 狗"],
              "file":"a/猫.md","sourceType":"pdf"}],
    "cards":[{"title":"C","file":"cards/c.md","section":"s"}],
    "chapters":[["T",["one"],"","topic/ch1.md","topic"]]})"));
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(l.items[0].preview, std::vector<std::string>{"<span class=\"keyword\">猫</span> &amp; 狗"});
  EXPECT_EQ(l.items[0].path, "");
  EXPECT_EQ(l.items[0].file, "a/猫.md");
  EXPECT_TRUE(l.cards[0].preview.empty());
  EXPECT_EQ(l.chapters[0].title, "T");
  EXPECT_EQ(l.chapters[0].chapter_path, "");
  EXPECT_EQ(l.chapters[0].book, "topic");
  // A preview may be left out, but the first case below shows that null is refused.
  EXPECT_TRUE(chapter_hits_read(json::parse(R"([{"title":"t","file":"f","book":"b"}])"))[0].preview.empty());

  // The failures come from inside an entry: title is required, null does not stand for an empty
  // path, and file wants a path string, which has its own wording.
  check_cases(
      {{R"({"items":[{"title":"t","file":"f","preview":null}]})", "invalid type: null, expected a sequence"},
       {R"({"items":[{"title":"t","file":"f","preview":[1]}]})",
        "invalid type: integer `1`, expected a string"},
       {R"({"items":[{"title":"t","file":"f","path":null}]})", "invalid type: null, expected a string"},
       {R"({"items":[{"preview":[]}]})", "missing field `title`"},
       {R"({"items":[],"cards":["c"]})", "invalid type: string \"c\", expected struct CardHit"},
       {R"({"chapters":[{"title":"t","file":"f"}]})", "missing field `book`"},
       {R"({"chapters":[{"file":"f"}]})", "missing field `title`"},
       {R"({"chapters":[["t"]]})", "invalid length 1, expected struct ChapterHit with 5 elements"},
       {R"({"chapters":[["t",[],"","f","b","x"]]})", "invalid length 6, expected fewer elements in array"},
       {R"({"cards":[{"title":"t","file":3}]})", "invalid type: integer `3`, expected path string"}},
      layers_from_value);
}

TEST(CardSources, ListOfMaterialsWithCounts) {
  // The first entry has an unknown path key and the second is an array of the three members in
  // order. A count of 0 is a plain value and keeps its entry in the list.
  auto s = card_sources_read(
      json::parse(R"([{"doc":"a/b.md","title":"B","count":0,"path":"/x"},["c.md","C",7]])"));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].doc, "a/b.md");
  EXPECT_EQ(s[0].count, 0u);
  EXPECT_EQ(s[1].count, 7u);
  EXPECT_TRUE(card_sources_read(json::parse("[]")).empty());
  check_cases(
      {{R"([{"doc":"a","title":"t","count":1.5}])", "invalid type: floating point `1.5`, expected u64"},
       {R"([{"doc":"a","title":"t","count":"3"}])", "invalid type: string \"3\", expected u64"},
       {R"([{"doc":"a","count":3}])", "missing field `title`"},
       {R"([["a","t"]])", "invalid length 2, expected struct CardSource with 3 elements"},
       {R"({"doc":"a"})", "invalid type: map, expected a sequence"}},
      card_sources_read);
}

TEST(RecipeSteps, InputReferences) {
  struct Ok {
    const char* json;
    InputRef want;
  };
  // Input keeps its text empty though an id is given, the tag need not come first in an object,
  // and an empty name is accepted as it stands. The array form has the text right after the tag.
  for (const auto& c : std::vector<Ok>{
           {R"({"kind":"input","id":"x"})", {InputRef::Kind::Input, ""}},
           {R"({"id":"s1","kind":"step"})", {InputRef::Kind::Step, "s1"}},
           {R"({"kind":"param","name":""})", {InputRef::Kind::Param, ""}},
           {R"({"kind":"literal","value":"5","other":[{}]})", {InputRef::Kind::Literal, "5"}},
           {R"(["step","s2"])", {InputRef::Kind::Step, "s2"}},
           {R"(["input"])", {InputRef::Kind::Input, ""}},
       })
    EXPECT_EQ(input_ref_from_value(json::parse(c.json)), c.want) << c.json;

  // Unknown tags list the accepted words in the order of the kinds. In the array cases the length
  // leaves out the tag: ["param"] has 0 elements after it, ["input","x"] has 1. A bare word is
  // refused here, though input_ref_tag_from_value reads one.
  check_cases({{R"({"kind":"Step","id":"a"})",
                "unknown variant `Step`, expected one of `input`, `step`, `param`, `literal`"},
               {R"({"kind":"output"})",
                "unknown variant `output`, expected one of `input`, `step`, `param`, `literal`"},
               {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
               {R"({"kind":"literal","value":5})", "invalid type: integer `5`, expected a string"},
               {R"({"kind":"step"})", "missing field `id`"},
               {R"({"id":"a"})", "missing field `kind`"},
               {R"([])", "missing field `kind`"},
               {R"(["param"])", "invalid length 0, expected struct variant InputRef::Param with 1 element"},
               {R"(["input","x"])", "invalid length 1, expected fewer elements in array"},
               {R"("input")", "invalid type: string \"input\", expected internally tagged enum InputRef"}},
              input_ref_from_value);
}

TEST(RecipeSteps, FieldsRecord) {
  EXPECT_FALSE(fields_read(json(nullptr)));
  auto f = fields_read(json::parse(R"({"id":"a","run":"tidy"})"));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->input);
  EXPECT_TRUE(f->args.empty());
  EXPECT_FALSE(f->produces);
  EXPECT_FALSE(f->billed);

  // Members come in reverse order with an unknown note, and the two arguments mix the object and
  // the array form. A null value gives an ArgValue without a value, not an empty string.
  auto g = fields_read(json::parse(
      R"({"billed":true,"produces":"md","args":[{"name":"lang","value":null},["to","en"]],
          "input":{"kind":"step","id":"a"},"run":"translate","id":"b","note":1})"));
  EXPECT_EQ(g->id, "b");
  EXPECT_EQ(g->run, "translate");
  EXPECT_EQ(g->input, (InputRef{InputRef::Kind::Step, "a"}));
  EXPECT_EQ(g->args, (std::vector<ArgValue>{{"lang", std::nullopt}, {"to", "en"}}));
  EXPECT_EQ(g->produces, "md");
  EXPECT_TRUE(g->billed);
  EXPECT_FALSE(fields_read(json::parse(R"({"id":"a","run":"r","input":null})"))->input);
  EXPECT_EQ(fields_read(json::parse(R"(["a","r"])"))->run, "r");

  // An array may hold from 2 to 6 elements: one is too few and seven too many, and the message for
  // the short one still names the full 6.
  check_cases({{R"({"id":"a","run":"r","billed":null})", "invalid type: null, expected a boolean"},
               {R"({"id":"a","run":"r","billed":"yes"})", "invalid type: string \"yes\", expected a boolean"},
               {R"({"run":"r"})", "missing field `id`"},
               {R"({"id":"a"})", "missing field `run`"},
               {R"({"id":"a","run":"r","input":"input"})",
                "invalid type: string \"input\", expected internally tagged enum InputRef"},
               {R"({"id":"a","run":"r","args":[{"value":"v"}]})", "missing field `name`"},
               {R"({"id":"a","run":"r","args":null})", "invalid type: null, expected a sequence"},
               {R"(["a"])", "invalid length 1, expected struct Fields with 6 elements"},
               {R"(["a","r",null,[],null,false,1])", "invalid length 7, expected fewer elements in array"},
               {R"(3)", "invalid type: integer `3`, expected struct Fields"}},
              fields_read);
}

TEST(RecipeSteps, NewStepIdentifiers) {
  auto with = [](std::string id) {
    EditorStep s;
    s.fields = Fields{};
    s.fields->id = std::move(id);
    return s;
  };
  EXPECT_EQ(unique_step_id({}), "step");
  EXPECT_EQ(unique_step_id({with("step"), with("step-2")}), "step-3");
  EXPECT_EQ(unique_step_id({with("Step")}), "step");
  // A step with neither fields nor form id takes up no id.
  EXPECT_EQ(unique_step_id({EditorStep{}}), "step");
  // The plain word is tried first, so a taken step-2 does not matter.
  EXPECT_EQ(unique_step_id({with("step-2")}), "step");
  // A step without working fields keeps the id of the form step it came from.
  EXPECT_TRUE(step_id_taken({EditorStep{std::nullopt, "ocr"}}, "ocr"));
  EXPECT_FALSE(step_id_taken({with("ocr ")}, "ocr"));
}

TEST(TidyLines, MoveAndStop) {
  // The type key is not part of either record; both readers ignore it like an unknown key and do
  // not check that it fits.
  auto m = move_line_read(json::parse(R"({"type":"move","from":"a/x.md","to":"b/x.md"})"));
  EXPECT_EQ(m.from, "a/x.md");
  EXPECT_EQ(m.to, "b/x.md");
  EXPECT_EQ(move_line_read(json::parse(R"(["p","q"])")).to, "q");
  auto s = stop_read(json::parse(R"({"type":"stop","path":"p","reason":"busy","extra":[{"a":1}]})"));
  EXPECT_EQ(s.reason, "busy");
  // The last text has no type at all and is refused only for its null path.
  check_cases({{R"({"type":"stop","path":"p"})", "missing field `reason`"},
               {R"({"type":"stop","path":"p","reason":3})", "invalid type: integer `3`, expected a string"},
               {R"({"path":null,"reason":"r"})", "invalid type: null, expected path string"}},
              stop_read);
  check_cases({{R"({"from":null,"to":"b"})", "invalid type: null, expected path string"},
               {R"(["a"])", "invalid length 1, expected struct MoveLine with 2 elements"},
               {R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
               {R"(true)", "invalid type: boolean `true`, expected struct MoveLine"}},
              move_line_read);
}

TEST(PairedBrowsers, EntriesAndStartRule) {
  // The first two entries are objects with unknown keys such as protocol; the third is an array of
  // all seven members: 7 is paired_at, 9 last_used, code via, false revoked.
  auto l = paired_browsers_read(json::parse(R"([
    {"id":"p1","browser":"firefox","origin":"moz-extension://x","paired_at":100,"last_used":null,"protocol":2},
    {"id":"p2","browser":"chrome","origin":"o","revoked":true,"revoked_at":5,"source":"s","via":null},
    ["p3","opera","o",7,9,"code",false]])"));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].paired_at, 100u);
  EXPECT_FALSE(l[0].last_used);
  EXPECT_FALSE(l[0].revoked);
  // Left out, paired_at is 0, while a left-out or null last_used or via is no value.
  EXPECT_EQ(l[1].paired_at, 0u);
  EXPECT_FALSE(l[1].via);
  EXPECT_EQ(l[2].last_used, 9u);
  EXPECT_EQ(l[2].via, "code");
  EXPECT_EQ(browser_display_name(l[0].browser), "Firefox");
  EXPECT_EQ(browser_display_name(l[2].browser), "别的浏览器");
  EXPECT_EQ(browser_display_name("Chrome"), "别的浏览器");
  // The list has one revoked entry, but the other two are still paired, so the answer is true;
  // with the revoked one alone it is false.
  EXPECT_TRUE(any_browser_paired(l));
  EXPECT_FALSE(any_browser_paired({}));
  EXPECT_FALSE(any_browser_paired({l[1]}));

  // null is accepted for last_used and via but not for paired_at or revoked, whose members have a
  // default and no empty state. The message for two elements names all seven, though three would
  // do.
  check_cases(
      {{R"([{"id":"a","browser":"b","origin":"o","paired_at":null}])", "invalid type: null, expected u64"},
       {R"([{"id":"a","browser":"b","origin":"o","last_used":-1}])",
        "invalid value: integer `-1`, expected u64"},
       {R"([{"id":"a","browser":"b","origin":"o","via":1}])", "invalid type: integer `1`, expected a string"},
       {R"([{"id":"a","browser":"b","origin":"o","revoked":null}])",
        "invalid type: null, expected a boolean"},
       {R"([{"id":"a","origin":"o"}])", "missing field `browser`"},
       {R"([["a","b"]])", "invalid length 2, expected struct PairedBrowser with 7 elements"},
       {R"([["a","b","o",1,2,"v",false,0]])", "invalid length 8, expected fewer elements in array"}},
      paired_browsers_read);
}

TEST(ZoteroCounts, FiveRequiredCounts) {
  EXPECT_EQ(counts_from_value(json::parse(
                R"({"entries":0,"attachments":0,"notes":0,"collections":0,"group_libraries":0,"items":9})")),
            ZoteroCounts{});
  EXPECT_EQ(counts_from_value(json::parse("[1,2,3,4,5]")), (ZoteroCounts{1, 2, 3, 4, 5}));
  // The second text lacks entries and group_libraries, and the message names entries, the first in
  // the table. 3.0 is refused although it is whole.
  check_cases(
      {{R"({"entries":0,"attachments":0,"collections":0,"group_libraries":0})", "missing field `notes`"},
       {R"({"attachments":0,"notes":0,"collections":0})", "missing field `entries`"},
       {R"({"entries":0,"attachments":3.0,"notes":0,"collections":0,"group_libraries":0})",
        "invalid type: floating point `3.0`, expected u64"},
       {R"({"entries":0,"attachments":-1,"notes":0,"collections":0,"group_libraries":0})",
        "invalid value: integer `-1`, expected u64"},
       {"[1,2,3,4]", "invalid length 4, expected struct Counts with 5 elements"},
       {"[1,2,3,4,5,6]", "invalid length 6, expected fewer elements in array"}},
      counts_from_value);
}

}  // namespace
}  // namespace varo_desktop::records

namespace varo_desktop::records {
namespace {

TEST(SidecarRows, KindsByWordOrPosition) {
  // The kind is a word or a position: 2 gives Summary like its word, while 9 and unknown words
  // give Other instead of failing. Other members are kept only where the kind has them: lang of a
  // summary is dropped, format of an export and lang of kind 0 are kept.
  auto rows = sidecar_list_read(json::parse(R"([
    {"path":"a.sum.md","kind":"summary","lang":"en"},
    {"kind":"export","path":"a.docx","format":"docx"},
    {"path":"a.wav","kind":"audio"},
    {"path":"a.md","kind":"Summary"},
    {"path":"b.md","kind":2},
    {"path":"c.md","kind":9},
    {"path":"t.md","kind":0,"lang":"ja"}])"));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].kind, SidecarKind::Summary);
  EXPECT_EQ(rows[0].lang, "");
  EXPECT_EQ(rows[1].format, "docx");
  EXPECT_EQ(rows[2].kind, SidecarKind::Other);
  EXPECT_EQ(rows[3].kind, SidecarKind::Other);
  EXPECT_EQ(rows[4].kind, SidecarKind::Summary);
  EXPECT_EQ(rows[5].kind, SidecarKind::Other);
  EXPECT_EQ(rows[6].lang, "ja");
  EXPECT_TRUE(sidecar_list_read(json::parse("[]")).empty());
  // A translation needs its lang. Numbers are kinds only when they are whole and not negative. A
  // row given as an array is refused, unlike in the records tested above.
  check_cases(
      {{R"([{"path":"a","kind":"translation"}])", "missing field `lang`"},
       {R"([{"path":"a","kind":"translation","lang":5}])", "invalid type: integer `5`, expected a string"},
       {R"([{"path":"a","kind":-1}])", "invalid type: integer `-1`, expected variant identifier"},
       {R"([{"path":"a","kind":1.5}])", "invalid type: floating point `1.5`, expected variant identifier"},
       {R"([{"path":"a","kind":null}])", "invalid type: null, expected variant identifier"},
       {R"([{"kind":"summary"}])", "missing field `path`"},
       {R"([{}])", "missing field `path`"},
       {R"([{"path":null,"kind":"summary"}])", "invalid type: null, expected path string"},
       {R"([["a","summary"]])", "invalid type: sequence, expected struct Sidecar"},
       {"null", "invalid type: null, expected a sequence"}},
      sidecar_list_read);
}

}  // namespace
}  // namespace varo_desktop::records

namespace varo_desktop::records {
namespace {

TEST(RecipeVerbs, ArgumentsAndTags) {
  // The first argument leaves the optional members out and has two unknown keys, the second gives
  // them all, with null for role, and the third is an array that stops after role.
  auto args = verb_arg_list_from_value(json::parse(R"([
    {"name":"ocr","kind":"flag","short":"o","require_equals":false},
    {"name":"to","kind":"option","role":null,"help":"h","required":true,"default":["zh"],"choices":["zh","en"],
     "multiple":true,"value_optional":true,"default_missing":["en"],"value_name":"LANG","primary":true},
    ["input","positional","folder"]])"));
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].help, "");
  EXPECT_TRUE(args[0].default_values.empty() && args[0].choices.empty() && args[0].default_missing.empty());
  EXPECT_FALSE(args[0].required || args[0].multiple || args[0].value_optional || args[0].primary);
  EXPECT_FALSE(args[0].role || args[0].value_name);
  EXPECT_FALSE(args[1].role);
  EXPECT_EQ(args[1].choices, (std::vector<std::string>{"zh", "en"}));
  EXPECT_EQ(args[1].value_name, "LANG");
  EXPECT_TRUE(args[1].primary);
  // The flag and the option stand before it, but the positional third argument decides; changing
  // its role to url below changes the label.
  EXPECT_EQ(initial_input_label(args), "最初选的文件夹");
  EXPECT_EQ(initial_input_label({args[0]}), "最初选的文件");
  args[2].role = "url";
  EXPECT_EQ(initial_input_label(args), "最初给的网址");
  EXPECT_TRUE(verb_arg_list_from_value(json::parse("[]")).empty());
  // Lists and booleans may be left out but not be null. An array needs name and kind, so one
  // element is too short, and the message names the full twelve.
  check_cases(
      {{R"([{"name":"a","kind":"flag","choices":null}])", "invalid type: null, expected a sequence"},
       {R"([{"name":"a","kind":"flag","required":null}])", "invalid type: null, expected a boolean"},
       {R"([{"name":"a","kind":"flag","default":[1]}])", "invalid type: integer `1`, expected a string"},
       {R"([{"name":"a"}])", "missing field `kind`"},
       {R"([["a"]])", "invalid length 1, expected struct VerbArg with 12 elements"}},
      verb_arg_list_from_value);

  EXPECT_EQ(arg_value_list_from_value(json::parse(R"([{"name":"target","value":null}])")),
            arg_value_list_from_value(json::parse(R"([{"name":"target"}])")));
  EXPECT_NE(failure([] { arg_value_list_from_value(json::parse(R"([{"name":"target","value":5}])")); }), "");
  EXPECT_EQ(input_ref_tag_from_value(json("literal")), InputRef::Kind::Literal);
  EXPECT_EQ(failure([] { input_ref_tag_from_value(json("Input")); }),
            "unknown variant `Input`, expected one of `input`, `step`, `param`, `literal`");
}

TEST(AccountRates, ThreeRequiredCounts) {
  // A rate of 0 is accepted, and the unknown mc_per_point is ignored.
  EXPECT_EQ(
      rates_read(json::parse(
          R"({"tokens_per_point":1000,"pages_per_point":2,"minutes_per_point":0,"mc_per_point":10000})")),
      (Rates{1000, 2, 0}));
  // The largest 64-bit count must read without loss. One more, in the cases below, no longer fits
  // an integer, so nlohmann parses it as a floating point number and it fails by type, not by
  // range.
  EXPECT_EQ(rates_read(json::parse(R"({"tokens_per_point":18446744073709551615,"pages_per_point":1,
                                       "minutes_per_point":1})"))
                .tokens_per_point,
            UINT64_MAX);
  // The last message names RatesJson, the name rates_read passes on, and not the struct Rates.
  check_cases({{R"({"tokens_per_point":1,"minutes_per_point":1})", "missing field `pages_per_point`"},
               {"{}", "missing field `tokens_per_point`"},
               {R"({"tokens_per_point":-1,"pages_per_point":1,"minutes_per_point":1})",
                "invalid value: integer `-1`, expected u64"},
               {R"({"tokens_per_point":2.5,"pages_per_point":1,"minutes_per_point":1})",
                "invalid type: floating point `2.5`, expected u64"},
               {R"({"tokens_per_point":"10","pages_per_point":1,"minutes_per_point":1})",
                "invalid type: string \"10\", expected u64"},
               {R"({"tokens_per_point":18446744073709551616,"pages_per_point":1,"minutes_per_point":1})",
                "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
               {"true", "invalid type: boolean `true`, expected struct RatesJson"}},
              rates_read);
}

TEST(ZoteroImport, ReportCountsAndProgressTags) {
  EXPECT_EQ(gone_from_value(json::object()), Gone{});
  EXPECT_EQ(gone_from_value(json::parse("[3]")), (Gone{3, 0}));
  auto f = files_from_value(json::parse(R"({"copied":0,"referenced":0,"missing":{}})"));
  EXPECT_TRUE(f.missing.empty());
  auto g =
      files_from_value(json::parse(R"({"copied":4,"referenced":1,"missing":{"z":1,"not_downloaded":2}})"));
  // The map sorts by reason code, so not_downloaded comes before z although z is written first.
  EXPECT_EQ(g.missing.begin()->first, "not_downloaded");
  EXPECT_EQ(g.missing.at("z"), 1u);
  // missing itself is required, even when empty, and must be an object: an empty array is refused.
  check_cases(
      {{R"({"copied":0,"referenced":0})", "missing field `missing`"},
       {R"({"copied":0,"referenced":0,"missing":{"a":-1}})", "invalid value: integer `-1`, expected u64"},
       {R"({"copied":0,"referenced":0,"missing":{"a":2.0}})",
        "invalid type: floating point `2.0`, expected u64"},
       {R"({"copied":0,"referenced":0,"missing":[]})", "invalid type: sequence, expected a map"}},
      files_from_value);
  EXPECT_EQ(import_stage_from_value(json("items")), ImportStage::Items);
  // The word and the object with a null value are the same stage; the cases below refuse a second
  // key and a value that is not null.
  EXPECT_EQ(import_stage_from_value(json::parse(R"({"items":null})")), ImportStage::Items);
  check_cases({{R"({"items":null,"index":null})", "invalid value: map, expected map with a single key"},
               {R"("Items")", "unknown variant `Items`, expected one of `items`, `snapshots`, `index`"},
               {R"({"index":1})", "invalid type: integer `1`, expected unit"},
               {"3", "invalid type: integer `3`, expected string or map"}},
              import_stage_from_value);
  EXPECT_EQ(move_phase_from_value(json("verify")), MovePhase::Verify);
  EXPECT_EQ(failure([] { move_phase_from_value(json("verifying")); }),
            "unknown variant `verifying`, expected `copy` or `verify`");
}

TEST(RelocationRecovery, Outcomes) {
  // Only a leftover reads to, so the number given here is passed over.
  EXPECT_EQ(recovered_read(json::parse(R"({"type":"recovered","recovered":"nothing","to":5})")).kind,
            Recovered::Kind::Nothing);
  EXPECT_EQ(recovered_read(json::parse(R"({"recovered":"rolled_back","type":"recovered"})")).kind,
            Recovered::Kind::RolledBack);
  // A leftover outcome needs to; the leftover path itself is optional, and null, tested next,
  // counts as none.
  auto l = recovered_read(json::parse(R"({"type":"recovered","recovered":"leftover","to":"/new/lib"})"));
  EXPECT_EQ(l.to, "/new/lib");
  EXPECT_FALSE(l.leftover);
  EXPECT_FALSE(
      recovered_read(json::parse(R"({"type":"recovered","recovered":"leftover","to":"/n","leftover":null})"))
          .leftover);
  EXPECT_EQ(recovered_read(
                json::parse(R"({"type":"recovered","recovered":"leftover","to":"/n","leftover":"/old"})"))
                .leftover,
            std::filesystem::path("/old"));
  // Two kinds of failure meet here: a line that is an array or of another type is turned away as
  // no recovered line, before its outcome is looked at, while a recovered line fails on the
  // outcome or its paths. The outcome words are in lower case with an underscore, so rolled-back
  // and Nothing are unknown.
  check_cases(
      {{R"({"type":"recovered","recovered":"leftover"})", "missing field `to`"},
       {R"({"type":"recovered","recovered":"rolled-back"})",
        "unknown variant `rolled-back`, expected one of `nothing`, `rolled_back`, `leftover`"},
       {R"({"type":"recovered","recovered":"Nothing"})",
        "unknown variant `Nothing`, expected one of `nothing`, `rolled_back`, `leftover`"},
       {R"({"type":"recovered","recovered":1})", "invalid type: integer `1`, expected variant identifier"},
       {R"({"type":"recovered"})", "missing field `recovered`"},
       {R"({"type":"result","recovered":"nothing"})", "不是 recovered 行"},
       {R"([{"type":"recovered"}])", "不是 recovered 行"},
       {R"({"type":"recovered","recovered":"leftover","to":null})",
        "invalid type: null, expected path string"},
       {R"({"type":"recovered","recovered":"leftover","to":"/n","leftover":3})",
        "invalid type: integer `3`, expected path string"}},
      recovered_read);
}

}  // namespace
}  // namespace varo_desktop::records

namespace varo_desktop::records {
namespace {

TEST(TopicEdits, ReadFromPendingJobs) {
  EXPECT_FALSE(topic_edit_read(json(nullptr)));
  // The unknown x is ignored, and a left-out remove gives an empty list, which is still an edit
  // and not the none of null.
  auto t = topic_edit_read(json::parse(R"({"dir":"/lib/topics/t","x":[{}]})"));
  EXPECT_EQ(t->dir, "/lib/topics/t");
  EXPECT_TRUE(t->remove.empty());
  EXPECT_EQ(topic_edit_read(json::parse(R"(["/t",["a.md"]])"))->remove, std::vector<std::string>{"a.md"});
  // Only dir is required, so an empty array is too short, though the message names both elements;
  // null for remove is refused because it is a list.
  check_cases({{R"({"remove":[]})", "missing field `dir`"},
               {R"({"dir":"/t","remove":null})", "invalid type: null, expected a sequence"},
               {R"([])", "invalid length 0, expected struct TopicEdit with 2 elements"},
               {R"(["/t",[],1])", "invalid length 3, expected fewer elements in array"},
               {R"("/t")", "invalid type: string \"/t\", expected struct TopicEdit"}},
              topic_edit_read);
}

}  // namespace
}  // namespace varo_desktop::records
