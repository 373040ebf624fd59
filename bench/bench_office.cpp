// Office conversion speed and memory against pandoc on the same generated files.
//
//   bench_office                 Google Benchmark timings of the in-process conversion
//   bench_office --compare DIR [VARO]
//                                writes a 200-page DOCX, a 50,000-row, 10-column XLSX and a 30,000-row
//                                XLS of the same columns into DIR, converts each once in a child run of
//                                this program, the DOCX and XLSX with pandoc, the workbooks with SheetJS
//                                (and with the program VARO when given), and prints time and peak memory
//                                with the ratios
//   bench_office --convert FILE  converts FILE once and prints "<seconds> <peak KiB>"
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "libs/parchy/convert.h"
#include "libs/parchy/testing/biff_builder.h"
#include "libs/parchy/testing/cfb_builder.h"
#include "libs/parchy/testing/zip_builder.h"

namespace {

using namespace std::string_literals;
using parchy::testing::make_zip;
using parchy::testing::rels;

// The text goes into the XML unescaped, so callers must pass strings free of characters such as &
// and <. The xml:space attribute keeps leading and trailing blanks; without it the sentences,
// which end in a blank, could run together where two runs meet.
std::string run(const std::string& text, bool bold = false) {
  return std::string("<w:r>") + (bold ? "<w:rPr><w:b/></w:rPr>" : "") + "<w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r>";
}

// About 200 pages: per page a heading, four paragraphs of styled text, a five-item list and a 4x5 table.
std::string make_docx_200_pages() {
  std::string body;
  const std::string sentence =
      "The quick brown fox jumps over the lazy dog while the committee reviews the quarterly figures. ";
  for (int page = 1; page <= 200; ++page) {
    body += "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + run("Chapter " + std::to_string(page)) +
            "</w:p>";
    for (int para = 0; para < 4; ++para) {
      body += "<w:p>";
      // Four runs make one paragraph and only the second is bold, so each paragraph switches
      // formatting twice.
      for (int s = 0; s < 4; ++s) body += run(sentence, s == 1);
      body += "</w:p>";
    }
    // item % 2 gives levels 0, 1, 0, 1, 0. In the numbering part below, level 0 is decimal and
    // level 1 a bullet, so each list mixes three numbered items with two nested bullets.
    for (int item = 0; item < 5; ++item)
      body += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(item % 2) +
              "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>" + run("List item " + std::to_string(item)) +
              "</w:p>";
    body += "<w:tbl>";
    for (int r = 0; r < 5; ++r) {
      body += "<w:tr>";
      // Row 0 holds the column titles and the other rows hold products that vary by page: on page
      // 3, row 2, the last column is 3 * 2 * 4 = 24.
      for (int c = 0; c < 4; ++c)
        body += "<w:tc><w:p>" +
                run(r == 0 ? "Col " + std::to_string(c) : std::to_string(page * r * (c + 1))) +
                "</w:p></w:tc>";
      body += "</w:tr>";
    }
    body += "</w:tbl>";
  }
  const char* w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  std::string styles =
      std::string("<w:styles ") + w +
      R"(><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style></w:styles>)";
  std::string numbering =
      std::string("<w:numbering ") + w +
      R"(><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl><w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/><w:lvlText w:val="o"/></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";
  // The body names its style and list only by id. A reader finds the definitions through the
  // document's relationships, so Heading1 and numId 1 must match the ids in the styles and
  // numbering parts.
  return make_zip({{"[Content_Types].xml", parchy::testing::content_types()},
                   {"_rels/.rels", parchy::testing::package_rels()},
                   {"word/document.xml", parchy::testing::docx_document(body)},
                   {"word/_rels/document.xml.rels", rels({{"rId1", "styles", "styles.xml", false},
                                                          {"rId2", "numbering", "numbering.xml", false}})},
                   {"word/styles.xml", styles},
                   {"word/numbering.xml", numbering}});
}

// 50,000 rows of ten columns: an id, a shared-string name and region, an amount, a date, a percentage,
// a boolean, an inline string, a formula with its cached value and a plain decimal.
std::string make_xlsx_50k_rows() {
  const char* x =
      R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  std::string sheet = std::string("<worksheet ") + x + "><sheetData>";
  sheet += "<row r=\"1\">";
  const char* heads[] = {"Id",   "Name",   "Region", "Amount", "Date",
                         "Rate", "Active", "Code",   "Total",  "Score"};
  // Titles are inline strings, so they take no places in the shared string table and the customer
  // names can start at index 0. The column letter is 'A' + c, which holds for up to 26 columns.
  for (int c = 0; c < 10; ++c)
    sheet +=
        std::string("<c r=\"") + char('A' + c) + "1\" t=\"inlineStr\"><is><t>" + heads[c] + "</t></is></c>";
  sheet += "</row>";
  // Row 1 is the header, so data runs from row 2 to row 50001, and the row number doubles as the
  // id.
  for (int r = 2; r <= 50001; ++r) {
    std::string n = std::to_string(r);
    // The s attributes are positions in the cellXfs list below: 1 for the amount, 2 for the date,
    // 3 for the rate. Row 205 gives customer index 5, region index 100 + 2 = 102, amount
    // 666.250000, date serial 40205, code K-1435 and a formula A205*2 with the cached value 410.
    // The cached value must agree with the formula, since a converter may show it without
    // calculating.
    sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\" t=\"s\"><v>" +
             std::to_string(r % 100) + "</v></c><c r=\"C" + n + "\" t=\"s\"><v>" +
             std::to_string(100 + r % 7) + "</v></c><c r=\"D" + n + "\" s=\"1\"><v>" +
             std::to_string(r * 3.25) + "</v></c><c r=\"E" + n + "\" s=\"2\"><v>" +
             std::to_string(40000 + r % 3000) + "</v></c><c r=\"F" + n + "\" s=\"3\"><v>0." +
             std::to_string(r % 97) + "</v></c><c r=\"G" + n + "\" t=\"b\"><v>" + std::to_string(r % 2) +
             "</v></c><c r=\"H" + n + "\" t=\"inlineStr\"><is><t>K-" + std::to_string(r * 7 % 10000) +
             "</t></is></c><c r=\"I" + n + "\"><f>A" + n + "*2</f><v>" + std::to_string(r * 2) +
             "</v></c><c r=\"J" + n + "\"><v>" + std::to_string(r % 1000 / 7.0) + "</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  std::string sst = std::string("<sst ") + x + ">";
  // The order fixes the indexes the cells use: customers take 0 to 99 and regions 100 to 106.
  // Changing either count means changing the offsets in the row loop.
  for (int i = 0; i < 100; ++i) sst += "<si><t>Customer " + std::to_string(i) + "</t></si>";
  for (int i = 0; i < 7; ++i) sst += "<si><t>Region " + std::to_string(i) + "</t></si>";
  sst += "</sst>";
  std::string styles =
      std::string("<styleSheet ") + x +
      R"(><cellXfs><xf numFmtId="0"/><xf numFmtId="4"/><xf numFmtId="14"/><xf numFmtId="10"/></cellXfs></styleSheet>)";
  std::string wb = std::string("<workbook ") + x +
                   R"(><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  // Content types as spreadsheet programs write them; SheetJS refuses a package without them.
  std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)";
  return make_zip({{"[Content_Types].xml", types},
                   {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml", false}})},
                   {"xl/workbook.xml", wb},
                   {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.xml", false},
                                                        {"rId2", "sharedStrings", "sharedStrings.xml", false},
                                                        {"rId3", "styles", "styles.xml", false}})},
                   {"xl/worksheets/sheet1.xml", sheet},
                   {"xl/sharedStrings.xml", sst},
                   {"xl/styles.xml", styles}});
}

