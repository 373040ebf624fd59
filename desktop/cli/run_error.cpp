/*
 * Turns one failed run into the texts and codes that callers show or act on. The small factories
 * near the top build a RunError whose `kind` decides which other fields carry data, and the
 * message, code and detail functions read it back by switching on that kind. Reason codes go
 * through constant tables, with the look-up table asked before the general one.
 * error_object_message sits on top: it prefers the error object the child printed and falls back
 * to the RunError. A WithCleanup error wraps another error, so readers have to look through it to
 * reach the real cause. There is no mutable shared state.
 */
#include "desktop/cli/run_error.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cmath>
#include <vector>

#include "libs/platform/child_group.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::cli {
namespace {

// `text` points at a string literal, so the pointer handed out in a ReasonMessage stays valid for
// the whole program and can be kept without copying.
struct Row {
  std::string_view code;
  const char* text;
  bool retry;
};

// `local_only` is answered apart, by context.
constexpr Row kReasons[] = {
    {"auth", "登录已失效，请到「账号」退出后重新登录", false},
    {"empty", "文件是空的，请检查原文件", false},
    {"quota", "AI 点数不够了，补充后再试", true},
    {"nested", "换一个不在库里的文件夹", false},
    {"corrupt", "文件已损坏，请重新导出后再拖进来", false},
    {"timeout", "转换超时了", true},
    {"symlink", "库里有 varo 搬不了的快捷方式或特殊文件，先把它们挪出库再搬", false},
    {"encoding", "认不出这份文件的文字编码，另存为 UTF-8 后再拖进来", false},
    {"bad_name", "文件名里有无法识别的字符，请改名后再拖进来", false},
    {"from_url", "这份来自网址，重新导入该网址即可", false},
    {"no_space", "那里的空间不够，换一个空间更大的位置", false},
    {"name_bad", "这个名字不能用，换一个", false},
    {"same_doc", "新旧是同一份，没有换", false},
    {"encrypted", "文件有密码，请先去掉密码", false},
    {"not_found", "找不到这份文件了，可能已被移走", false},
    {"too_large", "文件太大，请拆小后再拖进来", false},
    {"ocr_empty", "没识别出文字", true},
    {"no_speech", "无语音：这段录音里没有听到人声", false},
    {"transient", "暂时连不上服务，稍后重试", true},
    {"move_busy", "另一个换位置还没做完，等它完成再试", true},
    {"name_char", "名字里有不能用的字符，换一个名字", false},
    {"not_topic", "这个专题已不在库里", false},
    {"job_failed", "云端没做成，点数已退回", true},
    {"site_error", "这个网页打不开（可能要登录或已失效），在浏览器里确认能打开后再试", true},
    {"page_empty", "这个网页里没找到正文，可在浏览器里另存为 PDF 再拖进来", false},
    {"empty_text", "原件没转出文字，可能是扫描件，可改用识别再转", false},
    {"into_outer", "那里就是库外面那层同名文件夹，先把库换到别处，搬完再删掉这层空文件夹，然后换回来", false},
    {"converting", "这份正在转换，转完再移", true},
    {"dated_name", "这个名字留给按日期归档，换一个名字", false},
    {"name_empty", "请填写文件夹名", false},
    {"name_slash", "名字里不能有「/」，也不能以「.」开头", false},
    {"unsupported", "暂不支持这种文件", false},
    {"undecodable", "这本电子书暂时转不了", false},
    {"no_original", "这份没有记下原件，无法重新转换", false},
    {"not_an_item", "varo 认不出这一项，没有动它", false},
    {"repath_busy", "库里另一处正在挪素材、生成卡片或写专题，做完再试", true},
    {"unrecognized", "认不出这个文件的格式，可能已损坏", false},
    {"doc_too_long", "素材太长，一次处理不了，没有扣点数。可以把原件拆成几份，分别导入后再试", false},
    {"rate_limited", "服务正忙，稍等一会儿再试", true},
    {"site_blocked", "网站拦下了这次访问，过一会儿再试", true},
    {"tidy_running", "库正在整理，整理完再试。", true},
    {"not_writable", "换一个能写进的文件夹", false},
    {"special_file", "库里有 varo 搬不了的快捷方式或特殊文件，先把它们挪出库再搬", false},
    {"move_pending", "上次换位置还没收拾完，稍后再试", true},
    {"through_link", "这个位置是指向别处的链接，varo 没有动它", false},
    {"dated_folder", "按日期归档的文件夹，只能移到某一天里", false},
    {"name_dot_end", "名字不能以「.」结尾", false},
    {"trash_failed", "没能移到回收站，请稍后再试", true},
    {"type_mismatch", "文件内容与扩展名不符", false},
    {"quote_changed", "确认之后文件又变了，没有扣点数。等文件不再变化后重试。", true},
    {"fetch_expired", "这一单已超过保留期，取不回了，这次没有再扣点数；点重试重新估算", true},
    {"kept_existing", "库里已有这一篇，没有覆盖原来那份", false},
    {"same_location", "库已经在这个文件夹里了，请选别的文件夹，库会放进它下面", false},
    {"holds_library", "库里面还有另一个库，先把它挪出去再搬", false},
    {"target_exists", "那里已经有一个同名的文件夹，换一个位置，或先把它挪走", false},
    {"verify_failed", "搬过去的文件核对没对上，检查一下那块盘再试", true},
    {"not_a_library", "选的文件夹不是 varo 的库", false},
    {"shared_folder", "这个文件夹里还有别的文档，没有动它", false},
    {"folder_exists", "已有同名文件夹，换一个名字", false},
    {"name_too_long", "名字太长，改短一些", false},
    {"name_reserved", "这个名字 Windows 不能用，换一个", false},
    {"topic_changed", "导语刚被改过，没有改名，请再试一次", true},
    {"network_drive", "这个位置在网络盘上，放不进回收站，没有删", false},
    {"url_disclaimer", "还没同意网页获取使用须知", false},
    {"target_missing", "换一个能写进的文件夹", false},
    {"picked_library", "选的是库本身，请选要把库放进去的那个文件夹", false},
    {"inside_library", "换一个不在库里的文件夹", false},
    {"doc_name_taken", "那里已有同名的文档，先给这份改个名字", false},
    {"no_such_folder", "那个文件夹已不在了", false},
    {"archive_folder", "按日期归档的文件夹不能改名或删掉", false},
    {"cannot_replace", "这一份无法原地换，两份都还在", false},
    {"egress_unknown", "仅本地处理：需去掉自填的本机引擎地址", false},
    {"split_bad_pages", "页码写得不对，或超出了这份 PDF 的页数", false},
    {"split_pdf_empty", "这份 PDF 里没有能拆出来的页", false},
    {"tidy_unfinished", "上次整理尚未完成，完成前无法导入新内容。", false},
    {"kept_your_edits", "库里那份你改过，没有覆盖", false},
    {"out_dir_missing", "去设置里换一个导出位置", false},
    {"library_changed", "搬的时候库里有改动，再试一次", true},
    {"outside_library", "这个位置不在库里，varo 没有动它", false},
    {"partly_replaced", "新稿已换上，原来那份留在『重新转换前的旧稿』里。", false},
    {"changed_on_disk", "这份刚在别处改过，这次的结果另存了一份", false},
    {"site_unreachable", "连不上这个网站，稍后重试；或在浏览器里另存为 PDF 再拖进来", true},
    {"page_unsupported", "这一类网页收不了，可在浏览器里另存为 PDF 再拖进来", false},
    {"library_switched", "账号或库已切换，切回原来的账号后再点重试", true},
    {"edited_meanwhile", "旧稿刚被改过，没有换，两份都还在", false},
    {"split_no_headings", "这份没有能用来拆的标题，可以改按分页拆", false},
    {"split_unsupported", "只拆得了 Markdown 和 PDF", false},
    {"fetch_unavailable", "暂时取不回，没有扣点数，稍后再点「取回」", true},
    {"folder_unreadable", "文件夹里有打不开的子文件夹，没有动它", false},
    {"topic_title_empty", "请填写专题名", false},
    {"legacy_kb_disabled", "这项云端功能暂时用不了，没有扣点数，等 varo 更新后再试", false},
    {"match_doc_too_long", "文档提交后改过，现在太长、对不上原来那份。把提交时那份放回原处，再点「取回」",
     true},
    {"split_wrong_option", "这种拆法用不到这份文件上，换一种拆法再试", false},
    {"split_no_bookmarks", "这份 PDF 的书签用不上，可以改按页码或每几页拆", false},
    {"already_in_library", "库里已经有这一篇了", false},
    {"library_unverified", "库位置核对不上，请稍后重试", true},
    {"current_is_library", "库还在原来的位置，要换请用「换位置…」", false},
    {"split_no_pagebreaks", "这份按分页拆不出内容，可以改按标题拆", false},
    {"topic_quote_changed", "确认之后素材或点数变了，没有扣点数。点重试重新估算", true},
    {"topic_title_complex", "导语里名字的写法较特殊，请在编辑器里改", false},
    {"split_pdf_needs_mode", "PDF 要选怎么拆：按页码、每几页一份，或按书签", false},
    {"topic_is_new_version", "这是更新时另存的新版，不能拿它更新，这次没有扣点数。先换成新版，或删掉它",
     false},
    {"out_dir_not_writable", "去设置里换一个导出位置", false},
    {"topic_title_too_long", "专题名最多 80 字", false},
    {"topic_index_unparsed", "导语开头的格式认不出，无法改名", false},
    {"local_engine_missing", "本地引擎还没装：装好青隼后点重试", true},
    {"topic_version_conflict",
     "这个专题在别处改过，这次没有更新、没有扣点数。云端那一份已另存在旁边，换成新版后再更新", false},
    {"topic_remove_unmatched", "要移出的那份对不上专题里的素材（文档改过或已不在），没有移出、没有扣点数",
     false},
    {"engine_choice_required", "这类文件设成了每次问我：点重试重新选引擎", true},
    {"changed_on_disk_unsaved", "这份刚在别处改过，你的修改留着；这次的结果没能另存", true},
    {"local_engine_unavailable", "本地引擎没能打开：打开青隼、允许本机接入后点重试", true},
    {"local_engine_unreachable", "本地引擎没连上：打开青隼后点重试", true},
};

// These rows override the general table for the same code. For example `not_found` here offers a
// bare entry, while in kReasons it says the file is gone.
struct LookupRow {
  std::string_view code;
  LookupMessage msg;
};
// The two flags after each text are `retry` and `entry_only`, in that order. `index_busy` is the
// one row that allows a retry without offering a bare entry.
constexpr LookupRow kLookups[] = {
    {"offline", {"这一条的信息没取到，可以稍后重试，或只建条目", true, true}},
    {"not_found", {"没查到这一条的信息，可以只建条目，信息以后再补", false, true}},
    {"local_only", {"只在本机处理时查不了信息，可以只建条目", false, true}},
    {"index_busy", {"库正忙，这一条没加，过一会儿再加", true, false}},
    {"unavailable", {"这一条的信息没取到，可以稍后重试，或只建条目", true, true}},
    {"rate_limited", {"这一条的信息没取到，可以稍后重试，或只建条目", true, true}},
    {"already_in_library", {"库里已经有这一条了", false, false}},
};

// Decodes UTF-8, one U+FFFD per invalid sequence.
std::u32string decode_lossy(std::string_view s) { return textkit::utf8_decode(textkit::utf8_repair(s)); }

// Inverse of decode_lossy; text that held invalid bytes comes back with U+FFFD in their place, not
// with the original bytes.
std::string encode(std::u32string_view s) { return textkit::utf8_encode(s); }

// Works on decoded code points, not bytes, so the ideographic space U+3000 counts as white space
// just like a plain blank. The zero-width space U+200B is not in the set and stays in the text.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Returns a view into the caller's characters and copies nothing. The decoded string must
// therefore be a named variable that outlives the result, as `d` is in trim_text and tail_chars.
std::u32string_view trim32(std::u32string_view s) {
  while (!s.empty() && unicode_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && unicode_space(s.back())) s.remove_suffix(1);
  return s;
}

// Text of nothing but white space comes back empty, which error_object_message relies on to treat
// a blank code or message as absent.
std::string trim_text(std::string_view s) {
  auto d = decode_lossy(s);
  return encode(trim32(d));
}

// Follows nested WithCleanup wrappers down to the error that ended the run. The reference points
// into `e` or an error it owns, so it must not outlive `e`. A wrapper without an inner error is
// returned as it is.
const RunError& innermost(const RunError& e) {
  const RunError* p = &e;
  while (p->kind == RunError::Kind::WithCleanup && p->inner) p = p->inner.get();
  return *p;
}

}  // namespace

