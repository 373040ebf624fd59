// Layout time per page: generated pages of text items (one column, two
// columns, and pages holding a drawn table) through reading order and the
// Markdown layout, for documents of 1, 50 and 500 pages.
//
// Layout quality: generated PDFs of the same kinds and sizes, whose source
// text is known, through the whole local engine (extraction, reading order,
// layout) to Markdown, scored against the source: word order, table cells,
// headings, running lines left in. `pdftotext -layout` gets the same word
// scores on the same file as a peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_pdf_source.h"
#include "core/pdf/engine.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/run.h"
#include "libs/strata/layout/page_layout.h"
#include "libs/strata/order/projection.h"

namespace {

strata::TextItem word_run(std::string text, float x, float y, float size = 10.0f) {
  strata::TextItem t;
  t.width = 0.5f * size * static_cast<float>(text.size());
  t.text = std::move(text);
  t.x = x;
  t.y = y;
  t.height = size;
  t.font_size = size;
  t.font_name = "Times-Roman";
  return t;
}

const char* kWords[] = {"layout", "of",   "the",     "page", "reads", "in",
                        "order",  "with", "columns", "and",  "tables"};

std::string sentence(int seed, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[(seed * 7 + i * 3) % 11];
  }
  return s;
}

enum Kind { kOneColumn = 0, kTwoColumns = 1, kTable = 2 };

strata::PageText make_page(int kind, uint32_t number) {
  strata::PageText p;
  p.width = 612;
  p.height = 792;
  p.page_number = number;
  p.items.push_back(word_run("Running header of the journal", 200, 30, 8));
  p.items.push_back(word_run("Section " + std::to_string(number), 72, 60, 18));
  float y = 100;
  if (kind == kTwoColumns) {
    for (int r = 0; r < 45; ++r, y += 13) {
      p.items.push_back(word_run(sentence(r, 7), 72, y));
      p.items.push_back(word_run(sentence(r + 3, 7), 320, y));
    }
  } else {
    for (int r = 0; r < 20; ++r, y += 13) p.items.push_back(word_run(sentence(r, 14), 72, y));
  }
  if (kind == kTable) {
    y += 20;
    float top = y;
    for (int r = 0; r < 8; ++r, y += 20)
      for (int c = 0; c < 4; ++c)
        p.items.push_back(word_run("cell " + std::to_string(r * 4 + c), 80.0f + c * 110, y + 5));
    for (int r = 0; r <= 8; ++r)
      p.graphics.push_back(strata::LineSegment{72, top + r * 20, 512, top + r * 20, 1});
    for (int c = 0; c <= 4; ++c)
      p.graphics.push_back(strata::LineSegment{72.0f + c * 110, top, 72.0f + c * 110, top + 160, 1});
    for (int r = 0; r < 10; ++r, y += 13) p.items.push_back(word_run(sentence(r, 14), 72, y));
  }
  p.items.push_back(word_run(std::to_string(number), 303, 760, 9));
  return p;
}

