#include "cli/convert/runner.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "cli/convert/audio_task.h"
#include "cli/convert/cloud_ledger.h"
#include "cli/convert/conversion_task.h"
#include "cli/convert/convert_start.h"
#include "cli/convert/image_task.h"
#include "cli/convert/metered_confirm.h"
#include "cli/convert/naming.h"
#include "cli/convert/needs_recognition.h"
#include "cli/convert/output_folders.h"
#include "cli/convert/paint.h"
#include "cli/convert/recognition_task.h"
#include "cli/convert/spinner.h"
#include "cli/convert/web_page.h"
#include "cli/dispatch/media_facts.h"
#include "cli/dispatch/quotes.h"
#include "cli/records/result_record.h"
#include "cli/records/run_events.h"
#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/exec/executor.h"
#include "core/fs/markdown_output.h"
#include "core/landing/commit.h"
#include "core/landing/landing.h"
#include "core/media/local_asr.h"
#include "core/pdf/engine.h"
#include "core/pdf/page_range.h"
#include "core/run/beside.h"
#include "core/run/earlier_copies.h"
#include "core/run/partial_ledger.h"
#include "core/run/placement.h"
#include "core/run/retry.h"
#include "core/tasks/batch_ledger.h"
#include "core/text/redact.h"
#include "core/work/cancel.h"
#include "core/work/events.h"
#include "libs/platform/files.h"

namespace varo::cli::convert {

namespace fs = std::filesystem;

namespace {

std::string ocr_name(OcrMode m) { return std::string(ocr_mode_value(m).word); }

// Output names are claimed in input order, whatever order the lane's tasks
// reach that point in: two inputs of one name get the same names every run.
class PlanTurns {
 public:
  explicit PlanTurns(size_t n) : passed_(n, false), ready_(std::make_unique<std::condition_variable[]>(n)) {}
  // Returns once every earlier task has claimed its name (or given up);
  // at once for a task whose turn is already over (a repeated attempt).
  void wait(size_t k) {
    std::unique_lock lk(mu_);
    ready_[k].wait(lk, [&] { return next_ >= k || passed_[k]; });
  }
  void pass(size_t k) {
    std::lock_guard lk(mu_);
    if (passed_[k]) return;
    passed_[k] = true;
    const size_t before = next_;
    while (next_ < passed_.size() && passed_[next_]) ++next_;
    // Only the task whose turn it now is can go on: the others sleep on.
    if (next_ != before && next_ < passed_.size()) ready_[next_].notify_all();
  }

 private:
  std::mutex mu_;
  std::vector<bool> passed_;
  std::unique_ptr<std::condition_variable[]> ready_;  // one per task
  size_t next_ = 0;
};

struct TaskShared {
  RunnerRequest* req;
  BatchLedger* ledger;
  ProgressCounter* counter;
  bool json;
  bool followup;  // --ocr default
  std::mutex needs_mu;
  std::vector<size_t> needs_recognition;
  // With --stop-on-block: set once a site blocked a page of the group.
  std::shared_ptr<std::atomic<bool>> blocked;
  // Where the group records the inputs the cloud runs under a signature of
  // their own (pictures); none: `ledger` holds every input.
  BatchLedger* cloud_ledger = nullptr;
  std::vector<std::string> hotwords{};         // of cloud transcriptions
  std::optional<std::string> hotwords_hint{};  // after a failed one: how to go without them
  PlanTurns* turns = nullptr;
  // The order of the flat names a library batch falls back to, after the
  // name turns (see `PlanTurn::flat_wait`).
  PlanTurns* flat_turns = nullptr;
  // Partly recognised results of earlier runs, tidied when one completes.
  PartialLedger* partial = nullptr;
};

// Holds the task's turn to claim an output name; passes it when the name is
// claimed, or when the task ends without one. A library landing whose new
// folder cannot be used after its turn falls back to a flat name: such names
// are claimed in a second turn, which every task passes once its output path
// is final.
class PlanTurn {
 public:
  PlanTurn(PlanTurns* turns, PlanTurns* flat_turns, size_t k)
      : turns_(turns), flat_turns_(flat_turns), k_(k) {}
  ~PlanTurn() { pass_all(); }
  void wait() {
    if (turns_) turns_->wait(k_);
  }
  void pass() {
    if (turns_) turns_->pass(k_);
  }
  void flat_wait() {
    if (flat_turns_) flat_turns_->wait(k_);
  }
  void flat_pass() {
    if (flat_turns_) flat_turns_->pass(k_);
  }
  void pass_all() {
    pass();
    flat_pass();
  }