// The same ten columns as an Excel 97 workbook, 30,000 rows (what a compound file without extra
// allocation-table sectors holds): shared strings, numbers with a thousands, a date and a percentage
// format, truth values, inline labels and formulas with their cached values.
std::string make_xls_30k_rows() {
  using namespace parchy::testing;
  std::string globals = biff(0x0042, le<std::uint16_t>(1200));
  // Cells refer to these records by position, so the order matters: index 1 is used for amounts, 2
  // for dates and 3 for rates, as in the XLSX styles.
  for (std::uint16_t fmt : {0, 4, 14, 10}) {
    std::string x = le<std::uint16_t>(0) + le<std::uint16_t>(fmt);
    // The two fields fill four bytes; the rest of the fixed 20-byte record is zero.
    x.resize(20, '\0');
    globals += biff(0x00E0, x);
  }
  std::vector<std::string> strings;
  const char* heads[] = {"Id",   "Name",   "Region", "Amount", "Date",
                         "Rate", "Active", "Code",   "Total",  "Score"};
  // Titles come first at 0 to 9, then customers at 10 to 109 and regions at 110 to 116. The cell
  // loop below relies on these offsets.
  for (const char* h : heads) strings.push_back(h);
  for (int i = 0; i < 100; ++i) strings.push_back("Customer " + std::to_string(i));
  for (int i = 0; i < 7; ++i) strings.push_back("Region " + std::to_string(i));
  // The table starts with two counts, here both 117. The strings are short enough to fit one BIFF
  // record, which holds at most 8,224 bytes; a much larger table would have to be split over
  // continuation records.
  std::string sst =
      le<std::uint32_t>(std::uint32_t(strings.size())) + le<std::uint32_t>(std::uint32_t(strings.size()));
  for (const auto& t : strings) sst += biff_text16(t);
  globals += biff(0x00FC, sst);
  // Counts the header too, so the data rows are 1 to 30000. Row numbers are stored in 16 bits,
  // which limits a sheet to 65,536 rows.
  const int rows = 30001;
  // The sheet's extent is given as first row, row after the last, first column and column after
  // the last: 0, 30001, 0, 10.
  std::string cells = biff(0x0200, le<std::uint32_t>(0) + le<std::uint32_t>(rows) + le<std::uint16_t>(0) +
                                       le<std::uint16_t>(10) + le<std::uint16_t>(0));
  // The index is taken as a 32-bit value because le(i) gets its width from the argument type, and
  // the record needs four bytes there.
  auto sst_cell = [](int r, int c, std::uint32_t i) {
    return biff(0x00FD, cell_head(std::uint16_t(r), std::uint16_t(c)) + le(i));
  };
  // The titles are the first ten shared strings, so the column number is also the string index.
  for (int c = 0; c < 10; ++c) cells += sst_cell(0, c, std::uint32_t(c));
  for (int r = 1; r < rows; ++r) {
    const std::uint16_t row = std::uint16_t(r);
    // A(r)*2: a cell reference, the integer 2, a multiplication.
    const std::string rgce = "\x24"s + le<std::uint16_t>(row) + le<std::uint16_t>(0xC000) + "\x1E"s +
                             le<std::uint16_t>(2) + "\x05"s;
    // The id is r + 1, the row number a spreadsheet shows. The date is a packed integer: the value
    // sits above two flag bits and flag 2 marks it as whole, so 40001 is stored as 40001 * 4 + 2 =
    // 160006. The formula's cached result is cast to double so that le writes eight bytes; for r =
    // 1 it is 4, twice the id 2. The expression's length comes from rgce.size() and so follows any
    // change to it.
    cells +=
        biff_number(row, 0, r + 1) + sst_cell(r, 1, std::uint32_t(10 + r % 100)) +
        sst_cell(r, 2, std::uint32_t(110 + r % 7)) + biff_number(row, 3, (r + 1) * 3.25, 1) +
        biff(0x027E, cell_head(row, 4, 2) + le<std::uint32_t>(std::uint32_t(40000 + r % 3000) << 2 | 2)) +
        biff_number(row, 5, (r % 97) / 100.0, 3) +
        biff(0x0205, cell_head(row, 6) + le<std::uint8_t>(std::uint8_t(r % 2)) + le<std::uint8_t>(0)) +
        biff_label(row, 7, "K-" + std::to_string((r + 1) * 7 % 10000)) +
        biff(0x0006, cell_head(row, 8) + le(double((r + 1) * 2)) + le<std::uint16_t>(0) +
                         le<std::uint32_t>(0) + le<std::uint16_t>(std::uint16_t(rgce.size())) + rgce) +
        biff_number(row, 9, (r + 1) % 1000 / 7.0);
  }
  return make_cfb_streams({{"Workbook", biff_workbook({{"Data", cells}}, globals)}});
}

