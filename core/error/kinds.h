// The error kinds that several components raise and recognise by type, and
// the chain searches that several components share.
//
// A kind is a plain value with `message()`; a kind whose failures carry a
// stable error code also has `code()`. Kinds that belong to one component
// only live with that component.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <typeindex>

#include "core/error/error.h"

namespace varo {

// ---------------------------------------------------------------- I/O ----

// What the operating system said, reduced to the cases callers act on.
enum class IoKind : uint8_t {
  Other,
  NotFound,
  PermissionDenied,
  ReadOnly,
  StorageFull,
  AlreadyExists,
  NotADirectory,
  IsADirectory,
  Unsupported,
  Interrupted,
};

IoKind io_kind_of(const std::error_code& ec);

// An operating-system I/O error. It may carry an inner error of another kind
// (a file that changed under us, a name created elsewhere meanwhile), which
// callers test with `error_is_wrapped_io`.
struct IoError {
  IoKind kind = IoKind::Other;
  std::error_code os;
  std::string text;
  std::shared_ptr<const void> inner;
  std::type_index inner_type = typeid(void);

  std::string message() const { return text; }

  static IoError from(const std::error_code& ec, std::string what = {});
  static IoError other(std::string text);
  template <class K>
  static IoError carrying(IoKind kind, K value) {
    IoError e;
    e.kind = kind;
    e.text = value.message();
    e.inner_type = typeid(K);
    e.inner = std::make_shared<const K>(std::move(value));
    return e;
  }
  template <class K>
  const K* carried() const {
    return inner_type == typeid(K) ? static_cast<const K*>(inner.get()) : nullptr;
  }
};

// An I/O error object from a system error, under an optional context.
Error io_error(const std::error_code& ec, std::string context = {});
Error io_error(const std::system_error& e, std::string context = {});
// Runs `fn`, turning std::system_error and std::filesystem errors into I/O
// error objects under `context`.
template <class Fn>
auto io_context(std::string context, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::system_error& e) {
    throw io_error(e, std::move(context));
  }
}

// ------------------------------------------------- library and files ----

// A path that was changed on disk after we read it; never overwritten.
struct ChangedSince {
  std::filesystem::path path;
  std::string message() const;
};
// A path that someone else created meanwhile; never overwritten.
struct CreatedElsewhere {
  std::filesystem::path path;
  std::string message() const;
};
// A result that would have replaced an existing file.
struct OutputExists {
  std::filesystem::path path;
  std::string message() const;
  const char* code() const { return "output_exists"; }
};

// A command refuses to start or to go on. Two instances with their own
// reason sets, and so their own type identities.
enum class RefusalReason : uint8_t { NotFound, Running, ImportBusy, IndexBusy, NoSpace, DiskFull };
enum class BatchRefusalReason : uint8_t { NoBatch, UnknownBatch, ImportUnfinished };
const char* refusal_code(RefusalReason why);
const char* refusal_code(BatchRefusalReason why);
template <class Why>
struct RefusalOf {
  Why why;
  std::string said;
  std::string message() const { return said; }
  std::string code() const { return refusal_code(why); }
};
using Refusal = RefusalOf<RefusalReason>;
using BatchRefusal = RefusalOf<BatchRefusalReason>;

// The library's tidy state forbids the operation.
struct TidyStateError {
  enum class Variant : uint8_t { Running, Unfinished };
  Variant variant = Variant::Running;
  std::string message() const {
    return variant == Variant::Running
               ? "这个库正在整理，整理完再试"
               : "这个库上次整理没做完。先运行 `varo library tidy <库目录>` 把它做完，再试";
  }
};

// A writing style refused with its own stable code.
struct StyleRejected {
  std::string code_text;
  std::string text;
  std::string message() const { return text; }
  std::string code() const { return code_text; }
};

struct UnsupportedAudioFormat {
  std::string detail;
  std::string message() const { return "无法识别音频格式（" + detail + "）"; }
};

// ---------------------------------------------------- preferences ----

struct PrefError {
  enum class Kind : uint8_t { Unreadable, TooLong, IoFailed, NotFound, Invalid };
  Kind kind = Kind::Unreadable;
  std::string text;
  std::string rule;
  std::optional<uint64_t> limit;
  // The store's numeric code (0 built-in name, 1 exists, 5 limit, 6 bad
  // input, 7 not found, 9 read/write/lock, 10 invalid content); -1 unset.
  int number = -1;
  std::string message() const { return text; }
  const char* code() const { return "pref"; }
};

// ------------------------------------------------- runs and stopping ----

