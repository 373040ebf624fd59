/*
 * Takes a folder from parsed options to a finished batch: kinds are filtered, the scan yields a
 * file list, and worker threads claim files by index, run a child process for each and record the
 * outcome. Two locks split the shared state: one guards the bytes in flight, the other the
 * counters, the report rows and both output streams. Totals and report are built after the threads
 * are joined, so they read that state without a lock. Failed files surface as an exception at the
 * very end, once the summary and the report are out.
 */
#include "cli/tools/tool_batch.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/error/error.h"
#include "core/export/cli_text.h"
#include "core/fs/folder_scan.h"
#include "libs/platform/folders.h"
#include "libs/platform/run.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
namespace ex = varo::exporting;
using json = nlohmann::json;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kToolBatchMiB = 1024ull * 1024;

struct Row {
  std::string path, status, category, detail;
  std::uint64_t orig = 0, now = 0;
};

// Reads a byte count from a child's JSON without throwing on odd input: a missing key or a
// non-number gives 0, -5 gives 0, and 12.7 is cut to 12.
std::uint64_t tool_batch_number_of(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_number()) return 0;
  if (j[key].is_number_unsigned()) return j[key].get<std::uint64_t>();
  if (j[key].is_number_integer())
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, j[key].get<std::int64_t>()));
  return static_cast<std::uint64_t>(std::max(0.0, j[key].get<double>()));
}

// Returns the first line that holds more than blanks, untrimmed: "\n  \nbad\n" gives "bad". Text
// with no such line gives an empty string.
std::string first_line(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (line.find_first_not_of(" \t\r") != std::string::npos) return line;
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return "";
}

// Without a terminal or an input stream nobody can answer, so the run goes ahead as if --yes had
// been given.
bool confirm(bool yes, const DispatchEnv& env) {
  if (yes || !env.stdin_terminal || !env.in) return true;
  *env.err << "继续？[y/N] " << std::flush;
  std::string line;
  std::getline(*env.in, line);
  if (ex::answer_is_yes(line)) return true;
  *env.err << "已取消。\n";
  return false;
}

std::string mib(std::uint64_t b) { return fmt::format("{:.1f}", static_cast<double>(b) / kToolBatchMiB); }

}  // namespace

std::vector<std::string> batch_kinds(const std::vector<std::string>& names, const std::string& label,
                                     std::ostream& err) {
  if (names.empty()) return {"pdf", "image"};
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string l = n;
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 0x7F can be in a plain char.
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    if (l == "pdf" || l == "image") {
      if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
    } else {
      err << "\x1b[33m⚠\x1b[0m " << label << " 不处理类型 `" << n << "`，已跳过\n";
    }
  }
  return out;
}

BatchScan batch_scan(const fs::path& root, const std::vector<std::string>& kinds, const BatchOptions& o) {
  ScanOptions so;
  so.groups = ex::parse_kinds(kinds);
  so.min_size = ex::parse_size(o.min_size).value_or(0);
  so.deep_check = o.strict;
  // An explicit depth wins over the recursive flag. With neither, depth 0 keeps the scan to the
  // folder itself; with the flag alone, the default of ScanOptions stands.
  if (o.max_depth)
    so.max_depth = o.max_depth;
  else if (!o.recursive)
    so.max_depth = 0;
  BatchScan r;
  for (auto& e : scan_folder(ex::expand_tilde(root), so)) {
    if (e.readable)
      r.files.push_back({e.path, e.size});
    else
      ++r.invalid;
  }
  return r;
}

