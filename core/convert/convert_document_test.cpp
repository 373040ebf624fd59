/*
 * Runs conversions through convert_document and checks the output, the text handed to the progress
 * receiver and the errors thrown by the future. Most cases replace the dispatcher with a lambda,
 * so their input paths need not exist. Starting a conversion records the start event at once,
 * while linting, the emptiness check and the summary message wait until get() is called.
 */
#include "core/convert/convert_document.h"

#include <gtest/gtest.h>

#include "core/error/kinds.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

// Needs no lock: both callbacks run on the test's own thread, one inside convert_document and the
// other inside get().
class RecordingProgress : public ConvertProgress {
 public:
  void step_start(std::string_view label) override { events.push_back("start " + std::string(label)); }
  void step_message(std::string_view label, std::string_view text) override {
    events.push_back("message " + std::string(label) + " " + std::string(text));
  }
  std::vector<std::string> events;
};

TEST(ConvertDocument, ConvertsOnAWorkerAndReportsOneStep) {
  platform::TempDir dir;
  platform::FakeClock clock;
  const auto path = dir.path() / "t.csv";
  platform::write_replace(path, "a,b\n1,中\n");
  RecordingProgress progress;
  DocumentConvertOptions options;
  options.clock = &clock;
  auto fut = convert_document(path, InputKind::of(InputKindCode::Csv), options, &progress);
  const DocumentConverterOutput out = fut.get();
  // Compares just the ending, since a front matter block precedes the table.
  EXPECT_TRUE(out.markdown.ends_with("\n| a | b |\n|---|---|\n| 1 | 中 |\n"));
  EXPECT_EQ(out.front_matter.title, "t");
  EXPECT_EQ(out.front_matter.source_file, path.string());
  EXPECT_EQ(out.front_matter.source, "document");
  EXPECT_EQ(out.front_matter.engine, "local");
  EXPECT_EQ(out.front_matter.format, "csv");
  EXPECT_EQ(out.front_matter.text_length, out.markdown.size());
  ASSERT_EQ(progress.events.size(), 2u);
  EXPECT_EQ(progress.events[0], "start 转换文档");
  EXPECT_EQ(progress.events[1],
            "message 转换文档 csv，" + std::to_string(utf8_char_count(out.markdown)) + " 字符");
}

TEST(ConvertDocument, LintPassAndCharacterCount) {
  RecordingProgress progress;
  DocumentConvertOptions options;
  options.lint_profile = 3;
  std::uint8_t seen_profile = 0;
  std::string seen_format;
  options.lint = [&](std::string, std::uint8_t profile, std::string_view format) {
    seen_profile = profile;
    seen_format = format;
    return std::string("中文字符串");
  };
  options.dispatch = [](const std::filesystem::path&, InputKind, const platform::Clock*) {
    ConvertedDoc d;
    d.markdown = "raw";
    d.format = "rtf";
    d.assets.push_back({"images/a.png", "x"});
    return d;
  };
  const auto out = convert_document("in.rtf", InputKind::of(InputKindCode::Rtf), options, &progress).get();
  EXPECT_EQ(seen_profile, 3);
  EXPECT_EQ(seen_format, "rtf");
  EXPECT_EQ(out.markdown, "中文字符串");
  // The length is in bytes while the progress message counts characters: five characters of three
  // UTF-8 bytes each give 15 and 5.
  EXPECT_EQ(out.front_matter.text_length, 15u);
  ASSERT_EQ(out.assets.size(), 1u);
  EXPECT_EQ(out.assets[0].name, "images/a.png");
  EXPECT_EQ(progress.events.back(), "message 转换文档 rtf，5 字符");
}

TEST(ConvertDocument, SubKindKeptOnlyForAudioAndSubtitles) {
  struct Row {
    InputKind given;
    std::uint8_t passed;
  };
  const std::vector<Row> rows = {
      {InputKind::subtitle(SubtitleFormat::Vtt), 2},
      {InputKind{InputKindCode::Docx, 5}, 0},
      {InputKind::audio(AudioFormat::Video), 7},
  };
  for (const auto& r : rows) {
    // Starts at a value no row expects, so a dispatcher that never ran would fail the comparison.
    std::uint8_t seen = 99;
    DocumentConvertOptions options;
    options.dispatch = [&](const std::filesystem::path&, InputKind k, const platform::Clock*) {
      seen = k.format;
      ConvertedDoc doc;
      // Must not be blank, or get() would throw the empty-result error.
      doc.markdown = "text";
      return doc;
    };
    // Waiting here also makes the captured variable ready to read, as the dispatcher may have set
    // it on another thread.
    convert_document("x", r.given, options, nullptr).get();
    EXPECT_EQ(seen, r.passed);
  }
}

TEST(ConvertDocument, FailuresReachTheWaiterAndStopProgress) {
  struct Row {
    const char* name;
    std::function<ConvertedDoc(const std::filesystem::path&, InputKind, const platform::Clock*)> dispatch;
    std::string message;
  };
  // Covers three origins of failure: a null dispatch falls back to the real dispatcher, which
  // refuses the kind; a foreign exception is wrapped with the worker prefix; and a blank body is
  // refused on the waiting thread.
  const std::vector<Row> rows = {
      {"unsupported", nullptr, "文档转换错误: 不支持的文档格式: Markdown"},
      {"worker fault",
       [](const std::filesystem::path&, InputKind, const platform::Clock*) -> ConvertedDoc {
         throw std::runtime_error("boom");
       },
       "文档转换线程异常: boom"},
      {"nothing read",
       [](const std::filesystem::path&, InputKind, const platform::Clock*) {
         ConvertedDoc doc;
         doc.format = "ods";
         // The text is not empty as a whole, but nothing except whitespace remains once the front
         // matter is removed.
         doc.markdown = "---\ntitle: \"x\"\n---\n \n\n";
         return doc;
       },
       "文档转换错误: 转换结果是空的：这份 ods 里没有读出文字、表格或图片，没有保存"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    RecordingProgress progress;
    DocumentConvertOptions options;
    options.dispatch = r.dispatch;
    auto fut = convert_document("notes.md", InputKind::of(InputKindCode::Markdown), options, &progress);
    try {
      fut.get();
      ADD_FAILURE() << "converted";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), r.message);
    }
    // The summary message comes after the emptiness check, so even the blank document leaves just
    // the start event.
    EXPECT_EQ(progress.events, std::vector<std::string>{"start 转换文档"});
  }
}

TEST(ConvertDocument, AcceptedKinds) {
  std::vector<unsigned> accepted;
  // Runs past 47 so that values above the last accepted range are tested too; 0 to 2, 11, 42, 48
  // and 49 must be refused.
  for (unsigned v = 0; v < 50; ++v)
    if (document_converter_accepts(InputKind{static_cast<InputKindCode>(v), 0})) accepted.push_back(v);
  std::vector<unsigned> expected;
  for (unsigned v = 3; v <= 47; ++v)
    if (v != 11 && v != 42) expected.push_back(v);
  EXPECT_EQ(accepted, expected);
}

}  // namespace
}  // namespace varo