RunError RunError::spawn(std::string program, IoError io) {
  RunError e = simple(Kind::Spawn);
  e.program = std::move(program);
  e.io = std::move(io);
  return e;
}
// The limit is kept in milliseconds; rounding to seconds is left to run_error_detail.
RunError RunError::timed_out(std::chrono::milliseconds limit) {
  RunError e = simple(Kind::Timeout);
  e.timeout = limit;
  return e;
}
RunError RunError::io_failure(IoError io) {
  RunError e = simple(Kind::Io);
  e.io = std::move(io);
  return e;
}
// An empty `code` means the child gave no exit code, and both text functions word that case
// differently from a numbered exit. `reason` is stored raw; it is looked up when a message is
// asked for, because the wording can depend on the context.
RunError RunError::exit(std::optional<int32_t> code, std::optional<std::string> reason, std::string excerpt) {
  RunError e = simple(Kind::Exit);
  e.code = code;
  e.reason = std::move(reason);
  e.stderr_excerpt = std::move(excerpt);
  return e;
}
// `io` here belongs to the clean-up, while the run's own failure, with its own `io`, lives in
// `inner`. The inner error is shared and const, so copying the outer one does not copy the chain.
RunError RunError::with_cleanup(RunError inner, IoError cleanup) {
  RunError e = simple(Kind::WithCleanup);
  e.inner = std::make_shared<const RunError>(std::move(inner));
  e.io = std::move(cleanup);
  return e;
}
RunError RunError::json(std::string text) {
  RunError e = simple(Kind::Json);
  e.text = std::move(text);
  return e;
}
RunError RunError::shape(std::string text) {
  RunError e = simple(Kind::Shape);
  e.text = std::move(text);
  return e;
}