 private:
  PlanTurns* turns_;
  PlanTurns* flat_turns_;
  size_t k_;
};

// The ledger an input is recorded in: the one named after the engine that
// runs it, so a later run on that engine takes it over.
BatchLedger& ledger_of(BatchLedger& ledger, BatchLedger* cloud_ledger, const PreparedInput& in) {
  return cloud_ledger && in.engine == EngineDecision::Cloud ? *cloud_ledger : ledger;
}
BatchLedger& ledger_of(const TaskShared& sh, const PreparedInput& in) {
  return ledger_of(*sh.ledger, sh.cloud_ledger, in);
}

// Stable code of a page fetch that was not taken because a site blocked an
// earlier page of the group.
struct SiteBlocked {
  std::string message() const { return "前面一本被网站拦下了，这本没有取。稍后再试"; }
  const char* code() const { return "site_blocked"; }
};

// A fetch the site refused: status 403 or 429 anywhere in the chain.
bool blocked_by_site(const Error& e) {
  if (const auto* f = e.find<WebFetchFailed>()) return f->status == 403 || f->status == 429;
  for (const auto& el : e.chain())
    if (el.type == typeid(CoreError)) {
      const auto* c = static_cast<const CoreError*>(el.value.get());
      if (c->variant == CoreError::Variant::HttpStatus && (c->status == 403 || c->status == 429)) return true;
    }
  return false;
}

// The pages a recognition attempt will process: those the selection picks,
// else all of them; none when they cannot be counted.
std::optional<uint64_t> pdf_pages_to_process(const fs::path& pdf, const std::optional<std::string>& pages) {
  auto total = pdf_page_count(pdf);
  if (!total || !pages) return total;
  try {
    return pdf_page_range_pages(*pages, true, *total).size();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

enum class Outcome { Output, NoText, Failed };

struct TaskResult {
  Outcome outcome = Outcome::Failed;
  fs::path output;
  std::optional<Error> error;
};

// Writes a result where the placement planned it and lands it: a library
// landing is committed through the library (an unedited earlier copy is
// updated in place), and a result staged for a folder inside a library is
// placed back into that folder. Gives the path where the result now is.
fs::path write_and_land(RunEvents& ev, platform::Clock* clock, const fs::path& planned,
                        const std::string& text, const platform::TextPieces* pieces = nullptr) {
  // A result with nowhere to go gets a folder that is never created.
  if (output_path_unwritable(planned))
    throw io_error(std::make_error_code(std::errc::no_such_file_or_directory),
                   "写入 Markdown 失败: " + planned.string());
  try {
    if (pieces)
      write_markdown_pieces(*pieces, planned);
    else
      write_markdown_file(text, planned);
  } catch (const Error&) {
    throw;
  } catch (const std::system_error& e) {
    // Kept as an I/O error, so that its reason can be told.
    throw io_error(e, "写入 Markdown 失败: " + planned.string());
  } catch (const std::exception& e) {
    throw Error(e.what()).with("写入 Markdown 失败: " + planned.string());
  }
  return landing::beside_place_body(planned, ev.err(), clock);
}

// Stores an image under a name not yet taken in `dir`; returns the name used.
std::string image_store_unique(const fs::path& dir, const std::string& wanted, const std::string& bytes) {
  fs::path w(wanted);
  const std::string stem = w.stem().string(), ext = w.extension().string();
  for (int n = 0;; ++n) {
    std::string name = n == 0 ? wanted : stem + "-" + std::to_string(n) + ext;
    try {
      platform::write_create_new(dir / name, bytes);
      return name;
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::file_exists) throw;
    }
  }
}

// In library mode the document folder that the placement allocated for a
// result is registered and given its item record before anything is written
// into it; the finishing sweep after the run settles it either way.
void library_landing_prepare(const Placement& pl, const fs::path& planned, const fs::path& input) {
  if (!pl.library_mode || !pl.library || !pl.output_root) return;
  if (planned.stem() != planned.parent_path().filename()) return;  // landed flat
  // A retried attempt, or a landing into an existing item: nothing to begin.
  if (landing::landing_entry(planned)) return;
  try {
    landing::landing_begin(pl.library, *pl.output_root, planned, input, pl.original_mode);
  } catch (...) {
    planned_output_forget(planned);
    throw;
  }
}

// The input a result line names: a downloaded document by its address,
// any other input by its path.
std::string result_input(const RunnerRequest& req, const PreparedInput& in) {
  auto it = req.labels.find(in.text);
  if (it != req.labels.end() && it->second != in.text) return it->second;
  return in.path.string();
}

// The host of a web address, or the address when it has none.
std::string web_host_text(const std::string& url) {
  const std::string host = url_host(url);
  return host.empty() ? url : host;
}

std::string pages_text(const ConversionOutcome& o, const std::optional<std::string>& selection) {
  if (selection && o.total_pages)
    return "第 " + o.page_selection.value_or(*selection) + " 页 / 共 " + std::to_string(*o.total_pages) +
           " 页";
  return std::to_string(o.pages.value_or(0)) + " 页";
}

// A task that lands what its registered converter gives: documents, and the
// web pages, recordings, images and recognised PDFs of other converters.
// A recording without speech: a placeholder document lands in its place,
// so the library shows the input and a rerun does not transcribe it again.
fs::path no_speech_land(TaskShared& sh, const PreparedInput& in, const fs::path& planned,
                        const std::optional<BatchLedger::Start>& start, const std::string& display) {
  RunEvents& ev = *sh.req->events;
  DocFrontMatter fm;
  fm.title = in.path.stem().string();
  fm.source = input_display(*sh.req, in.text);
  fm.extra.emplace_back("status", "no_output");
  const fs::path landed =
      write_and_land(ev, sh.req->clock, planned, front_matter_write(fm) + "\n（未检出语音）\n");
  landing::landing_set_reason_code(landed, "no_speech");
  ledger_of(sh, in).record_no_output(start, "no_speech");
  if (sh.json) emit_no_speech_result(ev, result_input(*sh.req, in), landed, false);
  ev.err_line("  无语音：" + display + " 里没有听到人声 → " + landed.string());
  return landed;
}

fs::path landed_task(TaskShared& sh, const PreparedInput& in, PlanTurn& turn, Outcome* outcome = nullptr) {
  RunEvents& ev = *sh.req->events;
  Placement& pl = *sh.req->placement;
  const bool web = in.kind.code == InputKindCode::Url;
  const std::string label = input_display(*sh.req, in.text);
  const std::string display = web ? web_host_text(in.text) : in.path.filename().string();
  auto start = web ? std::nullopt : ledger_of(sh, in).stamp(in.path);
  const std::optional<SourceStamp> partial_start =
      !web && sh.partial && in.stage == "convert.pdf-cloud" ? source_stamp(in.path) : std::nullopt;
  ConvertContext ctx;
  ctx.input = in.path;
  if (auto sub = sh.req->substitutes.find(in.path.string()); sub != sh.req->substitutes.end())
    ctx.input = sub->second;
  ctx.kind = static_cast<uint8_t>(in.kind.code);
  ctx.sub_kind = in.kind.format;
  std::error_code ec;
  if (!web)
    if (auto size = fs::file_size(ctx.input, ec); !ec) ctx.size = size;
  ctx.pages = sh.req->cli->pages;
  ctx.ocr_allowed = sh.req->cli->ocr == OcrMode::Smart || sh.req->cli->ocr == OcrMode::Force;
  ctx.images_exported = !sh.req->cli->suppress_images;
  ctx.display_name = display;
  ctx.label = label;
  ctx.cloud = in.engine == EngineDecision::Cloud;
  if (in.engine != EngineDecision::None) ctx.engine_choice = ctx.cloud ? "cloud" : "local";
  ctx.ocr_force = sh.req->cli->ocr == OcrMode::Force;
  ctx.source_file = in.path;
  ctx.ocr_model = sh.req->cli->ocr_model;
  ctx.hotwords = sh.hotwords;
  ctx.hotwords_hint = sh.hotwords_hint;
  ctx.hotwords_arg = sh.req->cli->hotwords;
  ctx.language = sh.req->cli->language;
  ctx.asr_model = sh.req->cli->asr_model;
  ctx.punctuate = sh.req->cli->punctuate;
  // Speakers are told per sentence, so separation brings word times with it.
  ctx.word_stamps = sh.req->cli->timestamps == TimestampMode::Word ||
                    (sh.req->cli->speaker.present && in.engine != EngineDecision::Cloud);
  ctx.speaker_step = sh.req->cli->speaker.present;
  ctx.speakers = sh.req->cli->speaker.count;
  ctx.clock = sh.req->clock;
  // A file's product is planned before the work (so its library entry exists
  // while it runs); a web page is named after its title, known only after
  // the fetch, and has no original to keep.
  std::optional<fs::path> planned;
  auto plan = [&](const fs::path& naming) {
    // A recognised page selection is named after it, like a local extraction.
    const std::string suffix = in.stage == "convert.pdf-cloud" ? pages_suffix(sh.req->cli->pages) : "";
    const ResolveRequest request{&pl, naming, suffix, std::optional<fs::path>(in.path)};
    // Only the name is decided in the turn; a new library document's record
    // and original are made after it, side by side with the other tasks.
    turn.wait();
    PlannedOutput name =
        web ? PlannedOutput{output_path_for_web(pl, in.text, naming), nullptr} : output_path_plan(request);
    turn.pass();
    planned = output_path_finish(request, std::move(name), [&] { turn.flat_wait(); });
    turn.flat_pass();
    const bool per_doc = placement_per_doc_images(pl, *planned);
    const std::string folder = doc_image_folder_name(*planned);
    ctx.images_dir = per_doc ? planned->parent_path() / "images" / folder : planned->parent_path() / "images";
    ctx.link_prefix = per_doc ? "images/" + folder + "/" : "images/";
  };
  if (!web) {
    plan(in.path);
    library_landing_prepare(pl, *planned, in.path);
  }
  if (web && sh.blocked && sh.blocked->load()) throw Error::of(SiteBlocked{});
  // A single picture or recording shows a spinner with its size while it is
  // read; the others a line naming the input.
  const bool single = sh.counter->total == 1;
  std::optional<Spinner> spinner;
  if (single && (in.stage == "convert.image" || in.stage == "convert.audio")) {
    std::error_code size_ec;
    const uint64_t size = fs::file_size(in.path, size_ec);
    spinner.emplace(
        ev, spinner_text_sized(in.stage == "convert.audio" ? "转录中" : "AI 识别中", size_ec ? 0 : size),
        sh.req->err_terminal, sh.req->colors);
  } else if (single) {
    ev.err_line("正在转换: " + display);
  }

  ConvertedDocument doc;
  try {
    doc = registered_task_run(in.stage, ctx);
    spinner.reset();
    // A cancelled attempt ends here: it writes nothing.
    cancel_landing_claim();
  } catch (const Error& e) {
    if (web && sh.blocked && blocked_by_site(e)) sh.blocked->store(true);
    if (planned && outcome && in.stage == "convert.audio" && e.find<NoSpeech>()) {
      spinner.reset();
      *outcome = Outcome::NoText;
      return no_speech_land(sh, in, *planned, start, display);
    }
    if (planned) planned_output_forget(*planned);
    throw;
  } catch (...) {
    if (planned) planned_output_forget(*planned);
    throw;
  }
  if (web) plan(fs::path(doc.title.value_or(url_base_name(in.text, "output")) + ".html"));
  // A cloud transcript already fetched into this library does not land twice.
  if (doc.cloud_task_id && !doc.cloud_task_id->empty())
    if (auto library = placement_library(pl)) {
      const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
      if (auto earlier = convert::cloud_task_landing_check(*library, *doc.cloud_task_id, *planned, now,
                                                           [&ev](const std::string& l) { ev.err_line(l); })) {
        planned_output_forget(*planned);
        if (sh.json)
          convert::emit_already_imported_result(ev, result_input(*sh.req, in), *earlier, doc.outcome);
        ev.err_line(convert::already_imported_line(*earlier));
        ledger_of(sh, in).record_done(start, *earlier, std::nullopt, 0);
        return *earlier;
      }
    }
  const bool per_doc = placement_per_doc_images(pl, *planned);
  const std::string folder = doc_image_folder_name(*planned);
  const std::string engine = doc.engine.value_or(in.stage == "convert.document" ? "document" : in.stage);
  std::string text = std::move(doc.markdown);

  std::vector<std::string> names;
  for (const auto& im : doc.images) {
    std::string n = im.name;
    if (n.rfind("images/", 0) == 0) n.erase(0, 7);
    names.push_back(n);
  }
  if (per_doc && !doc.images.empty()) text = image_links_to_doc_folder(text, folder, names);

  std::vector<std::pair<std::string, std::string>> renames;
  for (size_t i = 0; i < doc.images.size(); ++i) {
    output_folder_create(ctx.images_dir, ec);
    if (ec) throw io_error(ec, "创建图片目录失败: " + ctx.images_dir.string());
    std::string stored;
    try {
      stored = image_store_unique(ctx.images_dir, names[i], doc.images[i].bytes);
    } catch (const std::system_error& e) {
      throw io_error(e, "写入图片失败 " + names[i]);
    } catch (const std::exception& e) {
      throw Error("写入图片失败 " + names[i] + ": " + e.what());
    }
    if (stored != names[i]) renames.emplace_back(ctx.link_prefix + names[i], ctx.link_prefix + stored);
  }
  if (!renames.empty()) text = image_links_rename(text, renames);

  fs::path landed = write_and_land(ev, sh.req->clock, *planned, text);
  // A partly recognised PDF stays to do: the next run recognises the failed
  // pages again.
  const bool recognised = in.stage == "convert.pdf-cloud";
  if (recognised && sh.partial)
    landed = partial_settle(*sh.partial, std::optional<fs::path>(in.path), partial_start, landed,
                            doc.outcome.failed_pages.has_value(),
                            [&ev](const std::string& line) { ev.err_line(line); });
  if (!(recognised && doc.outcome.failed_pages))
    ledger_of(sh, in).record_done(start, landed,
                                  doc.images.empty() ? std::nullopt : std::optional<fs::path>(ctx.images_dir),
                                  static_cast<uint32_t>(doc.images.size()));
  std::vector<ResultWarning> extra;
  for (const auto& [code, message] : doc.warnings) extra.push_back({code, message});
  if (sh.json)
    emit_convert_result(ev, web ? in.text : result_input(*sh.req, in), landed, doc.outcome, recognised,
                        extra);
  if (in.stage == "convert.image") {
    // Pictures of an archive that could not be read are named, not failed.
    for (const auto& w : extra)
      if (w.code == "images_skipped")
        ev.err_line("  " + paint("33", "⚠", sh.req->colors) + " " +
                    (sh.counter->total == 1 ? w.message : display + "：" + w.message));
    if (sh.counter->total == 1)
      ev.err_line("  已保存: " + landed.string());
    else
      batch_print_ok(ev, *sh.counter, display);
  } else if (sh.counter->total == 1 && in.stage == "convert.audio") {
    ev.err_line(transcribed_line(landed, media_duration_ms(in.path)));
  } else if (sh.counter->total == 1 && web) {
    ev.err_line("  已保存: " + landed.string());
    for (const auto& w : extra)
      if (w.code == "images_kept_remote") ev.err_line("  " + w.message);
  } else if (sh.counter->total == 1 && recognised) {
    ev.err_line(recognised_saved_line(
        landed,
        doc.outcome.pages ? pages_text(doc.outcome, sh.req->cli->pages) : std::optional<std::string>(),
        doc.outcome.char_count, doc.images.size()));
  } else if (sh.counter->total == 1) {
    std::string line = "  已保存: " + landed.string() + " (" + engine + ")";
    if (!doc.images.empty()) line += " + " + std::to_string(doc.images.size()) + " 张图片";
    ev.err_line(line);
  } else {
    batch_print_ok(ev, *sh.counter, display);
  }
  if (recognised && doc.outcome.failed_pages)
    ev.err_line("  " + paint("33", "⚠", sh.req->colors) + " " + partial_ocr_notice(doc.outcome));
  return landed;
}

// Local extraction of one PDF.
TaskResult pdf_extract_task(TaskShared& sh, size_t index, const PreparedInput& in, PlanTurn& turn) {
  RunEvents& ev = *sh.req->events;
  Placement& pl = *sh.req->placement;
  const Cli& cli = *sh.req->cli;
  const std::string display = in.path.filename().string();
  auto start = sh.ledger->stamp(in.path);
  turn.wait();
  const fs::path planned = output_path_resolve({&pl, in.path, pages_suffix(cli.pages), in.path});
  turn.pass();
  library_landing_prepare(pl, planned, in.path);
  if (sh.counter->total == 1) ev.err_line((sh.followup ? "正在提取: " : "正在转换: ") + display);

  ConvertContext ctx;
  ctx.input = in.path;
  ctx.kind = static_cast<uint8_t>(in.kind.code);
  const std::string folder = doc_image_folder_name(planned);
  ctx.images_dir = placement_per_doc_images(pl, planned) ? planned.parent_path() / "images" / folder
                                                         : planned.parent_path() / "images";
  ctx.link_prefix = placement_per_doc_images(pl, planned) ? "images/" + folder + "/" : "images/";
  ctx.pages = cli.pages;
  ctx.ocr_allowed = cli.ocr == OcrMode::Smart || cli.ocr == OcrMode::Force;
  ctx.images_exported = !cli.suppress_images;
  ctx.display_name = display;
  ctx.keep_parse_child = sh.counter->total > 1;
  ctx.stream = true;
  ConvertedDocument doc;
  try {
    std::optional<Spinner> spinner;
    if (sh.counter->total == 1) {
      spinner.emplace(ev, "本地解析中…", sh.req->err_terminal, sh.req->colors);
      // A long PDF shows how far the reading has come.
      ctx.progress = [&spinner](uint64_t done, uint64_t total) {
        if (spinner && total > 1) spinner->set_text(pdf_progress_text(done, total));
      };
    }
    doc = registered_task_run("convert.pdf-local", ctx);
    spinner.reset();
    cancel_landing_claim();
  } catch (...) {
    planned_output_forget(planned);
    throw;
  }
  const ConversionOutcome& o = doc.outcome;
  if (o.empty_text || o.garbled_text) {
    const std::string reason = o.empty_text ? "empty_text" : "garbled_text";
    if (sh.json && !sh.followup)
      emit_convert_result(ev, result_input(*sh.req, in), std::nullopt, o, false, {});
    planned_output_forget(planned);
    sh.ledger->record_no_output(start, reason);
    if (sh.followup) {
      {
        std::lock_guard lk(sh.needs_mu);
        sh.needs_recognition.push_back(index);
      }
      if (sh.counter->total > 1)
        batch_print_failed(ev, *sh.counter, display,
                           o.empty_text ? "无可提取文本（将尝试识别）" : "提取到的是乱码（将尝试识别）");
    } else if (sh.counter->total == 1) {
      ev.err_line(o.empty_text ? "  跳过（无可提取文本）。用 `--ocr=force` "
                                 "识别它；接上本地引擎（kestrel）则零计费（见 `varo engine status`）"
                               : "  跳过：" + display +
                                     " 的字体编码已损坏，本地提取拿到的是乱码。用 `--ocr=force` "
                                     "识别它；接上本地引擎（kestrel）则零计费");
    } else {
      batch_print_failed(ev, *sh.counter, display,
                         o.empty_text ? "无可提取文本" : "提取到的是乱码（字体编码损坏）");
    }
    return {Outcome::NoText, {}, std::nullopt};
  }
  if (o.sparse_text)
    ev.err_line("  " + display +
                " 可能是扫描件（提取文本过少）。用 `--ocr=force` 识别；本地引擎（kestrel）零计费");
  std::string text = std::move(doc.markdown);
  std::error_code ec;
  for (const auto& im : doc.images) {
    output_folder_create(ctx.images_dir, ec);
    if (ec) throw io_error(ec, "创建图片目录失败: " + ctx.images_dir.string());
    std::string n = im.name.rfind("images/", 0) == 0 ? im.name.substr(7) : im.name;
    platform::write_replace(ctx.images_dir / n, im.bytes);
  }
  const fs::path landed =
      write_and_land(ev, sh.req->clock, planned, text, doc.markdown_pieces ? &doc.markdown_pieces : nullptr);
  const uint64_t images = doc.images.size() + doc.images_written;
  sh.ledger->record_done(start, landed, images == 0 ? std::nullopt : std::optional<fs::path>(ctx.images_dir),
                         static_cast<uint32_t>(images));
  if (sh.counter->total == 1) {
    std::string line = "  已保存: " + landed.string() + "（" + pages_text(o, cli.pages) + "，" +
                       std::to_string(o.char_count) + " 字符";
    if (images) line += "，" + std::to_string(images) + " 张图片";
    ev.err_line(line + "）");
  } else {
    batch_print_ok(ev, *sh.counter, display);
  }
  std::vector<ResultWarning> extra;
  for (const auto& [code, message] : doc.warnings) {
    ev.err_line("  " + display + "：" + message);
    extra.push_back({code, message});
  }
  if (sh.json) emit_convert_result(ev, result_input(*sh.req, in), landed, o, false, extra);
  return {Outcome::Output, landed, std::nullopt};
}

struct GroupSpec {
  std::string notice_format;  // with two {} for n and workers
  std::string signature;      // the ledger's parameter signature; empty = no ledger
  LaneKind kind = LaneKind::Local;
  bool pdf_local = false;
  bool recognition = false;  // a pass of PDF recognition
  // Pictures: retries only for cloud work, and no time limit per attempt.
  bool retry_cloud_only = false;
  bool untimed = false;
  // When set: the signature of the inputs the cloud runs (the rest take `signature`).
  std::string cloud_signature{};
  std::vector<std::string> hotwords{};         // of cloud transcriptions
  std::optional<std::string> hotwords_hint{};  // after a failed one: how to go without them
};

std::string format2(const std::string& f, uint64_t a, uint64_t b) {
  std::string out = f;
  auto p = out.find("{}");
  out.replace(p, 2, std::to_string(a));
  p = out.find("{}");
  out.replace(p, 2, std::to_string(b));
  return out;
}

// Runs one group: resume, lane, folding, totals and the group's outcome.
// Returns, for local extraction under --ocr=default, the PDFs without usable
// text in input order.
std::vector<PreparedInput> run_group(RunnerRequest& req, const GroupSpec& group,
                                     const std::vector<PreparedInput>& inputs) {
  RunEvents& ev = *req.events;
  const Cli& cli = *req.cli;
  // Runs into the library take turns on its ledger rather than fail as busy.
  std::function<void()> wait_notice;
  if (req.placement->library_mode)
    wait_notice = [&ev] {
      ev.err_line("⏳ 本机库正被另一个 varo 写入，等它写完再接着转换（Ctrl+C 可中断）……");
    };
  // The files the resume below looks up: the ledger stamps them once, and a
  // long one is read in full only for their lines.
  std::vector<fs::path> files;
  for (const auto& in : inputs)
    if (in.kind.code != InputKindCode::Url) files.push_back(in.path);
  BatchLedger ledger = group.signature.empty()
                           ? BatchLedger()
                           : BatchLedger::open_optional(placement_output_dir(*req.placement), group.signature,
                                                        wait_notice, &files);
  BatchLedger cloud_ledger =
      group.cloud_signature.empty() ? BatchLedger() : ledger.sibling(group.cloud_signature);
  BatchLedger* cloud_side = cloud_ledger.on() ? &cloud_ledger : nullptr;
  auto ledger_for = [&](const PreparedInput& in) -> BatchLedger& {
    return ledger_of(ledger, cloud_side, in);
  };

  // Resume: confirmed without content, done, to do.
  std::vector<size_t> todo, no_content;
  std::vector<std::pair<size_t, std::string>> done;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].kind.code == InputKindCode::Url) {
      todo.push_back(i);
    } else if (ledger_for(inputs[i]).is_no_output(inputs[i].path)) {
      no_content.push_back(i);
    } else if (auto out = ledger_for(inputs[i]).lookup_done(inputs[i].path)) {
      done.emplace_back(i, out->string());
    } else {
      todo.push_back(i);
    }
  }
  if (!no_content.empty())
    ev.err_line("↩️  续传：" + std::to_string(no_content.size()) +
                " 个文件上轮已确认没有内容（扫描件 / 字体损坏 / 没有人声），本轮不再重复处理");
  // The cost was confirmed with some inputs counted as done; one of them to
  // do after all stops the run before the group converts anything.
  if (const auto confirmed = paid_confirmation_set(); !confirmed.empty()) {
    std::vector<std::string> todo_texts;
    for (size_t i : todo) todo_texts.push_back(inputs[i].text);
    confirmed_skips_check(confirmed, todo_texts);
  }
  // In the library, what earlier runs landed for the inputs still to do is
  // updated in place rather than landed twice.
  if (req.placement->library_mode && ledger.on()) {
    std::map<BatchLedger*, std::vector<fs::path>> todo_paths;
    for (size_t i : todo)
      if (inputs[i].kind.code != InputKindCode::Url)
        todo_paths[&ledger_for(inputs[i])].push_back(inputs[i].path);
    for (const auto& [l, paths] : todo_paths) ledger_prior_register(*req.placement, *l, paths);
  }
  if (!done.empty()) {
    ev.err_line("↩️  续传：跳过 " + std::to_string(done.size()) + " 个已完成文件");
    if (ev.json())
      for (const auto& [i, out] : done) emit_resumed_result(ev, result_input(req, inputs[i]), out);
  } else if (std::any_of(todo.begin(), todo.end(), [&](size_t i) {
               const BatchLedger& l = ledger_for(inputs[i]);
               return l.on() && l.same_kind() && l.maps_empty();
             })) {
    ev.err_line(paint("33", "⚠", req.colors) +
                " 本轮参数与上次不同（或已升级版本），续传记录不适用 —— 全部重新处理。\n"
                "   若上次是云端识别 / 转录，这会**再次计费**；想复用上次结果请保持参数一致。");
  }
  const bool followup = group.pdf_local && cli.ocr == OcrMode::Default;
  if (group.pdf_local && !followup && ev.json())
    for (size_t i : no_content)
      emit_no_output_result(ev, result_input(req, inputs[i]),
                            ledger.no_output_reason(inputs[i].path).value_or(""), true);
  // Recordings found without speech before: their result line, resumed.
  if (!group.pdf_local && ev.json())
    for (size_t i : no_content)
      if (ledger_for(inputs[i]).no_output_reason(inputs[i].path) == std::optional<std::string>("no_speech"))
        emit_no_speech_result(ev, result_input(req, inputs[i]), std::nullopt, true);

