/*
 * Turns a list of web addresses into one Markdown file each in an output folder, and lets a
 * stopped run carry on through an append-only ledger of JSON lines. `from_list_run` plans the file
 * names, locks the folder, loads the ledger and sorts the addresses into resumed, without text and
 * still to do. Workers then run `item_run` on the last group and share one `LedgerWriter`;
 * addresses without text may get a second pass through the local recognition engine. Resuming
 * compares planned names and the params string with recorded ones, so both must stay stable
 * between runs.
 */
#include "cli/convert/from_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli/convert/builtin_tasks.h"
#include "cli/convert/conversion_task.h"
#include "cli/convert/naming.h"
#include "cli/convert/needs_recognition.h"
#include "cli/convert/paint.h"
#include "cli/convert/products.h"
#include "cli/convert/recognition_task.h"
#include "cli/convert/retry.h"
#include "cli/convert/runner.h"
#include "cli/convert/web_page.h"
#include "cli/records/result_record.h"
#include "cli/records/run_events.h"
#include "core/error/error.h"
#include "core/items/item_record.h"
#include "core/library/files.h"
#include "core/library/text.h"
#include "core/tasks/batch_ledger.h"
#include "core/text/redact.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo::cli::convert {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// `isspace` is defined only for unsigned char values and EOF, hence the casts: bytes of UTF-8 text
// can be negative as plain `char`. Text that is all white space gives an empty string.
std::string trim_ws(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The lines of a text split at "\n", each without a trailing "\r" and the
// white space at both ends.
std::vector<std::string> clean_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  // With `<=`, a text that ends in a newline yields one last empty line: "a\r\nb\n" gives "a", "b"
  // and "". Both callers skip empty lines.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(trim_ws(line));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

// Brings different spellings of a path to one form for comparison, such as `out/../out/a.md` and
// `out/a.md`. `weakly_canonical` accepts a path whose end does not exist yet, as with products
// still to be written. If it fails, the dots are resolved in the text alone, without following
// links.
fs::path path_resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::absolute(p).lexically_normal() : r;
}

std::optional<uint64_t> file_size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

// Passes when the recorded product is still there as written.
bool product_intact(const fs::path& recorded, const fs::path& planned, std::optional<uint64_t> size) {
  if (path_resolved(recorded) != path_resolved(planned)) return false;
  auto z = file_size_of(planned);
  // An empty file never counts as intact. A record without a size accepts any other length; with
  // one, 1200 recorded and 1199 found is not intact.
  return z && *z != 0 && (!size || *size == *z);
}

