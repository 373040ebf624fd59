/*
 * Turns system errors into typed I/O errors, words the shared error kinds and searches error
 * chains for them. An error code is first reduced to an IoKind, which is stored in an IoError and
 * later read by searches such as error_is_disk_full. Callers therefore depend on the kind, and the
 * texts serve people. The code strings returned here reach callers through Error::code().
 */
#include "core/error/kinds.h"

#include <cerrno>

#include <fmt/format.h>

namespace varo {

IoKind io_kind_of(const std::error_code& ec) {
  // Numbers mean errno values only in these two categories; a 2 from another category is not
  // ENOENT.
  if (ec.category() != std::generic_category() && ec.category() != std::system_category())
    return IoKind::Other;
  switch (ec.value()) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case EROFS:
      return IoKind::ReadOnly;
    case ENOSPC:
    // An exhausted quota counts as a full disk, so error_is_disk_full answers true for it as well.
    case EDQUOT:
      return IoKind::StorageFull;
    case EEXIST:
      return IoKind::AlreadyExists;
    case ENOTDIR:
      return IoKind::NotADirectory;
    case EISDIR:
      return IoKind::IsADirectory;
    case ENOTSUP:
      return IoKind::Unsupported;
    case EINTR:
      return IoKind::Interrupted;
    default:
      return IoKind::Other;
  }
}

IoError IoError::from(const std::error_code& ec, std::string what) {
  IoError e;
  e.kind = io_kind_of(ec);
  e.os = ec;
  // An empty `what` falls back to the system's own wording, so the error has a text either way.
  e.text = what.empty() ? ec.message() : std::move(what);
  return e;
}

// Kind stays Other and `os` stays a default error code, as no system call result stands behind
// this text.
IoError IoError::other(std::string text) {
  IoError e;
  e.text = std::move(text);
  return e;
}

Error io_error(const std::error_code& ec, std::string context) {
  Error e = Error::of(IoError::from(ec));
  // Without this test an empty context would become the outermost message and hide the I/O text.
  if (!context.empty()) e.context(std::move(context));
  return e;
}

Error io_error(const std::system_error& ex, std::string context) {
  // Filesystem errors name the paths in what(); keep that text.
  std::string text = ex.code().message();
  // The text is put together from the code's message and the first path, such as "No such file or
  // directory (/a/b)". Other system errors keep the bare message.
  if (auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&ex)) {
    text = fe->code().message();
    if (!fe->path1().empty()) text += fmt::format(" ({})", fe->path1().string());
  }
  Error e = Error::of(IoError::from(ex.code(), text));
  if (!context.empty()) e.context(std::move(context));
  return e;
}

std::string ChangedSince::message() const {
  return fmt::format("{} 在这期间被改过了，没有覆盖；请重新读取后再改", path.string());
}
std::string CreatedElsewhere::message() const {
  return fmt::format("{} 已经有了（别处刚建的），没有覆盖", path.string());
}
std::string OutputExists::message() const { return fmt::format("{} 已经有了，没有覆盖它", path.string()); }
std::string ItemTimedOut::message() const {
  return fmt::format(
      "单篇转换超时（超过 {} 秒），已按失败跳过；扫描件识别每页要 5–30 秒，可调大 --timeout（0 = "
      "不限）或用 --pages 分段",
      seconds);
}
std::string JournalTooSlow::message() const {
  return fmt::format("本机磁盘写得太慢（记一次 AI 调用用了 {} 秒），为免重复扣点这一步没有发出，稍后再试",
                     secs);
}
std::string ServiceRefused::message() const {
  return fmt::format("服务暂时拒绝了这次请求（HTTP {}），请稍后再试", status);
}

void llm_usage_add(UsageTotals& totals, const UsageTotals& more) {
  totals.input += more.input;
  totals.output += more.output;
  totals.reasoning += more.reasoning;
  // One part without reported usage makes the whole sum unreported, and it stays so. The default
  // of true is thus the right start for a running total.
  totals.usage_reported = totals.usage_reported && more.usage_reported;
}

