#include "desktop/webclip/clip_child.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "desktop/cli/live.h"

namespace fs = std::filesystem;

namespace varo_desktop::webclip {

std::optional<ClipServiceStatus> CompletionSlot::wait() {
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return finished; });
  return status;
}

namespace {

ClipServiceStatus decide(const cli::Result<std::vector<std::string>>& outcome, uint8_t token) {
  using K = cli::RunError::Kind;
  using S = ClipServiceStatus::Kind;
  auto exit_code = [&]() -> std::optional<int32_t> {
    if (outcome.ok() || outcome.error().kind != K::Exit) return std::nullopt;
    return outcome.error().code;
  }();
  if (token == cli::CancelToken::Stop) {
    if (exit_code == 20) return {S::PortTaken, {}};
    if (exit_code == 21) return {S::AlreadyServing, {}};
    return {S::Stopped, {}};
  }
  if (outcome.ok()) {
    if (token == cli::CancelToken::Cancel) return {S::Stopped, {}};
    return {S::Failed, "收藏服务自己退出了（退出码 0）"};
  }
  K k = outcome.error().kind;
  if (k == K::Cancelled || k == K::NotStarted || k == K::ShuttingDown) return {S::Stopped, {}};
  if (exit_code == 20) return {S::PortTaken, {}};
  if (exit_code == 21) return {S::AlreadyServing, {}};
  if (token == cli::CancelToken::Cancel) return {S::Stopped, {}};
  return {S::Failed, cli::run_error_detail(outcome.error())};
}

}  // namespace

void clip_serve_run(std::shared_ptr<ClipShared> shared, uint16_t port, std::optional<fs::path> program,
                    std::vector<std::string> args) {
  std::optional<ClipServiceStatus> status;
  try {
    if (!program) program = cli::cli_locate();
    if (!program) {
      status = ClipServiceStatus{ClipServiceStatus::Kind::Failed,
                                 cli::run_error_detail(cli::RunError::simple(cli::RunError::Kind::Missing))};
    } else {
      if (args.empty()) args = {"clip", "serve", "--port", std::to_string(port)};
      std::unordered_set<std::string> requests;
      ClipLive& live = shared->live;
      cli::EventRun run;
      run.collection.on_event = [&](const std::string& type, const std::string& text) {
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (type == "ready") {
          auto p = j.find("port");
          if (p != j.end() && p->is_number_unsigned() && p->get<uint64_t>() <= 65535)
            live.port = static_cast<uint32_t>(p->get<uint64_t>());
          live.saves = requests.size();
        } else if (type == "save_begin" || type == "save_end") {
          auto s = j.find("saving");
          if (s != j.end() && s->is_number()) {
            live.saves = static_cast<uint64_t>(std::max(0.0, s->get<double>()));
            requests.clear();
          } else {
            auto id = j.find("request_id");
            if (id != j.end() && id->is_string()) {
              if (type == "save_begin")
                requests.insert(id->get<std::string>());
              else
                requests.erase(id->get<std::string>());
            }
            live.saves = requests.size();
          }
        } else if (type == "list_page") {
          ++live.list_pages;
        }
      };
      auto outcome = cli::cli_event_run(*program, args, std::nullopt, shared->token, run);
      live.saves = 0;
      status = decide(outcome, shared->token->state.load());
    }
  } catch (...) {
    status.reset();  // a fault: the slot finishes without a status
  }
  {
    std::lock_guard lk(shared->slot.mu);
    shared->slot.status = std::move(status);
    shared->slot.finished = true;
  }
  shared->slot.cv.notify_all();
  shared->done = true;
}

}  // namespace varo_desktop::webclip