// The raw last path segment of an address (no query or fragment).
std::string last_segment(const std::string& url) {
  std::string s = url.substr(0, url.find_first_of("?#"));
  auto scheme = s.find("://");
  if (scheme != std::string::npos) {
    auto slash = s.find('/', scheme + 3);
    if (slash == std::string::npos) return {};
    s = s.substr(slash);
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  auto last = s.rfind('/');
  return last == std::string::npos ? s : s.substr(last + 1);
}

// Names earlier releases gave an address's product, without extension.
std::vector<std::string> earlier_names(const std::string& url) {
  std::vector<std::string> names;
  // Two bases are expanded: the name `url_base_name` gives and, when it differs, the raw last
  // segment. `fromlist_verdict` matches recorded file names against the result, so a name dropped
  // here means its product is no longer recognised.
  std::vector<std::string> bases{url_base_name(url, "output")};
  const std::string raw = last_segment(url);
  if (!raw.empty() && raw != bases.front()) bases.push_back(raw);
  for (const auto& m : bases)
    for (auto& n : library::title_file_names(m)) names.push_back(std::move(n));
  return names;
}

// The ledger: one writer shared by every address task; a failed write is
// told once and never changes a result.
class LedgerWriter {
 public:
  LedgerWriter(fs::path path, RunEvents& ev) : path_(std::move(path)), ev_(ev) {}
  void write(const json& record) {
    // The lock covers the whole append, so rows of parallel workers cannot mix within a line. Each
    // row is flushed before the stream is tested, because a buffered write may show its error only
    // then.
    std::lock_guard lk(mu_);
    std::ofstream f(path_, std::ios::app | std::ios::binary);
    f << record.dump() << "\n";
    f.flush();
    if (!f) warn_once_locked("写不进 " + path_.string());
  }
  void warn_once(const std::string& error) {
    std::lock_guard lk(mu_);
    warn_once_locked(error);
  }

 private:
  // Call with `mu_` held, as it guards `warned_`. `std::mutex` is not recursive, so `write` has to
  // use this form and not `warn_once`.
  void warn_once_locked(const std::string& error) {
    if (warned_) return;
    warned_ = true;
    ev_.err_line("\033[33m⚠\033[0m 断点续传账本写入失败（" + error +
                 "）：本轮产物照常落盘，但下次重跑会重新抓取这些链接。");
  }
  fs::path path_;
  RunEvents& ev_;
  std::mutex mu_;
  bool warned_ = false;
};

// The settings shared by the addresses of one run; workers only read them.
struct ItemContext {
  std::string params;
  std::optional<std::string> pages;
  bool json = false;
};

// `output` goes with `Done`, `reason` with `NoOutput` and `error` with `Failed`. `item_run`
// signals failure by throwing; its caller then fills in `Failed` together with the error, which
// the progress line relies on.
struct ItemResult {
  enum Kind { Done, NoOutput, Failed } kind = Failed;
  fs::path output;
  std::string reason;
  std::optional<Error> error;
};

// Records the size as read back from disk, for `product_intact` to compare on the next run. If it
// cannot be read, the product stays but no row is written, so there is nothing new to resume from.
void write_done(LedgerWriter& ledger, const std::string& url, const std::string& params,
                const fs::path& output) {
  auto size = file_size_of(output);
  if (!size) {
    ledger.warn_once("读不到 " + output.string() + " 的大小");
    return;
  }
  ledger.write(json{{"output", output.string()},
                    {"output_size", *size},
                    {"params", params},
                    {"status", "done"},
                    {"url", url}});
}

// Recognition is off here, so plain fetching stays with text extraction; the recognition pass in
// `from_list_run` switches it on in its own context.
ConvertContext base_context(const fs::path& input, const std::string& label, const ItemContext& item) {
  ConvertContext ctx;
  ctx.input = input;
  ctx.label = label;
  ctx.display_name = label;
  ctx.pages = item.pages;
  ctx.ocr_allowed = false;
  ctx.images_exported = false;  // one folder of many documents: text only
  return ctx;
}

// Tries the address as a PDF first and treats it as a web page when that fetch returns nothing.
// Errors leave as exceptions, for `run_attempts` around it to deal with, while a PDF without
// usable text is an ordinary `NoOutput` result.
ItemResult item_run(RunEvents& ev, const std::string& url, const fs::path& output, const ItemContext& item,
                    LedgerWriter& ledger) {
  ItemResult r;
  ConvertedDocument doc;
  if (auto pdf = remote_document_fetch(url)) {
    ConvertContext ctx = base_context(pdf->path, url, item);
    ctx.size = file_size_of(pdf->path);
    doc = registered_task_run("convert.pdf-local", ctx);
    // Garbled text is tested first, so it is the reason given when both flags are set.
    const char* reason = doc.outcome.garbled_text ? "garbled_text"
                         : doc.outcome.empty_text ? "empty_text"
                                                  : nullptr;
    if (reason) {
      // Unlike a `done` row, this one carries the program version: `fromlist_ledger_load` ignores
      // the judgement under another version, so the address is tried again after an upgrade.
      ledger.write(json{{"cli", VARO_VERSION},
                        {"params", item.params},
                        {"reason", reason},
                        {"status", "no_output"},
                        {"url", url}});
      r.kind = ItemResult::NoOutput;
      r.reason = reason;
      return r;
    }
  } else {
    doc = web_page_convert(base_context(fs::path(url), url, item));
  }
  try {
    platform::write_replace(output, doc.markdown);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap("写不进 " + output.string());
  }
  // The row follows the product. If the run stops between the two, the address is merely converted
  // again; the other order could record a file that was never written.
  write_done(ledger, url, item.params, output);
  if (item.json) emit_convert_result(ev, url, output, doc.outcome, false, {});
  r.kind = ItemResult::Done;
  r.output = output;
  return r;
}

}  // namespace

