/*
 * Drives the dispatcher end to end: tests write small inputs to a temporary directory, convert
 * them under a fake clock, and compare either the body or the displayed error. Further tests check
 * the reader table's order and completeness, limits on size, nesting and expansion, and the asset
 * naming rules. Most conversions go through one fixture helper that turns a thrown error into a
 * comparable value; tests that need the title, format or full Markdown call the dispatcher
 * directly. Expected messages are matched as displayed text, so rewording one in a reader means
 * changing it here too.
 */
#include "core/convert/document_dispatch.h"

#include <gtest/gtest.h>

#include <set>

#include "core/assets/image_webp.h"
#include "core/assets/test_pictures.h"
#include "core/convert/delimited.h"
#include "core/convert/doc_nodes.h"
#include "core/convert/front_matter.h"
#include "core/error/kinds.h"
#include "core/input/input_kind.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/archive_builder.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

// One of the two strings stays empty: success leaves error empty, failure leaves body empty.
// Comparing both fields therefore also catches a case that ended the wrong way.
struct Outcome {
  std::string body;   // Markdown after the front matter
  std::string error;  // displayed message when it failed
};

class Dispatch : public ::testing::Test {
 protected:
  platform::TempDir dir_;
  // Supplies the creation time in the front matter, so an exact comparison of the whole Markdown
  // does not depend on the real time.
  platform::FakeClock clock_;

  // Writing to a name again replaces the earlier content, which lets table-driven tests reuse one
  // file name for case after case.
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path p = dir_.path() / name;
    platform::write_replace(p, bytes);
    return p;
  }

  // Only varo's Error is turned into an Outcome; another exception type escapes and fails the
  // test, so a reader leaking one is noticed.
  Outcome run(const fs::path& path, InputKind kind) {
    try {
      const ConvertedDoc doc = document_dispatch(path, kind, &clock_);
      // The body is copied into its own string because doc ends with this scope. It still starts
      // with the empty line after the front matter, hence the leading line feed in the expected
      // tables.
      return {std::string(front_matter_body(doc.markdown)), {}};
    } catch (const Error& e) {
      return {{}, e.message()};
    }
  }
};