RunError legacy_missing_error() { return RunError::shape("等确认却没给库的份数与日期"); }
RunError export_place_missing_error() { return RunError::shape("写出了却没给在哪"); }
RunError json_shape_error(JsonReadError e) {
  if (e.at)
    e.message += " at line " + std::to_string(e.at->first) + " column " + std::to_string(e.at->second);
  return RunError::shape(std::move(e.message));
}

JsonReadError json_read_error(std::string_view what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: …"
  if (!what.empty() && what[0] == '[')
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  // Filled before the place is looked for, so that every early return below hands back a complete
  // message.
  JsonReadError out{std::string(what), std::nullopt};
  // Reads decimal digits from `i` and leaves `i` on the first character not taken; false when
  // there was no digit. It stops after 18 digits, which keeps `n` well inside 64 bits. A longer
  // number leaves digits behind, and the separator check that follows then fails.
  auto number = [&](size_t& i, uint64_t& n) {
    size_t start = i;
    n = 0;
    while (i < what.size() && what[i] >= '0' && what[i] <= '9' && i - start < 18)
      n = n * 10 + (what[i++] - '0');
    return i > start;
  };
  constexpr std::string_view kLine = "at line ", kColumn = ", column ";
  auto at = what.find(kLine);
  if (at == std::string_view::npos) return out;
  size_t i = at + kLine.size();
  uint64_t line = 0, column = 0;
  // `i` is at most what.size() here, so substr cannot throw; at the end of the text it yields an
  // empty view and the comparison fails.
  if (!number(i, line) || what.substr(i, kColumn.size()) != kColumn) return out;
  i += kColumn.size();
  if (!number(i, column) || what.substr(i, 2) != ": ") return out;
  std::string head(what.substr(0, at));
  while (!head.empty() && head.back() == ' ') head.pop_back();
  std::string tail(what.substr(i + 2));
  // The words after the place say what went wrong. The words before it, such as "parse error", are
  // used when nothing follows the colon.
  out.message = tail.empty() ? head : tail;
  out.at = std::make_pair(line, column);
  return out;
}