  const uint64_t n = todo.size();
  const uint64_t cpu = req.cpu ? req.cpu : cpu_count();
  const uint64_t workers = lane_workers(cli.workers, std::max<uint64_t>(n, 1), group.kind, cpu);
  // Web pages announce the whole group; the others what is still to do.
  if (group.recognition) {
    if (n >= 2) ev.err_line(recognition_lane_notice(inputs.size(), workers, n));
  } else if (group.notice_format.empty()) {
  } else if (group.kind == LaneKind::Web || group.kind == LaneKind::Recognition) {
    if (n >= 2) ev.err_line(format2(group.notice_format, n, workers));
  } else if (inputs.size() >= 2 && n >= 1) {
    ev.err_line(format2(group.notice_format, n, workers));
  }

  ProgressCounter counter;
  counter.total = inputs.size();
  TaskShared sh{&req, &ledger, &counter, ev.json(), followup, {}, {}, nullptr, cloud_side};
  sh.hotwords = group.hotwords;
  sh.hotwords_hint = group.hotwords_hint;
  std::optional<PartialLedger> partial;
  if (group.recognition && !group.signature.empty()) {
    partial = partial_ledger_open(*req.placement, group.signature, "识别");
    sh.partial = &*partial;
  }
  PlanTurns turns(todo.size()), flat_turns(todo.size());
  sh.turns = &turns;
  sh.flat_turns = &flat_turns;
  if (group.kind == LaneKind::Web && cli.stop_on_block)
    sh.blocked = std::make_shared<std::atomic<bool>>(false);