// The file is built on the first call and kept until the program ends, so the returned reference
// stays valid. Google Benchmark may call a benchmark function several times while it settles the
// iteration count, and those calls share one copy.
const std::string& docx_bytes() {
  static const std::string b = make_docx_200_pages();
  return b;
}
const std::string& xlsx_bytes() {
  static const std::string b = make_xlsx_50k_rows();
  return b;
}
const std::string& xls_bytes() {
  static const std::string b = make_xls_30k_rows();
  return b;
}

// The files are made before the timing starts.
void BM_Docx200Pages(benchmark::State& state) {
  const std::string& bytes = docx_bytes();
  // DoNotOptimize keeps the compiler from dropping a conversion whose result nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(parchy::parchy_convert_bytes(bytes, "bench.docx"));
  // The rate counts bytes of the packaged DOCX, not of the XML inside it.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(docx_bytes().size()));
}
BENCHMARK(BM_Docx200Pages)->Unit(benchmark::kMillisecond);

void BM_Xlsx50kRows(benchmark::State& state) {
  const std::string& bytes = xlsx_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(parchy::parchy_convert_bytes(bytes, "bench.xlsx"));
}
BENCHMARK(BM_Xlsx50kRows)->Unit(benchmark::kMillisecond);

void BM_Xls30kRows(benchmark::State& state) {
  const std::string& bytes = xls_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(parchy::parchy_convert_bytes(bytes, "bench.xls"));
}
BENCHMARK(BM_Xls30kRows)->Unit(benchmark::kMillisecond);

