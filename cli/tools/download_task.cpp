/*
 * Turns one address into saved files: it collects page or resource addresses, sorts and caps the
 * list, then downloads the entries on a small pool of threads. Each download writes a dot-named
 * temporary file in the output folder and is renamed to its claimed name only after the transfer
 * succeeds. The temporary paths sit in a process-wide set, so another thread can delete partial
 * files when the program is stopped. The run reaches the web through DownloadServices, and the
 * executor installed at the end rebuilds a DownloadTask from string options and calls the same run
 * function.
 */
#include "cli/tools/download_task.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/error/error.h"
#include "core/items/url_parts.h"
#include "core/listpage/site.h"
#include "core/tasks/registry.h"
#include "core/web/discovery.h"
#include "core/web/download.h"
#include "core/web/page_text.h"
#include "core/web/robots.h"
#include "core/web/site_discover.h"
#include "libs/platform/clock.h"
#include "libs/platform/process.h"

namespace varo::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultFileBytes = 524'288'000;  // 500 MiB
constexpr std::size_t kDefaultPages = 500;
constexpr std::size_t kFailLines = 5;

// Temporary files of downloads in flight, for a stop to clear away.
std::mutex g_temps_mu;
// Built on first use, so it exists whichever caller comes first. The returned reference carries no
// lock: hold g_temps_mu for as long as the set is used.
std::set<fs::path>& g_temps() {
  static std::set<fs::path> value;
  return value;
}
// Shared by all runs in the process, so two runs writing to one folder still get different
// temporary names.
std::atomic<std::uint64_t> g_temp_counter{0};

void temp_track(const fs::path& p, bool add) {
  std::lock_guard lk(g_temps_mu);
  if (add)
    g_temps().insert(p);
  else
    g_temps().erase(p);
}

struct Resource {
  std::string address;
  // Supplies the file extension when the address has no usable one.
  ResourceKind kind;
};

// Runs `work(i)` for i in [0, n) on at most `width` threads.
template <class F>
void run_parallel(std::size_t n, std::size_t width, F work) {
  // Each fetch_add hands out one index, so no item runs twice. The counter ends above n, because
  // every worker takes one index too many to learn that the work is over.
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) work(i);
  };
  const std::size_t threads = std::min(n, width);
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  // The calling thread is a worker too, so the loop above starts one thread fewer: 10 items at
  // width 32 use 9 new threads plus this one. With n at 0 nothing runs.
  if (threads > 0) worker();
  // The joins let callers read the results afterwards without a lock. `work` has to catch its own
  // errors, since an exception leaving a spawned thread ends the process.
  for (auto& t : pool) t.join();
}

// Looks only at what follows the last dot: 1 to 8 letters or digits count. data.tar.gz passes on
// "gz"; file.verylongext fails because its ending has 11 characters.
bool short_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot + 1);
  return !ext.empty() && ext.size() <= 8 &&
         std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The first free path of `name` in `dir`: free when nothing is there and
// no other download of the run has claimed it.
fs::path claim_path(const fs::path& dir, const std::string& name, std::set<std::string>& claimed) {
  // The caller holds the lock that guards `claimed`. The disk check alone is not enough, because a
  // claimed target does not exist on disk until its download has been renamed.
  auto free = [&](const std::string& n) {
    std::error_code ec;
    return !claimed.count(n) && !fs::exists(dir / n, ec);
  };
  std::string chosen = name;
  if (!free(chosen)) {
    const auto dot = name.rfind('.');
    // A dot in first place does not start an extension. Only the last dot splits the name, so
    // data.tar.gz is retried as data.tar_1.gz.
    const bool has_ext = dot != std::string::npos && dot > 0;
    for (std::uint64_t i = 1;; ++i) {
      chosen = has_ext ? fmt::format("{}_{}.{}", name.substr(0, dot), i, name.substr(dot + 1))
                       : fmt::format("{}_{}", name, i);
      if (free(chosen)) break;
    }
  }
  // A claim is not given back when its download fails, so the numbers in the folder can have gaps.
  claimed.insert(chosen);
  return dir / chosen;
}

}  // namespace