  // The limit of one attempt: the option for web pages, documents and local
  // extraction, worked out from the pages for recognition, none otherwise.
  auto attempt_limit = [&](const PreparedInput& in) -> std::function<std::optional<uint64_t>()> {
    if (!group.recognition) return nullptr;
    return [&cli, path = in.path] {
      return recognition_attempt_limit(cli.timeout, cli.per_page_timeout,
                                       pdf_pages_to_process(path, cli.pages));
    };
  };
  const bool option_limit =
      !group.recognition && (group.kind == LaneKind::Web || group.kind == LaneKind::Local);

  // Attempts never overlap (one over its limit has stopped before the next
  // starts), so the last attempt's product is the input's.
  std::vector<TaskResult> results(todo.size());
  std::vector<std::function<void()>> tasks;
  for (size_t k = 0; k < todo.size(); ++k) {
    tasks.push_back([&, k] {
      const PreparedInput& in = inputs[todo[k]];
      const std::string label = input_display(req, in.text);
      ev.emit_started(label);
      const bool retried = !group.retry_cloud_only || in.engine == EngineDecision::Cloud;
      RetrySettings rs{group.kind, retried ? cli.retry : 0, label,
                       option_limit && !group.untimed ? cli.timeout : std::nullopt, attempt_limit(in)};
      PlanTurn turn(sh.turns, sh.flat_turns, k);
      try {
        run_attempts(
            [&, k](uint32_t) {
              try {
                if (group.pdf_local) {
                  results[k] = pdf_extract_task(sh, todo[k], in, turn);
                } else {
                  Outcome o = Outcome::Output;
                  fs::path landed = landed_task(sh, in, turn, &o);
                  results[k] = TaskResult{o, std::move(landed), std::nullopt};
                }
              } catch (...) {
                // Later inputs do not wait through this one's repeats.
                turn.pass_all();
                throw;
              }
            },
            rs, req.clock);
      } catch (const Error& e) {
        results[k] = {Outcome::Failed, {}, e};
      } catch (const std::exception& e) {
        results[k] = {Outcome::Failed, {}, Error(e.what())};
      }
    });
  }
  // Documents and local extraction are work for the cores: they run on the
  // process's pool when it has room for the lane, so the work they start
  // themselves shares the same cores.
  Executor* pool = nullptr;
  if (group.kind == LaneKind::Local && workers > 1 && workers <= Executor::shared().workers() + 1)
    pool = &Executor::shared();
  std::vector<size_t> order = lane_run(tasks, workers, pool);

