// Document conversion against its floors: CSV to a Markdown table against a
// bare byte scan, HTML to Markdown against the HTML5 parse alone, the
// Markdown writer against concatenating the same text, and WebP re-encoding
// against decoding the picture.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include "core/assets/image_webp.h"
#include "core/assets/test_pictures.h"
#include "core/convert/delimited.h"
#include "core/web/pre_block.h"
#include "libs/kiv-doc-md/md_writer.h"

namespace {

// The last field of each data row is quoted and holds both a comma and a pipe, so the converter
// has to honour the quotes and cope with the character that divides Markdown cells. Row 100 reads
// 100,item 100,$3,"a, b|c", since 100 % 97 is 3.
std::string make_csv(std::size_t rows) {
  std::string s = "id,name,price,note\n";
  for (std::size_t i = 0; i < rows; ++i)
    s += std::to_string(i) + ",item " + std::to_string(i) + ",$" + std::to_string(i % 97) + ",\"a, b|c\"\n";
  return s;
}

// Sections differ only in their number, so the input grows almost linearly with the count while
// the mix of headings, inline marks, lists, code and tables stays the same.
std::string make_html(std::size_t sections) {
  std::string s = "<html><head><title>Bench</title></head><body>";
  for (std::size_t i = 0; i < sections; ++i) {
    s += "<h2>Section " + std::to_string(i) + "</h2><p>Some <b>bold</b> and <i>italic</i> text with a ";
    s += "<a href=\"page" + std::to_string(i) + ".html\">link</a>.<br>Second line.</p>";
    s += "<ul><li>one</li><li>two</li></ul><pre><code class=\"language-c\">int x = 1;\n</code></pre>";
    s += "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>";
  }
  return s + "</body></html>";
}

// Each step adds two blocks, a heading and a paragraph, so an argument of 20000 gives 40000
// children. The plain text contains "1.", stars and brackets, which are Markdown syntax, so the
// writer meets characters it must consider escaping.
kiv::md::DocNode make_tree(std::size_t paragraphs) {
  kiv::md::DocNode root(kiv::md::Document{});
  for (std::size_t i = 0; i < paragraphs; ++i) {
    root.children.push_back(kiv::md::heading(2, {kiv::md::text_node("Heading " + std::to_string(i))}));
    root.children.push_back(
        kiv::md::paragraph({kiv::md::text_node("Plain text with 1. numbers, *stars* and [brackets] "),
                            kiv::md::DocNode(kiv::md::Strong{}, {kiv::md::text_node("strong")}),
                            kiv::md::text_node(" 中文 text.")}));
  }
  return root;
}

}  // namespace

static void BM_CsvScanFloor(benchmark::State& state) {
  const std::string csv = make_csv(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t fields = 0;
    // Quotes are ignored here, so this is a byte scan and no parse: a data row counts 5, its three
    // separators, the comma inside the quotes and the newline.
    for (char c : csv) fields += c == ',' || c == '\n';
    // Without this use of the sum the compiler could drop the whole scan.
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv.size()));
}
BENCHMARK(BM_CsvScanFloor)->Arg(100000);

static void BM_CsvToMarkdown(benchmark::State& state) {
  const std::string csv = make_csv(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(varo::delimited_bytes_to_markdown(csv, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv.size()));
}
BENCHMARK(BM_CsvToMarkdown)->Arg(100000);

static void BM_HtmlParseFloor(benchmark::State& state) {
  const std::string html = make_html(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    // Freeing the tree is inside the timed loop, so it is part of the floor; without it each
    // iteration would leak a parse tree. The options must be those of the parse, because they
    // carry the deallocator.
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
// Keep this argument equal to that of BM_HtmlToMarkdown, or the two times cover different input.
BENCHMARK(BM_HtmlParseFloor)->Arg(2000);

static void BM_HtmlToMarkdown(benchmark::State& state) {
  const std::string html = make_html(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(varo::pre_block_protect(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToMarkdown)->Arg(2000);

static void BM_PlainTextFloor(benchmark::State& state) {
  const auto tree = make_tree(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kiv::md::plain_text(tree.children));
}
BENCHMARK(BM_PlainTextFloor)->Arg(20000);

static void BM_MarkdownWrite(benchmark::State& state) {
  const auto tree = make_tree(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kiv::md::doc_md_write(tree));
}
BENCHMARK(BM_MarkdownWrite)->Arg(20000);

static void BM_PngDecodeFloor(benchmark::State& state) {
  // The picture is made once, before the loop, so only decoding is timed.
  const std::string png = varo::test_pictures::png(3000, 2000);
  for (auto _ : state) benchmark::DoNotOptimize(varo::image_decode(png));
}
BENCHMARK(BM_PngDecodeFloor)->Unit(benchmark::kMillisecond);

static void BM_WebpReencode(benchmark::State& state) {
  const std::string png = varo::test_pictures::png(3000, 2000);
  // The encoder gets PNG bytes and not pixels, so its time includes a decode like the one
  // BM_PngDecodeFloor measures.
  for (auto _ : state) benchmark::DoNotOptimize(varo::asset_webp_encode(png));
}
BENCHMARK(BM_WebpReencode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