TEST_F(Dispatch, DelimitedTextCases) {
  struct Case {
    const char* name;
    std::string bytes;
    bool tab;
    Outcome expected;
  };
  // Shared ending of both decoding failures, kept apart so that the two cases below differ only in
  // their reason.
  const std::string decode_hint = "。\n  请用 Excel / 文本编辑器另存为 UTF-8（或带 BOM 的 Unicode）后重试。";
  // Inputs with zero bytes pass an explicit length, since a plain literal would end at the first
  // zero. The byte order mark is a separate literal because the hex escape would otherwise swallow
  // the following "a" as another digit. In the UTF-16LE case the bytes 2D 4E and 87 65 are U+4E2D
  // and U+6587, shown as 中 and 文. The lying mark is followed by "a" and the lone surrogate D800,
  // which is not valid UTF-16. The byte E9 before a line feed is not valid UTF-8, and with no mark
  // the file is refused instead of guessed at.
  const std::vector<Case> cases = {
      {"escapes",
       "name,price\nPen,$5\nInk,a|b\n",
       false,
       {"\n| name | price |\n|---|---|\n| Pen | \\$5 |\n| Ink | a\\|b |\n", ""}},
      {"quoted fields",
       "a,b\r\n\"x, y\",\"say \"\"hi\"\"\"\r\n\"multi\nline\",  padded  \r\n",
       false,
       {"\n| a | b |\n|---|---|\n| x, y | say \"hi\" |\n| multi<br>line | padded |\n", ""}},
      {"semicolons win", "a;b;c\n1;2;3\n", false, {"\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n", ""}},
      {"tsv", "k\tv\n1\t2\n", true, {"\n| k | v |\n|---|---|\n| 1 | 2 |\n", ""}},
      {"blank lines skipped", "a,b\n\n1,2\n\n", false, {"\n| a | b |\n|---|---|\n| 1 | 2 |\n", ""}},
      {"header only", "a,b\n", false, {"\n| a | b |\n|---|---|\n", ""}},
      {"utf-16le with mark",
       std::string("\xFF\xFE"
                   "a\0,\0b\0\n\0\x2d\x4e,\0\x87\x65\n\0",
                   18),
       false,
       {"\n| a | b |\n|---|---|\n| 中 | 文 |\n", ""}},
      {"utf-8 mark", "\xEF\xBB\xBFh\n1\n", false, {"\n| h |\n|---|\n| 1 |\n", ""}},
      {"windows-1252 without mark",
       "name\ncaf\xE9\n",
       false,
       {"", "文档转换错误: 表格文件解码失败：没有 BOM 可据以判断真实编码" + decode_hint}},
      {"mark that lies",
       std::string("\xFF\xFE"
                   "a\0\x00\xD8",
                   6),
       false,
       {"", "文档转换错误: 表格文件解码失败：BOM 声明的编码与实际内容对不上" + decode_hint}},
      {"blank tsv", " \t\n \n", true, {"", "文档转换错误: 表格文件为空"}},
      {"empty", "", false, {"", "文档转换错误: 表格文件为空"}},
      {"short row", "a,b\n1\n", false, {"", "文档转换错误: CSV 行解析失败: 第 2 行有 1 个字段，表头有 2 个"}},
      {"long row",
       "a,b\n1,2\n1,2,3\n",
       false,
       {"", "文档转换错误: CSV 行解析失败: 第 3 行有 3 个字段，表头有 2 个"}},
      {"open quote in header",
       "\"a,b\n1,2\n",
       false,
       {"", "文档转换错误: CSV 表头解析失败: 第 1 行开始的引号字段没有闭合"}},
      {"open quote later",
       "a,b\n1,\"2\n",
       false,
       {"", "文档转换错误: CSV 行解析失败: 第 2 行开始的引号字段没有闭合"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file name and the kind follow the same flag, though it is the kind that selects the
    // reader; the dispatcher does not look at the extension.
    const auto path = write(c.tab ? "t.tsv" : "t.csv", c.bytes);
    const auto got = run(path, InputKind::of(c.tab ? InputKindCode::Tsv : InputKindCode::Csv));
    EXPECT_EQ(got.error, c.expected.error);
    EXPECT_EQ(got.body, c.expected.body);
  }
}

TEST_F(Dispatch, DelimitedTextCellCap) {
  // 1,000 columns: 2,000 rows are exactly at the cap, one more is over it.
  std::string row;
  // The first field has no comma before it, so 1,000 rounds give 999 commas and exactly 1,000
  // fields.
  for (int i = 0; i < 1000; ++i) row += i ? ",1" : "1";
  row += '\n';
  std::string at_cap;
  at_cap.reserve(row.size() * 2000);
  for (int r = 0; r < 2000; ++r) at_cap += row;
  // 2,000 rows of 1,000 fields make 2,000,000 cells, header row included, and this must still
  // convert.
  const auto ok = run(write("big.csv", at_cap), InputKind::of(InputKindCode::Csv));
  EXPECT_EQ(ok.error, "");
  EXPECT_FALSE(ok.body.empty());
  // One more row gives 2,001,000 cells, the number the message must quote.
  const auto over = run(write("bigger.csv", at_cap + row), InputKind::of(InputKindCode::Csv));
  EXPECT_EQ(over.error,
            "文档转换错误: CSV 表格过大（合计约 2001000 单元格，上限 2000000）。请把文件拆成几份后分别转换");

  // The cap holds for a single line too: its fields are counted, not kept,
  // once it passes the cap; a body row may be no wider than the header.
  const std::string wide(2'000'000, ',');
  // Two million commas separate 2,000,001 empty fields. As the first line that is one cell over
  // the cap; as a body row under a two-column header it must be reported as a width mismatch
  // instead.
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } shapes[] = {
      {"one wide line", wide + "\n",
       "文档转换错误: CSV 表格过大（合计约 2000001 单元格，上限 2000000）。请把文件拆成几份后分别转换"},
      {"one wide row under a short header", "a,b\n" + wide + "\n",
       "文档转换错误: CSV 行解析失败: 第 2 行有 2000001 个字段，表头有 2 个"},
  };
  for (const auto& c : shapes) {
    const auto got = run(write("shape.csv", c.bytes), InputKind::of(InputKindCode::Csv));
    EXPECT_EQ(got.error, c.error) << c.name;
  }
}

TEST_F(Dispatch, ResultRecordAndFrontMatter) {
  const auto path = write("prices.csv", "a\n1\n");
  // Calls the dispatcher directly because the fixture helper drops everything except the body.
  const ConvertedDoc doc = document_dispatch(path, InputKind::of(InputKindCode::Csv), &clock_);
  EXPECT_EQ(doc.title, "prices");
  EXPECT_EQ(doc.format, "csv");
  EXPECT_TRUE(doc.assets.empty());
  // Compares the complete text, so the order of the front matter keys, their quoting, and the
  // single empty line before the table are all fixed here.
  EXPECT_EQ(doc.markdown,
            "---\ntitle: \"prices\"\nsource: \"document\"\nsource_file: \"" + path.string() +
                "\"\nengine: \"local\"\ncreated: \"2023-11-14T22:13:20Z\"\n---\n\n| a |\n|---|\n| 1 |\n");
  EXPECT_EQ(front_matter_title(doc.markdown), "prices");

  // A stem that is no valid UTF-8 gives the title "output".
  const auto odd = write(std::string("bad\xFF.csv"), "a\n1\n");
  EXPECT_EQ(document_dispatch(odd, InputKind::of(InputKindCode::Csv), &clock_).title, "output");
}

TEST_F(Dispatch, KindsNotConvertedHereAreRefused) {
  // The file exists and can be read, so a failure below can only come from the kind.
  const auto path = write("x.bin", "data");
  const std::vector<std::pair<InputKind, std::string>> rows = {
      {InputKind::of(InputKindCode::Markdown), "Markdown"},
      {InputKind::of(InputKindCode::Cbz), "Cbz"},
      {InputKind::of(InputKindCode::Pdf), "Pdf"},
      {InputKind::of(InputKindCode::Image), "Image"},
      {InputKind::of(InputKindCode::Unknown), "Unknown"},
      {InputKind::of(InputKindCode::Url), "Url"},
      {InputKind::audio(AudioFormat::Video), "Audio(Video)"},
  };
  for (const auto& [kind, name] : rows) {
    try {
      // The result is ignored on purpose: getting past this call means the kind was converted,
      // which the next line reports as a failure.
      document_dispatch(path, kind, &clock_);
      ADD_FAILURE() << name << " converted";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "文档转换错误: 不支持的文档格式: " + name);
      // An ASSERT, because the following line dereferences the same pointer and must not run when
      // it is null.
      ASSERT_NE(e.find<CoreError>(), nullptr);
      EXPECT_EQ(e.find<CoreError>()->variant, CoreError::Variant::Document);
    }
  }
  // Subtitles have a reader, so their name cannot show up in a refusal above and is checked
  // directly.
  EXPECT_EQ(input_kind_debug_name(InputKind::subtitle(SubtitleFormat::Vtt)), "Subtitle(Vtt)");
}

