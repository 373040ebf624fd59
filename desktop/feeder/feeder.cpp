/*
 * Keeps the queue of inputs being turned into library documents, from intake through pricing and
 * conversion to the saved list. The Feeder's methods change entries and lanes on the caller's
 * thread and hand slow work to worker threads. A worker gets copies of what it needs and posts a
 * Report into the shared inbox under its lock. `pump_tick` drains that inbox, settles the reports
 * in order, starts the next batches and saves the queue, so it has to be called regularly. Run ids
 * tie a report to the work that asked for it, and a report whose id no longer matches leaves the
 * entries alone.
 */
#include "desktop/feeder/feeder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/feeder/restore.h"
#include "desktop/records/answers.h"
#include "desktop/records/engine_answers.h"
#include "desktop/records/feeder_list.h"
#include "libs/platform/process.h"
#include "libs/textkit/sha256.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::feeder {

namespace fs = std::filesystem;
using nlohmann::json;
using Tag = EntryState::Tag;

// A word that is not listed counts as a document, so an input with an unfamiliar kind still goes
// through an ordinary conversion instead of being lost.
EntryKind kind_from_word(std::string_view w) {
  if (w == "audio") return EntryKind::Audio;
  if (w == "image") return EntryKind::Image;
  if (w == "unsupported") return EntryKind::Unsupported;
  if (w == "markdown") return EntryKind::Markdown;
  if (w == "identifier") return EntryKind::Identifier;
  return EntryKind::Document;
}

namespace {

// Cuts a path at both kinds of separator. "/l//docs/./a.md" gives "/", "l", "docs", "a.md": the
// root counts as a component, while empty pieces and a later "." vanish. The views point into `p`,
// so its text has to outlive the result.
std::vector<std::string_view> feeder_components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  bool first = true;
  while (i <= p.size()) {
    size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    // A leading separator is a component of its own (the root).
    if (first && j == 0) out.push_back("/");
    // A "." in first place is kept, so "./a.md" and "a.md" count as different paths; further on it
    // is dropped.
    if (!c.empty() && !(c == "." && !first)) out.push_back(c);
    if (!c.empty() || j == 0) first = false;
    i = j + 1;
  }
  return out;
}

bool utf8_valid(std::string_view s) { return textkit::utf8_valid(s, textkit::kUtf8WellFormed); }

// Web addresses give no extension, so an address ending in ".png" is not mistaken for a picture on
// disk. The leading dot is removed before the letters are raised.
std::string upper_ext(const std::string& path) {
  if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return {};
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // The cast to unsigned char is needed because `toupper` is undefined for negative values, which
  // the bytes of a non-ASCII name can be.
  for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

std::string thousands(uint64_t n) {
  std::string s = std::to_string(n), out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: for 12345 that is at
    // i = 2, giving "12,345".
    if (i > 0 && (s.size() - i) % 3 == 0) out += ',';
    out += s[i];
  }
  return out;
}

}  // namespace

// Compares the text only and asks the disk nothing, so a link and its target differ here. Letter
// case counts.
bool path_equal(std::string_view a, std::string_view b) {
  return feeder_components(a) == feeder_components(b);
}

// The name is tested before the kind: an image whose name is not valid UTF-8 starts as failed, not
// as waiting for an engine. Kinds without a branch keep the state a new entry starts with.
QueueEntry entry_new(const std::string& path, EntryKind kind) {
  QueueEntry e;
  e.path = path;
  e.kind = kind;
  if (!utf8_valid(path)) {
    e.state.tag = Tag::Failed;
    e.state.reason = "bad_name";
  } else if (kind == EntryKind::Audio || kind == EntryKind::Image) {
    e.state.tag = Tag::AwaitingEngine;
  } else if (kind == EntryKind::Unsupported) {
    e.state.tag = Tag::Unsupported;
  }
  if (kind == EntryKind::Image) {
    // Pictures in these formats serve as their own thumbnail. PDFs get theirs later from
    // `preview_start`.
    auto ext = upper_ext(path);
    if (ext == "PNG" || ext == "JPG" || ext == "JPEG") e.thumb = path;
  }
  return e;
}

// ---- status texts ----

std::string length_text(uint64_t chars) {
  // Below ten thousand the exact count is shown, so 9999 reads "9,999 字".
  if (chars < 10000) return thousands(chars) + " 字";
  // Tenths of ten thousand, halves away from zero.
  uint64_t tenths = (chars + 500) / 1000;
  // 12345 becomes 12 tenths and reads "1.2 万字"; 99600 becomes 100 tenths and reads "10 万字",
  // without a ".0".
  if (tenths % 10 == 0) return std::to_string(tenths / 10) + " 万字";
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " 万字";
}

