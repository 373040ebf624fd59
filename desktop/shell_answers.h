// Small steps of the shell that apply a background answer to a page: the
// library's processing mode and the sign-in worker's messages.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop {

// ---- the library's processing mode ("local-only" or "allow-cloud") ----

struct LibraryModePage {
  uint64_t latest_request = 0;
  bool pending = false;
  std::optional<std::string> mode;   // none: not known
  std::optional<std::string> error;  // the user message of a failed request
};
struct UnreadableMode {
  std::string text;
};
using LibraryModeAnswer = std::variant<std::string, UnreadableMode, cli::RunError>;
// Lines for standard error; nothing for an answer to an older request.
std::vector<std::string> library_mode_answer(LibraryModePage& page, uint64_t generation,
                                             const LibraryModeAnswer& answer);
// Only "allow-cloud" lets the library's work go to the cloud; anything
// unreadable counts as local only.
inline bool library_mode_allows_cloud(const LibraryModePage& page) {
  return page.mode && *page.mode == "allow-cloud";
}

// ---- the sign-in worker ----

struct DeviceCode {
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::string user_code;
};
struct SigninResult {
  bool ok = false;
  std::string message;  // the failure's text
};
using SigninMessage = std::variant<DeviceCode, SigninResult>;

// The channel from the worker thread to the UI thread.
class SigninChannel {
 public:
  void send(SigninMessage m);
  // The worker ends; a close without a final result reads as a failure.
  void close();
  std::vector<SigninMessage> take(bool& closed);

 private:
  std::mutex mu_;
  std::deque<SigninMessage> queue_;
  bool closed_ = false;
};

struct SigninState {
  std::optional<DeviceCode> code;
  bool finished = false;
};
struct SigninEffects {
  std::optional<std::string> open_url;
  std::optional<SigninResult> result;  // for the gate's result step
  bool redraw = false;
};
SigninEffects signin_progress_poll(SigninState& state, SigninChannel& channel);

}  // namespace varo_desktop