  // Folding, in the order the tasks finished.
  std::vector<fs::path> outputs;
  for (const auto& [i, out] : done) outputs.push_back(out);
  std::optional<Error> first_error;
  uint64_t failures = 0;
  RunTotals totals;
  totals.resumed = done.size();
  if (group.pdf_local && !followup) totals.no_output += no_content.size();
  // Recordings known to have no speech end a rerun as their first run
  // ended: without output (their result lines, too, have none), not as a
  // run that produced nothing for no reason.
  if (group.kind == LaneKind::LocalEngine) totals.no_output += no_content.size();
  for (size_t k : order) {
    TaskResult& r = results[k];
    if (r.outcome == Outcome::Output) {
      outputs.push_back(r.output);
      ++totals.ok;
    } else if (r.outcome == Outcome::NoText) {
      if (!followup) ++totals.no_output;
    } else {
      // An event stream already counted it with the input's error line.
      if (!ev.ndjson()) ++totals.failed;
      ++failures;
      // The input's library entry learns why it got no body, so that the
      // finishing sweep keeps it marked as not converted (a later result of
      // the same source lands there) instead of handing its folder back. A
      // retry bound to one entry leaves no second entry behind: a copy beside
      // that entry is only the reconversion's to keep or give back.
      if (req.placement->library_mode && !cli.retry_entry)
        landing::landing_warning_record(inputs[todo[k]].path, error_code_of(*r.error).value_or(""));
      // Cloud transcription shows every failure, also of a single input.
      const bool transcription = group.kind == LaneKind::Transcription;
      if (inputs.size() >= 2 || transcription) {
        const std::string msg =
            redact_text(failure_line_text(input_display(req, inputs[todo[k]].text), *r.error));
        ev.err_line(group.pdf_local || transcription ? "  ❌ " + msg
                                                     : paint("31", "✗", req.colors) + " " + msg);
      }
      if (!first_error) first_error = r.error;
    }
  }
  ev.totals_add(totals);
  // Any failed recording fails cloud transcription; the others have landed.
  if (group.recognition && inputs.size() >= 2 && outputs.empty() && failures > 0)
    throw Error(recognition_all_failed_message(inputs.size()));
  if (group.kind == LaneKind::Transcription && failures > 0)
    throw Error(std::to_string(failures) + " 个音频转录失败");
  // Confirmed without content by an earlier run: considered again, and so
  // they keep the group alive for the follow-up like this run's finds.
  if (followup) sh.needs_recognition.insert(sh.needs_recognition.end(), no_content.begin(), no_content.end());
  const bool needs = !sh.needs_recognition.empty();
  if (outputs.empty() && first_error && !(group.pdf_local && needs)) throw *first_error;
  req.outputs.insert(req.outputs.end(), outputs.begin(), outputs.end());
  std::sort(sh.needs_recognition.begin(), sh.needs_recognition.end());
  std::vector<PreparedInput> needs_recognition;
  for (size_t i : sh.needs_recognition) needs_recognition.push_back(inputs[i]);
  return needs_recognition;
}