const char* resource_kind_label(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::Pdf:
      return "pdf";
    case ResourceKind::Img:
      return "img";
    case ResourceKind::Zip:
      return "zip";
    case ResourceKind::Epub:
      return "epub";
    case ResourceKind::Doc:
      return "doc";
    case ResourceKind::Html:
    case ResourceKind::None:
      return "html";
  }
  return "html";
}

// Compares a lower-cased copy, while the error message quotes the text as it was typed.
AssetKindChoice asset_kind_parse(const std::string& text) {
  std::string t = text;
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, AssetKindChoice> kinds[] = {
      {"pdf", AssetKindChoice::Pdf},         {"image", AssetKindChoice::Image},
      {"archive", AssetKindChoice::Archive}, {"ebook", AssetKindChoice::Ebook},
      {"doc", AssetKindChoice::Doc},         {"preprint", AssetKindChoice::Preprint},
      {"all", AssetKindChoice::All}};
  for (const auto& [word, kind] : kinds)
    if (t == word) return kind;
  throw Error(fmt::format("未知资源类型: {}，支持: pdf, image, archive, ebook, doc, preprint, all", text));
}

std::size_t download_concurrency(std::size_t requested) {
  if (requested == 0) return 8;
  return std::min<std::size_t>(requested, 32);
}

std::string download_name_clean(const std::string& name) {
  std::string out;
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(name.size()); i < n;) {
    const std::int32_t at = i;
    UChar32 c;
    // Moves i past one whole character and sets c negative for malformed UTF-8, which then becomes
    // "_". Valid characters are copied as their original bytes, from `at` up to the new i.
    U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), i, n, c);
    if (c >= 0 && (u_isalnum(c) || c == '.' || c == '-' || c == '_'))
      out.append(name, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
    else
      out.push_back('_');
  }
  // Comparing single bytes cannot damage a longer character, since the bytes of a multi-byte UTF-8
  // sequence are all above the ASCII range.
  auto trim_char = [](char c) { return c == '.' || c == '-' || c == '_'; };
  std::size_t b = 0, e = out.size();
  while (b < e && trim_char(out[b])) ++b;
  while (e > b && trim_char(out[e - 1])) --e;
  out = out.substr(b, e - b);
  if (out.empty()) return "download";
  // At most 120 characters, never cutting one in two.
  std::size_t count = 0, cut = 0;
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(out.size()); i < n;) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(out.data()), i, n, c);
    if (++count > 120) break;
    // Moves forward only after a complete character has been counted, so it stays on a character
    // boundary. 130 characters of 3 bytes each are cut at byte 360.
    cut = static_cast<std::size_t>(i);
  }
  return out.substr(0, cut);
}

// The query plays no part in the name: /get?id=7 gives get.pdf. The label is added after cleaning,
// so the result can be longer than the 120 characters the cleaning allows.
std::string download_file_name(const std::string& address, ResourceKind kind) {
  const std::string label = resource_kind_label(kind);
  const auto u = items::url_parse(address);
  if (u) {
    std::string segment;
    std::string_view path = u->path;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    segment = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (!segment.empty()) {
      // Decoding comes before cleaning so that escaped separators are replaced as well:
      // "..%2F..%2Fetc%2Fpasswd" decodes to "../../etc/passwd", is cleaned to "etc_passwd" and
      // ends as etc_passwd.pdf.
      const std::string decoded = items::percent_decode(segment);
      // If the decoded bytes are not valid UTF-8 the raw segment is used, and each of its "%"
      // signs becomes "_".
      std::string name = download_name_clean(items::utf8_valid(decoded) ? decoded : segment);
      if (!short_extension(name)) name += "." + label;
      return name;
    }
  }
  // Reached for an address that does not parse, or one whose path is empty or only slashes.
  const std::string host = u ? u->host : std::string();
  return (host.empty() ? std::string("download") : download_name_clean(host)) + "." + label;
}