namespace {

// The short form for the entry's row. Coarse word timestamps give no text, so a document with that
// warning alone shows no note; an unlisted code falls to the general sentence.
std::optional<std::string> warning_short(const Warning& w) {
  if (w.code == "low_text") return "文字很少，可能是扫描件";
  if (w.code == "segments_lost") return "有几段没转录出来";
  if (w.code == "diarize_failed") return "没分出说话人";
  if (w.code == "diarize_partial") return "有的时段没分出说话人";
  if (w.code == "missing_images" || w.code == "changed_on_disk" || w.code == "images_kept_remote")
    return w.message;
  if (w.code == "word_timestamps_coarse") return std::nullopt;
  return "部分内容未转换成功，点「打开」查看";
}

// The long form for the detail text. Codes in `own` show the message that came with the warning,
// including the coarse timestamps that the short form leaves out.
std::string warning_long(const Warning& w) {
  if (w.code == "low_text") return "文字很少，可能是扫描件，正文多半没取全";
  static const std::set<std::string> own{"segments_lost",         "diarize_failed",  "diarize_partial",
                                         "missing_images",        "changed_on_disk", "images_kept_remote",
                                         "word_timestamps_coarse"};
  if (own.count(w.code)) return w.message;
  return "部分内容未转换成功，点「打开」查看";
}

// Keeps the order of first use. Two different unlisted codes both map to the general sentence, and
// this makes them one line.
void add_unique(std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list)
    if (x == s) return;
  list.push_back(s);
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// A code is a word of ASCII letters, digits and "_"; anything else that a
// run left as its reason is already a sentence for the user.
bool code_like(const std::string& r) {
  return !r.empty() &&
         std::all_of(r.begin(), r.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// Tries three sources in turn: the message table for a known code, then the reason itself when it
// is already a sentence, then a general text. A bare code that the table does not know is
// therefore not shown to the user.
std::string failure_text(EntryKind kind, const std::optional<std::string>& reason) {
  if (kind == EntryKind::Identifier) {
    if (auto m = cli::lookup_error_message(reason)) return m->text;
    if (reason && !code_like(*reason)) return *reason;
    return "没有加进库";
  }
  if (auto m = cli::cli_error_message(reason, kind == EntryKind::Audio ? 1 : 0)) return m->text;
  if (reason && !code_like(*reason)) return *reason;
  return "没有转换成功";
}

}  // namespace

EntryStatus feeder_text_line(const std::string& text) {
  EntryStatus s;
  s.text = text;
  return s;
}

std::string feeder_warning_summary(const std::optional<std::string>& first,
                                   const std::vector<Warning>& warnings) {
  // `first` is the line about failed pages, when there is one. It stands ahead of the warnings and
  // is not repeated if a warning has the same text.
  std::vector<std::string> lines;
  if (first) lines.push_back(*first);
  for (const auto& w : warnings) add_unique(lines, warning_long(w));
  return join(lines, "\n");
}

// Derives the row's texts afresh from the entry at each call and stores nothing. `text` holds the
// state, `note` a problem or a remark, `detail` the longer explanation of the note.
EntryStatus entry_status(const QueueEntry& e) {
  EntryStatus s;
  const bool ident = e.kind == EntryKind::Identifier;
  switch (e.state.tag) {
    case Tag::Waiting:
      return feeder_text_line(ident ? "等待加进库" : "等待转换");
    case Tag::Running:
      if (ident) {
        s.text = e.no_fetch ? "正在建条目…" : "正在查这一条的信息…";
      } else if (e.engine_wait && e.run_id && *e.run_id == e.engine_wait->run) {
        // A wait note is used only while its run id is the entry's current one, so a leftover from
        // an earlier run does not show. It outranks the progress counter. The kinds are those
        // `apply_event` sets: 0 busy, 1 restarting, 2 retrying.
        if (e.engine_wait->kind == 0)
          s.text = "本地引擎正忙着别的活，空出来就接着转";
        else if (e.engine_wait->kind == 1)
          s.text = "本地引擎暂时连不上（可能正在更新），稍候";
        else
          s.text = "本地引擎没有回应，正在重试（第 " + std::to_string(e.engine_wait->attempt) + " 次）";
      } else if (e.progress.unit != 255 && e.run_id && *e.run_id == e.progress.run) {
        // Unit 255 means there is no counter to show and does not reach this branch. The other
        // codes index this table, and the `min` keeps a larger one inside it.
        static const char* units[] = {"份", "页", "段"};
        s.text = "正在转换（第 " + std::to_string(e.progress.done) + "/" + std::to_string(e.progress.total) +
                 " " + units[std::min<uint8_t>(e.progress.unit, 2)] + "）…";
      } else {
        s.text = "正在转换…";
      }
      break;
    case Tag::Done: {
      if (ident) {
        s.text = "已建条目，还没有正文";
        break;
      }
      // The note collects problems, failed pages first and then the short warnings. The text gives
      // only size and page count, for example "1.2 万字 · 30 页".
      const DoneInfo& d = e.state.done;
      std::vector<std::string> parts;
      std::optional<std::string> pages;
      if (!d.failed_pages.empty()) {
        pages = records::partial_pages_text(d.failed_pages);
        parts.push_back(*pages);
      }
      for (const auto& w : d.warnings)
        if (auto t = warning_short(w)) add_unique(parts, *t);
      if (!parts.empty()) {
        s.note = join(parts, "；");
        // Without warnings there is no detail: the note already says everything about the failed
        // pages.
        if (!d.warnings.empty()) s.detail = feeder_warning_summary(pages, d.warnings);
      }
      std::vector<std::string> head;
      if (d.chars) head.push_back(length_text(*d.chars));
      if (d.pages) head.push_back(std::to_string(*d.pages) + " 页");
      s.text = join(head, " · ");
      break;
    }
    case Tag::NeedsOcr:
      return feeder_text_line("没取出文字，可以识别");
    case Tag::AwaitingEngine:
      return feeder_text_line(e.kind == EntryKind::Audio ? "待转录" : "待识别");
    case Tag::AwaitingConsent:
      return feeder_text_line("等你同意使用须知后再转换");
    case Tag::Failed:
      s.note = failure_text(e.kind, e.state.reason);
      break;
    case Tag::Stopping:
      return feeder_text_line("正在停止，取消云端任务…");
    case Tag::StopUnconfirmed:
      s.text = "还在云端转换";
      if (e.stop_failed) s.note = "没能停掉，稍后再点移除试一次。";
      break;
    case Tag::Stopped: {
      auto [text, note] = records::stopped_status(e.state.note.value_or(records::SavedNoteValue{}));
      s.text = text;
      s.note = note;
      break;
    }
    case Tag::Unsupported:
      return feeder_text_line("暂不支持这种文件");
  }
  return s;
}

// ---- intake ----

namespace {

// Limits both the files put to one classify call and the PDFs that `scan_candidates` picks out.
constexpr size_t kClassifyChunk = 200;

void diag(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// `canonical` fails for a missing file or a web address. The given text is then the key, so equal
// spellings are still recognised as one input.
std::string canonical_or_given(const std::string& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c.string();
}

}  // namespace

// Asks the command line up to three things: the kind of each file, the contents of the folders,
// and which PDFs are scans. A question that fails does not fail the intake: files fall back to
// documents, folders report a failed outcome, and no scans are listed. It waits for the answers,
// so `intake` runs it on a worker.
IntakeResult intake_classify(const std::vector<std::string>& inputs, const fs::path& program) {
  IntakeResult out;
  std::vector<std::string> files, folders, seen;
  for (const auto& in : inputs) {
    bool dup = false;
    for (const auto& s : seen)
      if (path_equal(s, in)) dup = true;
    if (dup) continue;
    seen.push_back(in);
    std::error_code ec;
    // A web address is not looked up on disk. With the error code a missing path does not throw,
    // it just counts as a file.
    bool dir = in.rfind("http://", 0) != 0 && in.rfind("https://", 0) != 0 && fs::is_directory(in, ec);
    (dir ? folders : files).push_back(in);
  }
  auto token = cli::new_token();
  // Files: a chunk at a time; the first failure leaves the rest to the
  // conversion run.
  std::vector<EntryKind> kinds;
  for (size_t at = 0; at < files.size(); at += kClassifyChunk) {
    // "--" ends the options, so a file name that begins with "-" is read as an input.
    std::vector<std::string> args{"classify", "--json", "--"};
    size_t end = std::min(files.size(), at + kClassifyChunk);
    args.insert(args.end(), files.begin() + at, files.begin() + end);
    auto r = cli::cli_answer_run(program, args, 15, token);
    std::string error;
    if (!r.ok()) {
      error = cli::run_error_message(r.error().error, 0);
    } else {
      json a = json::parse(r.value().json, nullptr, false);
      if (!a.is_object() || !a.contains("inputs") || !a["inputs"].is_array()) {
        error = "classify 的回答读不懂";
      } else if (a["inputs"].size() != end - at) {
        // Answers are matched to files by position, so a differing count would give later files
        // the wrong kinds. Nothing of the chunk is used then.
        error = "classify 问了 " + std::to_string(end - at) + " 份、答了 " +
                std::to_string(a["inputs"].size()) + " 份";
      } else {
        // An item without a readable kind still adds one, as a document, so that `kinds` stays in
        // step with `files`.
        for (const auto& c : a["inputs"])
          kinds.push_back(c.is_object() && c.contains("kind") && c["kind"].is_string()
                              ? kind_from_word(c["kind"].get<std::string>())
                              : EntryKind::Document);
      }
    }
    if (!error.empty()) {
      diag("问不到文件类别，交给转换时判：" + error);
      break;
    }
  }
  std::vector<IntakeEntry> direct;
  // `kinds` may be shorter than `files` when a chunk failed. The files past its end go in as
  // documents and the conversion decides about them.
  for (size_t i = 0; i < files.size(); ++i)
    direct.push_back({files[i], i < kinds.size() ? kinds[i] : EntryKind::Document, std::nullopt});

  std::vector<IntakeEntry> found;
  if (!folders.empty()) {
    std::vector<std::string> args{"classify", "--json", "-r", "--"};
    args.insert(args.end(), folders.begin(), folders.end());
    auto r = cli::cli_answer_run(program, args, 120, token);
    if (!r.ok()) {
      out.folders.state = FolderOutcome::State::Failed;
      out.folders.error = cli::run_error_message(r.error().error, 0);
      diag("展开文件夹失败：" + out.folders.error);
    } else {
      json a = json::parse(r.value().json, nullptr, false);
      bool good = a.is_object() && a.contains("inputs") && a["inputs"].is_array();
      std::vector<IntakeEntry> listed;
      if (good)
        for (const auto& t : a["inputs"]) {
          if (!t.is_object() || !t.contains("input") || !t["input"].is_string() || !t.contains("kind") ||
              !t["kind"].is_string()) {
            // One malformed item rejects the whole listing. Taking the rest would lose files
            // without telling the user.
            good = false;
            break;
          }
          IntakeEntry e{t["input"].get<std::string>(), kind_from_word(t["kind"].get<std::string>()),
                        std::nullopt};
          // The folder named here becomes the entry's `into` in `settle_intake`, the place its
          // document goes.
          if (t.contains("folder") && t["folder"].is_string()) e.folder = t["folder"].get<std::string>();
          listed.push_back(std::move(e));
        }
      if (!good) {
        out.folders.state = FolderOutcome::State::Failed;
        out.folders.error = "文件夹清单读不懂";
        diag("展开文件夹失败：" + out.folders.error);
      } else {
        out.folders.state = FolderOutcome::State::Done;
        // Negative, fractional and non-numeric values count as absent.
        auto num = [&](const char* k) -> std::optional<uint64_t> {
          if (a.contains(k) && a[k].is_number_unsigned()) return a[k].get<uint64_t>();
          return std::nullopt;
        };
        // `truncated` holds how many were left out and the limit. A total of 250 with 200 listed
        // and a limit of 200 gives {50, 200}. The comparison keeps the unsigned subtraction from
        // wrapping when the total is the smaller one.
        auto total = num("total"), limit = num("limit");
        if (total && limit)
          out.folders.truncated = {*total > listed.size() ? *total - listed.size() : 0, *limit};
        out.folders.unreadable_names = num("unreadable_names").value_or(0);
        out.folders.unreadable_dirs = num("unreadable_dirs").value_or(0);
        found = std::move(listed);
      }
    }
  }
  // A file dropped on its own and inside a dropped folder is kept once, as
  // the folder's entry.
  std::set<std::string> kept;
  // `found` is walked first, which makes the folder's entry the one that stays. The keys are
  // canonical paths, so a link and its target also count as one file.
  for (auto* list : {&found, &direct})
    for (auto& e : *list)
      if (kept.insert(canonical_or_given(e.path)).second) out.classified.push_back(std::move(e));
  // Scans are known before the first run: they go to recognition, not to
  // an extraction that finds nothing.
  auto asked = scan_candidates(out.classified);
  if (!asked.empty()) {
    std::vector<std::string> args{"classify", "--json", "--scan", "--"};
    args.insert(args.end(), asked.begin(), asked.end());
    auto r = cli::cli_answer_run(program, args, 60, token);
    try {
      // Thrown so that a failed run and an unreadable answer end in the same log line. `scanned`
      // then stays empty and these PDFs are extracted first like other documents.
      if (!r.ok()) throw std::runtime_error(cli::run_error_detail(r.error().error));
      out.scanned = scans_from_answer(asked, r.value().json);
    } catch (const std::exception& e) {
      diag(std::string("预读 PDF 文字层没成，照旧先提取：") + e.what());
    }
  }
  return out;
}

// Picks local documents whose name ends in ".pdf" in any letter case, and stops at 200. PDFs past
// that number are not asked about and go through extraction first. `settle_intake` uses the same
// filter to choose which files get a first-page picture.
std::vector<std::string> scan_candidates(const std::vector<IntakeEntry>& classified) {
  std::vector<std::string> out;
  for (const auto& e : classified) {
    if (out.size() == kClassifyChunk) break;
    if (e.kind != EntryKind::Document || e.path.rfind("http://", 0) == 0 || e.path.rfind("https://", 0) == 0)
      continue;
    std::string name = fs::path(e.path).filename().string();
    auto dot = name.rfind('.');
    // The extension must be three letters with something before the dot: "a.PDF" has length 5 and
    // its dot at 1, so 4 remain and it passes, while a file named just ".pdf" has its dot at 0 and
    // does not.
    if (name == ".." || dot == std::string::npos || dot == 0 || name.size() - dot != 4) continue;
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "pdf") out.push_back(e.path);
  }
  return out;
}

// Classifies a single text and answers its lane. Here `json::parse` is left to throw, so broken
// JSON and a wrong shape both come back as a shape error rather than as an exception.
cli::Result<records::IntakeLane> classify_one(const std::string& text, const fs::path& program) {
  auto r = cli::cli_answer_run(program, {"classify", "--json", "--", text}, 15, cli::new_token());
  if (!r.ok()) return r.error().error;
  try {
    auto c = records::classified_read(json::parse(r.value().json));
    if (c.inputs.size() != 1)
      return cli::RunError::shape("classify 问了 1 份、答了 " + std::to_string(c.inputs.size()) + " 份");
    return c.inputs[0].kind;
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
}

// Picks the inputs whose every page needs recognition: 10 pages with 10 to recognise is a scan, 10
// with 9 is not, and 0 pages is not either. Answers belong to `asked` by position, so the counts
// must agree.
std::vector<std::string> scans_from_answer(const std::vector<std::string>& asked,
                                           const std::string& json_text) {
  json a = json::parse(json_text, nullptr, false);
  if (!a.is_object() || !a.contains("inputs") || !a["inputs"].is_array())
    throw std::runtime_error("classify 的回答读不懂");
  if (a["inputs"].size() != asked.size())
    throw std::runtime_error("classify 问了 " + std::to_string(asked.size()) + " 份、答了 " +
                             std::to_string(a["inputs"].size()) + " 份");
  std::vector<std::string> out;
  for (size_t i = 0; i < asked.size(); ++i) {
    const json& c = a["inputs"][i];
    // An item without a `scan` object is passed over, while a `scan` object without its two
    // numbers makes the whole answer fail.
    if (!c.is_object() || !c.contains("scan") || !c["scan"].is_object()) continue;
    const json& s = c["scan"];
    if (!s.contains("pages") || !s["pages"].is_number_unsigned() || !s.contains("ocr_pages") ||
        !s["ocr_pages"].is_number_unsigned())
      throw std::runtime_error("scan 缺 pages 或 ocr_pages");
    uint64_t pages = s["pages"].get<uint64_t>();
    if (pages > 0 && s["ocr_pages"].get<uint64_t>() == pages) out.push_back(asked[i]);
  }
  return out;
}

// The most inputs in one command, for conversions and for price questions alike.
constexpr size_t kBatchMax = 200;

// The paid kinds used throughout: 0 recognition of a document, 1 recognition of an image, 2
// transcription. An entry's `paid` holds the same codes, with 255 for unpaid work. None means the
// entry is not waiting for paid work.
std::optional<uint8_t> waiting_paid_kind(const QueueEntry& e) {
  if (e.state.tag == Tag::NeedsOcr) return 0;
  if (e.state.tag == Tag::AwaitingEngine) return e.kind == EntryKind::Audio ? 2 : 1;
  return std::nullopt;
}

// ---- batches ----

std::optional<std::vector<std::string>> batch_args(const BatchJob& job) {
  // The command states which library it expects, so without one, or with a path that is not valid
  // UTF-8, there is no command. `start_lane` reports that as Refused and the batch's entries fail.
  if (!job.library || !utf8_valid(job.library->string())) return std::nullopt;
  std::vector<std::string> a;
  // Actions 0 and 1 add to the library, 0 without looking the item up. The higher ones, 2 and 4
  // from `plain_batches`, convert files and use the options further down.
  if (job.action < 2) {
    a = {"--expect-library", job.library->string(), "library", "add", "--progress", "ndjson"};
    if (job.action == 0) a.push_back("--no-fetch");
    // Written as one argument with "=", so a folder name that begins with "-" is not taken for an
    // option.
    if (job.into) a.push_back("--into=" + *job.into);
    // `library add` names the library folder before its inputs.
    a.insert(a.end(), {"--", job.library->string()});
    a.insert(a.end(), job.inputs.begin(), job.inputs.end());
    return a;
  }
  if (job.retry_entry && !utf8_valid(job.retry_entry->string())) return std::nullopt;
  // Inputs stand first; one that looks like an option is made a path so it
  // can never be read as one.
  for (const auto& in : job.inputs) a.push_back(in.rfind('-', 0) == 0 ? "./" + in : in);
  if (std::find(job.paid_kinds.begin(), job.paid_kinds.end(), 0) != job.paid_kinds.end())
    a.push_back("--ocr=smart");
  if (job.pages) a.insert(a.end(), {"--pages", *job.pages});
  // There are two separate consents: one to a price, one to the terms of use. Which of them counts
  // depends on whether the job holds paid work, so accepting the terms does not confirm a price.
  bool yes = job.paid_kinds.empty() ? job.consent_plain : job.consent_priced;
  if (yes) a.push_back("-y");
  a.insert(a.end(), {"--progress", "ndjson"});
  if (job.stop_on_block) a.push_back("--stop-on-block");
  // 0 forces the local engine and 1 the cloud. With any other value, such as the usual 2, no
  // engine is named.
  if (job.engine == 0) a.insert(a.end(), {"--engine", "local"});
  if (job.engine == 1) a.insert(a.end(), {"--engine", "cloud"});
  if (job.into) a.push_back("--into=" + *job.into);
  if (job.retry_entry) a.push_back("--retry-entry=" + job.retry_entry->string());
  a.insert(a.end(), {"--expect-library", job.library->string()});
  // A quote binds only a confirmed run: without consent `varo` asks anyway.
  if (yes)
    for (const auto& q : job.quotes) a.insert(a.end(), {"--expect-quote", q});
  return a;
}

uint64_t batch_limit_secs(const BatchJob& job) {
  // Paid conversions get a day, everything else four hours.
  if (job.action >= 2 && !job.paid_kinds.empty()) return 86400;
  return 14400;
}

// Sorts unpaid entries into commands. Entries that share an action and a target folder go
// together, up to 200 at a time: 450 documents for one folder become batches of 200, 200 and 50.
// Conversions come first, then additions without lookup, other additions, and block groups last.
std::vector<QueuedBatch> plain_batches(const std::vector<const QueueEntry*>& entries) {
  auto key_of = [](const QueueEntry& e) -> uint8_t {
    // A block group outranks the kind, so its members stay in one batch whatever they are.
    if (e.block_group) return 4;
    if (e.kind == EntryKind::Markdown) return 1;
    if (e.kind == EntryKind::Identifier) return e.no_fetch ? 0 : 1;
    return 2;
  };
  std::vector<QueuedBatch> out;
  for (uint8_t key : {uint8_t{2}, uint8_t{0}, uint8_t{1}, uint8_t{4}}) {
    // Sub-groups by block group (key 4) or target folder, in order of first use.
    std::vector<std::pair<std::optional<std::string>, std::vector<const QueueEntry*>>> subs;
    for (const QueueEntry* e : entries) {
      if (key_of(*e) != key) continue;
      const auto& k = key == 4 ? e->block_group : e->into;
      auto it = std::find_if(subs.begin(), subs.end(), [&](const auto& s) { return s.first == k; });
      if (it == subs.end()) {
        subs.push_back({k, {}});
        // `push_back` may move the vector's storage, so the iterator is taken again.
        it = subs.end() - 1;
      }
      it->second.push_back(e);
    }
    for (const auto& [k, list] : subs) {
      if (key == 4) {
        // A block group is not split at 200 and takes no target folder: its name goes into
        // `stop_on_block`, which covers the command as a whole.
        QueuedBatch b;
        for (const auto* e : list) b.inputs.push_back(e->path);
        b.stop_on_block = k;
        b.action = 4;
        out.push_back(std::move(b));
        continue;
      }
      std::vector<std::string> rest;
      for (const auto* e : list) {
        // `--retry-entry` names one existing entry for the whole command, so an input with
        // `land_in` gets a batch of its own.
        if (e->land_in) {
          QueuedBatch b;
          b.inputs = {e->path};
          b.into = k;
          b.retry_entry = e->land_in;
          b.action = key;
          out.push_back(std::move(b));
        } else {
          rest.push_back(e->path);
        }
      }
      for (size_t at = 0; at < rest.size(); at += kBatchMax) {
        QueuedBatch b;
        b.inputs.assign(rest.begin() + at, rest.begin() + std::min(rest.size(), at + kBatchMax));
        b.into = k;
        b.action = key;
        out.push_back(std::move(b));
      }
    }
  }
  return out;
}

// ---- pricing ----

std::vector<EstimateGroup> estimate_groups(const std::vector<EstimateItem>& items,
                                           const std::vector<QueueEntry>& entries) {
  // Groups the items by target folder in order of first use, then cuts each group into chunks of
  // 200. `inputs` and `paid_kinds` are parallel lists and are cut at the same positions.
  std::vector<EstimateGroup> groups;
  for (const auto& it : items) {
    std::optional<std::string> into;
    for (const auto& e : entries)
      if (e.path == it.path) {
        // The folder comes from the entry with exactly this path. An item without an entry is
        // priced with no folder.
        into = e.into;
        break;
      }
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.into == into; });
    if (g == groups.end()) {
      groups.push_back({{}, {}, into});
      g = groups.end() - 1;
    }
    g->inputs.push_back(it.path);
    g->paid_kinds.push_back(it.paid_kind);
  }
  std::vector<EstimateGroup> chunks;
  for (const auto& g : groups)
    for (size_t at = 0; at < g.inputs.size(); at += kBatchMax) {
      size_t end = std::min(g.inputs.size(), at + kBatchMax);
      chunks.push_back({{g.inputs.begin() + at, g.inputs.begin() + end},
                        {g.paid_kinds.begin() + at, g.paid_kinds.begin() + end},
                        g.into});
    }
  return chunks;
}

// Shapes the inputs, the recognition option and the folder as `batch_args` does, so the price is
// asked for the same work. It carries no consent and no quote, since it asks only for an estimate.
std::vector<std::string> estimate_args(const EstimateGroup& g, const std::optional<std::string>& pages) {
  std::vector<std::string> a;
  for (const auto& in : g.inputs) a.push_back(in.rfind('-', 0) == 0 ? "./" + in : in);
  if (std::find(g.paid_kinds.begin(), g.paid_kinds.end(), 0) != g.paid_kinds.end())
    a.push_back("--ocr=smart");
  if (pages) a.insert(a.end(), {"--pages", *pages});
  if (g.into) a.push_back("--into=" + *g.into);
  a.insert(a.end(), {"--estimate", "--progress", "ndjson"});
  return a;
}

// Records size and write time so that a later look can tell whether the file changed. If either
// cannot be read, as with a web address, the stamp stays unknown. The time is in the file clock's
// own ticks and serves only for comparison.
InputStamp stamp_input(const std::string& path) {
  InputStamp s;
  s.path = path;
  std::error_code ec, ec2;
  auto size = fs::file_size(path, ec);
  auto t = fs::last_write_time(path, ec2);
  if (!ec && !ec2) {
    s.known = true;
    s.size = size;
    s.written = static_cast<uint64_t>(t.time_since_epoch().count());
  }
  return s;
}

bool stamps_unchanged(const std::vector<InputStamp>& stamps) {
  for (const auto& s : stamps) {
    InputStamp now = stamp_input(s.path);
    // A file that has disappeared or appeared since counts as changed. An input that was unknown
    // and still is counts as unchanged, so it does not block its run.
    if (now.known != s.known) return false;
    if (s.known && (now.size != s.size || now.written != s.written)) return false;
  }
  return true;
}

std::optional<AccountSnapshot> account_snapshot(const std::string& json_text) {
  // Broken JSON becomes a discarded value here rather than an exception. Only a status that states
  // its prices gives a snapshot, so the caller may get none from an answer that arrived well.
  auto p = records::points_from_status(json::parse(json_text, nullptr, false));
  if (p.kind != records::PointsSummary::Kind::Priced) return std::nullopt;
  return AccountSnapshot{p.available, static_cast<double>(p.pages_per_point),
                         static_cast<double>(p.minutes_per_point)};
}

namespace {

// "ask" 1, "kestrel" 2, "cloud" 3, anything else 0.
uint8_t engine_code(const ConsentRequest& r, const std::string& input) {
  for (const auto& e : r.estimates)
    if (e.input == input) {
      if (e.engine == "ask") return 1;
      if (e.engine == "kestrel") return 2;
      if (e.engine == "cloud") return 3;
      return 0;
    }
  return 0;
}

struct ClassLook {
  bool asked = false, local = false, present = false;
};

// Sums the items up into two classes: 0 for recognition (paid kinds 0 and 1) and 1 for
// transcription (kind 2). Items priced for the cloud or without an estimate do not make a class
// present, because there is no engine to choose for them.
std::array<ClassLook, 2> class_looks(const ConsentRequest& r) {
  std::array<ClassLook, 2> c;
  for (const auto& it : r.items) {
    auto& k = c[it.paid_kind == 2 ? 1 : 0];
    uint8_t code = engine_code(r, it.path);
    if (code == 1) k.asked = true;
    if (code == 2) k.local = true;
    if (code == 1 || code == 2) k.present = true;
  }
  return c;
}

// Cost of one estimate in credit units; none when unknown.
std::optional<uint64_t> record_cost(const cli::Estimate& e, const AccountSnapshot& a) {
  // The quota's code names what is counted; `unit` is its display word
  // unless an older answer put the code there.
  const std::string code = e.quota.value_or(e.unit);
  // The rate is units per point, by pages or by minutes depending on what the quota counts. An
  // unknown code gives 0, which the next check turns into an unknown cost.
  double rate = code == "pdf_pages" || e.unit == "pdf_pages"           ? a.pages_per_point
                : code == "audio_minutes" || e.unit == "audio_minutes" ? a.minutes_per_point
                                                                       : 0;
  if (!e.units || !std::isfinite(*e.units) || *e.units < 0 || rate <= 0) return std::nullopt;
  // A part of a unit counts as a whole one. With 4 pages to a point, 12.3 pages become 13 and cost
  // 13 * 10000 / 4 = 32500 credits, which is 3.25 points.
  double q = std::ceil(*e.units);
  if (q > 1e15) return std::nullopt;
  double cost = std::ceil(q * 10000.0 / rate);
  // The bound lies under the largest 64-bit value, about 1.84e19; converting a larger double to
  // the integer type would be undefined.
  if (cost > 1.8e19) return std::nullopt;
  return static_cast<uint64_t>(cost);
}

}  // namespace

// Lists the classes the user has to pick an engine for. A class in which some item was already
// given to the local engine is left out, because `consent_engines` then sends its open items there
// too.
std::vector<uint8_t> consent_choice_classes(const ConsentRequest& r) {
  std::vector<uint8_t> out;
  auto c = class_looks(r);
  for (uint8_t k = 0; k < 2; ++k)
    if (c[k].present && !c[k].local) out.push_back(k);
  return out;
}

std::vector<uint8_t> consent_needs_choice(const ConsentRequest& r) {
  std::vector<uint8_t> out;
  // A choice of 2 means the user has not picked yet; `confirm_priced_run` does not go ahead while
  // such a class remains.
  for (uint8_t k : consent_choice_classes(r))
    if (r.choices[k] == 2) out.push_back(k);
  return out;
}

// Gives one engine code for each item, in the order of `r.items`: 0 local, 1 cloud, 2 not named.
// With one PDF marked "ask" and another "kestrel" both get 0; with the "ask" one alone the user's
// choice is used.
std::optional<std::vector<uint8_t>> consent_engines(const ConsentRequest& r) {
  if (!consent_needs_choice(r).empty()) return std::nullopt;
  auto c = class_looks(r);
  std::vector<uint8_t> out;
  for (const auto& it : r.items) {
    uint8_t k = it.paid_kind == 2 ? 1 : 0;
    switch (engine_code(r, it.path)) {
      case 0:
        out.push_back(2);
        break;
      case 3:
        out.push_back(1);
        break;
      default:
        out.push_back(c[k].local ? 0 : (c[k].present ? r.choices[k] : 2));
    }
  }
  return out;
}

// Adds up the cloud work in credits. One estimate without a readable cost makes the whole sum
// unknown, and a request with nothing to pay gives none rather than 0. While an engine is still
// unchosen, `engines` is empty and the "ask" items are counted at their price.
std::optional<uint64_t> consent_cost(const ConsentRequest& r, const std::optional<AccountSnapshot>& account) {
  if (!account) return std::nullopt;
  auto engines = consent_engines(r);
  uint64_t sum = 0;
  bool any = false;
  for (size_t i = 0; i < r.items.size(); ++i) {
    // Work the user sends to the local engine costs nothing.
    if (engines && (*engines)[i] == 0) continue;
    for (const auto& e : r.estimates)
      if (e.input == r.items[i].path && e.engine != "kestrel") {
        auto c = record_cost(e, *account);
        if (!c) return std::nullopt;
        sum += *c;
        any = true;
      }
  }
  if (!any) return std::nullopt;
  return sum;
}

// Offers a smaller run when the balance does not cover the whole one. It gives none for a single
// item, an unknown sum or a sum that fits.
std::optional<size_t> consent_fit_count(const ConsentRequest& r,
                                        const std::optional<AccountSnapshot>& account) {
  if (!account || r.items.size() < 2) return std::nullopt;
  auto all = consent_cost(r, account);
  if (!all || *all <= account->available) return std::nullopt;
  // The longest run of leading items whose cloud work the balance pays for.
  ConsentRequest part = r;
  // Drops items from the end until the rest fits. Three items of 20000 credits against a balance
  // of 50000 cost 60000, then 40000, so the answer is 2. A part without any cost fits as well.
  for (size_t n = r.items.size() - 1; n >= 1; --n) {
    part.items.resize(n);
    auto c = consent_cost(part, account);
    if (!c || *c <= account->available) return n;
  }
  return std::nullopt;
}

std::string points_text(uint64_t credits) {
  if (credits == 0) return {};
  // Ten thousand credits make a point, and a price is rounded up to the next hundredth: 12301
  // credits become 124 hundredths and read "1.24 点". Zero gave an empty text before this.
  uint64_t c = credits / 100 + (credits % 100 ? 1 : 0);
  std::string frac = std::to_string(c % 100);
  if (frac.size() < 2) frac = "0" + frac;
  return std::to_string(c / 100) + "." + frac + " 点";
}

// ---- the page's texts ----

namespace {

std::string cut_points(uint64_t credits) {
  // A balance is cut off, not rounded up as a price is: 12399 credits read "1.23", so the balance
  // is not shown larger than it is.
  std::string frac = std::to_string((credits / 100) % 100);
  if (frac.size() < 2) frac = "0" + frac;
  return std::to_string(credits / 10000) + "." + frac;
}

std::string metered_word(size_t recognition, size_t transcription) {
  if (transcription > 0 && recognition > 0) return "识别 / 转录";
  if (transcription > 0) return "转录";
  return "识别";
}

}  // namespace

// Adds up the price of the entries that wait for paid work. If one of them has no estimate yet, or
// its engine is still to be asked, there is no sum, because a partial one would read as the full
// price. Work for the local engine adds nothing.
std::optional<uint64_t> metered_estimate(const std::vector<QueueEntry>& entries,
                                         const std::map<std::string, cli::Estimate>& estimates,
                                         const AccountSnapshot& account) {
  uint64_t sum = 0;
  bool any = false;
  for (const auto& e : entries) {
    if (e.state.tag != Tag::NeedsOcr && e.state.tag != Tag::AwaitingEngine) continue;
    auto it = estimates.find(e.path);
    if (it == estimates.end()) return std::nullopt;
    if (it->second.engine == "kestrel") continue;
    if (it->second.engine == "ask") return std::nullopt;
    auto c = record_cost(it->second, account);
    // Tests for overflow before adding, since an unsigned sum would wrap to a small and believable
    // price.
    if (!c || sum > UINT64_MAX - *c) return std::nullopt;
    sum += *c;
    any = true;
  }
  if (!any) return std::nullopt;
  return sum;
}

std::string summary_line(const SummaryInput& in) {
  size_t done = 0, partial = 0, converting = 0, waiting = 0, consent = 0, recog = 0, trans = 0, stopping = 0,
         stopped = 0, failed = 0;
  // Counts each entry once. A document with failed pages is partial, a run whose stop is
  // unconfirmed still counts as converting, and an unsupported file is counted with the failed
  // ones.
  for (const auto& e : *in.entries) switch (e.state.tag) {
      case Tag::Done:
        (e.state.done.failed_pages.empty() ? done : partial)++;
        break;
      case Tag::Running:
      case Tag::StopUnconfirmed:
        ++converting;
        break;
      case Tag::Waiting:
        ++waiting;
        break;
      case Tag::AwaitingConsent:
        ++consent;
        break;
      case Tag::NeedsOcr:
        ++recog;
        break;
      case Tag::AwaitingEngine:
        (e.kind == EntryKind::Audio ? trans : recog)++;
        break;
      case Tag::Stopping:
        ++stopping;
        break;
      case Tag::Stopped:
        ++stopped;
        break;
      case Tag::Failed:
      case Tag::Unsupported:
        ++failed;
        break;
    }
  // The plain wording for waiting paid work. It is replaced by price and balance only when
  // `metered_estimate` knows the full sum.
  std::string metered = "份待" + metered_word(recog, trans);
  if (in.account && in.estimates && !in.estimates->empty())
    if (auto cost = metered_estimate(*in.entries, *in.estimates, *in.account))
      metered =
          "份要用点数（约 " + points_text(*cost) + "，可用 " + cut_points(in.account->available) + " 点）";
  std::vector<std::string> parts;
  // A count of zero adds no part, so 3 done and 1 failed read "3 份完成 · 1 份没转成".
  auto add = [&](size_t n, const std::string& label) {
    if (n) parts.push_back(std::to_string(n) + " " + label);
  };
  add(done, "份完成");
  add(partial, "份部分完成");
  add(converting, "份转换中");
  add(waiting, "份等待");
  add(consent, "份等你同意");
  add(recog + trans, metered);
  add(stopping, "份正在停止");
  add(stopped, "份已停止");
  add(failed, "份没转成");
  if (in.limit)
    parts.push_back("一次最多导入 " + std::to_string(in.limit->second) + " 份，" +
                    std::to_string(in.limit->first) + " 份未导入");
  if (in.bad_names) parts.push_back(std::to_string(in.bad_names) + " 份文件名含无法识别的字符，未导入");
  if (in.unreadable) parts.push_back("部分文件夹无法读取");
  if (in.already) parts.push_back(std::to_string(in.already) + " 份已经在下面的列表里了，没有再加");
  return join(parts, " · ");
}

// Looks at unpaid work only, which matches `stop_lane`: that empties the batch lane and leaves the
// priced one running.
bool stop_shows(const std::vector<QueueEntry>& entries) {
  for (const auto& e : entries)
    if ((e.state.tag == Tag::Waiting || e.state.tag == Tag::Running || e.state.tag == Tag::Stopping) &&
        e.paid == 255)
      return true;
  return false;
}

std::optional<std::string> paid_all_text(const std::vector<QueueEntry>& entries) {
  size_t recog = 0, trans = 0;
  for (const auto& e : entries)
    if (auto k = waiting_paid_kind(e)) (*k == 2 ? trans : recog)++;
  // With a single waiting entry there is no text for paying for all at once.
  if (recog + trans < 2) return std::nullopt;
  return metered_word(recog, trans) + "全部…";
}

std::string engine_line_text(bool local_only, uint8_t scans, uint8_t recordings) {
  // The setting's codes: 0 cloud, 1 local, 2 ask each time, 3 local first. They are not the engine
  // codes of a batch, where 0 is local and 1 the cloud. A code outside the table reads as "ask",
  // and 255 for scans gives the neutral line.
  static const char* names[] = {"云端引擎", "本地引擎", "每次问我", "优先本地"};
  auto name = [](uint8_t b) { return std::string(b < 4 ? names[b] : names[2]); };
  if (local_only) return "扫描件、图片、录音 → 本地引擎";
  if (scans == 255) return "扫描件、图片、录音 → AI 引擎";
  if (scans == recordings) return "扫描件、图片、录音 → " + name(scans);
  return "扫描件、图片 → " + name(scans) + " · 录音 → " + name(recordings);
}

// Prices the groups one command after another on a worker. Groups fail separately: what the others
// returned is kept, and `failed_inputs` tells `settle_estimate` which inputs were lost with their
// group rather than for a reason of their own.
EstimateOutcome estimate_run(const std::vector<EstimateGroup>& groups,
                             const std::optional<std::string>& pages, const fs::path& program,
                             const cli::CancelHandle& token) {
  EstimateOutcome out;
  out.pages = pages;
  for (const auto& g : groups)
    for (const auto& in : g.inputs) {
      // Stamped before the price is asked, so a file that changes while it is being priced is
      // noticed by the check that follows the confirmation.
      out.stamps.push_back(stamp_input(in));
      out.inputs.push_back(in);
    }
  bool priced_any = false;
  for (const auto& g : groups) {
    std::vector<cli::Estimate> records;
    std::optional<cli::RunError> bad_record;
    // `failures` grows across the groups. This index marks where the current group's begin, so an
    // earlier group's warnings are not taken for its own.
    size_t warned_before = out.failures.size();
    cli::EventRun er;
    er.collector = cli::Collector::Feeder;
    er.collection.estimates = &records;
    er.collection.estimate_failure = &bad_record;
    er.collection.warnings = &out.failures;
    auto res = cli::cli_event_run(program, estimate_args(g, pages), 60, token, er);
    auto warned = [&](const std::string& in) {
      for (size_t i = warned_before; i < out.failures.size(); ++i)
        if (out.failures[i].input == in) return true;
      return false;
    };
    // A failed run that warned about every one of its inputs still counts as answered, since each
    // input has its own reason. The start value keeps an empty group from counting that way.
    bool all_warned = !g.inputs.empty();
    for (const auto& in : g.inputs) all_warned = all_warned && warned(in);
    // A run that ended well but delivered an estimate record marked as bad is handled as a failed
    // one.
    if (res.ok() && bad_record) res = *bad_record;
    if (res.ok() || all_warned) {
      priced_any = true;
      out.records.insert(out.records.end(), records.begin(), records.end());
      continue;
    }
    std::string text = cli::run_error_detail(res.error());
    diag("估算失败（" + std::to_string(g.inputs.size()) + " 份）：" + text);
    auto code = cli::run_error_code(res.error());
    for (const auto& in : g.inputs) {
      // Inputs without a warning of their own take the run's code, so each input of a failed group
      // has a reason.
      if (!warned(in)) out.failures.push_back({in, code});
      out.failed_inputs.push_back(in);
    }
    out.error = cli::run_error_message(res.error(), 0);
    out.error_reason = code;
  }
  // The overall error stays only when no group was answered. Otherwise it is cleared and the
  // failed groups show through their inputs.
  if (!priced_any && out.error) return out;
  out.error.reset();
  out.error_reason.reset();
  // The balance is read only when there is a price to set against it. If that read fails,
  // `account` stays empty and `settle_estimate` keeps the balance it had.
  if (!out.records.empty()) {
    auto r = cli::cli_answer_run(program, {"auth", "status", "--json"}, 60, token);
    if (r.ok()) out.account = account_snapshot(r.value().json);
  }
  return out;
}

// ---- the saved queue ----

std::string list_file_name(const fs::path& library) {
  // Names the list after the library's canonical path, so two spellings of one folder share a
  // list. A folder that cannot be resolved is named by its text as given. Sixteen hex digits are
  // 64 bits of the hash.
  std::error_code ec;
  auto canon = fs::canonical(library, ec);
  std::string text = ec ? library.string() : canon.string();
  return "path-" + textkit::sha256_hex(text).substr(0, 16) + ".json";
}

fs::path list_path(const fs::path& data_root, const fs::path& library) {
  return data_root / "desktop" / "feeder" / list_file_name(library);
}

namespace {

records::FeederEntryKind saved_kind(EntryKind k) {
  switch (k) {
    case EntryKind::Audio:
      return records::FeederEntryKind::Audio;
    case EntryKind::Image:
      return records::FeederEntryKind::Image;
    case EntryKind::Markdown:
      return records::FeederEntryKind::Markdown;
    case EntryKind::Identifier:
      return records::FeederEntryKind::Identifier;
    // Unsupported files would end here as documents, but `saved_entries` leaves them out before
    // asking.
    default:
      return records::FeederEntryKind::Document;
  }
}

EntryKind live_kind(records::FeederEntryKind k) {
  switch (k) {
    case records::FeederEntryKind::Audio:
      return EntryKind::Audio;
    case records::FeederEntryKind::Image:
      return EntryKind::Image;
    case records::FeederEntryKind::Markdown:
      return EntryKind::Markdown;
    case records::FeederEntryKind::Identifier:
      return EntryKind::Identifier;
    default:
      return EntryKind::Document;
  }
}

}  // namespace

// Turns the live queue into what is written to disk. Unsupported files, names that are not valid
// UTF-8 and fully converted documents are left out. `save_if_changed` compares two of these lists,
// so a change that does not show here causes no write.
std::vector<records::SavedEntry> saved_entries(const std::vector<QueueEntry>& entries) {
  using ST = records::SavedState::Tag;
  std::vector<records::SavedEntry> out;
  for (const auto& e : entries) {
    if (e.kind == EntryKind::Unsupported || !utf8_valid(e.path)) continue;
    records::SavedEntry s;
    s.path = e.path;
    s.kind = saved_kind(e.kind);
    switch (e.state.tag) {
      case Tag::Waiting:
      case Tag::Running:
      case Tag::StopUnconfirmed:
        // Queued and running work is saved the same way, and `restored_entry` brings both back as
        // stopped, because no run survives the program.
        s.state.tag = ST::InFlight;
        break;
      case Tag::Stopping:
        // With a receipt it is already known how the cloud side ended, so the entry is saved as
        // stopped with that note. Without one it is still in flight.
        if (e.state.note) {
          s.state.tag = ST::Stopped;
          s.state.note = *e.state.note;
        } else {
          s.state.tag = ST::InFlight;
        }
        break;
      case Tag::Done:
        // A finished document needs nothing more, so `continue` skips the entry in the outer loop.
        // One with failed pages is kept so that it can be retried.
        if (e.state.done.failed_pages.empty()) continue;
        s.state.tag = ST::Partial;
        s.state.output = e.state.done.output;
        s.state.chars = e.state.done.chars;
        s.state.pages = e.state.done.pages;
        s.state.failed_pages = e.state.done.failed_pages;
        break;
      case Tag::NeedsOcr:
        s.state.tag = ST::NeedsOcr;
        break;
      case Tag::AwaitingEngine:
        s.state.tag = ST::AwaitingPaid;
        break;
      case Tag::AwaitingConsent:
        s.state.tag = ST::AwaitingConsent;
        break;
      case Tag::Failed:
        s.state.tag = ST::Failed;
        s.state.reason = e.state.reason;
        break;
      case Tag::Stopped:
        s.state.tag = ST::Stopped;
        s.state.note = e.state.note.value_or(records::SavedNoteValue{});
        break;
      case Tag::Unsupported:
        continue;
    }
    // 255 marks unpaid work and has no saved counterpart, so `paid` stays empty.
    if (e.paid <= 2) s.paid = static_cast<records::PaidWork>(e.paid);
    s.task_id = e.task_id;
    s.into = e.into;
    s.land_in = e.land_in;
    s.no_fetch = e.no_fetch;
    out.push_back(std::move(s));
  }
  return out;
}

QueueEntry restored_entry(const records::SavedEntry& s) {
  using ST = records::SavedState::Tag;
  QueueEntry e = entry_new(s.path.string(), live_kind(s.kind));
  e.paid = s.paid ? static_cast<uint8_t>(*s.paid) : 255;
  e.task_id = s.task_id;
  e.into = s.into;
  e.land_in = s.land_in;
  e.no_fetch = s.no_fetch;
  // `entry_new` chose a state from the kind, for example waiting for an engine. It is cleared
  // because the saved state decides.
  e.state = {};
  switch (s.state.tag) {
    case ST::InFlight:
      e.state.tag = Tag::Stopped;
      // An interrupted transcription may have finished in the cloud. This note together with the
      // task id makes `cloud_task_open` true, and `await_restore` then asks for the result.
      if (s.paid == records::PaidWork::Transcribe) {
        records::SavedNoteValue n;
        n.tag = records::SavedNoteValue::Tag::Interrupted;
        e.state.note = n;
      }
      break;
    case ST::NeedsOcr:
      e.state.tag = Tag::NeedsOcr;
      break;
    case ST::AwaitingPaid:
      e.state.tag = Tag::AwaitingEngine;
      break;
    case ST::AwaitingConsent:
      e.state.tag = Tag::AwaitingConsent;
      break;
    case ST::Failed:
      e.state.tag = Tag::Failed;
      e.state.reason = s.state.reason;
      break;
    case ST::Stopped:
      e.state.tag = Tag::Stopped;
      if (s.state.note.tag != records::SavedNoteValue::Tag::None) e.state.note = s.state.note;
      break;
    case ST::Partial:
      e.state.tag = Tag::Done;
      e.state.done.output = s.state.output.string();
      e.state.done.chars = s.state.chars;
      e.state.done.pages = s.state.pages;
      e.state.done.failed_pages = s.state.failed_pages;
      break;
  }
  return e;
}

void list_write(const fs::path& path, const fs::path& library,
                const std::vector<records::SavedEntry>& items) {
  if (auto err = queue_list_record(path, LibraryPlace{library, library, std::nullopt}, items))
    throw std::runtime_error(*err);
}

// ---- the Feeder ----

Feeder::Feeder(fs::path data_root, std::optional<fs::path> program)
    : data_root_(std::move(data_root)), program_(std::move(program)) {
  // The error code keeps a system without a temporary folder from throwing here; the pictures then
  // go under the data folder. The process id in the path keeps two running programs apart, since
  // each removes its own pictures at the end.
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  thumbs_dir_ =
      (ec ? data_root_ : tmp) / ("varo-desktop-" + std::to_string(platform::current_pid())) / "thumbs";
}

Feeder::~Feeder() {
  // The tokens are cancelled before the workers are joined, otherwise quitting would wait for the
  // commands they hold to end by themselves. The pictures go after the join, when no worker can
  // write another.
  restore_token_->cancel();
  for (auto& [id, t] : tokens_) t->cancel();
  join();
  // The first-page pictures are this process's own; they go with it.
  std::error_code ec;
  fs::remove_all(thumbs_dir_, ec);
}

// Takes the workers out under the lock and joins them outside it, so that `workers_mu_` is not
// held during a long wait.
void Feeder::join() {
  std::vector<Worker> ws;
  {
    std::lock_guard lk(workers_mu_);
    ws.swap(workers_);
  }
  for (auto& w : ws) w.thread.join();
}

void Feeder::spawn(std::function<void()> work) {
  std::lock_guard lk(workers_mu_);
  // Workers that have ended are joined here, so a long session keeps no
  // spent threads; joining them does not wait.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  // Shared by the worker and its record, so it outlives whichever goes first. It is set after the
  // work, so the join above waits only for a thread that is about to end.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The work must not throw: an exception that leaves a thread's function ends the whole program.
  workers_.push_back({std::thread([work = std::move(work), done] {
                        work();
                        done->store(true);
                      }),
                      done});
}

fs::path Feeder::program() const {
  if (program_) return *program_;
  return cli::cli_locate().value_or("varo");
}

void Feeder::send(Report r) {
  std::lock_guard lk(*mu_);
  inbox_->push_back(std::move(r));
}

void Feeder::token_put(uint64_t id, cli::CancelHandle t) {
  auto it = tokens_.find(id);
  if (it != tokens_.end()) it->second->cancel();
  tokens_[id] = std::move(t);
}

// Pausing holds back the batches still queued and does not stop one that is running. Resuming
// starts the lanes at once.
void Feeder::set_paused(bool paused) {
  paused_ = paused;
  if (!paused_) pump_lanes();
}

const QueueEntry* Feeder::find(const std::string& path) const {
  for (const auto& e : entries_)
    if (path_equal(e.path, path)) return &e;
  return nullptr;
}

// The pointer leads into `entries_`, so adding or erasing an entry makes it invalid. Callers that
// erase copy the path first.
QueueEntry* Feeder::find_mut(std::string_view input) {
  for (auto& e : entries_)
    if (path_equal(e.path, input)) return &e;
  return nullptr;
}

// True while work is open that quitting would cut off: intake, batches, pricing, cloud tasks.
// First-page pictures and saves are not counted.
bool Feeder::busy() const {
  if (!pending_.empty() || batch_lane_.busy || priced_lane_.busy || !pricing_.empty() ||
      !converting_.empty() || !cancelling_.empty())
    return true;
  for (const auto& e : entries_)
    if (e.state.tag == Tag::Waiting || e.state.tag == Tag::Running || e.state.tag == Tag::Stopping)
      return true;
  return false;
}

void Feeder::set_library(const fs::path& library) {
  set_library(LibraryPlace{library, library / "docs", std::nullopt});
}

void Feeder::set_library(const LibraryPlace& place) {
  // Only the first library counts. A later change of its place goes through `library_moved`, which
  // also rewrites the paths in the queue.
  if (library_) return;
  library_ = place.folder;
  place_ = place;
  // The worker puts the saved queue into this slot and `await_restore` takes it out, so reading it
  // does not hold up the caller.
  auto slot = std::make_shared<RestoreSlot>();
  restore_slot_ = slot;
  auto root = data_root_;
  auto prog = program();
  // Ended with the Feeder: a quit does not wait for the restore's questions.
  auto token = restore_token_;
  spawn([slot, root, prog, place, token] {
    LibraryPlace p = place;
    // The identity lets a list the library left at an earlier folder be
    // found; without it only this folder's list is read.
    if (!p.id) p.id = library_id_query(prog, p.folder, token);
    slot->put(queue_restore(
        root, p, [prog, token](const fs::path& lib) { return tidy_moves_query(prog, lib, token); }));
  });
  ++version_;
  // Entries taken in before the library was known have no run yet and are started now.
  std::vector<std::string> waiting;
  for (const auto& e : entries_)
    if (e.state.tag == Tag::Waiting && !e.run_id) waiting.push_back(e.path);
  if (!waiting.empty())
    start_entries(waiting, std::vector<uint8_t>(waiting.size(), 255), std::nullopt, false);
}

// Takes over the saved queue once the worker has delivered it. No limit waits until it is there,
// and 0 only looks. False means it is not ready, or that there is nothing left to take over.
bool Feeder::await_restore(std::optional<std::chrono::milliseconds> limit) {
  if (!restore_slot_) return false;
  RestoreValue v;
  {
    std::unique_lock lk(restore_slot_->mu);
    auto ready = [&] { return restore_slot_->value.state != RestoreValue::State::NotReady; };
    if (!limit)
      restore_slot_->cv.wait(lk, ready);
    else if (limit->count() > 0)
      restore_slot_->cv.wait_for(lk, *limit, ready);
    if (!ready()) return false;
    v = std::move(restore_slot_->value);
  }
  restore_slot_.reset();
  // Without a list `list_file_` stays unset, and the save functions return early.
  if (v.state == RestoreValue::State::NoList) return true;
  // An entry already taken in during this session is kept and the saved one with the same path is
  // dropped.
  for (auto& e : v.entries)
    if (!find(e.path)) entries_.push_back(std::move(e));
  // From here on the queue can be saved. Until then `save_if_changed` does nothing, so a list that
  // has not been read yet is not overwritten.
  list_file_ = v.list;
  saved_place_ = v.place;
  // Set to an empty list, so the next save writes as soon as there is at least one entry to keep.
  last_saved_ = std::vector<records::SavedEntry>{};
  ++version_;
  // Results the cloud may have finished while the program was away.
  std::vector<std::string> open;
  for (const auto& e : entries_)
    if (cloud_task_open(e)) open.push_back(e.path);
  for (const auto& p : open) fetch_cloud_result(p);
  return true;
}

bool Feeder::apply_tidy_moves(const fs::path& folders_base, const std::vector<PathMove>& moves) {
  // The saved queue is taken over first, so its entries follow the moves too.
  await_restore(std::chrono::milliseconds(300));
  // Every path an entry holds follows the moves: its input, target folder, retry place, picture
  // and finished document. `into` is remapped separately because it depends on the base of the
  // document folders.
  for (auto& e : entries_) {
    if (e.into)
      if (auto n = tidy_remap_into(*e.into, folders_base, moves)) e.into = *n;
    if (auto n = tidy_remap_path(e.path, moves)) e.path = n->string();
    if (e.land_in)
      if (auto n = tidy_remap_path(*e.land_in, moves)) e.land_in = *n;
    if (e.thumb)
      if (auto n = tidy_remap_path(*e.thumb, moves)) e.thumb = n->string();
    if (e.state.tag == Tag::Done)
      if (auto n = tidy_remap_path(e.state.done.output, moves)) e.state.done.output = n->string();
  }
  ++version_;
  // As in `save_sync`, true means the write failed.
  return save_sync();
}

// Treats the move of the library as one tidy move of the whole folder. The places are updated
// first, so batches started from now on name the new folder. False also covers a library that did
// not move.
bool Feeder::library_moved(const fs::path& to) {
  if (!library_ || paths_same(*library_, to)) return false;
  fs::path from = *library_;
  library_ = to;
  if (place_) {
    place_->folder = to;
    place_->folders_base = to / "docs";
  }
  return apply_tidy_moves(to / "docs", {{from, to}});
}

void Feeder::refresh_account_on_activation(bool active) {
  if (!active || !consent_) return;
  uint64_t id = ++run_counter_;
  auto token = cli::new_token();
  token_put(id, token);
  // Only the newest read counts: coming back to the window twice replaces the id, and `pump_tick`
  // ignores the balance of the first answer.
  consent_->account_read = id;
  auto prog = program();
  auto mu = mu_;
  auto inbox = inbox_;
  spawn([prog, id, token, mu, inbox] {
    Report r;
    r.kind = Report::Kind::AccountStatus;
    r.id = id;
    auto a = cli::cli_answer_run(prog, {"auth", "status", "--json"}, 60, token);
    if (a.ok())
      r.account = account_snapshot(a.value().json);
    else
      r.failure = cli::run_error_detail(a.error().error);
    std::lock_guard lk(*mu);
    inbox->push_back(std::move(r));
  });
}

uint64_t Feeder::intake(const std::vector<std::string>& inputs) {
  uint64_t id = ++run_counter_;
  // The inputs stay here until their report is settled, so `busy` is true while they are being
  // classified.
  for (const auto& in : inputs) pending_.push_back({in, id});
  auto prog = program();
  // The worker gets its own copies of the handles to lock and inbox and no pointer to the Feeder.
  auto mu = mu_;
  auto inbox = inbox_;
  spawn([inputs, prog, id, mu, inbox] {
    Report r;
    r.kind = Report::Kind::Intake;
    r.id = id;
    r.intake = intake_classify(inputs, prog);
    std::lock_guard lk(*mu);
    inbox->push_back(std::move(r));
  });
  ++version_;
  return id;
}

// Puts a finished classification into the queue. An input already in flight is counted and left
// alone, while a finished, failed or waiting-to-be-paid one is replaced by a fresh entry.
void Feeder::settle_intake(Report& r) {
  std::erase_if(pending_, [&](const auto& p) { return p.second == r.id; });
  already_queued_ = 0;
  last_folders_ = r.intake.folders;
  std::vector<QueueEntry> fresh;
  for (auto& c : r.intake.classified) {
    if (QueueEntry* old = find_mut(c.path)) {
      // A finished or failed one is taken again; one in flight is left.
      if (old->state.tag == Tag::Waiting || old->state.tag == Tag::Running ||
          old->state.tag == Tag::Stopping) {
        ++already_queued_;
        continue;
      }
      // Copied because the erase destroys the entry `old` points to. What was remembered under
      // that path goes as well, so an old price does not stick to the new entry.
      std::string gone = old->path;
      std::erase_if(entries_, [&](const QueueEntry& e) { return e.path == gone; });
      pricing_.erase(gone);
      estimates_.erase(gone);
      price_requested_.erase(gone);
      preview_runs_.erase(gone);
    }
    QueueEntry e = entry_new(c.path, c.kind);
    if (e.state.tag == Tag::Waiting &&
        std::any_of(r.intake.scanned.begin(), r.intake.scanned.end(),
                    [&](const std::string& s) { return path_equal(s, c.path); }))
      e.state.tag = Tag::NeedsOcr;
    e.into = c.folder;
    fresh.push_back(std::move(e));
  }
  // The kind is set to document for the filter's sake: `scan_candidates` then decides by address
  // and extension alone which files get a first-page picture.
  std::vector<IntakeEntry> fresh_pdfs;
  for (const auto& e : fresh)
    if ((e.state.tag == Tag::Waiting || e.state.tag == Tag::NeedsOcr) && e.kind != EntryKind::Identifier)
      fresh_pdfs.push_back({e.path, EntryKind::Document, std::nullopt});
  for (const auto& p : scan_candidates(fresh_pdfs)) preview_start(p);
  // Both lists are collected before the entries are moved into the queue, and used only
  // afterwards, because `start_entries` and `estimate_request` look entries up there by path.
  std::vector<std::string> waiting;
  std::vector<EstimateItem> priced;
  for (const auto& e : fresh) {
    if (e.state.tag == Tag::Waiting) waiting.push_back(e.path);
    if (auto k = waiting_paid_kind(e)) priced.push_back({e.path, *k});
  }
  for (auto& e : fresh) entries_.push_back(std::move(e));
  // Without a known library the entries wait; `set_library` starts them.
  if (!waiting.empty() && library_)
    start_entries(waiting, std::vector<uint8_t>(waiting.size(), 255), std::nullopt, false);
  if (!priced.empty()) {
    for (const auto& p : priced) auto_priced_.erase(p.path);
    // Caller 1 means nobody asked for this price. The answer fills the estimates for the summary
    // and opens no question, unless the user asks for the price in the meantime.
    estimate_request(priced, 1);
  }
}

std::vector<std::string> Feeder::intake_notices() const {
  std::vector<std::string> out;
  if (last_folders_.truncated && last_folders_.truncated->first > 0)
    out.push_back("一次最多导入 " + std::to_string(last_folders_.truncated->second) + " 份，" +
                  std::to_string(last_folders_.truncated->first) + " 份未导入");
  if (already_queued_ > 0)
    out.push_back(std::to_string(already_queued_) + " 份已经在下面的列表里了，没有再加");
  if (last_folders_.state == FolderOutcome::State::Failed)
    out.push_back("展开文件夹失败：" + last_folders_.error);
  if (last_folders_.unreadable_dirs > 0 || last_folders_.unreadable_names > 0)
    out.push_back("部分文件夹无法读取");
  return out;
}

std::string Feeder::summary() const {
  SummaryInput in;
  in.entries = &entries_;
  in.estimates = &estimates_;
  in.account = account_;
  if (last_folders_.truncated && last_folders_.truncated->first > 0) in.limit = last_folders_.truncated;
  in.bad_names = last_folders_.unreadable_names;
  in.unreadable = last_folders_.unreadable_dirs > 0 || last_folders_.state == FolderOutcome::State::Failed;
  in.already = already_queued_;
  return summary_line(in);
}

// ---- starting ----

void Feeder::start_entries(const std::vector<std::string>& paths, const std::vector<uint8_t>& paid,
                           const std::optional<std::string>& pages, bool consent, bool terms) {
  // Gives entries a run and queues their batches. Only entries without a run are taken, and a path
  // listed twice counts once. The pointers stay valid because nothing here adds or removes
  // entries.
  std::vector<std::pair<QueueEntry*, uint8_t>> kept;
  for (size_t i = 0; i < paths.size() && i < paid.size(); ++i)
    for (auto& e : entries_)
      if (e.path == paths[i] && !e.run_id) {
        if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == &e; }))
          kept.push_back({&e, paid[i]});
        break;
      }
  if (kept.empty()) return;
  // Clears what an earlier run left behind, including the task id, so an old cloud task is not
  // mistaken for this run's. The chosen engine goes back to 2, not named.
  auto set_waiting = [&](QueueEntry& e, uint64_t run, uint8_t p) {
    e.state = {};
    e.state.tag = Tag::Waiting;
    e.run_id = run;
    e.paid = p;
    e.task_id.reset();
    e.engine_wait.reset();
    e.priced_engine = 2;
    e.stop_failed = false;
  };
  // One paid entry sends the whole call to the priced lane, and each entry there gets a batch and
  // a run id of its own, so it can be stopped alone.
  bool priced = std::any_of(kept.begin(), kept.end(), [](const auto& k) { return k.second != 255; });
  if (priced) {
    for (auto& [e, p] : kept) {
      uint64_t run = ++run_counter_;
      QueuedBatch b;
      b.inputs = {e->path};
      if (p != 255) b.paid_kinds = {p};
      b.pages = pages;
      b.into = e->into;
      b.retry_entry = e->land_in;
      b.run_id = run;
      b.consent_priced = consent;
      // Read before `set_waiting`, which resets it. In the other order the user's choice of engine
      // would be lost.
      b.engine = e->priced_engine;
      set_waiting(*e, run, p);
      batch_inputs_[run] = b.inputs;
      priced_lane_.queue.push_back(std::move(b));
    }
  } else {
    std::vector<const QueueEntry*> list;
    for (auto& k : kept) list.push_back(k.first);
    for (auto& b : plain_batches(list)) {
      // Here the inputs of a batch share one run id, so stopping one of them stops them all.
      b.run_id = ++run_counter_;
      b.consent_priced = consent;
      b.consent_plain = terms;
      for (const auto& in : b.inputs)
        for (auto& [e, p] : kept)
          if (e->path == in) set_waiting(*e, b.run_id, 255);
      // `finish_batch` walks this list to settle inputs the run said nothing final about.
      batch_inputs_[b.run_id] = b.inputs;
      batch_lane_.queue.push_back(std::move(b));
    }
  }
  ++version_;
  pump_lanes();
}