// The table holds one row per converted kind, in the order of the kinds, and
// every kind between the first office kind and the last iWork kind has one,
// except Markdown (copied, not read) and comic archives (their own path).
TEST(DocumentReaders, OneRowPerConvertedKindInOrder) {
  const auto readers = document_readers();
  std::set<unsigned> seen;
  // Starting at 0 with a strict comparison also requires the first row's code to be greater than
  // 0.
  unsigned last = 0;
  for (const DocumentReader& r : readers) {
    const auto v = static_cast<unsigned>(r.code);
    EXPECT_TRUE(seen.insert(v).second) << "two rows for kind " << v;
    EXPECT_GT(v, last) << "row out of order: " << v;
    last = v;
    EXPECT_NE(r.read, nullptr);
    // Compares addresses, not contents: the lookup must return this very row of the table.
    EXPECT_EQ(document_reader_find(r.code), &r);
  }
  // Walks the numeric range of the enumeration, so a kind added between Docx and Keynote without a
  // row fails here, as does a row added for one of the two exceptions.
  for (auto v = static_cast<unsigned>(InputKindCode::Docx);
       v <= static_cast<unsigned>(InputKindCode::Keynote); ++v) {
    const auto code = static_cast<InputKindCode>(v);
    const bool expected = code != InputKindCode::Markdown && code != InputKindCode::Cbz;
    EXPECT_EQ(seen.count(v) == 1, expected) << input_kind_name(InputKind::of(code));
  }
  EXPECT_EQ(document_reader_find(InputKindCode::Pdf), nullptr);
}