std::optional<ReasonMessage> cli_error_message(std::optional<std::string_view> code, uint8_t context) {
  // The bounds are the lengths of the shortest and longest codes in kReasons: `auth` has 4
  // characters, `local_engine_unavailable` has 24. A new row with a code outside this range would
  // not be found until the bounds are widened.
  if (!code || code->size() < 4 || code->size() > 24) return std::nullopt;
  // Answered before the table is scanned, since its text depends on the caller. Contexts 0 and 1
  // are told they can switch to a local engine, the rest that the step needs the cloud.
  if (*code == "local_only") {
    if (context <= 1) return ReasonMessage{"仅本地处理：可在设置中改用本地引擎，或关闭此项", false};
    return ReasonMessage{"仅本地处理：此项需云端，可在设置中关闭", false};
  }
  // A linear scan, so the order of the rows does not affect the result as long as no code appears
  // twice.
  for (const auto& r : kReasons)
    if (r.code.size() == code->size() && r.code == *code) return ReasonMessage{r.text, r.retry};
  return std::nullopt;
}

std::optional<LookupMessage> lookup_error_message(std::optional<std::string_view> code) {
  if (!code) return std::nullopt;
  for (const auto& r : kLookups)
    if (r.code == *code) return r.msg;
  // `local_only` has its own look-up row, so the context passed here does not change any answer.
  // An entry found through this fallback does not offer the bare entry.
  if (auto m = cli_error_message(code, 3)) return LookupMessage{m->text, m->retry, false};
  return std::nullopt;
}

