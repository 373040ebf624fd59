/*
 * Builds the Error values for preference, audio, engine, library and typesetting failures, so that
 * the wording and the error kind are chosen in one place and callers pass in only facts. Some
 * builders go through a more general one: the hotword size error through pref_error_coded, the
 * full disk through library_refusal. Where a lower failure is given, it is kept beneath the new
 * error, wrapped in context or quoted in the text. The functions hold no state; those that take an
 * Error by value add to it and hand it back.
 */
#include "core/error/builders.h"

#include <fmt/format.h>

#include <algorithm>

#include "libs/platform/folders.h"
#include "libs/textkit/utf8.h"

namespace varo {

Error pref_error_coded(const std::string& code, const std::string& message) {
  return Error::of(PrefError{PrefError::Kind::Unreadable, message, code, std::nullopt});
}

Error hotword_file_too_big(uint64_t limit) {
  // Rounds up to whole mebibytes, so a limit of 1,572,864 bytes is shown as 2MB and a small
  // non-zero limit never as 0MB.
  return pref_error_coded(
      "too_big", fmt::format("热词表文件太大（上限 {}MB），可能放错了文件", (limit + 1'048'575) / 1'048'576));
}

Error hotword_lock_failed(const Error& lock_failure) {
  return Error::of(PrefError{PrefError::Kind::IoFailed,
                             "没能锁定本机热词表，为免和另一个 varo 同时改互相覆盖，这次没有保存，请稍后再试",
                             "", std::nullopt})
      .wrap(lock_failure.alternate());
}

// Chooses advice the user can act on from the I/O kind found in the cause; a cause without an
// IoError gets the general retry text. The operation's name and the full cause go into the outer
// context.
Error pref_io_error(const std::string& what, const Error& cause) {
  const IoError* io = cause.find<IoError>();
  IoKind kind = io ? io->kind : IoKind::Other;
  std::string text = kind == IoKind::PermissionDenied || kind == IoKind::ReadOnly ? "这个位置不能写入。"
                     : kind == IoKind::StorageFull ? "电脑空间不够，腾出一些再存。"
                                                   : "没存上，再试一次。";
  // An IoError is placed beneath the PrefError in either case: a copy of the one found, or an
  // empty one of kind other.
  Error inner = Error::of(IoError(io ? *io : IoError::other("")));
  return Error::of(PrefError{PrefError::Kind::IoFailed, text, "", std::nullopt}, inner)
      .wrap(what + "：" + cause.alternate());
}

Error pref_unreadable(const std::string& message) {
  return Error::of(PrefError{PrefError::Kind::Unreadable, message, "", std::nullopt});
}

// Carries the limit as a number beside the text; the other PrefError builders here leave that
// field empty.
Error pref_too_long(const std::string& message, uint64_t limit, const std::string& rule) {
  return Error::of(PrefError{PrefError::Kind::TooLong, message, rule, limit});
}

Error config_format_error(Error parse_error) { return std::move(parse_error).wrap("配置文件格式错误"); }

Error csl_style_unknown(const std::string& name) {
  return Error(fmt::format("没有叫「{}」的引用样式（`varo config csl list` 列出可用的）", name));
}

Error asr_rate_limited_error() { return Error("请求过于频繁，服务端暂时没有受理这次转写，请稍后再试"); }

// The tag is printed as at least four hex digits, so 85 appears as 0x0055.
Error wav_format_unsupported(const std::string& encoding, uint16_t tag) {
  return Error::of(UnsupportedAudioFormat{fmt::format(
      "这个 WAV 文件用的是 {} 编码（格式标记 0x{:04x}），音频解码器暂不支持；请另存为 PCM 16-bit WAV，"
      "或上传 mp3、m4a、flac",
      encoding, tag)});
}

Error local_engine_unresponsive(const Error& detail) {
  return Error::of(LocalEngineUnreachable{
      "本地引擎无响应。为免悄悄扣费，没有自动改用计费云端。请先启动本地引擎：`varo serve "
      "--local-engine <地址>`。也可以加 --engine cloud 改用云端。\n详情：" +
      detail.alternate()});
}

// Adds a closing message to e, with the engine's own reason if it gave one, the log folder and a
// cloud command to run instead.
Error local_engine_failure_context(Error e, const std::string& input) {
  std::string reason = "本地引擎没有说原因";
  if (auto* f = e.get<EngineFault>()) {
    // The sentence template puts its own full stop after the reason, so trailing ones are removed,
    // however many and in either script. The Chinese stop is three bytes in UTF-8, hence the size
    // check and the cut by 3.
    std::string s = textkit::trim_ws(f->said);
    for (;;) {
      if (s.size() >= 3 && s.compare(s.size() - 3, 3, "。") == 0)
        s.resize(s.size() - 3);
      else if (!s.empty() && s.back() == '.')
        s.pop_back();
      else
        break;
    }
    reason = s;
  }
  std::string home = platform::home_dir().string();
  // With no home folder known, the Windows variable name is shown for the user to expand.
  // Otherwise trailing separators go, so /home/u/ gives /home/u/.kestrel/logs/ without a double
  // slash.
  if (home.empty())
    home = "%USERPROFILE%";
  else
    while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.pop_back();
  std::string logs = home + "/.kestrel/logs/";
  // A file name such as -a.pdf would be read as an option in the suggested command, so it is shown
  // as ./-a.pdf.
  std::string shown = !input.empty() && input[0] == '-' ? "./" + input : input;
  e.context(fmt::format(
      "本地引擎连续出错，已停下这一篇：{}。可以看 {} 里的日志，或改用云端识别：`varo {} --engine cloud`。",
      reason, logs, shown));
  return e;
}

Error engine_fault(const std::string& said) { return Error::of(EngineFault{said, true}); }

// Attaches the engine's words to the transport error instead of replacing it, so the original
// failure stays available.
Error engine_fault_over(Error transport, const std::string& said) {
  transport.context_kind(EngineFault{said, true});
  return transport;
}

// The text promises that nothing was sent and no quota used, so it fits only before a submission
// starts.
Error provider_route_unsupported() { return Error("这条路不支持按份提交（没有发出、没扣额度）"); }

// Keeps the usage already spent with the failure, so a caller can still account for it.
Error error_llm_call_failed(const std::string& message, const UsageTotals& spent) {
  return Error::of(LlmCallFailed{spent, message});
}

Error import_disk_full(uint64_t built, const Error& cause) {
  return library_refusal(RefusalReason::DiskFull,
                         fmt::format("库所在的盘满了，导入停在这里：这一趟已建成的 {} 条不受影响。腾出空间后"
                                     "再导入一次，会接着导",
                                     built),
                         cause);
}

Error io_error_other(const std::string& text) { return Error::of(IoError::other(text)); }

Error library_refusal(RefusalReason why, std::string said, std::optional<Error> cause) {
  return Error::of(Refusal{why, std::move(said)}, std::move(cause));
}

Error batch_refusal(BatchRefusalReason why, std::string said) {
  return Error::of(BatchRefusal{why, std::move(said)});
}

Error outside_library(const std::filesystem::path& path, bool linked) {
  LibraryItemError e;
  e.variant = LibraryItemError::Variant::OutsideLibrary;
  e.path = path;
  e.linked = linked;
  return Error::of(std::move(e));
}

Error not_an_item(const std::filesystem::path& path, std::string what) {
  LibraryItemError e;
  e.variant = LibraryItemError::Variant::NotAnItem;
  e.path = path;
  e.text = std::move(what);
  return Error::of(std::move(e));
}

Error cannot_replace(std::string text) {
  LibraryItemError e;
  e.variant = LibraryItemError::Variant::CannotReplace;
  e.text = std::move(text);
  return Error::of(std::move(e));
}

Error style_rejected(const std::string& code, const std::string& message) {
  return Error::of(StyleRejected{code, message});
}

// Joins the diagnostics with "; " in the order given. One outside the main source, or whose start
// lies past the end of src, is listed without a position.
Error typeset_diagnostics_error(const std::string& context, const std::vector<TypesetDiagnostic>& diags,
                                const std::string& src) {
  if (diags.empty()) return Error(fmt::format("{}（无具体错误信息）", context));
  std::string joined;
  for (const auto& d : diags) {
    if (!joined.empty()) joined += "; ";
    joined += fmt::format("[{}] {}", d.severity, d.message);
    if (d.in_main && d.span_start <= src.size()) {
      // Counts the newlines before the start. For "ab\ncd" and start 4 the line is 2, it begins at
      // byte 3, the column is 2 and the quoted text is cd.
      size_t line = 1 + std::count(src.begin(), src.begin() + static_cast<long>(d.span_start), '\n');
      // The search starts one byte before the position, so a diagnostic on a newline belongs to
      // the line which that newline ends. Start 0 is handled apart because subtracting 1 would
      // wrap around.
      size_t line_start = src.rfind('\n', d.span_start == 0 ? 0 : d.span_start - 1);
      line_start = (line_start == std::string::npos || d.span_start == 0) ? 0 : line_start + 1;
      std::string before = src.substr(line_start, d.span_start - line_start);
      size_t col = 1;
      for (unsigned char c : before)
        if ((c & 0xC0) != 0x80) ++col;
      size_t line_end = src.find('\n', line_start);
      std::string text =
          src.substr(line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
      // Shortens a long line through the UTF-8 helper, since a plain byte cut could split a
      // character.
      text = textkit::utf8_prefix(text, 120);
      joined += fmt::format(" at main.typ:{}:{} near `{}`", line, col, text);
    }
  }
  return Error(context + ": " + joined);
}

}  // namespace varo
