// The error kinds of cloud tasks, recognition inputs, document-structure
// tools and the account, and the small context wrappers several components
// lay over their errors. Callers recognise the kinds by type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/error/error.h"

namespace varo {

// Whether hints meant for a person at a terminal may be printed (cleared
// at start-up under the desktop or when asked); some messages name a
// command only then.
void terminal_hints_set(bool on);
bool terminal_hints_on();

// What became of a cloud submission whose answer was lost.
struct SubmitOutcome {
  enum class Kind : uint8_t { Cancelled, Charged, Unknown };
  Kind kind = Kind::Unknown;
  bool refunded = false;  // Cancelled
  std::string text;       // Unknown
};

// A cloud conversion task failed, was cancelled, or its fate is unknown.
struct CloudTaskError {
  enum class Variant : uint8_t {
    TaskFailed,
    TaskCancelled,
    NetworkExhausted,
    ApiError,
    ServerExhausted,
    Unexpected,
    Stopped,
    SubmitLost,
  };
  Variant variant = Variant::Unexpected;
  std::string task_id;  // TaskFailed, TaskCancelled, NetworkExhausted, SubmitLost (may be empty)
  std::string code;     // TaskFailed, ApiError
  std::string text;     // the message of TaskFailed, ApiError, ServerExhausted, Unexpected
  uint16_t status = 0;  // ApiError, ServerExhausted
  std::optional<std::string> api_task_id;       // ApiError
  std::optional<std::string> quota_body;        // ApiError
  std::shared_ptr<const CloudTaskError> cause;  // SubmitLost
  SubmitOutcome outcome;                        // SubmitLost

  static CloudTaskError submit_lost(CloudTaskError cause, std::string task_id, SubmitOutcome outcome);
  std::string message() const;
};

struct ResultExpired {
  std::string task_id;
  std::string message() const {
    return "这一份上次已在云端做完，但结果已过保留期，取不回来了。重跑这条命令会重新估价";
  }
};

struct Stopping {
  std::string message() const { return "已停止，不再上传"; }
};

struct AiCredentialsMissing {
  std::string feature;
  std::string message() const;
  const char* code() const { return "auth"; }
};

// Speech and recognition.
struct NoSpeech {
  uint64_t chunks = 0;  // chunks transcribed, all without speech
  std::string message() const { return "无语音：这段录音里没有听到人声，没有写出文稿。"; }
  std::string code() const { return "no_speech"; }
};
struct AsrClientRejectedError {
  std::string code;
  std::string text;
  std::string message() const { return text; }
};
struct AsrContentBlockedError {
  std::string text;
  std::string message() const { return text; }
};

// An image handed in for recognition that cannot be used.
struct ImageInputError {
  enum class Variant : uint8_t { Convert, Unreadable, TooBig, TooLarge, Mismatch, NotSendable, Io };
  // What went wrong inside the image converter (Convert only).
  enum class ConvertKind : uint8_t { CannotRead, TooLarge, Limits, Io };
  Variant variant = Variant::Unreadable;
  ConvertKind convert = ConvertKind::CannotRead;
  std::string detail;
  uint64_t expected = 0, got = 0;  // Mismatch
  std::string message() const;
};

// Splitting a PDF.
struct PdfSplitError {
  enum class Variant : uint8_t { Encrypted, NoPages, NoBookmarks, BadPages };
  Variant variant = Variant::NoPages;
  std::string text;  // NoBookmarks, BadPages
  std::string message() const;
};

// Splitting Markdown by headings or page breaks.
struct HeadingSplitError {
  enum class Variant : uint8_t { NoHeadings, NoHeadingAtLevel, NoPageBreaks, EmptyBetweenBreaks };
  Variant variant = Variant::NoHeadings;
  uint8_t level = 0;  // NoHeadingAtLevel
  std::string message() const;
};

// Reading the front matter at the start of a Markdown document.
struct FrontMatterError {
  enum class Variant : uint8_t { Unclosed, Invalid, NotMapping };
  Variant variant = Variant::Invalid;
  std::optional<uint64_t> line;  // Invalid
  std::string message() const;
};

// The account and the libraries left by earlier sign-ins.
struct AlreadyLoggedIn {
  std::string message() const { return "已经登录了；要换账号请先退出登录: varo auth logout"; }
};
struct LegacyVaultChanged {
  std::string message() const {
    return "这个库刚有改动，先没接回，它原样留在这台电脑上。你现在用的是新库；要接回旧库，请点「反馈问题」留"
           "言。";
  }
  std::string code() const { return "legacy_vault_changed"; }
};
struct LegacyOwnerUnknown {
  std::string message() const {
    return "这台电脑上有以前登录时留下的库。varo "
           "暂时认不出它属于哪个账号，所以先不登录，库原样保留。请在 varo-meta 留言，我们帮你接回。";
  }
};
struct NoPendingLegacyVault {
  std::string message() const { return "现在没有等你确认的旧库。"; }
  std::string code() const { return "no_pending_legacy_vault"; }
};

// Context texts laid over an error (which stays the cause).
Error submit_journal_context(Error e, const std::filesystem::path& input);
Error update_asset_missing_context(Error e, const std::string& platform);
Error update_download_context(Error e, const std::string& detail);
Error update_install_dir_context(Error e);
Error engine_broker_connect_context(Error e, const std::string& detail);
Error tidy_plan_unreadable_context(Error e, const std::filesystem::path& plan);
Error cleanup_incomplete_context(Error e, const std::filesystem::path& path);

}  // namespace varo