// A row sends its kind to its own reader: each small input comes back as its
// text with the row's label.
TEST_F(Dispatch, EachRowReadsItsOwnKind) {
  struct Row {
    InputKindCode code;
    const char* file;
    const char* bytes;
    const char* label;
    const char* text;
  };
  // Plain-text formats are used because their input fits in a literal. The TSV row has a comma
  // inside a cell, so the expected "alpha,beta" would be lost if it were split at commas like CSV.
  const Row rows[] = {
      {InputKindCode::Csv, "a.csv", "name,n\nalpha,1\n", "csv", "| alpha | 1 |"},
      {InputKindCode::Tsv, "a.tsv", "name\tn\nalpha,beta\t1\n", "tsv", "alpha,beta"},
      {InputKindCode::Html, "a.html", "<html><body><p>hello page</p></body></html>", "html", "hello page"},
      {InputKindCode::Json, "a.json", "{\"k\": \"json words\"}", "json", "json words"},
      {InputKindCode::Xml, "a.xml", "<?xml version=\"1.0\"?><r><p>xml words</p></r>", "xml", "xml words"},
      {InputKindCode::Org, "a.org", "* Org heading\n\nbody\n", "org", "Org heading"},
      {InputKindCode::Rst, "a.rst", "Rst title\n=========\n\nbody\n", "rst", "Rst title"},
      {InputKindCode::Adoc, "a.adoc", "= Adoc title\n\nbody\n", "adoc", "body"},
      {InputKindCode::Typst, "a.typ", "= Typst heading\n\nbody\n", "typ", "Typst heading"},
      {InputKindCode::Subtitle, "a.srt", "1\n00:00:01,000 --> 00:00:02,000\nspoken line\n", "srt",
       "spoken line"},
  };
  for (const Row& row : rows) {
    const auto path = write(row.file, row.bytes);
    // A subtitle kind must carry its flavour, because the "srt" label is derived from it and not
    // from the table row.
    const InputKind kind = row.code == InputKindCode::Subtitle ? InputKind::subtitle(SubtitleFormat::Srt)
                                                               : InputKind::of(row.code);
    const ConvertedDoc doc = document_dispatch(path, kind, &clock_);
    EXPECT_EQ(doc.format, row.label) << row.file;
    EXPECT_NE(doc.markdown.find(row.text), std::string::npos) << row.file << ":\n" << doc.markdown;
  }
}