// Starts an entry again. Entries in flight or unsupported are refused. Unpaid work starts at once,
// while paid work goes back to pricing and starts after that.
bool Feeder::retry(const std::string& path) {
  QueueEntry* q = find_mut(path);
  if (!q || q->run_id || q->state.tag == Tag::Waiting || q->state.tag == Tag::Running ||
      q->state.tag == Tag::Stopping || q->state.tag == Tag::Unsupported)
    return false;
  // Without its block group the entry is batched by its own kind again.
  q->block_group.reset();
  if (q->paid == 255) {
    start_entries({q->path}, {255}, std::nullopt, false);
  } else {
    // Paid work is priced again: the user confirms what it costs now.
    auto_priced_.erase(q->path);
    // Marks that the user asked. `estimate_request` skips a path already being priced for the
    // intake, and this mark lets that answer open the question after all.
    price_requested_.insert(q->path);
    estimate_request({{q->path, q->paid}}, 0);
  }
  ++version_;
  return true;
}

// May be called at any time: a lane that is busy or empty is left as it is.
void Feeder::pump_lanes() {
  if (paused_) return;
  start_lane(batch_lane_);
  start_lane(priced_lane_);
}

// Runs one batch of the lane at a time on a worker. The two lanes are independent, so a long paid
// transcription does not hold up plain conversions. The lane stays busy until `forget_run` is
// called for this run.
void Feeder::start_lane(Lane& lane) {
  if (lane.busy || lane.queue.empty()) return;
  QueuedBatch b = std::move(lane.queue.front());
  lane.queue.pop_front();
  lane.busy = true;
  lane.run = b.run_id;
  BatchJob job;
  job.inputs = b.inputs;
  job.paid_kinds = b.paid_kinds;
  // Read when the batch starts, not when it was queued, so a batch that waited for the library or
  // through its move names the current folder.
  job.library = library_;
  job.pages = b.pages;
  job.into = b.into;
  job.retry_entry = b.retry_entry;
  job.stop_on_block = b.stop_on_block;
  job.consent_priced = b.consent_priced;
  job.consent_plain = b.consent_plain;
  job.engine = b.engine;
  job.action = b.action;
  // Passed on as input=quote, so the command can tell when the confirmed price no longer holds.
  // `apply_event` answers such a change by pricing again.
  if (!b.paid_kinds.empty())
    for (const auto& in : b.inputs)
      if (auto q = quote_map_.find(in); q != quote_map_.end()) job.quotes.push_back(in + "=" + q->second);
  auto token = cli::new_token();
  token_put(b.run_id, token);
  uint64_t id = b.run_id;
  auto prog = program();
  auto mu = mu_;
  auto inbox = inbox_;
  spawn([job, id, token, prog, mu, inbox] {
    auto push = [&](Report r) {
      std::lock_guard lk(*mu);
      inbox->push_back(std::move(r));
    };
    auto args = batch_args(job);
    if (!args) {
      Report r;
      r.kind = Report::Kind::Refused;
      r.id = id;
      push(std::move(r));
      return;
    }
    cli::EventRun er;
    er.collector = cli::Collector::Plain;
    // Events are only posted here and settled later on the Feeder's thread by `apply_event`. The
    // lock allows this call from whichever thread delivers the event.
    er.collection.on_event = [&](const std::string& type, const std::string& line) {
      Report r;
      r.kind = Report::Kind::Event;
      r.id = id;
      r.type = type;
      r.event = line;
      push(std::move(r));
    };
    auto res = cli::cli_event_run(prog, *args, batch_limit_secs(job), token, er);
    // Posted after the run's events into the same inbox, so `finish_batch` sees as open only the
    // inputs that no event settled.
    Report r;
    r.kind = Report::Kind::Finished;
    r.id = id;
    if (!res.ok()) {
      const auto& e = res.error();
      r.failure = cli::run_error_message(e, 0);
      r.reason = er.collection.reason;
      // The run did not start, was cancelled, or ended without a code. `finish_batch` then leaves
      // a stopped entry without the "unknown" note.
      r.no_exit_code = e.kind == cli::RunError::Kind::NotStarted ||
                       e.kind == cli::RunError::Kind::Cancelled ||
                       (e.kind == cli::RunError::Kind::Exit && !e.code);
    }
    push(std::move(r));
  });
}

