#include "cli/dispatch/engine_choice.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <istream>
#include <mutex>
#include <ostream>

#include "cli/records/run_events.h"
#include "core/error/error.h"

namespace varo::cli {

namespace {

constexpr uint64_t kMiB = 1048576;

// Without an engine module nothing can do AI work; say so plainly.
struct NoBroker : EngineBroker {
  EngineDecision decide(const std::string& stage, const std::filesystem::path& input, const Cli&) override {
    throw Error("识别与转写要用本地引擎（kestrel）或云端，这个版本还接不上它们（" + stage + "）：" +
                input.string());
  }
  std::optional<std::string> local_reason(BillingGroup, bool) override { return "这个版本还接不上本地引擎"; }
  void override_set(BillingGroup, EngineDecision) override {}
};

std::mutex g_mu;
std::shared_ptr<EngineBroker> g_broker;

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

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

const char* billing_group_name(BillingGroup g) { return g == BillingGroup::Scans ? "扫描件与图片" : "录音"; }

std::optional<BillingGroup> billing_group_of(const std::string& stage) {
  if (stage == "convert.pdf-cloud" || stage == "convert.image") return BillingGroup::Scans;
  if (stage == "convert.audio") return BillingGroup::Recordings;
  return std::nullopt;
}

void set_engine_broker(std::shared_ptr<EngineBroker> broker) {
  std::lock_guard lk(g_mu);
  g_broker = std::move(broker);
}

EngineBroker& engine_broker() {
  static NoBroker none;
  std::lock_guard lk(g_mu);
  return g_broker ? *g_broker : none;
}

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
  if (kind.code == InputKindCode::Url || kind.code == InputKindCode::Audio) return std::nullopt;
  if (size <= (1ULL << 31)) return std::nullopt;
  const uint64_t mb = (size + kMiB - 1) / kMiB;
  const std::string advice = kind.code == InputKindCode::Pdf ? "可先 `varo tools split --every 50 " + input +
                                                                   "` 拆成多份，或用 `--pages 1-100` 分段提取"
                                                             : std::string("可先把它拆成多个较小的文件再转");
  return input + " 过大（" + std::to_string(mb) + "MB），本地转换上限 2048MB（内存保护）。" + advice;
}

std::string usage_text(const BillingRow& row) {
  if (!row.estimated) return "用量估不出";
  const double u = row.units < 0 ? 0 : std::ceil(row.units);
  return "约 " + std::to_string(static_cast<uint64_t>(u)) + " " + row.unit;
}

std::string naming_text(const std::vector<std::string>& names, const std::string& tail) {
  if (names.empty()) return tail;
  if (names.size() == 1) return "「" + names[0] + "」" + tail;
  return "「" + names[0] + "」等 " + std::to_string(names.size()) + " 个文件" + tail;
}

EngineContext engine_question(const std::vector<BillingRow>& rows, EngineBroker& broker,
                              const QuestionIo& io) {
  EngineContext ctx;
  if (rows.empty()) return ctx;
  if (!io.interactive) throw Error::of(EngineChoiceRequired{billing_group_name(rows.front().group)});
  std::ostream& err = *io.err;
  std::string groups;
  for (const auto& r : rows)
    groups += (groups.empty() ? "" : "、") + std::string(billing_group_name(r.group)) + " " +
              std::to_string(r.count) + " 个";
  err << "\n这一批有" << groups << "，设成了「每次问我」：\n";
  for (const auto& row : rows) {
    const std::string name = billing_group_name(row.group);
    auto local = broker.local_reason(row.group, row.any_local_pdf);
    if (row.over_local_limit && !local) local = row.over_local_limit;
    if (local && row.too_large)
      throw Error(name + "这一批没法处理：" + *row.too_large + "，本地引擎又用不了（" + *local +
                  "）。没有转换，也没有花额度。");
    err << "  " << name << "（" << row.count << " 个，" << usage_text(row) << "）\n";
    if (!local)
      err << "    [1] 本地引擎  不上传，不计费\n";
    else
      err << "    [1] 本地引擎  \033[2m现在用不了：" << *local << "\033[0m\n";
    if (row.too_large)
      err << "    [2] 云端引擎  \033[2m用不了：" << *row.too_large << "\033[0m\n";
    else
      err << "    [2] 云端引擎  预计消耗 " << usage_text(row) << "\n";
    const std::string allowed = local ? "[2]" : row.too_large ? "[1]" : "[1/2]";
    for (;;) {
      err << "  " << name << "选 " << allowed << "（直接回车 = 取消，不转）：";
      err.flush();
      std::string answer;
      if (!std::getline(*io.in, answer) || trim(answer).empty()) {
        err << "已取消：这一批没有转换，也没有花额度。\n";
        ctx.cancelled = true;
        return ctx;
      }
      answer = trim(answer);
      if (answer == "1" && !local) {
        broker.override_set(row.group, EngineDecision::Local);
        break;
      }
      if (answer == "2" && !row.too_large) {
        broker.override_set(row.group, EngineDecision::Cloud);
        ctx.confirmed.insert(row.group);
        break;
      }
      err << "  请输入 " << allowed << " 里的一个数字。\n";
    }
  }
  return ctx;
}

void paid_skip_report(RunEvents& ev, std::ostream& err, const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  const std::string wording = "没转、没扣";
  for (const auto& l : labels)
    ev.emit_warning(l, "要花额度，按 --paid=skip 跳过了，" + wording, "paid_skipped");
  RunTotals t;
  t.skipped = labels.size();
  ev.totals_add(t);
  err << "\033[33m⚠\033[0m " << labels.size() << " 个文件要花额度，按 --paid=skip 跳过了（" << wording
      << "）：\n";
  for (const auto& l : labels) err << "  \033[2m·\033[0m " << l << "\n";
}

nlohmann::json estimate_event_record(const std::string& input, const std::string& quota,
                                     const std::string& unit, bool estimated,
                                     const std::optional<std::string>& quote,
                                     const std::optional<std::string>& engine_mark) {
  nlohmann::json units = nullptr;
  if (estimated && quote) {
    for (const char* prefix : {"v1:", "t1:", "g1:"}) {
      if (quote->rfind(prefix, 0) != 0) continue;
      std::string rest = quote->substr(3);
      rest = rest.substr(0, rest.find(':'));
      uint64_t n = 0;
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      if (!rest.empty() && ec == std::errc() && p == rest.data() + rest.size()) units = n;
      break;
    }
  }
  nlohmann::json j = {{"input", input},
                      {"quota", quota},
                      {"units", units},
                      {"unit", unit},
                      {"quote", quote ? nlohmann::json(*quote) : nlohmann::json(nullptr)}};
  if (engine_mark) j["engine"] = *engine_mark;
  return j;
}

}  // namespace varo::cli