// Reserves the full size first, so building hundreds of kilobytes of nested tags does not
// reallocate repeatedly.
std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Elements nested far deeper than any document's (a mutated or made-up file)
// must end in a clear error or the text, never a stack overflow or a parse
// that takes minutes.
TEST_F(Dispatch, DeeplyNestedInputsEndInAnErrorOrTheirText) {
  // Far beyond the 256 levels named in the expected refusals, and deep enough to make unbounded
  // recursion show up.
  constexpr std::size_t kDeep = 60000;
  const std::string xhtml =
      "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
      "</head><body><p>Intro words.</p>" +
      repeated("<div>", kDeep) + "deep words" + repeated("</div>", kDeep) + "</body></html>";
  const std::string opf =
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"id\"><metadata "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Deep</dc:title>"
      "<dc:identifier id=\"id\">x</dc:identifier></metadata><manifest><item id=\"c1\" href=\"c1.xhtml\" "
      "media-type=\"application/xhtml+xml\"/></manifest><spine><itemref idref=\"c1\"/></spine></package>";
  // The reader needs a complete package to reach the nested chapter: container.xml names
  // content.opf, whose manifest and spine lead to c1.xhtml. The mimetype entry comes first, as the
  // EPUB container format requires.
  const std::string epub = testing::make_archive(
      testing::Packing::Zip, {{"mimetype", "application/epub+zip"},
                              {"META-INF/container.xml",
                               "<?xml version=\"1.0\"?><container version=\"1.0\" "
                               "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><"
                               "rootfile full-path=\"content.opf\" "
                               "media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
                              {"content.opf", opf},
                              {"c1.xhtml", xhtml}});
  struct Case {
    const char* name;
    std::string bytes;
    std::string in_body;   // text kept
    std::string in_error;  // or the refusal
  };
  // Two outcomes are allowed, and each case fixes one. SVG, FB2 and TTML must name the 256-level
  // limit, while mail and EPUB must still deliver the innermost words. Exactly one of the last two
  // fields is filled, and the loop chooses its checks by that.
  const std::vector<Case> cases = {
      {"deep.svg",
       "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>hi</text>" + repeated("<g>", kDeep) +
           "<text>x</text>" + repeated("</g>", kDeep) + "</svg>",
       "", "这张 SVG 图的元素嵌套超过 256 层，没有转。"},
      {"deep.fb2",
       "<?xml version=\"1.0\"?><FictionBook><body>" + repeated("<section>", 10000) + "<p>x</p>" +
           repeated("</section>", 10000) + "</body></FictionBook>",
       "", "解析 .fb2 失败: 元素嵌套超过 256 层"},
      {"deep.ttml",
       "<?xml version=\"1.0\"?><tt xmlns=\"http://www.w3.org/ns/ttml\"><body><div><p begin=\"0s\" "
       "end=\"1s\">" +
           repeated("<span>", kDeep) + "x" + repeated("</span>", kDeep) + "</p></div></body></tt>",
       "", "TTML 的元素嵌套超过 256 层"},
      {"deep.eml",
       "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
       "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>" +
           repeated("<div>", kDeep) + "mail words" + repeated("</div>", kDeep) + "</body></html>\r\n",
       "mail words", ""},
      {"deep.epub", epub, "deep words", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = write(c.name, c.bytes);
    // The kind is detected from the path, so each case's name needs the right extension.
    const Outcome o = run(p, detect_input_kind(p.string()));
    if (!c.in_error.empty()) {
      // A substring search, because the displayed message puts the error category in front of the
      // reader's text.
      EXPECT_NE(o.error.find(c.in_error), std::string::npos) << o.error;
    } else {
      EXPECT_EQ(o.error, "");
      EXPECT_NE(o.body.find(c.in_body), std::string::npos) << o.body.substr(0, 300);
    }
  }
}

// Definitions that double at every line (the "billion laughs" shape) stop at
// the readers' expansion budget instead of filling the memory.
TEST_F(Dispatch, ExpansionBombsStopAtTheBudget) {
  // Each line redefines the attribute as two copies of itself. Starting from one byte, 24
  // doublings already make 16,777,216 bytes and 40 would make about a terabyte, so the budget must
  // stop it early.
  std::string adoc = "= T\n:a: x\n";
  for (int i = 0; i < 40; ++i) adoc += ":a: {a}{a}\n";
  adoc += "\n{a}\n";
  std::string bib = "@string{a0 = \"x\"}\n";
  // Here each name refers twice to the one before it, so a39 would stand for 2 to the power of 39
  // characters although the input is only a few kilobytes.
  for (int i = 1; i < 40; ++i)
    bib += "@string{a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " # a" + std::to_string(i - 1) +
           "}\n";
  bib += "@book{k, title = a39}\n";
  const Outcome a = run(write("laughs.adoc", adoc), detect_input_kind("laughs.adoc"));
  EXPECT_NE(a.error.find("AsciiDoc 的属性展开超过 16 MB"), std::string::npos) << a.error;
  // A library that does not parse is kept as its own text.
  const Outcome b = run(write("laughs.bib", bib), detect_input_kind("laughs.bib"));
  // Unlike the AsciiDoc case, this must succeed: the library is returned as a fenced block of its
  // source.
  EXPECT_EQ(b.error, "");
  EXPECT_NE(b.body.find("```bibtex\n@string{a0"), std::string::npos) << b.body.substr(0, 200);
  // The allowance of 200 bytes covers the fence around the source, so expanded text in the output
  // would break this bound.
  EXPECT_LT(b.body.size(), bib.size() + 200);
}

// A message quotes at most an excerpt of the input: a notebook cut off inside
// a megabyte-long string once came back as a megabyte-long message.
TEST_F(Dispatch, MessagesQuoteOnlyAnExcerpt) {
  // The string, array and object are all left open, so the JSON parser stops inside a token of a
  // million characters.
  const fs::path p = write(
      "cut.ipynb", "{\"cells\":[{\"cell_type\":\"markdown\",\"source\":[\"" + std::string(1'000'000, 'a'));
  const Outcome o = run(p, detect_input_kind(p.string()));
  EXPECT_NE(o.error.find("ipynb JSON 解析失败"), std::string::npos) << o.error.substr(0, 200);
  // Leaves room for the category prefix, the 600 characters kept and the omission mark, yet is
  // tiny beside the input.
  EXPECT_LT(o.error.size(), 2000u);
  EXPECT_NE(o.error.find("…（后文略）"), std::string::npos);
}

// A missing file is reported in two ways: the CSV reader gives an I/O error, while HTML goes
// through the shared byte reading and gives a document error that names the format.
TEST_F(Dispatch, MissingFilesFail) {
  const auto csv = run(dir_.path() / "none.csv", InputKind::of(InputKindCode::Csv));
  EXPECT_TRUE(csv.error.starts_with("文件 I/O 错误: ")) << csv.error;
  const auto html = run(dir_.path() / "none.html", InputKind::of(InputKindCode::Html));
  EXPECT_TRUE(html.error.starts_with("文档转换错误: 读取 HTML 失败: ")) << html.error;
}

// Two separate ways of writing a table must agree byte for byte. The cells hold characters with a
// meaning in Markdown, such as stars, pipes, backticks and a leading "1." or "#", along with outer
// blanks and a CR LF, so a difference in escaping or trimming shows up.
TEST(DelimitedText, StreamedTableMatchesTheNodeTable) {
  const std::vector<std::vector<std::string>> rows = {
      {"h*1", " h_2 ", "[x](y)"}, {"1. a", "# b", "<c> & d"}, {"e\r\nf", "$1|2", "`g`"}};
  std::string csv;
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i) csv += ',';
      // Quoting each field lets the CR LF inside a cell survive as data instead of ending the row;
      // a quote within a cell would be doubled, as CSV requires.
      csv += '"';
      for (char c : r[i]) {
        if (c == '"') csv += '"';
        csv += c;
      }
      csv += '"';
    }
    csv += '\n';
  }
  kiv::md::DocNodes nodes;
  // Passing 0 leaves the width to the longest row, here 3.
  nodes.push_back(table_from_rows(rows, 0));
  EXPECT_EQ(delimited_bytes_to_markdown(csv, false), doc_nodes_render(std::move(nodes)));
}