// Works from any thread while downloads run, but does not stop them. A download whose temporary
// file is gone fails at its rename and is counted as failed.
std::size_t download_temps_remove() {
  std::lock_guard lk(g_temps_mu);
  std::size_t n = 0;
  for (const auto& p : g_temps()) {
    std::error_code ec;
    // Counts only files that were really deleted; a tracked path may not have been created yet.
    n += fs::remove(p, ec) ? 1 : 0;
  }
  g_temps().clear();
  return n;
}

DownloadOutcome download_task_run(const std::string& address, const DownloadTask& task,
                                  const DownloadServices& services, const DownloadProgress& progress) {
  std::mutex progress_mu;
  // The lock keeps progress calls from overlapping, although workers report from several threads.
  // An empty callback is allowed.
  auto emit = [&](const char* key, const std::string& text) {
    std::lock_guard lk(progress_mu);
    if (progress) progress(key, text);
  };
  if (!task.output_dir) throw Error("DownloadTask 需要显式 output_dir");
  const fs::path dir = *task.output_dir;
  {
    // The folder is checked before discovery, so a bad one costs no web request. It is never
    // created here.
    std::error_code ec;
    const auto st = fs::status(dir, ec);
    if (ec) throw Error(fmt::format("{}: {}", dir.string(), ec.message()));
    if (!fs::is_directory(st)) throw Error(fmt::format("{}: 不是一个已存在的文件夹", dir.string()));
  }
  const std::size_t width = download_concurrency(task.concurrency);

  // Discovery.
  std::vector<Resource> found;
  if (task.whole_site) {
    emit("download.discover", fmt::format("正在探测站点索引: {}", address));
    SitePages site = services.site_pages(address, task.max_pages.value_or(kDefaultPages));
    emit("download.discover", fmt::format("发现方式: {}", site.method));
    emit("download.discover", fmt::format("发现 {} 个页面", site.pages.size()));
    if (task.resource_kind == ResourceKind::None) {
      // The indexed pages themselves become the files, so no page is scanned for links.
      for (auto& p : site.pages) found.push_back({std::move(p), ResourceKind::Html});
    } else {
      // One slot per page: each worker writes only its own, so no lock is needed, and the merge
      // below follows the order of the index.
      std::vector<std::vector<std::string>> per_page(site.pages.size());
      run_parallel(site.pages.size(), width, [&](std::size_t i) {
        try {
          per_page[i] = services.page_resources(site.pages[i], task.resource_kind, 1);
        } catch (const Error& e) {
          // One page that cannot be read does not end a whole-site run.
          spdlog::warn("页面资源发现失败，跳过 {}: {}", site.pages[i], e.message());
        }
      });
      std::set<std::string> seen;
      for (auto& list : per_page)
        for (auto& a : list)
          if (seen.insert(a).second) found.push_back({std::move(a), task.resource_kind});
    }
  } else {
    emit("download.discover", fmt::format("正在发现资源: {}", address));
    const ResourceKind kind =
        task.resource_kind == ResourceKind::None ? ResourceKind::Html : task.resource_kind;
    if (task.resource_kind == ResourceKind::None) {
      found.push_back({address, kind});
    } else {
      std::set<std::string> seen;
      // No catch here, unlike the whole-site scan: with a single page, a failed discovery is a
      // failed run.
      for (auto& a : services.page_resources(address, kind, 0))
        if (seen.insert(a).second) found.push_back({std::move(a), kind});
    }
  }
  // Sorting makes the cap below keep the same files whatever order discovery returned. Duplicates
  // of linked resources are already gone, so they take up no places under the cap.
  std::sort(found.begin(), found.end(),
            [](const Resource& a, const Resource& b) { return a.address < b.address; });

  DownloadOutcome outcome;
  if (found.empty()) {
    emit("download.summary", "未发现可下载资源");
    return outcome;
  }
  std::size_t dropped = 0;
  if (task.max_files != 0 && task.max_files < found.size()) {
    // With 25 found and a limit of 10, dropped is 15. It has to be computed before the resize and
    // is reported again in the summary.
    dropped = found.size() - task.max_files;
    emit("download.cap", fmt::format("发现 {} 个，超过单次上限 {} → 截断后下载前 {} 个（丢弃 {}）",
                                     found.size(), task.max_files, task.max_files, dropped));
    found.resize(task.max_files);
  }
  const std::size_t total = found.size();
  emit("download.start", fmt::format("开始下载 {} 个文件（并发 {}）→ {}", total, width, dir.string()));

  const std::uint64_t cap = task.max_file_bytes == 0 ? kDefaultFileBytes : task.max_file_bytes;
  std::mutex claim_mu;
  std::set<std::string> claimed;
  std::atomic<std::size_t> finished{0};
  std::atomic<std::uint64_t> bytes{0};
  std::mutex fail_mu;
  std::vector<std::pair<std::string, std::string>> failures;  // address, error, in finishing order
  run_parallel(total, width, [&](std::size_t i) {
    const Resource& r = found[i];
    const std::string name = download_file_name(r.address, r.kind);
    fs::path target;
    {
      // Choosing a name and recording it must be one step; otherwise two workers could both find
      // report.pdf free.
      std::lock_guard lk(claim_mu);
      target = claim_path(dir, name, claimed);
    }
    // Placed in the output folder itself so that the rename stays within one directory. The
    // process id and the counter keep names apart between processes and between downloads.
    const fs::path temp = dir / fmt::format(".varo.tmp.{}.{}.{}", static_cast<long>(platform::current_pid()),
                                            g_temp_counter.fetch_add(1), target.filename().string());
    std::optional<std::string> error;
    std::uint64_t got = 0;
    // Tracked before anything can be written, and released only after the rename or removal, so a
    // partial file on disk is in the set for its whole life.
    temp_track(temp, true);
    try {
      // The robots check comes first, so a refused address is never fetched. A throw from any of
      // the three steps leads to the same failure path.
      services.robots_check(r.address);
      got = services.fetch(r.address, temp, cap);
      fs::rename(temp, target);
    } catch (const Error& e) {
      error = e.message();
    } catch (const std::exception& e) {
      // Errors of fs::rename arrive here, for example when the temporary file was removed by a
      // stop.
      error = e.what();
    }
    if (error) {
      std::error_code ec;
      // The file may not exist, as after a robots refusal, so the error code is ignored.
      fs::remove(temp, ec);
    }
    temp_track(temp, false);
    // Numbers follow the order of finishing, not the list. Each value from 1 to total is used
    // once, though two threads may emit their lines in swapped order.
    const std::size_t done = finished.fetch_add(1) + 1;
    if (error) {
      {
        std::lock_guard lk(fail_mu);
        failures.emplace_back(r.address, *error);
      }
      emit("download.item", fmt::format("[{}/{}] ❌ {} — {}", done, total, r.address, *error));
    } else {
      bytes += got;
      emit("download.item", fmt::format("[{}/{}] ✅ {}", done, total, target.filename().string()));
    }
  });

  outcome.bytes = bytes.load();
  outcome.failed = failures.size();
  // Every item either lands in `failures` or was renamed into place, so the difference is exact.
  // The workers are joined by now, so no lock is taken.
  outcome.saved = total - outcome.failed;
  const std::string cut = dropped ? fmt::format("（截断 {} 个）", dropped) : std::string();
  emit("download.summary",
       fmt::format("完成: {} 成功 / {} 失败{}，输出: {}", outcome.saved, outcome.failed, cut, dir.string()));
  if (!failures.empty()) {
    std::string detail = fmt::format("失败详情（前 {} 条）：", std::min(kFailLines, failures.size()));
    for (std::size_t i = 0; i < failures.size() && i < kFailLines; ++i)
      detail += fmt::format("\n  - {} — {}", failures[i].first, failures[i].second);
    if (failures.size() > kFailLines)
      detail += fmt::format("\n  ...还有 {} 条", failures.size() - kFailLines);
    emit("download.fail_detail", detail);
  }
  return outcome;
}