int run_tool_batch(const std::vector<BatchFile>& files, const std::string& label, const BatchOptions& o,
                   const DispatchEnv& env) {
  std::ostream& err = *env.err;
  if (files.empty()) {
    *env.out << "未发现匹配的文件，无需处理。\n";
    return 0;
  }
  std::uint64_t total = 0;
  // The sum sticks at the largest value instead of wrapping round, so the total shown in the
  // prompt cannot turn small.
  for (const auto& f : files)
    total = total > std::numeric_limits<std::uint64_t>::max() - f.size
                ? std::numeric_limits<std::uint64_t>::max()
                : total + f.size;
  std::uint64_t w = o.workers;
  if (w == 0) {
    unsigned hc = std::thread::hardware_concurrency();
    w = hc == 0 ? 4 : hc;
  }
  // More workers than files would sit idle: 8 workers for 3 files become 3. The list is not empty
  // here, so the result is at least 1.
  w = std::max<std::uint64_t>(1, std::min<std::uint64_t>(w, files.size()));
  // The budget is 512 MiB per worker with a floor of 2 GiB: 3 workers get 2 GiB, 8 workers get 4
  // GiB.
  const std::uint64_t budget = std::max<std::uint64_t>(2 * kGiB, w * 512 * kToolBatchMiB);
  err << "\x1b[1m将对 " << files.size() << " 个文件执行 " << label << "（合计 " << ex::format_size(total)
      << "，并发 " << w << "）\x1b[0m\n";
  err.flush();
  if (!confirm(o.yes, env)) return 0;
  fs::path self = env.program;
  if (self.empty()) {
    try {
      self = platform::current_exe();
    } catch (const std::exception& e) {
      throw Error(std::string("无法定位 varo 自身可执行文件：") + e.what());
    }
  }
  if (self.empty()) throw Error("无法定位 varo 自身可执行文件：找不到程序路径");

  const bool compress = label == "compress";
  // next hands out indexes into files; started numbers the progress lines, in the order in which
  // files pass the budget gate.
  std::atomic<size_t> next{0}, started{0};
  std::mutex budget_mu, result_mu;
  std::condition_variable budget_cv;
  std::uint64_t in_flight = 0;
  size_t ok = 0, nogain = 0, skipped = 0, failed = 0;
  std::uint64_t saved = 0;
  std::map<std::string, size_t> tally;
  std::vector<Row> rows;

  auto worker = [&] {
    for (size_t i; (i = next++) < files.size();) {
      const BatchFile& f = files[i];
      {
        std::unique_lock lk(budget_mu);
        // A file larger than the whole budget would wait forever, so anything may start when
        // nothing else is in flight. The first half of the sum test rejects a wrapped addition.
        budget_cv.wait(lk, [&] {
          return in_flight == 0 || (in_flight + f.size >= in_flight && in_flight + f.size <= budget);
        });
        in_flight += f.size;
      }
      size_t n = ++started;
      // Size, type and depth filters are not passed on, because they have already been applied in
      // choosing the files.
      std::vector<std::string> argv = {self.string(), "tools", label, f.path.string()};
      if (compress) {
        argv.push_back("--json");
        if (o.force) argv.push_back("--force");
        if (o.quality) {
          argv.push_back("--quality");
          argv.push_back(*o.quality);
        }
      }
      platform::ProgramRun run = platform::run_program(argv, std::chrono::hours(24));
      {
        // Held for the whole record-and-print step, so lines and child output of different files
        // do not mix on the streams.
        std::lock_guard lk(result_mu);
        std::string name = f.path.filename().string();
        if (name.empty()) name = f.path.string();
        if (compress) {
          json j;
          try {
            j = json::parse(run.out);
          } catch (const std::exception&) {
            // Output that is not JSON becomes a null value, which has no status and so ends in the
            // failure branch below.
            j = json();
          }
          std::string status = j.is_object() && j.contains("status") && j["status"].is_string()
                                   ? j["status"].get<std::string>()
                                   : "";
          std::string display;
          if (status == "ok") {
            std::uint64_t orig = tool_batch_number_of(j, "orig"), now = tool_batch_number_of(j, "new");
            ++ok;
            // A file that grew adds nothing, which also keeps the unsigned subtraction from
            // wrapping.
            saved += orig > now ? orig - now : 0;
            rows.push_back({f.path.string(), "ok", "", "", orig, now});
            display = "\x1b[32m✓\x1b[0m " + ex::format_size(orig) + " → " + ex::format_size(now);
          } else if (status == "nogain") {
            ++nogain;
            rows.push_back({f.path.string(), "nogain", "", "", f.size, f.size});
            display = "· 已高效";
          } else if (status == "skipped") {
            ++skipped;
            rows.push_back({f.path.string(), "skipped", "", "", f.size, f.size});
            display = "↷ 已做";
          } else {
            // The child's own category is used if it gave one. Otherwise a clean exit without a
            // known status counts as "unexpected", and a failed start, a timeout or a nonzero exit
            // as "crashed".
            bool has_cat = j.is_object() && j.contains("category") && j["category"].is_string();
            std::string cat = has_cat ? j["category"].get<std::string>()
                              : (run.started && !run.timed_out && run.exit_code == 0) ? "unexpected"
                                                                                      : "crashed";
            std::string detail =
                has_cat
                    ? (j.contains("detail") && j["detail"].is_string() ? j["detail"].get<std::string>() : "")
                    : (run.started ? first_line(run.err) : run.start_error);
            ++failed;
            ++tally[cat];
            rows.push_back({f.path.string(), "error", cat, detail, f.size, 0});
            display = "\x1b[31m✗\x1b[0m " + cat;
          }
          err << "  [" << n << "/" << files.size() << "] " << name << "  " << display << "\n";
        } else {
          *env.out << run.out;
          err << run.err;
          if (run.started && run.exit_code == 0) {
            ++ok;
            rows.push_back({f.path.string(), "ok", "", "", f.size, f.size});
          } else {
            ++failed;
            ++tally["error"];
            rows.push_back({f.path.string(), "error", "error", first_line(run.err), f.size, 0});
          }
        }
        env.out->flush();
        err.flush();
      }
      {
        std::lock_guard lk(budget_mu);
        in_flight = in_flight > f.size ? in_flight - f.size : 0;
      }
      // Waiters hold files of different sizes, and the freed bytes may suit one but not another,
      // so all of them are woken to test again.
      budget_cv.notify_all();
    }
  };
  {
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < w; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
  }

  std::string summary = fmt::format("瘦身 {} 个省 {} · 已高效 {} · 跳过(已做) {} · 失败 {}", ok,
                                    ex::format_size(saved), nogain, skipped, failed);
  if (compress) {
    err << "\x1b[1m完成\x1b[0m：" << summary;
    if (!tally.empty()) {
      std::string t;
      for (const auto& [c, k] : tally) t += (t.empty() ? "" : " · ") + c + " " + std::to_string(k);
      err << "（" << t << "）";
    }
    err << "\n";
  } else {
    err << "\x1b[1m完成\x1b[0m：体检 " << ok << " 个，失败 " << failed << "\n";
  }
  if (o.report) {
    fs::path rp = ex::expand_tilde(*o.report);
    std::string ext = rp.extension().string();
    // Lower case first, so that a report named out.JSON is also written as JSON; any other
    // extension gives Markdown.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string body;
    if (ext == ".json") {
      json arr = json::array();
      for (const auto& r : rows)
        arr.push_back({{"category", r.category},
                       {"detail", r.detail},
                       {"new", r.now},
                       {"orig", r.orig},
                       {"path", r.path},
                       {"saved", r.orig > r.now ? r.orig - r.now : 0},
                       {"status", r.status}});
      json j = {
          {"files", arr},
          {"summary",
           {{"errors", failed}, {"nogain", nogain}, {"ok", ok}, {"saved", saved}, {"skipped", skipped}}},
          {"tool", label}};
      // Paths and child messages may hold bytes that are not UTF-8. The replace handler
      // substitutes them, where the default handler would throw and lose the report.
      body = j.dump(-1, ' ', false, json::error_handler_t::replace);
    } else {
      body = "# " + label + " 处理报告\n\n" +
             fmt::format("瘦身 {} 个省 {} · 已高效 {} · 跳过 {} · 失败 {}", ok, ex::format_size(saved),
                         nogain, skipped, failed) +
             "\n\n| 文件 | 状态 | 原(MB) | 新(MB) | 备注 |\n|---|---|---:|---:|---|\n";
      // Rows stand in the order in which the files finished, not in scan order.
      for (const auto& r : rows) {
        std::string note = r.category + (r.detail.empty() ? "" : " " + r.detail);
        body += "| " + ex::md_cell_escape(r.path) + " | " + r.status + " | " + mib(r.orig) + " | " +
                mib(r.now) + " | " + ex::md_cell_escape(note) + " |\n";
      }
    }
    std::ofstream out(rp, std::ios::binary | std::ios::trunc);
    if (out) out << body;
    if (!out)
      throw Error(fmt::format("报告写入失败 {}：{}", rp.string(),
                              std::error_code(errno, std::generic_category()).message()));
    err << "报告已写入：" << rp.string() << "\n";
  }
  // Thrown after the report is written, so a batch with failures still leaves its report behind.
  if (failed > 0) throw Error(fmt::format("{} 个文件处理失败（详见上方汇总）", failed));
  return 0;
}