// Reads the highest resident memory of the whole process so far, from Linux's /proc. The mark does
// not fall when memory is freed, so a figure for one conversion needs a process of its own.
// Returns -1 where the entry cannot be found.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // A line such as "VmHWM:    5120 kB" gives 5120: the number is read after the six-character
  // label, strtol skips the blanks and stops at the unit.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Runs a command under GNU time and returns (seconds, peak KiB).
std::pair<double, long> measure(const std::string& cmd) {
  // The figures go to a file of their own because the command's output is discarded. They cover
  // the whole process, with start-up and file reading, unlike the seconds that --convert prints.
  // The file name is fixed, so measurements must run one after another.
  std::string full = "/usr/bin/time -f '%e %M' -o /tmp/bench_office_time " + cmd + " > /dev/null 2>&1";
  if (std::system(full.c_str()) != 0) std::cerr << "command failed: " << cmd << "\n";
  std::ifstream in("/tmp/bench_office_time");
  // These stay zero when no figures can be read, and print_row then shows a ratio of 0.00.
  double s = 0;
  long kib = 0;
  in >> s >> kib;
  return {s, kib};
}

void print_row(const char* what, const char* ours_label, std::pair<double, long> ours, const char* peer,
               std::pair<double, long> theirs) {
  // Ratios are ours divided by the peer's, so below 1 is better for us: 2 s against 4 s prints
  // x0.50. A peer figure of zero prints 0.00 instead of dividing by zero.
  std::printf("%-14s %s %.2fs %ld KiB | %s %.2fs %ld KiB | time x%.2f memory x%.2f\n", what, ours_label,
              ours.first, ours.second, peer, theirs.first, theirs.second,
              theirs.first > 0 ? ours.first / theirs.first : 0.0,
              theirs.second > 0 ? double(ours.second) / double(theirs.second) : 0.0);
}

// SheetJS (the npm package "xlsx", which scripts/setup installs into tools/node_modules) as the
// spreadsheet peer: it reads the workbook and writes every sheet as CSV text.
std::optional<std::string> sheetjs_command(const std::string& dir, const char* self,
                                           const std::string& xlsx) {
  std::filesystem::path modules;
  // A set SHEETJS_MODULES takes precedence over the search and is used as given.
  if (const char* env = std::getenv("SHEETJS_MODULES")) modules = env;
  if (modules.empty()) {
    auto exe = std::filesystem::absolute(self).parent_path();  // <build>/bench
    // Climbs from the program's folder towards the root, so a build folder at any depth inside the
    // source tree works: from /src/build/bench it tries that folder, /src/build and then /src. The
    // root is its own parent, which ends the loop.
    for (auto d = exe; !d.empty() && d != d.parent_path(); d = d.parent_path())
      if (std::filesystem::exists(d / "tools" / "node_modules" / "xlsx")) {
        modules = d / "tools" / "node_modules";
        break;
      }
  }
  if (modules.empty() || std::system("node --version > /dev/null 2>&1") != 0) return std::nullopt;
  std::string script = dir + "/sheetjs.js";
  // The temporary stream closes at the end of the statement, so the script is complete before node
  // starts. std::quoted turns the path into a string literal with quotes and backslashes escaped.
  // Adding up and printing the CSV lengths makes use of the text of each sheet.
  std::ofstream(script) << "const X = require(" << std::quoted((modules / "xlsx").string())
                        << ");\nconst wb = X.readFile(process.argv[2]);\nlet n = 0;\n"
                           "for (const s of wb.SheetNames) n += X.utils.sheet_to_csv(wb.Sheets[s]).length;\n"
                           "console.log(n);\n";
  return "node " + script + " " + xlsx;
}

