/*
 * Builds the JSON record that reports what became of one input, and hands it to RunEvents. For a
 * conversion, the outcome, the caller's extra warnings and the landing lookups are merged into a
 * list of warnings and a single `reason`; the output file is then read back to count its
 * characters. The emitting function also stores that reason with the landing registry before the
 * record goes out. Resumed inputs, inputs without output and recordings without speech get shorter
 * records that skip these steps. Input and output paths pass through utf8_lossy in each record,
 * because JSON text has to be valid UTF-8.
 */
#include "cli/records/result_record.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <sstream>

#include "cli/records/run_events.h"
#include "core/items/front_matter.h"
#include "core/landing/registry.h"
#include "core/library/text.h"
#include "core/run/beside.h"
#include "core/run/duplicate.h"
#include "libs/textkit/utf8.h"

namespace varo::cli {

namespace {

// As the `last` of a page range this marks an open end: the page total could not be read. It must
// be tested for before `last` is printed or put in a record.
constexpr uint64_t kUnknownEnd = std::numeric_limits<uint64_t>::max();

// Unicode white space, for the body character count.
bool is_space(char32_t c) {
  // Covers the no-break space (0xa0) and the ideographic space (0x3000) used in Chinese text. The
  // zero-width space 0x200b lies just past the 0x2000-0x200a range and so counts as a character.
  return c == 0x20 || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Characters that are not white space; none when the text is not UTF-8.
std::optional<uint64_t> count_non_space(const std::string& s) {
  // Counts code points, not bytes: `# 标题` followed by a newline is 9 bytes and gives 3. A length
  // of 0 marks a malformed sequence and ends the count; without that exit the loop would never
  // advance.
  uint64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const textkit::Utf8Char c = textkit::utf8_char_at(s, i);
    if (!c.len) return std::nullopt;
    if (!is_space(c.cp)) ++n;
    i += c.len;
  }
  return n;
}

// Gives at most one warning, the gravest first: text that is both garbled and sparse is reported
// only as `garbled_text`. The record's `reason` relies on this order too.
std::optional<ResultWarning> text_quality_warning(const convert::ConversionOutcome& o) {
  if (o.garbled_text)
    return ResultWarning{
        "garbled_text",
        "提取到的是乱码（PDF 字体编码已损坏）。用 `--ocr=force` 识别；云端花点数，本地引擎（kestrel）零计费"};
  if (o.empty_text)
    return ResultWarning{"empty_text",
                         "未提取到文本（疑似图片型 / 扫描件 PDF）。用 `--ocr=force` "
                         "识别；云端花点数，本地引擎（kestrel）零计费"};
  if (o.sparse_text)
    return ResultWarning{
        "low_text",
        "文本过少（疑似图片型 PDF）。用 `--ocr=force` 识别；云端花点数，本地引擎（kestrel）零计费"};
  return std::nullopt;
}

// What the landing registry holds for a landed output.
std::optional<LandingFacts> registry_facts(const std::filesystem::path& output) {
  // An output without a registry entry yields no facts, and its record then has no `original` key.
  auto e = landing::landing_entry(output);
  if (!e) return std::nullopt;
  LandingFacts f;
  using Kind = landing::OriginalCopy::Kind;
  switch (e->original.kind) {
    case Kind::Copied: {
      f.original_state = "copied";
      f.original_path = library::utf8_lossy(e->original.path.string());
      std::error_code ec;
      // The size of a copy is read from disk now. The error_code overload keeps a missing copy
      // from throwing; `original_bytes` just stays empty. A referenced original uses the size
      // stored in the entry instead.
      if (auto size = std::filesystem::file_size(e->original.path, ec); !ec) f.original_bytes = size;
      break;
    }
    case Kind::Referenced:
      f.original_state = "referenced";
      f.original_path = library::utf8_lossy(e->original.path.string());
      f.original_bytes = e->original.size;
      break;
    case Kind::CopyFailed:
      f.original_state = "failed";
      f.original_message = "原文件没能收进库里";
      break;
    // Leaves the default state, `none`.
    case Kind::NotApplicable:
      break;
  }
  // The item from the registration wins; the target item's key is used only when there is no
  // registration.
  if (e->registration)
    f.item_id = e->registration->first;
  else if (e->target_item_key)
    f.item_id = e->target_item_key;
  f.not_landed = e->placement_note;
  // A library copy updated in place: replaced, or already the latest.
  if (e->baseline_fp && e->inplace_latest != 2)
    f.refreshed = e->inplace_latest == 1 ? "unchanged" : "updated";
  return f;
}

}  // namespace

bool reason_is_skip(std::string_view code) {
  return landing::already_in_library_code(code) || code == "paid_skipped";
}

// Requires `failed_pages` to be set, as it is dereferenced unchecked. Closed ranges are joined
// into one phrase, then each open-ended range adds its own. Ranges 3-3, 5-7 and 9 with an unknown
// end give `第 3、5-7 页、第 9 页起（读不出总页数，终点不明）`.
std::string partial_ocr_notice(const convert::ConversionOutcome& o) {
  std::string closed;
  std::vector<std::string> parts;
  for (const auto& r : *o.failed_pages) {
    if (r.last == kUnknownEnd) continue;
    if (!closed.empty()) closed += "、";
    closed +=
        r.first == r.last ? std::to_string(r.first) : std::to_string(r.first) + "-" + std::to_string(r.last);
  }
  if (!closed.empty()) parts.push_back("第 " + closed + " 页");
  for (const auto& r : *o.failed_pages)
    if (r.last == kUnknownEnd)
      parts.push_back("第 " + std::to_string(r.first) + " 页起（读不出总页数，终点不明）");
  std::string pages;
  for (const auto& p : parts) pages += (pages.empty() ? "" : "、") + p;
  // Stays empty for other kinds of failure, so the sentence goes straight on to the advice to run
  // again.
  std::string advice;
  if (o.failed_kind == convert::FailedPagesKind::CreditExhausted) advice = "AI 点数不够，补充后";
  if (o.failed_kind == convert::FailedPagesKind::SignInExpired)
    advice = "登录已失效，重新登录（varo auth）后";
  // `recharge` decides what the user is told about cost: either the pages already recognised are
  // billed again, or only the failed ones are.
  return pages + "识别失败，产物里对应位置是占位说明。" + advice + "重跑同一命令可补识别这些页" +
         (o.recharge ? "；注意重跑时已识别的页也会再计一次费" : "，只为这些页计费");
}

nlohmann::json convert_result_record(const std::string& input,
                                     const std::optional<std::filesystem::path>& output,
                                     const convert::ConversionOutcome& o, bool ocr_used,
                                     const std::vector<ResultWarning>& extra, const LandingLookups& lookups) {
  std::vector<ResultWarning> warnings;
  // Kept beyond the warning list because the choice of `reason` below looks at its code again.
  auto quality = text_quality_warning(o);
  if (quality) warnings.push_back(*quality);
  if (o.failed_pages) warnings.push_back({"ocr_partial", partial_ocr_notice(o)});
  std::optional<std::string> note;
  // A result parked because it could not go back into its library folder.
  if (output)
    note =
        lookups.placement_note ? lookups.placement_note(*output) : landing::beside_unplaced_reason(*output);
  // Paths on this platform are bytes: the record always carries valid UTF-8.
  const std::optional<std::string> output_text =
      output ? std::optional<std::string>(library::utf8_lossy(output->string())) : std::nullopt;
  // A note is only looked up when there is an output, so `output_text` is set here.
  if (note) {
    const std::string& path = *output_text;
    warnings.push_back(
        {*note, *note == "beside_unplaced_temp"
                    ? "这份结果没能放进库，还在本机的临时目录里，系统会定期清理那里，请尽快取走：" + path
                    : "原来的文件夹放不回去，这份结果放在：" + path});
  }
  // The caller's warnings come last and never affect `reason`.
  for (const auto& w : extra) warnings.push_back(w);

  // One cause is picked by rank: unusable text, then credit or sign-in trouble, then a parked
  // result, then sparse text. Sparse text with exhausted credit gives `quota`, while both warnings
  // stay in the list. Pages that failed for another cause do not set a reason themselves, so it
  // can be null beside an `ocr_partial` warning.
  nlohmann::json reason = nullptr;
  if (quality && (quality->code == "garbled_text" || quality->code == "empty_text"))
    reason = quality->code;
  else if (o.failed_pages && o.failed_kind == convert::FailedPagesKind::CreditExhausted)
    reason = "quota";
  else if (o.failed_pages && o.failed_kind == convert::FailedPagesKind::SignInExpired)
    reason = "auth";
  else if (note)
    reason = *note;
  else if (o.sparse_text)
    reason = "low_text";

  nlohmann::json r = nlohmann::json::object();
  r["input"] = library::utf8_lossy(input);
  r["output"] = output_text ? nlohmann::json(*output_text) : nlohmann::json(nullptr);
  r["reason"] = reason;
  r["pages"] = o.pages ? nlohmann::json(*o.pages) : nlohmann::json(nullptr);
  r["lang"] = o.lang ? nlohmann::json(*o.lang) : nlohmann::json(nullptr);
  r["ocr_used"] = ocr_used;
  // Not suggested once OCR has been used, however poor the text is.
  r["ocr_suggested"] = !ocr_used && (o.sparse_text || o.empty_text || o.garbled_text);
  r["char_count"] = o.char_count;
  // Stays null when there is no output, when the file cannot be opened or when its body is not
  // valid UTF-8. Front matter is left out of the count, and `char_count` is taken from the outcome
  // instead.
  r["body_chars"] = nullptr;
  if (output) {
    std::ifstream in(*output, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (auto n = count_non_space(std::string(items::front_matter_body(ss.str())))) r["body_chars"] = *n;
    }
  }
  r["warnings"] = nlohmann::json::array();
  // Runs parallel to `warnings`, with the same messages in the same order plus their codes.
  r["warning_items"] = nlohmann::json::array();
  for (const auto& w : warnings) {
    r["warnings"].push_back(w.message);
    r["warning_items"].push_back({{"code", w.code}, {"message", w.message}});
  }
  if (output) {
    // A lookup given by the caller replaces the registry entirely: if it finds nothing, the
    // registry is not asked.
    if (auto f = lookups.landing_facts ? lookups.landing_facts(*output) : registry_facts(*output)) {
      nlohmann::json orig = {{"state", f->original_state}};
      // `snapshot` can only come from a caller's lookup, since registry_facts never sets it. In
      // the other states path and bytes are written as null even if the facts hold values.
      const bool has_place = f->original_state == "copied" || f->original_state == "referenced" ||
                             f->original_state == "snapshot";
      orig["path"] =
          has_place && f->original_path ? nlohmann::json(*f->original_path) : nlohmann::json(nullptr);
      orig["bytes"] =
          has_place && f->original_bytes ? nlohmann::json(*f->original_bytes) : nlohmann::json(nullptr);
      if (f->original_state == "failed") orig["message"] = f->original_message.value_or("");
      r["original"] = orig;
      if (f->item_id) {
        r["item_id"] = *f->item_id;
        // Written only beside an `item_id`; null there means that no placement note exists.
        r["not_landed"] = f->not_landed ? nlohmann::json(*f->not_landed) : nlohmann::json(nullptr);
      }
      if (f->refreshed) r["refreshed"] = *f->refreshed;
    }
  }
  if (o.failed_pages) {
    nlohmann::json ranges = nlohmann::json::array();
    // Each range becomes a pair, with null for an unknown end: 3-3 and an open range from 9 give
    // [[3,3],[9,null]].
    for (const auto& pr : *o.failed_pages)
      ranges.push_back(
          {pr.first, pr.last == kUnknownEnd ? nlohmann::json(nullptr) : nlohmann::json(pr.last)});
    r["ocr_failed_pages"] = ranges;
    r["partial"] = true;
  }
  return r;
}

void emit_convert_result(RunEvents& ev, const std::string& input,
                         const std::optional<std::filesystem::path>& output,
                         const convert::ConversionOutcome& outcome, bool ocr_used,
                         const std::vector<ResultWarning>& extra, const LandingLookups& lookups) {
  nlohmann::json record = convert_result_record(input, output, outcome, ocr_used, extra, lookups);
  // The finishing sweep reads the reason to tell a doubtful landing from a clean one.
  if (output && record["reason"].is_string()) landing::landing_set_reason_code(*output, record["reason"]);
  ev.emit_result(record);
}

void emit_resumed_result(RunEvents& ev, const std::string& input, const std::string& output) {
  nlohmann::json r = {
      {"input", library::utf8_lossy(input)}, {"output", library::utf8_lossy(output)}, {"resumed", true}};
  ev.emit_result(r);
}

// Always suggests OCR, whatever reason the caller passes.
void emit_no_output_result(RunEvents& ev, const std::string& input, const std::string& reason, bool resumed) {
  nlohmann::json r = {{"input", library::utf8_lossy(input)},
                      {"output", nullptr},
                      {"reason", reason},
                      {"ocr_suggested", true},
                      {"resumed", resumed}};
  ev.emit_result(r);
}

nlohmann::json no_speech_result(const std::string& input,
                                const std::optional<std::filesystem::path>& placeholder, bool resumed) {
  // `output` stays null even when a placeholder document was written, so a reader does not take
  // the placeholder for a transcript.
  return {{"input", library::utf8_lossy(input)},
          {"output", nullptr},
          {"reason", "no_speech"},
          {"placeholder", placeholder ? nlohmann::json(library::utf8_lossy(placeholder->string()))
                                      : nlohmann::json(nullptr)},
          {"resumed", resumed}};
}

void emit_no_speech_result(RunEvents& ev, const std::string& input,
                           const std::optional<std::filesystem::path>& placeholder, bool resumed) {
  ev.emit_result(no_speech_result(input, placeholder, resumed));
}

}  // namespace varo::cli