// Ends the bookkeeping of a run. The lane is freed only if it still holds this id: after
// `stop_lane` it may already be running another batch, which must stay marked as busy.
void Feeder::forget_run(uint64_t id) {
  if (auto it = tokens_.find(id); it != tokens_.end()) {
    it->second->cancel();
    tokens_.erase(it);
  }
  for (Lane* l : {&batch_lane_, &priced_lane_})
    if (l->busy && l->run == id) l->busy = false;
}

// ---- settling run reports ----

std::optional<records::SavedNoteValue> stop_note_from_event(const std::string& json_text) {
  return records::stop_receipt_read(json::parse(json_text, nullptr, false));
}

// Applies one progress line of a run to the entry it names. The `settle` helper ends the entry's
// part by clearing its run id, and `finish_batch` later passes over it for that reason.
void Feeder::apply_event(const Report& r) {
  json e = json::parse(r.event, nullptr, false);
  if (!e.is_object()) return;
  if (r.type == "stopped") {
    // How the cloud side ended: kept with every entry of the run being stopped.
    if (auto note = stop_note_from_event(r.event))
      for (auto& q : entries_)
        if (q.run_id == r.id && q.state.tag == Tag::Stopping) q.state.note = note;
    return;
  }
  if (!e.contains("input") || !e["input"].is_string()) return;
  QueueEntry* q = find_mut(e["input"].get<std::string>());
  // A late line from a run the entry no longer belongs to must not touch its new state.
  if (!q || q->run_id != r.id) return;
  auto num = [&](const char* k) -> std::optional<uint64_t> {
    if (e.contains(k) && e[k].is_number_unsigned()) return e[k].get<uint64_t>();
    return std::nullopt;
  };
  auto text = [&](const char* k) -> std::optional<std::string> {
    if (e.contains(k) && e[k].is_string()) return e[k].get<std::string>();
    return std::nullopt;
  };
  auto settle = [&](EntryState s) {
    // A run whose confirmed price no longer holds is priced again.
    if (s.tag == Tag::Failed && s.reason == "quote_changed" && q->paid != 255 &&
        !auto_priced_.count(q->path)) {
      // Copied before the state and the run are cleared. The entry returns to waiting for payment
      // with the old quote removed, so the user is asked with the new price.
      uint8_t paid = q->paid;
      q->state = {};
      q->state.tag = paid == 0 ? Tag::NeedsOcr : Tag::AwaitingEngine;
      q->run_id.reset();
      // Allows one automatic re-pricing. If the next run also reports a changed quote, the entry
      // fails instead of going round again. A price the user asks for clears the mark.
      auto_priced_.insert(q->path);
      quote_map_.erase(q->path);
      estimate_request({{q->path, paid}}, 0);
      ++library_changes_;
      return;
    }
    // Left to `finish_batch`, which ends the entry as stopped and keeps its receipt. Settling here
    // would show a stop the user asked for as a failure.
    if (s.tag == Tag::Failed && s.reason == "stopped" && q->state.tag == Tag::Stopping) return;
    if (s.tag == Tag::Failed && text("message"))
      diag("转换失败 " + q->path + "：" + json(*text("message")).dump());
    q->state = std::move(s);
    q->run_id.reset();
    q->engine_wait.reset();
    ++library_changes_;
  };
  if (r.type == "started") {
    if (q->state.tag == Tag::Waiting) q->state.tag = Tag::Running;
  } else if (r.type == "waiting") {
    // The engine is free again: the note goes if it belongs to this run, and the entry itself
    // stays running.
    if (e.value("cleared", false) == true) {
      if (q->engine_wait && q->engine_wait->run == r.id) q->engine_wait.reset();
      return;
    }
    std::string reason = text("reason").value_or("");
    EngineWait w;
    w.run = r.id;
    if (reason == "engine_busy") {
      w.kind = 0;
    } else if (reason == "engine_restarting") {
      w.kind = 1;
    } else if (reason == "engine_retry" && num("attempt")) {
      w.kind = 2;
      w.attempt = *num("attempt");
    } else {
      return;
    }
    // The note lasts three seconds past the announced retry: with `retry_in` 10 it is gone after
    // 13. `pump_tick` removes it, and a note without a time stays until another event clears it.
    if (auto secs = num("retry_in"))
      w.expires = now_() + std::chrono::seconds(*secs) + std::chrono::seconds(3);
    if (q->state.tag == Tag::Waiting) q->state.tag = Tag::Running;
    if (q->state.tag == Tag::Running) q->engine_wait = w;
  } else if (r.type == "submitted") {
    // Only a transcription can be fetched later from its task.
    if (text("kind") == "transcribe" && text("taskId")) q->task_id = text("taskId");
  } else if (r.type == "progress" || r.type == "chunk_started" || r.type == "chunk_done" ||
             r.type == "chunk_failed") {
    // Progress also shows that the run began, in case no "started" line came. An entry being
    // stopped does not go back to running.
    if (q->state.tag == Tag::Waiting) q->state.tag = Tag::Running;
    if (q->state.tag != Tag::Running) return;
    uint64_t done = 0, total = 0;
    std::string unit = text("unit").value_or("");
    if (r.type == "progress") {
      done = num("done").value_or(0);
      total = num("total").value_or(0);
    } else {
      done = num("index").value_or(0);
      total = num("total").value_or(0);
      // Chunk numbers start at 1, so a missing index or one past the total gives no usable
      // counter.
      if (done < 1 || done > total) return;
    }
    uint8_t u = unit == "pages" || unit == "page" ? 1 : unit == "segments" || unit == "segment" ? 2 : 0;
    // For chunk events an unlisted unit means segments, while for "progress" it means parts.
    if (r.type != "progress") u = unit == "part" ? 0 : unit == "page" ? 1 : 2;
    // Within one run and one total the counter does not go back: when chunk 2 is reported after
    // chunk 3, it stays at 3. A different total starts a new count.
    if (q->progress.run == r.id && q->progress.total == total && q->progress.done > done) return;
    q->progress = {done, total, r.id, u};
  } else if (r.type == "warning") {
    // The reason is preferred to the code. The codes tested here end the entry's part of the run,
    // and others are kept as remarks until the result arrives.
    std::string code = text("reason").value_or(text("code").value_or(""));
    EntryState s;
    if (code == "needs_ocr") {
      s.tag = Tag::NeedsOcr;
      settle(std::move(s));
    } else if (code == "url_disclaimer") {
      s.tag = Tag::AwaitingConsent;
      settle(std::move(s));
    } else if (code == "quote_changed" || code == "stopped" || code == "no_text" ||
               (q->kind == EntryKind::Identifier && !code.empty()) || cli::lookup_error_message(code)) {
      // An addition that could not look its item up ends here: the entry
      // says why and offers to add it without the lookup.
      s.tag = code == "no_text" ? Tag::NeedsOcr : Tag::Failed;
      if (code != "no_text") s.reason = code;
      settle(std::move(s));
    } else {
      // Warnings of the run before its result; the result's own list wins.
      q->state.done.warnings.push_back({code, text("message").value_or("")});
    }
  } else if (r.type == "result") {
    // Taken out first because settling replaces the whole state, and the warnings collected during
    // the run are stored in it.
    auto warnings = std::move(q->state.done.warnings);
    auto output = text("output");
    EntryState s;
    if (!output) {
      // A result without a document: nothing was extracted, or it failed.
      if (e.value("ocr_suggested", false)) {
        s.tag = Tag::NeedsOcr;
      } else {
        s.tag = Tag::Failed;
        // This may be a code or a sentence; `failure_text` can show either.
        s.reason = text("error") ? text("error") : text("reason");
      }
      settle(std::move(s));
      return;
    }
    s.tag = Tag::Done;
    s.done.output = *output;
    // The length goes by the first of three fields that is present, the body's own count first.
    s.done.chars = num("body_chars")   ? num("body_chars")
                   : num("char_count") ? num("char_count")
                                       : num("chars");
    s.done.pages = num("pages");
    if (e.contains("ocr_failed_pages") && e["ocr_failed_pages"].is_array())
      for (const auto& p : e["ocr_failed_pages"]) {
        // A failed page comes as a bare number, so 7 becomes the range 7 to 7, or as an object
        // with `first` and perhaps `last`. Without `last` the range stays open.
        if (p.is_number_unsigned()) s.done.failed_pages.push_back({p.get<uint64_t>(), p.get<uint64_t>()});
        if (p.is_object() && p.contains("first") && p["first"].is_number_unsigned()) {
          records::PageRange range{p["first"].get<uint64_t>(), std::nullopt};
          if (p.contains("last") && p["last"].is_number_unsigned()) range.last = p["last"].get<uint64_t>();
          s.done.failed_pages.push_back(range);
        }
      }
    if (e.contains("warning_items") && e["warning_items"].is_array()) {
      // The result's list replaces the collected warnings even when it is empty.
      warnings.clear();
      for (const auto& w : e["warning_items"])
        if (w.is_object()) {
          warnings.push_back({w.value("code", std::string()), w.value("message", std::string())});
          diag("转好了但有提醒 " + q->path + "：" + w.dump());
        }
    }
    s.done.warnings = std::move(warnings);
    settle(std::move(s));
  } else if (r.type == "error") {
    // The details may stand in an `error` object or directly in the event. A message is preferred
    // to the code as the reason, because it is shown to the user as it is.
    const json& err = e.contains("error") && e["error"].is_object() ? e["error"] : e;
    std::string code = err.contains("code") && err["code"].is_string() ? err["code"].get<std::string>() : "";
    EntryState s;
    if (code == "no_text" || code == "needs_ocr") {
      s.tag = Tag::NeedsOcr;
    } else {
      s.tag = Tag::Failed;
      if (err.contains("message") && err["message"].is_string())
        s.reason = err["message"].get<std::string>();
      else if (!code.empty())
        s.reason = code;
    }
    settle(std::move(s));
  }
}

