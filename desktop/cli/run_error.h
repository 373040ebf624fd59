// Every way one run of `varo` can fail, the user's message for it, and the
// table that turns `varo`'s reason codes into Chinese sentences.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varo_desktop::cli {

// An operating-system failure as the bridge keeps it.
struct IoError {
  std::string text;
  int code = 0;             // errno, 0 when the failure has no system code
  bool job_assign = false;  // the child could not be put into its group
};

// The text of a child that could not be put into its run's group: the
// code (0 when there is none), the advice for code 5 (access denied), the
// system's own words.
std::string job_object_error_text(uint32_t code, const std::string& system_text);
// A spawn refused because the child could not be put into its group, from
// the system's error number; a refusal for lack of rights carries code 5.
IoError group_place_error(int err);

struct RunError {
  enum class Kind : uint8_t {
    Missing,
    ShuttingDown,
    Spawn,
    Timeout,
    Cancelled,
    NotStarted,
    TooLarge,
    Io,
    Exit,
    WithCleanup,
    Json,
    Shape
  };
  Kind kind = Kind::Missing;
  std::string program;                    // Spawn
  IoError io;                             // Spawn, Io, WithCleanup (the clean-up's)
  std::chrono::milliseconds timeout{0};   // Timeout
  std::optional<int32_t> code;            // Exit
  std::optional<std::string> reason;      // Exit
  std::string stderr_excerpt;             // Exit
  std::shared_ptr<const RunError> inner;  // WithCleanup
  std::string text;                       // Json, Shape

  static RunError simple(Kind k) {
    RunError e;
    e.kind = k;
    return e;
  }
  static RunError spawn(std::string program, IoError io);
  static RunError timed_out(std::chrono::milliseconds limit);
  static RunError io_failure(IoError io);
  static RunError exit(std::optional<int32_t> code, std::optional<std::string> reason, std::string excerpt);
  static RunError with_cleanup(RunError inner, IoError cleanup);
  static RunError json(std::string text);
  static RunError shape(std::string text);
};

// Answers that were read but did not have the shape asked for.
// The account status named a pending earlier library but not its details.
RunError legacy_missing_error();
// An export said it wrote but not where.
RunError export_place_missing_error();
// What a JSON reader reported: its message, and where when it knows.
struct JsonReadError {
  std::string message;
  std::optional<std::pair<uint64_t, uint64_t>> at;  // line, column (from 1)
};
// The reader's message, then " at line L column C" when it has a place.
RunError json_shape_error(JsonReadError e);
// The JSON library's exception text read back into message and place.
JsonReadError json_read_error(std::string_view what);

// A failed run and the `error` member of the error event it printed last,
// kept as JSON text.
struct RunFailure {
  std::optional<std::string> error_object;
  RunError error;
};

struct ReasonMessage {
  const char* text;
  bool retry;
};
struct LookupMessage {
  const char* text;
  bool retry;
  bool entry_only;
};

// The reason table: exact, case-sensitive whole-code matches. `context` 0 or
// 1 is the conversion callers', 2 or 3 everyone else's.
std::optional<ReasonMessage> cli_error_message(std::optional<std::string_view> code, uint8_t context);
// The table of a failed identifier look-up, falling back to the main one.
std::optional<LookupMessage> lookup_error_message(std::optional<std::string_view> code);

std::string run_error_message(const RunError& e, uint8_t context);
std::optional<std::string> run_error_code(const RunError& e);
std::string run_error_detail(const RunError& e);
// The last 400 characters of trimmed standard error (invalid UTF-8 replaced).
std::string tail_chars(std::string_view bytes);

struct ErrorObjectOptions {
  std::function<std::optional<std::string>(const std::string&)> code_text;
  std::string fallback;
  std::string prefix;
  uint8_t context = 2;
};
std::string error_object_message(const RunFailure& f, const ErrorObjectOptions& o);

// The exit code the group termination gives a child.
inline constexpr uint32_t kEndedFromOutside = 0xC000013Au;

}  // namespace varo_desktop::cli