// The folder must exist already, as it is not created here. A command that fails is reported by
// measure but does not change the return value, which is 0.
int compare(const std::string& dir, const char* self, const char* varo) {
  std::string docx = dir + "/bench.docx", xlsx = dir + "/bench.xlsx", xls = dir + "/bench.xls";
  // Each temporary stream closes at its semicolon, so the files are complete before a child
  // process opens them.
  std::ofstream(docx, std::ios::binary) << docx_bytes();
  std::ofstream(xlsx, std::ios::binary) << xlsx_bytes();
  std::ofstream(xls, std::ios::binary) << xls_bytes();
  // pandoc has no spreadsheet reader before version 3; it then gets the same table as CSV.
  std::string csv = dir + "/bench.csv";
  {
    // The block closes the stream before pandoc may read the file.
    std::ofstream out(csv);
    out << "Id,Name,Region,Amount,Date,Rate,Active,Code,Total,Score\n";
    // Repeats the formulas of make_xlsx_50k_rows, and the two must change together to stay
    // comparable. Only the date is simplified, to one of nine days: row 205 gives 205 % 9 + 1 = 8,
    // so 2009-07-08.
    for (int r = 2; r <= 50001; ++r)
      out << r << ",Customer " << r % 100 << ",Region " << r % 7 << "," << r * 3.25 << ",2009-07-0"
          << r % 9 + 1 << ",0." << r % 97 << "," << (r % 2 ? "TRUE" : "FALSE") << ",K-" << r * 7 % 10000
          << "," << r * 2 << "," << r % 1000 / 7.0 << "\n";
  }
  // The pipeline's status is grep's, and -x demands a whole-line match. Without pandoc the test
  // also fails and the CSV is chosen.
  bool pandoc_xlsx = std::system("pandoc --list-input-formats | grep -qx xlsx") == 0;
  // The third element is the peer's input, which differs from ours when pandoc gets the CSV.
  for (const auto& [file, what, peer] :
       {std::tuple{docx, "200-page DOCX", docx}, std::tuple{xlsx, "50k-row XLSX", pandoc_xlsx ? xlsx : csv}})
    print_row(what, "parchy", measure(std::string(self) + " --convert " + file), "pandoc",
              measure("pandoc -t gfm -o /dev/null " + peer));
  auto sheetjs = sheetjs_command(dir, self, xlsx);
  // A missing peer is not an error, but it ends the comparison here: the rows below, those for
  // varo included, are all set against SheetJS figures.
  if (!sheetjs) {
    std::printf("50k-row XLSX   SheetJS not found (scripts/setup installs it; or set SHEETJS_MODULES)\n");
    return 0;
  }
  auto theirs = measure(*sheetjs);
  print_row("50k-row XLSX", "parchy", measure(std::string(self) + " --convert " + xlsx), "SheetJS", theirs);
  // Writes the same script again, since the workbook is passed as an argument.
  auto sheetjs_xls = sheetjs_command(dir, self, xls);
  auto theirs_xls = measure(*sheetjs_xls);
  print_row("30k-row XLS", "parchy", measure(std::string(self) + " --convert " + xls), "SheetJS", theirs_xls);
  // The whole program as a user runs it, lint pass and front matter included, in a data root of its own.
  if (varo && std::filesystem::exists(varo)) {
    std::filesystem::create_directories(dir + "/home");
    // Home, configuration, data and cache all point into the benchmark folder, so the user's own
    // settings do not affect the run. The env program is needed because time would take a bare
    // NAME=value as the command to run.
    std::string env = "env HOME=" + dir + "/home ORAV_ROOT=" + dir + "/root XDG_CONFIG_HOME=" + dir +
                      "/home/.config XDG_DATA_HOME=" + dir + "/home/.local XDG_CACHE_HOME=" + dir +
                      "/home/.cache ORAV_TOKEN=bench-token ";
    std::filesystem::remove(dir + "/bench.md");
    print_row("50k-row XLSX", "varo", measure(env + varo + " " + xlsx + " -o " + dir + "/bench.md"),
              "SheetJS", theirs);
    // Both runs write to the same path, so the first result is removed to let the second start
    // without an existing output file.
    std::filesystem::remove(dir + "/bench.md");
    print_row("30k-row XLS", "varo", measure(env + varo + " " + xls + " -o " + dir + "/bench.md"), "SheetJS",
              theirs_xls);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--convert") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The clock starts after the file has been read, so disk time is left out.
    auto t0 = std::chrono::steady_clock::now();
    auto out = parchy::parchy_convert_bytes(ss.str(), argv[2]);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The memory mark is read after the conversion and so includes its peak. The third number is
    // the size of the Markdown in bytes.
    std::printf("%.3f %ld %zu\n", s, peak_kib(), out.markdown.size());
    return 0;
  }
  // The program's own path is passed on so that compare can start it again with --convert for each
  // measurement.
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--compare")
    return compare(argv[2], argv[0], argc == 4 ? argv[3] : nullptr);
  // Initialize takes the benchmark flags it knows out of argv, so it must come before the run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