DownloadServices download_services_web(bool allow_loopback) {
  DownloadServices s;
  // The closures hold allow_loopback by value because they outlive this call.
  s.site_pages = [allow_loopback](const std::string& address, std::size_t limit) {
    ProbeEnv env;
    env.allow_loopback = allow_loopback;
    DiscoveredSite site = site_discover(env, address, limit, false);
    SitePages out;
    out.method = discovery_source_text(site.source);
    const auto base = items::url_parse(address);
    for (auto& p : site.pages) {
      // Index entries may be relative to the site.
      if (auto u = base ? items::url_join(*base, p.url) : std::nullopt)
        out.pages.push_back(u->text());
      else
        out.pages.push_back(std::move(p.url));
    }
    return out;
  };
  s.page_resources = [allow_loopback](const std::string& page, ResourceKind kind, int hop_offset) {
    std::optional<AssetKind> want;
    switch (kind) {
      case ResourceKind::Pdf:
        want = AssetKind::Pdf;
        break;
      case ResourceKind::Img:
        want = AssetKind::Image;
        break;
      case ResourceKind::Zip:
        want = AssetKind::Archive;
        break;
      case ResourceKind::Epub:
        want = AssetKind::Ebook;
        break;
      case ResourceKind::Doc:
        want = AssetKind::Document;
        break;
      case ResourceKind::Html:
      case ResourceKind::None:
        want = AssetKind::Webpage;
        break;
    }
    std::vector<std::string> out;
    for (auto& a : assets_filter_kind(page_assets_discover(page, hop_offset, allow_loopback), want))
      out.push_back(std::move(a.url));
    return out;
  };
  s.robots_check = [allow_loopback](const std::string& address) {
    FetchContext context = fetch_context_new(1, allow_loopback);
    const std::string& ua = listpage::crawler_user_agent();
    // The name used for the check is also the one the callback sends when it fetches the robots
    // text.
    robots_check(
        address, ua, [&](const std::string& r) { return fetch_text(context, r, ua).text; },
        platform::system_clock());
  };
  s.fetch = [allow_loopback](const std::string& address, const fs::path& path, std::uint64_t cap) {
    return download_to_file(address, path, cap, 1, allow_loopback);
  };
  return s;
}

