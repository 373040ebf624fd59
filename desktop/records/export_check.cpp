/*
 * Turns the JSON answer line of one export into a Written, Failed or Skipped outcome, or throws
 * ReadError when the answer does not hold together. export_answer_check has export_report_read
 * pull the fields out, makes sure the input path is the exported document, and only then looks at
 * skipped, output and error, in that order. product_fits judges the name and folder of a written
 * product and needs both output and dir to be set.
 */
#include "desktop/records/export_check.h"

#include <algorithm>
#include <array>

#include "desktop/open_files.h"
#include "desktop/records/json_read.h"
#include "desktop/records/recipe_summary.h"
#include "libs/textkit/utf8.h"

namespace fs = std::filesystem;

namespace varo_desktop::records {
namespace {

using namespace rd;

// Indexed by the format byte, so the order must follow the format list in the header; 3, 4 and 6
// share html.
constexpr std::array<const char*, 7> kExtensions{"pdf", "docx", "epub", "html", "html", "zip", "html"};

// These four are sentence tails; refuse puts the head in front of them.
constexpr const char* kOther = "与这份正文不符";
constexpr const char* kBadSkip = "的跳过原因读不懂，或自相矛盾";
constexpr const char* kContradiction = "自相矛盾，或产物不是这一格式";
constexpr const char* kNothing = "里没有 output / exists / error";

[[noreturn]] void refuse(const char* what) { throw ReadError(std::string("导出结果") + what); }

// Folds ASCII letters only, whatever the locale, so "PDF" equals "pdf" while other bytes must
// match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool product_fits(const ExportReport& r, const std::optional<std::string>& prefix, uint8_t format) {
  fs::path out(*r.output);
  std::string name = out.filename().string();
  if (name.empty() || name == "..") return false;
  size_t dot = name.rfind('.');
  // A dot at index 0, as in ".pdf", leaves no stem.
  if (dot == std::string::npos || dot == 0) return false;
  std::string stem = name.substr(0, dot), ext = name.substr(dot + 1);
  if (!textkit::utf8_valid(stem) || !textkit::utf8_valid(ext)) return false;
  if (!same_path(out.parent_path(), fs::path(*r.dir))) return false;
  if (!ascii_iequal(ext, export_extension(format))) return false;
  // No prefix skips this test, but an empty one refuses every product. The stem only has to begin
  // with the prefix, so "笔记 (2)" fits "笔记".
  if (prefix && (prefix->empty() || stem.rfind(*prefix, 0) != 0)) return false;
  return true;
}

}  // namespace

std::string export_extension(uint8_t format) {
  return format < kExtensions.size() ? kExtensions[format] : "";
}

ExportReport export_report_read(const std::string& answer) {
  json v = parse_keeping_duplicates(answer);
  ExportReport r;
  auto opt = [](std::optional<std::string>& into) {
    // The handler writes through a reference into r, so r must stay in place until read_fields
    // returns.
    return [&into](const json& x) { into = optional<std::string>(x, text); };
  };
  bool has_input = false;
  read_fields(v, "Report",
              {{"input",
                [&](const json& x) {
                  // A null input counts as a missing one.
                  if (x.is_null()) return;
                  r.input = text(x);
                  has_input = true;
                },
                false},
               {"output", opt(r.output), false},
               {"dir", opt(r.dir), false},
               {"exists", opt(r.exists), false},
               {"error", opt(r.error), false},
               {"skipped", opt(r.skipped), false}});
  if (!has_input) missing("input");
  return r;
}

std::string export_stem_prefix(const fs::path& document) {
  std::string name = document.filename().string();
  if (name.empty() || !textkit::utf8_valid(name)) return {};
  return document.stem().string();
}

ExportOutcome export_answer_check(const std::string& answer, const fs::path& exported,
                                  const std::optional<std::string>& prefix, uint8_t format) {
  ExportReport r = export_report_read(answer);
  if (!same_path(fs::path(r.input), exported)) refuse(kOther);
  // A blank error is dropped before the branches below, so it neither spoils a product nor counts
  // as a failure. Trimming only decides this; a kept error stays as read.
  if (r.error && unicode_trim(*r.error).empty()) r.error.reset();
  ExportOutcome o;
  if (r.skipped) {
    if (*r.skipped != "no_snapshot" || format != kExportStoredPage || r.output || r.dir || r.exists ||
        r.error)
      refuse(kBadSkip);
    o.kind = ExportOutcome::Kind::Skipped;
    o.text = "这一条没有存原件";
    return o;
  }
  if (!r.output) {
    if (r.exists) refuse(kContradiction);
    if (!r.error) refuse(kNothing);
    o.kind = ExportOutcome::Kind::Failed;
    o.text = *r.error;
    return o;
  }
  // The test of dir must come before product_fits, which dereferences it.
  if (!r.dir || r.exists || r.error || !product_fits(r, prefix, format)) refuse(kContradiction);
  o.kind = ExportOutcome::Kind::Written;
  o.output = *r.output;
  return o;
}

}  // namespace varo_desktop::records