std::mutex g_hooks_mu;
WebNoticeCheck g_web_notice;
MeteredConfirmation g_metered_confirmation;

// A stage without a task is a mismatch between converters and registry.
void require_registered(const std::string& stage) {
  if (!conversion_stage_known(stage))
    throw Error("task_registry 缺 task_id=" + stage + "（converter+task registry 失配）");
}

bool any_cloud(const std::vector<PreparedInput>& inputs) {
  return std::any_of(inputs.begin(), inputs.end(),
                     [](const PreparedInput& in) { return in.engine == EngineDecision::Cloud; });
}

std::string cloud_flag(const std::vector<PreparedInput>& inputs) {
  return any_cloud(inputs) ? "true" : "false";
}

// Pictures and comic archives: one engine for the group and the ledger of
// that engine. The converter refuses cloud work without a sign-in before
// anything is sent.
void run_image_group(RunnerRequest& req, std::vector<PreparedInput> images) {
  const Cli& cli = *req.cli;
  const ImageEngineCheck check = image_ocr_engine_check(images, cli);
  if (check.failed) throw *check.error;
  // An engine the dispatcher already settled for a picture stands: a
  // picture kept local was neither priced nor confirmed for the cloud.
  for (auto& in : images)
    if (in.engine == EngineDecision::None)
      in.engine = check.cloud ? EngineDecision::Cloud : EngineDecision::Local;
  GroupSpec group{"\n🖼  AI 识别 {} 张图片（{} 路并发）\n", image_ocr_signature(cli, false),
                  LaneKind::Recognition, false};
  // Each picture is recorded under the engine that reads it: in a mixed run
  // the local ones are not redone (nor the cloud ones billed again) later.
  group.cloud_signature = image_ocr_signature(cli, true);
  group.retry_cloud_only = true;
  group.untimed = true;
  run_group(req, group, images);
}

}  // namespace