std::string CoreError::message() const {
  switch (variant) {
    case Variant::Io:
      return "文件 I/O 错误: " + text;
    case Variant::EmptyDir:
      return "页面目录为空: " + text;
    case Variant::LlmApi:
      return "LLM API 错误: " + text;
    case Variant::Config:
      return "配置错误: " + text;
    case Variant::Pdf:
      return "PDF 处理错误: " + text;
    case Variant::Ocr:
      return "OCR 错误: " + text;
    case Variant::Auth:
      return "认证错误: " + text;
    case Variant::ToolNotFound:
      return fmt::format("外部工具未安装: {}（{}）", text, hint);
    case Variant::Http:
    case Variant::Request:
      return "HTTP 请求错误: " + text;
    case Variant::HttpStatus:
      return fmt::format("HTTP {}: {}", status, text);
    case Variant::Url:
    case Variant::Site:
    case Variant::Defective:
      return text;
    case Variant::Document:
      return "文档转换错误: " + text;
  }
  return text;
}

std::optional<std::string> CoreError::code() const {
  if (variant == Variant::Site) {
    // Indexed by SiteKind, so the order must match the enum: NoContent is 2 and gives
    // "page_empty". A new enumerator needs its string at the same position.
    static const char* const codes[] = {"site_unreachable", "site_error", "page_empty", "page_unsupported",
                                        "site_blocked"};
    return codes[static_cast<int>(site)];
  }
  if (variant == Variant::Defective) {
    // Same rule for DefectKind: Corrupt is 1 and gives "corrupt".
    static const char* const codes[] = {"encrypted", "corrupt", "undecodable"};
    return codes[static_cast<int>(defect)];
  }
  // With no code here, Error::code() moves on to the next typed value in the chain.
  return std::nullopt;
}

const Unfetched* error_find_unfetched(const Error& e) { return e.find<Unfetched>(); }
const PrefError* error_find_pref(const Error& e) { return e.find<PrefError>(); }

bool error_is_wrapped_io(const Error& e) {
  for (const auto& el : e.chain()) {
    // The type check must come before the cast, because `value` is an untyped pointer. The loop
    // passes over I/O errors that carry nothing, where find() would stop at the first one.
    if (el.type != typeid(IoError)) continue;
    auto* io = static_cast<const IoError*>(el.value.get());
    if (io->carried<ChangedSince>() || io->carried<CreatedElsewhere>()) return true;
  }
  return false;
}

bool error_is_disk_full(const Error& e) {
  // Looks at each I/O error, source links included, so a full disk is found even below an I/O
  // error of another kind.
  for (const auto& el : e.chain())
    if (el.type == typeid(IoError) &&
        static_cast<const IoError*>(el.value.get())->kind == IoKind::StorageFull)
      return true;
  return false;
}

std::optional<std::string> error_refusal_said(const Error& e) {
  // A Refusal wins over a BatchRefusal wherever the two stand in the chain; with neither the
  // result is empty.
  if (auto* r = e.find<Refusal>()) return r->said;
  if (auto* r = e.find<BatchRefusal>()) return r->said;
  return std::nullopt;
}

const char* refusal_code(RefusalReason why) {
  switch (why) {
    case RefusalReason::NotFound: return "zotero_not_found";
    case RefusalReason::Running: return "zotero_running";
    case RefusalReason::ImportBusy: return "import_busy";
    case RefusalReason::IndexBusy: return "index_busy";
    case RefusalReason::NoSpace: return "no_space";
    case RefusalReason::DiskFull: return "disk_full";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "import_failed";
}

const char* refusal_code(BatchRefusalReason why) {
  switch (why) {
    case BatchRefusalReason::NoBatch: return "no_batch";
    case BatchRefusalReason::UnknownBatch: return "unknown_batch";
    case BatchRefusalReason::ImportUnfinished: return "import_unfinished";
  }
  return "undo_failed";
}

}  // namespace varo