void BM_Layout(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  int pages = static_cast<int>(state.range(1));
  std::vector<strata::PageText> input;
  for (int i = 0; i < pages; ++i) input.push_back(make_page(kind, static_cast<uint32_t>(i + 1)));
  for (auto _ : state) {
    std::vector<strata::ProjectedPage> projected;
    strata::project_pages(input, projected);
    std::string md = strata::layout_document(projected, {}, false);
    benchmark::DoNotOptimize(md);
  }
  // Seconds per page (shown with its unit).
  state.counters["per_page"] =
      benchmark::Counter(static_cast<double>(pages),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(kind == kOneColumn ? "one column" : kind == kTwoColumns ? "two columns" : "table");
}
BENCHMARK(BM_Layout)
    ->ArgsProduct({{kOneColumn, kTwoColumns, kTable}, {1, 50, 500}})
    ->Unit(benchmark::kMillisecond);

// --- Quality on generated PDFs

// Lower-case runs of ASCII letters and digits: Markdown marks, punctuation
// and table pipes fall away, so texts of any form compare word by word.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) {
      w += static_cast<char>(std::tolower(c));
    } else if (!w.empty()) {
      out.push_back(std::move(w));
      w.clear();
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

struct WordScores {
  double order = 0;  // 2·LCS / (source words + output words)
  double kept = 0;   // source words present in the output, order aside
};

// Longest common subsequence by matching positions (Hunt–Szymanski): fast
// while words repeat little, as in the generated text.
WordScores word_scores(const std::vector<std::string>& source, const std::vector<std::string>& output) {
  std::unordered_map<std::string, std::vector<int>> where;
  for (int j = 0; j < static_cast<int>(output.size()); ++j) where[output[j]].push_back(j);
  std::vector<int> tails;
  std::unordered_map<std::string, size_t> used;
  size_t kept = 0;
  for (const auto& w : source) {
    auto it = where.find(w);
    if (it == where.end()) continue;
    if (used[w]++ < it->second.size()) ++kept;
    for (auto j = it->second.rbegin(); j != it->second.rend(); ++j) {
      auto at = std::lower_bound(tails.begin(), tails.end(), *j);
      if (at == tails.end())
        tails.push_back(*j);
      else
        *at = *j;
    }
  }
  WordScores s;
  size_t total = source.size() + output.size();
  if (total) s.order = 2.0 * static_cast<double>(tails.size()) / static_cast<double>(total);
  if (!source.empty()) s.kept = static_cast<double>(kept) / static_cast<double>(source.size());
  return s;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

using Table = std::vector<std::vector<std::string>>;  // rows of normalised cells

// Markdown tables of the output: runs of lines starting with "|", cells split
// at unescaped pipes, the delimiter row left out.
std::vector<Table> markdown_tables(const std::string& md) {
  std::vector<Table> tables;
  bool open = false;
  for (const auto& raw : lines_of(md)) {
    size_t first = raw.find_first_not_of(' ');
    if (first == std::string::npos || raw[first] != '|') {
      open = false;
      continue;
    }
    std::vector<std::string> cells;
    std::string cell;
    bool delimiter = true;
    for (size_t i = first + 1; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        cell += raw[++i];
      } else if (raw[i] == '|') {
        if (cell.find_first_not_of(" :-") != std::string::npos) delimiter = false;
        cells.push_back(joined(tokens(cell)));
        cell.clear();
      } else {
        cell += raw[i];
      }
    }
    if (cell.find_first_not_of(' ') != std::string::npos) cells.push_back(joined(tokens(cell)));
    if (delimiter) continue;
    if (!open) tables.emplace_back();
    open = true;
    tables.back().push_back(std::move(cells));
  }
  return tables;
}

// Source cells found in the same column of a matching output row. Each source
// table is paired with the output table sharing most of its cell texts; each
// source row with the unused output row agreeing in most columns.
std::pair<size_t, size_t> table_cells(const std::vector<Table>& source, const std::vector<Table>& output) {
  std::unordered_map<std::string, std::vector<size_t>> holder;
  for (size_t t = 0; t < output.size(); ++t)
    for (const auto& row : output[t])
      for (const auto& cell : row) holder[cell].push_back(t);
  size_t found = 0, total = 0;
  for (const auto& src : source) {
    std::map<size_t, size_t> votes;
    for (const auto& row : src) {
      total += row.size();
      for (const auto& cell : row)
        if (auto it = holder.find(cell); it != holder.end() && it->second.size() <= 4)
          for (size_t t : it->second) ++votes[t];
    }
    if (votes.empty()) continue;
    const Table& out = output[std::max_element(votes.begin(), votes.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                              })->first];
    std::vector<bool> used(out.size());
    for (const auto& row : src) {
      size_t best = 0, best_row = out.size();
      for (size_t r = 0; r < out.size(); ++r) {
        if (used[r]) continue;
        size_t same = 0;
        for (size_t c = 0; c < row.size() && c < out[r].size(); ++c) same += row[c] == out[r][c];
        if (same > best) best = same, best_row = r;
      }
      if (best_row < out.size()) used[best_row] = true;
      found += best;
    }
  }
  return {found, total};
}

// Occurrences of a word sequence in a word stream.
size_t occurrences(const std::vector<std::string>& stream, const std::vector<std::string>& phrase) {
  size_t n = 0;
  if (phrase.empty()) return 0;
  for (size_t i = 0; i + phrase.size() <= stream.size(); ++i)
    n += std::equal(phrase.begin(), phrase.end(), stream.begin() + static_cast<std::ptrdiff_t>(i));
  return n;
}

struct Quality {
  WordScores ours, peer;
  bool peer_ran = false;
  size_t table_cells = 0;     // source table cells
  double cells = 0;           // of them, found in the right row and column
  double headings = 0;        // source headings found as "#" lines
  double extra_headings = 0;  // "#" lines that are no source heading
  double running_left = 0;    // running header and footer lines left in, per page and line
};