struct Stopped {
  std::string message() const { return "已停止，这一份没有转完"; }
  const char* code() const { return "stopped"; }
};
struct JobCancelled {
  std::string message() const {
    return "这一件已按 jobs cancel 停下（在途云端任务的取消结果见 jobs cancel）";
  }
  const char* code() const { return "cancelled"; }
};
struct JobBusy {
  std::string message() const { return "这一件作业正被另一个进程写着"; }
  const char* code() const { return "job_busy"; }
};
struct ItemTimedOut {
  uint64_t seconds = 0;
  std::string message() const;
  const char* code() const { return "timeout"; }
};
struct ConfirmRequired {
  std::string message() const {
    return "非交互终端下处理付费操作需显式 -y / --yes 跳过确认（防止脚本误扣点数）";
  }
  const char* code() const { return "confirm_required"; }
};
// Results of cloud tasks that were not fetched back.
struct Unfetched {
  std::string task_id;
  bool charged = false;
  std::string text;
  std::string message() const { return text; }
  const char* code() const { return charged ? "charged_unfetched" : "unfetched"; }
};
struct QuoteChanged {
  std::string message() const { return "这一份在估价之后变了，没有上传、没扣额度，请重新转一次。"; }
  const char* code() const { return "quote_changed"; }
};
struct ResumeMismatch {
  std::string message() const {
    return "接不上上一回做过的部分：输入、参数或提示词变了，或已超过 6 "
           "天。这次没交，免得整件重扣。请重新发起这一件";
  }
};
// A transient failure of a service; worth another attempt.
struct Transient {
  std::string text;
  std::string message() const { return text; }
  const char* code() const { return "transient"; }
};

// ------------------------------------------------- the local engine ----

// The local engine answered with a fault; laid as a context over the
// transport error, or built as a value.
struct EngineFault {
  std::string said;
  bool again = false;
  std::string message() const { return said; }
};
struct EngineBusy {
  std::string text;
  std::string message() const { return text.empty() ? "本地引擎正忙" : text; }
  const char* code() const { return "engine_busy"; }
};
struct LocalEngineUnreachable {
  std::string text;
  std::string message() const { return text; }
  const char* code() const { return "local_engine_unreachable"; }
};

// ----------------------------------------------------- AI and cloud ----

struct UsageTotals {
  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t reasoning = 0;
  bool usage_reported = true;
  bool operator==(const UsageTotals&) const = default;
};
void llm_usage_add(UsageTotals& totals, const UsageTotals& more);

struct LlmCallFailed {
  UsageTotals spent;
  std::string text;
  std::string message() const { return text; }
};
struct JournalTooSlow {
  uint64_t secs = 0;
  UsageTotals spent;
  std::string message() const;
};
struct AiGatewayRejected {
  enum class Kind : uint8_t {
    RateLimited,
    UpgradeRequired,
    LlmFailed,
    LlmUnavailable,
    TryLater,
    BadRequest,
    InputTooLarge,
    Disabled,
    Other,
  };
  std::string text;
  std::optional<std::chrono::milliseconds> retry_after;
  uint16_t status = 0;
  bool structured = false;
  Kind kind = Kind::Other;
  std::string message() const { return text; }
  std::optional<std::string> code() const {
    if (kind == Kind::RateLimited) return "rate_limited";
    return std::nullopt;
  }
};
struct ServiceRefused {
  uint16_t status = 0;
  std::string message() const;
};
struct CredentialRejected {
  std::string message() const { return "Token 无效或已过期，请重新登录: varo auth"; }
  const char* code() const { return "auth"; }
};
struct GatewayStopped {
  std::string message() const { return "已停止，不再发起新的 AI 调用"; }
};
struct PaidResendSpent {
  std::string message() const {
    return "这一步的 AI 调用可能已经扣过点数，但结果没能取回。免费重发的机会也已用过，为免重复扣"
           "点，没有再发";
  }
};
struct QuotaExceeded {
  std::string text;
  std::string message() const { return text; }
  const char* code() const { return "quota"; }
};
// The web-clip service's port is taken / a clip service already runs.
struct PortTaken {
  std::string text;
  std::string message() const { return text; }
};
struct AlreadyServing {
  std::string text;
  std::string message() const { return text; }
};

// --------------------------------------------------- core library ----

// Failures of conversion, fetching, tools, configuration and sign-in.
struct CoreError {
  enum class Variant : uint8_t {
    Io,
    EmptyDir,
    LlmApi,
    Config,
    Pdf,
    Ocr,
    Auth,
    ToolNotFound,
    Http,
    Request,
    HttpStatus,
    Url,
    Document,
    Site,
    Defective,
  };
  enum class SiteKind : uint8_t { Unreachable, Status, NoContent, Unsupported, Blocked };
  enum class DefectKind : uint8_t { Encrypted, Corrupt, Undecodable };

  Variant variant = Variant::Document;
  std::string text;     // the variant's own text (path, tool, address ...)
  std::string hint;     // ToolNotFound
  uint16_t status = 0;  // HttpStatus
  SiteKind site = SiteKind::Unreachable;
  DefectKind defect = DefectKind::Corrupt;

  static CoreError of(Variant v, std::string text) {
    CoreError e;
    e.variant = v;
    e.text = std::move(text);
    return e;
  }
  std::string message() const;
  std::optional<std::string> code() const;
};

// ------------------------------------------------------- searches ----

const Unfetched* error_find_unfetched(const Error& e);
const PrefError* error_find_pref(const Error& e);
// Some element is an I/O error carrying ChangedSince or CreatedElsewhere.
bool error_is_wrapped_io(const Error& e);
// Some element is an I/O error of the storage-full kind.
bool error_is_disk_full(const Error& e);
// A `Refusal` of either instance anywhere in the chain: its `said` text.
std::optional<std::string> error_refusal_said(const Error& e);

}  // namespace varo
