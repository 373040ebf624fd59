/*
 * Settles which engine does the billable recognition and transcription, and estimates what it uses
 * up. Tasks are summed into one row per billing group; the rows feed a question or a silent
 * estimate, whose answers become overrides kept here and passed to the broker. For a single task
 * the broker's decision is adjusted for the local picture limit and checked against the cloud
 * policy, and size limits then apply to the chosen engine. The broker, the overrides and the PDF
 * downsizer are process-wide state behind one mutex.
 */
#include "cli/dispatch/engine_choice.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <istream>
#include <mutex>
#include <ostream>

#include "cli/convert/paint.h"
#include "cli/dispatch/media_facts.h"
#include "cli/dispatch/pdf_downsize.h"
#include "cli/records/run_events.h"
#include "core/convert/comic_archive.h"
#include "core/convert/image_quote.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/pdf/engine.h"
#include "core/tasks/batch_ledger.h"
#include "core/text/utf8.h"

namespace varo::cli {

namespace {

constexpr uint64_t kMiB = 1048576;

// Without an engine module nothing can do AI work; say so plainly.
struct NoBroker : EngineBroker {
  EngineDecision decide(const std::string& stage, const std::filesystem::path& input, const Cli&) override {
    throw Error("识别与转写要用本地引擎（kestrel）或云端，这个版本还接不上它们（" + stage + "）：" +
                input.string());
  }
  // Giving a reason instead of throwing lets the question show the local engine as unusable and
  // still offer the cloud.
  std::optional<std::string> local_reason(BillingGroup, bool) override { return "这个版本还接不上本地引擎"; }
  void override_set(BillingGroup, EngineDecision) override {}
};

// Guards the broker pointer, the overrides and the downsizer. It is not recursive, so never call a
// broker or a downsizer while holding it: either may come back into a function here that locks it.
std::mutex g_mu;
std::shared_ptr<EngineBroker> g_broker;
// A function-local static is built on first use, so it works even if called while other globals
// are being initialised.
std::map<BillingGroup, EngineDecision>& g_overrides() {
  static std::map<BillingGroup, EngineDecision> value;
  return value;
}
PdfDownsizer& g_downsizer() {
  static PdfDownsizer value;
  return value;
}

// Raised when a group is set to ask each time but no question can be put. The code is the fixed
// name of the case, the message its text for people.
struct EngineChoiceRequired {
  std::string group;
  std::string message() const {
    return group +
           "设成了「每次问我」，可现在没法问（不是交互终端，或用了 --yes / --json）。请用 `--engine local` "
           "或 "
           "`--engine cloud` 指定，或用 `varo engine use` 改设置";
  }
  const char* code() const { return "engine_choice_required"; }
};

// Rounds to the nearest whole MiB, so 1.5 MiB is shown as 2.
uint64_t whole_mb(uint64_t bytes) {
  return static_cast<uint64_t>(std::llround(static_cast<double>(bytes) / kMiB));
}

Error too_large(std::string text) { return Error::of(InputRefused{std::move(text), "too_large"}); }

// The text states that nothing was converted or charged, so throw it only before any work of the
// batch has begun.
Error no_engine_error(BillingGroup g, const std::string& too_large_text, const std::string& local_reason) {
  return Error(std::string(billing_group_name(g)) + "这一批没法处理：" + too_large_text +
               "，本地引擎又用不了（" + local_reason + "）。没有转换，也没有花额度。");
}

engine::Purpose purpose_of(BillingGroup g) {
  return g == BillingGroup::Scans ? engine::Purpose::CloudRecognition : engine::Purpose::CloudTranscription;
}

// Whether the cloud cannot take a task: its size message, or the page
// message of a comic archive beyond one cloud recognition.
std::optional<std::string> cloud_refusal(const EngineTask& t) {
  // The size goes first, so an archive that is already too big is not opened to count its pages.
  if (auto m = cloud_size_check(t.label, t.kind, t.size)) return m;
  if (t.kind.code == InputKindCode::Cbz) {
    const uint64_t pages = comic_page_count(t.path);
    if (pages > kCloudComicPages)
      return "这本漫画折合 " + std::to_string(pages) + " 页，超出云端一次识别 " +
             std::to_string(kCloudComicPages) + " 页的上限。请拆成几本再转，或改用本机识别。";
  }
  return std::nullopt;
}

// Keeps the answer here for engine_override_of() and passes it to the broker. The inner block ends
// the lock before the broker is called.
void override_to(EngineBroker& broker, BillingGroup g, EngineDecision e) {
  {
    std::lock_guard lk(g_mu);
    g_overrides()[g] = e;
  }
  broker.override_set(g, e);
}

const char* const kSplitAdvice = "可用更低导出质量重新生成该 PDF，或 `varo tools split --every N` 拆分后再试";

}  // namespace

const char* billing_group_name(BillingGroup g) { return g == BillingGroup::Scans ? "扫描件与图片" : "录音"; }

// Both scan stages share a group, so one answer covers PDFs and pictures alike. A stage not named
// here yields nullopt, which keeps it out of the engine choice, the summary and the question.
std::optional<BillingGroup> billing_group_of(const std::string& stage) {
  if (stage == "convert.pdf-cloud" || stage == "convert.image") return BillingGroup::Scans;
  if (stage == "convert.audio") return BillingGroup::Recordings;
  return std::nullopt;
}

void engine_override_set(BillingGroup g, EngineDecision e) { override_to(engine_broker(), g, e); }

std::optional<EngineDecision> engine_override_of(BillingGroup g) {
  std::lock_guard lk(g_mu);
  auto it = g_overrides().find(g);
  if (it == g_overrides().end()) return std::nullopt;
  return it->second;
}

// Clears the answers kept here; whatever the broker recorded through override_set() is not
// touched.
void engine_overrides_reset() {
  std::lock_guard lk(g_mu);
  g_overrides().clear();
}

// The unit and quota are filled in even when the amount cannot be found; estimated is set only
// once it is known.
StageEstimate stage_estimate(const EngineTask& t) {
  StageEstimate e;
  if (t.stage == "convert.audio") {
    e.unit = "分钟";
    e.quota = "audio_minutes";
    if (auto ms = media_duration_ms(t.path)) {
      e.estimated = true;
      // The fraction is kept: 90000 ms gives 1.5 minutes. Rounding up is left to usage_text() and
      // quote_text_v1(), so a sum over many recordings is rounded once.
      e.units = static_cast<double>(*ms) / 60000.0;
    }
    return e;
  }
  if (t.stage != "convert.pdf-cloud" && t.stage != "convert.image") return e;
  e.unit = "页";
  e.quota = "pdf_pages";
  if (t.kind.code == InputKindCode::Cbz) {
    // A ZIP comic is priced by its planned strips, other packings by their pictures.
    try {
      // If counting throws, neither units nor estimated has been changed, and the empty handler
      // leaves the amount unknown instead of stopping the batch.
      e.units = static_cast<double>(comic_archive_non_zip(t.path) ? comic_page_count(t.path)
                                                                  : cbz_image_count_cached(t.path).pages);
      e.estimated = true;
    } catch (const Error&) {
    }
  } else if (t.kind.code == InputKindCode::Pdf) {
    if (auto pages = pdf_page_count(t.path)) {
      e.units = static_cast<double>(*pages);
      e.estimated = true;
    }
  } else if (auto pages = image_quote_pages(t.path)) {
    // A long picture is read as several pages.
    e.units = static_cast<double>(*pages);
    e.estimated = true;
  }
  return e;
}

std::optional<std::string> file_identity_text(const std::filesystem::path& path) {
  // Size and modification time (nanoseconds since the Unix epoch).
  auto stamp = source_stamp(path);
  if (!stamp) return std::nullopt;
  // Joins seconds and nanoseconds into one integer: size 10 with a time of 2 s and 5 ns gives
  // "10-2000000005".
  const int64_t ns = stamp->mtime * 1000000000LL + static_cast<int64_t>(stamp->mtime_nanos);
  return std::to_string(stamp->size) + "-" + std::to_string(ns);
}

// A started unit counts as a whole one: 1.2 with identity "10-5" gives "v1:2:10-5". Negative
// amounts become 0 first, since casting them to an unsigned type would be undefined.
std::string quote_text_v1(double amount, const std::string& identity) {
  const double whole = amount < 0 ? 0 : std::ceil(amount);
  return "v1:" + std::to_string(static_cast<uint64_t>(whole)) + ":" + identity;
}

// Builds the text that ties an estimate to one state of the input. PDFs, recordings and comics in
// other packings use the size and modification time, so rewriting such a file normally changes its
// quote even if the content is the same.
std::string stage_quote(const EngineTask& t) {
  // Pictures and ZIP comics are tied to their content, which the recognition checks again before
  // anything is uploaded.
  if (t.stage == "convert.image" && (t.kind.code != InputKindCode::Cbz || !comic_archive_non_zip(t.path)))
    return image_quote_identity(t.path, t.kind.code == InputKindCode::Cbz).value_or("v1:unavailable");
  auto identity = file_identity_text(t.path);
  if (!identity) return "v1:unavailable";
  const StageEstimate e = stage_estimate(t);
  // An unknown amount is written as 0, which the quote alone cannot tell from a real zero;
  // estimate_event_record() therefore takes the estimated flag as well.
  return quote_text_v1(e.estimated ? e.units : 0, *identity);
}

// Returns the engine for one task, or throws when the broker fails or the policy forbids the
// cloud. Stages without a billing group get None without asking the broker.
EngineDecision engine_for_stage(const EngineTask& t, const Cli& cli, EngineBroker& broker) {
  const auto group = billing_group_of(t.stage);
  if (!group) return EngineDecision::None;
  EngineDecision d = broker.decide(t.stage, t.path, cli);
  // A picture above the local limit cannot simply keep the broker's Local answer: it moves to the
  // cloud unless the user chose the local engine.
  if (d == EngineDecision::Local && *group == BillingGroup::Scans && !broker.local_pdf_path(t.stage) &&
      t.kind.code == InputKindCode::Image && t.size > kLocalImageLimit) {
    // The command line outranks the stored answer for the group; with neither, the choice stays
    // empty and the picture goes on to the cloud check.
    const std::optional<EngineDecision> choice =
        cli.engine == EngineChoice::Local   ? std::optional(EngineDecision::Local)
        : cli.engine == EngineChoice::Cloud ? std::optional(EngineDecision::Cloud)
                                            : engine_override_of(BillingGroup::Scans);
    // An explicit local choice stands even above the limit, so the picture is never uploaded
    // against it.
    if (choice == EngineDecision::Local) return d;
    // The broker decided Local, so the cloud policy must be asked here before switching. The extra
    // text tells the user why the local engine was ruled out.
    if (auto refusal = engine::cloud_allowed_check(engine::Purpose::CloudRecognition, {t.path},
                                                   std::string("图片超出本机识别上限（25MB），本机做不了。")))
      throw *refusal;
    return EngineDecision::Cloud;
  }
  if (d == EngineDecision::Cloud)
    if (auto refusal = engine::cloud_allowed_check(purpose_of(*group), {t.path})) throw *refusal;
  return d;
}

// Gives at most one row per group, scans before recordings whatever the order of the tasks, and no
// row for a group without tasks.
std::vector<BillingRow> billing_summary_rows(const std::vector<EngineTask>& tasks) {
  std::vector<BillingRow> rows;
  for (BillingGroup g : {BillingGroup::Scans, BillingGroup::Recordings}) {
    BillingRow row;
    row.group = g;
    std::vector<std::string> cloud_cannot, local_cannot;
    // Stays true while every task the cloud refuses is a PDF. Only then does the message suggest
    // shrinking, which works for no other kind.
    bool all_pdf = true;
    for (const auto& t : tasks) {
      if (billing_group_of(t.stage) != g) continue;
      const StageEstimate e = stage_estimate(t);
      // The old count is compared, so the unit comes from the first task of the group.
      if (row.count++ == 0) row.unit = e.unit;
      // One task without an amount makes the whole row unestimated, and usage_text() then shows no
      // number even though the other units were added.
      row.estimated = row.estimated && e.estimated;
      row.units += e.units;
      row.any_local_pdf = row.any_local_pdf || t.stage == "convert.pdf-cloud";
      std::optional<std::string> refusal;
      // A check that throws counts as a refusal, so one unreadable file marks its row instead of
      // ending the whole summary.
      try {
        refusal = cloud_refusal(t);
      } catch (const Error& err) {
        refusal = err.message();
      }
      if (refusal) {
        cloud_cannot.push_back(t.label);
        all_pdf = all_pdf && t.kind.code == InputKindCode::Pdf;
      }
      // Independent of the cloud check: a large enough picture ends up in both lists.
      if (t.kind.code == InputKindCode::Image && t.size > kLocalImageLimit) local_cannot.push_back(t.label);
    }
    if (row.count == 0) continue;
    if (!cloud_cannot.empty())
      row.too_large =
          naming_text(cloud_cannot, all_pdf ? "太大，云端收不下（PDF 想瘦身后走云端：写 `--engine cloud`）"
                                            : "太大，云端收不下");
    if (!local_cannot.empty()) row.over_local_limit = naming_text(local_cannot, "超出本机识别上限");
    rows.push_back(std::move(row));
  }
  return rows;
}

// Returns why the group cannot run locally, or nullopt if it can. A size limit already noted in
// the row answers at once, without asking the broker, which may have to start the engine.
std::optional<std::string> local_engine_reason(const BillingRow& row, EngineBroker& broker) {
  if (row.over_local_limit) return row.over_local_limit;
  // The reason sits inside one line of the question and of the no-engine error.
  auto reason = broker.local_reason(row.group, row.any_local_pdf);
  // Keeps the first line; with no newline, find() gives npos and substr() returns the whole text.
  if (reason) reason = reason->substr(0, reason->find('\n'));
  return reason;
}

void set_pdf_downsizer(PdfDownsizer downsizer) {
  std::lock_guard lk(g_mu);
  g_downsizer() = std::move(downsizer);
}

// Makes a smaller copy of a PDF the cloud would refuse, and returns it only if it then fits; every
// other outcome throws too_large. The prompt and the progress lines appear for a single input
// only, so in a batch the shrinking runs silently.
DownsizedPdf cloud_too_large_repair(const EngineTask& t, const std::string& size_message, bool single,
                                    bool yes, const QuestionIo& io) {
  std::ostream& err = *io.err;
  if (single) {
    err << paint("31", "✗", io.colors) << " " << size_message << "\n"
        << "  这类文件常因内嵌高分辨率图片过大。可本地瘦身（免费、不改动原文件）后继续。\n";
    // With yes set, or without a terminal on standard input, shrinking starts without a question.
    if (!yes && io.stdin_terminal) {
      err << "  是否本地瘦身后继续？[Y/n] ";
      err.flush();
      std::string answer;
      const bool read = io.in && static_cast<bool>(std::getline(*io.in, answer));
      answer = trim_ws(answer);
      for (auto& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // An empty line, "y" or "yes" in any letter case accepts. End of input counts as a refusal,
      // not as the default.
      if (!read || !(answer.empty() || answer == "y" || answer == "yes")) {
        err << "  已取消。\n";
        throw too_large(size_message + "（已取消本地瘦身）");
      }
    }
    err << "  正在本地瘦身…\n";
  }
  PdfDownsizer downsizer;
  {
    // Copied out under the lock and run without it, so a long shrink does not block other users of
    // the mutex.
    std::lock_guard lk(g_mu);
    downsizer = g_downsizer();
  }
  DownsizedPdf copy;
  try {
    // An empty std::function would throw when called, so the built-in pdf_downsize() takes over
    // when none was set.
    copy = downsizer ? downsizer(t.path, 50) : pdf_downsize(t.path, 50);
  } catch (const std::exception& e) {
    const Error* ve = dynamic_cast<const Error*>(&e);
    throw too_large("本地瘦身未成功（" + (ve ? ve->message() : std::string(e.what())) + "）。" +
                    kSplitAdvice);
  }
  // The copy is measured against the same limit: 300 MB shrunk to 130 MB is still above the 100 MB
  // for PDFs and throws.
  if (cloud_size_check(t.label, t.kind, copy.after))
    throw too_large("\n瘦身到 " + std::to_string(whole_mb(copy.after)) + "MB 仍超出上限。" + kSplitAdvice);
  if (single)
    err << "  " << paint("32", "✓", io.colors) << " 已瘦身 " << whole_mb(copy.before) << "MB → "
        << whole_mb(copy.after) << "MB（重压 " << copy.images << " 张图），继续处理\n";
  return copy;
}

// Call this with the engine already decided, as the limits differ. An empty result means the
// original file can be used; a value is the smaller copy to use in its place.
std::optional<DownsizedPdf> size_limits_apply(const EngineTask& t, EngineDecision engine, bool single,
                                              bool yes, const QuestionIo& io) {
  if (engine != EngineDecision::Cloud) {
    if (auto m = local_size_check(t.label, t.kind, t.size)) throw too_large(*m);
    return std::nullopt;
  }
  if (auto m = cloud_size_check(t.label, t.kind, t.size)) {
    if (t.kind.code == InputKindCode::Pdf) return cloud_too_large_repair(t, *m, single, yes, io);
    throw too_large(*m);
  }
  // The size has passed by now, so what this adds is the page limit for comic archives.
  if (auto m = cloud_refusal(t)) throw too_large(*m);
  return std::nullopt;
}

void set_engine_broker(std::shared_ptr<EngineBroker> broker) {
  std::lock_guard lk(g_mu);
  g_broker = std::move(broker);
}

// The reference does not keep the broker alive. Install the broker before work starts, and do not
// replace it while such references are in use.
EngineBroker& engine_broker() {
  static NoBroker none;
  std::lock_guard lk(g_mu);
  return g_broker ? *g_broker : none;
}

// Returns the message for a file above the cloud's limit, or nullopt. The limit is 100 MB unless
// the kind raises it: 2048 for comic archives, M4a and video, 500 for other audio. A file of
// exactly the limit passes.
std::optional<std::string> cloud_size_check(const std::string& input, InputKind kind, uint64_t size) {
  uint64_t limit_mb = 100;
  if (kind.code == InputKindCode::Cbz) limit_mb = 2048;
  if (kind.code == InputKindCode::Audio)
    limit_mb =
        (kind.audio_format() == AudioFormat::M4a || kind.audio_format() == AudioFormat::Video) ? 2048 : 500;
  if (size <= limit_mb * kMiB) return std::nullopt;
  const auto mb = static_cast<uint64_t>(std::llround(static_cast<double>(size) / kMiB));
  return input + " 过大（" + std::to_string(mb) + "MB），最大 " + std::to_string(limit_mb) + "MB";
}

std::optional<std::string> local_size_check(const std::string& input, InputKind kind, uint64_t size) {
  // Addresses and recordings are exempt from the memory limit.
  if (kind.code == InputKindCode::Url || kind.code == InputKindCode::Audio) return std::nullopt;
  if (size <= (1ULL << 31)) return std::nullopt;
  // Rounds up, so a file one byte over the limit is reported as 2049MB and not as the 2048MB it
  // exceeds.
  const uint64_t mb = (size + kMiB - 1) / kMiB;
  const std::string advice = kind.code == InputKindCode::Pdf ? "可先 `varo tools split --every 50 " + input +
                                                                   "` 拆成多份，或用 `--pages 1-100` 分段提取"
                                                             : std::string("可先把它拆成多个较小的文件再转");
  return input + " 过大（" + std::to_string(mb) + "MB），本地转换上限 2048MB（内存保护）。" + advice;
}

std::string usage_text(const BillingRow& row) {
  if (!row.estimated) return "用量估不出";
  // Rounds the sum, not each task: recordings of 1.2 and 1.3 minutes make 2.5 and show as 3.
  const double u = row.units < 0 ? 0 : std::ceil(row.units);
  return "约 " + std::to_string(static_cast<uint64_t>(u)) + " " + row.unit;
}

// The count includes the file that is named: three names give the first one and the number 3.
std::string naming_text(const std::vector<std::string>& names, const std::string& tail) {
  if (names.empty()) return tail;
  if (names.size() == 1) return "「" + names[0] + "」" + tail;
  return "「" + names[0] + "」等 " + std::to_string(names.size()) + " 个文件" + tail;
}

// Settles the engine for every row and stores each answer through override_to(). An estimate
// chooses by itself; otherwise the user is asked row by row, and the returned context says whether
// they cancelled and which groups they agreed to pay for.
EngineContext engine_question(const std::vector<BillingRow>& rows, EngineBroker& broker, const QuestionIo& io,
                              bool estimate) {
  EngineContext ctx;
  if (rows.empty()) return ctx;
  if (estimate) {
    // Nothing is asked: the estimate prices the cloud where it can take the
    // work, and the local engine where only it can.
    for (const auto& row : rows) {
      if (row.too_large) {
        // The cloud cannot take this group, so a reason against the local engine leaves nothing to
        // price.
        if (auto local = local_engine_reason(row, broker))
          throw no_engine_error(row.group, *row.too_large, *local);
        override_to(broker, row.group, EngineDecision::Local);
        ctx.marks[row.group] = EstimateMark::LocalOnly;
      } else {
        override_to(broker, row.group, EngineDecision::Cloud);
        // Both marks are priced as cloud. Ask means no size limit rules out either engine; Cloud
        // means a picture is above the local limit.
        ctx.marks[row.group] = row.over_local_limit ? EstimateMark::Cloud : EstimateMark::Ask;
      }
    }
    return ctx;
  }
  // Reached only when there are rows to settle; the error names the first group, even if several
  // are waiting.
  if (!io.interactive) throw Error::of(EngineChoiceRequired{billing_group_name(rows.front().group)});
  std::ostream& err = *io.err;
  std::string groups;
  for (const auto& r : rows)
    groups += (groups.empty() ? "" : "、") + std::string(billing_group_name(r.group)) + " " +
              std::to_string(r.count) + " 个";
  err << "\n这一批有" << groups << "，设成了「每次问我」：\n";
  for (const auto& row : rows) {
    const std::string name = billing_group_name(row.group);
    const auto local = local_engine_reason(row, broker);
    // Stops before the prompt when neither engine is left, so the choices offered below always
    // hold at least one.
    if (local && row.too_large) throw no_engine_error(row.group, *row.too_large, *local);
    err << "  " << name << "（" << row.count << " 个，" << usage_text(row) << "）\n";
    if (!local)
      err << "    [1] 本地引擎  不上传，不计费\n";
    else
      err << "    [1] 本地引擎  " << paint("2", "现在用不了：" + *local, io.colors) << "\n";
    if (row.too_large)
      err << "    [2] 云端引擎  " << paint("2", "用不了：" + *row.too_large, io.colors) << "\n";
    else
      err << "    [2] 云端引擎  预计消耗 " << usage_text(row) << "\n";
    const std::string allowed = local ? "[2]" : row.too_large ? "[1]" : "[1/2]";
    for (;;) {
      err << "  " << name << "选 " << allowed << "（直接回车 = 取消，不转）：";
      err.flush();
      std::string answer;
      // End of input is handled like an empty line, so a closed stream cannot loop for ever.
      // Answers already stored for earlier rows stay in place, so the caller must look at
      // cancelled before converting anything.
      if (!std::getline(*io.in, answer) || trim_ws(answer).empty()) {
        err << "已取消：这一批没有转换，也没有花额度。\n";
        ctx.cancelled = true;
        return ctx;
      }
      answer = trim_ws(answer);
      // The number of an engine that is ruled out matches neither test, so the hint is printed and
      // the question repeated.
      if (answer == "1" && !local) {
        override_to(broker, row.group, EngineDecision::Local);
        break;
      }
      if (answer == "2" && !row.too_large) {
        override_to(broker, row.group, EngineDecision::Cloud);
        // Only cloud answers are recorded as confirmed, since they are the ones that use up quota.
        ctx.confirmed.insert(row.group);
        break;
      }
      err << "  请输入 " << allowed << " 里的一个数字。\n";
    }
  }
  return ctx;
}

// Emits one warning event per file, adds them to the run's totals as skipped, then prints the same
// list for people. An empty list leaves no trace in either output.
void paid_skip_report(RunEvents& ev, std::ostream& err, const std::vector<std::string>& labels, bool colors) {
  if (labels.empty()) return;
  const std::string wording = "没转、没扣";
  for (const auto& l : labels)
    ev.emit_warning(l, "要花额度，按 --paid=skip 跳过了，" + wording, "paid_skipped");
  RunTotals t;
  t.skipped = labels.size();
  ev.totals_add(t);
  err << paint("33", "⚠", colors) << " " << labels.size() << " 个文件要花额度，按 --paid=skip 跳过了（"
      << wording << "）：\n";
  for (const auto& l : labels) err << "  " << paint("2", "·", colors) << " " << l << "\n";
}

nlohmann::json estimate_event_record(const std::string& input, const std::string& quota,
                                     const std::string& unit, bool estimated,
                                     const std::optional<std::string>& quote,
                                     const std::optional<std::string>& engine_mark) {
  // Stays null unless a whole number can be read from the quote, so an unknown amount is not
  // reported as 0.
  nlohmann::json units = nullptr;
  if (estimated && quote) {
    for (const char* prefix : {"v1:", "t1:", "g1:"}) {
      if (quote->rfind(prefix, 0) != 0) continue;
      // Each prefix is three characters long, so "v1:12:10-5" leaves "12:10-5", and cutting at the
      // next colon gives 12.
      std::string rest = quote->substr(3);
      rest = rest.substr(0, rest.find(':'));
      uint64_t n = 0;
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      // The entire piece must be digits: "v1:unavailable" has the right prefix but keeps units
      // null.
      if (!rest.empty() && ec == std::errc() && p == rest.data() + rest.size()) units = n;
      break;
    }
  }
  nlohmann::json j = {{"input", input},
                      {"quota", quota},
                      {"units", units},
                      {"unit", unit},
                      {"quote", quote ? nlohmann::json(*quote) : nlohmann::json(nullptr)}};
  // The engine field is left out, not set to null, when there is no mark.
  if (engine_mark) j["engine"] = *engine_mark;
  return j;
}

}  // namespace varo::cli