Quality score(const bench_pdf::SourceDoc& doc, const std::string& md) {
  Quality q;
  auto source = tokens(doc.body);
  auto output = tokens(md);
  q.ours = word_scores(source, output);

  std::vector<Table> src_tables;
  for (const auto& t : doc.tables) {
    Table n;
    for (const auto& row : t) {
      n.emplace_back();
      for (const auto& cell : row) n.back().push_back(joined(tokens(cell)));
    }
    src_tables.push_back(std::move(n));
  }
  auto [found, total] = table_cells(src_tables, markdown_tables(md));
  q.table_cells = total;
  q.cells = total ? static_cast<double>(found) / static_cast<double>(total) : 0.0;

  std::map<std::string, int> wanted;
  for (const auto& h : doc.headings) ++wanted[joined(tokens(h))];
  size_t hit = 0, extra = 0;
  for (const auto& line : lines_of(md)) {
    size_t marks = line.find_first_not_of('#');
    if (marks == 0 || marks == std::string::npos || marks > 6 || line[marks] != ' ') continue;
    auto it = wanted.find(joined(tokens(line)));
    if (it != wanted.end() && it->second > 0) {
      --it->second;
      ++hit;
    } else {
      ++extra;
    }
  }
  q.headings =
      doc.headings.empty() ? 1.0 : static_cast<double>(hit) / static_cast<double>(doc.headings.size());
  q.extra_headings = static_cast<double>(extra);

  size_t running = occurrences(output, tokens(doc.header)) + occurrences(output, tokens(doc.footer));
  q.running_left = static_cast<double>(running) / (2.0 * static_cast<double>(doc.pages.size()));
  return q;
}

// One generated document on disk with its source and scores, made once per
// kind and size: Google Benchmark calls a benchmark several times.
struct Sample {
  platform::TempDir dir;
  std::filesystem::path pdf;
  bench_pdf::SourceDoc doc;
  Quality quality;
  bool scored = false;
};

Sample& sample(bench_pdf::PageKind kind, int pages) {
  static std::map<std::pair<int, int>, std::unique_ptr<Sample>> made;
  auto& slot = made[{static_cast<int>(kind), pages}];
  if (!slot) {
    slot = std::make_unique<Sample>();
    slot->doc = bench_pdf::SourceWriter().document(kind, pages);
    slot->pdf = slot->dir.path() / "sample.pdf";
    std::ofstream(slot->pdf, std::ios::binary) << strata::testing::make_pdf(slot->doc.pages);
  }
  return *slot;
}

std::string extract(const std::filesystem::path& pdf) {
  varo::PdfTextOptions o;
  o.isolate = false;  // the same extraction and layout, without the child process
  return varo::pdf_text_extract(pdf, o).body;
}

void BM_PdfQuality(benchmark::State& state) {
  auto kind = static_cast<bench_pdf::PageKind>(state.range(0));
  int pages = static_cast<int>(state.range(1));
  // The engine library is built beside the program, in the build's cli/.
  if (!std::getenv("PDFIUM_LIB_PATH"))
    if (auto dir = platform::executable_dir())
      ::setenv("PDFIUM_LIB_PATH", (dir->parent_path() / "cli").c_str(), 1);
  Sample& s = sample(kind, pages);
  try {
    for (auto _ : state) {
      std::string md = extract(s.pdf);
      if (!s.scored) {
        state.PauseTiming();
        s.quality = score(s.doc, md);
        if (platform::find_program("pdftotext")) {
          auto run =
              platform::run_program({"pdftotext", "-layout", s.pdf.string(), "-"}, std::chrono::minutes(5));
          if (run.exit_code == 0) {
            s.quality.peer = word_scores(tokens(s.doc.body), tokens(run.out));
            s.quality.peer_ran = true;
          }
        }
        s.scored = true;
        state.ResumeTiming();
      }
      benchmark::DoNotOptimize(md);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const Quality& q = s.quality;
  state.counters["per_page"] =
      benchmark::Counter(static_cast<double>(pages),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["order"] = q.ours.order;
  state.counters["kept"] = q.ours.kept;
  if (q.table_cells) state.counters["cells"] = q.cells;
  state.counters["headings"] = q.headings;
  state.counters["extra_h"] = q.extra_headings;
  state.counters["running"] = q.running_left;
  if (q.peer_ran) {
    state.counters["order_pdftotext"] = q.peer.order;
    state.counters["kept_pdftotext"] = q.peer.kept;
  }
  state.SetLabel(bench_pdf::kind_name(kind));
}
BENCHMARK(BM_PdfQuality)->ArgsProduct({{0, 1, 2, 3}, {1, 50, 500}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