int tools_folder_run(Cli& cli, const DispatchEnv& env, const std::string& label, const fs::path& folder) {
  auto& a = cli.command->args;
  BatchOptions o;
  o.kinds = a.all("type");
  o.min_size = a.get("min_size").value_or("0");
  // The flag counts whether it was parsed as the tool's own option or as the program-wide one.
  o.recursive = a.flag("recursive") || cli.recursive;
  if (auto d = a.get("max_depth")) o.max_depth = std::stoull(*d);
  o.strict = a.flag("strict");
  if (auto wv = a.get("workers")) o.workers = std::stoull(*wv);
  o.report = a.get("report");
  o.yes = cli.yes;
  o.force = a.flag("force");
  o.quality = a.get("quality");
  auto kinds = batch_kinds(o.kinds, label, *env.err);
  // Reached when every requested type was rejected. It must stop here, since an empty list is not
  // the same as the default of both kinds.
  if (kinds.empty()) {
    *env.out << "没有 " << label << " 可处理的类型，未执行。\n";
    return 0;
  }
  BatchScan s = batch_scan(folder, kinds, o);
  if (s.invalid > 0) *env.err << "\n已剔除 " << s.invalid << " 个非法/损坏文件（不会处理）。\n";
  return run_tool_batch(s.files, label, o, env);
}

}  // namespace varo::cli
