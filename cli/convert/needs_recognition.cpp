/*
 * Settles, once for a whole list of files whose text could not be extracted, whether the local
 * engine takes them. needs_recognition_followup runs the check it is given and either returns
 * copies of the inputs set up for the local engine, or reports them through RunEvents and returns
 * an empty list. local_ocr_available builds such a check from the engine broker, and
 * warn_inputs_failed is the one path by which the refusals and failures reach the warnings and the
 * failed total.
 */
#include "cli/convert/needs_recognition.h"

#include "cli/convert/paint.h"
#include "cli/records/result_record.h"
#include "cli/records/run_events.h"
#include "core/error/error.h"
#include "core/work/events.h"
#include "core/text/redact.h"

namespace varo::cli::convert {

namespace {

// Replaces the first "{}" only; a text without one comes back unchanged.
std::string fill(std::string f, const std::string& value) {
  if (auto p = f.find("{}"); p != std::string::npos) f.replace(p, 2, value);
  return f;
}

}  // namespace

// The returned check copies `input` but holds `cli` by reference, so the Cli must outlive it.
LocalOcrCheck local_ocr_available(const std::filesystem::path& input, const Cli& cli) {
  return [input, &cli] {
    engine_broker().local_engine_ensure();
    // Only a Cloud decision yields false; any other value counts as local.
    return engine_broker().decide("convert.pdf-cloud", input, cli) != EngineDecision::Cloud;
  };
}

void warn_inputs_failed(RunEvents& ev, const std::vector<std::string>& labels, const std::string& reason,
                        const std::string& message) {
  for (const auto& label : labels) ev.emit_warning(label, message, reason);
  RunTotals t;
  t.failed = labels.size();
  ev.totals_add(t);
}

// The notices count `inputs` while warnings and totals go by `labels`, so the two lists must match
// one to one.
std::vector<PreparedInput> needs_recognition_followup(RunEvents& ev, const std::vector<PreparedInput>& inputs,
                                                      const std::vector<std::string>& labels,
                                                      const LocalOcrCheck& local, bool colors) {
  if (inputs.empty()) return {};
  const std::string n = std::to_string(inputs.size());
  const std::string warn = paint("33", "⚠", colors);
  try {
    if (local()) {
      ev.err_line(fill(
          "\n↗️  {} 个文件提取不出可用文本，用本地引擎识别（零计费）…\n", n));
      std::vector<PreparedInput> out = inputs;
      for (auto& in : out) {
        in.stage = "convert.pdf-cloud";
        in.engine = EngineDecision::Local;
      }
      return out;
    }
    warn_inputs_failed(ev, labels, "needs_ocr",
                       "提取不出可用文本；识别需要走云端、按量计费，未自动进行（要识别请加 --ocr=force）");
    ev.err_line("\n" + warn + " " + n +
                " 个文件提取不出可用文本（扫描件 / 字体编码损坏）。\n"
                "   识别它们需要走云端、按量计费，因此不会自动进行 —— 确认要花 AI 点数请显式加 "
                "`--ocr=force`；\n"
                "   或接上本地引擎（kestrel）后重跑，本地识别零计费（见 `varo engine status`）。\n");
  } catch (const Error& e) {
    const auto code = error_code_of(e);
    // This code is reported as needs_ocr, like the cloud case, while other codes are passed on as
    // the reason and an error without a code gives an empty one.
    if (code == std::optional<std::string>("engine_choice_required")) {
      const std::string msg =
          "提取不出可用文本；扫描件设成了「每次问我」，不会自动识别（要识别请加 "
          "--ocr=force，开转前会问你走本地还是云端）";
      warn_inputs_failed(ev, labels, "needs_ocr", msg);
      ev.err_line("\n" + warn + " " + n + " 个文件" + msg + "。\n");
    } else if (code) {
      warn_inputs_failed(ev, labels, *code, "提取不出可用文本，需要识别：" + e.message());
      ev.err_line(redact_text("\n" + warn + " " + n + " 个文件需要识别：" + e.message()) + "\n");
    } else {
      warn_inputs_failed(ev, labels, "", "提取不出可用文本，需要识别，但引擎判定失败：" + e.message());
      ev.err_line(redact_text("\n" + warn + " " + n + " 个文件需要识别，但引擎判定失败：" + e.message()) +
                  "\n");
    }
  } catch (const std::exception& e) {
    warn_inputs_failed(ev, labels, "",
                       std::string("提取不出可用文本，需要识别，但引擎判定失败：") + e.what());
    ev.err_line(redact_text("\n" + warn + " " + n + " 个文件需要识别，但引擎判定失败：" + e.what()) + "\n");
  }
  // --json writes no warning lines: there each of them gets its result
  // line without output instead.
  if (ev.json() && !ev.ndjson())
    for (const auto& label : labels) emit_no_output_result(ev, label, "needs_ocr", false);
  return {};
}

}  // namespace varo::cli::convert
