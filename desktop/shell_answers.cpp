#include "desktop/shell_answers.h"

#include "desktop/clip_watch.h"

namespace varo_desktop {

std::vector<std::string> library_mode_answer(LibraryModePage& page, uint64_t generation,
                                             const LibraryModeAnswer& answer) {
  std::vector<std::string> lines;
  if (generation != page.latest_request) return lines;
  page.pending = false;
  if (auto* e = std::get_if<cli::RunError>(&answer)) {
    lines.push_back("库的处理方式没读到：" + run_error_debug(*e));
    page.error = cli::run_error_message(*e, 3);
    page.mode.reset();
  } else if (auto* u = std::get_if<UnreadableMode>(&answer)) {
    lines.push_back("库的处理方式读不懂（先按只在本机）：" + u->text);
    page.mode = u->text;
    page.error.reset();
  } else {
    page.mode = std::get<std::string>(answer);
    page.error.reset();
  }
  return lines;
}

void SigninChannel::send(SigninMessage m) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(m));
}

void SigninChannel::close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
}

std::vector<SigninMessage> SigninChannel::take(bool& closed) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<SigninMessage> out(std::make_move_iterator(queue_.begin()),
                                 std::make_move_iterator(queue_.end()));
  queue_.clear();
  closed = closed_;
  return out;
}

SigninEffects signin_progress_poll(SigninState& state, SigninChannel& channel) {
  SigninEffects fx;
  bool closed = false;
  for (auto& m : channel.take(closed)) {
    if (state.finished) break;
    if (auto* code = std::get_if<DeviceCode>(&m)) {
      if (state.code) continue;  // one code per sign-in
      state.code = *code;
      fx.open_url =
          code->verification_uri_complete ? *code->verification_uri_complete : code->verification_uri;
      fx.redraw = true;
    } else {
      state.finished = true;
      fx.result = std::get<SigninResult>(m);
    }
  }
  if (closed && !state.finished) {
    state.finished = true;
    fx.result = SigninResult{false, "后台登录线程意外结束"};
  }
  return fx;
}

}  // namespace varo_desktop