FromListAddresses from_list_read(std::string_view text) {
  FromListAddresses out;
  std::set<std::string> seen;
  for (auto& line : clean_lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("http://", 0) != 0 && line.rfind("https://", 0) != 0) {
      ++out.not_address;
      continue;
    }
    if (seen.insert(line).second) out.addresses.push_back(line);
  }
  return out;
}

// The value becomes part of file names that later runs look for, so a changed hash would cut
// existing suffixed products off from their addresses.
uint64_t fnv1a64(std::string_view data) { return fnv1a_update(0xcbf29ce484222325ull, data); }

// A ledger row counts only if its params equal this string exactly. Any change to the format
// therefore sets aside the rows written before it.
std::string from_list_params(const std::optional<std::string>& pages, bool quality) {
  return fmt::format("local|pages={}|q={}", items::debug_optional_text(pages), quality ? "true" : "false");
}

// Returns one path per address in the same order, and `from_list_run` indexes both lists together.
// Every address with a shared stem gets the hash suffix, the first one included, so names do not
// depend on list order: two addresses with stem `a` become `a-` plus 16 hex digits each, while a
// lone one is `a.md`.
std::vector<fs::path> from_list_outputs(const std::vector<std::string>& addresses, const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> stems;  // stem, extension
  std::map<std::string, size_t> count;
  for (const auto& url : addresses) {
    const std::string name = url_base_name(url, "output") + ".md";
    auto dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "md" : name.substr(dot + 1);
    stem = library::is_valid_utf8(stem) ? library::export_file_name(stem, "", "") : "output";
    if (stem.empty()) stem = "output";
    ++count[stem];
    stems.emplace_back(stem, ext);
  }
  std::vector<fs::path> out;
  // Needs a second loop, because which stems are shared is known only once all are counted.
  for (size_t i = 0; i < addresses.size(); ++i) {
    const auto& [stem, ext] = stems[i];
    out.push_back(folder / (count[stem] > 1 ? fmt::format("{}-{:016x}.{}", stem, fnv1a64(addresses[i]), ext)
                                            : fmt::format("{}.{}", stem, ext)));
  }
  return out;
}