void download_task_install(DownloadServices services, DownloadProgress progress) {
  // Services and progress are moved into the closure, so they live as long as the registered
  // executor does.
  task_set_executor("tools.download", [services = std::move(services), progress = std::move(progress)](
                                          const Task&, TaskContext& ctx) {
    auto opt = [&](const char* key) -> std::optional<std::string> {
      auto it = ctx.options.find(key);
      return it == ctx.options.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // An absent option gives nullopt and falls back to a default; text such as "abc" throws an
    // Error naming the option.
    auto number = [&](const char* key) -> std::optional<std::uint64_t> {
      auto v = opt(key);
      if (!v) return std::nullopt;
      try {
        return std::stoull(*v);
      } catch (const std::exception&) {
        throw Error(fmt::format("{} 不是数字：{}", key, *v));
      }
    };
    DownloadTask t;
    // Left unset when the option is absent, which makes download_task_run throw.
    if (auto d = opt("output_dir")) t.output_dir = fs::path(*d);
    if (auto n = number("max_pages")) t.max_pages = static_cast<std::size_t>(*n);
    t.max_files = static_cast<std::size_t>(number("max_files").value_or(0));
    t.concurrency = static_cast<std::size_t>(number("concurrency").value_or(0));
    t.max_file_bytes = number("max_file_bytes").value_or(0);
    // Only the exact text "true" turns this on.
    t.whole_site = opt("whole_site").value_or("") == "true";
    const std::string kind = opt("resource_kind").value_or("pdf");
    // None has no label of its own, since "html" selects Html, so it is the value that remains
    // when no label matches. An absent option means pdf.
    t.resource_kind = ResourceKind::None;
    for (ResourceKind k : {ResourceKind::Pdf, ResourceKind::Img, ResourceKind::Zip, ResourceKind::Epub,
                           ResourceKind::Doc, ResourceKind::Html})
      if (kind == resource_kind_label(k)) t.resource_kind = k;
    const DownloadOutcome o = download_task_run(ctx.input, t, services, progress);
    TaskOutput out;
    out.artifacts.push_back(
        {Artifact::Kind::Json,
         nlohmann::json{{"bytes", o.bytes}, {"failed", o.failed}, {"saved", o.saved}}.dump()});
    return out;
  });
}

}  // namespace varo::cli