// With code 5 the advice stands between the code and the system's words. An empty `system_text`
// leaves the sentence ending in a colon.
std::string job_object_error_text(uint32_t code, const std::string& system_text) {
  std::string t = "无法管理此步骤的子进程（错误码 " + std::to_string(code) + "）";
  if (code == 5) t += "：当前运行环境不允许嵌套管理";
  return t + "：" + system_text;
}

// EPERM and EACCES both become code 5, which is what run_error_message and job_object_error_text
// test for. The system text is still taken from the original `err`. A negative number is printed
// as 0, while the returned `code` keeps it.
IoError group_place_error(int err) {
  // The access-denied code the messages key on, whatever the system numbers it.
  const int code = err == EPERM || err == EACCES ? 5 : err;
  return IoError{job_object_error_text(static_cast<uint32_t>(code < 0 ? 0 : code), platform::errno_text(err)),
                 code, true};
}

// Gives the short sentence for the user. Technical data such as the program path, the stderr
// excerpt or the JSON text is left out; run_error_detail carries some of it. `context` matters for
// an Exit with a reason, also when that Exit is wrapped.
std::string run_error_message(const RunError& e, uint8_t context) {
  using K = RunError::Kind;
  // There is no default label, so a compiler that checks enum switches can point out a kind added
  // later without a message.
  switch (e.kind) {
    case K::Missing:
      return "varo 安装不完整，请重新安装";
    case K::ShuttingDown:
      return "正在退出";
    case K::Spawn:
      // Both conditions are needed: code 5 without the flag is an ordinary start failure and gets
      // the general advice.
      if (e.io.job_assign && e.io.code == 5)
        return "当前运行环境不允许 varo 管理子进程。请从开始菜单或桌面图标打开 varo";
      return "无法启动此步骤，请重新打开 varo 后重试";
    case K::Timeout:
      return "等待超时，已停止，请重试";
    case K::Cancelled:
    case K::NotStarted:
      return "已取消";
    case K::TooLarge:
      return "结果过大，未能读完";
    case K::Io:
      return "操作意外中断，请重试";
    case K::Exit:
      if (e.reason)
        if (auto m = cli_error_message(*e.reason, context)) return m->text;
      // Reached without a reason, and also with one the table does not know, so an unfamiliar code
      // still yields a readable sentence.
      return e.code ? "操作未完成，请重试" : "操作意外中断，请重试";
    case K::WithCleanup:
      // The user is told why the run ended, and the failed clean-up is left to the detail text.
      // Recursion handles wrappers inside wrappers.
      return e.inner ? run_error_message(*e.inner, context) : "操作意外中断，请重试";
    case K::Json:
    case K::Shape:
      return "可能版本不匹配，请将 varo 更新到最新版";
  }
  // All enumerators return inside the switch, so this serves a value outside the enum.
  return "操作意外中断，请重试";
}

