#include "core/pdf/cloud_pages.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "core/cloud/replies.h"
#include "core/error/kinds.h"
#include "core/pdf/engine.h"
#include "core/pdf/local_ocr.h"
#include "core/pdf/ocr_segment_cache.h"
#include "core/pdf/page_range.h"
#include "core/text/utf8.h"
#include "core/work/inflight.h"
#include "core/work/notice.h"
#include "libs/platform/files.h"
#include "libs/strata/pdfium/library.h"

namespace varo {
namespace fs = std::filesystem;

namespace {

bool cloud_pages_blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

std::optional<uint64_t> read_unsigned(const std::string& s) {
  if (s.empty() || s.size() > 19 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(s);
}

// (A, B) of a marker line: positions in the list the service saw.
std::pair<uint64_t, std::optional<uint64_t>> marker_positions(const std::string& trimmed) {
  std::string rest = trimmed.substr(std::string(kServiceFailureMarker).size());
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t colon = rest.find(':', pos);
    std::string piece = rest.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (auto end = piece.find("-->"); end != std::string::npos) piece.resize(end);
    piece = trim_ws(piece);
    if (piece.rfind("pages-", 0) == 0) {
      std::string ab = piece.substr(6);
      auto dash = ab.find('-');
      auto a = read_unsigned(ab.substr(0, dash));
      std::optional<uint64_t> b;
      if (dash != std::string::npos) b = read_unsigned(ab.substr(dash + 1));
      return {a.value_or(1), b};
    }
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return {1, std::nullopt};
}

void append_failed(std::vector<SegmentEntry>& out, uint64_t a, std::optional<uint64_t> b,
                   const std::vector<uint64_t>& pages, bool known) {
  if (a == 0) a = 1;
  const uint64_t n = pages.size();
  auto unknown_end = [&] { out.push_back(FailedRange{a <= n ? pages[a - 1] : a, std::nullopt}); };
  std::vector<uint64_t> chosen;
  if (b) {
    uint64_t hi = std::min(*b, n);
    for (uint64_t i = a; i <= hi; ++i) chosen.push_back(pages[i - 1]);
    if (chosen.empty()) {
      if (!known) return unknown_end();
      chosen = pages;
    }
  } else {
    if (!known) return unknown_end();
    if (a > n) {
      chosen = pages;
    } else {
      for (uint64_t i = a; i <= n; ++i) chosen.push_back(pages[i - 1]);
    }
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  for (auto [f, l] : page_runs(chosen)) out.push_back(FailedRange{f, l});
}

std::string trim_text(const std::string& s) {
  auto b = s.find_first_not_of("\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos || e == std::string::npos ? "" : s.substr(b, e - b + 1);
}

void warn(const std::string& text) { notice_warn(text); }

// Failures of a page run, whatever their type, are counted and reported
// like the cloud's own (never past the charge notice).
Error as_error(const std::exception& x) {
  if (const auto* e = dynamic_cast<const Error*>(&x)) return *e;
  return Error(x.what());
}

uint64_t elapsed_ms(platform::Clock& clock, std::chrono::steady_clock::time_point since) {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - since).count());
}

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> page_runs(const std::vector<uint64_t>& sorted) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (uint64_t p : sorted) {
    if (!out.empty() && out.back().second + 1 == p)
      out.back().second = p;
    else
      out.push_back({p, p});
  }
  return out;
}

std::string page_range_label(uint64_t first, uint64_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

std::vector<SegmentEntry> partial_failure_parse(const std::string& md, const std::vector<uint64_t>& pages,
                                                bool known) {
  std::vector<SegmentEntry> out;
  std::string text;
  auto flush = [&] {
    if (!cloud_pages_blank(text)) out.push_back(text);
    text.clear();
  };
  // 0: outside a block; 1: in a block after the marker; 2: after a ">" line.
  int block = 0;
  size_t pos = 0;
  while (pos < md.size()) {
    size_t nl = md.find('\n', pos);
    size_t end = nl == std::string::npos ? md.size() : nl + 1;
    std::string line = md.substr(pos, end - pos);
    pos = end;
    std::string t = trim_ws(line);
    if (t.rfind(kServiceFailureMarker, 0) == 0) {
      flush();
      auto [a, b] = marker_positions(t);
      append_failed(out, a, b, pages, known);
      block = 1;
      continue;
    }
    if (block) {
      if (!t.empty() && t[0] == '>') {
        block = 2;
        continue;
      }
      if (t.empty()) {
        if (block == 2) block = 0;
        continue;
      }
      block = 0;
    }
    text += line;
  }
  flush();
  return out;
}

std::string ocr_failure_markers_render(const std::vector<SegmentEntry>& entries, bool all_saved) {
  const std::string note = all_saved ? kNoteAllSaved : kNoteRebill;
  std::string out;
  for (const auto& e : entries) {
    std::string piece;
    if (auto* t = std::get_if<std::string>(&e)) {
      if (cloud_pages_blank(*t)) continue;
      piece = trim_text(*t);
    } else {
      const auto& r = std::get<FailedRange>(e);
      std::string f = std::to_string(r.first);
      if (r.last) {
        std::string l = std::to_string(*r.last);
        piece = "<!-- varo:ocr-failed:pages-" + f + "-" + l + " -->\n> ⚠️ **第 " + f + "-" + l +
                " 页识别失败**，" + note;
      } else {
        piece = "<!-- varo:ocr-failed:pages-" + f + "-unknown -->\n> ⚠️ **第 " + f +
                " 页起识别失败**（读不出总页数，终点不明），" + note;
      }
    }
    if (!out.empty()) out += "\n\n";
    out += piece;
  }
  return out;
}

std::string ocr_charge_notice(uint64_t first, uint64_t last, uint64_t s, uint64_t u) {
  std::string notice;
  if (s > 0 && u > 0)
    notice = "本次已新识别 " + std::to_string(s + u) + " 页并计入配额。其中 " + std::to_string(s) +
             " 页的结果已保存、重跑不再计费；另有 " + std::to_string(u) +
             " 页**没能保存**（本机缓存目录不可写），重跑时会再识别一次、再计一次费。";
  else if (s > 0)
    notice = "本次已新识别 " + std::to_string(s) +
             " 页并计入配额，结果已保存：**直接重跑同一命令**不会再为它们计费（只为还没完成的页计费；保存 7 "
             "天）。";
  else if (u > 0)
    notice = "本次已新识别 " + std::to_string(u) +
             " 页并计入配额，但结果**没能保存**（本机缓存目录不可写）—— 重跑时它们会再识别一次、再计一次费。";
  else
    notice = "本次尚未产生新的配额消耗。";
  return "第 " + std::to_string(first) + "-" + std::to_string(last) +
         " 页处理失败，本次**没有**产出文件。\n  " + notice +
         "\n  如果这份文件反复失败，可以用 `--ocr=off` 先拿到能直接提取的部分，\n  或缩小 `--pages` "
         "范围分批处理。";
}

bool page_text_usable(const std::u32string& chars) {
  if (chars.size() < 50) return false;
  return page_text_probe_chars(chars).has_value();
}

NeededPagesPlan needed_pages_plan(const std::string& pdf_bytes, const std::optional<std::string>& pages) {
  pdf_engine_require();
  auto lock = strata::pdfium_load();
  strata::PdfDocument doc;
  try {
    doc = strata::load_mem_document(pdf_bytes, std::nullopt);
  } catch (const strata::StrataError& e) {
    throw Error(
        std::string("本地引擎无法解析此 PDF（文件可能损坏）。请确认文件完好，或改用云端识别（--engine "
                    "cloud）。\n详情：") +
        strata::pdfium_error_text(e.pdfium()));
  }
  int c = strata::page_count(doc);
  if (c < 1) throw Error("此 PDF 没有可识别的页面。请确认文件完好，或改用云端识别（--engine cloud）。");
  NeededPagesPlan plan;
  plan.page_count = uint64_t(c);
  if (pages) {
    plan.pages = pdf_page_range_pages(*pages, true, plan.page_count);
  } else {
    for (uint64_t p = 1; p <= plan.page_count; ++p) plan.pages.push_back(p);
  }
  for (uint64_t p : plan.pages) {
    auto open_page = [&] {
      try {
        return strata::load_page(doc, int(p - 1));
      } catch (const strata::StrataError&) {
        throw Error("此 PDF 第 " + std::to_string(p) + " 页无法打开");
      }
    };
    auto page = open_page();
    std::u32string chars;
    try {
      auto tp = strata::load_text_page(page);
      int n = strata::char_count(tp);
      for (int i = 0; i < n; ++i) {
        uint32_t u = strata::pdfium().FPDFText_GetUnicode(tp.get(), i);
        if (u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF)) chars += char32_t(u);
      }
    } catch (const strata::StrataError&) {
      chars.clear();
    }
    plan.needs.push_back(!page_text_usable(chars));
  }
  return plan;
}

std::vector<CloudRun> cloud_runs(const NeededPagesPlan& plan) {
  std::vector<uint64_t> needed;
  for (size_t i = 0; i < plan.pages.size(); ++i)
    if (plan.needs[i]) needed.push_back(plan.pages[i]);
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  size_t recognition_runs = page_runs(needed).size();
  if (recognition_runs > kMaxCloudRuns)
    throw Error("需要识别的 " + std::to_string(needed.size()) + " 页分散在 " +
                std::to_string(recognition_runs) + " 处，超过一次最多 " + std::to_string(kMaxCloudRuns) +
                " 段。\n               拆这么多次请求的开销会盖过省下的配额。请用 `--ocr=force` "
                "整份识别，\n               或用 `--pages` 分批处理。");
  std::vector<CloudRun> runs;
  for (size_t i = 0; i < plan.pages.size(); ++i) {
    uint64_t p = plan.pages[i];
    bool r = plan.needs[i];
    if (!runs.empty() && runs.back().recognise == r && runs.back().last + 1 == p)
      runs.back().last = p;
    else
      runs.push_back({r, p, p});
  }
  return runs;
}

bool cloud_stopping_error(const Error& e) {
  return e.find<CredentialRejected>() || e.find<QuotaExceeded>() || e.find<ServiceRefused>() ||
         e.find<QuoteChanged>() || e.find<CloudStopping>() || e.find<Stopped>() ||
         e.find<AiCredentialsMissing>();
}

NeededPagesOutcome cloud_needed_pages(const NeededPagesInput& in, const NeededPagesPlan& plan,
                                      const NeededPagesDeps& deps) {
  platform::Clock& clock = in.clock ? *in.clock : platform::system_clock();
  NeededPagesOutcome out;
  auto send = [&](StageEvent e) {
    if (deps.sink) deps.sink(e);
  };

  bool any_needed = std::find(plan.needs.begin(), plan.needs.end(), true) != plan.needs.end();
  if (!any_needed) {
    out.markdown = deps.layout(page_runs_text(plan.pages), in.images_dir);
    return out;
  }
  std::vector<CloudRun> runs = cloud_runs(plan);

  // The segment cache; without it the run goes on without saving.
  std::optional<fs::path> key_dir;
  if (in.cache_root) {
    ocr_cache_cleanup_expired(*in.cache_root, clock);
    std::vector<std::string> params = ocr_cloud_key_params(in.version);
    try {
      key_dir = *in.cache_root / ocr_cache_key_hex(params, in.key_source.value_or(in.input));
    } catch (const Error&) {
      try {
        key_dir = *in.cache_root / ocr_cache_key_hex(params, in.input);
      } catch (const Error&) {
        key_dir.reset();
      }
    }
  }

  uint64_t to_pay = 0;
  for (const auto& r : runs)
    if (r.recognise && !(key_dir && ocr_segment_saved(*key_dir, r.first, r.last)))
      to_pay += r.last - r.first + 1;
  if (to_pay > 0 && deps.quote_check) deps.quote_check();

  std::vector<SegmentEntry> entries;
  std::optional<Error> first_failure, stopping_failure;
  std::optional<CloudRun> first_failed_run;
  bool produced = false;
  const uint64_t total = runs.size();
  for (size_t i = 0; i < runs.size(); ++i) {
    const CloudRun& run = runs[i];
    const std::string label = page_range_label(run.first, run.last);
    const uint64_t index = i + 1, pages_in_run = run.last - run.first + 1;
    auto started = clock.steady_now();
    if (!run.recognise) {
      send(StageEvent::of_chunk("chunk_started", "segment", index, total, ""));
      try {
        entries.push_back(deps.layout(label, in.images_dir));
      } catch (const std::exception& x) {
        Error e = as_error(x);
        send(StageEvent::of_chunk("chunk_failed", "segment", index, total, e.alternate()));
        throw e.with(ocr_charge_notice(run.first, run.last, out.saved, out.unsaved));
      }
      send(StageEvent::of_chunk("chunk_done", "segment", index, total, "", elapsed_ms(clock, started)));
      continue;
    }
    if (key_dir) {
      if (auto saved = ocr_segment_saved(*key_dir, run.first, run.last)) {
        send(StageEvent::of_chunk("chunk_started", "segment", index, total, ""));
        ocr_segment_restore_images(*saved, in.images_dir);
        std::string body;
        try {
          body = platform::read_file(*saved / "body.md");
        } catch (const std::exception&) {
          throw Error("读取识别缓存失败: " + (*saved / "body.md").string());
        }
        entries.push_back(body);
        produced = true;
        send(StageEvent::of_chunk("chunk_done", "segment", index, total, "", 0, true));
        continue;
      }
    }
    send(StageEvent::of_chunk("chunk_started", "segment", index, total, ""));
    auto fail = [&](const Error& e) {
      warn("第 " + std::to_string(run.first) + "-" + std::to_string(run.last) +
           " 页识别失败: " + e.alternate());
      entries.push_back(FailedRange{run.first, run.last});
      out.failed.push_back(FailedRange{run.first, run.last});
      if (!first_failure) first_failure = e, first_failed_run = run;
      send(StageEvent::of_chunk("chunk_failed", "segment", index, total, e.alternate()));
    };
    if (stopping_failure) {
      fail(*stopping_failure);
      continue;
    }
    // Where the cloud call writes: a staging folder of the cache, else a
    // private temporary folder.
    std::optional<fs::path> staging;
    std::optional<platform::TempDir> temp;
    if (key_dir) {
      try {
        staging = ocr_segment_stage(*key_dir);
      } catch (const Error& e) {
        spdlog::warn("识别缓存不可用，本段结果不会保存: {}", e.alternate());
      }
    }
    try {
      if (!staging) {
        try {
          temp.emplace();
        } catch (const std::exception& x) {
          throw Error(x.what()).wrap("创建临时目录失败");
        }
      }
      fs::path folder = staging ? *staging : temp->path();
      deps.recognise(label, folder);
      ++out.cloud_calls;
      std::string body = platform::read_file(folder / "body.md");
      std::vector<uint64_t> run_pages;
      for (uint64_t p = run.first; p <= run.last; ++p) run_pages.push_back(p);
      bool partial = body.find(kServiceFailureMarker) != std::string::npos;
      if (partial) {
        for (auto& e : partial_failure_parse(body, run_pages, true)) {
          if (auto* r = std::get_if<FailedRange>(&e)) out.failed.push_back(*r);
          entries.push_back(std::move(e));
        }
        out.unsaved += pages_in_run;
        ocr_segment_restore_images(folder, in.images_dir);
        if (staging) {
          std::error_code ec;
          fs::remove_all(*staging, ec);
        }
      } else {
        fs::path images_from = folder;
        if (staging) {
          try {
            images_from = ocr_segment_commit(*staging, *key_dir, run.first, run.last);
            out.saved += pages_in_run;
          } catch (const Error& e) {
            spdlog::warn("{}", e.alternate());
            out.unsaved += pages_in_run;
          }
        } else {
          out.unsaved += pages_in_run;
        }
        ocr_segment_restore_images(images_from, in.images_dir);
        entries.push_back(body);
      }
      produced = true;
      send(StageEvent::of_chunk("chunk_done", "segment", index, total, "", elapsed_ms(clock, started)));
    } catch (const std::exception& x) {
      Error e = as_error(x);
      if (staging) {
        std::error_code ec;
        fs::remove_all(*staging, ec);
      }
      // A stop of the run ends the document here: nothing is produced, what
      // was billed is said, and saved runs wait for the rerun.
      if (e.find<Stopped>() || e.find<CloudStopping>()) {
        send(StageEvent::of_chunk("chunk_failed", "segment", index, total, e.alternate()));
        throw e.with(ocr_charge_notice(run.first, run.last, out.saved, out.unsaved));
      }
      fail(e);
      bool stops = deps.stopping ? deps.stopping(e) : cloud_stopping_error(e);
      if (stops) stopping_failure = e;
    }
  }

  if (!produced && first_failure) {
    const Error& cause = stopping_failure ? *stopping_failure : *first_failure;
    throw cause.with(
        ocr_charge_notice(first_failed_run->first, first_failed_run->last, out.saved, out.unsaved));
  }
  if (out.failed.empty() && key_dir) ocr_cache_release(*key_dir);
  out.markdown = ocr_failure_markers_render(entries, out.unsaved == 0);
  return out;
}

}  // namespace varo