// Settles whatever the run left open, then starts the next batch. `forget_run` comes first: the
// lane must be free before `pump_lanes` can use it.
void Feeder::finish_batch(const Report& r) {
  forget_run(r.id);
  if (r.kind == Report::Kind::Refused)
    diag("作业 " + std::to_string(r.id) + " 没法核对库位置（library_unverified），这批没交给命令行");
  else if (r.failure)
    diag("转换调用失败：" + *r.failure);
  bool changed = false;
  for (const auto& in : batch_inputs_[r.id]) {
    QueueEntry* q = find_mut(in);
    if (!q || q->run_id != r.id) continue;
    // Inputs the run left open: a stop ends them stopped, anything else
    // as failed with the run's own error.
    bool stopping = q->state.tag == Tag::Stopping;
    // Copied before the state is cleared. `apply_event` put it there when the stop receipt came.
    auto note = q->state.note;
    q->state = {};
    q->run_id.reset();
    q->engine_wait.reset();
    changed = true;
    if (stopping) {
      q->state.tag = Tag::Stopped;
      q->state.note = note;
      // A stop without a receipt gets the "unknown" note only when the run really ran to an end of
      // its own. If it did not, the note stays empty.
      if (!note && !r.no_exit_code && r.kind == Report::Kind::Finished) {
        records::SavedNoteValue n;
        n.tag = records::SavedNoteValue::Tag::Unknown;
        q->state.note = n;
      }
    } else {
      q->state.tag = Tag::Failed;
      q->state.reason = r.kind == Report::Kind::Refused
                            ? std::optional<std::string>("library_unverified")
                            : std::optional<std::string>(r.failure.value_or("没转成"));
    }
  }
  if (changed) ++library_changes_;
  batch_inputs_.erase(r.id);
  pump_lanes();
}