TEST(SubtitleLabels, ByFlavour) {
  const char* expected[] = {"srt", "ass", "vtt", "ssa", "lrc", "sbv", "ttml"};
  // Runs through the numeric values, which ties the label order to the numbering of the flavours.
  for (std::uint8_t i = 0; i < 7; ++i) EXPECT_STREQ(subtitle_format_label(i), expected[i]);
}

TEST(AssetNames, WebpRenamingAtTheThreshold) {
  // Noise hardly compresses, so 80 by 80 pixels at 3 bytes each, 19,200 bytes raw, stay above the
  // threshold as a PNG.
  const std::string big = test_pictures::png(80, 80, PNG_FORMAT_RGB, test_pictures::Pattern::Noise);
  ASSERT_GE(big.size(), kWebpThresholdBytes);
  // Already WebP: kept as it is, not encoded a second time.
  const std::string big_webp =
      asset_webp_encode(test_pictures::png(200, 200, PNG_FORMAT_RGB, test_pictures::Pattern::Noise)).value();
  // Guards the case itself: a smaller WebP would return early on size and say nothing about how
  // existing WebP data is treated.
  ASSERT_GE(big_webp.size(), kWebpThresholdBytes);
  struct Case {
    std::string name;
    std::string data;
    std::string expected_name;
    bool reencoded;
  };
  // The small and junk entries sit one byte apart around the threshold: the first returns on size
  // alone, the second reaches the encoder and is kept because it does not decode. For ".png" the
  // whole name counts as the stem, so the new extension is appended.
  const std::vector<Case> cases = {
      {"images/a.png", big, "images/a.webp", true},
      {"images/.png", big, "images/.png.webp", true},
      {"plain", big, "plain.webp", true},
      {"images/small.png", std::string(kWebpThresholdBytes - 1, 'x'), "images/small.png", false},
      {"images/junk.png", std::string(kWebpThresholdBytes, 'x'), "images/junk.png", false},
      {"images/photo.webp", big_webp, "images/photo.webp", false},
  };
  for (const auto& c : cases) {
    const DocAsset a = asset_webp_name(c.name, c.data);
    EXPECT_EQ(a.name, c.expected_name);
    // Any change in the bytes counts as re-encoding, so the kept cases must match their input
    // exactly.
    EXPECT_EQ(a.data != c.data, c.reencoded) << c.name;
    if (c.reencoded) {
      // A WebP file is a RIFF container: four bytes "RIFF", four bytes of size, then "WEBP" at
      // offset 8.
      EXPECT_EQ(a.data.substr(8, 4), "WEBP");
    }
  }
}

TEST(AssetNames, UniqueNames) {
  // One set is shared by all the calls below, so their order matters and each result depends on
  // the names recorded before it.
  std::set<std::string> used;
  EXPECT_EQ(asset_name_unique("images/a.png", used), "images/a.png");
  EXPECT_EQ(asset_name_unique("images/a.png", used), "images/a-2.png");
  EXPECT_EQ(asset_name_unique("images/a.png", used), "images/a-3.png");
  EXPECT_EQ(asset_name_unique("notes", used), "notes");
  EXPECT_EQ(asset_name_unique("notes", used), "notes-2");
  // This name was handed out earlier as a numbered variant, so it is taken; its whole stem "a-2"
  // gets the new suffix.
  EXPECT_EQ(asset_name_unique("images/a-2.png", used), "images/a-2-2.png");
}

}  // namespace
}  // namespace varo