// A reason survives any number of WithCleanup layers. Failures other than Exit have no code.
std::optional<std::string> run_error_code(const RunError& e) {
  const RunError& in = innermost(e);
  if (in.kind == RunError::Kind::Exit) return in.reason;
  return std::nullopt;
}

std::string run_error_detail(const RunError& e) {
  using K = RunError::Kind;
  switch (e.kind) {
    case K::Missing:
      return "安装包里缺少 varo 命令行，请重新安装";
    case K::ShuttingDown:
      return "应用正在退出，没有再启动命令行";
    case K::Spawn:
      return "无法启动 " + e.program + "：" + e.io.text;
    case K::Timeout: {
      // Rounds up to whole seconds: 2500 ms gives (2500 + 999) / 1000 = 3, and a 1 ms limit reads
      // as 1 second, not 0.
      auto secs = (e.timeout.count() + 999) / 1000;
      return std::to_string(secs) + " 秒内没有返回，已停止";
    }
    case K::Cancelled:
      return "已取消";
    case K::NotStarted:
      return "还没启动就停下了";
    case K::TooLarge:
      // The size is fixed in the text and equals OutputMode's default limit of 16u << 20 bytes;
      // the error itself does not carry the limit in force.
      return "返回内容超过 16 MB，已放弃";
    case K::Io:
      return "与命令行通信出错：" + e.io.text;
    case K::Exit: {
      // Builds for example "退出码 2（not_found）：boom". The reason is shown as the raw code here, not
      // as its sentence from the table.
      std::string s = e.code ? "退出码 " + std::to_string(*e.code) : std::string("被系统终止");
      if (e.reason) s += "（" + *e.reason + "）";
      return s + "：" + e.stderr_excerpt;
    }
    case K::WithCleanup:
      // The inner detail comes first, then this layer's clean-up error, so nested wrappers add
      // their clean-up texts from the inside out.
      return (e.inner ? run_error_detail(*e.inner) : std::string()) + "；另外，没能结束它留下的进程：" +
             e.io.text;
    case K::Json:
    case K::Shape:
      return "可能版本不匹配，请将 varo 更新到最新版";
  }
  return {};
}

std::string tail_chars(std::string_view bytes) {
  auto d = decode_lossy(bytes);
  std::u32string_view t = trim32(d);
  // Counts code points after trimming, so surrounding white space takes none of the 400 places and
  // a multi-byte character is not cut in half. The cut keeps the end of the text.
  if (t.size() > 400) t.remove_prefix(t.size() - 400);
  return encode(t);
}

// Tries the child's error object first. Absent or malformed JSON, a value that is not an object,
// or a missing, non-string or blank `code` all lead on to the RunError below.
std::string error_object_message(const RunFailure& f, const ErrorObjectOptions& o) {
  if (f.error_object) {
    // The `false` turns exceptions off: bad JSON gives a discarded value, for which is_object() is
    // false.
    auto obj = nlohmann::json::parse(*f.error_object, nullptr, false);
    if (obj.is_object()) {
      auto c = obj.find("code");
      if (c != obj.end() && c->is_string()) {
        std::string code = trim_text(c->get<std::string>());
        if (!code.empty()) {
          std::optional<std::string> message;
          auto m = obj.find("message");
          if (m != obj.end() && m->is_string()) {
            std::string t = trim_text(m->get<std::string>());
            if (!t.empty()) message = t;
          }
          // This code is settled before `code_text` is asked, and its message is shown without the
          // prefix.
          if (code == "io_failed") return message.value_or(o.fallback);
          // The order is the caller's sentence for the code, then the prefixed message, then the
          // fallback. An empty `code_text` has to be skipped, because calling an empty
          // std::function throws.
          if (o.code_text)
            if (auto t = o.code_text(code)) return *t;
          if (message) return o.prefix + *message;
          return o.fallback;
        }
      }
    }
  }
  const RunError& in = innermost(f.error);
  // A numbered exit without a reason says nothing specific, so the caller's fallback replaces the
  // general sentence. An exit without a code keeps its "interrupted" wording.
  if (in.kind == RunError::Kind::Exit && in.code && !in.reason) return o.fallback;
  return run_error_message(f.error, o.context);
}

}  // namespace varo_desktop::cli