// ---- pricing ----

void Feeder::estimate_request(const std::vector<EstimateItem>& items, uint8_t caller) {
  // Starts one pricing run for the items not already being priced or fetched. Caller 0 is the
  // user, 1 the intake and 2 a new price for the open question; `settle_estimate` treats the
  // answers differently.
  std::vector<EstimateItem> left;
  for (const auto& it : items)
    if (!pricing_.count(it.path) && !converting_.count(it.path)) left.push_back(it);
  ++version_;
  if (left.empty()) return;
  uint64_t id = ++run_counter_;
  if (caller == 1) drop_estimates_.insert(id);
  if (caller == 2) reprice_estimates_.insert(id);
  for (const auto& it : left) {
    // The path belongs to this run until it is settled. Another request skips it meanwhile, and an
    // answer with a different id cannot claim it.
    pricing_[it.path] = id;
    if (QueueEntry* e = find_mut(it.path)) e->priced_engine = 2;
  }
  auto groups = estimate_groups(left, entries_);
  auto token = cli::new_token();
  token_put(id, token);
  auto prog = program();
  auto mu = mu_;
  auto inbox = inbox_;
  spawn([groups, id, token, prog, mu, inbox] {
    Report r;
    r.kind = Report::Kind::Estimated;
    r.id = id;
    r.estimate = estimate_run(groups, std::nullopt, prog, token);
    std::lock_guard lk(*mu);
    inbox->push_back(std::move(r));
  });
}

