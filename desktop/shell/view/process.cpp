/*
 * Runs one processing job on a material's body through the command-line program and keeps a record
 * of such runs. process_job works out the product path, launches the program and reduces its JSON
 * answer to a ProcessOutcome. ProcessRuns hands out a generation at start and wants it back at
 * settle, and process_notice words the same outcome for the user. ProcessRuns takes no lock, so
 * calls on one object must not overlap between threads.
 */
#include "desktop/shell/view/process.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "desktop/ai_runs.h"
#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/shell/doc_actions/doc_actions.h"

namespace varo_desktop::shell::view {
namespace fs = std::filesystem;

namespace {

// There, or not examinable for a reason other than being absent: either
// way a run must not write there.
bool process_product_there(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  // A missing file can show up as this error code or as a not-found status, and both must give
  // false. A denied permission gives true, so a file that cannot be looked at still blocks the
  // run.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return fs::exists(st);
}

}  // namespace

const char* process_op_label(uint8_t kind) { return kind == kProcessT2s ? "转简体" : "版式优化"; }

fs::path process_output_path(const fs::path& body, uint8_t kind) {
  std::string tag = kind == kProcessT2s ? "t2s"
                    : kind == 0         ? "lint"
                                        : std::string("lint-") + doc_actions::profile_word(kind);
  // stem() drops the last extension only: "a.b.md" with kind 0 becomes "a.b_lint.md".
  return body.parent_path() / (body.stem().string() + "_" + tag + ".md");
}

std::string output_exists_text(const fs::path& product) {
  return "已有一份「" + product.filename().string() + "」，先把它改名或移到回收站再试";
}

std::vector<std::string> process_args(uint8_t kind, const fs::path& body) {
  auto args = doc_actions::process_args(kind, body.string());
  // process_job parses the answer as JSON, so its run depends on this flag.
  args.push_back("--json");
  return args;
}

ProcessOutcome process_job(const fs::path& body, uint8_t kind, const std::optional<fs::path>& program,
                           const std::function<void(const std::string&)>& log) {
  const fs::path product = process_output_path(body, kind);
  if (process_product_there(product)) return {std::nullopt, output_exists_text(product)};
  auto answer = cli::cli_json_text(process_args(kind, body), 300, cli::new_token(), program);
  if (!answer.ok()) {
    if (log) log(std::string(process_op_label(kind)) + "没做成：" + cli::run_error_detail(answer.error()));
    // The copy may have appeared after the first check; naming the file in the way then helps more
    // than the general error.
    if (process_product_there(product)) return {std::nullopt, output_exists_text(product)};
    return {std::nullopt, cli::run_error_message(answer.error(), 3)};
  }
  // The answer names the copy it wrote; a run that wrote nothing leaves
  // no copy behind.
  auto j = nlohmann::json::parse(answer.value(), nullptr, false);
  // Parsing does not throw: text that is not JSON gives a discarded value, which is no object, so
  // the loop is skipped and the file check at the end decides.
  if (j.is_object() && j.contains("results") && j["results"].is_array())
    for (const auto& r : j["results"]) {
      if (r.is_object() && r.value("error", nlohmann::json()).is_string()) {
        std::string m = r["error"].get<std::string>();
        if (log) log(std::string(process_op_label(kind)) + "没做成：" + m);
        return {std::nullopt, m};
      }
      if (r.is_object() && r.value("changed", false) && r.value("output", nlohmann::json()).is_string()) {
        fs::path out = r["output"].get<std::string>();
        // A reported path counts only when something is there; otherwise the remaining results,
        // then the expected path, are tried.
        if (process_product_there(out)) return {out, std::nullopt};
      }
    }
  // Nothing was at this path before the run, so a file found now is taken as its product. Without
  // one both fields stay empty, which settle turns into Unchanged.
  if (process_product_there(product)) return {product, std::nullopt};
  return {};
}

std::optional<uint64_t> ProcessRuns::start(const fs::path& body, uint8_t kind) {
  if (running(body)) return std::nullopt;
  ProcessRun r;
  // One counter serves all materials, so a number is not reused when the same material starts
  // again.
  r.generation = ++next_;
  r.kind = kind;
  // The key is normalized by text alone: "/l/./a.md" and "/l/a.md" share an entry, but symbolic
  // links are not resolved. A settled entry is overwritten here, with its product and message.
  runs_[body.lexically_normal()] = r;
  return r.generation;
}

// The pointer leads into the map. Entries are not erased, so it stays valid while this object
// lives, but a later start of the same material changes what it shows.
const ProcessRun* ProcessRuns::settle(const fs::path& body, uint64_t generation, const ProcessOutcome& o) {
  auto it = runs_.find(body.lexically_normal());
  if (it == runs_.end() || it->second.generation != generation) return nullptr;
  auto& r = it->second;
  r.product = o.product;
  r.message = o.message.value_or("");
  r.status = o.product   ? ProcessRun::Status::Done
             : o.message ? ProcessRun::Status::Failed
                         : ProcessRun::Status::Unchanged;
  return &r;
}

bool ProcessRuns::running(const fs::path& body) const {
  auto* r = find(body);
  return r && r->status == ProcessRun::Status::Running;
}

size_t ProcessRuns::running_count() const {
  return static_cast<size_t>(std::count_if(runs_.begin(), runs_.end(), [](const auto& kv) {
    return kv.second.status == ProcessRun::Status::Running;
  }));
}

const ProcessRun* ProcessRuns::find(const fs::path& body) const {
  auto it = runs_.find(body.lexically_normal());
  return it == runs_.end() ? nullptr : &it->second;
}

ProcessNotice process_notice(uint8_t kind, const ProcessOutcome& o, bool shown_on_page) {
  const bool t2s = kind == kProcessT2s;
  if (o.product)
    return {t2s ? std::string("已转成简体")
                : std::string("已按「") + doc_actions::profile_label(kind) + "」优化好",
            !shown_on_page};
  if (o.message) return {std::string(process_op_label(kind)) + "没做成：" + *o.message, false};
  return {t2s ? "这份里没有繁体字，不用转。" : "原稿已经很规整，不用改。", false};
}

std::optional<ProcessBatchPlan> process_batch_plan(const PickState& s, bool tidying,
                                                   const std::function<bool(const DocRef&)>& busy) {
  std::vector<PickedRow> rows;
  for (const auto& r : s.picked)
    rows.push_back({r.body ? std::optional<fs::path>(r.path) : std::nullopt, r.kind, r.converting});
  // Used only as a yes or no: one unsuitable row stops the whole batch. It comes before the
  // tidying check, so such a pick gets no notice either.
  if (!rows_doc_refs(rows)) return std::nullopt;
  ProcessBatchPlan plan;
  if (tidying) {
    plan.notice = "库正在整理，整理完再试。";
    plan.leave_pick = false;
    return plan;
  }
  // An empty `busy` function means that no material is held by another run.
  for (const auto& r : s.picked) (busy && busy(r) ? plan.skipped : plan.start).push_back(r);
  if (!plan.skipped.empty()) {
    std::vector<std::string> titles;
    for (const auto& r : plan.skipped) titles.push_back(r.title);
    plan.notice = quoted_titles(titles) + "正在做别的加工，这次没做；做完再勾选它们";
  }
  return plan;
}

}  // namespace varo_desktop::shell::view