FromListTables fromlist_ledger_load(std::string_view text, const std::string& params,
                                    const std::string& version) {
  FromListTables t;
  std::vector<json> records;
  for (const auto& line : clean_lines(text)) {
    if (line.empty()) continue;
    // With exceptions turned off, a broken line, such as one cut short, parses to a discarded
    // value. That is not an object, so the line is skipped and the rest still loads.
    json j = json::parse(line, nullptr, false);
    if (j.is_object()) records.push_back(std::move(j));
  }
  auto str = [](const json& j, const char* k) -> const std::string* {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  for (const auto& j : records) {
    const std::string* status = str(j, "status");
    const std::string* p = str(j, "params");
    if (!status || *status != "done" || !p || *p != params) continue;
    const std::string* url = str(j, "url");
    const std::string* output = str(j, "output");
    if (!url || !output) continue;
    std::optional<uint64_t> size;
    if (auto it = j.find("output_size"); it != j.end() && it->is_number_unsigned())
      size = it->get<uint64_t>();
    // Later rows replace earlier ones, so the newest product of an address counts. A missing or
    // negative size stays empty.
    t.done[*url] = {*output, size};
  }
  for (const auto& j : records) {
    const std::string* status = str(j, "status");
    const std::string* p = str(j, "params");
    const std::string* cli = str(j, "cli");
    if (!status || *status != "no_output" || !p || *p != params || !cli || *cli != version) continue;
    const std::string* url = str(j, "url");
    if (!url) continue;
    const std::string* reason = str(j, "reason");
    t.no_output[*url] = reason ? *reason : "no_output";
  }
  return t;
}

// The `done` table is asked first, so an address recognised after a `no_output` row is resumed. A
// `done` row whose product is gone or changed decides nothing, and a `no_output` row may still
// apply. The default verdict leaves the address to be fetched.
FromListVerdict fromlist_verdict(const std::string& url, const fs::path& planned,
                                 const FromListTables& tables, const std::set<fs::path>& planned_set) {
  FromListVerdict v;
  if (auto it = tables.done.find(url); it != tables.done.end()) {
    const fs::path recorded(it->second.first);
    const auto size = it->second.second;
    if (product_intact(recorded, planned, size)) {
      v.kind = FromListVerdict::Resumed;
      v.output = planned;
      return v;
    }
    // A product named by an earlier release stays where it is.
    if (recorded.parent_path() == planned.parent_path() && !planned_set.count(path_resolved(recorded))) {
      // Reached only if no address of this run plans to write the recorded file, which would
      // otherwise be listed as kept and then overwritten. The guard matters because `substr(1)` on
      // an empty extension throws.
      const std::string ext = planned.extension().string().substr(planned.extension().empty() ? 0 : 1);
      const std::string file = recorded.filename().string();
      const std::string suffix = fmt::format("-{:016x}", fnv1a64(url));
      for (const auto& c : earlier_names(url)) {
        // The recorded name must be one this very address could have been given, with or without
        // its hash. Passing `recorded` twice makes the path test trivial and leaves the size test.
        if ((file == c + "." + ext || file == c + suffix + "." + ext) &&
            product_intact(recorded, recorded, size)) {
          v.kind = FromListVerdict::Resumed;
          v.output = recorded;
          return v;
        }
      }
    }
  }
  if (auto it = tables.no_output.find(url); it != tables.no_output.end()) {
    v.kind = FromListVerdict::NoOutput;
    v.reason = it->second;
    return v;
  }
  return v;
}

std::string no_output_judgement(const std::string& reason) {
  if (reason == "garbled_text") return "提取到的是乱码（PDF 字体编码已损坏）";
  if (reason == "empty_text") return "无可提取文本（疑似扫描件）";
  // Also covers rows without a reason, which the loader stores as `no_output`.
  return "提取不出可用文本";
}

std::string from_list_no_output_report(const std::vector<std::pair<std::string, std::string>>& entries) {
  if (entries.empty()) return {};
  std::string out =
      fmt::format("\n\033[33m⚠\033[0m 以下 {} 个 URL 提取不出可用文本，未写产物：\n", entries.size());
  // Lists at most 20 entries; with 25, the closing line speaks of the other 5.
  for (size_t i = 0; i < entries.size() && i < 20; ++i)
    out += fmt::format("  · {} — {}\n", entries[i].first, no_output_judgement(entries[i].second));
  if (entries.size() > 20)
    out += fmt::format("  …… 其余 {} 条见账本 {}（`status` 为 `no_output` 的行）\n", entries.size() - 20,
                       kFromListLedger);
  out += "  可另用 `varo <URL> --ocr=force` 单独识别（云端花点数，本地引擎（kestrel）零计费）\n";
  out += "  这些判定绑定当前版本：升级 varo 后会自动重试一轮；要立刻重试可删掉账本里对应的行\n";
  return out;
}

int from_list_run(Cli& cli, const DispatchEnv& env) {
  // The command must be a batch with a list path set, since both are dereferenced.
  const Batch& b = *cli.command->batch;
  RunEvents ev(*env.out, *env.err, cli.json, cli.progress == ProgressMode::Ndjson);
  const bool colors = stderr_colors(env);

  // A. Checks and the list.
  if (cli.ocr == OcrMode::Smart || cli.ocr == OcrMode::Force)
    throw Error(
        "`--from-list` 暂只支持本地免费提取；`--ocr` 大规模抓取涉及大额计费，请分批用 `varo batch <URL...> "
        "--ocr` "
        "或去掉 `--ocr`");
  if (!cli.output) throw Error("`--from-list` 需要 `-o <目录>`（用于产物落盘与断点续传账本）");
  web_notice_run(cli.yes);
  const fs::path list_path(*b.from_list);
  std::string text;
  try {
    text = platform::read_file(list_path);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap("读取清单失败: " + list_path.string());
  }
  const FromListAddresses list = from_list_read(text);
  if (list.not_address > 0)
    ev.err_line(fmt::format("⚠️  清单中 {} 行非 http(s):// URL，已跳过", list.not_address));
  if (list.addresses.empty()) throw Error("清单无有效 URL（需每行一个 http(s):// 链接）");

  // B. Names.
  const fs::path folder(*cli.output);
  const std::vector<fs::path> planned = from_list_outputs(list.addresses, folder);

  // C. Set-up: the folder, its batch lock, the ledger and every verdict.
  const std::string params = from_list_params(cli.pages, false);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error(ec.message()).wrap("创建批量输出目录失败: " + folder.string());
  std::optional<platform::FileLock> lock;
  try {
    // No value means the lock is held elsewhere, an exception that it could not be tried; both end
    // as `DirBusy`. `lock` lives until the function returns, so it covers the ledger reading, the
    // fetching and the recognition pass.
    lock = platform::FileLock::try_acquire(folder / kBatchLockName);
  } catch (const std::system_error& e) {
    throw Error::of(DirBusy{folder, e.code().message()});
  }
  if (!lock) throw Error::of(DirBusy{folder, ""});
  const fs::path ledger_path = folder / kFromListLedger;
  {
    // Opening for append creates a missing ledger, so the read below works on a first run, and
    // leaves existing rows alone. A folder that cannot take the ledger stops the run before
    // anything is downloaded.
    std::ofstream touch(ledger_path, std::ios::app | std::ios::binary);
    if (!touch) throw Error("打开批量进度账本失败: " + ledger_path.string());
  }
  std::string ledger_text;
  try {
    ledger_text = platform::read_file(ledger_path);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap("读取续传账本失败: " + ledger_path.string());
  }
  const FromListTables tables = fromlist_ledger_load(ledger_text, params, VARO_VERSION);
  std::set<fs::path> planned_set;
  for (const auto& p : planned) planned_set.insert(path_resolved(p));

  std::vector<std::pair<std::string, fs::path>> resumed;
  std::vector<std::pair<std::string, std::string>> no_output;  // url, reason
  // Runs parallel to `no_output`, so both must grow and be replaced together. True marks a
  // judgement read from the ledger, false one made in this run.
  std::vector<bool> no_output_from_ledger;
  std::vector<size_t> todo;
  for (size_t i = 0; i < list.addresses.size(); ++i) {
    const auto v = fromlist_verdict(list.addresses[i], planned[i], tables, planned_set);
    if (v.kind == FromListVerdict::Resumed) {
      resumed.emplace_back(list.addresses[i], v.output);
      if (cli.json) emit_resumed_result(ev, list.addresses[i], v.output.string());
    } else if (v.kind == FromListVerdict::NoOutput) {
      no_output.emplace_back(list.addresses[i], v.reason);
      no_output_from_ledger.push_back(true);
    } else {
      todo.push_back(i);
    }
  }

  // D. Fetching and converting.
  register_builtin_tasks();
  LedgerWriter ledger(ledger_path, ev);
  const ItemContext item{params, cli.pages, cli.json};
  std::vector<fs::path> finished;
  uint64_t failures = 0;
  std::optional<Error> first_failure;
  const bool fetched = !todo.empty();
  if (fetched) {
    ev.err_line(fmt::format("🌐 从清单抓取转换 {} 个 URL（跳过 {} 已完成）", todo.size(), resumed.size()));
    const uint64_t workers = lane_workers(cli.workers, todo.size(), LaneKind::Local, cpu_count());
    ProgressCounter counter;
    counter.total = todo.size();
    std::mutex mu;
    // One slot per task, in list order. `finished` and `first_failure` therefore follow the list
    // and not the order in which workers end.
    std::vector<ItemResult> results(todo.size());
    std::vector<std::function<void()>> tasks;
    for (size_t t = 0; t < todo.size(); ++t) {
      // `t` is captured by value because the loop changes it. The rest is by reference, so the
      // tasks must have ended before these locals go, and before `results` is read after
      // `lane_run`.
      tasks.push_back([&, t] {
        const size_t i = todo[t];
        const std::string& url = list.addresses[i];
        ItemResult r;
        try {
          RetrySettings s;
          s.kind = LaneKind::Web;
          s.retry_count = cli.retry;
          s.label = url;
          run_attempts([&](uint32_t) { r = item_run(ev, url, planned[i], item, ledger); }, s, env.clock);
        } catch (const Error& e) {
          r.kind = ItemResult::Failed;
          r.error = e;
        }
        std::lock_guard lk(mu);
        if (r.kind == ItemResult::Done)
          batch_print_ok(ev, counter, url);
        else if (r.kind == ItemResult::NoOutput)
          batch_print_failed(ev, counter, url, no_output_judgement(r.reason));
        else
          batch_print_failed(ev, counter, url, r.error->message());
        results[t] = std::move(r);
      });
    }
    lane_run(tasks, workers);
    for (size_t t = 0; t < todo.size(); ++t) {
      auto& r = results[t];
      if (r.kind == ItemResult::Done) {
        finished.push_back(r.output);
      } else if (r.kind == ItemResult::NoOutput) {
        no_output.emplace_back(list.addresses[todo[t]], r.reason);
        no_output_from_ledger.push_back(false);
      } else {
        ++failures;
        if (!first_failure) first_failure = r.error;
      }
    }
  }

  // E. Recognition pass over the addresses without text: the local engine only.
  std::vector<fs::path> recognised;
  if (cli.ocr == OcrMode::Default && !no_output.empty()) {
    const std::string warn = paint("33", "⚠", colors);
    try {
      // The first address without text stands in for all of them in this check.
      const bool local = local_ocr_available(fs::path(no_output.front().first), cli)();
      if (!local) {
        ev.err_line(fmt::format(
            "\n{} {} 个 URL 提取不出可用文本。识别它们需要走云端、按量计费，因此不会自动进行 ——\n"
            "   大规模清单不支持付费识别，可另用 `varo <URL> --ocr=force` 单独识别；\n"
            "   或接上本地引擎（kestrel）后重跑本命令，本地识别零计费（见 `varo engine status`）。",
            warn, no_output.size()));
      } else {
        ev.err_line(fmt::format(
            "\n↗️  {} 个 URL 提取不出可用文本，用本地引擎识别（零计费）…",
            no_output.size()));
        // `no_output` holds addresses, not list positions, and mixes ledger rows with new results.
        // Looking up by address works because `from_list_read` left no repeats.
        std::map<std::string, fs::path> planned_of;
        for (size_t i = 0; i < list.addresses.size(); ++i) planned_of[list.addresses[i]] = planned[i];
        std::vector<std::pair<std::string, std::string>> left;
        std::vector<bool> left_flags;
        for (size_t k = 0; k < no_output.size(); ++k) {
          const auto& [url, reason] = no_output[k];
          try {
            // Downloads again: `ItemResult` does not carry the earlier file, and an address judged
            // from the ledger was not downloaded in this run.
            auto pdf = remote_document_fetch(url);
            if (!pdf) throw Error("重新下载没拿到 PDF");
            ConvertContext ctx = base_context(pdf->path, url, item);
            ctx.engine_choice = "local";
            ctx.ocr_allowed = true;
            const ConvertedDocument doc = pdf_recognition_convert(ctx);
            const fs::path out = planned_of[url];
            platform::write_replace(out, doc.markdown);
            ev.err_line("  ✓ " + url);
            // On the next run this `done` row outranks the `no_output` rows of the same address.
            write_done(ledger, url, params, out);
            if (cli.json) emit_convert_result(ev, url, out, doc.outcome, true, {});
            recognised.push_back(out);
          } catch (const std::exception& e) {
            ev.err_line("  ✗ " + url + " — 识别失败：" + redact_text(e.what()));
            // Keeps the first reason, so a failed recognition still counts as no output and not as
            // a failure, and the loop goes on to the next address.
            left.emplace_back(url, reason);
            left_flags.push_back(no_output_from_ledger[k]);
          }
        }
        // Replaced only after the loop, which holds references into `no_output`. If the engine
        // check throws, the full lists are still there for the report.
        no_output = std::move(left);
        no_output_from_ledger = std::move(left_flags);
      }
    } catch (const Error& e) {
      ev.err_line(fmt::format("\n{} {} 个 URL 需要识别，但引擎判定失败：{}", warn, no_output.size(),
                              redact_text(e.alternate())));
    }
  }
  // Waits for the recognition pass, so an address recognised there does not also get a no-output
  // line.
  if (cli.json)
    for (size_t k = 0; k < no_output.size(); ++k)
      emit_no_output_result(ev, no_output[k].first, no_output[k].second, no_output_from_ledger[k]);

  std::vector<fs::path> outputs = recognised;
  for (const auto& r : resumed) outputs.push_back(r.second);
  outputs.insert(outputs.end(), finished.begin(), finished.end());
  const uint64_t n = outputs.size();
  RunTotals t;
  // With 2 recognised, 3 resumed and 5 finished, `n` is 10 and `ok` is 7. The comparison keeps the
  // unsigned subtraction from wrapping.
  t.ok = n > resumed.size() ? n - resumed.size() : 0;
  t.no_output = no_output.size();
  t.failed = fetched ? failures : 0;
  t.resumed = resumed.size();
  ev.totals_add(t);
  if (!fetched && recognised.empty() && n != 0 && no_output.empty())
    ev.err_line(fmt::format("✅ 全部 {} 个 URL 已处理完（续传跳过），无新任务", list.addresses.size()));
  if (auto report = from_list_no_output_report(no_output); !report.empty()) *env.err << report;

  // One product is enough for exit code 0, even if other addresses failed, unless the check on
  // disk returns an error.
  if (n > 0) {
    if (!fetched && n == 1)
      *env.err << "  产物在 " << outputs.front().string() << "\n";
    else
      landed_products_summary(*env.err, outputs, colors);
    if (auto missing = products_on_disk_check(*env.err, outputs, colors)) throw *missing;
    return 0;
  }
  // Reached without a single product; the error thrown is that of the earliest failed address in
  // the list.
  if (fetched && first_failure) throw *first_failure;
  if (t.failed == 0 && (t.resumed > 0 || t.no_output > 0)) return 0;
  if (!fetched)
    throw Error(fmt::format(
        "清单里 {} 个 URL 一个可用产物都没有（全部提取不出文本）—— 多为扫描件或字体编码损坏的 PDF，\n"
        "   可另用 `varo <URL> --ocr=force` 单独识别",
        list.addresses.size()));
  throw Error(fmt::format(
      "清单里 {} 个 URL 一个可用产物都没有（{} 提取不出文本）—— 多为扫描件或字体编码损坏的 PDF，\n"
      "   可另用 `varo <URL> --ocr=force` 单独识别",
      list.addresses.size(), no_output.size()));
}

}  // namespace varo::cli::convert