bool Feeder::price_entry(const std::string& path) {
  const QueueEntry* e = find(path);
  if (!e) return false;
  auto k = waiting_paid_kind(*e);
  if (!k) return false;
  auto_priced_.erase(e->path);
  price_requested_.insert(e->path);
  estimate_request({{e->path, *k}}, 0);
  return true;
}

// Asks for the price of everything that waits for paid work. Entries the intake is already pricing
// are marked too, so their answers join in a question although no second run is started for them.
void Feeder::price_all() {
  std::vector<EstimateItem> items;
  for (const auto& e : entries_)
    if (auto k = waiting_paid_kind(e)) {
      items.push_back({e.path, *k});
      auto_priced_.erase(e.path);
      price_requested_.insert(e.path);
    }
  estimate_request(items, 0);
}

// Deals out the answer of a pricing run. An entry may fail, start at once on the local engine,
// join the question put to the user, or simply keep its estimate and go on waiting.
void Feeder::settle_estimate(Report& r) {
  tokens_.erase(r.id);
  bool drop = drop_estimates_.erase(r.id) > 0;
  bool repricing = reprice_estimates_.erase(r.id) > 0;
  // `claimed` holds the paths this run priced, and `offer` those to ask the user about. For an
  // intake run these are only the ones the user has asked for since.
  std::set<std::string> claimed, offer;
  for (auto it = pricing_.begin(); it != pricing_.end();)
    if (it->second == r.id) {
      claimed.insert(it->first);
      it = pricing_.erase(it);
    } else {
      ++it;
    }
  for (const auto& p : claimed) {
    bool asked = price_requested_.erase(p) > 0;
    if (!drop || asked) offer.insert(p);
  }
  // The entries among them that wait for paid work, with its kind.
  std::vector<std::pair<QueueEntry*, uint8_t>> waiting;
  // Retried entries are included although they are not in a waiting state: a partial, failed or
  // stopped entry with paid work is priced again with the kind it had.
  for (auto& e : entries_) {
    if (!claimed.count(e.path)) continue;
    if (auto k = waiting_paid_kind(e))
      waiting.push_back({&e, *k});
    else if (e.paid != 255 && ((e.state.tag == Tag::Done && !e.state.done.failed_pages.empty()) ||
                               e.state.tag == Tag::Failed || e.state.tag == Tag::Stopped))
      waiting.push_back({&e, e.paid});
  }
  const EstimateOutcome& o = r.estimate;
  if (o.error) {
    // Nobody asked for an intake price, so its failure is only logged and the entries go on
    // waiting.
    if (drop) {
      diag("拖入时问价没成（留着等作家点）：" + *o.error);
      return;
    }
    diag("估算失败：" + *o.error);
    for (auto& [e, k] : waiting) {
      // The kind is kept so that a retry of the failed entry goes to pricing and not to a free
      // run.
      e->paid = k;
      e->state = {};
      e->state.tag = Tag::Failed;
      e->state.reason = o.error_reason;
    }
    return;
  }
  if (o.account) account_ = o.account;
  auto record_of = [&](const std::string& in) -> const cli::Estimate* {
    for (const auto& rec : o.records)
      if (rec.input == in) return &rec;
    return nullptr;
  };
  auto in_list = [](const std::vector<std::string>& l, const std::string& p) {
    return std::find(l.begin(), l.end(), p) != l.end();
  };
  std::vector<std::string> start_paths;
  std::vector<uint8_t> start_paid;
  ConsentRequest req;
  for (auto& [e, k] : waiting) {
    const cli::WarningEntry* failure = nullptr;
    for (const auto& f : o.failures)
      if (f.input == e->path) failure = &f;
    bool group_failed = in_list(o.failed_inputs, e->path);
    // An input's own failure ends the entry. A failure it merely shares with its group does not
    // when the price came from the intake, because the user can still ask again.
    if (failure && !(drop && group_failed)) {
      e->paid = k;
      e->state = {};
      e->state.tag = Tag::Failed;
      e->state.reason = failure->reason;
      continue;
    }
    const cli::Estimate* rec = record_of(e->path);
    if ((!rec || rec->engine == "kestrel") && !group_failed && !repricing) {
      // The local engine does it for free: no question to ask.
      estimates_.erase(e->path);
      // `start_entries` copies this into the batch, which then names the local engine. Repricing
      // an open question does not come through here, so it starts nothing unasked.
      if (rec) e->priced_engine = 0;
      start_paths.push_back(e->path);
      start_paid.push_back(k);
      continue;
    }
    // No price and not to be started: the entry stays as it is.
    if (!rec) continue;
    estimates_[e->path] = *rec;
    if (offer.count(e->path)) {
      req.items.push_back({e->path, k});
      req.estimates.push_back(*rec);
      for (const auto& s : o.stamps)
        if (s.path == e->path) req.stamps.push_back(s);
    }
  }
  if (!req.items.empty()) {
    req.passthrough = o.pages;
    // Engines the user has already picked carry over to the new question, so they need not be
    // picked again.
    if (consent_) std::copy(std::begin(consent_->choices), std::end(consent_->choices), req.choices);
    consent_ = std::move(req);
    pending_removal_.reset();  // one question at a time: the price goes first
  }
  if (!start_paths.empty()) {
    // start_entries needs entries without a run: a paid entry waiting for
    // its engine has none.
    start_entries(start_paths, start_paid, o.pages, false);
  }
}

void Feeder::consent_choice(uint8_t cls, uint8_t engine) {
  // Classes are 0 recognition and 1 transcription, engines 0 local and 1 cloud. Other values are
  // ignored, so a choice cannot be set back to open here.
  if (consent_ && cls < 2 && engine < 2) consent_->choices[cls] = engine;
  ++version_;
}

// Takes the user's yes to the open question, for all items or for the first `keep` of them.
// Nothing starts yet: the files are checked first, and `settle_check` starts the runs.
void Feeder::confirm_priced_run(std::optional<size_t> keep) {
  ++version_;
  if (!consent_) return;
  if (keep) {
    // `keep` must leave out at least one item and keep at least one. Otherwise the question stays
    // open unchanged.
    if (*keep == 0 || *keep >= consent_->items.size()) return;
    consent_->items.resize(*keep);
    std::erase_if(consent_->estimates, [&](const cli::Estimate& e) {
      return std::none_of(consent_->items.begin(), consent_->items.end(),
                          [&](const EstimateItem& i) { return i.path == e.input; });
    });
  }
  // Worked out after the items are cut, because the codes are matched to the items by index
  // further down.
  auto engines = consent_engines(*consent_);
  if (!engines) return;  // a class still waits for the user's engine
  ConsentRequest req = std::move(*consent_);
  consent_.reset();
  for (size_t i = 0; i < req.items.size(); ++i)
    if (QueueEntry* e = find_mut(req.items[i].path)) e->priced_engine = (*engines)[i];
  auto among = [&](const std::string& p) {
    return std::any_of(req.items.begin(), req.items.end(),
                       [&](const EstimateItem& i) { return i.path == p; });
  };
  // Kept by input for `start_lane`, which hands the quotes to the paid run.
  for (const auto& rec : req.estimates)
    if (rec.quote && among(rec.input)) quote_map_[rec.input] = *rec.quote;
  std::vector<InputStamp> stamps;
  for (const auto& s : req.stamps)
    if (among(s.path)) stamps.push_back(s);
  uint64_t id = ++run_counter_;
  auto token = cli::new_token();
  token_put(id, token);
  // The paths count as being priced during the check, so no second price question can start for
  // them.
  for (const auto& it : req.items) pricing_[it.path] = id;
  auto items = req.items;
  auto pages = req.passthrough;
  auto mu = mu_;
  auto inbox = inbox_;
  // Looking at the files may be slow, so it is done on a worker.
  spawn([items, stamps, pages, id, mu, inbox] {
    Report r;
    r.kind = Report::Kind::InputsChecked;
    r.id = id;
    r.items = items;
    r.pages = pages;
    r.unchanged = stamps_unchanged(stamps);
    std::lock_guard lk(*mu);
    inbox->push_back(std::move(r));
  });
}

// Only the question goes. The entries keep waiting and their prices stay in the summary.
void Feeder::dismiss_priced_run() {
  consent_.reset();
  ++version_;
}

void Feeder::reprice() {
  if (!consent_) return;
  // The question stays open until the new prices replace it, so the items are copied rather than
  // taken.
  auto items = consent_->items;
  for (const auto& i : items) auto_priced_.erase(i.path);
  estimate_request(items, 2);
}

void Feeder::settle_check(const Report& r) {
  tokens_.erase(r.id);
  std::vector<std::string> paths;
  std::vector<uint8_t> paid;
  for (const auto& it : r.items) {
    auto p = pricing_.find(it.path);
    // A path that was claimed by another run in the meantime is not this check's to start.
    if (p == pricing_.end() || p->second != r.id) continue;
    pricing_.erase(p);
    const QueueEntry* e = find(it.path);
    if (!e || e->run_id) continue;
    paths.push_back(it.path);
    paid.push_back(it.paid_kind);
  }
  if (paths.empty()) return;
  if (r.unchanged) {
    // The last argument is the consent to the price, which becomes "-y" and the quotes on the
    // command.
    start_entries(paths, paid, r.pages, true);
    return;
  }
  // A file changed since it was priced: its price is asked again.
  std::vector<EstimateItem> again;
  // The check gives one answer for the whole request, so a single changed file sends every path
  // here back to pricing.
  for (size_t i = 0; i < paths.size(); ++i) {
    auto_priced_.erase(paths[i]);
    price_requested_.insert(paths[i]);
    again.push_back({paths[i], paid[i]});
  }
  estimate_request(again, 0);
}

bool Feeder::accept_terms(const std::string& path) {
  QueueEntry* q = find_mut(path);
  if (!q || q->run_id || q->state.tag != Tag::AwaitingConsent) return false;
  // Consent to the terms only: the batch holds no paid work, so `batch_args` looks at this flag
  // and not at the one for prices.
  start_entries({q->path}, {255}, std::nullopt, false, true);
  return true;
}

bool Feeder::add_without_lookup(const std::string& path) {
  QueueEntry* q = find_mut(path);
  if (!q || q->kind != EntryKind::Identifier) return false;
  // The flag stays on the entry, so `plain_batches` picks the addition without lookup now and at
  // later retries.
  q->no_fetch = true;
  return retry(q->path);
}

bool entry_only_offered(const QueueEntry& e) {
  if (e.kind != EntryKind::Identifier || e.state.tag != Tag::Failed || e.no_fetch) return false;
  auto m = cli::lookup_error_message(e.state.reason);
  return m && m->entry_only;
}

// ---- first-page pictures ----

std::string first_page_image(const std::string& json_text) {
  // Reads where the first page's picture was written. An unusable shape throws, and
  // `preview_start` then leaves the row without a picture.
  json a = json::parse(json_text, nullptr, false);
  if (!a.is_object() || !a.contains("total_pages") || !a["total_pages"].is_number_unsigned())
    throw std::runtime_error("缺少总页数");
  if (!a.contains("pages") || !a["pages"].is_array() || a["pages"].empty())
    throw std::runtime_error("pages 与总页数对不上");
  const json& p = a["pages"][0];
  if (!p.is_object() || !p.contains("page") || p["page"] != 1)
    throw std::runtime_error("render-pages：1 页号不对");
  if (!p.contains("path") || !p["path"].is_string()) throw std::runtime_error("缺 path");
  return p["path"].get<std::string>();
}

void Feeder::preview_start(const std::string& path) {
  uint64_t id = ++run_counter_;
  // The newest run for a path wins; `pump_tick` ignores the picture of an older one.
  preview_runs_[path] = id;
  auto token = cli::new_token();
  token_put(id, token);
  // A folder for each run, so two renderings do not write over each other.
  fs::path out = thumbs_dir_ / std::to_string(id);
  auto prog = program();
  auto mu = mu_;
  auto inbox = inbox_;
  spawn([path, out, id, token, prog, mu, inbox] {
    Report r;
    r.kind = Report::Kind::PreviewRendered;
    r.id = id;
    r.path = path;
    auto a = cli::cli_answer_run(
        prog, {"render-pages", path, "-o", out.string(), "--pages", "1-1", "--dpi", "72", "--json"}, 30,
        token);
    // A page that cannot be drawn leaves the row without a picture.
    if (a.ok()) {
      try {
        r.image = first_page_image(a.value().json);
      } catch (const std::runtime_error&) {
        r.image.reset();  // the answer's shape is wrong: no picture, nothing else to tell
      }
    }
    std::lock_guard lk(*mu);
    inbox->push_back(std::move(r));
  });
}

// ---- open cloud tasks ----

bool cloud_task_open(const QueueEntry& e) {
  // True when the cloud may still hold work or a result for the entry: its stop is unconfirmed, or
  // it was interrupted. Both need the task id, without which there is nothing to ask about.
  if (!e.task_id) return false;
  if (e.state.tag == Tag::StopUnconfirmed) return true;
  return e.state.tag == Tag::Stopped && e.state.note &&
         e.state.note->tag == records::SavedNoteValue::Tag::Interrupted;
}

std::vector<std::string> task_resume_args(const fs::path& library, const std::string& task_id,
                                          const std::string& input) {
  return {"--expect-library", library.string(), "tasks", "resume", task_id, "--json", "--input", input};
}

std::vector<std::string> task_cancel_args(const fs::path& library, const std::string& task_id) {
  return {"--expect-library", library.string(), "tasks", "cancel", task_id, "--json"};
}

bool Feeder::fetch_cloud_result(const std::string& path) {
  const QueueEntry* e = find(path);
  // One operation at a time for each path: a fetch does not start while a price, another fetch or
  // a cancellation is under way.
  if (!e || converting_.count(e->path) || pricing_.count(e->path) || cancelling_.count(e->path)) return false;
  if (!cloud_task_open(*e) || !library_) return false;
  task_run(e->path, false);
  return true;
}