std::string run_params_signature(const Cli& cli, const std::string& kind) {
  auto opt = [](const std::optional<std::string>& v) {
    return v ? "Some(\"" + *v + "\")" : std::string("None");
  };
  std::string s = kind;
  if (kind == "pdf-local" || kind == "pdf-ocr") {
    s += "|pages=" + opt(cli.pages) + "|imgs=" + (cli.suppress_images ? "false" : "true") +
         "|ocr=" + ocr_name(cli.ocr);
  }
  if (kind == "audio-cloud") {
    // The words that go along, so a changed saved or default list is redone.
    std::vector<std::string> words;
    try {
      if (auto hot = cloud_hotwords(cli.hotwords))
        words = std::move(hot->words);
      else if (!cli.hotwords)
        if (auto pick = default_hotwords()) words = cloud_default_words(pick->words);
    } catch (const Error&) {
      s += "|hotwords=<unparsed:" + *cli.hotwords + ">";  // the run itself reports why
    }
    if (!words.empty()) {
      std::string list;
      for (const auto& w : words) list += (list.empty() ? "\"" : ", \"") + w + "\"";
      s += "|hotwords=[" + list + "]";
    }
  } else if (kind.rfind("audio-", 0) == 0) {
    s += "|hotwords=" + opt(cli.hotwords) + "|punctuate=" + (cli.punctuate ? "true" : "false") +
         "|language=" + opt(cli.language);
    if (kind == "audio-local-speaker" && cli.speaker.count)
      s += "|speakers=" + std::to_string(*cli.speaker.count);
  }
  if (cli.into) s += "|into=" + *cli.into;
  return s;
}

namespace {

// The operating system's reason of an I/O failure in the user's words.
std::optional<std::string> io_reason_words(const Error& e) {
  const auto* io = e.find<IoError>();
  if (!io) return std::nullopt;
  switch (io->kind) {
    case IoKind::StorageFull:
      return "磁盘空间不足";
    case IoKind::PermissionDenied:
      return "没有权限";
    case IoKind::ReadOnly:
      return "所在位置只读";
    case IoKind::NotFound:
      return "文件或目录不存在";
    case IoKind::NotADirectory:
      return "路径中有一段不是目录";
    case IoKind::IsADirectory:
      return "这是一个目录";
    default:
      break;
  }
  if (io->text.empty()) return std::nullopt;
  return io->text;
}

}  // namespace

std::string failure_line_text(const std::string& input, const Error& e) {
  std::string msg = e.message();
  if (auto reason = io_reason_words(e); reason && msg.find(*reason) == std::string::npos)
    msg += "（" + *reason + "）";
  // Messages that already name the input need it no second time.
  const std::string name = fs::path(input).filename().string();
  if (msg.find(input) != std::string::npos || (!name.empty() && msg.find(name) != std::string::npos))
    return msg;
  return input + " — " + msg;
}

std::string pdf_progress_text(uint64_t done, uint64_t total) {
  // After the last page the layout still takes a while.
  if (done >= total) return "本地解析中… " + std::to_string(total) + " 页已读完，正在整理版面";
  return "本地解析中… 第 " + std::to_string(done) + "/" + std::to_string(total) + " 页";
}

std::string input_display(const RunnerRequest& req, const std::string& input) {
  auto it = req.labels.find(input);
  return it == req.labels.end() ? input : it->second;
}

void set_web_notice_check(WebNoticeCheck check) {
  std::lock_guard lk(g_hooks_mu);
  g_web_notice = std::move(check);
}

void web_notice_run(bool yes) {
  WebNoticeCheck check;
  {
    std::lock_guard lk(g_hooks_mu);
    check = g_web_notice;
  }
  if (check) check(yes);
}

void set_metered_confirmation(MeteredConfirmation confirm) {
  std::lock_guard lk(g_hooks_mu);
  g_metered_confirmation = std::move(confirm);
}