void Feeder::task_run(const std::string& path, bool cancel) {
  // The entry must exist and hold a task id, and the library must be set, since they are used here
  // without a test. `fetch_cloud_result` and `remove` check this before calling.
  const QueueEntry* e = find(path);
  uint64_t id = ++run_counter_;
  auto token = cli::new_token();
  token_put(id, token);
  (cancel ? cancelling_ : converting_)[path] = id;
  auto args =
      cancel ? task_cancel_args(*library_, *e->task_id) : task_resume_args(*library_, *e->task_id, path);
  auto prog = program();
  auto mu = mu_;
  auto inbox = inbox_;
  spawn([args, id, token, prog, mu, inbox, path, cancel] {
    Report r;
    r.kind = cancel ? Report::Kind::TaskCancelled : Report::Kind::TaskResumed;
    r.id = id;
    r.path = path;
    auto a = cli::cli_answer_run(prog, args, 60, token);
    if (a.ok())
      r.answer = a.value().json;
    else
      r.failure = cli::run_error_detail(a.error().error);
    std::lock_guard lk(*mu);
    inbox->push_back(std::move(r));
  });
  ++version_;
}

// Applies the cloud's answer about one task. The claim on the path is checked against the run id
// first, so an answer that was overtaken changes nothing.
void Feeder::settle_task(const Report& r) {
  tokens_.erase(r.id);
  bool cancel = r.kind == Report::Kind::TaskCancelled;
  auto& runs = cancel ? cancelling_ : converting_;
  auto it = runs.find(r.path);
  if (it == runs.end() || it->second != r.id) return;
  runs.erase(it);
  if (r.failure)
    diag(std::string(cancel ? "停不了云端那份转录 " : "问不到云端那份转录 ") + r.path + "：" + *r.failure);
  QueueEntry* e = find_mut(r.path);
  // The entry may have been removed or started again while the question was out.
  if (!e || !cloud_task_open(*e)) return;
  // A failed question leaves this empty and the status blank. A fetch then keeps the entry
  // interrupted with its task id, and a cancellation is marked as failed, so both can be tried
  // again.
  json a = r.answer ? json::parse(*r.answer, nullptr, false) : json();
  std::string status =
      a.is_object() && a.contains("status") && a["status"].is_string() ? a["status"].get<std::string>() : "";
  auto stopped = [&](records::SavedNoteValue::Tag t, bool drop_task) {
    e->state = {};
    e->state.tag = Tag::Stopped;
    records::SavedNoteValue n;
    n.tag = t;
    e->state.note = n;
    if (drop_task) e->task_id.reset();
  };
  if (cancel) {
    // In these cases nothing runs in the cloud any more, so the removal the user asked for is
    // completed.
    if (status == "cancelled" || status == "not_found" || status == "already_ended") {
      std::string gone = e->path;
      std::erase_if(entries_, [&](const QueueEntry& q) { return q.path == gone; });
      removal_prune();
    } else if (status == "completed") {
      // The task finished before it could be cancelled, so its result is fetched instead.
      fetch_cloud_result(e->path);
    } else {
      e->stop_failed = true;
    }
    return;
  }
  using NT = records::SavedNoteValue::Tag;
  if (status == "queued" || status == "processing") {
    e->state = {};
    e->state.tag = Tag::StopUnconfirmed;
    return;
  }
  if (status == "imported" || status == "already_imported") {
    if (a.contains("output") && a["output"].is_string()) {
      e->state = {};
      e->state.tag = Tag::Done;
      e->state.done.output = a["output"].get<std::string>();
      if (a.contains("body_chars") && a["body_chars"].is_number_unsigned())
        e->state.done.chars = a["body_chars"].get<uint64_t>();
      // The result is in the library, so the task has nothing left to give and must not be asked
      // about again.
      e->task_id.reset();
      ++library_changes_;
    } else {
      stopped(NT::Interrupted, false);
    }
  } else if (status == "failed" || status == "uploading" || status == "cancelled") {
    // The task will not deliver a result, so its id is dropped and a retry starts afresh.
    stopped(NT::Unfinished, true);
  } else if (status == "expired" || status == "not_found") {
    stopped(NT::Interrupted, true);
  } else {
    stopped(NT::Interrupted, false);
  }
  e->stop_failed = false;
}

// ---- the tick ----

bool Feeder::pump_tick() {
  // The regular step that moves the work on. It takes over the saved queue when ready, settles the
  // waiting reports, starts batches and saves. The result says whether something may have changed
  // on screen.
  bool restored = await_restore(std::chrono::milliseconds(0));
  std::deque<Report> got;
  {
    std::lock_guard lk(*mu_);
    // The inbox is emptied in one swap, so workers are not held up while the reports are settled.
    // What they post meanwhile waits for the next tick.
    got.swap(*inbox_);
  }
  for (auto& r : got) {
    switch (r.kind) {
      case Report::Kind::Intake:
        settle_intake(r);
        break;
      case Report::Kind::Event:
        apply_event(r);
        break;
      case Report::Kind::Refused:
      case Report::Kind::Finished:
        finish_batch(r);
        break;
      case Report::Kind::Estimated:
        settle_estimate(r);
        break;
      case Report::Kind::InputsChecked:
        settle_check(r);
        break;
      case Report::Kind::TaskResumed:
      case Report::Kind::TaskCancelled:
        settle_task(r);
        break;
      case Report::Kind::AccountStatus:
        tokens_.erase(r.id);
        if (r.failure) diag("重查余额失败：" + *r.failure);
        // Only the read the pending request waits for counts; its balance
        // replaces the one it was shown with.
        if (consent_ && consent_->account_read == r.id && !r.failure) {
          if (r.account) account_ = r.account;
          consent_->account_read.reset();
        }
        break;
      case Report::Kind::PreviewRendered:
        tokens_.erase(r.id);
        if (auto it = preview_runs_.find(r.path); it != preview_runs_.end() && it->second == r.id) {
          preview_runs_.erase(it);
          // A rendering that failed brings no image, and the thumbnail is then cleared.
          if (QueueEntry* e = find_mut(r.path)) e->thumb = r.image;
        }
        break;
    }
  }
  // A note whose named retry time has passed says nothing true any more.
  bool expired = false;
  auto now = now_();
  for (auto& e : entries_)
    if (e.engine_wait && e.engine_wait->expires && *e.engine_wait->expires <= now) {
      e.engine_wait.reset();
      expired = true;
    }
  pump_lanes();
  save_if_changed();
  if (!got.empty() || expired) ++version_;
  return !got.empty() || expired || restored;
}

SaveOutcome Feeder::save_told(SaveShared& shared, const fs::path& path, const LibraryPlace& place,
                              const std::vector<records::SavedEntry>& items, uint64_t seq) {
  // Writes one snapshot and records how it went. It uses only its arguments, so a worker can run
  // it without the Feeder.
  std::string error;
  auto o = queue_list_save(path, place, items, seq, stderr_sink(), &error);
  // The lock is held only to tell the outcome, never over the write.
  std::lock_guard lk(shared.mu);
  if (o == SaveOutcome::Failed) {
    shared.error = error;
    // `save_if_changed` takes this flag back and writes again. A save that was neither written nor
    // failed leaves the last error standing.
    shared.failed = true;
  } else if (o == SaveOutcome::Written) {
    shared.error.reset();
  }
  return o;
}

void Feeder::save_if_changed() {
  if (!list_file_ || !saved_place_) return;
  auto now = saved_entries(entries_);
  // A failed write is tried again at the next chance even when nothing
  // changed since.
  bool failed = save_->failed.exchange(false);
  if (!failed && last_saved_ && *last_saved_ == now) return;
  // Set before the write has succeeded, so the next tick does not queue the same list twice. The
  // `failed` flag makes up for a write that goes wrong.
  last_saved_ = now;
  // The write runs off the UI thread; saves of the process go one at a
  // time, and a stale snapshot never overwrites a newer one.
  spawn([shared = save_, path = *list_file_, place = *saved_place_, items = std::move(now),
         seq = save_sequence_next()] { save_told(*shared, path, place, items, seq); });
}

bool Feeder::save_sync() {
  if (!list_file_ || !saved_place_) return false;
  auto now = saved_entries(entries_);
  // Cleared because this write carries the newest list anyway. If it fails too, the flag is set
  // again.
  save_->failed = false;
  last_saved_ = now;
  // True means the write failed. False also covers the early return, when there is no list to
  // write to yet.
  return save_told(*save_, *list_file_, *saved_place_, now, save_sequence_next()) == SaveOutcome::Failed;
}

std::optional<std::string> Feeder::save_error() const {
  std::lock_guard lk(save_->mu);
  return save_->error;
}

void Feeder::save_now() {
  // A quit right after start waits a moment for the saved queue, so the
  // list is never written without it.
  await_restore(std::chrono::milliseconds(300));
  save_sync();
}

namespace {

void prune(std::map<std::string, cli::Estimate>& m, const std::vector<QueueEntry>& entries) {
  std::erase_if(m, [&](const auto& kv) {
    return std::none_of(entries.begin(), entries.end(),
                        [&](const QueueEntry& e) { return e.path == kv.first; });
  });
}

}  // namespace

bool Feeder::remove(const std::string& path) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (path_equal(it->path, path)) {
      auto t = it->state.tag;
      // Work in flight is not removed; it has to be stopped first.
      if (t == Tag::Waiting || t == Tag::Running || t == Tag::Stopping) return false;
      // A cloud task that may still run is cancelled first: its settling
      // removes the entry, or marks that the stop failed.
      if (cloud_task_open(*it)) {
        if (cancelling_.count(it->path)) return true;
        if (!library_ || converting_.count(it->path)) {
          // The cancellation cannot be sent now, so the entry stays and is marked. For an
          // unconfirmed stop `entry_status` shows that as a note.
          it->stop_failed = true;
          ++version_;
          return true;
        }
        task_run(it->path, true);
        return true;
      }
      // The erase destroys the entry's text. The tables below are keyed by the entry's own
      // spelling, which may differ from the one passed in.
      std::string gone = it->path;
      entries_.erase(it);
      estimates_.erase(gone);
      quote_map_.erase(gone);
      price_requested_.erase(gone);
      auto_priced_.erase(gone);
      if (consent_) {
        std::erase_if(consent_->items, [&](const EstimateItem& i) { return i.path == gone; });
        // A question about no items would have nothing to confirm, so it goes with the last one.
        if (consent_->items.empty()) consent_.reset();
      }
      removal_prune();
      ++version_;
      save_if_changed();
      return true;
    }
  return false;
}

RemovalQuestion removal_question(const std::string& path) {
  return {"移除「" + fs::path(path).filename().string() + "」？", kRemovalBody};
}

bool Feeder::remove_ask(const std::string& path) {
  const QueueEntry* e = find(path);
  if (!e) return false;
  // Only an open cloud task calls for a question first. Otherwise, and when its cancellation is
  // already under way, `remove` is called directly.
  if (!cloud_task_open(*e) || cancelling_.count(e->path)) return remove(path);
  pending_removal_ = e->path;
  ++version_;
  return true;
}

bool Feeder::removal_confirm() {
  if (!pending_removal_) return false;
  // Taken out before the question is closed, since `remove` needs the path afterwards.
  std::string path = std::move(*pending_removal_);
  pending_removal_.reset();
  ++version_;
  // A stop of the cloud task first; the entry goes when it is confirmed.
  remove(path);
  return true;
}

bool Feeder::removal_keep() {
  if (!pending_removal_) return false;
  pending_removal_.reset();
  ++version_;
  return true;
}

// Closes one question at a time, the price first. False means none was open, so the key can serve
// something else.
bool Feeder::escape() {
  if (consent_) {
    dismiss_priced_run();
    return true;
  }
  return removal_keep();
}

void Feeder::removal_prune() {
  // Called where entries are erased, so the question does not outlive the entry it is about.
  if (pending_removal_ && !find(*pending_removal_)) pending_removal_.reset();
}

size_t Feeder::remove_finished() {
  size_t n = std::erase_if(entries_, [](const QueueEntry& e) {
    // Documents with failed pages stay, because they can still be retried.
    return e.state.tag == Tag::Done && e.state.done.failed_pages.empty();
  });
  removal_prune();
  if (n) {
    prune(estimates_, entries_);
    ++version_;
    save_if_changed();
  }
  return n;
}

// Stops the whole run the entry belongs to. For plain work that is a batch of up to 200 inputs,
// and all of them that are still open stop together.
bool Feeder::stop(const std::string& path) {
  QueueEntry* q = find_mut(path);
  if (!q || !q->run_id) return false;
  uint64_t id = *q->run_id;
  // A batch still queued is taken off its lane: nothing ran.
  for (Lane* l : {&batch_lane_, &priced_lane_})
    for (auto it = l->queue.begin(); it != l->queue.end(); ++it)
      if (it->run_id == id) {
        l->queue.erase(it);
        // Nothing was started, so there is no receipt to wait for and the entries are stopped at
        // once.
        for (const auto& in : batch_inputs_[id])
          if (QueueEntry* m = find_mut(in); m && m->run_id == id) {
            m->state = {};
            m->state.tag = Tag::Stopped;
            m->run_id.reset();
          }
        batch_inputs_.erase(id);
        ++version_;
        save_if_changed();
        return true;
      }
  auto it = tokens_.find(id);
  if (it == tokens_.end()) return false;
  // The entries stay in this state until `finish_batch` ends them. Meanwhile `apply_event` can
  // attach the receipt that tells how the cloud side ended.
  for (const auto& in : batch_inputs_[id])
    if (QueueEntry* m = find_mut(in); m && m->run_id == id) m->state.tag = Tag::Stopping;
  // The token stays in `tokens_`, as the run still has its receipt and its end to report;
  // `forget_run` removes it.
  it->second->stop();
  ++version_;
  return true;
}

void Feeder::stop_lane() {
  // Empties the lane of unpaid work in one go: the running batch is cancelled and the queued ones
  // are dropped. The priced lane is not touched.
  Lane lane = std::move(batch_lane_);
  batch_lane_ = {};
  std::vector<uint64_t> ids;
  if (lane.busy) ids.push_back(lane.run);
  for (const auto& b : lane.queue) ids.push_back(b.run_id);
  for (uint64_t id : ids) {
    if (auto it = tokens_.find(id); it != tokens_.end()) {
      it->second->cancel();
      tokens_.erase(it);
    }
    // Without this list a late end report from a cancelled run finds no inputs to settle.
    batch_inputs_.erase(id);
  }
  // The entries become stopped directly, without the stopping state, because no receipt is awaited
  // from a cancelled run.
  for (auto& e : entries_)
    if ((e.state.tag == Tag::Waiting || e.state.tag == Tag::Running || e.state.tag == Tag::Stopping) &&
        e.run_id && std::find(ids.begin(), ids.end(), *e.run_id) != ids.end()) {
      e.state = {};
      e.state.tag = Tag::Stopped;
      e.run_id.reset();
    }
  ++version_;
  save_if_changed();
}

}  // namespace varo_desktop::feeder