void convert_runner(RunnerRequest& req) {
  // Library bodies are written through their landing (once per run, not per write).
  landing::markdown_landing_install();
  RunEvents& ev = *req.events;
  const Cli& cli = *req.cli;
  // Result and warning lines carry the attempts their input took.
  retry_annotation_enable(true);

  // 1. Routing of the unbilled inputs.
  std::vector<PreparedInput> web, documents, local_pdfs, recognition;
  for (const auto& in : req.unbilled) {
    require_registered(in.stage);
    if (in.stage == "convert.markdown")
      throw Error(
          "internal error: entered unreachable code: convert.markdown 不应到达主命令流（.md 入口拒收 gate "
          "已拦下）");
    if (in.stage == "convert.url") {
      web.push_back(in);
    } else if (in.stage == "convert.document") {
      documents.push_back(in);
    } else if (in.stage == "convert.pdf-local") {
      local_pdfs.push_back(in);
    } else if (in.stage == "convert.pdf-cloud") {
      // The quote this run expects for the file, unless the caller gave one.
      const std::string key = input_display(req, in.text);
      if (!lookup_expected_quote(key)) {
        auto identity = file_identity_text(in.path);
        expected_quote_store(key, identity ? quote_text_v1(0, *identity) : "v1:unavailable");
      }
      recognition.push_back(in);
    } else {
      ev.err_line(paint("33", "⚠", req.colors) + " 内部：未处理的转换类型 " + in.stage + "，已跳过 " +
                  in.text);
    }
  }

  // 2. The web-fetch usage notice; its refusal is reported per page and
  // returned once everything else has run.
  std::optional<Error> deferred;
  if (!web.empty()) {
    try {
      web_notice_run(cli.yes);
    } catch (const Error& e) {
      const std::string reason = error_code_of(e).value_or("");
      for (const auto& w : web) ev.emit_warning(input_display(req, w.text), e.message(), reason);
      RunTotals t;
      t.failed = web.size();
      ev.totals_add(t);
      ev.err_line(paint("33", "⚠", req.colors) + " " +
                  redact_text(e.message() + "（" + std::to_string(web.size()) + " 个网址未转换）"));
      deferred = e;
      web.clear();
    }
  }

  // 3-6. Web pages, documents, local PDF extraction, in this order; a failed
  // group ends the run.
  if (!web.empty()) run_group(req, {"\n🌐 抓取 {} 个网页（{} 路并发）\n", "url", LaneKind::Web, false}, web);
  if (!documents.empty())
    run_group(
        req,
        {"\n📄 转换 {} 个文档（{} 路并发）\n", run_params_signature(cli, "document"), LaneKind::Local, false},
        documents);
  std::vector<PreparedInput> local_recognition;
  if (!local_pdfs.empty()) {
    auto needs = run_group(req,
                           {"\n📄 本地提取 {} 个文件（{} 路并发）\n", run_params_signature(cli, "pdf-local"),
                            LaneKind::Local, true},
                           local_pdfs);
    std::vector<std::string> labels;
    for (const auto& in : needs) labels.push_back(result_input(req, in));
    if (!needs.empty())
      local_recognition = needs_recognition_followup(
          ev, needs, labels, local_ocr_available(needs.front().path, cli), req.colors);
  }

  // Confirmation of metered media work; declining ends the run quietly.
  if (!req.metered.empty() && !cli.yes) {
    MeteredConfirmation confirm;
    {
      std::lock_guard lk(g_hooks_mu);
      confirm = g_metered_confirmation;
    }
    if (confirm ? !confirm(req) : !metered_work_confirm(req, req.io.value_or(QuestionIo{}))) return;
  }

  // 7. Routing of the billed inputs.
  std::vector<PreparedInput> recordings, images, recognition_billed;
  for (const auto& in : req.billed) {
    require_registered(in.stage);
    if (in.stage == "convert.audio")
      recordings.push_back(in);
    else if (in.stage == "convert.image")
      images.push_back(in);
    else if (in.stage == "convert.pdf-cloud")
      recognition_billed.push_back(in);
  }

  // Recordings, then images.
  if (!recordings.empty()) {
    const bool cloud = any_cloud(recordings);
    const std::string kind = cloud                 ? "audio-cloud"
                             : cli.speaker.present ? "audio-local-speaker"
                                                   : "audio-local";
    GroupSpec group{"", run_params_signature(cli, kind),
                    cloud ? LaneKind::Transcription : LaneKind::LocalEngine, false};
    if (!cloud && cli.speaker.present)
      ev.err_line(paint(
          "2",
          "说明：--speaker 需要逐句时间戳来归属「谁在说」，已自动按字级对齐转写（更慢；本机跑、零计费）。",
          req.colors));
    // An unusable hot-word list stops the group before anything is sent.
    if (cloud) {
      if (auto hot = cloud_hotwords(cli.hotwords)) {
        if (hot->words.size() < hot->given) ev.err_line(paint("2", cloud_hotwords_notice(*hot), req.colors));
        group.hotwords = std::move(hot->words);
      } else if (!cli.hotwords) {
        if (auto pick = default_hotwords()) {
          if (pick->notice) ev.err_line(paint("2", *pick->notice, req.colors));
          group.hotwords = cloud_default_words(pick->words);
          if (!group.hotwords.empty()) group.hotwords_hint = prefs::hotword_retry_hint(*pick);
        }
      }
    }
    run_group(req, group, recordings);
  }
  if (!images.empty()) run_image_group(req, images);

  // 8. Recognition passes; an error of a pass ends the run at once.
  if (!recognition.empty()) {
    // A scan group set to "ask every time" that got no answer goes to the cloud.
    if (cli.engine == EngineChoice::None && !engine_override_of(BillingGroup::Scans)) {
      try {
        engine_broker().decide("convert.pdf-cloud", recognition.front().path, cli);
      } catch (const Error& e) {
        if (error_code_of(e) == std::optional<std::string>("engine_choice_required"))
          engine_override_set(BillingGroup::Scans, EngineDecision::Cloud);
      }
    }
  }
  for (const auto* pass : {&recognition, &recognition_billed, &local_recognition}) {
    if (pass->empty()) continue;
    run_group(req,
              {"", run_params_signature(cli, "pdf-ocr") + "|cloud=" + cloud_flag(*pass),
               any_cloud(*pass) ? LaneKind::Recognition : LaneKind::LocalEngine, false, true},
              *pass);
  }

  // 9. Completion.
  if (deferred) throw *deferred;
}

}  // namespace varo::cli::convert
